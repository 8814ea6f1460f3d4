#include "core/app_container.h"
#include "core/local_device_info.h"
#include "core/persistence_service.h"
#include "core/platform.h"
#include "core/preference_store.h"
#include "core/startup.h"
#include "net/security_context.h"
#include "net/single_instance.h"
#include "support/await_task.h"
#include "support/log_capture.h"
#include "ui/app_post_launch_steps.h"
#include "ui/app_shell.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Stands in for the RSA identity (slow to make; covered by its own test) and counts calls.
struct FakeIdentity {
    int calls = 0;
    std::function<StoredSecurityContext()> generator() {
        return [this] {
            ++calls;
            const QString n = QString::number(calls);
            return StoredSecurityContext{QStringLiteral("key") + n, QStringLiteral("cert") + n,
                                         QStringLiteral("fp") + n};
        };
    }
};

class ScriptedSteps : public PostLaunchSteps {
public:
    QStringList calls;
    QStringList failing;
    int serverErrors = 0;

    QCoro::Task<> step(QString name) {
        calls << name;
        if (failing.contains(name))
            throw StateError(name + QStringLiteral(" broke"));
        co_return;
    }
    QCoro::Task<> applySystemBrightness() override { return step(QStringLiteral("brightness")); }
    QCoro::Task<> waitUntilRecordsReady() override { return step(QStringLiteral("records")); }
    QCoro::Task<> selectHighestRefreshRate() override { return step(QStringLiteral("refreshRate")); }
    QCoro::Task<> refreshNetworkState() override { return step(QStringLiteral("network")); }
    QCoro::Task<> startServerFromSettings() override { return step(QStringLiteral("server")); }
    void showServerStartError() override { ++serverErrors; }
    QCoro::Task<> runQuickScan() override { return step(QStringLiteral("scan")); }
    QCoro::Task<> applyAutostartSetting() override { return step(QStringLiteral("autostart")); }
};

// The scripted steps with the app's own server start.
class ServerSteps : public ScriptedSteps {
public:
    explicit ServerSteps(AppContainer &container) : app_(container, nullptr) {}
    QCoro::Task<> startServerFromSettings() override {
        calls << QStringLiteral("server");
        return app_.startServerFromSettings();
    }
    AppPostLaunchSteps &app() { return app_; }

private:
    AppPostLaunchSteps app_;
};

} // namespace

class TestStartup : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    int storeCount_ = 0;

    // A fresh store file for each case (opened stores are shared per path within the process).
    PersistenceLocations freshLocations() {
        const QString base = dir_.path() + QStringLiteral("/case%1").arg(++storeCount_);
        return {base + QStringLiteral("/config/preferences.json"), base + QStringLiteral("/support")};
    }
    static std::shared_ptr<PreferenceStore> seed(const PersistenceLocations &where,
                                                 const std::map<QString, PreferenceStore::Value> &values) {
        auto store = PreferenceStore::open(where.preferencesFile);
        for (const auto &[k, v] : values)
            store->set(k, v);
        return store;
    }

