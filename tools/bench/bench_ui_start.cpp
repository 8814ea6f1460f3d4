// Cold start of the app to the first frame of its home page, and its idle memory (RSS) a few seconds after,
// under the X server of DISPLAY with Qt Quick's software renderer. Each run starts the real app executable
// over a fresh, empty store. The anchor is a bare Qt Quick window (one rectangle) started the same way, in
// the same run: the floor that the toolkit itself costs on this machine.
//
// Run inside scripts/netns under Xvfb:  scripts/netns xvfb-run -a build/tools/bench/bench_ui_start [--runs N]
// (--app PATH runs another build's executable, to compare two builds in the same minute).
// Goals: first frame within 1 s, idle RSS under 150 MB.
//
// Output lines:
//   "anchor (bare window)"   the bare window's first frame and idle RSS (median and max of the runs);
//   "lumivex home page"      the same for the app (process start to its "Home page shown" line);
//   "lumivex server"         process start until the app's HTTPS port (41291 on 127.0.0.1, inside the
//                            namespace) accepts a TCP connection, beside the first frame of the same runs;
//   "trace of the median run"  the start-up trace lines ("Start-up: <step> at <t> ms (+<d> ms)") of the run
//                            with the median first frame; the trace's clock starts at the app's entry, and
//                            "before the app's entry" says how long the process ran before that (loading
//                            its libraries, mostly).

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>

namespace {

struct Sample {
    double firstFrameMs = -1;
    double rssMb = -1;
    double serverMs = -1;
    QStringList trace;
};

constexpr quint16 serverPort = 41291; // the app's port on a fresh store

bool serverAccepts() {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, serverPort);
    const bool accepted = socket.waitForConnected(200);
    socket.abort();
    return accepted;
}

QStringList traceLines(const QByteArray &output) {
    static const QRegularExpression line(QStringLiteral("Start-up: .*$"));
    QStringList lines;
    for (const QByteArray &raw : output.split('\n')) {
        const QRegularExpressionMatch match = line.match(QString::fromUtf8(raw));
        if (match.hasMatch())
            lines << match.captured(0).trimmed();
    }
    return lines;
}

double rssMb(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
    return -1;
}

