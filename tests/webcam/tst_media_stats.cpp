/*
 * Checks how webrtcbin statistics become reports, digests and watchdog decisions, with recorded or
 * hand-built input and a clock that need not wait. Fixture text is parsed into a GstStructure,
 * adaptWebrtcStats joins it with the counts of a media branch, and the resulting list goes to
 * readEncoderProgress and summarizeRtcStats. Rates and stalls depend on what came before, so
 * StatsMemory and EncoderWatchdogState are handed from call to call in time order. Qt Test runs
 * initTestCase first, which fixture parsing relies on, and feeds a slot from the function that has
 * its name plus _data.
 */
#include "support/await_task.h"

#include "webcam/media/gst_util.h"
#include "webcam/media/preview_watchdog.h"
#include "webcam/media/rtc_statistics.h"
#include "webcam/media/rtc_stats_adapter.h"

#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include <QFile>
#include <QTest>
#include <limits>

using namespace std::chrono_literals;

namespace {

// The result is null both when the file cannot be opened and when its text does not parse, so the
// tests verify it before use.
StructureRef loadFixture(const QString &name) {
    QFile file(QStringLiteral(QT_TESTCASE_SOURCEDIR "/webcam/fixtures/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    // The trimmed bytes are a temporary that lives until the end of this expression, long enough
    // for the parser, which builds a structure of its own. That structure belongs to the caller,
    // hence the owning wrapper.
    return StructureRef(gst_structure_from_string(file.readAll().trimmed().constData(), nullptr));
}

// Returns the first match in list order as a pointer into the list itself, or null. The list must
// outlive the pointer and stay unchanged, which is why the tests keep it in a named constant
// instead of passing a temporary.
const RtcStatsReport *find(const QList<RtcStatsReport> &reports, const QString &type) {
    for (const RtcStatsReport &report : reports)
        if (report.type == type)
            return &report;
    return nullptr;
}

// The timestamp is in microseconds, so 1e6 stands for one second.
RtcStatsReport report(QString id, QString type, double timestampUs, QVariantMap values) {
    return RtcStatsReport{std::move(id), std::move(type), timestampUs, std::move(values)};
}

// Time that moves only when slept through, so waits take no real time.
class FakeClock : public WatchdogClock {
public:
    // Starts at zero, so after a wait it equals the total time slept.
    std::chrono::milliseconds time{0};
    int sleeps = 0;
    std::chrono::milliseconds now() const override { return time; }
    // Moves the time before it finishes, so code that awaits the sleep and then asks now() sees
    // the whole duration gone.
    QCoro::Task<> sleep(std::chrono::milliseconds duration) override {
        time += duration;
        ++sleeps;
        co_return;
    }
};

// A single video report whose packet count is three times its frame count, so both counters rise
// together as an encoder's would.
QList<RtcStatsReport> encoded(qint64 frames) {
    return {report(QStringLiteral("out"), QStringLiteral("outbound-rtp"), 0,
                   {{QStringLiteral("kind"), QStringLiteral("video")},
                    {QStringLiteral("framesEncoded"), frames},
                    {QStringLiteral("packetsSent"), frames * 3}})};
}

} // namespace

// The slots share no members: each builds its own reports, memory, state and clock, so one can be
// run alone once initTestCase has prepared GStreamer.
class TestMediaStats : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        gst_init(nullptr, nullptr);
        // GLib finds a type by name only after it has been registered, and serialized structures
        // give the types of their fields by name. Asking for the enum type registers it; the class
        // reference can be dropped at once because the registration stays.
        g_type_class_unref(g_type_class_ref(gst_webrtc_stats_type_get_type()));
    }

