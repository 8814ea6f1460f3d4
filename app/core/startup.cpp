/*
 * Takes the app from its command line to a state container, and then through the work that waits
 * until the first frame is shown. bootstrap sets up logging, has initPersistence prepare the
 * store, loads translations, checks for a running instance and only then builds the container.
 * postLaunch later runs its steps one after another. An error in bootstrap ends the start, apart
 * from a failed hand-over, whereas postLaunch logs the failure of a step and goes on.
 */
#include "core/startup.h"

#include "core/app_container.h"
#include "core/dynamic_colors.h"
#include "core/frame_stats.h"
#include "core/local_device_info.h"
#include "core/logging.h"
#include "core/persistence_service.h"
#include "core/platform.h"
#include "core/preference_store.h"
#include "core/startup_trace.h"
#include "core/task_util.h"
#include "i18n/app_locale.h"

#include <QDir>
#include <QStandardPaths>
#include <QTimer>
#include <chrono>
#include <map>

namespace {

// Created on first use, so it does not depend on the order in which static objects are
// initialised.
const Logger &initLog() {
    static const Logger log(QStringLiteral("Init"));
    return log;
}

// Opening is shared: callers in one process get the same store; a failed opening is not remembered.
std::shared_ptr<PreferenceStore> openSharedStore(const QString &path) {
    // Weak pointers keep the map from holding a store open: once the last user lets go, the next
    // call opens it again. The key is the path as given, so two spellings of one path count as two
    // stores.
    static std::map<QString, std::weak_ptr<PreferenceStore>> opened;
    if (auto existing = opened[path].lock())
        return existing;
    // If this throws, the entry for the path stays empty and the next call tries afresh.
    auto store = PreferenceStore::open(path);
    opened[path] = store;
    return store;
}

// On Windows a failed opening is retried once after the file is removed, which gives up the
// settings in it; a second failure goes to the caller unchanged. On other platforms the file is
// left alone and the error is wrapped with its cause.
std::shared_ptr<PreferenceStore> openStore(const QString &path) {
    try {
        return openSharedStore(path);
    } catch (const std::exception &first) {
        if (currentPlatform() == Platform::Windows) {
            // Windows keeps its own store file: start over with an empty one.
            if (QFile::exists(path) && !QFile::remove(path))
                throw PreferenceStoreError(QStringLiteral("Cannot delete the preference store %1").arg(path));
            return openSharedStore(path);
        }
        throw PreferenceStoreError(QStringLiteral("The preference store cannot be initialized: %1")
                                       .arg(QString::fromUtf8(first.what())));
    }
}

// 0 means that no sink was added yet. bootstrap checks it so that a second run in the same process
// does not print each record twice.
int g_printSink = 0;

// The eight locales that ship inside the app and need no loading at start.
bool isBundledAppLocale(AppLocale locale) {
    static const QStringList bundled{QStringLiteral("cs"), QStringLiteral("de"), QStringLiteral("en"),
                                     QStringLiteral("es"), QStringLiteral("fr"), QStringLiteral("it"),
                                     QStringLiteral("ru"), QStringLiteral("sv")};
    // The whole tag must match: one with a region, such as "de-AT", is not in the list and counts
    // as not bundled.
    return bundled.contains(languageTag(locale));
}

} // namespace

// Flags are matched exactly and with case; other arguments are passed over but stay in all. For
// "app", "-v", "x" the result is verbose, not hidden, with three entries in all.
StartupArguments parseStartupArguments(const QStringList &arguments) {
    StartupArguments parsed;
    parsed.all = arguments;
    for (const QString &arg : arguments) {
        if (arg == QLatin1String("-v") || arg == QLatin1String("--verbose"))
            parsed.verbose = true;
        else if (arg == QLatin1String("/startup") || arg == QLatin1String("-startup"))
            parsed.startHidden = true;
    }
    return parsed;
}

