#include "core/dynamic_colors.h"
#include "core/persistence_service.h"
#include "core/platform.h"
#include "core/settings_notifier.h"
#include "core/theme/app_theme.h"
#include "core/theme/color_math.h"
#include "core/theme/hct.h"
#include "core/theme/platform_brightness.h"
#include "core/theme/theme_notifier.h"
#include "core/theme/tonal_palette.h"
#include "support/await_task.h"
#include "ui/theme.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>

Q_DECLARE_METATYPE(Brightness)
Q_DECLARE_METATYPE(ThemeMode)
Q_DECLARE_METATYPE(AppLocale)

namespace {

using Role = QColor ColorScheme::*;
struct RoleTone {
    const char *name;
    Role role;
    double light;
    double dark;
};

// Material 3's tone of each colour role, as its published colour system gives them.
const RoleTone standardTones[] = {
    {"primary", &ColorScheme::primary, 40, 80},
    {"onPrimary", &ColorScheme::onPrimary, 100, 20},
    {"primaryContainer", &ColorScheme::primaryContainer, 90, 30},
    {"onPrimaryContainer", &ColorScheme::onPrimaryContainer, 10, 90},
    {"inversePrimary", &ColorScheme::inversePrimary, 80, 40},
    {"secondary", &ColorScheme::secondary, 40, 80},
    {"onSecondaryContainer", &ColorScheme::onSecondaryContainer, 10, 90},
    {"tertiary", &ColorScheme::tertiary, 40, 80},
    {"tertiaryContainer", &ColorScheme::tertiaryContainer, 90, 30},
    {"error", &ColorScheme::error, 40, 80},
    {"onErrorContainer", &ColorScheme::onErrorContainer, 10, 90},
    {"surface", &ColorScheme::surface, 98, 6},
    {"onSurface", &ColorScheme::onSurface, 10, 90},
    {"surfaceContainer", &ColorScheme::surfaceContainer, 94, 12},
    {"surfaceContainerHigh", &ColorScheme::surfaceContainerHigh, 92, 17},
    {"onSurfaceVariant", &ColorScheme::onSurfaceVariant, 30, 80},
    {"outline", &ColorScheme::outline, 50, 60},
    {"outlineVariant", &ColorScheme::outlineVariant, 80, 30},
    {"inverseSurface", &ColorScheme::inverseSurface, 20, 90},
    {"onInverseSurface", &ColorScheme::onInverseSurface, 95, 20},
    {"shadow", &ColorScheme::shadow, 0, 0},
};

struct Published {
    const char *name;
    Role role;
    QRgb light;
    QRgb dark;
};

const Published baseline[] = {
    {"primary", &ColorScheme::primary, 0xFF6750A4, 0xFFD0BCFF},
    {"onPrimary", &ColorScheme::onPrimary, 0xFFFFFFFF, 0xFF381E72},
    {"primaryContainer", &ColorScheme::primaryContainer, 0xFFEADDFF, 0xFF4F378B},
    {"onPrimaryContainer", &ColorScheme::onPrimaryContainer, 0xFF21005D, 0xFFEADDFF},
    {"secondary", &ColorScheme::secondary, 0xFF625B71, 0xFFCCC2DC},
    {"onSecondary", &ColorScheme::onSecondary, 0xFFFFFFFF, 0xFF332D41},
    {"secondaryContainer", &ColorScheme::secondaryContainer, 0xFFE8DEF8, 0xFF4A4458},
    {"onSecondaryContainer", &ColorScheme::onSecondaryContainer, 0xFF1D192B, 0xFFE8DEF8},
    {"tertiary", &ColorScheme::tertiary, 0xFF7D5260, 0xFFEFB8C8},
    {"onTertiary", &ColorScheme::onTertiary, 0xFFFFFFFF, 0xFF492532},
    {"tertiaryContainer", &ColorScheme::tertiaryContainer, 0xFFFFD8E4, 0xFF633B48},
    {"onTertiaryContainer", &ColorScheme::onTertiaryContainer, 0xFF31111D, 0xFFFFD8E4},
    {"inversePrimary", &ColorScheme::inversePrimary, 0xFFD0BCFF, 0xFF6750A4},
};

double hueDistance(double a, double b) {
    const double d = std::fmod(std::abs(a - b), 360.0);
    return std::min(d, 360.0 - d);
}

QString hex(QRgb rgb) {
    return QStringLiteral("#%1").arg(rgb & 0xFFFFFF, 6, 16, QLatin1Char('0')).toUpper();
}

// A private session bus with a stand-in for the desktop portal's settings.
class FakePortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    std::optional<uint> colorScheme;

public Q_SLOTS:
    QDBusVariant Read(const QString &group, const QString &key) {
        if (group != QLatin1String("org.freedesktop.appearance") || key != QLatin1String("color-scheme") ||
            !colorScheme) {
            sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                           QStringLiteral("Requested setting not found"));
            return {};
        }
        // The portal wraps the value once more than its signature says.
        return QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant::fromValue(*colorScheme))));
    }
};