    // webrtcbin's own sending statistics become the reports the session code reads.
    void adaptsSendingStats() {
        const StructureRef stats = loadFixture(QStringLiteral("webrtcbin_stats_sending.txt"));
        QVERIFY(stats);
        MediaBranchStats sender;
        sender.padName = QStringLiteral("sink_0");
        sender.sending = true;
        // The branch supplies frame counts and sizes but no packet or byte counts, so the packet
        // and byte values expected below can come only from the fixture.
        sender.frames = 120;
        sender.keyFrames = 2;
        sender.frameWidth = 1280;
        sender.frameHeight = 720;
        sender.framesPerSecond = 30;
        sender.implementation = QStringLiteral("x264enc");
        const QList<RtcStatsReport> reports = adaptWebrtcStats(stats.get(), {sender});

        const RtcStatsReport *outbound = find(reports, QStringLiteral("outbound-rtp"));
        QVERIFY(outbound);
        // Doubles of this size are about 4.8e-7 apart, so the trailing 0.0000001 rounds away and
        // the literal equals 3811802793.
        QCOMPARE(outbound->timestampUs, 3811802793.0000001);
        QVERIFY(isVideoRtpReport(outbound->values, true));
        // Shows the join of both sources: 120 is the branch's frame count, 169 the packet count
        // from the fixture.
        QCOMPARE(readEncoderProgress(reports), (EncoderProgress{120, 169}));
        QCOMPARE(outbound->values.value(QStringLiteral("bytesSent")).toLongLong(), 127630);
        QCOMPARE(outbound->values.value(QStringLiteral("frameWidth")).toInt(), 1280);
        QCOMPARE(outbound->values.value(QStringLiteral("keyFramesEncoded")).toLongLong(), 2);
        QVERIFY(!find(reports, QStringLiteral("inbound-rtp"))); // the receiver of RTCP only

        const RtcStatsReport *codec = find(reports, QStringLiteral("codec"));
        QVERIFY(codec);
        QCOMPARE(codec->values.value(QStringLiteral("mimeType")).toString(), QStringLiteral("video/H264"));
        QVERIFY(codec->values.value(QStringLiteral("sdpFmtpLine"))
                    .toString()
                    .startsWith(QStringLiteral("packetization-mode=1;")));

        const RtcStatsReport *pair = find(reports, QStringLiteral("candidate-pair"));
        QVERIFY(pair);
        QVERIFY(pair->values.value(QStringLiteral("selected")).toBool());
        // Still in seconds here; the digest below turns the same value into milliseconds,
        // 0.00067138671875 s becoming 0.67138671875 ms.
        QCOMPARE(pair->values.value(QStringLiteral("currentRoundTripTime")).toDouble(), 0.00067138671875);
        const RtcStatsReport *local = find(reports, QStringLiteral("local-candidate"));
        QVERIFY(local);
        // The pair refers to its candidate by ID, so the adapter has to keep the two texts
        // identical or the route in the digest could not be resolved.
        QCOMPARE(local->id, pair->values.value(QStringLiteral("localCandidateId")).toString());
        QCOMPARE(local->values.value(QStringLiteral("candidateType")).toString(), QStringLiteral("host"));

        // Empty memory makes this a first digest, with no earlier sample to compute rates from.
        StatsMemory memory;
        const StatsDigest digest = summarizeRtcStats(reports, true, memory);
        QCOMPARE(digest.summary.value(QStringLiteral("size")).toString(), QStringLiteral("1280x720"));
        // The digest drops the media prefix: "video/H264" in the report becomes "H264" in the
        // summary.
        QCOMPARE(digest.summary.value(QStringLiteral("codec")).toString(), QStringLiteral("H264"));
        QCOMPARE(digest.summary.value(QStringLiteral("rttMs")).toDouble(), 0.67138671875);
        QVERIFY2(digest.details.contains(QStringLiteral("route=udp/host/")), qPrintable(digest.details));
    }

