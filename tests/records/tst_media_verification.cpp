// Media verification: the app's own MP4 and JPEG walks, the Linux media probe, their agreement, the copy
// that counts and hashes, and the free-space reserve on a small volume.

#include "media_fixtures.h"
#include "platform/media_probe.h"
#include "records/media_verification.h"
#include "records/record_metadata_store.h"
#include "support/await_task.h"
#include "support/small_volume.h"
#include "webcam/protocol/format_error.h"
#include "webcam/protocol/webcam_protocol_error.h"

#include <QCryptographicHash>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace media_fixtures;

namespace {

// Runs f and hands back the code of the WebcamProtocolError it throws. An empty string means f
// returned normally, so a comparison with QString() asserts acceptance. Exceptions of other types
// are not caught here and end the test that called it.
QString protocolCode(const std::function<void()> &f) {
    try {
        f();
    } catch (const WebcamProtocolError &e) {
        return e.code();
    }
    return {};
}

// 64-bit header or size 0 for the last top-level box (moov, where the muxer puts it at the end).
QByteArray rewriteLastBox(const QByteArray &mp4, bool largeSize) {
    // Steps from box to box by the 32-bit size at each start until fewer than 8 bytes are left, so
    // last ends up at the start of the final box. The input must use plain 32-bit sizes: a stored
    // size of 0 would leave pos where it is and the loop would not end.
    qint64 pos = 0, last = 0;
    while (pos + 8 <= mp4.size()) {
        last = pos;
        pos += qFromBigEndian<quint32>(mp4.constData() + pos);
    }
    const QByteArray type = mp4.mid(last + 4, 4);
    const QByteArray payload = mp4.mid(last + 8);
    // With just the type filled in, the size field stays 0, which in MP4 means that the box runs
    // to the end of the file. That form is valid for the last box alone, which is why this helper
    // looks for it.
    QByteArray head(8, 0);
    if (!largeSize) {
        head.replace(4, 4, type);
        return mp4.left(last) + head + payload;
    }
    // A size field of 1 says that the real size follows the type as a 64-bit number. The header
    // grows from 8 to 16 bytes and the size counts it: a payload of 100 bytes is written as 116,
    // where the plain header would say 108.
    QByteArray big(16, 0);
    qToBigEndian<quint32>(1, big.data());
    big.replace(4, 4, type);
    qToBigEndian<quint64>(quint64(payload.size() + 16), big.data() + 8);
    return mp4.left(last) + big + payload;
}

// The video track's display matrix set to a quarter turn (the muxer writes the identity).
QByteArray quarterTurn(QByteArray mp4) {
    // The search finds the type text, which stands 4 bytes into the box, so the box itself starts
    // 4 bytes earlier.
    const qsizetype box = mp4.indexOf("tkhd") - 4;
    // Rows of three. The first two columns are 16.16 fixed point, so 0x00010000 is 1 and
    // 0xFFFF0000 is -1; the third is 2.30, where 0x40000000 is 1. A player shows a 64x48 picture
    // with this matrix as 48x64.
    const quint32 matrix[9] = {0, 0x00010000, 0, 0xFFFF0000, 0, 0, 0, 0, 0x40000000};
    // In a version 0 track header the matrix begins 48 bytes after the start of the box: 8 bytes
    // of box header and 40 of fields before it. Each entry is a big-endian 32-bit number.
    for (int i = 0; i < 9; ++i)
        qToBigEndian<quint32>(matrix[i], mp4.data() + box + 48 + 4 * i);
    return mp4;
}

} // namespace

