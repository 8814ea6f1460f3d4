#pragma once

#include "ui/settings/accent_color_writer.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <optional>

class AppContainer;

// The accent colour dialog: every pick is stored (through the AccentColorWriter) and shown by the whole
// app at once; "Cancel" stores the colour the dialog opened with again.
class AccentColorDialogModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The stored primary colour when the dialog opened: a colour, or undefined for none. Set once.
    Q_PROPERTY(QVariant initialColor READ initialColor WRITE setInitialColor NOTIFY initialColorChanged)
    // The picker's colour: the one picked, else the dynamic colour, else the default.
    Q_PROPERTY(QColor color READ color NOTIFY changed)
    // RRGGBB of color.
    Q_PROPERTY(QString code READ code NOTIFY changed)
    // No colour is picked: the theme follows the dynamic colour.
    Q_PROPERTY(bool dynamicColor READ dynamicColor NOTIFY changed)
    // The palette's swatches in order.
    Q_PROPERTY(QVariantList palette READ palette CONSTANT)
public:
    explicit AccentColorDialogModel(QObject *parent = nullptr);
    ~AccentColorDialogModel() override;

    QVariant initialColor() const;
    void setInitialColor(const QVariant &color);
    QColor color() const;
    QString code() const;
    bool dynamicColor() const;
    QVariantList palette() const;

    // A change in the picker (a swatch, a point of the wheel, a pasted code).
    Q_INVOKABLE void pick(const QColor &color);
    // A drag has ended: what it left is stored now.
    Q_INVOKABLE void commit();
    // A pasted or typed code, RRGGBB with or without '#'; false when it is none.
    Q_INVOKABLE bool pickCode(const QString &text);
    Q_INVOKABLE void toggleDynamicColor();
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void ok();

    // The built-in swatches: the palette's primary colours at shade 500, then black and white.
    static const QList<QRgb> &swatches();
    // Six hexadecimal digits, with or without a leading '#'.
    static std::optional<QColor> parseColorCode(const QString &text);

Q_SIGNALS:
    void initialColorChanged();
    void changed();

private:
    AccentColorWriter *writer() const { return writer_; }

    AppContainer *container_ = nullptr;
    QPointer<AccentColorWriter> writer_;
    std::optional<QColor> colorAtOpen_;
};
