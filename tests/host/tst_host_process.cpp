/*
 * Starts the real program as a child, waits for its ready line, looks at its window from outside
 * and ends it with SIGTERM, then judges the exit code and the collected output. AppProcess holds
 * the child and its throwaway home. initTestCase brings up one Xvfb whose display the X11 rows
 * share; the offscreen row needs none. The window is read with xwininfo, so the test sees what the
 * X server knows.
 */
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

// Searched for in the output to know when SIGTERM may be sent. Before the handler is installed the
// signal would end the process by its default action, which QProcess reports as CrashExit.
const QByteArray readyLine = "Following sleep, wake and terminate";

// The real program in a network namespace of its own (loopback only), with a fresh home and XDG folders.
class AppProcess {
public:
    AppProcess(const QStringList &arguments, const QString &platform, const QString &display) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString home = dir_.path();
        env.insert(QStringLiteral("HOME"), home);
        // Each folder is the variable's name in lower case below the home: XDG_CONFIG_HOME becomes
        // xdg_config_home, the name autostartDir() builds on.
        for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
            env.insert(QString::fromLatin1(name),
                       home + QLatin1Char('/') + QString::fromLatin1(name).toLower());
        QDir(home).mkpath(QStringLiteral("run"));
        // The XDG rules ask for a runtime folder that only its owner can enter, and mkpath leaves
        // the mode to the umask.
        QFile::setPermissions(home + QStringLiteral("/run"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
        env.remove(QStringLiteral("LUMIVEX_SYNTHETIC_CAMERAS"));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        if (!display.isEmpty())
            env.insert(QStringLiteral("DISPLAY"), display);
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&process_, &QProcess::readyRead, [this] { output_ += process_.readAll(); });
        // unshare and the shell exec into the program, so the process id is the program's own.
        QStringList args{QStringLiteral("-n"),
                         QStringLiteral("--"),
                         QStringLiteral("sh"),
                         QStringLiteral("-c"),
                         QStringLiteral("ip link set lo up && exec \"$0\" \"$@\""),
                         QStringLiteral(LUMIVEX_BINARY)};
        // The shell takes the first word after its script as $0, here the binary, and the rest as
        // $@, so the login row runs the binary with -v -startup. A new namespace starts with
        // loopback down; if bringing it up fails, && ends the shell without starting the program.
        process_.start(QStringLiteral("unshare"), args + QStringList{QStringLiteral("-v")} + arguments);
    }
    ~AppProcess() {
        // A failed check returns from the test function with the child still running. It is killed
        // here, before the members go and dir_ removes the home under it.
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(10000);
        }
    }

    QProcess &process() { return process_; }
    const QByteArray &output() const { return output_; }
    QString autostartDir() const { return dir_.filePath(QStringLiteral("xdg_config_home/autostart")); }

private:
    QTemporaryDir dir_;
    QProcess process_;
    QByteArray output_;
};

QByteArray runXwininfo(const QString &display, const QStringList &arguments) {
    QProcess info;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    info.setProcessEnvironment(env);
    info.start(QStringLiteral("xwininfo"), arguments);
    if (!info.waitForFinished(30000) || info.exitCode() != 0)
        return {};
    return info.readAllStandardOutput();
}

// The map state of the app's main window ("IsViewable", "IsUnMapped"), or empty when it has none. The
// main window is the top-level window with the app's class; Qt's other windows share its title.
QString mainWindowMapState(const QString &display) {
    const QByteArray tree = runXwininfo(display, {QStringLiteral("-root"), QStringLiteral("-tree")});
    for (const QByteArray &line : tree.split('\n')) {
        if (!line.contains("(\"lumivex\" \"Lumivex\")"))
            continue;
        const QByteArray id = line.trimmed().split(' ').value(0);
        const QByteArray info = runXwininfo(display, {QStringLiteral("-id"), QString::fromLatin1(id)});
        // mid(10) cuts off the ten characters of "Map State:", leaving IsViewable. If the window
        // went away between the two calls, info is empty and the search goes on with the next
        // line.
        for (const QByteArray &infoLine : info.split('\n'))
            if (infoLine.trimmed().startsWith("Map State:"))
                return QString::fromLatin1(infoLine.trimmed().mid(10).trimmed());
    }
    return {};
}

} // namespace

