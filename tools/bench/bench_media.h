#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <qcoro/qcorotask.h>
#include <sched.h>
#include <unistd.h>

// What several benchmarks share: percentiles, the process's memory figures and a large video that is still a
// real one.
namespace bench {

[[noreturn]] inline void fail(const char *bench, const char *what) {
    std::fprintf(stderr, "%s: %s\n", bench, what);
    std::exit(1);
}

// Ends a process a benchmark started (an anchor server, a node): asked first, killed when it does not go.
inline void stopProcess(QProcess &process) {
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

// The value at fraction p (0.5 for the median) of the sorted values, by the nearest rank; 0 when empty.
inline double percentile(QList<double> values, double p) {
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const qsizetype index = std::min(values.size() - 1, qsizetype(p * double(values.size() - 1) + 0.5));
    return values[index];
}

// Runs this thread (and the processes it starts from now on) on the listed CPUs ("0,1"); an empty list
// allows all of them.
inline bool pinTo(const QString &cpus) {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (cpus.trimmed().isEmpty()) {
        for (long cpu = 0; cpu < sysconf(_SC_NPROCESSORS_ONLN); ++cpu)
            CPU_SET(int(cpu), &set);
    } else {
        for (const QString &cpu : cpus.split(QLatin1Char(','), Qt::SkipEmptyParts))
            CPU_SET(cpu.trimmed().toInt(), &set);
    }
    return sched_setaffinity(0, sizeof set, &set) == 0;
}

// User and system CPU seconds of a process, all its threads.
inline double cpuSeconds(qint64 pid) {
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray stat = file.readAll();
    // Fields after the command's closing bracket: state is field 3, utime 14, stime 15.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
}

inline const char *verdict(bool met) {
    return met ? "met" : "MISSED";
}

// A field of /proc/self/status in KiB ("VmRSS:", "VmHWM:"), or -1.
inline qint64 statusKiB(const char *key) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).trimmed().split(' ').first().toLongLong();
    return -1;
}

// A short 1920x1080 H.264 recording with a "free" box of paddingBytes random bytes before its moov: hashing
// covers the full size while the box walk and the probe see a real 1920x1080 video of 5 s.
inline QString makeBigMp4(const QString &dir, qint64 paddingBytes) {
    const QString small = dir + QStringLiteral("/small.mp4");
    const int made = QProcess::execute(
        QStringLiteral("gst-launch-1.0"),
        {QStringLiteral("-q"), QStringLiteral("videotestsrc"), QStringLiteral("num-buffers=150"),
         QStringLiteral("!"), QStringLiteral("video/x-raw,width=1920,height=1080,framerate=30/1"),
         QStringLiteral("!"), QStringLiteral("x264enc"), QStringLiteral("speed-preset=ultrafast"),
         QStringLiteral("!"), QStringLiteral("h264parse"), QStringLiteral("!"), QStringLiteral("mp4mux"),
         QStringLiteral("!"), QStringLiteral("filesink"), QStringLiteral("location=") + small});
    if (made != 0)
        fail("bench", "gst-launch-1.0 could not make the recording");
    QFile in(small);
    in.open(QIODevice::ReadOnly);
    const QByteArray mp4 = in.readAll();
    // The muxer puts moov last: insert the padding right before it, so no sample offset moves.
    qint64 pos = 0, last = 0;
    while (pos + 8 <= mp4.size()) {
        last = pos;
        pos += qFromBigEndian<quint32>(mp4.constData() + pos);
    }
    const QString big = dir + QStringLiteral("/big.mp4");
    QFile out(big);
    out.open(QIODevice::WriteOnly);
    out.write(mp4.left(last));
    QByteArray head(16, 0);
    qToBigEndian<quint32>(1, head.data());
    head.replace(4, 4, "free");
    qToBigEndian<quint64>(quint64(paddingBytes), head.data() + 8);
    out.write(head);
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (qint64 written = 16; written < paddingBytes; written += chunk.size()) {
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(chunk.data()), chunk.size() / 4);
        out.write(chunk.constData(), std::min<qint64>(chunk.size(), paddingBytes - written));
    }
    out.write(mp4.mid(last));
    return big;
}

// Runs the bench in a scratch folder (under argv[1] when given, else a temporary one) on the event loop
// and returns the exit status: the bench's own, or 1 when it failed.
inline int runInScratch(int argc, char **argv, const char *name,
                        std::function<QCoro::Task<int>(QString)> bench) {
    QCoreApplication app(argc, argv);
    QTemporaryDir scratch(argc > 1 ? QString::fromLocal8Bit(argv[1]) + QStringLiteral("/bench-XXXXXX")
                                   : QDir::tempPath() + QStringLiteral("/bench-XXXXXX"));
    int status = 0;
    auto main = [&]() -> QCoro::Task<> {
        try {
            status = co_await bench(scratch.path());
        } catch (const std::exception &e) {
            std::fprintf(stderr, "%s: %s\n", name, e.what());
            status = 1;
        }
        app.quit();
    };
    QTimer::singleShot(0, [&] {
        auto task = main();
        Q_UNUSED(task);
    });
    app.exec();
    return status;
}

} // namespace bench
