#include "core/app_container.h"
#include "core/persistence_service.h"
#include "core/settings_notifier.h"
#include "support/await_task.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <map>

using Value = PreferenceStore::Value;
using Entries = QList<std::pair<QString, Value>>;
Q_DECLARE_METATYPE(Value)
Q_DECLARE_METATYPE(Entries)
Q_DECLARE_METATYPE(SettingsState)

char *toString(const SettingsState &state) {
    return qstrdup(state.toText().toUtf8().constData());
}

namespace {

Value I(qint64 v) {
    return v;
}
Value B(bool v) {
    return v;
}
Value D(double v) {
    return v;
}
Value S(const char *v) {
    return QString::fromUtf8(v);
}

SettingsState defaultsWith(const std::function<void(SettingsState &)> &change) {
    SettingsState state;
    change(state);
    return state;
}

// A store in its own directory, reopened from the file whenever a test wants to see what a later start
// would read.
struct Env {
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("prefs.json"));
    std::shared_ptr<PreferenceStore> store;
    std::shared_ptr<PersistenceService> persistence;

    Env() { reopen(); }
    void reopen() {
        store = PreferenceStore::open(path);
        persistence = std::make_shared<PersistenceService>(store, dir.filePath(QStringLiteral("Records")),
                                                           dir.filePath(QStringLiteral("capture-temp")));
    }
    void seed(const Entries &entries) {
        for (const auto &[key, value] : entries)
            store->set(key, value);
    }
    SettingsState loadFromFile() const {
        const PersistenceService later(PreferenceStore::open(path), {}, {});
        return SettingsNotifier::loadSettings(later);
    }
};

using Setter = std::function<QCoro::Task<>(SettingsNotifier &)>;

struct SetterCase {
    const char *name;
    Setter act;
    QString key;
    std::optional<Value> seed;   // stored before the settings load
    std::optional<Value> stored; // afterwards; none: the key is gone
    std::function<void(SettingsState &)> change;
};