// Starts program with args over a fresh home and waits for marker on its output; with watchServer, also
// until the app's server accepts a connection.
Sample measure(const QString &program, const QStringList &args, const QByteArray &marker, int idleMs,
               bool watchServer) {
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    Sample sample;
    QElapsedTimer clock;
    clock.start();
    process.start(program, args);
    QByteArray output;
    bool serverDone = !watchServer;
    while (clock.elapsed() < 20000 && process.state() != QProcess::NotRunning) {
        // A refused connection on loopback returns at once: poll the port often while it is closed.
        process.waitForReadyRead(serverDone ? 50 : 5);
        output += process.readAll();
        if (!serverDone && serverAccepts()) {
            sample.serverMs = double(clock.nsecsElapsed()) / 1e6;
            serverDone = true;
        }
        if (sample.firstFrameMs < 0 && output.contains(marker))
            sample.firstFrameMs = double(clock.nsecsElapsed()) / 1e6;
        if (sample.firstFrameMs >= 0 && serverDone)
            break;
    }
    if (sample.firstFrameMs >= 0) {
        const qint64 idleUntil = qint64(sample.firstFrameMs) + idleMs;
        while (clock.elapsed() < idleUntil) {
            process.waitForReadyRead(int(std::max<qint64>(1, idleUntil - clock.elapsed())));
            output += process.readAll();
        }
        sample.rssMb = rssMb(process.processId());
    } else {
        std::fprintf(stderr, "no first frame from %s:\n%s\n", qPrintable(program), output.constData());
    }
    if (watchServer && sample.serverMs < 0)
        std::fprintf(stderr, "the server of %s never accepted a connection\n", qPrintable(program));
    output += process.readAll();
    sample.trace = traceLines(output);
    process.terminate();
    if (!process.waitForFinished(10000))
        process.kill();
    process.waitForFinished(3000);
    return sample;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

void report(const char *what, const std::vector<Sample> &samples) {
    std::vector<double> frames;
    std::vector<double> rss;
    for (const Sample &s : samples) {
        frames.push_back(s.firstFrameMs);
        rss.push_back(s.rssMb);
    }
    std::printf("%-22s first frame median %7.1f ms  max %7.1f ms   idle RSS median %6.1f MB  max %6.1f MB\n",
                what, median(frames), *std::max_element(frames.begin(), frames.end()), median(rss),
                *std::max_element(rss.begin(), rss.end()));
}

void reportServer(const char *what, const std::vector<Sample> &samples) {
    std::vector<double> frames;
    std::vector<double> server;
    for (const Sample &s : samples) {
        frames.push_back(s.firstFrameMs);
        server.push_back(s.serverMs);
    }
    std::printf("%-22s accepts median %7.1f ms  max %7.1f ms   (first frame median %7.1f ms)\n", what,
                median(server), *std::max_element(server.begin(), server.end()), median(frames));
}

// The trace of the run whose first frame is the median one.
void reportTrace(const std::vector<Sample> &samples) {
    std::vector<const Sample *> order;
    for (const Sample &s : samples)
        order.push_back(&s);
    std::sort(order.begin(), order.end(),
              [](const Sample *a, const Sample *b) { return a->firstFrameMs < b->firstFrameMs; });
    const Sample &run = *order[order.size() / 2];
    std::printf("trace of the median run (first frame %.1f ms on the process's clock):\n", run.firstFrameMs);
    static const QRegularExpression firstFrame(QStringLiteral("^Start-up: first frame at (\\d+\\.\\d) ms"));
    for (const QString &line : run.trace) {
        const QRegularExpressionMatch match = firstFrame.match(line);
        if (match.hasMatch())
            std::printf("  before the app's entry: about %.1f ms\n",
                        run.firstFrameMs - match.captured(1).toDouble());
    }
    for (const QString &line : run.trace)
        std::printf("  %s\n", qPrintable(line));
}

// The anchor's own process: a bare window that says when its first frame is on screen.
int runAnchorWindow(QGuiApplication &app) {
    QQuickView view;
    QQmlComponent component(view.engine());
    component.setData("import QtQuick\nRectangle { color: \"steelblue\" }\n", QUrl());
    view.setContent(QUrl(), &component, component.create());
    view.resize(960, 640);
    QObject::connect(
        &view, &QQuickWindow::frameSwapped, &app,
        [] { std::printf("anchor first frame\n"), std::fflush(stdout); },
        Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
    view.show();
    return app.exec();
}

} // namespace

int main(int argc, char *argv[]) {
    QGuiApplication app(argc, argv);
    if (app.arguments().contains(QStringLiteral("--anchor-window")))
        return runAnchorWindow(app);
    QCommandLineParser parser;
    parser.addOption(
        {QStringLiteral("runs"), QStringLiteral("Runs of each."), QStringLiteral("n"), QStringLiteral("5")});
    parser.addOption({QStringLiteral("app"),
                      QStringLiteral("The app executable (another build's, to compare)."),
                      QStringLiteral("path"), QStringLiteral(LUMIVEX_BINARY)});
    parser.process(app);
    const QString program = parser.value(QStringLiteral("app"));
    const int runs = std::max(1, parser.value(QStringLiteral("runs")).toInt());
    const int idleMs = 3000;
    std::vector<Sample> anchor;
    std::vector<Sample> lumivex;
    for (int i = 0; i < runs; ++i) {
        anchor.push_back(measure(QCoreApplication::applicationFilePath(), {QStringLiteral("--anchor-window")},
                                 "anchor first frame", idleMs, false));
        lumivex.push_back(measure(program, {QStringLiteral("-v")}, "Home page shown", idleMs, true));
    }
    std::printf("%d runs each, idle RSS read %d ms after the first frame\n", runs, idleMs);
    report("anchor (bare window)", anchor);
    report("lumivex home page", lumivex);
    reportServer("lumivex server", lumivex);
    reportTrace(lumivex);
    return 0;
}