// Qt builds both paths from the organisation and application names, so these must be set before
// this call. StartupHooks calls it for its default locations, so creating one has the same need.
PersistenceLocations PersistenceLocations::standard() {
    return {QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) +
                QStringLiteral("/preferences.json"),
            QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)};
}

// Trimming comes first, so a name made of spaces counts as none and " Desk " becomes "Desk".
QString defaultAlias() {
    const QString name = platformDeviceName().trimmed();
    return name.isEmpty() ? QStringLiteral("My Device") : name;
}

// Each step after the locale fills in what the store lacks, so a complete store at version 2 or
// later passes through without a write from here.
QCoro::Task<std::shared_ptr<PersistenceService>>
initPersistence(const PersistenceLocations &locations,
                const std::function<StoredSecurityContext()> &generateIdentity) {
    const PersistenceLocations where = locations; // the caller's reference may not outlive a suspension
    const auto generate = generateIdentity;
    auto store = openStore(where.preferencesFile);
    startup_trace::mark(QStringLiteral("preference store opened"));
    // cleanPath drops a trailing slash, so "/data/app/" leads to "/data/app/Records" without a
    // double one.
    const QString support = QDir::cleanPath(where.appSupportDirectory);
    auto service = std::make_shared<PersistenceService>(store, support + QStringLiteral("/Records"),
                                                        support + QStringLiteral("/capture-temp"));

    if (const auto tag = service->readLocaleTag())
        co_await setAppLocaleRaw(*tag);
    else
        co_await followDeviceLocale();
    startup_trace::mark(QStringLiteral("locale applied"));

    // No version means a first start. From 2 on, only the welcome mark is added if it is absent;
    // anything lower, such as 1, takes the legacy migration.
    const std::optional<qint64> version = service->readVersion();
    if (!version)
        service->migrateFirstStart();
    else if (*version >= 2) {
        if (!service->hasWelcomeCompleted())
            service->markWelcomeCompletedForExistingInstall();
    } else {
        service->migrateFromLegacy();
    }

    // Key, certificate and fingerprint belong together, so if one is missing all three are
    // replaced; a new certificate would not fit an old key. The generator is needed only in this
    // case.
    if (!service->readIdentityFingerprint() || !service->readIdentityKey() || !service->readIdentityCert()) {
        if (!generate)
            throw StateError(QStringLiteral("No identity generator"));
        const StoredSecurityContext identity = generate();
        service->storeIdentity(identity.privateKey, identity.certificate, identity.certificateHash);
    }
    startup_trace::mark(QStringLiteral("identity ready"));

    if (!service->readAlias())
        service->storeAlias(defaultAlias());

    co_return service;
}

