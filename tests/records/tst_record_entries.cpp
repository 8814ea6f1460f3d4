// Record entries: validation, JSON form, status moves with their authority, file names, and the path
// checks of the records folder.

#include "records/record_paths.h"
#include "records_test_support.h"
#include "webcam/protocol/webcam_protocol_error.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace records_test;
using S = RecordStatus;
using A = RecordTransitionAuthority;
using Code = RecordValidationCode;

// Checks the rules of a record entry and of the folder that holds its files, by feeding hand-built
// entries, names and links to the records functions and comparing results or thrown errors. Entry
// tests start from a valid entry made by the support helpers and change one thing, so the reported
// code can be tied to that change. Path tests build real folders and links under a temporary
// directory and then look at the disk to see that nothing outside was touched. Table-driven tests
// get their rows from the slot with the same name plus _data, which Qt Test runs first. The
// metatype declaration lets a whole RecordEntry be a table column and be fetched by value.
Q_DECLARE_METATYPE(RecordEntry)

namespace {

// Turns a thrown validation error into a value that can be compared. Only RecordValidationError is
// caught; a MappingError or path error passes through and fails the test, so the wrong kind of
// failure is not mistaken for a validation code.
std::optional<Code> validationCodeOf(const std::function<void()> &f) {
    try {
        f();
    } catch (const RecordValidationError &e) {
        return e.code();
    }
    return std::nullopt;
}

// The edit runs on a complete entry of the given kind, so a row names just the field it breaks.
// The generic lambdas in the table become std::function objects here, which fixes their auto
// parameter to RecordEntry.
RecordEntry completeWith(RecordKind kind, std::function<void(RecordEntry &)> edit) {
    RecordEntry e = inStatus(idFor(1), kind, S::complete);
    edit(e);
    return e;
}

} // namespace

