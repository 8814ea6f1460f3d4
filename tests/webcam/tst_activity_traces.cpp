/*
 * Drives traces through their life of start, events and finish, and compares the text that comes
 * out with exact expected lines. A trace carries base fields, adds the fields of each event, and
 * feeds two outlets: a raw key=value line and a readable line in a NetworkLogNotifier. The first
 * slots check the text helpers those lines are built from, and the later ones check raw lines,
 * field filtering, and the preview, recording and transfer wording. Order matters in these
 * scripts, because what an event writes depends on the events before it, such as a start that
 * turns into a resume. Timed cases use a hand-moved clock, so elapsed values are exact numbers.
 */
#include "core/app_container.h"
#include "net/network_log_notifier.h"
#include "records/artifact_transfer_service.h"
#include "support/log_capture.h"
#include "support/test_container.h"
#include "webcam/session/activity_lines.h"
#include "webcam/session/session_diagnostics.h"
#include "webcam/session/transfer_trace_adapter.h"

#include <QTemporaryDir>
#include <QTest>

// Lets TraceFields travel inside a QVariant, which the "fields" column of recordingLines_data and
// its QFETCH need. It has to stand at global scope and before the first use of the type in a test
// table.
Q_DECLARE_METATYPE(TraceFields)

namespace {

// A clock the test moves by hand.
struct ManualClock {
    // Microseconds, while advanceMs takes milliseconds. Starting at 1'000'000 and advancing by 250
    // gives 1'250'000, which a trace started at the beginning reports as elapsedMs=250.
    int64_t nowUs = 1'000'000;
    MonotonicClock clock() {
        // The returned function holds a pointer to this object, not a copy of the time, so a later
        // advanceMs is seen by traces already started. The ManualClock must therefore outlive them
        // and must not be moved, which is why the tests declare it first.
        return [this] { return nowUs; };
    }
    void advanceMs(int64_t ms) { nowUs += ms * 1000; }
};

// Takes the text of the log entries in log order, so a comparison with an expected list also
// checks the sequence and that no extra line was written.
QStringList lines(const NetworkLogNotifier &log) {
    QStringList out;
    for (const LogEntry &entry : log.state())
        out.append(entry.log);
    return out;
}

// Decodes as UTF-8 because expected lines hold characters outside ASCII, such as the dash, the
// curly quotes and the multiplication sign in 1280×720. A Latin-1 conversion would break these
// comparisons.
QString s(const char *text) {
    return QString::fromUtf8(text);
}

} // namespace

