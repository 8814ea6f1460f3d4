/*
 * Runs the JSON parsers and encoders for session state, artifacts, cameras, commands, ICE
 * candidates, session setup and capabilities against tables of good and broken records. The
 * builders in the anonymous namespace give valid JSON texts. A slot ending in _data lists patches
 * to one such text with the result expected, and the slot of the same name passes that text and a
 * parser to checkRow. Rows with one fault pin down a rule and its message, and rows with two
 * faults pin down which check runs first. The last two slots send values through encoder and
 * parser and compare the encoded text.
 */
#include "webcam/protocol/command_records.h"
#include "webcam/protocol/ice_records.h"
#include "webcam/protocol/protocol_json.h"
#include "webcam/protocol/session_setup_records.h"
#include "webcam/protocol/wire_sdp_checks.h"
#include "webcam/protocol_test_support.h"

#include <QTest>

using namespace protocol_test;

namespace {

// An opaque ID in these records is 32 lower-case hex digits. The letters a to d are hex digits
// themselves, so one letter repeated 32 times is a valid ID that is easy to recognise when a
// comparison fails.
const QByteArray sessionId = "0123456789abcdef0123456789abcdef";
const QByteArray idA = QByteArray(32, 'a');
const QByteArray idB = QByteArray(32, 'b');
// The fixtures use idC as the selected camera. idD is the second camera in the session response
// and also serves as the command ID.
const QByteArray idC = QByteArray(32, 'c');
const QByteArray idD = QByteArray(32, 'd');
// Both tokens are 43 characters long: 26 letters, 10 digits, 2 symbols and 5 letters here, and 2 *
// 21 + 1 in tokenB. A 42-character token is rejected, so shortening either by one makes it
// invalid. They must differ from each other, or the valid session request would fail its own
// check. The hyphen and underscore show that the URL-safe Base64 alphabet is accepted.
const QByteArray tokenA = "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_abcde";
const QByteArray tokenB = QByteArray("Zy").repeated(21) + 'X';

// One video section with ICE credentials, a fingerprint and the actpass role an offer needs. Rows
// break it by replacing an attribute or adding lines, so the text has to end in CR LF for an added
// line to start on its own.
const QByteArray offerSdp =
    "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\n"
    "a=ice-ufrag:abcd\r\na=ice-pwd:0123456789abcdef012345\r\na=fingerprint:sha-256 AB:CD\r\n"
    "a=setup:actpass\r\na=mid:0\r\na=recvonly\r\na=rtpmap:96 VP8/90000\r\n";
// QByteArray::replace edits in place, so the constant is copied first. The definition has to stay
// below offerSdp, because constants in one file are initialised from top to bottom. The setup role
// is the one difference: an answer picks active where the offer left the choice open.
const QByteArray answerSdp = QByteArray(offerSdp).replace("a=setup:actpass", "a=setup:active");
// The word host appears once, as the value after typ, so rows can replace it with srflx or relay
// and change nothing else.
const QByteArray hostCandidate =
    "candidate:842163049 1 udp 2122260223 192.168.1.20 54400 typ host generation 0";

// Used where a test calls a parser itself and needs a Json value; the table tests hand plain text
// to checkRow instead.
Json parsed(const QByteArray &text) {
    return Json::parse(text.toStdString());
}
// SDP text is full of CR LF, and a JSON string may not hold raw control characters, so text put
// into a fixture or patch goes through quoted. The result includes the surrounding quotes, which
// is why callers add none.
QByteArray q(const QByteArray &text) {
    return quoted(QString::fromUtf8(text));
}

// The photo is 4096 by 3072, above the video limits of 1920 by 1080. A row that turns it into a
// video therefore has to set width and height too, or it would fail on the dimensions instead of
// on the point it tests.
QByteArray photoArtifactJson(const QByteArray &id = idA) {
    // A raw string ends at the bracket followed by a quote, so the quote just before that bracket
    // belongs to the JSON and opens the ID's value. The next literal starts with the quote that
    // closes it. Neighbouring literals without a plus sign are joined at compile time.
    return R"({"artifactId":")" + id +
           R"(","kind":"photo","quality":"high","status":"complete","capturedAt":"2026-03-01T08:05:09.120Z",)"
           R"("width":4096,"height":3072,"sizeBytes":1200000,"posterAvailable":false,"transferPhase":"complete",)"
           R"("retryAvailable":false})";
}
// Has the keys the photo lacks, durationMs and stableErrorCode, and a capture time with six
// fraction digits instead of three. The size, 4294967296, is 2^32: it is the largest a video may
// have and one more than an unsigned 32-bit integer can hold.
QByteArray videoArtifactJson() {
    return R"({"artifactId":")" + idB +
           R"(","kind":"video","quality":"standard","status":"failed","capturedAt":"2026-03-01T08:05:09.120457Z",)"
           R"("width":1920,"height":1080,"durationMs":65000,"sizeBytes":4294967296,"posterAvailable":true,)"
           R"("transferPhase":"failed","retryAvailable":true,"stableErrorCode":"artifact-hash-mismatch"})";
}
// Gives each artifact its own ID by padding the index with zeros to 32 digits, so 7 becomes 31
// zeros and a 7. Without distinct IDs a long list would fail as a duplicate and say nothing about
// the length limit. A count of 0 gives an empty list.
QByteArray artifactsJson(int count) {
    QByteArray out = "[";
    for (int i = 0; i < count; ++i)
        out += (i ? "," : "") + photoArtifactJson(QByteArray::number(i).rightJustified(32, '0'));
    return out + ']';
}
// The recording is idle, so none of the recording keys may be present; rows that make it active
// add them. The photo is artifact 0 and the video is artifact 1, and patches rely on those
// positions. The command result and the session response embed this text, so its revision 7,
// session ID and selected camera must agree with theirs.
QByteArray stateJson() {
    return R"({"sessionId":")" + sessionId + R"(","revision":7,"phase":"previewing","selectedCameraId":")" +
           idC +
           R"(","selectedCameraName":"FaceTime HD Camera","previewWidth":1280,"previewHeight":720,"previewFps":30,)"
           R"("recordingState":"idle","canView":true,"canTakePhotos":true,"canRecordVideo":false,)"
           R"("canSelectWebcam":true,"artifacts":[)" +
           photoArtifactJson() + ',' + videoArtifactJson() + "]}";
}
// Photo qualities have no fps key while video qualities must have one. Both lists already hold
// their maximum of two entries, so appending one more is enough to break the bound.
QByteArray cameraJson(const QByteArray &id = idC) {
    return R"({"id":")" + id +
           R"(","name":"Studio Cam","profiles":[{"width":1280,"height":720,"fps":30}],)"
           R"("photoQualities":[{"quality":"standard","width":1920,"height":1080},)"
           R"({"quality":"high","width":4096,"height":4096}],)"
           R"("videoQualities":[{"quality":"standard","width":1280,"height":720,"fps":30},)"
           R"({"quality":"high","width":1920,"height":1080,"fps":30}]})";
}
// The first camera keeps idC because the session response requires the selected camera to be in
// its list. The others get zero-padded indexes, so 1 becomes 31 zeros and a 1.
QByteArray camerasJson(int count) {
    QByteArray out = "[";
    for (int i = 0; i < count; ++i)
        out += (i ? "," : "") + cameraJson(i == 0 ? idC : QByteArray::number(i).rightJustified(32, '0'));
    return out + ']';
}
QByteArray previewJson() {
    return R"({"maxWidth":1280,"maxHeight":720,"codec":"h264","frameRate":"fps30"})";
}
QByteArray iceJson(const QByteArray &candidate = hostCandidate) {
    return R"({"candidate":)" + q(candidate) + R"(,"sdpMid":"0","sdpMLineIndex":0})";
}
// The candidates are identical copies. The rows accept 64 of them, so repeats in a batch are not
// an error and the count is the one thing these lists vary.
QByteArray iceListJson(int count) {
    QByteArray out = "[";
    for (int i = 0; i < count; ++i)
        out += (i ? "," : "") + iceJson();
    return out + ']';
}
// The offer padded with an attribute line to the SDP size limit plus extra bytes.
QByteArray paddedOffer(int extra) {
    const QByteArray line = "a=x:\r\n";
    // The new line costs 6 bytes without its filler: 4 for the start of the attribute and 2 for CR
    // LF. The filler is the limit minus the offer minus 6 plus extra, so the total is exactly the
    // limit plus extra: paddedOffer(0) just fits and paddedOffer(1) is one byte over.
    return offerSdp + line.left(4) +
           QByteArray(wire_checks::maxSdpBytes - offerSdp.size() - line.size() + extra, 'y') + "\r\n";
}
// Starts with an empty candidate batch, which is allowed; rows and the round trip replace it when
// they need entries.
QByteArray createRequestJson() {
    return R"({"sessionId":")" + sessionId + R"(","sessionToken":")" + tokenA +
           R"(","transferLeaseToken":")" + tokenB + R"(","controllerPort":41291,"offerSdp":)" + q(offerSdp) +
           R"(,"preferredPreview":)" + previewJson() + R"(,"initialCandidateBatch":[]})";
}
// Session ID and selected camera appear here and again inside the state, and the parser compares
// them, so they use the same constants. The camera list holds idC and idD, which lets a row name a
// camera that is in the list but is not the selected one.
QByteArray createResponseJson() {
    return R"({"sessionId":")" + sessionId + R"(","answerSdp":)" + q(answerSdp) + R"(,"state":)" +
           stateJson() + R"(,"cameras":[)" + cameraJson() + ',' + cameraJson(idD) +
           R"(],"selectedCameraId":")" + idC +
           R"(","canTakePhotos":true,"canRecordVideo":false,"canSelectWebcam":true})";
}
// The limits shown are the largest accepted: 1800000 ms is 30 minutes, 33554432 bytes is 32 MiB
// and 4294967296 bytes is 4 GiB. Raising one of them by 1 gives a rejected record.
QByteArray capabilitiesJson() {
    return R"({"protocolVersion":"W10","captureAvailable":true,"busy":false,"hasCamera":true,)"
           R"("permissions":{"canView":true,"canTakePhotos":true,"canRecordVideo":true,"canSelectWebcam":false},)"
           R"("supports":{"photo":true,"video":true},"maxPreview":{"width":1920,"height":1080,"fps":30},)"
           R"("limits":{"maxRecordingDurationMs":1800000,"maxPhotoBytes":33554432,"maxVideoBytes":4294967296}})";
}

} // namespace

