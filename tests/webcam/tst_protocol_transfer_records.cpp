/*
 * Checks how the artifact transfer records are read from JSON and written back: manifests,
 * prepared content, prepare responses and transfer statuses. Each table starts from one accepted
 * document, and a row describes a small edit to it plus the outcome, either `accepted` or the
 * expected error message. Rows with two faults at once pin the order of the parser's checks, so
 * reordering those checks can break them even if the same documents are still refused. The last
 * two tests go the other way, through the encoders, and check that values and the written form of
 * progress survive.
 */
#include "webcam/protocol/protocol_json.h"
#include "webcam/protocol/transfer_records.h"
#include "webcam/protocol_test_support.h"

#include <QTest>

using namespace protocol_test;

namespace {

const QByteArray idA = QByteArray(32, 'a');
// 43 characters covering upper and lower case, digits, `-` and `_`. The token of 42 further down
// is refused, so shortening this one would break the accepting rows.
const QByteArray token = "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_abcde";

// Nearly every number sits at its upper limit: 4294967296 bytes is 4 GiB, 1800000 ms is 30
// minutes, and the poster has 2 MiB and 640x640. The unedited "valid" row therefore also tests the
// maxima, and rows one above them must fail. The six-digit fraction of the capture time is
// accepted here, the three-digit one in the photo.
QByteArray videoManifestJson() {
    return R"({"artifactId":")" + idA +
           R"(","kind":"video","quality":"high","capturedAt":"2026-03-01T08:05:09.120457Z",)"
           R"("media":{"contentType":"video/mp4","sizeBytes":4294967296,"sha256":")" +
           QByteArray(64, 'b') +
           R"(","width":1920,"height":1080,"durationMs":1800000},)"
           R"("poster":{"contentType":"image/jpeg","sizeBytes":2097152,"sha256":")" +
           QByteArray(64, 'c') + R"(","width":640,"height":640}})";
}
// Again at the limits, which differ from a video's: 33554432 bytes is 32 MiB, and each side may
// reach 4096. It has neither poster nor duration, since a photo may carry neither.
QByteArray photoManifestJson() {
    return R"({"artifactId":")" + idA +
           R"(","kind":"photo","quality":"standard","capturedAt":"2026-03-01T08:05:09.120Z",)"
           R"("media":{"contentType":"image/jpeg","sizeBytes":33554432,"sha256":")" +
           QByteArray(64, 'd') + R"(","width":4096,"height":4096}})";
}

} // namespace