class TestHostProcess : public QObject {
    Q_OBJECT

    QProcess xvfb_;
    QString display_;

private Q_SLOTS:
    void initTestCase() {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
            return;
        // Takes the first display number without a lock file: with 70 and 71 in use it becomes
        // :72.
        for (int n = 70; n < 100 && display_.isEmpty(); ++n)
            if (!QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
                display_ = QStringLiteral(":%1").arg(n);
        xvfb_.start(QStringLiteral("Xvfb"),
                    {display_, QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-screen"),
                     QStringLiteral("0"), QStringLiteral("1280x800x24")});
        QVERIFY(xvfb_.waitForStarted(30000));
        // Started does not yet mean listening, so this waits for the server's socket; mid(1) drops
        // the colon, :72 giving X72.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(QStringLiteral("/tmp/.X11-unix/X") + display_.mid(1)), 30000);
    }
    void cleanupTestCase() {
        if (xvfb_.state() != QProcess::NotRunning) {
            // Terminated and not killed, so that the server can remove its own lock file and
            // socket.
            xvfb_.terminate();
            xvfb_.waitForFinished(10000);
        }
    }

    // Runs until the sleep, wake and terminate handler is in place, checks the window, then SIGTERM: the
    // full shutdown sequence runs and the process ends with code 0.
    void startAndTerminate_data() {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("window");
        QTest::newRow("offscreen") << "offscreen" << QStringList{} << QString();
        QTest::newRow("X11, shown") << "xcb" << QStringList{} << "IsViewable";
        QTest::newRow("X11, started at login") << "xcb" << QStringList{"-startup"} << "";
    }
    void startAndTerminate() {
        QFETCH(QString, platform);
        QFETCH(QStringList, arguments);
        QFETCH(QString, window);
        const bool x11 = platform == QLatin1String("xcb");
        if (x11 && display_.isEmpty())
            QSKIP("No Xvfb on this machine");

        AppProcess app(arguments, platform, x11 ? display_ : QString());
        QVERIFY(app.process().waitForStarted(30000));
        // Also stops waiting when the program has ended, so a failed start shows its output at
        // once and not after two minutes.
        QTRY_VERIFY2_WITH_TIMEOUT(app.output().contains(readyLine) ||
                                      app.process().state() == QProcess::NotRunning,
                                  app.output().constData(), 120000);
        QVERIFY2(app.output().contains(readyLine), app.output().constData());
        if (x11) {
            if (window.isEmpty()) {
                // A hidden window may exist unmapped, or not at all; either way nothing is on screen.
                QVERIFY(mainWindowMapState(display_) != QLatin1String("IsViewable"));
            } else {
                QTRY_COMPARE_WITH_TIMEOUT(mainWindowMapState(display_), window, 30000);
            }
        }

        ::kill(pid_t(app.process().processId()), SIGTERM);
        QVERIFY(app.process().waitForFinished(60000));
        app.process().waitForReadyRead(0);
        // What the readyRead slot took is no longer in the process's buffer, so adding the rest
        // neither loses nor repeats a line; the count of one below depends on that.
        const QByteArray output = app.output() + app.process().readAll();
        QCOMPARE(app.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.process().exitCode(), 0);
        QVERIFY2(output.contains("Server stopped."), output.constData());
        QVERIFY2(!output.contains(" cleanup failed ("), output.constData());
        // Without a system bus the program says so once and follows the signals only.
        if (!QFile::exists(QStringLiteral("/run/dbus/system_bus_socket")))
            QCOMPARE(output.count("No system bus: sleep and shutdown notifications are not followed"), 1);
    }
};

QTEST_GUILESS_MAIN(TestHostProcess)
#include "tst_host_process.moc"
