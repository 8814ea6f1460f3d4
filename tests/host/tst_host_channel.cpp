/*
 * Follows host method calls to their effect: a HostChannelHandler that writes a desktop autostart
 * entry, says whether the window is on top and probes media files. Cases call the handler directly
 * or, after registerPlatformServices(), reach it through library functions such as setAutostart()
 * and changeAutostartSetting(). init() points XDG_CONFIG_HOME at a temporary directory before it
 * builds the autostart object, so that the entries land there. The registered services and the
 * platform override are shared by the whole process, so cleanup() resets both after each case.
 */
#include "core/autostart.h"
#include "core/persistence_service.h"
#include "core/platform.h"
#include "core/platform_services.h"
#include "core/preference_store.h"
#include "core/settings_notifier.h"
#include "host_channel_handler.h"
#include "platform/media_probe.h"
#include "platform/xdg_autostart.h"
#include "records/host_media_probe.h"
#include "records/media_verification.h"
#include "support/await_task.h"
#include "support/log_capture.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

namespace {

// Reads an Exec value back the way a desktop reads it: string escapes, then '%%', then the quoting.
QStringList parseExec(const QString &value) {
    QString unescaped;
    for (qsizetype i = 0; i < value.size(); ++i) {
        // A pair of backslashes becomes one here. The four that the entry holds for a single
        // backslash in a path leave two, which the quoting pass below turns into one. A lone
        // backslash at the very end is kept.
        if (value[i] == u'\\' && i + 1 < value.size()) {
            const QChar next = value[++i];
            unescaped += next == u'n'   ? QChar(u'\n')
                         : next == u't' ? QChar(u'\t')
                         : next == u'r' ? QChar(u'\r')
                         : next == u's' ? QChar(u' ')
                                        : next;
        } else {
            unescaped += value[i];
        }
    }
    // Field codes are not expanded, so an unescaped "%u" would come through unchanged. The exact
    // comparison in execQuoting is what demands "%%u".
    unescaped.replace(QStringLiteral("%%"), QStringLiteral("%"));
    QStringList args;
    QString current;
    bool quoted = false;
    for (qsizetype i = 0; i < unescaped.size(); ++i) {
        const QChar c = unescaped[i];
        // A backslash is an escape only inside quotes; outside them it is an ordinary character.
        if (quoted && c == u'\\' && i + 1 < unescaped.size())
            current += unescaped[++i];
        else if (c == u'"')
            quoted = !quoted;
        else if (c == u' ' && !quoted) {
            // A space outside quotes ends the argument, so two in a row would give an empty one.
            args << current;
            current.clear();
        } else
            current += c;
    }
    // The last argument has no space behind it and is added here. An empty value therefore gives a
    // list with one empty string, not an empty list.
    args << current;
    return args;
}

// Returns the first Exec value as it stands in the file, escapes included; 5 is the length of
// "Exec=". Without such a line the result is empty.
QString execLine(const QString &entryText) {
    for (const QString &line : entryText.split(u'\n'))
        if (line.startsWith(QLatin1String("Exec=")))
            return line.mid(5);
    return {};
}

// Passes calls on to the real handler and counts them by method.
class CountingChannel : public HostChannel {
public:
    explicit CountingChannel(std::shared_ptr<HostChannelHandler> inner) : inner_(std::move(inner)) {}
    QStringList methods;
    QCoro::Task<HostReply> invokeMethod(QString method, QVariant arguments) override {
        // Noted before the handler runs, so a call that ends in an error reply is counted too.
        methods << method;
        co_return inner_->handle(method, arguments);
    }

private:
    std::shared_ptr<HostChannelHandler> inner_;
};

// A file that cannot be opened reads the same as an empty one, so callers have to check for
// content.
QByteArray readAll(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestHostChannel : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // The space would split the path into two arguments if the Exec line lost its quotes.
    QString program_ = QStringLiteral("/opt/Lumivex Beta/bin/lumivex");
    std::shared_ptr<XdgAutostart> autostart_;
    std::shared_ptr<HostChannelHandler> handler_;
    // Null means that there is no window. The handler asks for it through a lambda, so a case can
    // set it after init() has built the handler.
    QWindow *window_ = nullptr;

private Q_SLOTS:
    void init() {
        qputenv("XDG_CONFIG_HOME", dir_.filePath(QStringLiteral("config")).toUtf8());
        autostart_ = std::make_shared<XdgAutostart>(program_, QStringLiteral("app.example.test"));
        handler_ = std::make_shared<HostChannelHandler>([this] { return window_; }, autostart_);
        // dir_ lives as long as the test object, so an entry from an earlier row would still be
        // there. Removing it makes each row start with autostart off.
        QFile::remove(autostart_->entryPath());
    }
    void cleanup() {
        // Drops the registered channel; noHostChannelMeansFailure relies on finding none.
        registerPlatformServices({});
        resetCurrentPlatformForTesting();
    }

    void execQuoting_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain") << "/usr/bin/lumivex"
                               << "\"/usr/bin/lumivex\" -startup";
        QTest::newRow("spaces") << "/opt/My Apps/lumivex"
                                << "\"/opt/My Apps/lumivex\" -startup";
        // Quoting puts one backslash before the double quote, and the string escaping then doubles
        // it. The file holds two backslashes and the quote.
        QTest::newRow("double quote") << "/opt/a\"b/lumivex"
                                      << "\"/opt/a\\\\\"b/lumivex\" -startup";
        QTest::newRow("single quote") << "/opt/it's/lumivex"
                                      << "\"/opt/it's/lumivex\" -startup";
        // The single backslash becomes two by quoting and four by string escaping; the C++ literal
        // writes those four as eight.
        QTest::newRow("backslash") << "/opt/back\\slash/lumivex"
                                   << "\"/opt/back\\\\\\\\slash/lumivex\" -startup";
        QTest::newRow("percent") << "/opt/100%/lumivex"
                                 << "\"/opt/100%%/lumivex\" -startup";
        // The dollar sign and the backtick are special inside double quotes and get the same two
        // backslashes as a double quote.
        QTest::newRow("dollar and backtick") << "/opt/$HOME/`id`"
                                             << "\"/opt/\\\\$HOME/\\\\`id\\\\`\" -startup";
        QTest::newRow("field code") << "/opt/%u/lumivex"
                                    << "\"/opt/%%u/lumivex\" -startup";
        // The line break is written as a backslash and an "n", which keeps the Exec value on one
        // line. A raw one would cut the value off in execLine().
        QTest::newRow("newline") << "/opt/a\nb"
                                 << "\"/opt/a\\nb\" -startup";
    }
    void execQuoting() {
        QFETCH(QString, path);
        QFETCH(QString, exec);
        const XdgAutostart entry(path, QStringLiteral("app.example.test"));
        const QString line = execLine(entry.entryText());
        QCOMPARE(line, exec);
        // Reading the line back must give the original path as one argument, which guards against
        // a wrong expectation in the table.
        QCOMPARE(parseExec(line), (QStringList{path, QStringLiteral("-startup")}));
    }