// The class has no fields: each test builds its own entries and its own QTemporaryDir, which is
// deleted at the end of the scope. Tests can therefore run alone or in any order.
class TestRecordEntries : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Limits are mostly tested as pairs, the last accepted value and the first refused one, so
    // moving a limit by one breaks a row. When a rule changes, change both rows of its pair.
    void validation_data() {
        QTest::addColumn<RecordEntry>("entry");
        QTest::addColumn<int>("code"); // -1: valid
        const auto photo = RecordKind::photo;
        const auto video = RecordKind::video;
        auto row = [](const char *name, RecordEntry e, int code) { QTest::newRow(name) << e << code; };
        const int ok = -1;
        row("photo 4096x4096", completeWith(photo, [](auto &e) { e.width = 4096, e.height = 4096; }), ok);
        row("photo 4096x8192", completeWith(photo, [](auto &e) { e.width = 4096, e.height = 8192; }),
            int(Code::dimensions));
        // The two video rows have the same pixel count, 2,073,600, but only the landscape one is
        // valid. A limit on area alone would not tell them apart.
        row("video 1920x1080", completeWith(video, [](auto &e) { e.width = 1920, e.height = 1080; }), ok);
        row("video 1080x1920", completeWith(video, [](auto &e) { e.width = 1080, e.height = 1920; }),
            int(Code::dimensions));
        // Width and height go together: removing one of them is refused, even though the one that
        // remains is valid by itself.
        row("width without height", completeWith(photo, [](auto &e) { e.height.reset(); }),
            int(Code::dimensions));
        // The pairing rule holds for an entry that is still only requested too, not just for a
        // complete one.
        row(
            "requested width only",
            [] {
                auto e = requested(idFor(1));
                e.width = 5;
                return e;
            }(),
            int(Code::dimensions));
        row("photo 32 MiB", completeWith(photo, [](auto &e) { e.fileSize = 33'554'432; }), ok);
        row("photo 32 MiB + 1", completeWith(photo, [](auto &e) { e.fileSize = 33'554'433; }),
            int(Code::fileSize));
        // 4 GiB is 2^32 bytes, so the size needs more than 32 bits. Cut to 32 bits, this value
        // would become 0 and be refused, while the next row's 2^32 + 1 would become 1 and be
        // accepted; both rows would then fail.
        row("video 4 GiB", completeWith(video, [](auto &e) { e.fileSize = 4'294'967'296; }), ok);
        row("video 4 GiB + 1", completeWith(video, [](auto &e) { e.fileSize = 4'294'967'297; }),
            int(Code::fileSize));
        row("size 0", completeWith(photo, [](auto &e) { e.fileSize = 0; }), int(Code::fileSize));
        // The limit is inclusive: 30 x 60 x 1000 = 1,800,000 ms passes and one millisecond more
        // does not.
        row("video 30 min", completeWith(video, [](auto &e) { e.durationMs = 1'800'000; }), ok);
        row("video 30 min + 1 ms", completeWith(video, [](auto &e) { e.durationMs = 1'800'001; }),
            int(Code::duration));
        row("video 0 ms", completeWith(video, [](auto &e) { e.durationMs = 0; }), int(Code::duration));
        // Duration is tied to the kind: a complete video must have one, and a complete photo must
        // not, as the next row shows.
        row("complete video no duration", completeWith(video, [](auto &e) { e.durationMs.reset(); }),
            int(Code::duration));
        row("complete photo with duration", completeWith(photo, [](auto &e) { e.durationMs = 5; }),
            int(Code::duration));
        row(
            "failed names media",
            [] {
                auto e = inStatus(idFor(1), RecordKind::photo, S::failed);
                e.mediaFileName = QStringLiteral("Cam_20250301_102030.jpg");
                // The capture time is filled in and agrees with the stamp in the file name, so
                // what is judged is a failed entry naming a media file at all.
                e.capturedAt = at("2025-03-01T10:20:30Z");
                return e;
            }(),
            int(Code::mediaFileName));
        // This row and the next three fix when a poster name is legal: for a video and not a
        // photo, in transferring but not yet in awaitingTransfer, and only with the entry's own id
        // in the name.
        row(
            "transferring photo with poster",
            [] {
                auto e = inStatus(idFor(1), RecordKind::photo, S::transferring);
                e.posterFileName = QStringLiteral("posters/") + idFor(1) + QStringLiteral(".jpg");
                return e;
            }(),
            int(Code::posterFileName));
        row(
            "transferring video with poster",
            [] {
                auto e = inStatus(idFor(1), RecordKind::video, S::transferring);
                e.posterFileName = QStringLiteral("posters/") + idFor(1) + QStringLiteral(".jpg");
                return e;
            }(),
            ok);
        row(
            "awaiting video with poster",
            [] {
                auto e = inStatus(idFor(1), RecordKind::video, S::awaitingTransfer);
                e.posterFileName = QStringLiteral("posters/") + idFor(1) + QStringLiteral(".jpg");
                return e;
            }(),
            int(Code::posterFileName));
        row(
            "poster of another id",
            [] {
                auto e = inStatus(idFor(1), RecordKind::video, S::transferring);
                // The name has the right shape but carries the id of record 2 in an entry for
                // record 1, so checking the pattern alone would miss it.
                e.posterFileName = QStringLiteral("posters/") + idFor(2) + QStringLiteral(".jpg");
                return e;
            }(),
            int(Code::posterFileName));
        row(
            "schema 2",
            [] {
                auto e = requested(idFor(1));
                e.schemaVersion = 2;
                return e;
            }(),
            int(Code::schemaVersion));
        row(
            "upper-case id",
            [] {
                auto e = requested(idFor(1));
                // Upper-casing changes nothing in an id made of digits. Overwriting the first
                // character with A makes sure that at least one capital is present, whatever idFor
                // returns.
                e.id = e.id.toUpper().replace(0, 1, QLatin1Char('A'));
                return e;
            }(),
            int(Code::id));
        row(
            "alias with tab",
            [] {
                auto e = requested(idFor(1));
                e.captureAlias = QStringLiteral("a\tb");
                return e;
            }(),
            int(Code::captureAlias));
        row(
            "empty webcam name",
            [] {
                auto e = requested(idFor(1));
                e.webcamName = QString();
                return e;
            }(),
            int(Code::webcamName));
        // 128 characters is the longest accepted fingerprint; the next row adds one.
        row(
            "fingerprint 128",
            [] {
                auto e = requested(idFor(1));
                e.captureFingerprint = QString(128, QLatin1Char('x'));
                return e;
            }(),
            ok);
        row(
            "fingerprint 129",
            [] {
                auto e = requested(idFor(1));
                e.captureFingerprint = QString(129, QLatin1Char('x'));
                return e;
            }(),
            int(Code::captureFingerprint));
        // Error codes are refused when they contain a capital letter, and the two rows after this
        // one put their length limit at 64.
        row(
            "error code with capital",
            [] {
                auto e = requested(idFor(1));
                e.errorCode = QStringLiteral("Bad");
                return e;
            }(),
            int(Code::errorCode));
        row(
            "error code 64",
            [] {
                auto e = requested(idFor(1));
                e.errorCode = QString(64, QLatin1Char('a'));
                return e;
            }(),
            ok);
        row(
            "error code 65",
            [] {
                auto e = requested(idFor(1));
                e.errorCode = QString(65, QLatin1Char('a'));
                return e;
            }(),
            int(Code::errorCode));
        // The length of 64 is right and A is a hex digit, so only the letter case can cause the
        // refusal.
        row("sha upper", completeWith(photo, [](auto &e) { e.sha256 = QString(64, QLatin1Char('A')); }),
            int(Code::sha256));
        row(
            "capturing without capturedAt",
            [] {
                auto e = requested(idFor(1));
                // The status is set directly, past withStatus, to get a combination that a
                // validated move would reject.
                e.status = S::capturing;
                return e;
            }(),
            int(Code::capturedAt));
        row("complete without completedAt", completeWith(photo, [](auto &e) { e.completedAt.reset(); }),
            int(Code::completedAt));
        // Suffix numbers start at 2, because the first file of a given second has no suffix. So -2
        // and -17 are valid, while -1 and the zero-padded -02 are refused; each number thus has a
        // single spelling.
        row("media -2",
            completeWith(photo,
                         [](auto &e) { e.mediaFileName = QStringLiteral("Cam_20250301_102030-2.jpg"); }),
            ok);
        row("media -17",
            completeWith(photo,
                         [](auto &e) { e.mediaFileName = QStringLiteral("Cam_20250301_102030-17.jpg"); }),
            ok);
        row("media -1",
            completeWith(photo,
                         [](auto &e) { e.mediaFileName = QStringLiteral("Cam_20250301_102030-1.jpg"); }),
            int(Code::mediaFileName));
        row("media -02",
            completeWith(photo,
                         [](auto &e) { e.mediaFileName = QStringLiteral("Cam_20250301_102030-02.jpg"); }),
            int(Code::mediaFileName));
        row("media other name",
            completeWith(photo, [](auto &e) { e.mediaFileName = QStringLiteral("../x.jpg"); }),
            int(Code::mediaFileName));
    }
    // An absent error is mapped to -1, the value the table uses for a valid entry, so one int
    // column covers both outcomes.
    void validation() {
        QFETCH(RecordEntry, entry);
        QFETCH(int, code);
        const auto got = validationCodeOf([&] { validateRecordEntry(entry); });
        QCOMPARE(got ? int(*got) : -1, code);
    }

    // Fixes the stored text form: key order, null for empty fields, time format, and which
    // malformed inputs give which error type.
    void jsonForm() {
        const RecordEntry e = inStatus(idFor(7), RecordKind::video, S::complete);
        const QString text = e.toJsonText();
        const Json json = decodeJson(text);
        QStringList keys;
        for (const auto &[k, v] : json.items())
            keys.append(QString::fromStdString(k));
        // The lists are compared in order, so this also needs a Json type that keeps insertion
        // order. Adding a field to the entry means adding its key here in the right place.
        QCOMPARE(keys, QStringList({"schemaVersion", "id", "kind", "quality", "status", "requestedAt",
                                    "mediaFileName", "posterFileName", "fileSize", "sha256", "capturedAt",
                                    "completedAt", "captureFingerprint", "captureAlias", "webcamName",
                                    "width", "height", "durationMs", "errorCode"}));
        // The text is compact. The check works only while none of the fixture's own values
        // contains a space.
        QVERIFY(!text.contains(QLatin1Char(' ')));
        // An empty optional field is written as null and not left out, which is why its key still
        // appears in the list above.
        QVERIFY(json["posterFileName"].is_null());
        QCOMPARE(json["requestedAt"].get<std::string>(), std::string("2025-03-01T10:20:00.000Z"));
        // Reading the text back must give an equal entry, so no field may be lost or rounded on
        // the way.
        QCOMPARE(RecordEntry::fromJsonText(text), e);

        // Unknown keys are ignored; missing optional keys read as empty.
        Json reduced = writeModel(requested(idFor(8)));
        // The entry had no error code to begin with, so dropping the key must still read back as
        // an equal entry.
        reduced.erase("errorCode");
        reduced["extra"] = 5;
        QCOMPARE(RecordEntry::fromJson(reduced), requested(idFor(8)));

        Json offset = reduced;
        // An offset is converted to UTC: 12:20:30 at +02:00 is 10:20:30Z.
        offset["requestedAt"] = "2025-03-01T12:20:30+02:00";
        QCOMPARE(RecordEntry::fromJson(offset).requestedAt, at("2025-03-01T10:20:30Z"));
        // Without Z or an offset the instant would depend on the reader's time zone, so such a
        // time is refused.
        offset["requestedAt"] = "2025-03-01T10:20:30";
        QCOMPARE(validationCodeOf([&] { RecordEntry::fromJson(offset); }), Code::requestedAt);
        // A JSON number is refused as well, and with the requestedAt validation code, not with a
        // MappingError.
        offset["requestedAt"] = 1740824430000;
        QCOMPARE(validationCodeOf([&] { RecordEntry::fromJson(offset); }), Code::requestedAt);
        Json badEnum = writeModel(requested(idFor(8)));
        // An unknown enum value and a missing required key fail earlier, while the JSON is being
        // mapped, and so give MappingError. Callers that catch only RecordValidationError will not
        // see these.
        badEnum["status"] = "lost";
        QVERIFY_THROWS_EXCEPTION(MappingError, RecordEntry::fromJson(badEnum));
        Json missing = writeModel(requested(idFor(8)));
        missing.erase("quality");
        QVERIFY_THROWS_EXCEPTION(MappingError, RecordEntry::fromJson(missing));
    }

    // Microseconds survive writing with all six digits, whereas jsonForm shows a whole second
    // written with three. Storing times at millisecond precision would turn .123456 into .123 and
    // fail here.
    void microsecondTimes() {
        RecordEntry e = requested(idFor(1), RecordKind::photo, at("2025-03-01T10:20:30.123456Z"));
        QCOMPARE(QString::fromStdString(e.toJson()["requestedAt"].get<std::string>()),
                 QStringLiteral("2025-03-01T10:20:30.123456Z"));
    }

    // Each row has two separate answers: whether the move is allowed under the given authority,
    // and whether it is stale. Staleness takes no authority, so rows with the same pair of
    // statuses must have the same stale value. The enums travel as ints and are cast back in the
    // test.
    void transitions_data() {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<int>("authority");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<bool>("stale");
        auto row = [](const char *n, S f, S t, A a, bool ok, bool stale) {
            QTest::newRow(n) << int(f) << int(t) << int(a) << ok << stale;
        };
        // Leaving failed takes an explicit retry; the ordinary authority is refused for the same
        // move.
        row("failed->awaiting ordinary", S::failed, S::awaitingTransfer, A::ordinary, false, true);
        row("failed->awaiting retry", S::failed, S::awaitingTransfer, A::explicitRetry, true, true);
        // Complete is reached only with verifiedAtomicCommit, and that authority is not enough by
        // itself: it works from transferring and finalizing but not from requested.
        row("transferring->complete ordinary", S::transferring, S::complete, A::ordinary, false, false);
        row("transferring->complete commit", S::transferring, S::complete, A::verifiedAtomicCommit, true,
            false);
        row("finalizing->complete commit", S::finalizing, S::complete, A::verifiedAtomicCommit, true, false);
        row("requested->complete commit", S::requested, S::complete, A::verifiedAtomicCommit, false, false);
        row("requested->complete ordinary", S::requested, S::complete, A::ordinary, false, false);
        // Allowed and stale can both be true: a transfer may fall back to awaitingTransfer
        // although that is a step backwards.
        row("transferring->awaiting", S::transferring, S::awaitingTransfer, A::ordinary, true, true);
        row("complete->awaiting", S::complete, S::awaitingTransfer, A::ordinary, false, true);
        row("awaiting->capturing", S::awaitingTransfer, S::capturing, A::ordinary, false, true);
        row("capturing->recording", S::capturing, S::recording, A::ordinary, false, false);
        // Canceling is refused once recording has begun, while the next row allows it during
        // capturing.
        row("recording->canceled", S::recording, S::canceled, A::ordinary, false, false);
        row("capturing->canceled", S::capturing, S::canceled, A::ordinary, true, false);
        row("same status", S::capturing, S::capturing, A::ordinary, false, true);
        row("complete->missing ordinary", S::complete, S::missingFile, A::ordinary, false, true);
        // Only localFileReconciliation may mark a complete record as missing its file; the
        // ordinary row above is refused.
        row("complete->missing reconciliation", S::complete, S::missingFile, A::localFileReconciliation, true,
            true);
        // Not even an explicit retry leads from missingFile to awaitingTransfer.
        row("missing->anything", S::missingFile, S::awaitingTransfer, A::explicitRetry, false, true);
        row("canceled->failed", S::canceled, S::failed, A::ordinary, false, true);
        row("requested->recording", S::requested, S::recording, A::ordinary, true, false);
        // A retry authority is not a wider form of ordinary; it does not open this forward move.
        row("awaiting->transferring retry", S::awaitingTransfer, S::transferring, A::explicitRetry, false,
            false);
    }
    // The query and the throwing form are checked against the same row, so they cannot drift
    // apart. An unexpected throw from requireTransition fails the row.
    void transitions() {
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(int, authority);
        QFETCH(bool, allowed);
        QFETCH(bool, stale);
        const RecordEntry e = inStatus(idFor(1), RecordKind::video, S(from));
        QCOMPARE(canTransition(e, S(to), A(authority)), allowed);
        if (allowed)
            requireTransition(e, S(to), A(authority));
        else
            QVERIFY_THROWS_EXCEPTION(RecordTransitionError, requireTransition(e, S(to), A(authority)));
        QCOMPARE(isStaleTransition(e, S(to)), stale);
    }

    // Shows how withStatus treats fields: those not passed are carried over, and one passed as an
    // empty optional is cleared.
    void withStatusKeepsAndClears() {
        const RecordEntry failed = withStatus(inStatus(idFor(1), RecordKind::photo, S::awaitingTransfer),
                                              S::failed, {.errorCode = QStringLiteral("transfer-expired")});
        QCOMPARE(failed.capturedAt, at("2025-03-01T10:20:30Z"));
        const RecordEntry retried =
            withStatus(failed, S::awaitingTransfer, {.errorCode = std::optional<QString>()});
        QVERIFY(!retried.errorCode);
        QCOMPARE(retried.captureAlias, failed.captureAlias);
        // The result is validated before it is returned. A failed entry has no media name, so
        // making it complete reports mediaFileName.
        QCOMPARE(validationCodeOf([&] { withStatus(failed, S::complete); }), Code::mediaFileName);
    }

    // Newest first. The two entries at 11:00 are ordered by id, 2 before 3; std::sort is not
    // stable, so without that tie-break their order could vary.
    void sortOrder() {
        const RecordEntry older = requested(idFor(1), RecordKind::photo, at("2025-03-01T10:00:00Z"));
        const RecordEntry newerB = requested(idFor(3), RecordKind::photo, at("2025-03-01T11:00:00Z"));
        const RecordEntry newerA = requested(idFor(2), RecordKind::photo, at("2025-03-01T11:00:00Z"));
        QList<RecordEntry> list{older, newerB, newerA};
        std::sort(list.begin(), list.end(), compareRecords);
        QCOMPARE(list, QList<RecordEntry>({newerA, newerB, older}));
        QVERIFY(isInProgressStatus(S::transferring) && !isInProgressStatus(S::complete));
    }

    // Unsuitable characters become underscores and the edges are trimmed, so the spaces, dots and
    // slash in front of My vanish while the inner space and colon each turn into an underscore.
    void fileNames_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("alias") << "  ../My Mac:Pro  "
                               << "My_Mac_Pro";
        // Nothing is left after trimming, so a fixed fallback name is used instead of an empty
        // one.
        QTest::newRow("only dots") << " . .. . "
                                   << "Device";
        QTest::newRow("60 letters") << QString(60, QLatin1Char('a')) << QString(48, QLatin1Char('a'));
        // Trimming has to happen after the cut as well. The text is 47 letters followed by a
        // space, a dash and x; cutting at 48 leaves a separator at the end, which must go, giving
        // 47 letters.
        QTest::newRow("cut leaves edge")
            << QString(47, QLatin1Char('a')) + QStringLiteral(" -x") << QString(47, QLatin1Char('a'));
        // The literal is split because a hex escape takes every hex digit that follows: written in
        // one piece, \x01b would be the single character 0x1b.
        QTest::newRow("control") << "a\x01"
                                    "b"
                                 << "a_b";
    }
    void fileNames() {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(sanitizeCaptureAlias(input), expected);
    }

    void numberedNames() {
        // The stamp is in UTC: 11:20:30 at +01:00 gives 102030. The space in the alias goes
        // through the same clean-up as in the table above.
        QCOMPARE(buildMediaFileName(QStringLiteral("Studio Mac"), RecordKind::photo,
                                    at("2025-03-01T11:20:30+01:00")),
                 QStringLiteral("Studio_Mac_20250301_102030.jpg"));
        // An existing suffix is replaced, not extended, so -3 becomes -4 and not -3-4. The
        // extension is lower-cased too.
        QCOMPARE(uniqueFileNameWithSuffix(QStringLiteral("Cam_20250301_102030-3.JPG"), 4),
                 QStringLiteral("Cam_20250301_102030-4.jpg"));
        QCOMPARE(uniqueFileNameWithSuffix(QStringLiteral("notes"), 2), QStringLiteral("notes-2"));
        QCOMPARE(recordPosterFileName(idFor(5)),
                 QStringLiteral("posters/") + idFor(5) + QStringLiteral(".jpg"));
        // The id becomes part of a path, so one that is not a proper id is refused before a name
        // is built.
        QVERIFY_THROWS_EXCEPTION(RecordPathError, recordPosterFileName(QStringLiteral("../x")));
        QVERIFY(isOpaqueId(newArtifactId()));
        QVERIFY(newArtifactId() != newArtifactId());
        for (const char *bad : {"", ".", "..", "a/b", "a\\b", "a\nb"})
            QVERIFY2(!isSafeFileName(QString::fromLatin1(bad)), bad);
    }

    // Bad names are refused and not normalized: posters/../x would end up inside the folder, and
    // ./a or a//b would be harmless after clean-up, yet all three fail.
    void relativeNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("metadata") << ".metadata" << true;
        QTest::newRow("poster") << "posters/0123.jpg" << true;
        QTest::newRow("plain") << "Cam_1.jpg" << true;
        QTest::newRow("dotdot") << ".." << false;
        QTest::newRow("posters/../x") << "posters/../x" << false;
        QTest::newRow("absolute") << "/etc/x" << false;
        QTest::newRow("double slash") << "a//b" << false;
        QTest::newRow("dot segment") << "./a" << false;
        QTest::newRow("trailing slash") << "a/" << false;
        QTest::newRow("backslash") << "a\\b" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("control") << "a\x7f" << false;
    }
    void relativeNames() {
        QFETCH(QString, name);
        QFETCH(bool, accepted);
        QTemporaryDir dir;
        // The Records folder is never created here, so resolving a name must not depend on the
        // folder existing.
        const QString root = dir.path() + QStringLiteral("/Records");
        if (accepted)
            QCOMPARE(resolveRecordPath(root, name), root + QLatin1Char('/') + name);
        else
            QVERIFY_THROWS_EXCEPTION(RecordPathError, resolveRecordPath(root, name));
    }

    // Links pointing out, folders replaced by links: refused before anything is written or deleted.
    void links() {
        QTemporaryDir dir;
        const QString root = dir.path() + QStringLiteral("/Records");
        const QString outside = dir.path() + QStringLiteral("/outside");
        QVERIFY(QDir().mkpath(outside));
        writeFile(outside + QStringLiteral("/victim.jpg"), "x");

        // "posters" as a link to a folder elsewhere.
        QVERIFY(QDir().mkpath(root));
        // QFile::link takes the target first and the link's path second.
        QVERIFY(QFile::link(outside, root + QStringLiteral("/posters")));
        QVERIFY_THROWS_EXCEPTION(RecordPathError, ensureRecordDirectories(root));
        QVERIFY_THROWS_EXCEPTION(RecordPathError, ensureMetadataDirectory(root));
        // The throw alone is not enough: this looks for a folder created through the link before
        // the refusal.
        QVERIFY(!QFileInfo::exists(outside + QStringLiteral("/.metadata")));
        // This removes the link itself, not the folder it points to, so victim.jpg is still there
        // for the later checks.
        QVERIFY(QFile::remove(root + QStringLiteral("/posters")));
        ensureRecordDirectories(root);

        // A media name that is a link, to a file inside or outside: not a stored file, never deleted.
        writeFile(root + QStringLiteral("/inside.jpg"), "x");
        QVERIFY(QFile::link(root + QStringLiteral("/inside.jpg"), root + QStringLiteral("/in.jpg")));
        QVERIFY(QFile::link(outside + QStringLiteral("/victim.jpg"), root + QStringLiteral("/out.jpg")));
        QVERIFY(isStoredRecordFile(root, QStringLiteral("inside.jpg")));
        QVERIFY(!isStoredRecordFile(root, QStringLiteral("in.jpg")));
        QVERIFY(!isStoredRecordFile(root, QStringLiteral("out.jpg")));
        // The last argument permits a file that is absent, not one that is a link. With true,
        // out.jpg is still refused; for gone.jpg, false throws and true returns quietly.
        QVERIFY_THROWS_EXCEPTION(RecordPathError, deleteRecordFile(root, QStringLiteral("out.jpg"), true));
        QVERIFY(QFileInfo::exists(outside + QStringLiteral("/victim.jpg")));
        QVERIFY_THROWS_EXCEPTION(RecordPathError, deleteRecordFile(root, QStringLiteral("gone.jpg"), false));
        deleteRecordFile(root, QStringLiteral("gone.jpg"), true);

        // The records folder itself replaced by a link: refused, not emptied.
        const QString moved = dir.path() + QStringLiteral("/elsewhere");
        QVERIFY(QDir().rename(root, moved));
        QVERIFY(QFile::link(moved, root));
        // As text the path still lies under root, so a plain prefix comparison would accept it.
        // The answer must come from noticing that root itself is now a link.
        QVERIFY(!isInsideRecordsDirectory(root, root + QStringLiteral("/inside.jpg")));
        QVERIFY_THROWS_EXCEPTION(RecordPathError,
                                 deleteRecordFile(root, QStringLiteral("inside.jpg"), false));
        QVERIFY(QFileInfo::exists(moved + QStringLiteral("/inside.jpg")));
        QVERIFY_THROWS_EXCEPTION(RecordPathError, ensureRecordDirectories(root));
    }

    // A folder whose name only starts with the records folder's name is not inside it.
    void sharedNamePrefix_data() {
        QTest::addColumn<QString>("outer");
        QTest::addColumn<QString>("inner");
        QTest::addColumn<bool>("below");
        QTest::newRow("child") << "/x/Records"
                               << "/x/Records/a" << true;
        QTest::newRow("grandchild") << "/x/Records"
                                    << "/x/Records/posters/a" << true;
        QTest::newRow("outer with slash") << "/x/Records/"
                                          << "/x/Records/a" << true;
        // Records2 begins with the same letters as Records, so the comparison must end at a slash.
        // In /x/Records2/a the character after the prefix is 2, which makes it a sibling.
        QTest::newRow("sibling sharing the prefix") << "/x/Records"
                                                    << "/x/Records2/a" << false;
        QTest::newRow("sibling itself") << "/x/Records"
                                        << "/x/Records2" << false;
        QTest::newRow("itself") << "/x/Records"
                                << "/x/Records" << false;
        // The folder is not below itself, with or without a trailing slash, so it can never be
        // passed off as one of its own files.
        QTest::newRow("itself with slash") << "/x/Records"
                                           << "/x/Records/" << false;
    }
    // ensureInsideRoot must throw exactly where isStrictlyBelow says no.
    void sharedNamePrefix() {
        QFETCH(QString, outer);
        QFETCH(QString, inner);
        QFETCH(bool, below);
        QCOMPARE(isStrictlyBelow(outer, inner), below);
        if (below)
            ensureInsideRoot(outer, inner);
        else
            QVERIFY_THROWS_EXCEPTION(RecordPathError, ensureInsideRoot(outer, inner));
    }

    // Links in Records to a sibling folder whose name starts with "Records": its files are not stored
    // files, and nothing there is ever deleted.
    void linksToPrefixSibling() {
        QTemporaryDir dir;
        const QString root = dir.path() + QStringLiteral("/Records");
        const QString sibling = dir.path() + QStringLiteral("/Records2");
        const QString victim = sibling + QStringLiteral("/victim.jpg");
        ensureRecordDirectories(root);
        QVERIFY(QDir().mkpath(sibling));
        writeFile(victim, "x");
        QVERIFY(QFile::link(sibling, root + QStringLiteral("/shelf")));
        QVERIFY(QFile::link(victim, root + QStringLiteral("/twin.jpg")));

        QVERIFY(!isInsideRecordsDirectory(root, victim));
        QVERIFY(!isInsideRecordsDirectory(root, root + QStringLiteral("/shelf/victim.jpg")));
        // One name passes through a linked folder and the other is itself a link; both resolve to
        // Records2/victim.jpg, whose full path begins with the text of root. Both values of the
        // delete flag must refuse them.
        for (const QString &name : {QStringLiteral("shelf/victim.jpg"), QStringLiteral("twin.jpg")}) {
            QVERIFY2(!isStoredRecordFile(root, name), qPrintable(name));
            QVERIFY_THROWS_EXCEPTION(RecordPathError, deleteRecordFile(root, name, false));
            QVERIFY_THROWS_EXCEPTION(RecordPathError, deleteRecordFile(root, name, true));
        }
        QVERIFY(QFileInfo::exists(victim));
    }

    // The allocator skips names taken on disk and names in the reserved set. Here the plain name
    // exists as a file and -2 is reserved, so the result is -3.
    void allocation() {
        QTemporaryDir dir;
        const QString root = dir.path() + QStringLiteral("/Records");
        ensureRecordDirectories(root);
        writeFile(root + QStringLiteral("/Cam_20250301_102030.jpg"), "x");
        QSet<QString> reserved{QStringLiteral("Cam_20250301_102030-2.jpg")};
        const auto name = allocateRecordMediaName(root, QStringLiteral("Cam"), RecordKind::photo, idFor(1),
                                                  reserved, at("2025-03-01T10:20:30Z"));
        QCOMPARE(name.name, QStringLiteral("Cam_20250301_102030-3.jpg"));
        QCOMPARE(name.path, root + QStringLiteral("/Cam_20250301_102030-3.jpg"));
        // The chosen name is added to the caller's set, so a second allocation sees it as taken
        // even before a file exists.
        QVERIFY(reserved.contains(name.name));

        // Names are compared without regard to case, so the capital form blocks
        // Cam_20250301_102031.jpg and the result is -2.
        QSet<QString> upper{QStringLiteral("CAM_20250301_102031.JPG")};
        QCOMPARE(allocateRecordMediaName(root, QStringLiteral("Cam"), RecordKind::photo, idFor(1), upper,
                                         at("2025-03-01T10:20:31Z"))
                     .name,
                 QStringLiteral("Cam_20250301_102031-2.jpg"));
        QVERIFY_THROWS_EXCEPTION(
            RecordPathError, allocateRecordMediaName(root, QStringLiteral("Cam"), RecordKind::photo,
                                                     QStringLiteral("x"), upper, at("2025-03-01T10:20:31Z")));

        const QString token = idFor(9);
        // The temporary name stays in the same folder as the final one and puts the token between
        // stem and extension, keeping .jpg at the end.
        QCOMPARE(uploadTempPath(root, root + QStringLiteral("/Cam_20250301_102030.jpg"), token),
                 root + QStringLiteral("/Cam_20250301_102030.") + token + QStringLiteral(".uploading.jpg"));
        QVERIFY_THROWS_EXCEPTION(RecordPathError,
                                 uploadTempPath(root, dir.path() + QStringLiteral("/x.jpg"), token));
    }

    void captureSource() {
        QTemporaryDir dir;
        const QString temp = dir.path() + QStringLiteral("/capture-temp");
        QVERIFY(QDir().mkpath(temp));
        writeFile(temp + QStringLiteral("/a.jpg"), "x");
        QVERIFY(QFile::link(temp + QStringLiteral("/a.jpg"), temp + QStringLiteral("/b.jpg")));
        // This call is the positive case: a plain file directly in the folder passes, and any
        // throw fails the test.
        ensureCaptureSourcePath(temp, temp + QStringLiteral("/a.jpg"));
        // A sibling whose name starts with the scratch folder's, directly and through a folder link.
        const QString sibling = dir.path() + QStringLiteral("/capture-temp2");
        QVERIFY(QDir().mkpath(sibling));
        writeFile(sibling + QStringLiteral("/c.jpg"), "x");
        QVERIFY(QFile::link(sibling, temp + QStringLiteral("/shelf")));
        // Refused in turn: a link even to a valid file in the same folder, a path with a parent
        // step, the folder itself, a path outside, a sibling sharing the name prefix, and that
        // sibling's file reached through a link.
        for (const QString &bad :
             {temp + QStringLiteral("/b.jpg"), temp + QStringLiteral("/../capture-temp/none"), temp,
              dir.path() + QStringLiteral("/x.jpg"), sibling + QStringLiteral("/c.jpg"),
              temp + QStringLiteral("/shelf/c.jpg")}) {
            try {
                ensureCaptureSourcePath(temp, bad);
                QFAIL(qPrintable(bad));
            } catch (const WebcamProtocolError &e) {
                // Every refusal gives the same status and code, whatever its cause, and is a
                // WebcamProtocolError where the records checks throw RecordPathError.
                QCOMPARE(e.httpStatus(), 422);
                QCOMPARE(e.code(), QStringLiteral("capture-write-failed"));
            }
        }
    }
};

// Runs the slots under a QCoreApplication, so no display is needed. The moc include below is
// required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestRecordEntries)
#include "tst_record_entries.moc"