// Qt Test runs the private slots and feeds a slot from the one with the same name plus _data.
// Renaming one without the other leaves the test without its rows. Because the class with Q_OBJECT
// is defined in a .cpp file, the generated .moc file has to be included at the end.
class TestProtocolSessionRecords : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The paths are JSON Pointers into stateJson, and the empty path stands for the whole record.
    // The second argument of set is JSON text, so a string value needs its own quotes, either
    // escaped by hand or added by q.
    void sessionState_data() {
        addColumns();
        row("valid", patch({}), accepted);
        // An elapsed time of 0 is valid once a recording is active, as at the moment it starts.
        row("recording with its metadata",
            patch({set("/recordingState", "\"recording\""), set("/recordingArtifactId", q(idB)),
                   set("/recordingStartedAt", "\"2026-03-01T08:05:09.000Z\""),
                   set("/recordingElapsedMs", "0")}),
            accepted);
        // An active recording must name its artifact, but the start time and the elapsed time may
        // both be missing.
        row("recording with only its artifact",
            patch({set("/recordingState", "\"stopping\""), set("/recordingArtifactId", q(idB))}), accepted);
        row("100 artifacts", patch({set("/artifacts", artifactsJson(100))}), accepted);
        // A number written with a fraction of zero counts as an integer, so 7.0 passes while 7.5
        // below does not. The value has to be tested, not the way the number was written.
        row("revision 7.0", patch({set("/revision", "7.0")}), accepted);
        row("revision 0", patch({set("/revision", "0")}), accepted);
        row("revision 2^31 - 1", patch({set("/revision", "2147483647")}), accepted);
        row("camera name of one character", patch({set("/selectedCameraName", "\"x\"")}), accepted);
        row("preview at its largest",
            patch({set("/previewWidth", "1920"), set("/previewHeight", "1080"), set("/previewFps", "30")}),
            accepted);
        // Zero is allowed for the preview size and rate in a session state. A preview request, by
        // contrast, refuses 0 for its width and height.
        row("preview not known yet",
            patch({set("/previewWidth", "0"), set("/previewHeight", "0"), set("/previewFps", "0")}),
            accepted);
        row("recording elapsed at its limit",
            patch({set("/recordingState", "\"recording\""), set("/recordingArtifactId", q(idB)),
                   set("/recordingElapsedMs", "1800000")}),
            accepted);
        // The 128 limit counts code points. This character takes four bytes in UTF-8 and two units
        // in a QString, so the name is 512 bytes and 256 units long and would fail if either of
        // those were counted.
        row("camera name of 128 astral code points",
            patch({set("/selectedCameraName", q(QByteArray("\xf0\x9f\x93\xb7").repeated(128)))}), accepted);
        // A value that is no object gives one message, and an object with missing or unknown keys
        // gives another.
        row("not an object", patch({set("", "[]")}), "Invalid object");
        row("extra key", patch({set("/extra", "1")}), "Invalid object shape");
        row("missing key", patch({drop("/phase")}), "Invalid object shape");
        row("extra key in an artifact", patch({set("/artifacts/0/extra", "1")}), "Invalid object shape");
        row("artifacts not a list", patch({set("/artifacts", "{}")}), "Invalid artifact list");
        // One over the accepted 100. The IDs still differ, so the length is the one rule broken.
        row("101 artifacts", patch({set("/artifacts", artifactsJson(101))}), "Invalid artifact list");
        row("bad artifact", patch({set("/artifacts/1/kind", "\"audio\"")}), "Invalid enum");
        row("duplicate artifact id", patch({set("/artifacts/1", photoArtifactJson())}),
            "Duplicate artifact ID");
        row("recording state unknown", patch({set("/recordingState", "\"paused\"")}), "Invalid enum");
        // Null is not a way to leave this key out. The recording is idle in this row, so the
        // message also shows that the ID is examined before the rule against metadata on an idle
        // recording.
        row("recording artifact null", patch({set("/recordingArtifactId", "null")}), "Invalid opaque ID");
        // The time is well formed and names a real instant, but a timestamp has to be written in
        // UTC with a Z, so a numeric offset is refused even though it could be converted.
        row("recording start with offset",
            patch({set("/recordingState", "\"recording\""), set("/recordingArtifactId", q(idB)),
                   set("/recordingStartedAt", "\"2026-03-01T09:05:09.000+01:00\"")}),
            "Invalid UTC timestamp");
        row("recording elapsed too long",
            patch({set("/recordingState", "\"recording\""), set("/recordingArtifactId", q(idB)),
                   set("/recordingElapsedMs", "1800001")}),
            "Integer outside bounds");
        row("recording elapsed -1",
            patch({set("/recordingState", "\"recording\""), set("/recordingArtifactId", q(idB)),
                   set("/recordingElapsedMs", "-1")}),
            "Integer outside bounds");
        // An idle recording may not have the key at all, whatever its value. A check for a value
        // above zero would let this row through, so presence is what counts.
        row("idle with elapsed 0", patch({set("/recordingElapsedMs", "0")}),
            "Idle recording has active metadata");
        // The artifact is needed from the starting state on, before anything has been recorded.
        row("recording without artifact", patch({set("/recordingState", "\"starting\"")}),
            "Active recording lacks an artifact");
        row("session id upper case", patch({set("/sessionId", q(sessionId.toUpper()))}), "Invalid opaque ID");
        // 31 valid digits plus a line feed make 32 characters, so a length check alone would
        // accept this. Each character has to be tested, the last one included.
        row("session id with line end", patch({set("/sessionId", q(sessionId.left(31) + "\n"))}),
            "Invalid opaque ID");
        row("session id of 31", patch({set("/sessionId", q(sessionId.left(31)))}), "Invalid opaque ID");
        row("revision 7.5", patch({set("/revision", "7.5")}), "Invalid integer");
        row("revision as text", patch({set("/revision", "\"7\"")}), "Invalid integer");
        row("revision -1", patch({set("/revision", "-1")}), "Integer outside bounds");
        row("revision 2^31", patch({set("/revision", "2147483648")}), "Integer outside bounds");
        row("phase in other case", patch({set("/phase", "\"Previewing\"")}), "Invalid enum");
        // The letter g is the first one past the hex digits, so the length is right and the
        // alphabet is wrong.
        row("camera id not hex", patch({set("/selectedCameraId", q(QByteArray(32, 'g')))}),
            "Invalid opaque ID");
        row("camera name empty", patch({set("/selectedCameraName", "\"\"")}), "Invalid bounded text");
        row("camera name 129", patch({set("/selectedCameraName", q(QByteArray(129, 'x')))}),
            "Invalid bounded text");
        // The doubled backslash in C++ leaves a JSON escape, which the JSON parser turns into a
        // real tab. The name check therefore sees a control character. The next row does the same
        // with DEL, which lies above the printable ASCII range and is easy to miss in a test for
        // codes below 32.
        row("camera name with tab", patch({set("/selectedCameraName", "\"a\\tb\"")}), "Invalid bounded text");
        row("camera name with DEL", patch({set("/selectedCameraName", "\"a\\u007fb\"")}),
            "Invalid bounded text");
        row("preview width 1921", patch({set("/previewWidth", "1921")}), "Integer outside bounds");
        row("preview height 1081", patch({set("/previewHeight", "1081")}), "Integer outside bounds");
        row("preview fps 31", patch({set("/previewFps", "31")}), "Integer outside bounds");
        row("preview width -1", patch({set("/previewWidth", "-1")}), "Integer outside bounds");
        row("preview height -1", patch({set("/previewHeight", "-1")}), "Integer outside bounds");
        row("preview fps -1", patch({set("/previewFps", "-1")}), "Integer outside bounds");
        row("permission as text", patch({set("/canRecordVideo", "\"false\"")}), "Invalid boolean");
        // Stable error codes come from a fixed set. The round trip uses camera-disconnected in
        // this same field and it passes, so being a plausible code is not enough.
        row("error code of the controller", patch({set("/stableErrorCode", "\"connection-timeout\"")}),
            "Invalid stable error");
        // The first failing check decides.
        row("artifacts before recording", patch({set("/artifacts", "7"), set("/recordingState", "\"x\"")}),
            "Invalid artifact list");
        // The two-fault rows form a chain: artifacts, then recording, then IDs, then permissions,
        // then the error code. Reordering the checks in the parser changes which message a caller
        // gets and makes one of these rows fail.
        row("recording before ids", patch({set("/recordingState", "\"x\""), set("/sessionId", "1")}),
            "Invalid enum");
        row("ids before permissions", patch({set("/sessionId", "1"), set("/canView", "1")}),
            "Invalid opaque ID");
        row("permissions before error code", patch({set("/canView", "1"), set("/stableErrorCode", "\"x\"")}),
            "Invalid boolean");
    }
    void sessionState() { checkRow(stateJson(), parseSessionState); }

    // The table shows that a record is accepted or refused; this test looks at the values that
    // come out of a good one.
    void sessionStateValues() {
        // 7.0 is a floating-point number in JSON, and the next comparison shows that it arrives as
        // the integer 7.
        const auto state = parseSessionState(patched(parsed(stateJson()), patch({set("/revision", "7.0")})));
        QCOMPARE(state.revision, qint64(7));
        QCOMPARE(state.artifacts.size(), 2);
        // Artifact 1 is the video. Its size of 2^32 would wrap to 0 if it passed through a 32-bit
        // integer anywhere on the way.
        QCOMPARE(state.artifacts.at(1).sizeBytes, std::optional<qint64>(4294967296));
        // The remainder after whole seconds is 120457 microseconds, so the last three digits
        // survive. Time kept in milliseconds would give 120000.
        QCOMPARE(state.artifacts.at(1).capturedAt->micros() % 1000000, int64_t(120457));
        // enumTextForm puts the type name in front of the value, so its result differs from the
        // wire form, which is just previewing.
        QCOMPARE(enumTextForm(state.phase), QStringLiteral("WebcamSessionPhase.previewing"));
    }

    // The base record is the photo. Its kind decides the limits for width, height and size, so
    // many rows come in a photo and a video version.
    void sessionArtifact_data() {
        addColumns();
        row("photo", patch({}), accepted);
        // The same size of 4294967296 bytes would be far over the photo limit of 33554432, so the
        // bound has to be chosen after the kind is known.
        row("video at its limits",
            patch({set("/kind", "\"video\""), set("/width", "1920"), set("/height", "1080"),
                   set("/durationMs", "1800000"), set("/sizeBytes", "4294967296")}),
            accepted);
        // Width and height can be left out together; dropping just one of them is an error, as a
        // later row shows.
        row("no optional keys",
            patch({drop("/capturedAt"), drop("/width"), drop("/height"), drop("/sizeBytes")}), accepted);
        row("photo at its limits", patch({set("/height", "4096"), set("/sizeBytes", "33554432")}), accepted);
        row("smallest photo", patch({set("/width", "1"), set("/height", "1"), set("/sizeBytes", "1")}),
            accepted);
        row("video of 1 ms",
            patch({set("/kind", "\"video\""), set("/width", "1"), set("/height", "1"),
                   set("/durationMs", "1")}),
            accepted);
        row("extra key", patch({set("/extra", "null")}), "Invalid object shape");
        row("kind unknown", patch({set("/kind", "\"audio\"")}), "Invalid enum");
        row("photo 4097 wide", patch({set("/width", "4097")}), "Integer outside bounds");
        row("photo 4097 high", patch({set("/height", "4097")}), "Integer outside bounds");
        row("photo 0 wide", patch({set("/width", "0")}), "Integer outside bounds");
        row("photo 0 high", patch({set("/height", "0")}), "Integer outside bounds");
        row("video 1921 wide",
            patch({set("/kind", "\"video\""), set("/width", "1921"), set("/height", "1080")}),
            "Integer outside bounds");
        row("video 1081 high",
            patch({set("/kind", "\"video\""), set("/width", "1920"), set("/height", "1081")}),
            "Integer outside bounds");
        row("only width", patch({drop("/height")}), "Invalid artifact dimensions");
        // A duration of 10 is within the range for durations, so the record gets as far as the
        // rule that a photo has none. The next row uses 0, which fails the range check first and
        // gives the other message.
        row("photo with duration", patch({set("/durationMs", "10")}), "Photo cannot have a duration");
        row("photo with duration 0", patch({set("/durationMs", "0")}), "Integer outside bounds");
        row("video duration too long",
            patch({set("/kind", "\"video\""), set("/height", "1080"), set("/width", "1920"),
                   set("/durationMs", "1800001")}),
            "Integer outside bounds");
        row("photo too large", patch({set("/sizeBytes", "33554433")}), "Integer outside bounds");
        row("video too large",
            patch({set("/kind", "\"video\""), set("/height", "1080"), set("/width", "1920"),
                   set("/sizeBytes", "4294967297")}),
            "Integer outside bounds");
        row("empty file", patch({set("/sizeBytes", "0")}), "Integer outside bounds");
        row("artifact id", patch({set("/artifactId", "\"a\"")}), "Invalid opaque ID");
        row("quality", patch({set("/quality", "\"ultra\"")}), "Invalid enum");
        row("status", patch({set("/status", "\"done\"")}), "Invalid enum");
        // The fraction of a second is required. The fixtures have three digits in one artifact and
        // six in the other, and both pass.
        row("capture time without fraction", patch({set("/capturedAt", "\"2026-03-01T08:05:09Z\"")}),
            "Invalid UTC timestamp");
        // A value of the wrong JSON type has its own message, separate from text that is no valid
        // UTC time.
        row("capture time not text", patch({set("/capturedAt", "1767254400000")}), "Invalid timestamp");
        row("poster flag", patch({set("/posterAvailable", "null")}), "Invalid boolean");
        row("transfer phase", patch({set("/transferPhase", "\"uploading\"")}), "Invalid enum");
        // Zero does not stand in for false; a flag has to be a JSON boolean.
        row("retry flag", patch({set("/retryAvailable", "0")}), "Invalid boolean");
        row("error code", patch({set("/stableErrorCode", "\"oops\"")}), "Invalid stable error");
        // From here on the rows fix the order: kind, then dimensions and size, then the ID, then
        // the flags. Kind must lead because the bounds depend on it.
        row("kind before dimensions", patch({set("/kind", "1"), set("/width", "0")}), "Invalid enum");
        row("dimensions before id", patch({set("/width", "0"), set("/artifactId", "1")}),
            "Integer outside bounds");
        row("size before id", patch({set("/sizeBytes", "0"), set("/artifactId", "1")}),
            "Integer outside bounds");
        row("id before flags", patch({set("/artifactId", "1"), set("/posterAvailable", "1")}),
            "Invalid opaque ID");
    }
    void sessionArtifact() { checkRow(photoArtifactJson(), parseSessionArtifact); }

    // Used for the nested permissions object that capabilities carry. Session state and the
    // session response hold the same four flags at their top level instead.
    void permissions_data() {
        addColumns();
        row("valid", patch({}), accepted);
        row("extra key", patch({set("/canDelete", "true")}), "Invalid object shape");
        row("missing key", patch({drop("/canView")}), "Invalid object shape");
        row("not boolean", patch({set("/canTakePhotos", "1")}), "Invalid boolean");
        row("first failing in order", patch({set("/canView", "1"), set("/canSelectWebcam", "1")}),
            "Invalid boolean");
    }
    void permissions() {
        checkRow(R"({"canView":true,"canTakePhotos":false,"canRecordVideo":true,"canSelectWebcam":false})",
                 parsePermissions);
    }

    void camera_data() {
        addColumns();
        row("valid", patch({}), accepted);
        // A camera may offer no profiles and no qualities; the three lists have an upper bound but
        // no lower one.
        row("no capabilities",
            patch({set("/profiles", "[]"), set("/photoQualities", "[]"), set("/videoQualities", "[]")}),
            accepted);
        // Each repeated entry ends in a comma, so 31 of them plus a last one without a comma make
        // 32. The row for 33 repeats 32 times in the same way.
        row("32 profiles",
            patch({set("/profiles", "[" + QByteArray(R"({"width":1,"height":1,"fps":1},)").repeated(31) +
                                        R"({"width":4096,"height":4096,"fps":30}])")}),
            accepted);
        row("smallest qualities",
            patch({set("/photoQualities/0/width", "1"), set("/photoQualities/0/height", "1"),
                   set("/videoQualities/0/width", "1"), set("/videoQualities/0/height", "1"),
                   set("/videoQualities/0/fps", "1")}),
            accepted);
        row("name of 128", patch({set("/name", q(QByteArray(128, 'n')))}), accepted);
        row("extra key", patch({set("/extra", "1")}), "Invalid object shape");
        row("profiles not a list", patch({set("/profiles", "{}")}), "Invalid camera capability bounds");
        row("33 profiles",
            patch({set("/profiles", "[" + QByteArray(R"({"width":1,"height":1,"fps":1},)").repeated(32) +
                                        R"({"width":1,"height":1,"fps":1}])")}),
            "Invalid camera capability bounds");
        // The dash at the end of the path means the position after the last element, so this adds
        // a third entry. It repeats the quality high as well, yet the bounds message is expected:
        // the lists are counted before duplicates are looked for.
        row("3 photo qualities",
            patch({set("/photoQualities/-", R"({"quality":"high","width":1,"height":1})")}),
            "Invalid camera capability bounds");
        row("3 video qualities",
            patch({set("/videoQualities/-", R"({"quality":"high","width":1,"height":1,"fps":1})")}),
            "Invalid camera capability bounds");
        // Photo and video qualities have different key sets, so fps is an unknown key in the first
        // and a required key in the second.
        row("photo quality with fps", patch({set("/photoQualities/0/fps", "30")}), "Invalid object shape");
        row("video quality without fps", patch({drop("/videoQualities/0/fps")}), "Invalid object shape");
        row("photo quality 4097 wide", patch({set("/photoQualities/0/width", "4097")}),
            "Integer outside bounds");
        row("video quality 1921 wide", patch({set("/videoQualities/0/width", "1921")}),
            "Integer outside bounds");
        row("video quality 1081 high", patch({set("/videoQualities/0/height", "1081")}),
            "Integer outside bounds");
        row("video quality fps 0", patch({set("/videoQualities/0/fps", "0")}), "Integer outside bounds");
        row("video quality fps 31", patch({set("/videoQualities/0/fps", "31")}), "Integer outside bounds");
        row("video quality 0 wide", patch({set("/videoQualities/0/width", "0")}), "Integer outside bounds");
        row("video quality 0 high", patch({set("/videoQualities/0/height", "0")}), "Integer outside bounds");
        row("photo quality 4097 high", patch({set("/photoQualities/1/height", "4097")}),
            "Integer outside bounds");
        row("photo quality 0 high", patch({set("/photoQualities/0/height", "0")}), "Integer outside bounds");
        row("quality name", patch({set("/photoQualities/0/quality", "\"max\"")}), "Invalid enum");
        // The entry that was high becomes standard, so the list still has two entries but names
        // one quality twice. The next row does the same for video from the other end.
        row("duplicate photo quality", patch({set("/photoQualities/1/quality", "\"standard\"")}),
            "Duplicate quality descriptor");
        row("duplicate video quality", patch({set("/videoQualities/0/quality", "\"high\"")}),
            "Duplicate quality descriptor");
        row("id", patch({set("/id", q(idC.toUpper()))}), "Invalid opaque ID");
        row("name", patch({set("/name", "\"\"")}), "Invalid bounded text");
        row("name of 129", patch({set("/name", q(QByteArray(129, 'n')))}), "Invalid bounded text");
        row("profile fps 31", patch({set("/profiles/0/fps", "31")}), "Integer outside bounds");
        row("profile 4097 wide", patch({set("/profiles/0/width", "4097")}), "Integer outside bounds");
        row("profile 4097 high", patch({set("/profiles/0/height", "4097")}), "Integer outside bounds");
        row("profile 0 wide", patch({set("/profiles/0/width", "0")}), "Integer outside bounds");
        row("profile 0 high", patch({set("/profiles/0/height", "0")}), "Integer outside bounds");
        row("profile fps 0", patch({set("/profiles/0/fps", "0")}), "Integer outside bounds");
        row("profile extra key", patch({set("/profiles/0/x", "1")}), "Invalid object shape");
        // Profiles are visited twice. The sizes of the lists are checked first, then the
        // qualities, then the ID, and the contents of the profiles come last, so a bad profile is
        // reported after a bad ID.
        row("bounds before qualities", patch({set("/profiles", "1"), set("/photoQualities/0/x", "1")}),
            "Invalid camera capability bounds");
        row("qualities before id", patch({set("/photoQualities/0/width", "0"), set("/id", "1")}),
            "Integer outside bounds");
        row("id before profiles", patch({set("/id", "1"), set("/profiles/0/fps", "0")}), "Invalid opaque ID");
    }
    void camera() { checkRow(cameraJson(), parseCamera); }

    // Here 1 is the smallest width and height. The frame rate is a name such as fps30 or auto and
    // not a number.
    void previewRequest_data() {
        addColumns();
        row("valid", patch({}), accepted);
        row("largest",
            patch({set("/maxWidth", "1920"), set("/maxHeight", "1080"), set("/frameRate", "\"auto\"")}),
            accepted);
        row("extra key", patch({set("/fps", "30")}), "Invalid object shape");
        row("smallest", patch({set("/maxWidth", "1"), set("/maxHeight", "1")}), accepted);
        row("width 1921", patch({set("/maxWidth", "1921")}), "Integer outside bounds");
        row("width 0", patch({set("/maxWidth", "0")}), "Integer outside bounds");
        row("height 1081", patch({set("/maxHeight", "1081")}), "Integer outside bounds");
        row("height 0", patch({set("/maxHeight", "0")}), "Integer outside bounds");
        row("codec in upper case", patch({set("/codec", "\"H264\"")}), "Invalid enum");
        row("frame rate", patch({set("/frameRate", "\"fps60\"")}), "Invalid enum");
    }
    void previewRequest() { checkRow(previewJson(), parsePreviewRequest); }

    // The base is a takePhoto command with an artifact ID and a quality. The command name decides
    // which payload keys are allowed, so most rows that change the name also have to change the
    // payload.
    void command_data() {
        addColumns();
        // Kept in a variable because several rows need it; it is an ordinary patch entry like
        // those written inline.
        const QByteArray setPreview = set("/command", "\"setPreview\"");
        row("take photo", patch({}), accepted);
        row("start video", patch({set("/command", "\"startVideo\"")}), accepted);
        // Stopping needs the artifact but no quality, so the key has to go. Leaving it in is an
        // error, as the row further down shows.
        row("stop video", patch({set("/command", "\"stopVideo\""), drop("/payload/quality")}), accepted);
        row("select camera",
            patch({set("/command", "\"selectCamera\""), set("/payload", "{\"cameraId\":" + q(idC) + "}")}),
            accepted);
        row("set preview", patch({setPreview, set("/payload", previewJson())}), accepted);
        // An end command still has a payload, and it has to be an empty object.
        row("end", patch({set("/command", "\"end\""), set("/payload", "{}")}), accepted);
        row("extra key", patch({set("/x", "1")}), "Invalid object shape");
        row("extra payload key", patch({set("/payload/cameraId", q(idC))}), "Invalid object shape");
        row("payload without quality", patch({drop("/payload/quality")}), "Invalid object shape");
        row("stop video with quality", patch({set("/command", "\"stopVideo\"")}), "Invalid object shape");
        row("end with a payload", patch({set("/command", "\"end\"")}), "Invalid object shape");
        row("payload not an object", patch({set("/payload", "[]")}), "Invalid object");
        row("command unknown", patch({set("/command", "\"zoom\"")}), "Invalid enum");
        row("artifact id", patch({set("/payload/artifactId", "\"x\"")}), "Invalid opaque ID");
        row("quality", patch({set("/payload/quality", "\"best\"")}), "Invalid enum");
        row("camera id",
            patch({set("/command", "\"selectCamera\""), set("/payload", R"({"cameraId":null})")}),
            "Invalid opaque ID");
        // The order of the entries matters: the payload is replaced first and then changed. The
        // other way round, the replacement would wipe out the extra key and the record would be
        // valid.
        row("preview extra key", patch({setPreview, set("/payload", previewJson()), set("/payload/x", "1")}),
            "Invalid object shape");
        row("preview width",
            patch({setPreview, set("/payload", previewJson()), set("/payload/maxWidth", "1921")}),
            "Integer outside bounds");
        // One valid digit too many, 33 in all.
        row("command id", patch({set("/commandId", q(idD + "0"))}), "Invalid opaque ID");
        row("expected revision", patch({set("/expectedRevision", "7.5")}), "Invalid integer");
        row("expected revision 0", patch({set("/expectedRevision", "0")}), accepted);
        row("expected revision 2^31 - 1", patch({set("/expectedRevision", "2147483647")}), accepted);
        row("expected revision negative", patch({set("/expectedRevision", "-1")}), "Integer outside bounds");
        row("expected revision 2^31", patch({set("/expectedRevision", "2147483648")}),
            "Integer outside bounds");
        // Together these two rows give the order command, payload, command ID. The command has to
        // be read first because it selects the shape the payload is checked against.
        row("command before payload", patch({set("/command", "1"), set("/payload", "1")}), "Invalid enum");
        row("payload before command id", patch({set("/payload/quality", "1"), set("/commandId", "1")}),
            "Invalid enum");
    }
    void command() {
        checkRow(R"({"commandId":")" + idD +
                     R"(","expectedRevision":7,"command":"takePhoto","payload":{"artifactId":")" + idA +
                     R"(","quality":"high"}})",
                 parseCommand);
    }

    // The revision appears in the result and in the state inside it, and the two must be equal. A
    // row that moves one and expects success has to move the other.
    void commandResult_data() {
        addColumns();
        row("valid", patch({}), accepted);
        row("with cameras", patch({set("/cameras", "[" + cameraJson() + "]")}), accepted);
        // For the camera list null means the same as leaving the key out. Most optional keys here,
        // such as recordingArtifactId or sdpMid, refuse null.
        row("cameras null", patch({set("/cameras", "null")}), accepted);
        row("32 cameras", patch({set("/cameras", camerasJson(32))}), accepted);
        row("extra key", patch({set("/x", "1")}), "Invalid object shape");
        row("bad state", patch({set("/state/x", "1")}), "Invalid object shape");
        row("revision as text", patch({set("/revision", "\"7\"")}), "Invalid integer");
        row("revision one lower", patch({set("/revision", "6")}), "Command result revision mismatch");
        row("revision 2^31 - 1",
            patch({set("/state/revision", "2147483647"), set("/revision", "2147483647")}), accepted);
        // The bound is checked before the match with the state.
        row("revision 2^31", patch({set("/state/revision", "2147483647"), set("/revision", "2147483648")}),
            "Integer outside bounds");
        // A list that is present needs 1 to 32 cameras, so having nothing to report is expressed
        // by null or a missing key and not by an empty list.
        row("no cameras", patch({set("/cameras", "[]")}), "Invalid command camera snapshot");
        row("33 cameras", patch({set("/cameras", camerasJson(33))}), "Invalid command camera snapshot");
        row("cameras not a list", patch({set("/cameras", "{}")}), "Invalid command camera snapshot");
        row("bad camera", patch({set("/cameras", "[" + cameraJson("1") + "]")}), "Invalid opaque ID");
        row("command id", patch({set("/commandId", "\"\"")}), "Invalid opaque ID");
        // The two faults have different messages, out of bounds for the state and not an integer
        // for the revision, so the result tells which was read first. The order that follows is
        // state, revision, match between them, cameras, command ID.
        row("state before revision", patch({set("/state/revision", "-1"), set("/revision", "1.5")}),
            "Integer outside bounds");
        row("mismatch before cameras", patch({set("/revision", "8"), set("/cameras", "[]")}),
            "Command result revision mismatch");
        row("cameras before command id", patch({set("/cameras", "[]"), set("/commandId", "1")}),
            "Invalid command camera snapshot");
    }
    void commandResult() {
        checkRow(R"({"commandId":")" + idD + R"(","revision":7,"state":)" + stateJson() + "}",
                 parseCommandResult);
    }

    // The table can show that null is accepted but not what becomes of it. It has to come out as
    // no value, so callers can tell it apart from a list of cameras.
    void commandResultNullCameras() {
        const auto result = parseCommandResult(parsed(
            R"({"commandId":")" + idD + R"(","revision":7,"state":)" + stateJson() + R"(,"cameras":null})"));
        QVERIFY(!result.cameras.has_value());
    }

    void iceCandidate_data() {
        addColumns();
        row("valid", patch({}), accepted);
        // Both keys that tie a candidate to a media section are optional, separately from each
        // other in the record's shape.
        row("only the candidate", patch({drop("/sdpMid"), drop("/sdpMLineIndex")}), accepted);
        // An empty mid is valid, whereas an empty candidate is not: the lengths run from 0 to 64
        // for the first and from 1 to 4096 for the second.
        row("empty mid", patch({set("/sdpMid", "\"\"")}), accepted);
        row("mid 64", patch({set("/sdpMid", q(QByteArray(64, 'm')))}), accepted);
        row("line index 16", patch({set("/sdpMLineIndex", "16")}), accepted);
        // The candidate, a space and the filler add up to 4096, since the filler is 4096 minus the
        // candidate minus 1. The next row leaves out the minus 1 and lands on 4097. Extra tokens
        // after the type do not make a candidate invalid.
        row("candidate of 4096 characters",
            patch({set("/candidate",
                       q(hostCandidate + ' ' + QByteArray(4096 - hostCandidate.size() - 1, 'x')))}),
            accepted);
        row("candidate of 4097 characters",
            patch({set("/candidate", q(hostCandidate + ' ' + QByteArray(4096 - hostCandidate.size(), 'x')))}),
            "Invalid bounded text");
        row("extra key", patch({set("/usernameFragment", "\"u\"")}), "Invalid object shape");
        row("empty candidate", patch({set("/candidate", "\"\"")}), "Invalid bounded text");
        row("candidate with line end", patch({set("/candidate", q(hostCandidate + "\n"))}),
            "Invalid bounded text");
        // Candidates of another type than host are refused, which keeps peers to their direct
        // addresses. The const candidate is copied before replace changes it.
        row("server reflexive",
            patch({set("/candidate", q(QByteArray(hostCandidate).replace("host", "srflx")))}),
            "Non-host ICE candidate");
        row("relay", patch({set("/candidate", q(QByteArray(hostCandidate).replace("host", "relay")))}),
            "Non-host ICE candidate");
        // There is no token after typ. The parser has to notice the end of the list before it
        // reads the type, and then treat the candidate as one that is not host.
        row("typ as last token", patch({set("/candidate", "\"candidate:1 1 udp 1 10.0.0.1 9 typ\"")}),
            "Non-host ICE candidate");
        // With a= in front this is a whole SDP line. The record wants the bare candidate value.
        row("no candidate prefix",
            patch({set("/candidate", "\"a=candidate:1 1 udp 1 10.0.0.1 9 typ host\"")}),
            "Non-host ICE candidate");
        // The prefix is 40 characters, so with 1960 more the text has 2000 code points and passes
        // the 4096 limit for text. Each euro sign takes three bytes, which gives 40 + 5880 = 5920
        // bytes. The separate byte limit catches that, and it reports through the candidate
        // message.
        row("2000 code points over 4096 bytes",
            patch({set("/candidate", q("candidate:1 1 udp 1 10.0.0.1 9 typ host " +
                                       QString(1960, QChar(0x20ac)).toUtf8()))}),
            "Non-host ICE candidate");
        row("mid null", patch({set("/sdpMid", "null")}), "Invalid bounded text");
        row("mid 65", patch({set("/sdpMid", q(QByteArray(65, 'm')))}), "Invalid bounded text");
        row("line index 17", patch({set("/sdpMLineIndex", "17")}), "Integer outside bounds");
        row("line index -1", patch({set("/sdpMLineIndex", "-1")}), "Integer outside bounds");
        row("line index 1.5", patch({set("/sdpMLineIndex", "1.5")}), "Invalid integer");
    }
    void iceCandidate() { checkRow(iceJson(), parseIceCandidate); }

    // The base batch is empty and valid, and 64 is the most it can hold.
    void iceCandidateBatch_data() {
        addColumns();
        row("empty", patch({}), accepted);
        row("64", patch({set("/candidates", iceListJson(64))}), accepted);
        row("65", patch({set("/candidates", iceListJson(65))}), "Invalid ICE batch");
        row("not a list", patch({set("/candidates", "null")}), "Invalid ICE batch");
        row("extra key", patch({set("/more", "[]")}), "Invalid object shape");
        // Appended to the empty list, the entry becomes its first element. A bad entry fails the
        // whole batch with the entry's own message instead of being dropped.
        row("bad entry", patch({set("/candidates/-", R"({"candidate":"candidate:1 typ relay"})")}),
            "Non-host ICE candidate");
    }
    void iceCandidateBatch() { checkRow(R"({"candidates":[]})", parseIceCandidateBatch); }

    // The offer, the tokens, the preview and the batch are each broken in turn. Failures inside
    // the nested preview and candidates keep the messages of their own parsers.
    void createSessionRequest_data() {
        addColumns();
        row("valid", patch({}), accepted);
        row("with candidates", patch({set("/initialCandidateBatch", iceListJson(64))}), accepted);
        // Tokens may be 43 to 86 characters long, which is 32 to 64 bytes in Base64 without
        // padding. The rows for 42 and 87 sit just outside.
        row("86-character token", patch({set("/sessionToken", q(QByteArray(86, 'T')))}), accepted);
        row("port 1", patch({set("/controllerPort", "1")}), accepted);
        row("port 65535", patch({set("/controllerPort", "65535")}), accepted);
        // This offer and the next differ by one filler byte, so the size limit is the only thing
        // that separates them.
        row("offer at the size limit", patch({set("/offerSdp", q(paddedOffer(0)))}), accepted);
        row("offer one byte over", patch({set("/offerSdp", q(paddedOffer(1)))}), "Invalid SDP");
        row("extra key", patch({set("/x", "1")}), "Invalid object shape");
        row("65 candidates", patch({set("/initialCandidateBatch", iceListJson(65))}),
            "Invalid initial ICE batch");
        row("batch not a list", patch({set("/initialCandidateBatch", "{}")}), "Invalid initial ICE batch");
        row("42-character token", patch({set("/sessionToken", q(tokenA.left(42)))}), "Invalid token");
        row("87-character token", patch({set("/transferLeaseToken", q(QByteArray(87, 'T')))}),
            "Invalid token");
        // 42 good characters and a plus sign give the right length of 43. The plus sign belongs to
        // the standard Base64 alphabet and not to the URL-safe one.
        row("token with plus", patch({set("/transferLeaseToken", q(tokenB.left(42) + "+"))}),
            "Invalid token");
        // Both tokens are valid on their own; the rule is that the session and the transfer lease
        // may not share one.
        row("equal tokens", patch({set("/transferLeaseToken", q(tokenA))}),
            "Session credentials must differ");
        row("session id", patch({set("/sessionId", "\"s\"")}), "Invalid opaque ID");
        row("port 0", patch({set("/controllerPort", "0")}), "Integer outside bounds");
        row("port 65536", patch({set("/controllerPort", "65536")}), "Integer outside bounds");
        row("offer with audio",
            patch({set("/offerSdp", q(offerSdp + "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"))}), "Invalid SDP");
        // The active role is right for an answer but not for an offer, so the SDP check has to
        // know which of the two it is looking at.
        row("offer without actpass",
            patch({set("/offerSdp", q(QByteArray(offerSdp).replace("a=setup:actpass", "a=setup:active")))}),
            "Invalid SDP setup");
        row("offer not text", patch({set("/offerSdp", "null")}), "Invalid SDP");
        row("offer with a text section", patch({set("/offerSdp", q(offerSdp + "m=text 9 RTP/AVP 96\r\n"))}),
            "Invalid SDP");
        // Candidates written into the SDP itself are held to the host rule as well, so the rule
        // cannot be avoided by moving a candidate out of the batch.
        row("offer with a relay candidate",
            patch({set("/offerSdp", q(offerSdp + "a=candidate:1 1 udp 1 1.2.3.4 9 typ relay\r\n"))}),
            "Invalid SDP");
        row("preview", patch({set("/preferredPreview/codec", "\"av1\"")}), "Invalid enum");
        row("non-host candidate",
            patch({set("/initialCandidateBatch",
                       R"([{"candidate":"candidate:1 1 udp 1 1.2.3.4 9 typ srflx"}])")}),
            "Non-host ICE candidate");
        // The batch is looked at twice: its type and length come before everything else, its
        // entries after everything else. In between come tokens, their difference, session ID,
        // offer and preview.
        row("batch bound before tokens",
            patch({set("/initialCandidateBatch", "1"), set("/sessionToken", "1")}),
            "Invalid initial ICE batch");
        row("tokens before session id", patch({set("/sessionToken", "1"), set("/sessionId", "1")}),
            "Invalid token");
        row("equal tokens before session id",
            patch({set("/transferLeaseToken", q(tokenA)), set("/sessionId", "1")}),
            "Session credentials must differ");
        row("offer before preview", patch({set("/offerSdp", "\"v=1\""), set("/preferredPreview", "1")}),
            "Invalid SDP");
        // The batch has an acceptable length, so its empty candidate would fail later. The preview
        // is read before that and stops the parse.
        row("preview before candidates",
            patch({set("/preferredPreview", "1"), set("/initialCandidateBatch", R"([{"candidate":""}])")}),
            "Invalid object");
    }
    void createSessionRequest() { checkRow(createRequestJson(), parseCreateSessionRequest); }

    void createSessionResponse_data() {
        addColumns();
        row("valid", patch({}), accepted);
        row("extra key", patch({set("/x", "1")}), "Invalid object shape");
        // The camera left over is idC, the selected one, so the response stays consistent.
        row("one camera", patch({drop("/cameras/1")}), accepted);
        row("32 cameras", patch({set("/cameras", camerasJson(32))}), accepted);
        row("no cameras", patch({set("/cameras", "[]")}), "Invalid camera snapshot");
        row("33 cameras", patch({set("/cameras", camerasJson(33))}), "Invalid camera snapshot");
        row("bad camera", patch({set("/cameras/1/name", "\"\"")}), "Invalid bounded text");
        row("selected id", patch({set("/selectedCameraId", "7")}), "Invalid opaque ID");
        // The ID is well formed but neither camera in the list has it.
        row("selected camera absent", patch({set("/selectedCameraId", q(idA))}), "Selected camera is absent");
        row("bad state", patch({set("/state/phase", "\"open\"")}), "Invalid enum");
        row("session id", patch({set("/sessionId", "\"\"")}), "Invalid opaque ID");
        row("state of another session", patch({set("/state/sessionId", q(idA))}),
            "Inconsistent session response");
        // idD is in the camera list, so the presence check would be satisfied. The fault is that
        // the state names idD while the response names idC.
        row("state with another camera", patch({set("/state/selectedCameraId", q(idD))}),
            "Inconsistent session response");
        // The answer already ends in CR LF, so the added text begins with a bare line feed on a
        // line of its own before the audio section.
        row("answer with audio", patch({set("/answerSdp", q(answerSdp + "\nm=audio 9 x\r\n"))}),
            "Invalid SDP");
        row("answer without setup",
            patch({set("/answerSdp", q(QByteArray(answerSdp).replace("a=setup:active", "a=mid:1")))}),
            "Invalid SDP setup");
        // A second section is refused even when it is video, so an answer has exactly one.
        row("answer with a second video section",
            patch({set("/answerSdp", q(answerSdp + "m=video 9 UDP/TLS/RTP/SAVPF 97\r\n"))}), "Invalid SDP");
        row("answer without ufrag",
            patch({set("/answerSdp", q(QByteArray(answerSdp).replace("a=ice-ufrag:", "")))}), "Invalid SDP");
        row("flag", patch({set("/canSelectWebcam", "\"yes\"")}), "Invalid boolean");
        // These rows give the order cameras, selected ID, its presence in the list, state,
        // agreement with the state, answer, flags. The cameras have to come first because the
        // presence check searches them.
        row("cameras before selected id", patch({set("/cameras", "[]"), set("/selectedCameraId", "1")}),
            "Invalid camera snapshot");
        row("absent before state", patch({set("/selectedCameraId", q(idA)), set("/state", "1")}),
            "Selected camera is absent");
        row("consistency before answer", patch({set("/state/sessionId", q(idA)), set("/answerSdp", "1")}),
            "Inconsistent session response");
        row("answer before flags", patch({set("/answerSdp", "1"), set("/canTakePhotos", "1")}),
            "Invalid SDP");
    }
    void createSessionResponse() { checkRow(createResponseJson(), parseCreateSessionResponse); }

    // The base is the largest capability record. Version, supports and preview size are fixed
    // values, while the preview rate and the limits may be lower.
    void capabilities_data() {
        addColumns();
        row("valid", patch({}), accepted);
        // hasCamera is the one optional key in these rows. It can be missing, but null is still an
        // error.
        row("without camera flag", patch({drop("/hasCamera")}), accepted);
        row("lower preview rate", patch({set("/maxPreview/fps", "15")}), accepted);
        row("preview rate 1", patch({set("/maxPreview/fps", "1")}), accepted);
        row("smallest limits",
            patch({set("/limits/maxRecordingDurationMs", "1"), set("/limits/maxPhotoBytes", "1"),
                   set("/limits/maxVideoBytes", "1")}),
            accepted);
        row("extra key", patch({set("/x", "1")}), "Invalid object shape");
        row("version", patch({set("/protocolVersion", "\"W11\"")}), "Invalid protocol version");
        row("version not text", patch({set("/protocolVersion", "10")}), "Invalid protocol version");
        row("supports extra key", patch({set("/supports/audio", "true")}), "Invalid object shape");
        // supports must report both photo and video as true. A false is a proper boolean, so it
        // gets its own message and not the one for a wrong type.
        row("no video", patch({set("/supports/video", "false")}), "Unsupported capture capabilities");
        row("photo not boolean", patch({set("/supports/photo", "1")}), "Invalid boolean");
        // The size has to be exactly 1920 by 1080. It is first checked against the range 1 to 1920
        // or 1 to 1080, then for equality, so 1919 gives the preview message and 1921 the bounds
        // message.
        row("preview 1280 by 720",
            patch({set("/maxPreview/width", "1280"), set("/maxPreview/height", "720")}),
            "Invalid preview limit");
        row("preview 1080 lines short", patch({set("/maxPreview/height", "720")}), "Invalid preview limit");
        row("preview 2000 wide", patch({set("/maxPreview/width", "2000")}), "Integer outside bounds");
        row("preview fps 31", patch({set("/maxPreview/fps", "31")}), "Integer outside bounds");
        row("preview fps 0", patch({set("/maxPreview/fps", "0")}), "Integer outside bounds");
        row("preview 1921 wide", patch({set("/maxPreview/width", "1921")}), "Integer outside bounds");
        row("preview 1919 wide", patch({set("/maxPreview/width", "1919")}), "Invalid preview limit");
        row("preview 1081 high", patch({set("/maxPreview/height", "1081")}), "Integer outside bounds");
        row("preview 1079 high", patch({set("/maxPreview/height", "1079")}), "Invalid preview limit");
        row("preview 0 wide", patch({set("/maxPreview/width", "0")}), "Integer outside bounds");
        row("preview 0 high", patch({set("/maxPreview/height", "0")}), "Integer outside bounds");
        row("preview not an object", patch({set("/maxPreview", "[]")}), "Invalid object");
        row("limits extra key", patch({set("/limits/maxPosterBytes", "1")}), "Invalid object shape");
        row("video limit", patch({set("/limits/maxVideoBytes", "4294967297")}), "Integer outside bounds");
        row("duration limit", patch({set("/limits/maxRecordingDurationMs", "0")}), "Integer outside bounds");
        row("duration limit 1800001", patch({set("/limits/maxRecordingDurationMs", "1800001")}),
            "Integer outside bounds");
        row("photo limit 33554433", patch({set("/limits/maxPhotoBytes", "33554433")}),
            "Integer outside bounds");
        row("video limit 0", patch({set("/limits/maxVideoBytes", "0")}), "Integer outside bounds");
        row("capture flag", patch({set("/captureAvailable", "null")}), "Invalid boolean");
        row("camera flag", patch({set("/hasCamera", "null")}), "Invalid boolean");
        row("permissions", patch({drop("/permissions/canView")}), "Invalid object shape");
        // The order here is version, supports, preview, limits, flags. With the version first, a
        // peer of another version is told about that and not about a key that differs.
        row("version before supports", patch({set("/protocolVersion", "1"), set("/supports", "1")}),
            "Invalid protocol version");
        row("supports before preview", patch({set("/supports/photo", "false"), set("/maxPreview", "1")}),
            "Unsupported capture capabilities");
        row("preview before limits", patch({set("/maxPreview/width", "1"), set("/limits", "1")}),
            "Invalid preview limit");
        row("limits before flags", patch({set("/limits/maxPhotoBytes", "0"), set("/busy", "1")}),
            "Integer outside bounds");
    }
    void capabilities() { checkRow(capabilitiesJson(), parseCapabilities); }

    // Takes values through an encoder and the matching parser. A field that the encoder forgets or
    // writes in a form the parser refuses shows up here.
    void roundTrips() {
        auto state = parseSessionState(parsed(stateJson()));
        // The first pass is an idle state without recording keys or an error code. The second one
        // below fills these in, so both the missing and the present form are covered.
        checkRoundTrip(state, encodeSessionState, parseSessionState);
        // The state and the artifact ID have to be set together: the parser refuses an active
        // recording without an artifact, and an idle one with metadata.
        state.recordingState = WebcamRecordingState::recording;
        state.recordingArtifactId = QString::fromLatin1(idB);
        // The last six digits are 120457 microseconds, the same fraction as in the video's capture
        // time, so an encoder that wrote only milliseconds would lose 457 of them.
        state.recordingStartedAt = UtcTime::fromMicros(1772352309120457);
        state.recordingElapsedMs = 1500;
        state.stableErrorCode = QStringLiteral("camera-disconnected");
        checkRoundTrip(state, encodeSessionState, parseSessionState);

        const auto camera = parseCamera(parsed(cameraJson()));
        checkRoundTrip(camera, encodeCamera, parseCamera);
        checkRoundTrip(parseCommandResult(parsed(R"({"commandId":")" + idD + R"(","revision":7,"state":)" +
                                                 stateJson() + R"(,"cameras":)" + camerasJson(2) + "}")),
                       encodeCommandResult, parseCommandResult);
        // Goes through the six commands accepted in the command table, since each payload shape
        // has its own path in the encoder and the parser.
        for (const char *command :
             {"takePhoto", "startVideo", "stopVideo", "selectCamera", "setPreview", "end"}) {
            // Each string has to be an exact wire name, because the result of enumFromName is
            // dereferenced at once.
            CommandRequestDto request{.commandId = QString::fromLatin1(idD),
                                      .expectedRevision = 3,
                                      .command =
                                          *enumFromName<WebcamCommandName>(QString::fromLatin1(command))};
            // Fills just the fields that belong to the command's payload, matching the key sets
            // the parser demands. end falls through with none, which gives the empty payload.
            if (request.command == WebcamCommandName::takePhoto ||
                request.command == WebcamCommandName::startVideo) {
                request.artifactId = QString::fromLatin1(idA);
                request.quality = CaptureQuality::high;
            } else if (request.command == WebcamCommandName::stopVideo) {
                request.artifactId = QString::fromLatin1(idA);
            } else if (request.command == WebcamCommandName::selectCamera) {
                request.cameraId = QString::fromLatin1(idC);
            } else if (request.command == WebcamCommandName::setPreview) {
                // The trailing underscore is there because auto is a C++ keyword; on the wire the
                // name is plain auto.
                request.preview = PreviewRequestDto{.maxWidth = 640,
                                                    .maxHeight = 480,
                                                    .codec = WebcamPreviewCodec::vp8,
                                                    .frameRate = WebcamFrameRate::auto_};
            }
            checkRoundTrip(request, encodeCommand, parseCommand);
        }
        checkRoundTrip(parseIceCandidateBatch(parsed(R"({"candidates":)" + iceListJson(2) + "}")),
                       encodeIceCandidateBatch, parseIceCandidateBatch);
        // The base request has an empty batch, so one candidate is put in to take the list's
        // contents through the encoder too.
        checkRoundTrip(
            parseCreateSessionRequest(
                patched(parsed(createRequestJson()), patch({set("/initialCandidateBatch", iceListJson(1))}))),
            encodeCreateSessionRequest, parseCreateSessionRequest);
        checkRoundTrip(parseCreateSessionResponse(parsed(createResponseJson())), encodeCreateSessionResponse,
                       parseCreateSessionResponse);
        checkRoundTrip(parseCapabilities(parsed(capabilitiesJson())), encodeCapabilities, parseCapabilities);
        // The remaining fields keep their defaults and hasCamera has no value. The parser insists
        // on fixed supports and preview values, so this also shows that the defaults form a valid
        // record.
        checkRoundTrip(CapabilitiesDto{.captureAvailable = false, .busy = true}, encodeCapabilities,
                       parseCapabilities);
    }

    // Key order is part of the wire form: fixed order, flat permissions, optional keys only when present.
    void writtenForms() {
        // Sets the required fields and one optional one. The start time, elapsed time and error
        // code stay empty, so their keys must be missing from the text, while the preview sizes
        // and the artifact list are written as 0 and an empty list.
        WebcamSessionStateDto state{.sessionId = QString::fromLatin1(sessionId),
                                    .revision = 1,
                                    .phase = WebcamSessionPhase::windingDown,
                                    .selectedCameraId = QString::fromLatin1(idC),
                                    .selectedCameraName = QStringLiteral("Cam"),
                                    .recordingState = WebcamRecordingState::encoderFinalizing,
                                    .recordingArtifactId = QString::fromLatin1(idB),
                                    .permissions = {.canView = true}};
        // A round trip would not notice changed key order or a renamed key that both sides agree
        // on, so the text is compared as a whole. The permissions are a nested struct in C++ but
        // four separate keys here.
        QCOMPARE(
            encodeProtocolJson(encodeSessionState(state)),
            R"({"sessionId":")" + sessionId + R"(","revision":1,"phase":"windingDown","selectedCameraId":")" +
                idC +
                R"(","selectedCameraName":"Cam","previewWidth":0,"previewHeight":0,"previewFps":0,)"
                R"("recordingState":"encoderFinalizing","recordingArtifactId":")" +
                idB +
                R"(","canView":true,"canTakePhotos":false,"canRecordVideo":false,"canSelectWebcam":false,)"
                R"("artifacts":[]})");
        // Only captureAvailable is set, so the rest of the text shows the defaults. hasCamera has
        // no value and is left out, not written as null or false. The literal is wrapped in
        // QByteArray because, unlike the other two, it is not joined to one.
        QCOMPARE(
            encodeProtocolJson(encodeCapabilities(CapabilitiesDto{.captureAvailable = true})),
            QByteArray(
                R"({"protocolVersion":"W10","captureAvailable":true,"busy":false,)"
                R"("permissions":{"canView":false,"canTakePhotos":false,"canRecordVideo":false,)"
                R"("canSelectWebcam":false},"supports":{"photo":true,"video":true},)"
                R"("maxPreview":{"width":1920,"height":1080,"fps":30},"limits":)"
                R"({"maxRecordingDurationMs":1800000,"maxPhotoBytes":33554432,"maxVideoBytes":4294967296}})"));
        // expectedRevision is written even at its default of 0, and so is the empty payload, since
        // the parser requires both keys.
        QCOMPARE(encodeProtocolJson(encodeCommand(CommandRequestDto{.commandId = QString::fromLatin1(idD),
                                                                    .command = WebcamCommandName::end})),
                 R"({"commandId":")" + idD + R"(","expectedRevision":0,"command":"end","payload":{}})");
    }
};

// Starts the tests with a QCoreApplication and no GUI, so they need no display.
QTEST_GUILESS_MAIN(TestProtocolSessionRecords)
#include "tst_protocol_session_records.moc"