    void entryWrittenAndRemoved() {
        QCOMPARE(autostart_->entryPath(),
                 dir_.filePath(QStringLiteral("config/autostart/app.example.test.desktop")));
        QVERIFY(!autostart_->isEnabled());
        autostart_->setEnabled(true);
        QVERIFY(autostart_->isEnabled());
        const QString text = QString::fromUtf8(readAll(autostart_->entryPath()));
        QVERIFY(text.startsWith(QLatin1String("[Desktop Entry]\n")));
        // The line breaks at both ends make this match a whole line and not part of a longer one.
        QVERIFY(text.contains(QLatin1String("\nType=Application\n")));
        QCOMPARE(execLine(text), QStringLiteral("\"/opt/Lumivex Beta/bin/lumivex\" -startup"));
        autostart_->setEnabled(false);
        QVERIFY(!autostart_->isEnabled());
        QVERIFY(!QFile::exists(autostart_->entryPath()));
        autostart_->setEnabled(false); // nothing to remove
    }

    void answers_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QVariant>("arguments");
        QTest::addColumn<HostReply>("reply");
        QTest::addColumn<bool>("entryAfter");
        const QVariant none;
        const QVariantMap enable{{QStringLiteral("enable"), true}};
        QTest::newRow("is enabled") << "launchAtLoginIsEnabled" << none << HostReply::success(false) << false;
        QTest::newRow("enable") << "launchAtLoginEnable" << QVariant(enable) << HostReply::success() << true;
        // Only a boolean true switches autostart on. No arguments, an empty map and the text
        // "true" are all answered with success, yet leave no entry.
        QTest::newRow("enable, no arguments")
            << "launchAtLoginEnable" << none << HostReply::success() << false;
        QTest::newRow("enable, empty map")
            << "launchAtLoginEnable" << QVariant(QVariantMap()) << HostReply::success() << false;
        QTest::newRow("enable as text")
            << "launchAtLoginEnable"
            << QVariant(QVariantMap{{QStringLiteral("enable"), QStringLiteral("true")}})
            << HostReply::success() << false;
        QTest::newRow("window on top, no window")
            << "isAppWindowOnTop" << none << HostReply::success(false) << false;
        QTest::newRow("other letter case")
            << "launchatloginenable" << QVariant(enable) << HostReply::notImplemented() << false;
        QTest::newRow("unknown") << "openSesame" << none << HostReply::notImplemented() << false;
        // handler_ is built without a media probe, so the method counts as not implemented.
        // mediaProbe() builds its own handler with one.
        QTest::newRow("media probe, none registered")
            << "probeRecordMedia" << none << HostReply::notImplemented() << false;
    }
    void answers() {
        QFETCH(QString, method);
        QFETCH(QVariant, arguments);
        QFETCH(HostReply, reply);
        QFETCH(bool, entryAfter);
        const HostReply got = awaitTask(handler_->invokeMethod(method, arguments));
        QCOMPARE(int(got.kind), int(reply.kind));
        QCOMPARE(got.value, reply.value);
        // The reply alone cannot tell whether an entry was written: "enable" and "enable, no
        // arguments" are answered alike.
        QCOMPARE(autostart_->isEnabled(), entryAfter);
    }

    // The host's media probe answers with the result map, or with its two fixed errors; the records
    // code reaches it through the channel.
    void mediaProbe_data() {
        QTest::addColumn<QVariant>("arguments");
        QTest::addColumn<HostReply>("reply");
        const QString code = QStringLiteral("invalid-media");
        // Arguments of the wrong shape get this message, whatever the file is like. Trouble with
        // the file, even a missing one, gets the other. Both share one code, so only the message
        // tells them apart.
        const HostReply badArguments =
            HostReply::failure(code, QStringLiteral("Invalid media probe arguments"));
        const HostReply refused = HostReply::failure(code, QStringLiteral("Media validation failed"));
        const auto args = [this](const QString &file, const QVariant &kind) {
            return QVariant(
                QVariantMap{{QStringLiteral("path"), dir_.filePath(file)}, {QStringLiteral("kind"), kind}});
        };
        QTest::newRow("photo") << args(QStringLiteral("photo.jpg"), QStringLiteral("jpeg"))
                               << HostReply::success(
                                      QVariantMap{{QStringLiteral("width"), 64},
                                                  {QStringLiteral("height"), 48},
                                                  {QStringLiteral("codec"), QStringLiteral("jpeg")},
                                                  {QStringLiteral("hasAudio"), false}});
        QTest::newRow("text named .jpg")
            << args(QStringLiteral("text.jpg"), QStringLiteral("jpeg")) << refused;
        // The photo itself is valid, but its content does not match the kind that was asked for.
        QTest::newRow("photo as mp4") << args(QStringLiteral("photo.jpg"), QStringLiteral("mp4")) << refused;
        QTest::newRow("missing file") << args(QStringLiteral("none.jpg"), QStringLiteral("jpeg")) << refused;
        QTest::newRow("no arguments") << QVariant() << badArguments;
        QTest::newRow("unknown kind")
            << args(QStringLiteral("photo.jpg"), QStringLiteral("png")) << badArguments;
        QTest::newRow("kind not text") << args(QStringLiteral("photo.jpg"), 1) << badArguments;
        QTest::newRow("no path") << QVariant(QVariantMap{{QStringLiteral("kind"), QStringLiteral("jpeg")}})
                                 << badArguments;
    }
    void mediaProbe() {
        QFETCH(QVariant, arguments);
        QFETCH(HostReply, reply);
        // The size has to match the 64 and 48 that the "photo" row expects.
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QVERIFY(image.save(dir_.filePath(QStringLiteral("photo.jpg")), "JPEG"));
        QFile text(dir_.filePath(QStringLiteral("text.jpg")));
        QVERIFY(text.open(QIODevice::WriteOnly) && text.write("not a picture") > 0);
        text.close();
        auto handler = std::make_shared<HostChannelHandler>(
            [] { return nullptr; }, autostart_,
            std::make_shared<LinuxMediaProbe>(QStringLiteral(LUMIVEX_MEDIA_PROBE_HELPER)));
        QCOMPARE(awaitTask(handler->invokeMethod(QStringLiteral("probeRecordMedia"), arguments)), reply);

        // Only the row with a result goes on; the others end with their error reply.
        if (reply.kind != HostReply::Kind::value)
            return;
        // HostChannelMediaProbe is given no handler, so the channel must be registered before the
        // library can reach the probe.
        registerPlatformServices({handler, nullptr, nullptr});
        HostChannelMediaProbe probe;
        const MediaProbeResult result = awaitTask(probeRecordMediaNative(
            probe, dir_.filePath(QStringLiteral("photo.jpg")), RecordKind::photo, false));
        QCOMPARE(result, (MediaProbeResult{64, 48, std::nullopt}));
    }

    // A failed write is an error reply, which the library counts as a failed change.
    void failedWriteIsReported() {
        // A plain file stands where the config directory should be, so no folder can be made below
        // it. Unlike a missing write permission, this also stops the root user.
        QFile blocker(dir_.filePath(QStringLiteral("not-a-folder")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // autostart_ was built before this change, so the case relies on the entry's path being
        // worked out at each use. init() sets the variable back for the next case.
        qputenv("XDG_CONFIG_HOME", blocker.fileName().toUtf8());
        QVERIFY_THROWS_EXCEPTION(LaunchAtLoginError, autostart_->setEnabled(true));

        const HostReply reply = handler_->handle(QStringLiteral("launchAtLoginEnable"),
                                                 QVariantMap{{QStringLiteral("enable"), true}});
        QCOMPARE(int(reply.kind), int(HostReply::Kind::error));
        QCOMPARE(reply.code, QStringLiteral("launch-at-login-failed"));

        LogCapture logs;
        registerPlatformServices({handler_, nullptr, nullptr});
        // The same failure is seen at three levels: an exception from the autostart object, an
        // error reply from the handler, and here a plain false with one warning.
        QCOMPARE(awaitTask(setAutostart(true)), false);
        QCOMPARE(logs.messages(QStringLiteral("AutoStartHelper"), LogLevel::Warning),
                 QStringList{QStringLiteral("Could not init auto start")});
    }

    // The settings change stores the value, then registers; a second identical change only reads.
    void settingChangeWritesAndRemovesTheEntry() {
        auto channel = std::make_shared<CountingChannel>(handler_);
        registerPlatformServices({channel, nullptr, nullptr});
        PersistenceService persistence(PreferenceStore::open(dir_.filePath(QStringLiteral("prefs.json"))), {},
                                       {});
        SettingsNotifier settings(persistence);

        QVERIFY(awaitTask(changeAutostartSetting(settings, true)));
        // The state in memory, the stored preference and the entry on disk must all agree after
        // the change.
        QVERIFY(settings.state().autostart);
        QVERIFY(persistence.readAutostart());
        QVERIFY(autostart_->isEnabled());
        // The current state is asked for first, and the enable call follows only because it
        // differs from the wanted one.
        QCOMPARE(channel->methods, (QStringList{"launchAtLoginIsEnabled", "launchAtLoginEnable"}));

        channel->methods.clear();
        QVERIFY(awaitTask(changeAutostartSetting(settings, true)));
        QCOMPARE(channel->methods, QStringList{"launchAtLoginIsEnabled"});

        QVERIFY(awaitTask(changeAutostartSetting(settings, false)));
        QVERIFY(!autostart_->isEnabled());
    }

    void noHostChannelMeansFailure() {
        LogCapture logs;
        // With no channel registered the call must not throw: it gives false and logs one warning.
        QCOMPARE(awaitTask(setAutostart(true)), false);
        QCOMPARE(logs.messages(QStringLiteral("AutoStartHelper"), LogLevel::Warning).size(), 1);
    }

    void otherPlatformsDoNothing() {
        auto channel = std::make_shared<CountingChannel>(handler_);
        registerPlatformServices({channel, nullptr, nullptr});
        setCurrentPlatformForTesting(Platform::Android);
        QCOMPARE(awaitTask(setAutostart(true)), false);
        // A working channel is registered on purpose. The empty list shows that the platform
        // decided the result before any call was made.
        QVERIFY(channel->methods.isEmpty());
    }

    void windowOnTop() {
        QWindow window;
        window_ = &window;
        auto onTop = [this] {
            return handler_->handle(QStringLiteral("isAppWindowOnTop"), {}).value.toBool();
        };
        QVERIFY(!onTop()); // not shown
        window.show();
        window.requestActivate();
        // Activation is up to the window system and arrives later, so the answer can only be true
        // after this wait.
        QVERIFY(QTest::qWaitForWindowActive(&window, 10000));
        QVERIFY(onTop());
        window.setWindowStates(Qt::WindowMinimized);
        QVERIFY(!onTop());
        // Back to the normal state first, so that the next answer depends on hide() and not on the
        // window still being minimised.
        window.setWindowStates(Qt::WindowNoState);
        window.hide();
        QVERIFY(!onTop());
        // The window is local to this function, so the pointer must be cleared before it is
        // destroyed.
        window_ = nullptr;
    }
};

QTEST_MAIN(TestHostChannel)
#include "tst_host_channel.moc"