    // On a receive-only connection: the codec comes from the caps, the frames from the probes, and the
    // connection's RTCP-only sender is no outbound video.
    void adaptsReceivingStats() {
        const StructureRef stats = loadFixture(QStringLiteral("webrtcbin_stats_receiving.txt"));
        QVERIFY(stats);
        // The sending flag is left at its default, which is what makes the adapter treat these
        // counts as a receiver's.
        MediaBranchStats receiver;
        receiver.padName = QStringLiteral("src_0");
        receiver.frames = 150;
        // One more than the decoded count of 150, so a mix-up of received and decoded frames would
        // show in the check of framesDecoded.
        receiver.framesReceived = 151;
        receiver.frameWidth = 1280;
        receiver.frameHeight = 720;
        receiver.mimeType = QStringLiteral("video/VP8");
        receiver.implementation = QStringLiteral("vp8dec");
        const QList<RtcStatsReport> reports = adaptWebrtcStats(stats.get(), {receiver});
        QVERIFY(!find(reports, QStringLiteral("outbound-rtp")));
        // Without an outbound video report there is no progress to read, which is reported as an
        // empty optional, not as zero counts.
        QVERIFY(!readEncoderProgress(reports));
        const RtcStatsReport *inbound = find(reports, QStringLiteral("inbound-rtp"));
        QVERIFY(inbound);
        QCOMPARE(inbound->values.value(QStringLiteral("framesDecoded")).toLongLong(), 150);
        QCOMPARE(inbound->values.value(QStringLiteral("packetsLost")).toLongLong(), 0);
        StatsMemory memory;
        const StatsDigest digest = summarizeRtcStats(reports, false, memory);
        QCOMPARE(digest.summary.value(QStringLiteral("codec")).toString(), QStringLiteral("VP8"));
        QCOMPARE(digest.summary.value(QStringLiteral("size")).toString(), QStringLiteral("1280x720"));
        // Keys carry the direction, "rx." here and "tx." when sending, so the two directions
        // cannot overwrite each other's previous values in one memory.
        QVERIFY(memory.contains(QStringLiteral("rx.framesDecoded")));
    }

    // A hyphen is removed and the letter after it raised, however many there are. An enum name is
    // cut down to the part after the dot, and a missing one still yields printable text.
    void statNames() {
        QCOMPARE(camelCaseStatName(QStringLiteral("packets-sent")), QStringLiteral("packetsSent"));
        QCOMPARE(camelCaseStatName(QStringLiteral("selected-candidate-pair-id")),
                 QStringLiteral("selectedCandidatePairId"));
        QCOMPARE(enumShortName(QStringLiteral("PeerConnectionState.connected")), QStringLiteral("connected"));
        QCOMPARE(enumShortName(std::nullopt), QStringLiteral("unknown"));
    }

    // A stated kind or media type decides, whatever its letter case. Without either, a frame
    // counter is enough, but it must fit the direction: framesDecoded on the sending side does not
    // make a report video.
    void videoReports_data() {
        QTest::addColumn<QVariantMap>("values");
        QTest::addColumn<bool>("sending");
        QTest::addColumn<bool>("video");
        QTest::newRow("kind") << QVariantMap{{"kind", "VIDEO"}} << true << true;
        QTest::newRow("media type") << QVariantMap{{"mediaType", "video"}} << false << true;
        QTest::newRow("audio kind") << QVariantMap{{"kind", "audio"}} << true << false;
        QTest::newRow("frames encoded") << QVariantMap{{"framesEncoded", 1}} << true << true;
        QTest::newRow("frames sent") << QVariantMap{{"framesSent", 1}} << true << true;
        QTest::newRow("decoded, sending side") << QVariantMap{{"framesDecoded", 1}} << true << false;
        QTest::newRow("frames received") << QVariantMap{{"framesReceived", 1}} << false << true;
    }
    void videoReports() {
        QFETCH(QVariantMap, values);
        QFETCH(bool, sending);
        QFETCH(bool, video);
        QCOMPARE(isVideoRtpReport(values, sending), video);
    }

