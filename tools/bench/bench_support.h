#pragma once

// Helpers shared by the benchmarks.

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QString>
#include <QtEndian>

#include <cstdio>
#include <cstdlib>

namespace bench {

constexpr qint64 paddingBytes = qint64(1) << 30;

inline void fail(const char *what) {
    std::fprintf(stderr, "bench: %s\n", what);
    std::exit(1);
}

// A field of /proc/self/status in KiB ("VmHWM:", "VmRSS:"), or -1.
inline qint64 statusKiB(const char *key) {
    QFile f(QStringLiteral("/proc/self/status"));
    f.open(QIODevice::ReadOnly);
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).trimmed().split(' ').first().toLongLong();
    return -1;
}

// A short 1080p H.264 recording with a 1 GiB "free" box of random bytes before its moov: hashing covers
// the full size while the box walk and the probe see a real video.
inline QString makeBigMp4(const QString &dir) {
    const QString small = dir + QStringLiteral("/small.mp4");
    const int made = QProcess::execute(
        QStringLiteral("gst-launch-1.0"),
        {QStringLiteral("-q"), QStringLiteral("videotestsrc"), QStringLiteral("num-buffers=150"),
         QStringLiteral("!"), QStringLiteral("video/x-raw,width=1920,height=1080,framerate=30/1"),
         QStringLiteral("!"), QStringLiteral("x264enc"), QStringLiteral("speed-preset=ultrafast"),
         QStringLiteral("!"), QStringLiteral("h264parse"), QStringLiteral("!"), QStringLiteral("mp4mux"),
         QStringLiteral("!"), QStringLiteral("filesink"), QStringLiteral("location=") + small});
    if (made != 0)
        bench::fail("gst-launch-1.0 could not make the recording");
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

} // namespace bench