// QtTest runs each private slot as a test, and a slot ending in _data fills the table for the slot
// of the same name. The class has no fields: logs, clocks and captures are locals, so lines or
// counters from one test or table row can't leak into the next.
class TestActivityTraces : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void reasonTexts_data() {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << QVariant() << QString();
        // A normal end has no text, so the line built from it gets no detail part. previewLines
        // shows the effect: a controller stopped with session-ended gives "Stopped viewing Office
        // Mac" and nothing after it.
        QTest::newRow("session-ended") << QVariant(s("session-ended")) << QString();
        QTest::newRow("remote-request") << QVariant(s("remote-request")) << QString();
        QTest::newRow("camera-change") << QVariant(s("camera-change")) << s("switching webcam");
        QTest::newRow("webcam-busy") << QVariant(s("webcam-busy")) << s("webcam is busy");
        QTest::newRow("reconnect-timeout") << QVariant(s("reconnect-timeout")) << s("connection timed out");
        // Names of error types are accepted next to the dashed reason codes, and both kinds may
        // lead to the same text: TimeoutError and reconnect-timeout read alike.
        QTest::newRow("timeout type") << QVariant(s("TimeoutError")) << s("connection timed out");
        QTest::newRow("peer request type") << QVariant(s("PeerRequestError")) << s("network request failed");
        QTest::newRow("file system type") << QVariant(s("filesystem_error")) << s("could not write file");
        QTest::newRow("app-disposed") << QVariant(s("app-disposed")) << s("application closing");
        QTest::newRow("codec") << QVariant(s("preview-codec-unavailable"))
                               << s("requested preview codec or resolution is unavailable");
        QTest::newRow("hash") << QVariant(s("artifact-hash-mismatch")) << s("file verification failed");
        QTest::newRow("unknown") << QVariant(s("something-else")) << s("operation could not be completed");
        // Matching is case-sensitive. "session-ended" gives an empty text, but "Session-Ended" is
        // an unknown reason and falls back to the general sentence. The number 42 below takes the
        // same fallback, whereas a null value stays empty.
        QTest::newRow("case differs")
            << QVariant(s("Session-Ended")) << s("operation could not be completed");
        QTest::newRow("not a text") << QVariant(42) << s("operation could not be completed");
    }
    void reasonTexts() {
        QFETCH(QVariant, value);
        QFETCH(QString, text);
        QCOMPARE(reasonText(value), text);
    }

    void sizesAndDurations_data() {
        QTest::addColumn<QVariant>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << QVariant() << QString();
        QTest::newRow("999") << QVariant(999) << s("999 B");
        QTest::newRow("1500") << QVariant(1500) << s("1.5 KB");
        // The unit is chosen before rounding. 999999 is below a million, so it stays in KB, and
        // 999.999 rounded to one decimal prints as 1000.0 KB instead of moving up to 1.0 MB. Units
        // are decimal, so 1500 bytes are 1.5 KB.
        QTest::newRow("999999 keeps its unit") << QVariant(999999) << s("1000.0 KB");
        QTest::newRow("2.5 MB") << QVariant(qint64(2'500'000)) << s("2.5 MB");
        // Gigabytes keep two decimals where KB and MB keep one: 1'234'567'890 becomes 1.23 GB.
        QTest::newRow("1.23 GB") << QVariant(qint64(1'234'567'890)) << s("1.23 GB");
    }
    void sizesAndDurations() {
        QFETCH(QVariant, bytes);
        QFETCH(QString, text);
        QCOMPARE(formatByteCount(bytes), text);
        QCOMPARE(formatSeconds(1234), s("1.2 s"));
        // A missing duration formats as zero here. A caller that wants no duration part must test
        // for null first, as the "completed without details" row of recordingLines_data expects.
        QCOMPARE(formatSeconds(QVariant()), s("0.0 s"));
        QCOMPARE(joinDetails({QString(), QString()}), QString());
        // Empty parts are skipped, so no stray comma appears, and the leading dash is part of the
        // result. With no parts left the result is empty, so callers can append it without a
        // condition.
        QCOMPARE(joinDetails({s("a"), QString(), s("b")}), s(" — a, b"));
        // The carriage return and the line feed each become a space, hence two spaces inside, and
        // the outer spaces are trimmed. This keeps a field from splitting a log line in two.
        QCOMPARE(cleanField(QVariant(s(" two\r\nlines "))), s("two  lines"));
        QCOMPARE(lowerLabel(s("Photo")), s("photo"));
        // A label that starts with a curly quote is a file name and keeps its case, while a plain
        // kind such as "Photo" is lowered for use in mid-sentence.
        QCOMPARE(lowerLabel(s("“Clip.MP4”")), s("“Clip.MP4”"));
    }

    // Raw lines: the tag, every field with a value in order, one line each, the base field's place kept.
    void rawLines() {
        ManualClock clock;
        QStringList raw;
        // The device field is null and is left out of the expected lines. The empty braces pass no
        // listener, so this trace writes raw lines only.
        ActivityTrace trace([&](const QString &line) { raw.append(line); }, s("Preview"),
                            {{s("session"), s("abc")}, {s("device"), QVariant()}, {s("role"), s("capture")}},
                            {}, {.clock = clock.clock(), .profiling = false});
        clock.advanceMs(250);
        // The event's role replaces the base role for this line alone: it prints role=local in the
        // second place, and the next line is back to role=capture. elapsedMs comes after the base
        // fields and before the event's other fields. The profile event also changes the tag to
        // PreviewProfile.
        emitTraceEvent(trace, s("profile"),
                       {{s("role"), s("local")}, {s("note"), s("a\r\nb")}, {s("fps"), 29.5}});
        emitTraceEvent(trace, s("started"), {{s("ok"), true}});
        finishTrace(trace, s("stopped"));
        clock.advanceMs(1000);
        // The first finish closes the trace. This second one and the late event below write
        // nothing, so the expected list ends at "stopped" with elapsedMs=250, although the clock
        // has moved on by 1000.
        finishTrace(trace, s("failed"));
        emitTraceEvent(trace, s("late"));
        QCOMPARE(raw,
                 (QStringList{
                     s("[PreviewProfile] profile session=abc role=local elapsedMs=250 note=a  b fps=29.5"),
                     s("[Preview] started session=abc role=capture elapsedMs=250 ok=true"),
                     s("[Preview] stopped session=abc role=capture elapsedMs=250"),
                 }));
    }

    void profilingAddsProcessStatsToRawLinesOnly() {
        NetworkLogNotifier log;
        for (const bool profiling : {false, true}) {
            LogCapture capture;
            // The log is shared by both passes and is emptied here, while LogCapture is new in
            // each pass. Without this the second pass would also see the readable line of the
            // first, and the comparisons with a single line would fail.
            log.clearNetworkLog();
            auto trace = startActivityTrace(
                &log, s("Recording"),
                {{s("session"), s("s1")}, {s("role"), s("capture")}, {s("device"), s("Mac")}},
                {.profiling = profiling});
            emitTraceEvent(*trace, s("started"), {{s("recording"), s("r1")}});
            QCOMPARE(lines(log), QStringList{s("[Recording] Recording for Mac started")});
            const QStringList network = capture.messages(s("Network"), LogLevel::Info);
            if (!profiling) {
                // With profiling off the Network category holds exactly the readable lines. With
                // it on, the raw line is added there but still not to the NetworkLogNotifier,
                // which the check on lines(log) above covers for both passes.
                QCOMPARE(network, lines(log));
                continue;
            }
            // The listener's line first, then the raw line.
            QCOMPARE(network.size(), 2);
            QCOMPARE(network[0], lines(log).first());
            // This trace runs on the real clock, so the check stops at "elapsedMs=" and the next
            // one resumes at the recording field. The process statistics come after the event's
            // own fields.
            QVERIFY(network[1].startsWith(
                s("[Recording] started session=s1 role=capture device=Mac elapsedMs=")));
            QVERIFY(network[1].contains(s(" recording=r1 process=processRssBytes=")));
            QVERIFY(network[1].contains(s(" uiBuild={count=")));
        }
        QVERIFY(!captureProfilingEnabled()); // the suite runs without the variable
        QCOMPARE(processStatsText(), QString());
    }

    // Secrets never reach a trace, whichever way they are added.
    void secretFieldsAreNeverWritten_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("written");
        QTest::newRow("session token") << s("sessionToken") << QVariant(s("T0k3nT0k3nT0k3n")) << QString();
        QTest::newRow("lease token") << s("transfer-lease-token") << QVariant(s("T0k3nT0k3nT0k3n"))
                                     << QString();
        QTest::newRow("pair id") << s("pairId") << QVariant(s("0123456789abcdef0123456789abcdef"))
                                 << QString();
        QTest::newRow("pair id header")
            << s("x-webcam-pair-id") << QVariant(s("0123456789abcdef")) << QString();
        QTest::newRow("offer") << s("offerSdp") << QVariant(s("v=0")) << QString();
        QTest::newRow("authorization") << s("authorization") << QVariant(s("Bearer T0k3n")) << QString();
        // Here the key is harmless and the value gives it away. The field stays, but its whole
        // value is replaced, so neither the v=0 line nor the password line after it survives.
        QTest::newRow("sdp in a value")
            << s("detail") << QVariant(s("v=0\r\na=ice-pwd:S3cr3tS3cr3t\r\n")) << s("detail=[redacted]");
        QTest::newRow("plain") << s("artifact") << QVariant(s("a1")) << s("artifact=a1");
    }
    void secretFieldsAreNeverWritten() {
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        QFETCH(QString, written);
        LogCapture capture;
        NetworkLogNotifier log;
        QStringList raw;
        // The same field is sent in by four routes: as a base field of a plain trace, as a field
        // of one event, as a base field of a log-backed trace, and through the preview
        // diagnostics. The last two have profiling on so that their raw lines reach the captured
        // Network messages and get checked too.
        ActivityTrace base([&](const QString &line) { raw.append(line); }, s("Other"), {{key, value}}, {},
                           {.profiling = false});
        emitTraceEvent(base, s("event"));
        ActivityTrace own([&](const QString &line) { raw.append(line); }, s("Other"), {}, {},
                          {.profiling = false});
        emitTraceEvent(own, s("event"), {{key, value}});
        auto other = startActivityTrace(&log, s("Other"), {{key, value}}, {.profiling = true});
        emitTraceEvent(*other, s("event"));
        auto preview = startSessionDiagnostics(&log, s("s1"), s("capture"), s("Mac"), {.profiling = true});
        recordPreviewStarted(*preview, {{key, value}});

        // One event from each of the two plain traces. This makes sure the loop below has raw
        // lines to look at and doesn't pass on an empty list.
        QCOMPARE(raw.size(), 2);
        for (const QString &line : raw + lines(log) + capture.messages(s("Network"), LogLevel::Info)) {
            // Short pieces are searched for, so one check serves several rows: "T0k3n" occurs in
            // the repeated token and in the bearer value, and the 16-digit text is contained in
            // both pair ids.
            QVERIFY2(!line.contains(s("T0k3n")) && !line.contains(s("0123456789abcdef")) &&
                         !line.contains(s("S3cr3t")) && !line.contains(s("v=0")),
                     qPrintable(line));
            if (line.startsWith(s("[Other] event")))
                QCOMPARE(line.contains(written), true);
        }
    }

    // Four sessions write into one log, so the expected list is the joined story of a capture, a
    // controller, a local and an unnamed session. Starting the diagnostics already writes a line,
    // such as "Preparing preview for Office Mac", in which the line feed of the device name has
    // become a space.
    void previewLines() {
        ManualClock clock;
        NetworkLogNotifier log;
        auto capture =
            startSessionDiagnostics(&log, s("s1"), s("capture"), s("Office\nMac"), {.clock = clock.clock()});
        // The time from the start of the diagnostics to the first video becomes "ready in 1.2 s".
        // The resume further down gives no such time.
        clock.advanceMs(1234);
        recordPreviewStarted(*capture, {{s("basis"), s("outbound-rtp")}, {s("size"), s("1280x720")}});
        recordPreviewStarted(*capture); // already showing video
        TraceFields profile{{s("hasVideo"), true},   {s("size"), s("1280x720")}, {s("fps"), 29.97},
                            {s("codec"), s("H264")}, {s("rttMs"), 4.4},          {s("freezes"), 2},
                            {s("lost"), 1}};
        // Figures are rounded to whole numbers: 29.97 fps prints as 30 and an RTT of 4.4 as 4.
        // Freezes and lost packets are running totals, and the line shows the growth since the
        // previous profile, so the first one reports 2 freezes and 1 packet.
        emitTraceEvent(*capture, s("profile"), profile);
        emitTraceEvent(*capture, s("profile"), profile); // same totals: no counter part
        // The total goes from 2 to 3, which prints as "1 new freeze", in the singular. The null
        // loss count gives no part at all. The profile after this one has no video and writes no
        // line.
        profile.set(s("freezes"), 3);
        profile.set(s("lost"), QVariant());
        emitTraceEvent(*capture, s("profile"), profile);
        emitTraceEvent(*capture, s("profile"), {{s("hasVideo"), false}});
        recordPreviewInterruption(*capture, s("connection-interrupted"));
        recordPreviewInterruption(*capture, s("encoder-stalled")); // one interruption at a time
        emitTraceEvent(*capture, s("profile"), profile);           // not live
        recordPreviewStarted(*capture, {{s("size"), s("640x480")}});
        // The final true turns the stop into a failure, so the line reads "failed" with the
        // reason. The session is then over, and the ordinary stop that follows is ignored.
        traceStopped(*capture, s("reconnect-timeout"), true);
        traceStopped(*capture, s("session-ended"));
        // The generation starts at 1 and rises with each accepted interruption. The
        // encoder-stalled call came while the preview was already interrupted, so it neither wrote
        // a line nor counted.
        QCOMPARE(capture->generation, 2);

        auto controller = startSessionDiagnostics(&log, s("s2"), s("controller"), s("Office Mac"));
        traceStopped(*controller, s("session-ended"));
        auto local =
            startSessionDiagnostics(&log, s("s3"), s("local"), std::nullopt, {.clock = clock.clock()});
        // The shared clock has not moved since this session started, hence "ready in 0.0 s". The
        // local role has its own wording and names no device.
        recordPreviewStarted(*local, {{s("basis"), s("native-track")}});
        traceStopped(*local, s("app-disposed"));
        // With no device name the lines say "remote device" instead.
        auto unnamed = startSessionDiagnostics(&log, s("s4"), s("controller"), std::nullopt);
        traceStopped(*unnamed, s("startup-failed"), true);

        QCOMPARE(lines(log),
                 (QStringList{
                     s("[Preview] Preparing preview for Office Mac"),
                     s("[Preview] Sharing preview with Office Mac — 1280×720, ready in 1.2 s"),
                     s("[Preview] Sharing with Office Mac — 1280×720, 30 fps, H264, RTT 4 ms, "
                       "2 new freezes, 1 packet lost"),
                     s("[Preview] Sharing with Office Mac — 1280×720, 30 fps, H264, RTT 4 ms"),
                     s("[Preview] Sharing with Office Mac — 1280×720, 30 fps, H264, RTT 4 ms, 1 new freeze"),
                     s("[Preview] Preview shared with Office Mac interrupted — connection lost"),
                     s("[Preview] Preview shared with Office Mac resumed — 640×480"),
                     s("[Preview] Preview shared with Office Mac failed — connection timed out"),
                     s("[Preview] Connecting to Office Mac"),
                     s("[Preview] Stopped viewing Office Mac"),
                     s("[Preview] Opening local webcam"),
                     s("[Preview] Local preview started — ready in 0.0 s"),
                     s("[Preview] Local preview stopped — application closing"),
                     s("[Preview] Connecting to remote device"),
                     s("[Preview] Preview from remote device failed — could not start webcam"),
                 }));
    }

    // An interruption before any video raises the generation; the next start is still "started".
    void generations() {
        QList<std::pair<QString, TraceFields>> events;
        // Built directly with a listener in place of a log, so the test sees event names and
        // fields before they are turned into text.
        SessionDiagnostics diagnostics({}, s("Preview"), {},
                                       [&](const QString &event, const TraceFields &fields) {
                                           events.append({event, fields});
                                       });
        recordPreviewInterruption(diagnostics, s("connection-interrupted"));
        recordPreviewStarted(diagnostics);
        recordPreviewInterruption(diagnostics, s("camera-change"));
        recordPreviewStarted(diagnostics);
        traceStopped(diagnostics, s("session-ended"));
        QStringList seen;
        for (const auto &[event, fields] : events)
            seen.append(QStringLiteral("%1 %2").arg(event).arg(fields.value(s("generation")).toInt()));
        // The word depends on whether video was ever shown, not on the generation: the first start
        // reads "started" although the generation is already 2, and the start after the second
        // interruption reads "resumed" with generation 3.
        QCOMPARE(seen, (QStringList{s("interrupted 2"), s("started 2"), s("interrupted 3"), s("resumed 3"),
                                    s("stopped 3")}));
        QCOMPARE(events.last().second.value(s("everStarted")), QVariant(true));
    }

    void recordingLines_data() {
        QTest::addColumn<QString>("event");
        QTest::addColumn<TraceFields>("fields");
        QTest::addColumn<QString>("line");
        const TraceFields capture{{s("role"), s("capture")}, {s("device"), s("Kitchen iPad")}};
        // Takes the fields by value, so the rows can extend the shared capture record without
        // changing it for the rows that follow.
        auto with = [](TraceFields fields, std::initializer_list<TraceFields::Entry> more) {
            for (const auto &entry : more)
                fields.set(entry.first, entry.second);
            return fields;
        };
        QTest::newRow("started high") << s("started") << with(capture, {{s("quality"), s("high")}})
                                      << s("[Recording] Recording for Kitchen iPad started — High quality");
        QTest::newRow("started unnamed")
            << s("started") << TraceFields{{s("quality"), s("standard")}}
            << s("[Recording] Recording for remote device started — Standard quality");
        // A recording cut off at the limit still counts as finished, and the reason becomes its
        // last detail. 65000 ms prints as 65.0 s and 12345678 bytes as 12.3 MB.
        QTest::newRow("completed at the limit") << s("completed")
                                                << with(capture, {{s("durationMs"), 65000},
                                                                  {s("sizeBytes"), 12345678},
                                                                  {s("reason"), s("recording-too-long")}})
                                                << s("[Recording] Recording for Kitchen iPad finished — 65.0 "
                                                     "s, 12.3 MB, recording duration limit reached");
        QTest::newRow("completed without details")
            << s("completed") << with(capture, {{s("durationMs"), QVariant()}})
            << s("[Recording] Recording for Kitchen iPad finished");
        QTest::newRow("local saved") << s("completed")
                                     << TraceFields{{s("role"), s("local")}, {s("durationMs"), 1000}}
                                     << s("[Recording] Local recording saved — 1.0 s");
        QTest::newRow("failed")
            << s("failed") << with(capture, {{s("reason"), s("finalization-failed")}})
            << s("[Recording] Recording for Kitchen iPad failed — could not finish saving video");
        // An event without wording leaves the log empty; recordingLines turns the empty text into
        // an empty list for the comparison.
        QTest::newRow("other event") << s("profile") << capture << QString();
    }
    void recordingLines() {
        QFETCH(QString, event);
        QFETCH(TraceFields, fields);
        QFETCH(QString, line);
        NetworkLogNotifier log;
        // The row's fields go in as base fields and the event brings none of its own, so reasons
        // and sizes must be picked up from the base as well.
        auto trace = startActivityTrace(&log, s("Recording"), fields);
        emitTraceEvent(*trace, event);
        QCOMPARE(lines(log), line.isEmpty() ? QStringList() : QStringList{line});
    }

    void transferLines() {
        ManualClock clock;
        NetworkLogNotifier log;
        // The artifact, attempt and content traces of one transfer are separate objects that share
        // a session, artifact and direction. That triple leads them to the same line state in the
        // log, so they can complete each other's text and hold back repeated lines.
        auto trace = [&](const char *scope, const char *artifact, const char *direction,
                         TraceFields more = {}) {
            TraceFields base{{s("scope"), s(scope)},
                             {s("session"), s("s1")},
                             {s("artifact"), s(artifact)},
                             {s("direction"), s(direction)}};
            for (const auto &entry : more.entries())
                base.set(entry.first, entry.second);
            return startActivityTrace(&log, s("Transfer"), base, {.clock = clock.clock()});
        };
        const TraceFields photo{
            {s("device"), s("Kitchen iPad")}, {s("kind"), s("photo")}, {s("fileBytes"), 2'400'000}};
        auto artifact = trace("artifact", "a1", "send", photo);
        emitTraceEvent(*artifact, s("queued"));
        emitTraceEvent(*artifact, s("queued")); // once per line
        auto attempt = trace("attempt", "a1", "send", photo);
        emitTraceEvent(*attempt, s("starting"));
        // Gives neither device, kind nor size. The line "Sending photo to Kitchen iPad — 2.4 MB"
        // takes them from what the artifact trace stated earlier.
        auto content = trace("content", "a1", "send", {{s("content"), s("media")}});
        emitTraceEvent(*content, s("started"));
        emitTraceEvent(*artifact, s("profile"));
        emitTraceEvent(*artifact, s("failed")); // the content reports while it runs
        clock.advanceMs(1300);
        // 1300 ms after the content started, so the line ends in "2.4 MB in 1.3 s". The outcome is
        // now reported, and the attempt's completion and the artifact's failure after it add
        // nothing.
        finishTrace(*content, s("completed"));
        emitTraceEvent(*attempt, s("completed"));
        emitTraceEvent(*artifact, s("failed"));

        // A file name takes precedence over the kind: the lines say “clip.mp4”, in quotes, and not
        // "Video".
        const TraceFields clip{
            {s("device"), s("Office Mac")}, {s("filename"), s("clip.mp4")}, {s("kind"), s("video")}};
        auto receive = trace("artifact", "a2", "receive", clip);
        emitTraceEvent(*receive, s("queued")); // the receiving side writes no queued line
        auto media =
            trace("content", "a2", "receive", {{s("content"), s("media")}, {s("expectedBytes"), 48'000'000}});
        emitTraceEvent(*media, s("started"));
        finishTrace(*media, s("failed"), {{s("reason"), s("artifact-hash-mismatch")}});
        auto retry = trace("attempt", "a2", "receive");
        // Two retry events follow each other but give a single "Retrying" line. It names the file
        // and device although this trace was started without them.
        emitTraceEvent(*retry, s("retry-started"));
        emitTraceEvent(*retry, s("retry-requested"));

        auto video =
            trace("artifact", "a3", "send", {{s("device"), s("Kitchen iPad")}, {s("kind"), s("video")}});
        emitTraceEvent(*video, s("queued"));
        auto poster = trace("content", "a3", "send", {{s("content"), s("poster")}});
        emitTraceEvent(*poster, s("started"));
        // A failed poster is reported as the thumbnail and does not settle the transfer itself.
        // The cancellation of the artifact can therefore still write its line, once for two
        // events.
        emitTraceEvent(*poster, s("failed"), {{s("reason"), s("transfer-expired")}});
        emitTraceEvent(*video, s("canceled"));
        emitTraceEvent(*video, s("canceled"));

        QCOMPARE(lines(log),
                 (QStringList{
                     s("[Transfer] Photo queued to Kitchen iPad"),
                     s("[Transfer] Sending photo to Kitchen iPad — 2.4 MB"),
                     s("[Transfer] Photo sent to Kitchen iPad — 2.4 MB in 1.3 s"),
                     s("[Transfer] Receiving “clip.mp4” from Office Mac — 48.0 MB"),
                     s("[Transfer] “clip.mp4” transfer failed from Office Mac — file verification failed"),
                     s("[Transfer] Retrying “clip.mp4” from Office Mac"),
                     s("[Transfer] Video queued to Kitchen iPad"),
                     s("[Transfer] Thumbnail for video transfer failed to Kitchen iPad — transfer expired"),
                     s("[Transfer] Video transfer canceled to Kitchen iPad"),
                 }));
    }

    // The transfer service's traces, once wired, are activity traces of the container's network log. It
    // names device, file and kind itself, from what it knows of the artifact (nothing here). Unwired, it
    // opens none rather than dropping the events unseen.
    void transferServiceTracesBecomeLines() {
        QTemporaryDir dir;
        auto container = makeTestContainer(dir);
        const Json fields{{"scope", "artifact"},   {"session", "s9"},           {"artifact", "a9"},
                          {"direction", "send"},   {"device", "Den"},           {"kind", "video"},
                          {"fileBytes", 48000000}, {"leaseToken", "L3as3T0k3n"}};
        // Must come before wireTransferTraces, since after the wiring the same call returns a
        // trace.
        QVERIFY_THROWS_EXCEPTION(StateError,
                                 container->get<ArtifactTransferService>().startTransferTrace(fields));
        wireTransferTraces(*container);
        auto trace = container->get<ArtifactTransferService>().startTransferTrace(fields);
        trace->emitEvent(s("queued"), Json::object());
        trace->finish(s("failed"), Json{{"reason", "transfer-expired"}});
        // The trace ended with the failure above, so this second finish leaves no canceled line.
        trace->finish(s("canceled"), Json::object());
        QCOMPARE(lines(container->get<NetworkLogNotifier>()),
                 (QStringList{s("[Transfer] File queued to remote device"),
                              s("[Transfer] File transfer failed to remote device — transfer expired")}));
    }

    // One state per session, artifact and direction, at most 300, the oldest dropped first.
    void transferLineStatesAreBounded() {
        NetworkLogNotifier log;
        // The returned traces are dropped at once, yet their states remain, because the log owns
        // them. Starting a trace is enough to create one, without any event. The 301st start
        // pushes out artifact 1000, leaving 1001 to 1300, which is 300.
        for (int i = 0; i < 301; ++i)
            startActivityTrace(&log, s("Transfer"),
                               {{s("session"), s("s")},
                                {s("artifact"), QString::number(1000 + i)},
                                {s("direction"), s("send")}});
        auto &states = log.transferLineStates();
        QCOMPARE(states.size(), size_t(300));
        QVERIFY(!states.contains(s("s:1000:send")));
        QVERIFY(states.contains(s("s:1001:send")));
        QVERIFY(states.contains(s("s:1300:send")));

        // Without a log nothing is written and nothing fails.
        auto orphan = startActivityTrace(nullptr, s("Transfer"), {{s("direction"), s("send")}});
        emitTraceEvent(*orphan, s("queued"));
        // A trace can still be started on a disposed log and take events. The log's state is read
        // afterwards and must be empty, so the late recording leaves no entry.
        log.dispose();
        auto late = startActivityTrace(&log, s("Recording"), {});
        emitTraceEvent(*late, s("started"));
        QVERIFY(log.state().isEmpty());
    }
};

// Runs on a QCoreApplication, so no display is needed. The moc include has to follow the class,
// because the generated code needs its full definition and the class lives in this source file.
QTEST_GUILESS_MAIN(TestActivityTraces)
#include "tst_activity_traces.moc"