    // Counts are cut toward zero, so 12.9 gives 12, and text must be a whole number, so "4.2"
    // gives 0. An unreadable count is thus the same as a real zero; readStatNumber keeps them
    // apart with an empty optional.
    void statCounts() {
        QCOMPARE(readStatCount(QVariant(12.9)), 12);
        QCOMPARE(readStatCount(QVariant(qint64(7))), 7);
        QCOMPARE(readStatCount(QVariant(QStringLiteral("42"))), 42);
        QCOMPARE(readStatCount(QVariant(QStringLiteral("4.2"))), 0);
        QCOMPARE(readStatCount(QVariant()), 0);
        // Counts past qint64 read as unreadable, not wrapped.
        QCOMPARE(readStatCount(QVariant(std::numeric_limits<qint64>::max())),
                 std::numeric_limits<qint64>::max());
        // 2^63 is one more than the largest qint64.
        QCOMPARE(readStatCount(QVariant(qulonglong(1) << 63)), 0);
        // The same limit as a double. The largest qint64 itself rounds up to 2^63 when converted
        // to double, so a plain "not greater than the maximum" test would let this value through.
        QCOMPARE(readStatCount(QVariant(9223372036854775808.0)), 0);
        // The range is not symmetric: -2^63 fits exactly and must be kept.
        QCOMPARE(readStatCount(QVariant(-9223372036854775808.0)), std::numeric_limits<qint64>::min());
        QCOMPARE(readStatCount(QVariant(-9223372036854777856.0)), 0); // the next double below -2^63
        QCOMPARE(readStatCount(QVariant(QStringLiteral("-9223372036854775809"))), 0);
        QCOMPARE(readStatCount(QVariant(std::numeric_limits<double>::quiet_NaN())), 0);
        QCOMPARE(readStatCount(QVariant(std::numeric_limits<double>::infinity())), 0);
        QCOMPARE(readStatNumber(QVariant(QStringLiteral("4.5"))), std::optional<double>(4.5));
        QCOMPARE(readStatNumber(QVariant()), std::nullopt);
    }

    // Rates need a previous digest and a later timestamp; averages do not.
    void digestRatesAndMemory() {
        // Builds an outbound report and the codec report it points to through codecId, both with
        // the same timestamp.
        const auto sample = [](double timestampUs, qint64 bytes, qint64 frames, double encodeTime) {
            return QList<RtcStatsReport>{report(QStringLiteral("rtp"), QStringLiteral("outbound-rtp"),
                                                timestampUs,
                                                {{"kind", "video"},
                                                 {"codecId", "c"},
                                                 {"bytesSent", bytes},
                                                 {"framesEncoded", frames},
                                                 {"totalEncodeTime", encodeTime},
                                                 {"framesPerSecond", 30}}),
                                         report(QStringLiteral("c"), QStringLiteral("codec"), timestampUs,
                                                {{"mimeType", "video/VP8"}, {"sdpFmtpLine", "a=1; b=2"}})};
        };
        StatsMemory memory;
        const StatsDigest first = summarizeRtcStats(sample(1e6, 100000, 30, 0.3), true, memory);
        // The text is compared whole, so field order, number format and the blank removed from the
        // fmtp value all count. The average is 0.3 s / 30 frames = 10 ms and needs no earlier
        // sample.
        QCOMPARE(first.details,
                 QStringLiteral("codec=video/VP8, fmtp=a=1;b=2, bytesSent=100000, framesEncoded=30, "
                                "framesPerSecond=30, encodeMsPerFrame=10.00"));
        QCOMPARE(memory.value(QStringLiteral("tx.timestampUs")), 1e6);
        // No time has passed since the first digest, so a rate would divide by zero and is left
        // out. The memory still takes over the new counts, as the next step shows.
        const StatsDigest same = summarizeRtcStats(sample(1e6, 150000, 60, 0.6), true, memory);
        QVERIFY(!same.details.contains(QStringLiteral("actualMbps")));
        // Measured against the sample just before it: (650000 - 150000) bytes * 8 / 2 s = 2.00
        // Mbps and (120 - 60) frames / 2 s = 30.00. Had the memory kept the first sample, the bit
        // rate would be 2.20.
        const StatsDigest second = summarizeRtcStats(sample(3e6, 650000, 120, 1.2), true, memory);
        QVERIFY2(second.details.endsWith(
                     QStringLiteral("actualMbps=2.00, intervalFps=30.00, encodeMsPerFrame=10.00")),
                 qPrintable(second.details));
        QCOMPARE(second.summary.value(QStringLiteral("fps")).toDouble(), 30.0);
        // The sample has no loss count, and the summary says so with a null entry rather than a
        // misleading zero.
        QVERIFY(second.summary.contains(QStringLiteral("lost")) &&
                second.summary.value(QStringLiteral("lost")).isNull());

        const StatsMemory before = memory;
        // A codec alone is not enough for a digest. The memory stays as it was, so a gap in the
        // reports does not spoil the baseline for the next rates.
        const StatsDigest missing = summarizeRtcStats({report("x", "codec", 5e6, {})}, true, memory);
        QCOMPARE(missing.details, QStringLiteral("rtp=missing"));
        QVERIFY(missing.summary.isEmpty());
        QCOMPARE(memory, before);
    }