// The slots share the directory and the probe. initTestCase fills the directory once and the later
// slots read those files by name, so a slot that needs a changed file writes it under a new name.
class TestMediaVerification : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    // The build passes the helper's path as a macro. It has to be a string literal, because
    // QStringLiteral takes nothing else.
    LinuxMediaProbe probe_{QStringLiteral(LUMIVEX_MEDIA_PROBE_HELPER)};

    QString path(const QString &name) const { return dir_.path() + QLatin1Char('/') + name; }
    // A failed QVERIFY returns from this function and not from its caller: the test is marked as
    // failed, but the caller goes on to its next line.
    void write(const QString &name, const QByteArray &bytes) const {
        QFile f(path(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

private Q_SLOTS:
    // Qt Test runs this slot before the others and does not run them if it fails, so they can
    // count on the files being there.
    void initTestCase() {
        // The last number sets the length of the clip: 15 gives the 1000 ms and 3 the 200 ms that
        // the rows of readers_data expect. A change here has to be carried over to those rows and
        // to the descriptor in verifyArtifact.
        QVERIFY(runPipeline(mp4Pipeline(videoBranch(64, 48, 15)), path("one.mp4")));
        QVERIFY(runPipeline(mp4Pipeline(videoBranch(64, 48, 15) + audioBranch), path("audio.mp4")));
        QVERIFY(runPipeline(mp4Pipeline(videoBranch(64, 48, 15) + videoBranch(32, 32, 15)), path("two.mp4")));
        QVERIFY(runPipeline(mp4Pipeline(videoBranch(1920, 1088, 3)), path("tall.mp4")));
        // Parameter sets inside the stream rather than in the sample description.
        QVERIFY(runPipeline(
            mp4Pipeline(videoBranch(64, 48, 15, QStringLiteral("! video/x-h264,stream-format=avc3 "))),
            path("avc3.mp4")));
        // The files below are made from the bytes of one.mp4, so its pipeline must have run first.
        const QByteArray one = readAll(path("one.mp4"));
        write("rotated.mp4", quarterTurn(one));
        write("large.mp4", rewriteLastBox(one, true));
        write("zero.mp4", rewriteLastBox(one, false));
        write("empty.mp4", {});
        // The shortest cut, 8 bytes, is the length of one plain box header with nothing after it.
        // The file name carries the cut, which is how the rows find cut8.mp4 and the others.
        for (int cut : {8, 24, 100, int(one.size() / 2), int(one.size() - 1)})
            write(QStringLiteral("cut%1.mp4").arg(cut), one.left(cut));
        write("photo.jpg", jpeg(64, 48));
        write("poster640.jpg", jpeg(640, 360));
        write("poster641.jpg", jpeg(641, 360));
        write("png.jpg", jpeg(64, 48, "png"));
        write("empty.jpg", {});
        const QByteArray photo = jpeg(64, 48);
        write("cut.jpg", photo.left(photo.size() / 2));
        // A JPEG ends with the two bytes FF D9. They are replaced by the start marker FF D8, so
        // the file keeps its length and lacks nothing but its end.
        write("noend.jpg", photo.left(photo.size() - 2) + "\xff\xd8");
    }

    // The own walk and the probe on one file each: both must see the same thing.
    void readers_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("poster");
        QTest::addColumn<QString>("own");  // "WxH[:ms]" or "refused"
        QTest::addColumn<QString>("host"); // likewise, or "-" when not probed
        QTest::addColumn<bool>("agreed");
        // The kind travels through the table as an int, which needs no meta type registration, and
        // is cast back in readers.
        const int video = int(RecordKind::video), photo = int(RecordKind::photo);
        QTest::newRow("one video track") << "one.mp4" << video << false << "64x48:1000"
                                         << "64x48:1000" << true;
        QTest::newRow("audio added") << "audio.mp4" << video << false << "refused"
                                     << "refused" << false;
        QTest::newRow("two video tracks") << "two.mp4" << video << false << "refused"
                                          << "refused" << false;
        // Agreement needs both readers to accept. Here the app's own walk refuses the size while
        // the probe reports it with 200 ms, so the pair is refused.
        QTest::newRow("1920x1088") << "tall.mp4" << video << false << "refused"
                                   << "1920x1088:200" << false;
        QTest::newRow("avc3 sample entry") << "avc3.mp4" << video << false << "64x48:1000"
                                           << "refused" << false;
        // Both readers accept this file, yet they do not agree: the own walk reports the stored
        // 64x48 and the probe the turned 48x64.
        QTest::newRow("rotated") << "rotated.mp4" << video << false << "64x48:1000"
                                 << "48x64:1000" << false;
        // The own walk must read both unusual size forms, while agreement is still expected to
        // fail. What the probe alone says is left open with "-".
        QTest::newRow("64-bit box size") << "large.mp4" << video << false << "64x48:1000"
                                         << "-" << false;
        QTest::newRow("box size 0") << "zero.mp4" << video << false << "64x48:1000"
                                    << "-" << false;
        QTest::newRow("zero bytes mp4") << "empty.mp4" << video << false << "refused"
                                        << "refused" << false;
        QTest::newRow("cut at 8") << "cut8.mp4" << video << false << "refused"
                                  << "refused" << false;
        QTest::newRow("cut at 24") << "cut24.mp4" << video << false << "refused"
                                   << "-" << false;
        QTest::newRow("cut at 100") << "cut100.mp4" << video << false << "refused"
                                    << "-" << false;
        QTest::newRow("photo") << "photo.jpg" << photo << false << "64x48"
                               << "64x48" << true;
        // A poster belongs to a video record but is a JPEG, so the poster flag and not the kind
        // decides how the file is read.
        QTest::newRow("poster 640x360") << "poster640.jpg" << video << true << "640x360"
                                        << "640x360" << true;
        // The limit on posters lies in the own walk: one pixel over 640 is refused there, while
        // the probe merely reports what it sees.
        QTest::newRow("poster 641x360") << "poster641.jpg" << video << true << "refused"
                                        << "641x360" << false;
        QTest::newRow("png named jpg") << "png.jpg" << photo << false << "refused"
                                       << "refused" << false;
        QTest::newRow("zero bytes jpg") << "empty.jpg" << photo << false << "refused"
                                        << "refused" << false;
        QTest::newRow("jpg cut in half") << "cut.jpg" << photo << false << "refused"
                                         << "-" << false;
        QTest::newRow("jpg without end marker") << "noend.jpg" << photo << false << "refused"
                                                << "-" << false;
    }
    void readers() {
        QFETCH(QString, file);
        QFETCH(int, kind);
        QFETCH(bool, poster);
        QFETCH(QString, own);
        QFETCH(QString, host);
        QFETCH(bool, agreed);
        // Brings both readers' results into the form of the table: 64x48:1000 with a duration,
        // 64x48 without one.
        auto text = [](const MediaProbeResult &r) {
            return QStringLiteral("%1x%2").arg(r.width).arg(r.height) +
                   (r.durationMs ? QStringLiteral(":%1").arg(*r.durationMs) : QString());
        };
        QString ownSeen = QStringLiteral("refused");
        // A FormatError is the one exception that counts as a refusal here, so a failure of
        // another kind does not pass for one.
        try {
            ownSeen = text(parseOwnMedia(path(file), RecordKind(kind), poster));
        } catch (const FormatError &) {
        }
        QCOMPARE(ownSeen, own);
        if (host != QLatin1String("-")) {
            QString hostSeen = QStringLiteral("refused");
            try {
                hostSeen =
                    text(awaitTask(probeRecordMediaNative(probe_, path(file), RecordKind(kind), poster),
                                   std::chrono::seconds(60)));
            } catch (const FormatError &) {
            } catch (const MediaProbeError &) {
            }
            QCOMPARE(hostSeen, host);
        }
        // This goes through the call that combines both readers. False covers a refusal by either
        // of them as well as two accepted results that differ.
        bool agree = true;
        try {
            awaitTask(probeMediaFile(probe_, path(file), RecordKind(kind), poster), std::chrono::seconds(60));
        } catch (const std::exception &) {
            agree = false;
        }
        QCOMPARE(agree, agreed);
    }

    // A file whose bytes never come (a pipe the test holds open and never writes): the inspection waits,
    // and stopping it waits for the stuck read. The helper's one deadline still ends the probe with its
    // own refusal, before the app's kill of the helper would cut it short.
    void stalledFileRefusedAtDeadline() {
        const QString fifo = path("stalled.mp4");
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
        // Opening a pipe for writing blocks until somebody opens it for reading, hence the
        // separate thread. While it holds the writing end, a reader gets neither data nor an end
        // of file, so its read keeps waiting.
        std::thread holder([&] {
            const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_CLOEXEC);
            std::unique_lock lock(mutex);
            // The wait tests done itself, so a notification sent before the thread gets here is
            // not lost.
            ended.wait(lock, [&] { return done; });
            ::close(fd);
        });
        // Three outcomes are told apart: no exception leaves "accepted", the helper's own answer
        // gives "refused", and the app running out of patience gives "killed". The last catch must
        // stay separate, or a killed helper would look like a refusal.
        QString outcome = QStringLiteral("accepted");
        try {
            awaitTask(probe_.probeRecordMp4(fifo), std::chrono::seconds(60));
        } catch (const MediaProbeError &) {
            outcome = QStringLiteral("refused");
        } catch (const TimeoutError &) {
            outcome = QStringLiteral("killed");
        }
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        ended.notify_all();
        // A reader of our own lets the holder's open return should the helper never have opened the pipe.
        const int release = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        // The join has to follow the open above, otherwise a holder still blocked in its own open
        // would never return. O_NONBLOCK lets that open return at once even without a writer, and
        // the descriptor is closed after the join so that a reader exists until then.
        holder.join();
        ::close(release);
        // The comparison comes last because a failing QCOMPARE returns at once, and leaving the
        // function with the thread not yet joined would end the whole process.
        QCOMPARE(outcome, QStringLiteral("refused"));
    }

    void truncatedEverywhere() {
        const QByteArray one = readAll(path("one.mp4"));
        // The step is one more than a multiple of four, so the cuts 0, 97, 194 and 291 fall on
        // each of the four offsets within a 32-bit field. The full file is not among them.
        for (qsizetype cut = 0; cut < one.size(); cut += 97) {
            MemoryByteSource source(one.left(cut));
            QVERIFY_THROWS_EXCEPTION(FormatError, parseMp4(source));
        }
        const QByteArray photo = jpeg(64, 48);
        // The longest cut tried is two bytes short, so each one lacks at least the whole end
        // marker.
        for (qsizetype cut = 0; cut < photo.size() - 1; cut += 13) {
            MemoryByteSource source(photo.left(cut));
            QVERIFY_THROWS_EXCEPTION(FormatError, parseJpeg(source, false));
        }
    }

    void probeAgreement() {
        // Durations may differ by 250 ms and no more: 10250 passes against 10000 and 10251 does
        // not. A duration known to one side only is a disagreement, and so are swapped sides. The
        // first call passes by not throwing.
        ensureProbesAgree({64, 48, 10'000}, {64, 48, 10'250});
        QVERIFY_THROWS_EXCEPTION(FormatError, ensureProbesAgree({64, 48, 10'000}, {64, 48, 10'251}));
        QVERIFY_THROWS_EXCEPTION(FormatError, ensureProbesAgree({64, 48, 10'000}, {64, 48, std::nullopt}));
        QVERIFY_THROWS_EXCEPTION(FormatError, ensureProbesAgree({64, 48, {}}, {48, 64, {}}));
    }

    void verifyArtifact() {
        const QByteArray bytes = readAll(path("one.mp4"));
        const QString digest =
            QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
        const MediaDescriptor good{bytes.size(), digest, 64, 48, 1000};
        awaitTask(verifyArtifactFile(probe_, RecordKind::video, good, false, path("one.mp4"),
                                     path("copy.mp4"), FileSyncOps::real()),
                  std::chrono::seconds(60));
        QCOMPARE(readAll(path("copy.mp4")), bytes);

        // Gives the protocol code for one descriptor and source. The target is the copy.mp4 left
        // by the accepted run, so these calls meet an existing file.
        auto code = [&](MediaDescriptor d, const QString &source) {
            return protocolCode([&] {
                awaitTask(verifyArtifactFile(probe_, RecordKind::video, d, false, source, path("copy.mp4"),
                                             FileSyncOps::real()),
                          std::chrono::seconds(60));
            });
        };
        // The source holds one byte more than the descriptor declares, which is reported as a
        // wrong size.
        MediaDescriptor shorter = good;
        shorter.size -= 1;
        QCOMPARE(code(shorter, path("one.mp4")), QStringLiteral("artifact-size-mismatch"));
        // The other direction gets another code: a source one byte shorter than declared shows up
        // as a wrong hash.
        write("oneless.mp4", bytes.left(bytes.size() - 1));
        QCOMPARE(code(good, path("oneless.mp4")), QStringLiteral("artifact-hash-mismatch"));
        // Changes the first hex digit to one that surely differs and is still a hex digit: 'a'
        // becomes 'b', anything else becomes 'a'.
        MediaDescriptor otherDigest = good;
        otherDigest.sha256[0] =
            otherDigest.sha256[0] == QLatin1Char('a') ? QLatin1Char('b') : QLatin1Char('a');
        QCOMPARE(code(otherDigest, path("one.mp4")), QStringLiteral("artifact-hash-mismatch"));
        // From here on size and hash are right, so the refusal comes from comparing the media with
        // the descriptor.
        MediaDescriptor otherSize = good;
        otherSize.width = 65;
        QCOMPARE(code(otherSize, path("one.mp4")), QStringLiteral("invalid-media"));
        MediaDescriptor otherLength = good;
        // 251 ms over the real 1000, one more than the tolerance that probeAgreement tests.
        otherLength.durationMs = 1251;
        QCOMPARE(code(otherLength, path("one.mp4")), QStringLiteral("invalid-media"));
    }

    // A full disk refuses before a byte is written. The small volume is a tmpfs in a mount namespace of
    // its own, so nothing is mounted on the host; the checks run in a child of this test inside it.
    void freeSpaceOnSmallVolume() {
        // The child is this same program, so without the skip it could start children of its own.
        if (small_volume::insideChild())
            QSKIP("runs as the child of itself");
        // The shell expands $size and $0. The three volumes are mounted on the same directory in
        // turn, and each child learns its size from LUMIVEX_VOLUME_SIZE, by which
        // smallVolumeChecks picks its branch.
        const QString script = QStringLiteral(
            "for size in 255m 257m 600m; do mount -t tmpfs -o size=$size none \"$LUMIVEX_SMALL_VOLUME\"; "
            "LUMIVEX_VOLUME_SIZE=$size \"$0\" smallVolumeChecks; umount \"$LUMIVEX_SMALL_VOLUME\"; done");
        QCOMPARE(small_volume::runInNamespace(dir_.path() + QStringLiteral("/volume"), script), 0);
    }
    void smallVolumeChecks() {
        const QString volume = qEnvironmentVariable("LUMIVEX_SMALL_VOLUME");
        const QString size = qEnvironmentVariable("LUMIVEX_VOLUME_SIZE");
        if (volume.isEmpty() || size.isEmpty())
            QSKIP("runs only inside the small volume's namespace");
        // Read once, before the checks. The checks write nothing to the volume, so limits worked
        // out from this number stay exact.
        const qint64 free = queryFreeSpace(volume).value_or(-1);
        auto commit = [&] { return protocolCode([&] { checkCommitReserve(volume); }); };
        auto transfer = [&](qint64 bytes) {
            return protocolCode([&] { checkTransferReserve(volume, bytes); });
        };
        const QString refused = QStringLiteral("insufficient-storage");
        // The two smaller volumes lie on either side of the commit reserve. The QVERIFY lines
        // prove that first, so a changed constant fails there and not in a puzzling way further
        // on.
        if (size == QLatin1String("255m")) {
            QVERIFY(free < commitReserveBytes);
            QCOMPARE(commit(), refused);
        } else if (size == QLatin1String("257m")) {
            QVERIFY(free >= commitReserveBytes);
            QCOMPARE(commit(), QString());
            // A transfer needs a larger reserve than a commit: the same volume takes the commit
            // but refuses a transfer of no bytes at all.
            QCOMPARE(transfer(0), refused);
        } else {
            // The exact limit: with 600 units free and a reserve of 500, a transfer of 100 would
            // pass and one of 101 would not.
            QCOMPARE(transfer(free - transferReserveBytes), QString());
            QCOMPARE(transfer(free - transferReserveBytes + 1), refused);
        }
    }
};

QTEST_GUILESS_MAIN(TestMediaVerification)
#include "tst_media_verification.moc"