// Qt Test pairs a slot with the one of the same name plus `_data` and runs it once per row, so
// renaming one without the other separates the test from its table.
class TestProtocolTransferRecords : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Edits address a value by its path and give the replacement as JSON text. Text values thus
    // need their own inner quotes, while a bare `1` or `null` puts a value of the wrong type in
    // place.
    void videoManifest_data() {
        addColumns();
        row("valid", patch({}), accepted);
        row("without poster", patch({drop("/poster")}), accepted);
        // The lower limit is 1 for all these numbers, so together with the base document this
        // covers both ends of each range.
        row("smallest files",
            patch({set("/media/width", "1"), set("/media/height", "1"), set("/media/sizeBytes", "1"),
                   set("/media/durationMs", "1"), set("/poster/width", "1"), set("/poster/height", "1"),
                   set("/poster/sizeBytes", "1")}),
            accepted);
        row("extra key", patch({set("/x", "1")}), "Invalid object shape");
        row("extra media key", patch({set("/media/codec", "\"h264\"")}), "Invalid object shape");
        row("kind", patch({set("/kind", "\"movie\"")}), "Invalid enum");
        // The key stays present with a null value, so the shape check passes and the ID check
        // itself has to refuse it.
        row("artifact id", patch({set("/artifactId", "null")}), "Invalid opaque ID");
        row("quality", patch({set("/quality", "\"low\"")}), "Invalid enum");
        // This is the same instant as 08:05:09.120Z; it is refused for its form, as only UTC
        // written as such is accepted.
        row("capture time with offset", patch({set("/capturedAt", "\"2026-03-01T09:05:09.120+01:00\"")}),
            "Invalid UTC timestamp");
        row("capture time missing", patch({drop("/capturedAt")}), "Invalid object shape");
        row("media type", patch({set("/media/contentType", "\"video/quicktime\"")}),
            "Invalid artifact content type");
        row("media 1921 wide", patch({set("/media/width", "1921")}), "Integer outside bounds");
        row("media 1081 high", patch({set("/media/height", "1081")}), "Integer outside bounds");
        row("media 0 wide", patch({set("/media/width", "0")}), "Integer outside bounds");
        row("media 0 high", patch({set("/media/height", "0")}), "Integer outside bounds");
        row("media of 0 bytes", patch({set("/media/sizeBytes", "0")}), "Integer outside bounds");
        // 4294967297 is 2^32 + 1. Cut down to 32 bits it would become 1 and pass, so the row also
        // guards against reading the size into a narrower type.
        row("media one byte too large", patch({set("/media/sizeBytes", "4294967297")}),
            "Integer outside bounds");
        // A missing duration gets its own message instead of a shape error, because the media
        // object's shape allows it to be absent and the rule depends on the kind.
        row("media without duration", patch({drop("/media/durationMs")}), "Video duration is required");
        row("media duration too long", patch({set("/media/durationMs", "1800001")}),
            "Integer outside bounds");
        row("media duration 0", patch({set("/media/durationMs", "0")}), "Integer outside bounds");
        // `B` is a valid hex digit and the length is right, so only the case can cause the
        // refusal.
        row("digest in upper case", patch({set("/media/sha256", quoted(QString(64, QLatin1Char('B'))))}),
            "Invalid digest");
        row("digest of 63", patch({set("/media/sha256", quoted(QString(63, QLatin1Char('b'))))}),
            "Invalid digest");
        row("digest of 65", patch({set("/media/sha256", quoted(QString(65, QLatin1Char('b'))))}),
            "Invalid digest");
        row("poster of a video type", patch({set("/poster/contentType", "\"video/mp4\"")}),
            "Invalid artifact content type");
        row("poster 641 wide", patch({set("/poster/width", "641")}), "Integer outside bounds");
        row("poster 641 high", patch({set("/poster/height", "641")}), "Integer outside bounds");
        row("poster too large", patch({set("/poster/sizeBytes", "2097153")}), "Integer outside bounds");
        row("poster 0 wide", patch({set("/poster/width", "0")}), "Integer outside bounds");
        row("poster of 0 bytes", patch({set("/poster/sizeBytes", "0")}), "Integer outside bounds");
        // A duration of 1 is within a video's range; its mere presence beside JPEG content is the
        // fault.
        row("poster with duration", patch({set("/poster/durationMs", "1")}),
            "JPEG content cannot have a duration");
        // Null does not count as absent: dropping the poster is accepted above, a null one is not.
        row("poster null", patch({set("/poster", "null")}), "Invalid object");
        // The first failing check decides.
        row("kind before id", patch({set("/kind", "1"), set("/artifactId", "1")}), "Invalid enum");
        // A value that is not text fails as "Invalid timestamp", which keeps it apart from the UTC
        // message for readable text in the wrong form.
        row("capture time before media", patch({set("/capturedAt", "1"), set("/media", "1")}),
            "Invalid timestamp");
        row("type before size", patch({set("/media/contentType", "1"), set("/media/width", "0")}),
            "Invalid artifact content type");
        // This and the next three rows fix the order within a file: dimensions, presence of the
        // duration, file size, digest, range of the duration.
        row("dimensions before duration", patch({set("/media/height", "0"), drop("/media/durationMs")}),
            "Integer outside bounds");
        row("duration rule before file size",
            patch({drop("/media/durationMs"), set("/media/sizeBytes", "0")}), "Video duration is required");
        row("file size before digest", patch({set("/media/sizeBytes", "0"), set("/media/sha256", "1")}),
            "Integer outside bounds");
        // The duration is looked at twice. Its absence is reported before the file size is
        // checked, but its range only after the digest, so a duration of 0 loses to a bad digest
        // here.
        row("digest before duration bound", patch({set("/media/sha256", "1"), set("/media/durationMs", "0")}),
            "Invalid digest");
        row("media before poster", patch({set("/media/width", "0"), set("/poster/width", "0")}),
            "Integer outside bounds");
    }
    void videoManifest() { checkRow(videoManifestJson(), parseArtifactManifest); }

    void photoManifest_data() {
        addColumns();
        row("valid", patch({}), accepted);
        // The poster itself meets every poster rule, so the refusal can only come from the
        // manifest being a photo's.
        row("with a valid poster",
            patch({set("/poster", R"({"contentType":"image/jpeg","sizeBytes":1,"sha256":")" +
                                      QByteArray(64, 'c') + R"(","width":1,"height":1})")}),
            "Photo cannot have a poster");
        // Even a null poster counts as present, and this is decided before the ID is read.
        row("poster check before id", patch({set("/poster", "null"), set("/artifactId", "1")}),
            "Photo cannot have a poster");
        row("png", patch({set("/media/contentType", "\"image/png\"")}), "Invalid artifact content type");
        row("type in upper case", patch({set("/media/contentType", "\"IMAGE/JPEG\"")}),
            "Invalid artifact content type");
        row("smallest",
            patch({set("/media/width", "1"), set("/media/height", "1"), set("/media/sizeBytes", "1")}),
            accepted);
        row("4097 wide", patch({set("/media/width", "4097")}), "Integer outside bounds");
        row("4097 high", patch({set("/media/height", "4097")}), "Integer outside bounds");
        row("0 high", patch({set("/media/height", "0")}), "Integer outside bounds");
        row("empty", patch({set("/media/sizeBytes", "0")}), "Integer outside bounds");
        row("too large", patch({set("/media/sizeBytes", "33554433")}), "Integer outside bounds");
        row("with duration", patch({set("/media/durationMs", "5")}), "JPEG content cannot have a duration");
        // Integers are judged by value, not spelling: 4096.0 is whole and accepted, while 1.5 lies
        // within the range but fails as no integer.
        row("width 4096.0", patch({set("/media/width", "4096.0")}), accepted);
        row("width 1.5", patch({set("/media/width", "1.5")}), "Invalid integer");
    }
    void photoManifest() { checkRow(photoManifestJson(), parseArtifactManifest); }

    // Exactly two states are valid: committed without a token, or not committed with one. The base
    // is the committed state, so rows for an upload must change both keys.
    void preparedContent_data() {
        addColumns();
        row("committed", patch({}), accepted);
        row("upload",
            patch({set("/committed", "false"), set("/uploadToken", quoted(QString::fromLatin1(token)))}),
            accepted);
        row("extra key", patch({set("/x", "1")}), "Invalid object shape");
        row("not committed without token", patch({set("/committed", "false")}),
            "Invalid prepared content state");
        row("committed with token", patch({set("/uploadToken", quoted(QString::fromLatin1(token)))}),
            "Invalid prepared content state");
        row("committed as text", patch({set("/committed", "\"true\"")}), "Invalid boolean");
        // A null token is refused as a token rather than treated as missing, which would have
        // given the state message.
        row("token null", patch({set("/committed", "false"), set("/uploadToken", "null")}), "Invalid token");
        row("token too short",
            patch({set("/committed", "false"), set("/uploadToken", quoted(QString(42, QLatin1Char('t'))))}),
            "Invalid token");
        // The base is committed, so this token is both malformed and out of place; the malformed
        // token is reported first.
        row("token before state", patch({set("/uploadToken", "\"x\"")}), "Invalid token");
    }
    void preparedContent() { checkRow(R"({"committed":true})", parsePreparedContent); }

    void prepareResponse_data() {
        addColumns();
        row("valid", patch({}), accepted);
        row("without poster", patch({drop("/poster")}), accepted);
        row("extra key", patch({set("/x", "1")}), "Invalid object shape");
        row("artifact id", patch({set("/artifactId", "\"A\"")}), "Invalid opaque ID");
        // The base media is an upload with a token, so flipping the flag alone leaves a token on
        // committed content. The poster row below makes the opposite contradiction.
        row("media state", patch({set("/media/committed", "true")}), "Invalid prepared content state");
        row("poster state", patch({set("/poster/committed", "false")}), "Invalid prepared content state");
        row("id before media", patch({set("/artifactId", "1"), set("/media", "1")}), "Invalid opaque ID");
    }
    void prepareResponse() {
        checkRow(R"({"artifactId":")" + idA + R"(","media":{"committed":false,"uploadToken":")" + token +
                     R"("},"poster":{"committed":true}})",
                 parsePrepareResponse);
    }

    void transferStatus_data() {
        addColumns();
        row("valid", patch({}), accepted);
        row("progress 1", patch({set("/progress", "1")}), accepted);
        row("progress 0", patch({set("/progress", "0")}), accepted);
        row("failed with code",
            patch({set("/status", "\"failed\""), set("/stableErrorCode", "\"insufficient-storage\"")}),
            accepted);
        row("extra key", patch({set("/x", "1")}), "Invalid object shape");
        row("progress 1.5", patch({set("/progress", "1.5")}), "Invalid artifact transfer status");
        row("progress -0.1", patch({set("/progress", "-0.1")}), "Invalid artifact transfer status");
        // The next doubles past either end.
        row("progress just above 1", patch({set("/progress", "1.0000000000000002")}),
            "Invalid artifact transfer status");
        // The negative double closest to zero. A tolerance, or narrowing to float, would turn it
        // into zero and let it through.
        row("progress just below 0", patch({set("/progress", "-5e-324")}),
            "Invalid artifact transfer status");
        row("progress as text", patch({set("/progress", "\"0.5\"")}), "Invalid artifact transfer status");
        row("status queued", patch({set("/status", "\"queued\"")}), "Invalid artifact transfer status");
        row("status not text", patch({set("/status", "3")}), "Invalid artifact transfer status");
        row("artifact id", patch({set("/artifactId", "1")}), "Invalid opaque ID");
        row("retry flag", patch({set("/retryAvailable", "0")}), "Invalid boolean");
        // Well-formed text is not enough; the code must be one the parser knows, such as
        // "insufficient-storage" above.
        row("error code", patch({set("/stableErrorCode", "\"connection-failed\"")}), "Invalid stable error");
        row("status before id", patch({set("/status", "\"x\""), set("/artifactId", "1")}),
            "Invalid artifact transfer status");
        row("id before retry flag", patch({set("/artifactId", "1"), set("/retryAvailable", "1")}),
            "Invalid opaque ID");
    }
    void transferStatus() {
        checkRow(R"({"artifactId":")" + idA +
                     R"(","status":"transferring","progress":0.5,"retryAvailable":false})",
                 parseTransferStatus);
    }

    // The manifests are parsed from the limit documents, so a size of 2^32 and microseconds must
    // survive encoding. The other records are built directly, covering both prepared states and a
    // failed status with its error code.
    void roundTrips() {
        checkRoundTrip(parseArtifactManifest(Json::parse(videoManifestJson().toStdString())),
                       encodeArtifactManifest, parseArtifactManifest);
        checkRoundTrip(parseArtifactManifest(Json::parse(photoManifestJson().toStdString())),
                       encodeArtifactManifest, parseArtifactManifest);
        checkRoundTrip(
            PrepareResponseDto{.artifactId = QString::fromLatin1(idA),
                               .media = {.committed = false, .uploadToken = QString::fromLatin1(token)},
                               .poster = PreparedContentDto{.committed = true}},
            encodePrepareResponse, parsePrepareResponse);
        checkRoundTrip(TransferStatusDto{.artifactId = QString::fromLatin1(idA),
                                         .status = QStringLiteral("failed"),
                                         .progress = 0.25,
                                         .retryAvailable = true,
                                         .stableErrorCode = QStringLiteral("artifact-size-mismatch")},
                       encodeTransferStatus, parseTransferStatus);
    }

    // Progress is written as a floating-point number; an integer progress reads as the same value.
    void progressForm() {
        const auto status =
            parseTransferStatus(Json::parse(R"({"artifactId":")" + idA.toStdString() +
                                            R"(","status":"complete","progress":1,"retryAvailable":false})"));
        QCOMPARE(status.progress, 1.0);
        // Comparing the whole text also pins the key order and shows that an unset error code is
        // left out rather than written as null.
        QCOMPARE(encodeProtocolJson(encodeTransferStatus(status)),
                 R"({"artifactId":")" + idA +
                     R"(","status":"complete","progress":1.0,"retryAvailable":false})");
    }
};

// Runs without a GUI application. The `.moc` include below is needed because the `Q_OBJECT` class
// is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestProtocolTransferRecords)
#include "tst_protocol_transfer_records.moc"