    // Each row is a timeline. "started" goes with ticks on which the encoded count moved,
    // "flowing" stays on once output has been seen, and a stall needs three ticks in a row with a
    // moving camera and a frozen encoder.
    void encoderWatchdog_data() {
        QTest::addColumn<QList<QList<qint64>>>("ticks"); // camera frames, encoded, sent; -1 = disconnected
        QTest::addColumn<QStringList>("decisions");
        QTest::newRow("no encoder output stays negotiating")
            << QList<QList<qint64>>{{30, 0, 0}, {60, 0, 0}} << QStringList{"", ""};
        QTest::newRow("encoded without packets counts") << QList<QList<qint64>>{{30, 5, 0}, {60, 10, 0}}
                                                        << QStringList{"started flowing", "started flowing"};
        QTest::newRow("two frozen ticks then progress: no stall")
            << QList<QList<qint64>>{{30, 30, 90}, {60, 30, 90}, {90, 30, 90}, {120, 60, 180}}
            << QStringList{"started flowing", "flowing", "flowing", "started flowing"};
        // Tick 4 is the third frozen one and asks for recovery. Counting then starts afresh, so
        // ticks 5 to 7 make the second stall, and with recovery already used the session ends.
        QTest::newRow("three frozen ticks: recovery, three more: end")
            << QList<QList<qint64>>{{30, 30, 90},  {60, 30, 90},  {90, 30, 90}, {120, 30, 90},
                                    {150, 30, 90}, {180, 30, 90}, {210, 30, 90}}
            << QStringList{"started flowing",         "flowing", "flowing",
                           "flowing stalled recover", "flowing", "flowing",
                           "flowing stalled end"};
        // Two frozen ticks lie on each side of the break. Carried over, they would reach three on
        // the tick after the break.
        QTest::newRow("a disconnected tick resets the stall")
            << QList<QList<qint64>>{{30, 30, 90}, {60, 30, 90},  {90, 30, 90},
                                    {-1},         {120, 30, 90}, {150, 30, 90}}
            << QStringList{"started flowing", "flowing", "flowing", "", "flowing", "flowing"};
        // Three ticks pass without encoder output, but the camera delivers nothing either, so the
        // encoder is not to blame.
        QTest::newRow("camera frozen too: no stall")
            << QList<QList<qint64>>{{30, 30, 90}, {30, 30, 90}, {30, 30, 90}, {30, 30, 90}}
            << QStringList{"started flowing", "flowing", "flowing", "flowing"};
    }
    // The capture side's encoder watchdog, tick by tick.
    void encoderWatchdog() {
        QFETCH(QList<QList<qint64>>, ticks);
        QFETCH(QStringList, decisions);
        // Lives across the whole row, since stalls are counted from tick to tick.
        EncoderWatchdogState state;
        bool traceStarted = false;
        QStringList seen;
        for (const QList<qint64> &tick : ticks) {
            // A disconnected tick has one element, so this branch must come before the reads of
            // tick[1] and tick[2].
            if (tick.first() < 0) {
                encoderTickDisconnected(state);
                seen << QString();
                continue;
            }
            const EncoderHealthDecision d =
                evaluateEncoderHealth(state, {tick[0], tick[1], tick[2]}, true, traceStarted, true);
            // The words are added in a fixed order that the table has to follow.
            QStringList words;
            if (d.recordPreviewStarted)
                words << QStringLiteral("started");
            if (d.previewFlowing)
                words << QStringLiteral("flowing");
            if (d.stalled)
                words << QStringLiteral("stalled");
            if (d.recovery == EncoderRecovery::reapplySenderParameters)
                words << QStringLiteral("recover");
            if (d.recovery == EncoderRecovery::endSession)
                words << QStringLiteral("end");
            // Feeds the decision back into the next call, as a caller with a preview trace would.
            traceStarted = traceStarted || d.recordPreviewStarted;
            seen << words.join(QLatin1Char(' '));
        }
        QCOMPARE(seen, decisions);
    }