const QList<SetterCase> &setterCases() {
    static const QList<SetterCase> cases = {
        {"device name",
         [](auto &n) { return n.setDeviceName(QStringLiteral("Desk")); },
         QStringLiteral("alias"),
         {},
         S("Desk"),
         [](auto &s) { s.deviceName = QStringLiteral("Desk"); }},
        {"port 0", [](auto &n) { return n.setPort(0); }, QStringLiteral("port"), I(8080), I(41291),
         [](auto &s) { s.port = 41291; }},
        {"port 65536", [](auto &n) { return n.setPort(65536); }, QStringLiteral("port"), I(8080), I(41291),
         [](auto &s) { s.port = 41291; }},
        {"port 65535",
         [](auto &n) { return n.setPort(65535); },
         QStringLiteral("port"),
         {},
         I(65535),
         [](auto &s) { s.port = 65535; }},
        {"port 1",
         [](auto &n) { return n.setPort(1); },
         QStringLiteral("port"),
         {},
         I(1),
         [](auto &s) { s.port = 1; }},
        {"multicast scan",
         [](auto &n) { return n.setMulticastScan(false); },
         QStringLiteral("multicast_scan"),
         {},
         B(false),
         [](auto &s) { s.multicastScan = false; }},
        {"mdns scan",
         [](auto &n) { return n.setMdnsScan(false); },
         QStringLiteral("mdns_scan"),
         {},
         B(false),
         [](auto &s) { s.mdnsScan = false; }},
        {"multicast group",
         [](auto &n) { return n.setMulticastGroup(QStringLiteral("239.1.2.3")); },
         QStringLiteral("multicast_group"),
         {},
         S("239.1.2.3"),
         [](auto &s) { s.multicastGroup = QStringLiteral("239.1.2.3"); }},
        {"multicast port",
         [](auto &n) { return n.setMulticastPort(5353); },
         QStringLiteral("multicast_port"),
         {},
         I(5353),
         [](auto &s) { s.multicastPort = 5353; }},
        {"multicast port 0",
         [](auto &n) { return n.setMulticastPort(0); },
         QStringLiteral("multicast_port"),
         I(5353),
         {},
         [](auto &s) { s.multicastPort.reset(); }},
        {"multicast port 65536",
         [](auto &n) { return n.setMulticastPort(65536); },
         QStringLiteral("multicast_port"),
         I(5353),
         {},
         [](auto &s) { s.multicastPort.reset(); }},
        {"multicast port none",
         [](auto &n) { return n.setMulticastPort(std::nullopt); },
         QStringLiteral("multicast_port"),
         I(5353),
         {},
         [](auto &s) { s.multicastPort.reset(); }},
        {"full net scan",
         [](auto &n) { return n.setFullNetScan(false); },
         QStringLiteral("full_net_scan"),
         {},
         B(false),
         [](auto &s) { s.fullNetScan = false; }},
        {"scan ip range",
         [](auto &n) { return n.setScanIpRange(QStringLiteral("10.0.0.1-10.0.0.9")); },
         QStringLiteral("scan_ip_range"),
         {},
         S("10.0.0.1-10.0.0.9"),
         [](auto &s) { s.scanIpRange = QStringLiteral("10.0.0.1-10.0.0.9"); }},
        {"scan ip range none",
         [](auto &n) { return n.setScanIpRange(std::nullopt); },
         QStringLiteral("scan_ip_range"),
         S("10.0.0.0/24"),
         {},
         [](auto &s) { s.scanIpRange.reset(); }},
        {"theme mode",
         [](auto &n) { return n.setThemeMode(ThemeMode::dark); },
         QStringLiteral("theme_mode"),
         {},
         S("dark"),
         [](auto &s) { s.themeMode = ThemeMode::dark; }},
        {"theme mode light", [](auto &n) { return n.setThemeMode(ThemeMode::light); },
         QStringLiteral("theme_mode"), S("dark"), S("light"),
         [](auto &s) { s.themeMode = ThemeMode::light; }},
        {"primary color",
         [](auto &n) { return n.setPrimaryColor(QColor(84, 110, 122)); },
         QStringLiteral("primary_color"),
         {},
         I(4283723386),
         [](auto &s) { s.primaryColor = QColor::fromRgba(0xFF546E7A); }},
        {"translucent primary color",
         [](auto &n) { return n.setPrimaryColor(QColor(1, 2, 3, 4)); },
         QStringLiteral("primary_color"),
         {},
         I(0x04010203),
         [](auto &s) { s.primaryColor = QColor::fromRgba(0x04010203); }},
        {"primary color none",
         [](auto &n) { return n.setPrimaryColor(std::nullopt); },
         QStringLiteral("primary_color"),
         I(4283723386),
         {},
         [](auto &s) { s.primaryColor.reset(); }},
        {"locale",
         [](auto &n) { return n.changeLocale(AppLocale::de); },
         QStringLiteral("locale"),
         {},
         S("de"),
         [](auto &s) { s.locale = AppLocale::de; }},
        {"locale with script",
         [](auto &n) { return n.changeLocale(AppLocale::zhHant); },
         QStringLiteral("locale"),
         {},
         S("zh-Hant"),
         [](auto &s) { s.locale = AppLocale::zhHant; }},
        {"locale none",
         [](auto &n) { return n.changeLocale(std::nullopt); },
         QStringLiteral("locale"),
         S("de"),
         {},
         [](auto &s) { s.locale.reset(); }},
        {"autostart",
         [](auto &n) { return n.setAutostartSetting(true); },
         QStringLiteral("autostart"),
         {},
         B(true),
         [](auto &s) { s.autostart = true; }},
        {"close to tray",
         [](auto &n) { return n.setCloseToTray(false); },
         QStringLiteral("close_to_tray"),
         {},
         B(false),
         [](auto &s) { s.closeToTray = false; }},
        {"file previews",
         [](auto &n) { return n.setFilePreviews(false); },
         QStringLiteral("file_previews"),
         {},
         B(false),
         [](auto &s) { s.filePreviews = false; }},
        {"grid view",
         [](auto &n) { return n.setGridView(false); },
         QStringLiteral("grid_view"),
         {},
         B(false),
         [](auto &s) { s.gridView = false; }},
        {"default webcam",
         [](auto &n) { return n.setDefaultWebcamId(QStringLiteral("cam-2")); },
         QStringLiteral("webcam_default_device_id"),
         {},
         S("cam-2"),
         [](auto &s) { s.defaultWebcamId = QStringLiteral("cam-2"); }},
        {"default webcam none",
         [](auto &n) { return n.setDefaultWebcamId(std::nullopt); },
         QStringLiteral("webcam_default_device_id"),
         S("cam-1"),
         {},
         [](auto &s) { s.defaultWebcamId.reset(); }},
        {"high quality",
         [](auto &n) { return n.setHighQuality(true); },
         QStringLiteral("webcam_high_quality"),
         {},
         B(true),
         [](auto &s) { s.highQuality = true; }},
        {"limit preview",
         [](auto &n) { return n.setLimitPreviewTo720p(false); },
         QStringLiteral("webcam_limit_preview_to_720p"),
         {},
         B(false),
         [](auto &s) { s.limitPreviewTo720p = false; }},
        {"full screen",
         [](auto &n) { return n.setFullScreen(true); },
         QStringLiteral("webcam_full_screen"),
         {},
         B(true),
         [](auto &s) { s.fullScreen = true; }},
        {"keep local copies",
         [](auto &n) { return n.setKeepLocalCopies(true); },
         QStringLiteral("keep_local_copies"),
         {},
         B(true),
         [](auto &s) { s.keepLocalCopies = true; }},
        {"preview mirror",
         [](auto &n) { return n.setPreviewMirror(false); },
         QStringLiteral("webcam_preview_mirror"),
         {},
         B(false),
         [](auto &s) { s.previewMirror = false; }},
        {"block unpaired",
         [](auto &n) { return n.setBlockUnpaired(true); },
         QStringLiteral("block_unpaired"),
         {},
         B(true),
         [](auto &s) { s.blockUnpaired = true; }},
        {"hide unpaired",
         [](auto &n) { return n.setHideUnpaired(true); },
         QStringLiteral("hide_unpaired"),
         {},
         B(true),
         [](auto &s) { s.hideUnpaired = true; }},
        {"hide mac and windows",
         [](auto &n) {
             return n.setHideDeviceTypes({DeviceType::mac, DeviceType::windows});
         },
         QStringLiteral("hide_device_types"),
         {},
         I(12),
         [](auto &s) { s.hideDeviceTypes = 12; }},
        {"hide first and last, repeated",
         [](auto &n) {
             return n.setHideDeviceTypes({DeviceType::android, DeviceType::thisDevice, DeviceType::android});
         },
         QStringLiteral("hide_device_types"),
         {},
         I(33),
         [](auto &s) { s.hideDeviceTypes = 33; }},
        {"hide none", [](auto &n) { return n.setHideDeviceTypes({}); }, QStringLiteral("hide_device_types"),
         I(12), I(0), [](auto &s) { s.hideDeviceTypes = 0; }},
    };
    return cases;
}

