#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <qcoro/qcorotask.h>

class AppContainer;

// The rows of the network info page (this device's name, addresses, port, system, command line,
// displays and settings), rebuilt when the settings or the addresses change, and its two actions.
class NetworkInfoModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString deviceName READ deviceName NOTIFY changed)
    Q_PROPERTY(QString addresses READ addresses NOTIFY changed)
    Q_PROPERTY(QString port READ port NOTIFY changed)
    Q_PROPERTY(QString operatingSystem READ operatingSystem NOTIFY changed)
    Q_PROPERTY(QString commandLine READ commandLine NOTIFY changed)
    Q_PROPERTY(QString systemInfo READ systemInfo NOTIFY changed)
    Q_PROPERTY(QString displays READ displays NOTIFY changed)
    Q_PROPERTY(QString settings READ settings NOTIFY changed)
public:
    // Asks whether to reset; true only when the user confirmed.
    using ResetConfirmation = std::function<QCoro::Task<bool>()>;

    explicit NetworkInfoModel(QObject *parent = nullptr);
    NetworkInfoModel(AppContainer *container, QObject *parent);

    QString deviceName() const;
    QString addresses() const;
    QString port() const;
    QString operatingSystem() const;
    QString commandLine() const;
    QString systemInfo() const;
    QString displays() const;
    QString settings() const;

    // Everything the page shows, as one text under the translated labels, on the clipboard.
    Q_INVOKABLE void copyDiagnostics();
    Q_INVOKABLE void resetAppData();
    QString diagnosticsText() const;
    void setResetConfirmation(ResetConfirmation confirm) { confirmReset_ = std::move(confirm); }
    // Deletes the records folder (failures ignored) and then every preference. The running app keeps
    // what it holds in memory until the next start.
    void runReset();

    // The platform's description of this device as a map text: "{arch: x86_64, ...}".
    static QString systemInfoText();
    // One map text per display, one display per line.
    static QString displaysText();

Q_SIGNALS:
    void changed();

private:
    AppContainer *container_ = nullptr;
    ResetConfirmation confirmReset_;
};