private Q_SLOTS:
    void cleanup() { resetCurrentPlatformForTesting(); }

    void firstStart() {
        FakeIdentity identity;
        const auto where = freshLocations();
        auto service = awaitTask(initPersistence(where, identity.generator()));
        const PreferenceStore &prefs = service->preferences();
        QCOMPARE(prefs.getInt(QStringLiteral("version")), qint64(2));
        QCOMPARE(prefs.getInt(QStringLiteral("primary_color")), qint64(4283723386));
        QCOMPARE(prefs.getBool(QStringLiteral("welcome_completed")), false);
        QCOMPARE(identity.calls, 1);
        QCOMPARE(prefs.getString(QStringLiteral("key")), QStringLiteral("key1"));
        QCOMPARE(prefs.getString(QStringLiteral("cert")), QStringLiteral("cert1"));
        QCOMPARE(prefs.getString(QStringLiteral("fingerprint")), QStringLiteral("fp1"));
        QCOMPARE(prefs.getString(QStringLiteral("alias")), defaultAlias());
        QCOMPARE(service->recordsDirectory(), where.appSupportDirectory + QStringLiteral("/Records"));
        QCOMPARE(service->captureTempDirectory(),
                 where.appSupportDirectory + QStringLiteral("/capture-temp"));
        QVERIFY(!QFile::exists(service->recordsDirectory())); // resolved, not created

        // What reached the disk survives a reopen, and a second start keeps the identity.
        auto reopened = PreferenceStore::open(where.preferencesFile);
        QCOMPARE(reopened->getString(QStringLiteral("fingerprint")), QStringLiteral("fp1"));
        awaitTask(initPersistence(where, identity.generator()));
        QCOMPARE(identity.calls, 1);
    }

    void migrations_data() {
        QTest::addColumn<bool>("hasVersion");
        QTest::addColumn<qint64>("version");
        QTest::addColumn<int>("welcome"); // -1 absent, else stored value
        QTest::addColumn<qint64>("expectedColor");
        QTest::addColumn<bool>("expectedWelcome");
        QTest::addColumn<bool>("legacyKeysRemain");
        // An existing colour of 1 shows whether the migration rewrote it.
        QTest::newRow("version 1 with legacy window keys")
            << true << qint64(1) << 1 << qint64(4283723386) << false << false;
        QTest::newRow("version 0") << true << qint64(0) << -1 << qint64(4283723386) << false << false;
        QTest::newRow("version 2 without welcome key")
            << true << qint64(2) << -1 << qint64(1) << true << true;
        QTest::newRow("version 2 with unfinished welcome")
            << true << qint64(2) << 0 << qint64(1) << false << true;
        QTest::newRow("version 3 keeps everything") << true << qint64(3) << 0 << qint64(1) << false << true;
    }
    void migrations() {
        QFETCH(bool, hasVersion);
        QFETCH(qint64, version);
        QFETCH(int, welcome);
        QFETCH(qint64, expectedColor);
        QFETCH(bool, expectedWelcome);
        QFETCH(bool, legacyKeysRemain);
        const auto where = freshLocations();
        std::map<QString, PreferenceStore::Value> values{
            {QStringLiteral("primary_color"), qint64(1)}, {QStringLiteral("window_pos_x"), 10.0},
            {QStringLiteral("window_pos_y"), 20.0},       {QStringLiteral("window_width"), 800.0},
            {QStringLiteral("window_height"), 600.0},
        };
        if (hasVersion)
            values[QStringLiteral("version")] = version;
        if (welcome >= 0)
            values[QStringLiteral("welcome_completed")] = welcome == 1;
        seed(where, values);

        FakeIdentity identity;
        auto service = awaitTask(initPersistence(where, identity.generator()));
        const PreferenceStore &prefs = service->preferences();
        QCOMPARE(prefs.getInt(QStringLiteral("primary_color")), expectedColor);
        QCOMPARE(prefs.getBool(QStringLiteral("welcome_completed")), expectedWelcome);
        QCOMPARE(prefs.getInt(QStringLiteral("version")), qMax(version, qint64(2)));
        for (const char *key : {"window_pos_x", "window_pos_y", "window_width", "window_height"})
            QCOMPARE(prefs.contains(QString::fromLatin1(key)), legacyKeysRemain);
    }

    void identityRegeneratedWhenAnyPartIsMissing_data() {
        QTest::addColumn<QString>("missing");
        QTest::newRow("fingerprint") << "fingerprint";
        QTest::newRow("key") << "key";
        QTest::newRow("cert") << "cert";
    }
    void identityRegeneratedWhenAnyPartIsMissing() {
        QFETCH(QString, missing);
        const auto where = freshLocations();
        std::map<QString, PreferenceStore::Value> values{
            {QStringLiteral("version"), qint64(2)},
            {QStringLiteral("key"), QStringLiteral("oldKey")},
            {QStringLiteral("cert"), QStringLiteral("oldCert")},
            {QStringLiteral("fingerprint"), QStringLiteral("oldFp")},
            {QStringLiteral("alias"), QStringLiteral("Desk")}};
        values.erase(missing);
        seed(where, values);
        FakeIdentity identity;
        auto service = awaitTask(initPersistence(where, identity.generator()));
        QCOMPARE(identity.calls, 1);
        // All three are replaced together, never mixed with the old identity.
        QCOMPARE(service->readIdentityKey(), QStringLiteral("key1"));
        QCOMPARE(service->readIdentityCert(), QStringLiteral("cert1"));
        QCOMPARE(service->readIdentityFingerprint(), QStringLiteral("fp1"));
        QCOMPARE(service->readAlias(), QStringLiteral("Desk")); // a stored name is kept
    }

    void unreadableStore() {
        const auto where = freshLocations();
        QDir().mkpath(QFileInfo(where.preferencesFile).absolutePath());
        QFile f(where.preferencesFile);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("{ not json");
        f.close();
        FakeIdentity identity;
        // Here start-up fails with the store's error...
        QVERIFY_THROWS_EXCEPTION(PreferenceStoreError,
                                 awaitTask(initPersistence(where, identity.generator())));
        QVERIFY(QFile::exists(where.preferencesFile));
        // ...while on Windows the broken file is deleted and the app starts over.
        setCurrentPlatformForTesting(Platform::Windows);
        auto service = awaitTask(initPersistence(where, identity.generator()));
        QCOMPARE(service->readVersion(), qint64(2));
    }

    void bootstrapBuildsTheContainer() {
        StartupHooks hooks;
        hooks.locations = freshLocations();
        FakeIdentity identity;
        hooks.generateIdentity = identity.generator();
        bool recordsStarted = false;
        hooks.startRecordsStore = [&](AppContainer &) { recordsStarted = true; };
        LogCapture capture(LogLevel::Info);
        auto container = awaitTask(bootstrap(parseStartupArguments({QStringLiteral("-v")}), hooks));
        QVERIFY(container);
        QVERIFY(recordsStarted);
        QCOMPARE(logging::rootLevel(), LogLevel::All);
        QCOMPARE(container->arguments(), QStringList{QStringLiteral("-v")});
        QCOMPARE(container->deviceRawInfo().deviceType, DeviceType::mac);
        QCOMPARE(container->persistence().readVersion(), qint64(2));
        QVERIFY(!container->dynamicColors());
        QCOMPARE(capture.messages(QStringLiteral("Init"), LogLevel::Warning), QStringList());
    }

    // With -v each start-up step leaves one trace line as it ends, in the order the steps run; the
    // server's line comes once it listens, and never when it failed to start.
    void traceMarksEachStep_data() {
        QTest::addColumn<bool>("serverFails");
        QTest::newRow("server listens") << false;
        QTest::newRow("server fails") << true;
    }
    void traceMarksEachStep() {
        QFETCH(bool, serverFails);
        StartupHooks hooks;
        hooks.locations = freshLocations();
        FakeIdentity identity;
        hooks.generateIdentity = identity.generator();
        hooks.startRecordsStore = [](AppContainer &) {};
        LogCapture capture(LogLevel::All);
        auto container = awaitTask(bootstrap(parseStartupArguments({QStringLiteral("-v")}), hooks));
        QVERIFY(container);
        auto steps = std::make_shared<ScriptedSteps>();
        if (serverFails)
            steps->failing = {QStringLiteral("server")};
        awaitTask(postLaunch(steps));
        const QRegularExpression line(
            QStringLiteral("^Start-up: (.+) at (\\d+\\.\\d) ms \\(\\+(\\d+\\.\\d) ms\\)$"));
        QStringList traced;
        double previous = 0;
        for (const QString &message : capture.messages(QStringLiteral("Init"), LogLevel::Fine)) {
            const QRegularExpressionMatch match = line.match(message);
            if (!match.hasMatch())
                continue;
            traced << match.captured(1);
            const double at = match.captured(2).toDouble();
            QVERIFY2(at >= previous, qPrintable(message));
            previous = at;
        }
        QStringList expected{"logging set up",
                             "preference store opened",
                             "locale applied",
                             "identity ready",
                             "store and identity ready",
                             "translations loaded",
                             "single-instance check done",
                             "state container built",
                             "records store started"};
        if (!serverFails)
            expected << QStringLiteral("server listening");
        QCOMPARE(traced, expected);
    }

    // A store cut short inside the private key: neither the start-up error nor any log line may show
    // any of it (the JSON parser's own message quotes the text it last read).
    void unreadableStoreShowsNoSecret() {
        const QByteArray secret = "MIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC7VJTUt9Us8cKj";
        StartupHooks hooks;
        hooks.locations = freshLocations();
        QVERIFY(QDir().mkpath(QFileInfo(hooks.locations.preferencesFile).absolutePath()));
        QFile file(hooks.locations.preferencesFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("{\"version\":2,\"key\":\"-----BEGIN PRIVATE KEY-----\\n" + secret);
        file.close();
        FakeIdentity identity;
        hooks.generateIdentity = identity.generator();
        LogCapture capture;
        QString failure;
        try {
            awaitTask(bootstrap(parseStartupArguments({QStringLiteral("-v")}), hooks));
        } catch (...) {
            failure = errorText(std::current_exception()); // what the entry point logs at SEVERE
        }
        QVERIFY(failure.contains(QStringLiteral("ends early")));
        QString logged = failure;
        for (const LogRecord &record : capture.records())
            logged += formatLogRecord(record);
        // No run of 6 characters of the secret, anywhere.
        for (qsizetype i = 0; i + 6 <= secret.size(); ++i)
            QVERIFY2(!logged.contains(QString::fromLatin1(secret.mid(i, 6))), qPrintable(logged));
        QCOMPARE(identity.calls, 0);
    }

    void bootstrapEndsWhenAnotherInstanceAnswers() {
        StartupHooks hooks;
        hooks.locations = freshLocations();
        FakeIdentity identity;
        hooks.generateIdentity = identity.generator();
        hooks.handOverToRunningInstance = [](PersistenceService &) -> QCoro::Task<bool> { co_return true; };
        auto container = awaitTask(bootstrap(parseStartupArguments({}), hooks));
        QVERIFY(!container);

        // A failing check counts as no other instance.
        hooks.handOverToRunningInstance = [](PersistenceService &) -> QCoro::Task<bool> {
            throw TimeoutError(QStringLiteral("no answer"));
            co_return true;
        };
        container = awaitTask(bootstrap(parseStartupArguments({}), hooks));
        QVERIFY(container);
    }

    // The real single-instance request goes to the port the settings give: the stored one when valid,
    // else 41291. Only whether the connection arrives is looked at (nothing here speaks TLS).
    void singleInstanceAsksTheConfiguredPort_data() {
        QTest::addColumn<qint64>("stored"); // -1: none
        QTest::addColumn<int>("expected");
        QTest::newRow("none") << qint64(-1) << 41291;
        QTest::newRow("0") << qint64(0) << 41291;
        QTest::newRow("65536") << qint64(65536) << 41291;
        QTest::newRow("65535") << qint64(65535) << 65535;
        QTest::newRow("1") << qint64(1) << 1;
    }
    void singleInstanceAsksTheConfiguredPort() {
        QFETCH(qint64, stored);
        QFETCH(int, expected);
        static const StoredSecurityContext identity = generateSecurityContext();
        FakeIdentity unused;
        auto service = awaitTask(initPersistence(freshLocations(), unused.generator()));
        service->storeIdentity(identity.privateKey, identity.certificate, identity.certificateHash);
        if (stored >= 0)
            service->preferences().setInt(QStringLiteral("port"), stored);
        QTcpServer listener;
        QVERIFY(listener.listen(QHostAddress::LocalHost, quint16(expected)));
        QVERIFY(!awaitTask(handOverToRunningInstance(*service)));
        QTRY_VERIFY_WITH_TIMEOUT(listener.hasPendingConnections(), 10000);
    }

    void containerOverridesFailUntilGiven() {
        AppContainer empty;
        QVERIFY_THROWS_EXCEPTION(StateError, empty.persistence());
        QVERIFY_THROWS_EXCEPTION(StateError, empty.deviceRawInfo());
        QVERIFY_THROWS_EXCEPTION(StateError, empty.dynamicColors());
        QVERIFY(empty.arguments().isEmpty());
        QCOMPARE(localDeviceInfo({DeviceType::windows, QStringLiteral("Linux")}),
                 (LocalDeviceInfo{DeviceType::mac, QStringLiteral("Linux")}));
    }

    void arguments_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("verbose");
        QTest::addColumn<bool>("hidden");
        QTest::newRow("none") << QStringList{} << false << false;
        QTest::newRow("-v") << QStringList{"-v"} << true << false;
        QTest::newRow("--verbose") << QStringList{"--verbose"} << true << false;
        QTest::newRow("/startup") << QStringList{"/startup"} << false << true;
        QTest::newRow("-startup and -v") << QStringList{"-startup", "-v"} << true << true;
        QTest::newRow("look-alikes") << QStringList{"-V", "--startup", "verbose"} << false << false;
    }
    void arguments() {
        QFETCH(QStringList, args);
        QFETCH(bool, verbose);
        QFETCH(bool, hidden);
        const auto parsed = parseStartupArguments(args);
        QCOMPARE(parsed.verbose, verbose);
        QCOMPARE(parsed.startHidden, hidden);
        QCOMPARE(parsed.all, args);
    }

    void postLaunchRunsEveryStepDespiteFailures() {
        auto steps = std::make_shared<ScriptedSteps>();
        steps->failing = {QStringLiteral("records"), QStringLiteral("network"), QStringLiteral("server")};
        LogCapture capture;
        awaitTask(postLaunch(steps));
        QCOMPARE(steps->calls, (QStringList{"brightness", "records", "network", "server", "scan"}));
        QCOMPARE(steps->serverErrors, 1);
        QCOMPARE(capture.messages(QStringLiteral("Init"), LogLevel::Warning),
                 (QStringList{"Waiting for records failed", "Refreshing network state failed",
                              "Starting the server failed"}));
        // On desktop start at login is applied later, without holding up post-launch.
        QTRY_COMPARE_WITH_TIMEOUT(steps->calls.last(), QStringLiteral("autostart"), 5000);
    }

    // The failure line carries the cause, for a port another program holds and for a setting of the
    // wrong type. What waits for the server's start runs after the failed start, before the scan.
    void serverStartFailureLogsTheCause_data() {
        QTest::addColumn<bool>("portAsText");
        QTest::addColumn<QString>("cause");
        QTest::newRow("port in use") << false << QStringLiteral("The bound address is already in use");
        QTest::newRow("port stored as text")
            << true << QStringLiteral("Preference \"port\" is not of type int");
    }
    void serverStartFailureLogsTheCause() {
        QFETCH(bool, portAsText);
        QFETCH(QString, cause);
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::AnyIPv4));
        const PersistenceLocations where = freshLocations();
        const std::function<StoredSecurityContext()> generate = &generateSecurityContext;
        AppContainer::Overrides overrides;
        overrides.persistence = awaitTask(initPersistence(where, generate));
        if (portAsText)
            overrides.persistence->preferences().setString(QStringLiteral("port"),
                                                           QString::number(holder.serverPort()));
        else
            overrides.persistence->storePort(holder.serverPort());
        overrides.deviceRawInfo = std::make_shared<const LocalDeviceInfo>(
            LocalDeviceInfo{DeviceType::mac, QStringLiteral("Linux")});
        AppContainer container(std::move(overrides));
        auto steps = std::make_shared<ServerSteps>(container);
        steps->app().setAfterServerStart(
            [steps = steps.get()] { steps->calls << QStringLiteral("after server"); });
        LogCapture capture;
        awaitTask(postLaunch(steps));
        QCOMPARE(steps->serverErrors, 1);
        QCOMPARE(steps->calls.count(QStringLiteral("after server")), 1);
        QCOMPARE(steps->calls.indexOf(QStringLiteral("after server")),
                 steps->calls.indexOf(QStringLiteral("server")) + 1);
        QString failureError;
        for (const LogRecord &record : capture.records())
            if (record.loggerName == QLatin1String("Init") &&
                record.message == QLatin1String("Starting the server failed"))
                failureError = record.error.value_or(QString());
        QVERIFY2(failureError.contains(cause), qPrintable(failureError));
        QVERIFY(steps->calls.contains(QStringLiteral("scan"))); // start-up goes on
    }

    void postLaunchOnAndroidSelectsRefreshRate() {
        setCurrentPlatformForTesting(Platform::Android);
        auto steps = std::make_shared<ScriptedSteps>();
        steps->failing = {QStringLiteral("refreshRate")};
        LogCapture capture;
        awaitTask(postLaunch(steps));
        QCOMPARE(steps->calls,
                 (QStringList{"brightness", "records", "refreshRate", "network", "server", "scan"}));
        QCOMPARE(capture.messages(QStringLiteral("Init"), LogLevel::Warning),
                 QStringList{QStringLiteral("Setting high refresh rate failed")});
        QTest::qWait(50);
        QVERIFY(!steps->calls.contains(QStringLiteral("autostart"))); // not a desktop
    }
};

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