    // The camera counts 60, 90 and 120 against a frozen encoder make the third stalled tick. With
    // all three flags false the first stall ends the session at once, where the table above gets a
    // recovery first.
    void recoveryNeedsSender() {
        EncoderWatchdogState state;
        for (qint64 camera : {30, 60, 90})
            evaluateEncoderHealth(state, {camera, 10, 10}, false, false, false);
        const auto d = evaluateEncoderHealth(state, {120, 10, 10}, false, false, false);
        QCOMPARE(d.recovery, EncoderRecovery::endSession);
        QVERIFY(!d.recordPreviewStarted); // no trace, nothing to record
        state.changeSucceeded();
        QVERIFY(!state.recoveryTried);
    }

    // Waiting for encoded frames after a change: true as soon as three frames beyond the baseline are
    // encoded, false after 3 s of 100 ms polls.
    void waitsForEncodedFrames() {
        FakeClock clock;
        qint64 frames = 10;
        // The coroutine reads its capture from the closure, not from its own frame, so both this
        // function object and frames must outlive the wait. They do, because awaitTask returns
        // only when the task is done.
        std::function<QCoro::Task<QList<RtcStatsReport>>()> rising =
            [&frames]() -> QCoro::Task<QList<RtcStatsReport>> {
            frames += 1;
            co_return encoded(frames);
        };
        QVERIFY(awaitTask(waitForEncodedFrames(clock, rising, 10)));
        // The polls see 11, 12 and 13. The third reaches baseline 10 plus 3, and 300 ms for three
        // polls means that a sleep comes before each.
        QCOMPARE(clock.time, 300ms);

        FakeClock stuck;
        // Fixed at 12, two frames past the baseline and one short of enough, so some progress
        // alone must not count as success.
        std::function<QCoro::Task<QList<RtcStatsReport>>()> frozen =
            []() -> QCoro::Task<QList<RtcStatsReport>> { co_return encoded(12); };
        QVERIFY(!awaitTask(waitForEncodedFrames(stuck, frozen, 10)));
        QCOMPARE(stuck.sleeps, 30);
        QCOMPARE(stuck.time, 3000ms);

        FakeClock none;
        // No report at all is waited out like missing progress and ends in false, even with a
        // baseline of zero.
        std::function<QCoro::Task<QList<RtcStatsReport>>()> empty =
            []() -> QCoro::Task<QList<RtcStatsReport>> { co_return QList<RtcStatsReport>{}; };
        QVERIFY(!awaitTask(waitForEncodedFrames(none, empty, 0)));
    }
};

// Runs the slots under a QCoreApplication, so no display is needed. The class with Q_OBJECT sits
// in a source file, which is why the generated moc code is included below.
QTEST_GUILESS_MAIN(TestMediaStats)
#include "tst_media_stats.moc"