void addSetterRows() {
    QTest::addColumn<int>("index");
    for (int i = 0; i < setterCases().size(); ++i)
        QTest::newRow(setterCases()[i].name) << i;
}

const QString validFingerprint = QStringLiteral("0123456789abcdef0123456789abcdef01234567");

} // namespace

class TestSettings : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void emptyStoreGivesDefaults() {
        Env env;
        AppContainer::Overrides overrides;
        overrides.persistence = env.persistence;
        AppContainer container(std::move(overrides));
        QCOMPARE(
            container.get<SettingsNotifier>().state().toText(),
            QStringLiteral("SettingsState(deviceName: My Device, port: 41291, multicastScan: true, "
                           "mdnsScan: true, multicastGroup: 224.0.0.192, multicastPort: null, "
                           "fullNetScan: true, scanIpRange: null, themeMode: ThemeMode.system, "
                           "primaryColor: null, locale: null, autostart: false, closeToTray: true, "
                           "filePreviews: true, gridView: true, defaultWebcamId: null, highQuality: false, "
                           "limitPreviewTo720p: true, frameRate: WebcamFrameRate.auto, "
                           "previewCodec: WebcamPreviewCodec.h264, fullScreen: false, "
                           "keepLocalCopies: false, previewMirror: true, blockUnpaired: false, "
                           "hideUnpaired: false, hideDeviceTypes: 0)"));
        QCOMPARE(container.get<SettingsNotifier>().state(), SettingsState());
    }

    void readRules_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<Value>("stored");
        QTest::addColumn<SettingsState>("expected");
        const auto row = [](const char *name, const char *key, Value stored,
                            const std::function<void(SettingsState &)> &change) {
            QTest::newRow(name) << QString::fromLatin1(key) << stored << defaultsWith(change);
        };
        const auto unchanged = [](SettingsState &) {};
        row("alias", "alias", S("Desk"), [](auto &s) { s.deviceName = QStringLiteral("Desk"); });
        row("empty alias", "alias", S(""), [](auto &s) { s.deviceName = QString(); });
        row("port 65535", "port", I(65535), [](auto &s) { s.port = 65535; });
        row("port 1", "port", I(1), [](auto &s) { s.port = 1; });
        row("port 0", "port", I(0), unchanged);
        row("port 65536", "port", I(65536), unchanged);
        row("port negative", "port", I(-80), unchanged);
        row("multicast scan", "multicast_scan", B(false), [](auto &s) { s.multicastScan = false; });
        row("mdns scan", "mdns_scan", B(false), [](auto &s) { s.mdnsScan = false; });
        row("multicast group unchecked", "multicast_group", S("not an address"),
            [](auto &s) { s.multicastGroup = QStringLiteral("not an address"); });
        row("multicast port", "multicast_port", I(65535), [](auto &s) { s.multicastPort = 65535; });
        row("multicast port 0", "multicast_port", I(0), unchanged);
        row("multicast port 65536", "multicast_port", I(65536), unchanged);
        row("full net scan", "full_net_scan", B(false), [](auto &s) { s.fullNetScan = false; });
        row("scan ip range", "scan_ip_range", S("a-b"),
            [](auto &s) { s.scanIpRange = QStringLiteral("a-b"); });
        row("theme dark", "theme_mode", S("dark"), [](auto &s) { s.themeMode = ThemeMode::dark; });
        row("theme light", "theme_mode", S("light"), [](auto &s) { s.themeMode = ThemeMode::light; });
        row("theme wrong case", "theme_mode", S("Dark"), unchanged);
        row("theme empty", "theme_mode", S(""), unchanged);
        row("primary color", "primary_color", I(4283723386),
            [](auto &s) { s.primaryColor = QColor::fromRgba(0xFF546E7A); });
        row("transparent primary color", "primary_color", I(0),
            [](auto &s) { s.primaryColor = QColor::fromRgba(0); });
        row("locale", "locale", S("de"), [](auto &s) { s.locale = AppLocale::de; });
        row("locale zh-Hans", "locale", S("zh-Hans"), [](auto &s) { s.locale = AppLocale::zhHans; });
        row("locale zh-Hant", "locale", S("zh-Hant"), [](auto &s) { s.locale = AppLocale::zhHant; });
        row("locale zh alone", "locale", S("zh"), unchanged);
        row("locale wrong case", "locale", S("zh-hans"), unchanged);
        row("locale with region", "locale", S("en-US"), unchanged);
        row("locale enum name", "locale", S("zhHans"), unchanged);
        row("autostart", "autostart", B(true), [](auto &s) { s.autostart = true; });
        row("close to tray", "close_to_tray", B(false), [](auto &s) { s.closeToTray = false; });
        row("file previews", "file_previews", B(false), [](auto &s) { s.filePreviews = false; });
        row("grid view", "grid_view", B(false), [](auto &s) { s.gridView = false; });
        row("default webcam", "webcam_default_device_id", S("cam"),
            [](auto &s) { s.defaultWebcamId = QStringLiteral("cam"); });
        row("high quality", "webcam_high_quality", B(true), [](auto &s) { s.highQuality = true; });
        row("limit preview", "webcam_limit_preview_to_720p", B(false),
            [](auto &s) { s.limitPreviewTo720p = false; });
        row("frame rate fps10", "webcam_frame_rate", S("fps10"),
            [](auto &s) { s.frameRate = WebcamFrameRate::fps10; });
        row("frame rate fps30", "webcam_frame_rate", S("fps30"),
            [](auto &s) { s.frameRate = WebcamFrameRate::fps30; });
        row("frame rate auto", "webcam_frame_rate", S("auto"), unchanged);
        row("frame rate unknown", "webcam_frame_rate", S("fps60"), unchanged);
        row("codec vp8", "webcam_preview_codec", S("vp8"),
            [](auto &s) { s.previewCodec = WebcamPreviewCodec::vp8; });
        row("codec wrong case", "webcam_preview_codec", S("VP8"), unchanged);
        row("full screen", "webcam_full_screen", B(true), [](auto &s) { s.fullScreen = true; });
        row("keep local copies", "keep_local_copies", B(true), [](auto &s) { s.keepLocalCopies = true; });
        row("preview mirror", "webcam_preview_mirror", B(false), [](auto &s) { s.previewMirror = false; });
        row("block unpaired", "block_unpaired", B(true), [](auto &s) { s.blockUnpaired = true; });
        row("hide unpaired", "hide_unpaired", B(true), [](auto &s) { s.hideUnpaired = true; });
        row("hide device types", "hide_device_types", I(12), [](auto &s) { s.hideDeviceTypes = 12; });
        row("unrelated key", "version", I(2), unchanged);
    }
    void readRules() {
        QFETCH(QString, key);
        QFETCH(Value, stored);
        QFETCH(SettingsState, expected);
        Env env;
        env.store->set(key, stored);
        env.reopen();
        QCOMPARE(SettingsNotifier::loadSettings(*env.persistence), expected);
    }

    void primaryColorComponents_data() {
        QTest::addColumn<qint64>("stored");
        QTest::addColumn<int>("alpha");
        QTest::addColumn<int>("red");
        QTest::addColumn<int>("green");
        QTest::addColumn<int>("blue");
        QTest::newRow("accent") << qint64(0xFF546E7A) << 255 << 84 << 110 << 122;
        QTest::newRow("each byte distinct") << qint64(0x80112233) << 0x80 << 0x11 << 0x22 << 0x33;
        QTest::newRow("transparent") << qint64(0) << 0 << 0 << 0 << 0;
    }
    void primaryColorComponents() {
        QFETCH(qint64, stored);
        QFETCH(int, alpha);
        QFETCH(int, red);
        QFETCH(int, green);
        QFETCH(int, blue);
        Env env;
        env.store->setInt(QStringLiteral("primary_color"), stored);
        const auto color = env.persistence->readPrimaryColor();
        QVERIFY(color.has_value());
        QCOMPARE(color->alphaF(), alpha / 255.0f);
        QCOMPARE(color->redF(), red / 255.0f);
        QCOMPARE(color->greenF(), green / 255.0f);
        QCOMPARE(color->blueF(), blue / 255.0f);
        QCOMPARE(color->spec(), QColor::Rgb);

        // Written back, it is the same integer.
        env.persistence->storePrimaryColor(*color);
        QCOMPARE(env.store->getInt(QStringLiteral("primary_color")), std::optional<qint64>(stored));
    }

    void wrongTypeFailsLoading_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<Value>("stored");
        QTest::newRow("alias as int") << QStringLiteral("alias") << I(1);
        QTest::newRow("port as text") << QStringLiteral("port") << S("41291");
        QTest::newRow("port as double") << QStringLiteral("port") << D(41291);
        QTest::newRow("multicast port as bool") << QStringLiteral("multicast_port") << B(true);
        QTest::newRow("bool as text") << QStringLiteral("grid_view") << S("true");
        QTest::newRow("theme as int") << QStringLiteral("theme_mode") << I(2);
        QTest::newRow("color as text") << QStringLiteral("primary_color") << S("0xFF546E7A");
        QTest::newRow("locale as list")
            << QStringLiteral("locale") << Value(QStringList{QStringLiteral("de")});
        QTest::newRow("frame rate as int") << QStringLiteral("webcam_frame_rate") << I(30);
        QTest::newRow("hidden types as double") << QStringLiteral("hide_device_types") << D(12);
    }
    void wrongTypeFailsLoading() {
        QFETCH(QString, key);
        QFETCH(Value, stored);
        Env env;
        env.store->set(key, stored);
        env.reopen();
        AppContainer::Overrides overrides;
        overrides.persistence = env.persistence;
        AppContainer container(std::move(overrides));
        QVERIFY_THROWS_EXCEPTION(TypeError, container.get<SettingsNotifier>());
    }

    void setterStoresAndPublishesOnce_data() { addSetterRows(); }
    void setterStoresAndPublishesOnce() {
        QFETCH(int, index);
        const SetterCase &c = setterCases()[index];
        Env env;
        if (c.seed)
            env.store->set(c.key, *c.seed);
        SettingsNotifier notifier(*env.persistence);
        SettingsState expected = notifier.state();
        c.change(expected);
        QVERIFY(notifier.state() != expected);
        QSignalSpy changed(&notifier, &Notifier::changed);

        awaitTask(c.act(notifier));

        QCOMPARE(changed.count(), 1);
        QCOMPARE(notifier.state(), expected);
        QCOMPARE(env.store->get(c.key).has_value(), c.stored.has_value());
        if (c.stored) {
            QCOMPARE(env.store->get(c.key)->index(), c.stored->index());
            QVERIFY(*env.store->get(c.key) == *c.stored);
        }
        QCOMPARE(env.loadFromFile(), expected);
    }

    void failedWriteKeepsState_data() { addSetterRows(); }
    void failedWriteKeepsState() {
        QFETCH(int, index);
        const SetterCase &c = setterCases()[index];
        Env env;
        if (c.seed)
            env.store->set(c.key, *c.seed);
        SettingsNotifier notifier(*env.persistence);
        const SettingsState before = notifier.state();
        QSignalSpy changed(&notifier, &Notifier::changed);
        env.store->setBeforeCommitHookForTesting(
            [] { throw PreferenceStoreError(QStringLiteral("disk full")); });

        QVERIFY_THROWS_EXCEPTION(PreferenceStoreError, awaitTask(c.act(notifier)));

        QCOMPARE(changed.count(), 0);
        QCOMPARE(notifier.state(), before);
        // Only the store's in-memory copy moved on; the file still reads as before.
        QCOMPARE(env.store->get(c.key).has_value(), c.stored.has_value());
        QCOMPARE(env.loadFromFile(), before);
    }

    void settersStartedTogetherKeepBoth() {
        Env env;
        SettingsNotifier notifier(*env.persistence);
        QSignalSpy changed(&notifier, &Notifier::changed);
        auto locale = notifier.changeLocale(AppLocale::sv);
        auto port = notifier.setPort(50000);
        auto name = notifier.setDeviceName(QStringLiteral("Studio"));
        awaitTask(std::move(locale));
        awaitTask(std::move(port));
        awaitTask(std::move(name));

        QCOMPARE(changed.count(), 3);
        const SettingsState expected = defaultsWith([](auto &s) {
            s.deviceName = QStringLiteral("Studio");
            s.port = 50000;
            s.locale = AppLocale::sv;
        });
        QCOMPARE(notifier.state(), expected);
        QCOMPARE(env.loadFromFile(), expected);
    }

    void changeLocaleAppliesIt() {
        Env env;
        SettingsNotifier notifier(*env.persistence);
        awaitTask(notifier.changeLocale(AppLocale::zhHans));
        QCOMPARE(currentAppLocale(), AppLocale::zhHans);
        QVERIFY(!followsDeviceLocale());

        // The device language is fixed to Swedish in main().
        awaitTask(notifier.changeLocale(std::nullopt));
        QVERIFY(followsDeviceLocale());
        QCOMPARE(currentAppLocale(), AppLocale::sv);
    }

    void localeTags_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("tag");
        QTest::newRow("first") << 0 << QStringLiteral("en");
        QTest::newRow("plain") << int(AppLocale::uk) << QStringLiteral("uk");
        QTest::newRow("simplified") << int(AppLocale::zhHans) << QStringLiteral("zh-Hans");
        QTest::newRow("traditional") << int(AppLocale::zhHant) << QStringLiteral("zh-Hant");
    }
    void localeTags() {
        QFETCH(int, index);
        QFETCH(QString, tag);
        const auto locale = static_cast<AppLocale>(index);
        QCOMPARE(languageTag(locale), tag);
        QCOMPARE(appLocaleFromTag(tag), std::optional<AppLocale>(locale));
        QCOMPARE(allAppLocales().size(), size_t(22));
        QCOMPARE(allAppLocales()[size_t(index)], locale);
    }

    void peerPreferences_data() {
        QTest::addColumn<QString>("fingerprint");
        QTest::addColumn<bool>("valid");
        QTest::newRow("valid") << validFingerprint << true;
        QTest::newRow("all f") << QString(40, QLatin1Char('f')) << true;
        QTest::newRow("upper case") << validFingerprint.toUpper() << false;
        QTest::newRow("39 chars") << validFingerprint.left(39) << false;
        QTest::newRow("41 chars") << validFingerprint + QLatin1Char('0') << false;
        QTest::newRow("trailing newline") << validFingerprint + QLatin1Char('\n') << false;
        QTest::newRow("not hex") << QString(40, QLatin1Char('g')) << false;
        QTest::newRow("empty") << QString() << false;
    }
    void peerPreferences() {
        QFETCH(QString, fingerprint);
        QFETCH(bool, valid);
        const QString mirrorKey = QStringLiteral("webcam_preview_mirror_") + fingerprint;
        const QString qualityKey = QStringLiteral("webcam_high_quality_") + fingerprint;
        QCOMPARE(PersistenceService::peerPreferenceKey(QStringLiteral("p_"), fingerprint),
                 valid ? std::optional<QString>(QStringLiteral("p_") + fingerprint) : std::nullopt);

        Env env;
        env.persistence->storePreviewMirror(false);
        // Values under the raw key must only count for a valid fingerprint.
        env.store->setBool(mirrorKey, true);
        env.store->setBool(qualityKey, false);
        QCOMPARE(env.persistence->peerPreviewMirror(fingerprint), valid);
        QCOMPARE(env.persistence->peerHighQuality(fingerprint), valid ? std::optional(false) : std::nullopt);

        const QStringList keysBefore = env.store->keys();
        env.persistence->savePeerHighQuality(fingerprint, true);
        env.persistence->savePeerPreviewMirror(fingerprint, false);
        if (!valid) {
            QCOMPARE(env.store->keys(), keysBefore);
            QCOMPARE(env.store->getBool(qualityKey), std::optional(false));
            QCOMPARE(env.store->getBool(mirrorKey), std::optional(true));
            return;
        }
        env.reopen();
        QCOMPARE(env.store->getBool(qualityKey), std::optional(true));
        QCOMPARE(env.store->getBool(mirrorKey), std::optional(false));
        QCOMPARE(env.persistence->peerHighQuality(fingerprint), std::optional(true));
        QCOMPARE(env.persistence->peerPreviewMirror(fingerprint), false);
    }

    void peerFallbacks() {
        Env env;
        QCOMPARE(env.persistence->peerHighQuality(validFingerprint), std::nullopt);
        QCOMPARE(env.persistence->peerPreviewMirror(validFingerprint), true);
        env.persistence->storePreviewMirror(false);
        QCOMPARE(env.persistence->peerPreviewMirror(validFingerprint), false);
    }

    void welcomeFlag_data() {
        QTest::addColumn<std::optional<bool>>("stored");
        QTest::addColumn<bool>("present");
        QTest::addColumn<bool>("completed");
        QTest::newRow("absent") << std::optional<bool>() << false << false;
        QTest::newRow("unfinished") << std::optional<bool>(false) << true << false;
        QTest::newRow("finished") << std::optional<bool>(true) << true << true;
    }
    void welcomeFlag() {
        QFETCH(std::optional<bool>, stored);
        QFETCH(bool, present);
        QFETCH(bool, completed);
        Env env;
        if (stored)
            env.store->setBool(QStringLiteral("welcome_completed"), *stored);
        QCOMPARE(env.persistence->hasWelcomeCompleted(), present);
        QCOMPARE(env.persistence->readWelcomeCompleted(), completed);
        env.persistence->storeWelcomeCompleted();
        env.reopen();
        QCOMPARE(env.store->getBool(QStringLiteral("welcome_completed")), std::optional(true));
    }

    // Start-up's writes, in their order: an interrupted start leaves a store the next start repairs.
    void startupWrites_data() {
        QTest::addColumn<Entries>("seed");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QStringList>("writes");
        QTest::addColumn<Entries>("after");
        const QStringList legacy{QStringLiteral("window_pos_x"), QStringLiteral("window_pos_y"),
                                 QStringLiteral("window_width"), QStringLiteral("window_height")};
        const QStringList firstStartKeys{QStringLiteral("primary_color"), QStringLiteral("welcome_completed"),
                                         QStringLiteral("version")};
        const Entries firstStartValues{{QStringLiteral("primary_color"), I(4283723386)},
                                       {QStringLiteral("welcome_completed"), B(false)},
                                       {QStringLiteral("version"), I(2)}};

        QTest::newRow("first start") << Entries{} << QStringLiteral("firstStart") << firstStartKeys
                                     << firstStartValues;
        Entries legacySeed{{QStringLiteral("version"), I(1)},
                           {QStringLiteral("welcome_completed"), B(true)},
                           {QStringLiteral("primary_color"), I(1)},
                           {QStringLiteral("alias"), S("Desk")}};
        for (const QString &key : legacy)
            legacySeed.append({key, D(1.5)});
        QTest::newRow("legacy") << legacySeed << QStringLiteral("legacy") << firstStartKeys + legacy
                                << firstStartValues + Entries{{QStringLiteral("alias"), S("Desk")}};
        QTest::newRow("legacy without window keys")
            << Entries{{QStringLiteral("version"), I(0)}} << QStringLiteral("legacy") << firstStartKeys
            << firstStartValues;
        QTest::newRow("existing install")
            << Entries{{QStringLiteral("version"), I(2)}} << QStringLiteral("existing")
            << QStringList{QStringLiteral("welcome_completed")}
            << Entries{{QStringLiteral("version"), I(2)}, {QStringLiteral("welcome_completed"), B(true)}};
        QTest::newRow("identity") << Entries{{QStringLiteral("key"), S("old")}} << QStringLiteral("identity")
                                  << QStringList{QStringLiteral("key"), QStringLiteral("cert"),
                                                 QStringLiteral("fingerprint")}
                                  << Entries{{QStringLiteral("key"), S("K")},
                                             {QStringLiteral("cert"), S("C")},
                                             {QStringLiteral("fingerprint"), S("F")}};
    }
    void startupWrites() {
        QFETCH(Entries, seed);
        QFETCH(QString, action);
        QFETCH(QStringList, writes);
        QFETCH(Entries, after);
        Env env;
        env.seed(seed);

        // Each commit is compared with the one before to see which key it wrote.
        std::map<QString, Value> last;
        const auto snapshot = [&env] {
            std::map<QString, Value> now;
            for (const QString &key : env.store->keys())
                now.emplace(key, *env.store->get(key));
            return now;
        };
        last = snapshot();
        QStringList written;
        env.store->setBeforeCommitHookForTesting([&] {
            const auto now = snapshot();
            QStringList changedKeys;
            for (const auto &[key, value] : now)
                if (!last.count(key) || !(last.at(key) == value))
                    changedKeys.append(key);
            for (const auto &[key, value] : last)
                if (!now.count(key))
                    changedKeys.append(key);
            written.append(changedKeys.join(QLatin1Char('+')));
            last = now;
        });

        PersistenceService &p = *env.persistence;
        if (action == QLatin1String("firstStart"))
            p.migrateFirstStart();
        else if (action == QLatin1String("legacy"))
            p.migrateFromLegacy();
        else if (action == QLatin1String("existing"))
            p.markWelcomeCompletedForExistingInstall();
        else
            p.storeIdentity(QStringLiteral("K"), QStringLiteral("C"), QStringLiteral("F"));

        QCOMPARE(written, writes);
        env.reopen();
        QStringList expectedKeys;
        for (const auto &[key, value] : after) {
            expectedKeys.append(key);
            const auto read = env.store->get(key);
            QVERIFY2(read.has_value(), qPrintable(key));
            QCOMPARE(read->index(), value.index());
            QVERIFY2(*read == value, qPrintable(key));
        }
        expectedKeys.sort();
        QCOMPARE(env.store->keys(), expectedKeys);
    }

    void startupReads() {
        Env env;
        PersistenceService &p = *env.persistence;
        QCOMPARE(p.readVersion(), std::nullopt);
        QCOMPARE(p.readLocaleTag(), std::nullopt);
        QCOMPARE(p.readAlias(), std::nullopt);
        QCOMPARE(p.readIdentityFingerprint(), std::nullopt);
        QCOMPARE(p.readFavoriteDeviceTexts(), QStringList());
        QCOMPARE(p.readWindowDimensions(), std::nullopt);
        QCOMPARE(p.recordsDirectory(), env.dir.filePath(QStringLiteral("Records")));
        QCOMPARE(p.captureTempDirectory(), env.dir.filePath(QStringLiteral("capture-temp")));

        env.seed({{QStringLiteral("version"), I(1)},
                  {QStringLiteral("locale"), S("zh")},
                  {QStringLiteral("alias"), S("")},
                  {QStringLiteral("window_dimensions"), S("{\"width\":800}")}});
        p.storeFavoriteDeviceTexts({QStringLiteral("{\"id\":\"b\"}"), QStringLiteral("{\"id\":\"a\"}")});
        env.reopen();
        PersistenceService &later = *env.persistence;
        QCOMPARE(later.readVersion(), std::optional<qint64>(1));
        QCOMPARE(later.readLocaleTag(), std::optional(QStringLiteral("zh")));
        QCOMPARE(later.readAlias(), std::optional(QString()));
        QCOMPARE(later.readWindowDimensions(), std::optional(QStringLiteral("{\"width\":800}")));
        QCOMPARE(later.readFavoriteDeviceTexts(),
                 (QStringList{QStringLiteral("{\"id\":\"b\"}"), QStringLiteral("{\"id\":\"a\"}")}));
        QCOMPARE(env.store->getStringList(QStringLiteral("devices")), later.readFavoriteDeviceTexts());
    }

    void mappedForms() {
        const SettingsState state = defaultsWith([](auto &s) {
            s.deviceName = QStringLiteral("Büro");
            s.port = 1;
            s.multicastPort = 5353;
            s.scanIpRange = QStringLiteral("10.0.0.0/24");
            s.themeMode = ThemeMode::dark;
            s.primaryColor = QColor::fromRgba(0x80112233);
            s.locale = AppLocale::zhHant;
            s.defaultWebcamId = QStringLiteral("cam");
            s.frameRate = WebcamFrameRate::fps15;
            s.previewCodec = WebcamPreviewCodec::vp8;
            s.hideDeviceTypes = 63;
        });
        QCOMPARE(
            state.toText(),
            QStringLiteral("SettingsState(deviceName: Büro, port: 1, multicastScan: true, mdnsScan: true, "
                           "multicastGroup: 224.0.0.192, multicastPort: 5353, fullNetScan: true, "
                           "scanIpRange: 10.0.0.0/24, themeMode: ThemeMode.dark, "
                           "primaryColor: Color(0x80112233), locale: AppLocale.zhHant, autostart: false, "
                           "closeToTray: true, filePreviews: true, gridView: true, defaultWebcamId: cam, "
                           "highQuality: false, limitPreviewTo720p: true, frameRate: WebcamFrameRate.fps15, "
                           "previewCodec: WebcamPreviewCodec.vp8, fullScreen: false, keepLocalCopies: false, "
                           "previewMirror: true, blockUnpaired: false, hideUnpaired: false, "
                           "hideDeviceTypes: 63)"));
        QCOMPARE(encodeJson(SettingsState().toJson()),
                 QStringLiteral(
                     "{\"deviceName\":\"My Device\",\"port\":41291,\"multicastScan\":true,\"mdnsScan\":true,"
                     "\"multicastGroup\":\"224.0.0.192\",\"multicastPort\":null,\"fullNetScan\":true,"
                     "\"scanIpRange\":null,\"themeMode\":\"system\",\"primaryColor\":null,\"locale\":null,"
                     "\"autostart\":false,\"closeToTray\":true,\"filePreviews\":true,\"gridView\":true,"
                     "\"defaultWebcamId\":null,\"highQuality\":false,\"limitPreviewTo720p\":true,"
                     "\"frameRate\":\"auto\",\"previewCodec\":\"h264\",\"fullScreen\":false,"
                     "\"keepLocalCopies\":false,\"previewMirror\":true,\"blockUnpaired\":false,"
                     "\"hideUnpaired\":false,\"hideDeviceTypes\":0}"));

        const SettingsState back = SettingsState::fromJson(decodeJson(encodeJson(state.toJson())));
        QCOMPARE(back, state);
        QCOMPARE(qHash(back), qHash(state));
        QCOMPARE(SettingsState::fromJson(SettingsState().toJson()), SettingsState());
    }

    void fromJsonRejects_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("valueJson");
        QTest::newRow("missing port") << QStringLiteral("port") << QString();
        QTest::newRow("null port") << QStringLiteral("port") << QStringLiteral("null");
        QTest::newRow("port beyond int") << QStringLiteral("port") << QStringLiteral("4294967296");
        QTest::newRow("unknown theme") << QStringLiteral("themeMode") << QStringLiteral("\"Dark\"");
        QTest::newRow("unknown locale") << QStringLiteral("locale") << QStringLiteral("\"zh-Hans\"");
    }
    void fromJsonRejects() {
        QFETCH(QString, key);
        QFETCH(QString, valueJson);
        Json json = SettingsState().toJson();
        if (valueJson.isEmpty())
            json.erase(key.toStdString());
        else
            json[key.toStdString()] = decodeJson(valueJson);
        try {
            SettingsState::fromJson(json);
            QFAIL("read a broken map");
        } catch (const MappingError &e) {
            QVERIFY2(e.message().contains(QStringLiteral("SettingsState")), qPrintable(e.message()));
            QVERIFY2(e.message().contains(key), qPrintable(e.message()));
        }
    }

    void copyWith() {
        const SettingsState base = defaultsWith([](auto &s) {
            s.multicastPort = 5353;
            s.scanIpRange = QStringLiteral("r");
            s.primaryColor = QColor::fromRgba(0xFF546E7A);
            s.locale = AppLocale::de;
            s.defaultWebcamId = QStringLiteral("cam");
        });
        QCOMPARE(base.copyWith({}), base);
        QCOMPARE(base.copyWith({.deviceName = std::nullopt, .port = std::nullopt}), base);
        QCOMPARE(base.copyWith({.port = 2, .locale = AppLocale::fr}), defaultsWith([&](auto &s) {
                     s = base;
                     s.port = 2;
                     s.locale = AppLocale::fr;
                 }));
        QCOMPARE(base.copyWith({.multicastPort = clear,
                                .scanIpRange = clear,
                                .primaryColor = clear,
                                .locale = clear,
                                .defaultWebcamId = clear}),
                 SettingsState());
    }
};

int main(int argc, char **argv) {
    // A fixed device language, so that following the device locale has a known outcome.
    qputenv("LANGUAGE", "sv_SE");
    qputenv("LC_ALL", "sv_SE.UTF-8");
    QCoreApplication app(argc, argv);
    TestSettings test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_settings.moc"
