// Cold start of the app to the first frame of its home page, and its idle memory (RSS) a few seconds after,
// under the X server of DISPLAY with Qt Quick's software renderer. Each run starts the real app executable
// over a fresh, empty store. The anchor is a bare Qt Quick window (one rectangle) started the same way, in
// the same run: the floor that the toolkit itself costs on this machine.
//
// Run inside scripts/netns under Xvfb:  scripts/netns xvfb-run -a build/tools/bench/bench_ui_start [--runs N]
// Goals: first frame within 1 s, idle RSS under 150 MB.

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>

namespace {

struct Sample {
    double firstFrameMs = -1;
    double rssMb = -1;
};

double rssMb(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
    return -1;
}

// Starts program with args over a fresh home and waits for marker on its output.
Sample measure(const QString &program, const QStringList &args, const QByteArray &marker, int idleMs) {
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
    while (clock.elapsed() < 20000 && process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(50);
        output += process.readAll();
        if (output.contains(marker)) {
            sample.firstFrameMs = double(clock.nsecsElapsed()) / 1e6;
            break;
        }
    }
    if (sample.firstFrameMs >= 0) {
        QThread::msleep(idleMs);
        sample.rssMb = rssMb(process.processId());
    } else {
        std::fprintf(stderr, "no first frame from %s:\n%s\n", qPrintable(program), output.constData());
    }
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
    parser.process(app);
    const int runs = std::max(1, parser.value(QStringLiteral("runs")).toInt());
    const int idleMs = 3000;
    std::vector<Sample> anchor;
    std::vector<Sample> lumivex;
    for (int i = 0; i < runs; ++i) {
        anchor.push_back(measure(QCoreApplication::applicationFilePath(), {QStringLiteral("--anchor-window")},
                                 "anchor first frame", idleMs));
        lumivex.push_back(
            measure(QStringLiteral(LUMIVEX_BINARY), {QStringLiteral("-v")}, "Home page shown", idleMs));
    }
    std::printf("%d runs each, idle RSS read %d ms after the first frame\n", runs, idleMs);
    report("anchor (bare window)", anchor);
    report("lumivex home page", lumivex);
    return 0;
}