// Both parameters are taken by value and so live in the coroutine's frame, which keeps hooks
// usable after each suspension.
QCoro::Task<std::unique_ptr<AppContainer>> bootstrap(StartupArguments arguments, StartupHooks hooks) {
    enableFrameTimingStats();

    // Level and sink are set before the first message, so that the message already follows them.
    logging::setRootLevel(arguments.verbose ? LogLevel::All : LogLevel::Info);
    if (g_printSink == 0)
        g_printSink = logging::addSink(&printLogRecord);
    installQtMessageHandler();

    initLog().info(QStringLiteral("Starting Lumivex %1").arg(QStringLiteral(LUMIVEX_VERSION)));
    startup_trace::mark(QStringLiteral("logging set up"));
    std::shared_ptr<PersistenceService> persistence =
        co_await initPersistence(hooks.locations, hooks.generateIdentity);
    startup_trace::mark(QStringLiteral("store and identity ready"));

    // The locales outside the eight bundled ones are loaded up front, one after another.
    for (AppLocale locale : allAppLocales()) {
        if (isBundledAppLocale(locale))
            continue;
        co_await ensureLocaleLoaded(locale);
    }
    startup_trace::mark(QStringLiteral("translations loaded"));

    // The check needs the store, which the hook receives, but comes before the container so that a
    // second instance stops before building one.
    if (isDesktop()) {
        bool handedOver = false;
        if (hooks.handOverToRunningInstance) {
            try {
                handedOver = co_await hooks.handOverToRunningInstance(*persistence);
            } catch (...) {
                handedOver = false; // any failure means no other instance answered
            }
        }
        startup_trace::mark(QStringLiteral("single-instance check done"));
        if (handedOver)
            co_return std::unique_ptr<AppContainer>{};
    }

    AppContainer::Overrides overrides;
    overrides.persistence = persistence;
    overrides.deviceRawInfo =
        std::make_shared<const LocalDeviceInfo>(LocalDeviceInfo{DeviceType::mac, platformModelName()});
    overrides.arguments = arguments.all;
    // The outer pointer is set whatever loadDynamicColors returns; the inner one is its result.
    overrides.dynamicColors =
        std::make_shared<const std::shared_ptr<const DynamicColors>>(co_await loadDynamicColors());
    auto container = std::make_unique<AppContainer>(std::move(overrides));
    startup_trace::mark(QStringLiteral("state container built"));

    // The container sits on the heap, so a reference the hook takes to it stays valid when
    // ownership moves to the caller.
    if (hooks.startRecordsStore)
        hooks.startRecordsStore(*container);
    startup_trace::mark(QStringLiteral("records store started"));
    co_return container;
}

namespace {

using Step = QCoro::Task<> (PostLaunchSteps::*)();

// Catches what a step throws, before or after it suspends. The reference is valid throughout
// because postLaunch awaits this call while holding the shared pointer.
QCoro::Task<> guardedStep(PostLaunchSteps &steps, Step step, QString name) {
    try {
        co_await (steps.*step)();
    } catch (...) {
        initLog().warning(name + QStringLiteral(" failed"), errorText(std::current_exception()));
    }
}

} // namespace

QCoro::Task<> postLaunch(std::shared_ptr<PostLaunchSteps> steps) {
    const QString brightnessStep = QStringLiteral("Applying system brightness");
    co_await guardedStep(*steps, &PostLaunchSteps::applySystemBrightness, brightnessStep);
    const QString recordsStep = QStringLiteral("Waiting for records");
    co_await guardedStep(*steps, &PostLaunchSteps::waitUntilRecordsReady, recordsStep);
    if (currentPlatform() == Platform::Android) {
        try {
            co_await steps->selectHighestRefreshRate();
        } catch (...) {
            initLog().warning(QStringLiteral("Setting high refresh rate failed"),
                              errorText(std::current_exception()));
        }
    }
    const QString networkStep = QStringLiteral("Refreshing network state");
    co_await guardedStep(*steps, &PostLaunchSteps::refreshNetworkState, networkStep);
    try {
        // The mark stands inside the try so that it is written only when the server did start. The
        // scan below runs in either case.
        co_await steps->startServerFromSettings();
        startup_trace::mark(QStringLiteral("server listening"));
    } catch (...) {
        // The snack bar says only that it failed; the log keeps why (address in use, a bad setting).
        initLog().warning(QStringLiteral("Starting the server failed"), errorText(std::current_exception()));
        steps->showServerStartError();
    }
    const QString scanStep = QStringLiteral("Quick discovery scan");
    co_await guardedStep(*steps, &PostLaunchSteps::runQuickScan, scanStep);
    if (isDesktop()) {
        // The timer holds a weak pointer so that it does not keep the steps alive; if they are
        // gone within the two seconds, nothing happens.
        std::weak_ptr<PostLaunchSteps> weak = steps;
        QTimer::singleShot(std::chrono::seconds(2), [weak] {
            if (auto alive = weak.lock())
                detachTask(alive->applyAutostartSetting(), Logger(QStringLiteral("AutoStartHelper")),
                           QStringLiteral("Applying start at login failed"));
        });
    }
}