struct PrivateBus {
    QTemporaryDir dir;
    QProcess daemon;
    QString address;

    bool start() {
        daemon.start(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--session"), QStringLiteral("--nofork"),
                      QStringLiteral("--print-address"),
                      QStringLiteral("--address=unix:path=") + dir.filePath(QStringLiteral("bus"))});
        if (!daemon.waitForStarted(20000))
            return false;
        while (!daemon.canReadLine())
            if (!daemon.waitForReadyRead(20000))
                return false;
        address = QString::fromUtf8(daemon.readLine()).trimmed();
        return !address.isEmpty();
    }
    ~PrivateBus() {
        daemon.kill();
        daemon.waitForFinished();
    }
};

} // namespace

class TestTheme : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { resetCurrentPlatformForTesting(); }

    // Hue and chroma of the CAM16 model under the standard conditions; tone is CIE L*, whose values for
    // the sRGB primaries are the usual CIELAB ones.
    void hctOfKnownColours_data() {
        QTest::addColumn<QRgb>("argb");
        QTest::addColumn<double>("hue");
        QTest::addColumn<double>("chroma");
        QTest::addColumn<double>("tone");
        QTest::newRow("red") << QRgb(0xFFFF0000) << 27.41 << 113.36 << 53.24;
        QTest::newRow("green") << QRgb(0xFF00FF00) << 142.14 << 108.41 << 87.73;
        QTest::newRow("blue") << QRgb(0xFF0000FF) << 282.79 << 87.23 << 32.30;
        QTest::newRow("white") << QRgb(0xFFFFFFFF) << 209.49 << 2.87 << 100.0;
        QTest::newRow("middle grey") << QRgb(0xFF777777) << 209.49 << 1.82 << 50.03;
    }
    void hctOfKnownColours() {
        QFETCH(QRgb, argb);
        QFETCH(double, hue);
        QFETCH(double, chroma);
        QFETCH(double, tone);
        const Hct hct = Hct::fromArgb(argb);
        QVERIFY2(hueDistance(hct.hue, hue) < 0.05, qPrintable(QString::number(hct.hue)));
        QVERIFY2(std::abs(hct.chroma - chroma) < 0.05, qPrintable(QString::number(hct.chroma)));
        QVERIFY2(std::abs(hct.tone - tone) < 0.01, qPrintable(QString::number(hct.tone)));
        QCOMPARE(Hct::fromArgb(0xFF000000).chroma, 0.0);
    }

    // Every sRGB colour is its own solution: hue, chroma and tone lead back to the same 8 bits.
    void hctRoundTrip() {
        int checked = 0;
        for (int r = 0; r < 256; r += 15)
            for (int g = 0; g < 256; g += 15)
                for (int b = 0; b < 256; b += 15) {
                    const QRgb argb = qRgb(r, g, b);
                    const QRgb back = Hct::fromArgb(argb).toArgb();
                    if (back != argb)
                        QFAIL(qPrintable(hex(argb) + QStringLiteral(" came back as ") + hex(back)));
                    ++checked;
                }
        QCOMPARE(checked, 18 * 18 * 18);
    }

    // Asking for more chroma than sRGB has keeps hue and tone and gives the gamut's edge: one channel at
    // its limit.
    void hctClampsChromaToTheGamut_data() {
        QTest::addColumn<double>("hue");
        QTest::addColumn<double>("tone");
        QTest::newRow("red at 50") << 27.0 << 50.0;
        QTest::newRow("blue at 80") << 282.0 << 80.0;
        QTest::newRow("yellow at 30") << 100.0 << 30.0;
        QTest::newRow("purple at 10") << 300.0 << 10.0;
    }
    void hctClampsChromaToTheGamut() {
        QFETCH(double, hue);
        QFETCH(double, tone);
        const QRgb argb = Hct{hue, 200.0, tone}.toArgb();
        const Hct back = Hct::fromArgb(argb);
        QVERIFY2(std::abs(back.tone - tone) < 0.5, qPrintable(QString::number(back.tone)));
        QVERIFY2(hueDistance(back.hue, hue) < 2.0, qPrintable(QString::number(back.hue)));
        QVERIFY2(back.chroma < 200.0, qPrintable(QString::number(back.chroma)));
        const int r = qRed(argb), g = qGreen(argb), b = qBlue(argb);
        QVERIFY2(r == 0 || g == 0 || b == 0 || r == 255 || g == 255 || b == 255, qPrintable(hex(argb)));
        // A little less chroma than the edge is reachable exactly.
        const Hct inside = Hct::fromArgb(Hct{hue, back.chroma * 0.8, tone}.toArgb());
        QVERIFY2(std::abs(inside.chroma - back.chroma * 0.8) < 1.0,
                 qPrintable(QString::number(inside.chroma)));
    }

    // The error palette is the same in every Material 3 scheme, and the grey palette follows from L*
    // alone (L* 50 is sRGB 119).
    void fixedPalettes_data() {
        QTest::addColumn<double>("hue");
        QTest::addColumn<double>("chroma");
        QTest::addColumn<double>("tone");
        QTest::addColumn<QRgb>("expected");
        QTest::newRow("error 10") << 25.0 << 84.0 << 10.0 << QRgb(0xFF410002);
        QTest::newRow("error 20") << 25.0 << 84.0 << 20.0 << QRgb(0xFF690005);
        QTest::newRow("error 30") << 25.0 << 84.0 << 30.0 << QRgb(0xFF93000A);
        QTest::newRow("error 40") << 25.0 << 84.0 << 40.0 << QRgb(0xFFBA1A1A);
        QTest::newRow("error 80") << 25.0 << 84.0 << 80.0 << QRgb(0xFFFFB4AB);
        QTest::newRow("error 90") << 25.0 << 84.0 << 90.0 << QRgb(0xFFFFDAD6);
        QTest::newRow("error 100") << 25.0 << 84.0 << 100.0 << QRgb(0xFFFFFFFF);
        QTest::newRow("grey 0") << 0.0 << 0.0 << 0.0 << QRgb(0xFF000000);
        QTest::newRow("grey 10") << 0.0 << 0.0 << 10.0 << QRgb(0xFF1B1B1B);
        QTest::newRow("grey 50") << 0.0 << 0.0 << 50.0 << QRgb(0xFF777777);
        QTest::newRow("grey 99") << 0.0 << 0.0 << 99.0 << QRgb(0xFFFCFCFC);
    }
    void fixedPalettes() {
        QFETCH(double, hue);
        QFETCH(double, chroma);
        QFETCH(double, tone);
        QFETCH(QRgb, expected);
        QCOMPARE(hex(TonalPalette{hue, chroma}.tone(tone)), hex(expected));
    }

    // The published baseline scheme of seed #6750A4. The seed has tone 40, so it is the light primary
    // exactly; the other published values lie within one 8-bit step per channel of the exact solution.
    void baselineScheme_data() {
        QTest::addColumn<int>("row");
        QTest::addColumn<Brightness>("brightness");
        for (int i = 0; i < int(std::size(baseline)); ++i) {
            QTest::addRow("light %s", baseline[i].name) << i << Brightness::light;
            QTest::addRow("dark %s", baseline[i].name) << i << Brightness::dark;
        }
    }
    void baselineScheme() {
        QFETCH(int, row);
        QFETCH(Brightness, brightness);
        const Published &p = baseline[row];
        const QRgb published = brightness == Brightness::light ? p.light : p.dark;
        const QRgb actual = (seedColorScheme(brightness, QColor(0xFF6750A4), nullptr).*(p.role)).rgb();
        const QString text = hex(actual) + QStringLiteral(" vs ") + hex(published);
        QVERIFY2(std::abs(qRed(actual) - qRed(published)) <= 1, qPrintable(text));
        QVERIFY2(std::abs(qGreen(actual) - qGreen(published)) <= 1, qPrintable(text));
        QVERIFY2(std::abs(qBlue(actual) - qBlue(published)) <= 1, qPrintable(text));
        if (brightness == Brightness::light && p.role == &ColorScheme::primary)
            QCOMPARE(hex(actual), hex(published));
    }

    // Every role sits at its standard tone, the primary roles keep the key's hue, the tertiary ones turn
    // it by 60°, and neutral roles are pure greys, for several key colours in both brightnesses.
    void schemeRoles_data() {
        QTest::addColumn<QRgb>("key");
        QTest::addColumn<Brightness>("brightness");
        for (QRgb key :
             {QRgb(0xFF6750A4), QRgb(0xFF546E7A), QRgb(0xFFFF0000), QRgb(0xFF00A86B), QRgb(0xFF1E88E5)}) {
            QTest::addRow("%s light", qPrintable(hex(key))) << key << Brightness::light;
            QTest::addRow("%s dark", qPrintable(hex(key))) << key << Brightness::dark;
        }
    }
    void schemeRoles() {
        QFETCH(QRgb, key);
        QFETCH(Brightness, brightness);
        const ColorScheme scheme = seedColorScheme(brightness, QColor(key), nullptr);
        QCOMPARE(scheme.brightness, brightness);
        const bool dark = brightness == Brightness::dark;
        for (const RoleTone &r : standardTones) {
            const double want = dark ? r.dark : r.light;
            const double tone = lstarFromArgb((scheme.*(r.role)).rgb());
            QVERIFY2(
                std::abs(tone - want) < 0.6,
                qPrintable(
                    QStringLiteral("%1 has tone %2, not %3").arg(QLatin1String(r.name)).arg(tone).arg(want)));
        }
        const double keyHue = Hct::fromArgb(key).hue;
        for (const QColor &c : {scheme.primary, scheme.primaryContainer, scheme.secondary})
            QVERIFY2(hueDistance(Hct::fromArgb(c.rgb()).hue, keyHue) < 3.0, qPrintable(c.name()));
        QVERIFY(hueDistance(Hct::fromArgb(scheme.tertiary.rgb()).hue, keyHue + 60.0) < 3.0);
        // The primary is the most colourful palette (at least 48 where sRGB allows), the secondary quiet.
        QVERIFY(Hct::fromArgb(scheme.primary.rgb()).chroma > Hct::fromArgb(scheme.secondary.rgb()).chroma);
        for (const QColor &c : {scheme.surface, scheme.onSurface, scheme.surfaceContainerHigh, scheme.outline,
                                scheme.outlineVariant, scheme.onSurfaceVariant, scheme.background}) {
            QCOMPARE(c.red(), c.green());
            QCOMPARE(c.green(), c.blue());
        }
        QCOMPARE(scheme.surfaceTint, scheme.primary);
        QCOMPARE(scheme.background, scheme.surface);
    }

    void primaryKeyColour_data() {
        QTest::addColumn<std::optional<QColor>>("accent");
        QTest::addColumn<bool>("dynamic");
        QTest::addColumn<QColor>("key");
        const QColor accent(0xFF1E88E5);
        const QColor platform(0xFFE91E63);
        QTest::newRow("neither") << std::optional<QColor>() << false << QColor(0xFF546E7A);
        QTest::newRow("accent only") << std::optional<QColor>(accent) << false << accent;
        QTest::newRow("accent wins over platform") << std::optional<QColor>(accent) << true << accent;
        QTest::newRow("platform without accent") << std::optional<QColor>() << true << platform;
    }
    void primaryKeyColour() {
        QFETCH(std::optional<QColor>, accent);
        QFETCH(bool, dynamic);
        QFETCH(QColor, key);
        const auto colors = dynamic ? std::make_shared<const DynamicColors>(DynamicColors{QColor(0xFFE91E63)})
                                    : std::shared_ptr<const DynamicColors>();
        for (Brightness b : {Brightness::light, Brightness::dark})
            QCOMPARE(seedColorScheme(b, accent, colors), seedColorScheme(b, key, nullptr));
        // Dark and light share their key colours; only the tones differ.
        QVERIFY(
            hueDistance(Hct::fromArgb(seedColorScheme(Brightness::dark, accent, colors).primary.rgb()).hue,
                        Hct::fromArgb(seedColorScheme(Brightness::light, accent, colors).primary.rgb()).hue) <
            3.0);
    }

    void windowsFontByLocale_data() {
        QTest::addColumn<Platform>("platform");
        QTest::addColumn<AppLocale>("locale");
        QTest::addColumn<QString>("font");
        QTest::newRow("windows ko") << Platform::Windows << AppLocale::ko << QStringLiteral("Malgun Gothic");
        QTest::newRow("windows ja") << Platform::Windows << AppLocale::ja << QStringLiteral("Yu Gothic UI");
        QTest::newRow("windows zh-Hans")
            << Platform::Windows << AppLocale::zhHans << QStringLiteral("Microsoft YaHei UI");
        QTest::newRow("windows zh-Hant")
            << Platform::Windows << AppLocale::zhHant << QStringLiteral("Microsoft JhengHei UI");
        QTest::newRow("windows de") << Platform::Windows << AppLocale::de
                                    << QStringLiteral("Segoe UI Variable Display");
        QTest::newRow("mac ko") << Platform::MacOS << AppLocale::ko << QString();
    }
    void windowsFontByLocale() {
        QFETCH(Platform, platform);
        QFETCH(AppLocale, locale);
        QFETCH(QString, font);
        setCurrentPlatformForTesting(platform);
        const AppTheme theme = buildAppTheme(Brightness::light, std::nullopt, nullptr, locale);
        QCOMPARE(theme.fontFamily.value_or(QString()), font);
        QCOMPARE(theme.horizontalDensity, -1.0);
        QCOMPARE(theme.verticalDensity, -1.0);
    }

    // The portal's colour-scheme values on a private session bus; no portal at all is light.
    void portalBrightness_data() {
        QTest::addColumn<bool>("portal");
        QTest::addColumn<std::optional<uint>>("value");
        QTest::addColumn<Brightness>("brightness");
        QTest::newRow("prefers dark") << true << std::optional<uint>(1) << Brightness::dark;
        QTest::newRow("prefers light") << true << std::optional<uint>(2) << Brightness::light;
        QTest::newRow("no preference") << true << std::optional<uint>(0) << Brightness::light;
        QTest::newRow("setting missing") << true << std::optional<uint>() << Brightness::light;
        QTest::newRow("no portal") << false << std::optional<uint>() << Brightness::light;
    }
    void portalBrightness() {
        QFETCH(bool, portal);
        QFETCH(std::optional<uint>, value);
        QFETCH(Brightness, brightness);
        PrivateBus bus;
        QVERIFY(bus.start());
        const QString tag = QString::fromLatin1(QTest::currentDataTag());
        QDBusConnection serviceSide =
            QDBusConnection::connectToBus(bus.address, QStringLiteral("portal ") + tag);
        QDBusConnection appSide = QDBusConnection::connectToBus(bus.address, QStringLiteral("app ") + tag);
        QVERIFY(serviceSide.isConnected() && appSide.isConnected());
        FakePortal fake;
        fake.colorScheme = value;
        if (portal) {
            QVERIFY(serviceSide.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &fake,
                                               QDBusConnection::ExportAllSlots |
                                                   QDBusConnection::ExportAllSignals));
            QVERIFY(serviceSide.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
        }
        {
            PlatformBrightness platform(appSide);
            // The first answer (or error) arrives through the event loop.
            QSignalSpy settled(&platform, &PlatformBrightness::settledChanged);
            QVERIFY(platform.settled() || settled.wait(20000));
            QCOMPARE(platform.brightness(), brightness);

            if (portal) {
                // A later change of the desktop's preference follows at once; other keys are ignored.
                QSignalSpy changed(&platform, &PlatformBrightness::changed);
                const Brightness flipped =
                    brightness == Brightness::dark ? Brightness::light : Brightness::dark;
                const uint code = flipped == Brightness::dark ? 1 : 2;
                for (const char *key : {"accent-color", "color-scheme"}) {
                    QDBusMessage signal = QDBusMessage::createSignal(
                        QStringLiteral("/org/freedesktop/portal/desktop"),
                        QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("SettingChanged"));
                    signal << QStringLiteral("org.freedesktop.appearance") << QString::fromLatin1(key)
                           << QVariant::fromValue(QDBusVariant(QVariant(code)));
                    QVERIFY(serviceSide.send(signal));
                }
                QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 1, 20000);
                QCOMPARE(platform.brightness(), flipped);
            }
        }
        QDBusConnection::disconnectFromBus(serviceSide.name());
        QDBusConnection::disconnectFromBus(appSide.name());
    }

    // The theme in effect: the mode chooses, and "system" follows the platform.
    void themeInEffect_data() {
        QTest::addColumn<ThemeMode>("mode");
        QTest::addColumn<Brightness>("platform");
        QTest::addColumn<Brightness>("effective");
        QTest::newRow("system light") << ThemeMode::system << Brightness::light << Brightness::light;
        QTest::newRow("system dark") << ThemeMode::system << Brightness::dark << Brightness::dark;
        QTest::newRow("light on dark desktop") << ThemeMode::light << Brightness::dark << Brightness::light;
        QTest::newRow("dark on light desktop") << ThemeMode::dark << Brightness::light << Brightness::dark;
    }
    void themeInEffect() {
        QFETCH(ThemeMode, mode);
        QFETCH(Brightness, platform);
        QFETCH(Brightness, effective);
        ThemeState state;
        state.light = buildAppTheme(Brightness::light, std::nullopt, nullptr, AppLocale::en);
        state.dark = buildAppTheme(Brightness::dark, std::nullopt, nullptr, AppLocale::en);
        state.mode = mode;
        state.platformBrightness = platform;
        QCOMPARE(state.brightness(), effective);
        QCOMPARE(state.current().brightness(), effective);
    }

    // Settings drive the notifier: a new accent rebuilds both themes, a new mode switches between them,
    // and unrelated settings publish nothing.
    void notifierFollowsSettings() {
        QTemporaryDir dir;
        auto store = PreferenceStore::open(dir.filePath(QStringLiteral("prefs.json")));
        PersistenceService persistence(store, dir.filePath(QStringLiteral("Records")),
                                       dir.filePath(QStringLiteral("capture-temp")));
        SettingsNotifier settings(persistence);
        PlatformBrightness platform{QDBusConnection(QStringLiteral("none"))};
        ThemeNotifier theme(settings, platform, nullptr);
        QCOMPARE(theme.state().current().colorScheme,
                 seedColorScheme(Brightness::light, QColor(fallbackPrimaryColor), nullptr));

        QSignalSpy changed(&theme, &Notifier::changed);
        awaitTask(settings.setPrimaryColor(QColor(0xFF6750A4)));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(theme.state().light.colorScheme.primary, QColor(0xFF6750A4));
        QCOMPARE(theme.state().dark.colorScheme,
                 seedColorScheme(Brightness::dark, QColor(0xFF6750A4), nullptr));

        awaitTask(settings.setThemeMode(ThemeMode::dark));
        QCOMPARE(changed.count(), 2);
        QCOMPARE(theme.state().current().brightness(), Brightness::dark);

        awaitTask(settings.setGridView(false));
        QCOMPARE(changed.count(), 2);

        // What QML reads: every role of the theme in effect through the meta-object, renewed on change.
        Theme view(&theme);
        QSignalSpy viewChanged(&view, &Theme::changed);
        QVERIFY(view.property("dark").toBool());
        QCOMPARE(view.property("primary").value<QColor>(), theme.state().dark.colorScheme.primary);
        QCOMPARE(view.property("surfaceContainerHigh").value<QColor>(),
                 theme.state().dark.colorScheme.surfaceContainerHigh);
        awaitTask(settings.setThemeMode(ThemeMode::light));
        QCOMPARE(viewChanged.count(), 1);
        QVERIFY(!view.property("dark").toBool());
        QCOMPARE(view.property("onPrimaryContainer").value<QColor>(),
                 theme.state().light.colorScheme.onPrimaryContainer);
        QCOMPARE(view.property("fontFamily").toString(), QString());
    }
};

QTEST_GUILESS_MAIN(TestTheme)
#include "tst_theme.moc"
