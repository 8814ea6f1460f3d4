#pragma once

#include "core/model/stored_security_context.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

class AppContainer;
class PersistenceService;

// The flags start-up reads from the command line.
struct StartupArguments {
    QStringList all;
    bool verbose = false;     // "-v" or "--verbose": log everything
    bool startHidden = false; // "/startup" or "-startup": started at login, window stays hidden
};
StartupArguments parseStartupArguments(const QStringList &arguments);

// Where the preference store and the app's data live.
struct PersistenceLocations {
    QString preferencesFile;
    QString appSupportDirectory;
    static PersistenceLocations standard();
};

// Opens the preference store, applies the locale, migrates the settings, resolves the record paths and
// makes sure an identity and a device name exist. Fails when the store cannot be opened.
QCoro::Task<std::shared_ptr<PersistenceService>>
initPersistence(const PersistenceLocations &locations,
                const std::function<StoredSecurityContext()> &generateIdentity);

// The platform's device name, or "My Device" when it has none.
QString defaultAlias();

// What start-up needs from subsystems that sit above the app core. Missing hooks are skipped.
struct StartupHooks {
    PersistenceLocations locations = PersistenceLocations::standard();
    std::function<StoredSecurityContext()> generateIdentity;
    // Asks a running instance to come to the front; true when one answered (then nothing else starts).
    std::function<QCoro::Task<bool>(PersistenceService &)> handOverToRunningInstance;
    // Creates the records store so that it starts loading.
    std::function<void(AppContainer &)> startRecordsStore;
};

// Runs start-up up to the state container. Returns null when another instance took over.
QCoro::Task<std::unique_ptr<AppContainer>> bootstrap(StartupArguments arguments, StartupHooks hooks);

// The steps after the home page's first frame. Each is reached through this interface so that the
// subsystems behind them can be built and tested on their own.
class PostLaunchSteps {
public:
    virtual ~PostLaunchSteps() = default;
    virtual QCoro::Task<> applySystemBrightness() = 0;
    virtual QCoro::Task<> waitUntilRecordsReady() = 0;
    virtual QCoro::Task<> selectHighestRefreshRate() = 0;
    virtual QCoro::Task<> refreshNetworkState() = 0;
    virtual QCoro::Task<> startServerFromSettings() = 0;
    virtual void showServerStartError() = 0;
    virtual QCoro::Task<> runQuickScan() = 0;
    virtual QCoro::Task<> applyAutostartSetting() = 0;
};

// Runs the post-launch steps in order. Every step is guarded on its own (a failure logs WARNING on
// "Init" and the rest still run); a failed server start is logged with its cause and shows the error. On
// desktop the autostart setting is applied 2 s later without being awaited.
QCoro::Task<> postLaunch(std::shared_ptr<PostLaunchSteps> steps);
