#pragma once

#include "ui/shell/navigator.h"
#include "webcam/media/camera_registry.h"

#include <QColor>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <optional>
#include <qcoro/qcorotask.h>

class AppContainer;

// The settings page (and the quick options sheet): the stored settings as the tiles show them, and what a
// tile does. Every action runs to its end here, logs what failed and shows the message for it; none
// reaches QML as an error.
class SettingsPageModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool desktop READ desktop CONSTANT)
    // The switch values by setting name (highQuality, limitPreviewTo720p, ..., closeToTray).
    Q_PROPERTY(QVariantMap switches READ switches NOTIFY changed)
    Q_PROPERTY(QString deviceName READ deviceName NOTIFY changed)
    Q_PROPERTY(int port READ port NOTIFY changed)
    // 0 system, 1 light, 2 dark.
    Q_PROPERTY(int themeMode READ themeMode NOTIFY changed)
    // The label of the stored preferred camera from the last camera list; empty when it is not in it.
    Q_PROPERTY(QString preferredWebcamLabel READ preferredWebcamLabel NOTIFY changed)
    // False when the language follows the device.
    Q_PROPERTY(bool languageChosen READ languageChosen NOTIFY changed)
    // The chosen language's own name; empty while its translations are not loaded.
    Q_PROPERTY(QString languageName READ languageName NOTIFY changed)
    // "dynamic" (no colour stored), "default" or "custom".
    Q_PROPERTY(QString accentKind READ accentKind NOTIFY changed)
    Q_PROPERTY(QColor accentColor READ accentColor NOTIFY changed)
public:
    static constexpr QRgb defaultAccent = 0xFF546E7A;
    static constexpr const char *automaticWebcam = "__webcam_system_default__";

    explicit SettingsPageModel(QObject *parent = nullptr);
    ~SettingsPageModel() override;

    static bool desktop();
    QVariantMap switches() const;
    QString deviceName() const;
    int port() const;
    int themeMode() const;
    QString preferredWebcamLabel() const;
    bool languageChosen() const;
    QString languageName() const;
    QString accentKind() const;
    QColor accentColor() const;

    // The page is in view: on a desktop the cameras are listed once, for the preferred webcam's label.
    Q_INVOKABLE void activate();
    // A switch tile: stores the value under its setting name.
    Q_INVOKABLE void setSwitch(const QString &name, bool value);
    Q_INVOKABLE void pickDefaultWebcam();
    Q_INVOKABLE void editDeviceName();
    Q_INVOKABLE void editPortAndDiscovery();
    Q_INVOKABLE void openNetworkInfo();
    Q_INVOKABLE void openLanguageDialog();
    Q_INVOKABLE void chooseThemeMode(int mode);
    Q_INVOKABLE void openAccentColorDialog();
    Q_INVOKABLE void showWelcomeAgain();
    Q_INVOKABLE void sendFeedback();
    Q_INVOKABLE void openHomepage();

    // The cameras of this computer through a registry of its own; nothing when listing failed (shown as
    // an error when showError) or the page has gone.
    QCoro::Task<std::optional<QList<CameraInfo>>> loadCameraChoices(bool showError);

Q_SIGNALS:
    void changed();

private:
    void run(QCoro::Task<> task, const QString &what);
    QCoro::Task<> runStoreSwitch(QString name, bool value);
    QCoro::Task<> runPickDefaultWebcam();
    QCoro::Task<> runEditDeviceName();
    QCoro::Task<> runEditPortAndDiscovery();
    QCoro::Task<> runThemeMode(int mode);
    // Pushes a route whose result is not used.
    void open(Navigator::RouteKind kind, const QString &source, const QVariantMap &properties = {},
              Navigator::Transition transition = Navigator::Transition::Standard);
    QCoro::Task<> loadCamerasQuietly();

    AppContainer *container_ = nullptr;
    QMap<QString, QString> cameraNames_;
    bool camerasLoaded_ = false;
};
