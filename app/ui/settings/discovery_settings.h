#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <optional>
#include <qcoro/qcorotask.h>

class AppContainer;

// What the "Port & Discovery" dialog hands back on OK: its fields as typed and its three switches.
struct DiscoverySettingsInput {
    QString portText;
    QString groupText;
    QString rangeText;
    bool multicastScan = false;
    bool mdnsScan = false;
    bool fullNetScan = false;

    QVariantMap toMap() const;
    // Nothing for a value that is not such a map.
    static std::optional<DiscoverySettingsInput> fromMap(const QVariant &value);
    friend bool operator==(const DiscoverySettingsInput &, const DiscoverySettingsInput &) = default;
};

// "IP[:port]": the group is the text before the first colon, unchecked; the port after it counts only
// when it is 1..65535; further parts are ignored.
struct MulticastGroupInput {
    QString group;
    std::optional<int> port;
    friend bool operator==(const MulticastGroupInput &, const MulticastGroupInput &) = default;
};
MulticastGroupInput parseMulticastGroupText(const QString &text);

// Stores every discovery setting of input and completes with the port the server is to use. An invalid
// port keeps the stored one and an invalid range the stored range, each with its error snack bar. Nothing
// when a store failed (logged and shown); never fails.
QCoro::Task<std::optional<int>> saveDiscoverySettings(AppContainer &container, DiscoverySettingsInput input);

// Opens the dialog filled from the settings and, once it is confirmed, stores what it returned. The save
// belongs to this flow, not to the dialog: it runs to its end whatever happens to the dialog's view.
// Completes with the port once everything is stored; nothing when cancelled or not saved.
QCoro::Task<std::optional<int>> editDiscoverySettings(AppContainer &container);

// The dialog's own edits: nothing is stored until OK, which pops them as a DiscoverySettingsInput map.
class DiscoverySettingsDialogModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString portText MEMBER portText_ NOTIFY edited)
    Q_PROPERTY(QString groupText MEMBER groupText_ NOTIFY edited)
    Q_PROPERTY(QString rangeText MEMBER rangeText_ NOTIFY edited)
    Q_PROPERTY(bool multicastScan MEMBER multicastScan_ NOTIFY edited)
    Q_PROPERTY(bool mdnsScan MEMBER mdnsScan_ NOTIFY edited)
    Q_PROPERTY(bool fullNetScan MEMBER fullNetScan_ NOTIFY edited)
public:
    explicit DiscoverySettingsDialogModel(QObject *parent = nullptr);

    DiscoverySettingsInput input() const;
    // OK or Enter: closes the dialog with the edits.
    Q_INVOKABLE void submit();

Q_SIGNALS:
    void edited();

private:
    QString portText_;
    QString groupText_;
    QString rangeText_;
    bool multicastScan_ = false;
    bool mdnsScan_ = false;
    bool fullNetScan_ = false;
};
