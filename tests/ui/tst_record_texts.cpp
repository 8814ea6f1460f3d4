// The record texts and files the screens show: titles, subtitles, sizes and state labels in two
// languages, source names cut at a character boundary, unsafe file names and file URLs.

#include "i18n/app_locale.h"
#include "records/record_paths.h"
#include "records/records_test_support.h"
#include "support/await_task.h"
#include "support/log_capture.h"
#include "ui/common/record_texts.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBoundaryFinder>

using namespace records_test;

namespace {

// The lookup result is dereferenced unchecked, so a row may only use a tag that appLocaleFromTag
// knows. The rows here use en, de and ar.
AppLocale localeNamed(const QString &tag) {
    return *appLocaleFromTag(tag);
}

// Whether position is a grapheme boundary of text.
bool isGraphemeBoundary(const QString &text, qsizetype position) {
    // Grapheme mode treats a surrogate pair, a letter with its combining marks, a flag or a joined
    // emoji as one unit. A position inside one of them is therefore not a boundary, although it is
    // a valid QString index.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(position);
    return finder.isAtBoundary();
}

} // namespace

// Each slot ending in _data fills the table for the slot of the same name, which QTest then runs
// once per row. The app locale is state shared by the whole process: rows that test a language
// switch it themselves, and init puts English back before the next row. A new test can therefore
// count on English, but must set any other locale before it asks for a text.
class TestRecordTexts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QTest calls this before every row, not only once per test function, so a German or Arabic
    // row leaves nothing behind. The switch is a task, and waiting for it keeps a row from
    // starting in the middle of the change.
    void init() { awaitTask(setAppLocale(AppLocale::en)); }
    // The last row may have ended in another language, and no init follows it.
    void cleanupTestCase() { awaitTask(setAppLocale(AppLocale::en)); }

    // The unit is chosen from the raw byte count and the value is rounded afterwards. KB are shown
    // whole, while MB and GB have one decimal. The rows sit on both sides of each limit, where a
    // change in the order of these steps would show.
    void fileSizes_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << "en" << qint64(0) << "0 B";
        QTest::newRow("bytes") << "en" << qint64(512) << "512 B";
        QTest::newRow("last byte count") << "en" << qint64(1023) << "1023 B";
        QTest::newRow("first KB") << "en" << qint64(1024) << "1 KB";
        // 1536 / 1024 is 1.5, which goes up to 2.
        QTest::newRow("KB rounds half up") << "en" << qint64(1536) << "2 KB";
        // One byte short of a megabyte is 1023.999 KB. It rounds to 1024 but stays in KB, because
        // the unit was already settled by the byte count.
        QTest::newRow("last KB: unit by byte count") << "en" << qint64(1'048'575) << "1024 KB";
        QTest::newRow("first MB") << "en" << qint64(1'048'576) << "1.0 MB";
        QTest::newRow("MB with a decimal") << "en" << qint64(1'572'864) << "1.5 MB";
        // The same rule one unit up: 1023.999 MB becomes 1024.0 MB and not 1.0 GB.
        QTest::newRow("last MB") << "en" << qint64(1'073'741'823) << "1024.0 MB";
        QTest::newRow("first GB") << "en" << qint64(1'073'741'824) << "1.0 GB";
        QTest::newRow("GB") << "en" << qint64(4'294'967'296) << "4.0 GB";
        // German would normally write a decimal comma. File sizes keep the point in every locale
        // tested here.
        QTest::newRow("point in German") << "de" << qint64(1'572'864) << "1.5 MB";
        // 2684355 / 1048576 is 2.56, rounded to 2.6, and the digits stay Western ones in Arabic
        // too.
        QTest::newRow("point in Arabic") << "ar" << qint64(2'684'355) << "2.6 MB";
    }
    void fileSizes() {
        QFETCH(QString, locale);
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        // The locale must be in place before the text is built, since formatFileSize takes no
        // locale argument.
        awaitTask(setAppLocale(localeNamed(locale)));
        QCOMPARE(formatFileSize(bytes), text);
    }

    // Titles, the effective status and the state labels, in English and German.
    void titlesAndStates_data() {
        QTest::addColumn<QString>("locale");
        // Kind and status travel as int, and titlesAndStates casts them back to their enums. A
        // failed comparison of the effective status therefore prints plain numbers.
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("hasFile");
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("effective");
        QTest::addColumn<QString>("label");
        const int photo = int(RecordKind::photo);
        const int video = int(RecordKind::video);
        using S = RecordStatus;
        // With a file name present the title is that name, so neither the kind nor the status is
        // spelled out in it.
        QTest::newRow("complete photo: file name")
            << "en" << photo << int(S::complete) << true << "Cam_20250301_102030.jpg" << int(S::complete)
            << "Complete";
        QTest::newRow("complete video: file name")
            << "en" << video << int(S::complete) << true << "Cam_20250301_102030.mp4" << int(S::complete)
            << "Complete";
        // Title and label differ on purpose here. The title is built from the stored status,
        // complete, while the label follows the effective status, which becomes missingFile
        // because a complete record has no file name.
        QTest::newRow("complete without file: missing, stored status in title")
            << "en" << photo << int(S::complete) << false << "Photo \u2014 Complete" << int(S::missingFile)
            << "Missing file";
        QTest::newRow("video without file")
            << "en" << video << int(S::complete) << false << "Video \u2014 Complete" << int(S::missingFile)
            << "Missing file";
        // From here on a missing file name is normal, as the record is not complete yet. The
        // effective status then stays equal to the stored one.
        QTest::newRow("requested") << "en" << photo << int(S::requested) << false << "Photo \u2014 Requested"
                                   << int(S::requested) << "Requested";
        QTest::newRow("capturing") << "en" << photo << int(S::capturing) << false << "Photo \u2014 Capturing"
                                   << int(S::capturing) << "Capturing";
        QTest::newRow("recording") << "en" << video << int(S::recording) << false << "Video \u2014 Recording"
                                   << int(S::recording) << "Recording";
        QTest::newRow("finalizing") << "en" << video << int(S::finalizing) << false
                                    << "Video \u2014 Finalizing" << int(S::finalizing) << "Finalizing";
        QTest::newRow("awaiting transfer")
            << "en" << photo << int(S::awaitingTransfer) << false << "Photo \u2014 Waiting for transfer"
            << int(S::awaitingTransfer) << "Waiting for transfer";
        QTest::newRow("transferring")
            << "en" << photo << int(S::transferring) << false << "Photo \u2014 Transferring"
            << int(S::transferring) << "Transferring";
        QTest::newRow("failed") << "en" << video << int(S::failed) << false << "Video \u2014 Failed"
                                << int(S::failed) << "Failed";
        QTest::newRow("canceled") << "en" << photo << int(S::canceled) << false << "Photo \u2014 Canceled"
                                  << int(S::canceled) << "Canceled";
        // A stored missingFile is kept even though the record has a name. The name still serves as
        // the title, so the user can tell which file is gone.
        QTest::newRow("missing file with name")
            << "en" << photo << int(S::missingFile) << true << "Cam_20250301_102030.jpg"
            << int(S::missingFile) << "Missing file";
        // The expected texts use escapes for the dash and the umlaut, so they do not depend on the
        // encoding the compiler assumes for the source.
        QTest::newRow("de: awaiting transfer")
            << "de" << photo << int(S::awaitingTransfer) << false << "Foto \u2014 Wartet auf \u00dcbertragung"
            << int(S::awaitingTransfer) << "Wartet auf \u00dcbertragung";
        QTest::newRow("de: complete without file")
            << "de" << video << int(S::complete) << false << "Video \u2014 Abgeschlossen"
            << int(S::missingFile) << "Datei fehlt";
        QTest::newRow("de: canceled") << "de" << photo << int(S::canceled) << false
                                      << "Foto \u2014 Abgebrochen" << int(S::canceled) << "Abgebrochen";
    }
    void titlesAndStates() {
        QFETCH(QString, locale);
        QFETCH(int, kind);
        QFETCH(int, status);
        QFETCH(bool, hasFile);
        QFETCH(QString, title);
        QFETCH(int, effective);
        QFETCH(QString, label);
        awaitTask(setAppLocale(localeNamed(locale)));
        // Built directly: a complete record without a file name is what the views must cope with.
        RecordEntry record = requested(idFor(1), RecordKind(kind));
        // The status is overwritten directly, without the helpers that would also fill in the
        // fields belonging to it. That is how a row can pair any status with any file name.
        record.status = RecordStatus(status);
        // The time and kind given here produce the names in the rows: 10:20:30 on 1 March 2025
        // becomes 20250301_102030, with .jpg for a photo and .mp4 for a video.
        if (hasFile)
            record.mediaFileName =
                buildMediaFileName(QStringLiteral("Cam"), RecordKind(kind), at("2025-03-01T10:20:30Z"));
        QCOMPARE(recordTitle(record), title);
        QCOMPARE(int(effectiveRecordStatus(record)), effective);
        // The label is asked for with the effective status, as in the line above. With the stored
        // one, the rows for a complete record without a file would read Complete instead of
        // Missing file.
        QCOMPARE(recordStatusLabel(effectiveRecordStatus(record)), label);
    }

    void artifactLabels_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<int>("status"); // -1: no artifact
        QTest::addColumn<QString>("label");
        using A = WebcamArtifactStatus;
        // A record without any artifact reads the same as one whose artifact is only reserved: in
        // both cases nothing has been captured yet.
        QTest::newRow("no artifact") << "en" << -1 << "Requested";
        QTest::newRow("reserved") << "en" << int(A::reserved) << "Requested";
        QTest::newRow("capturing") << "en" << int(A::capturing) << "Capturing";
        QTest::newRow("recording") << "en" << int(A::recording) << "Recording";
        QTest::newRow("finalizing") << "en" << int(A::finalizing) << "Finalizing";
        QTest::newRow("awaitingTransfer") << "en" << int(A::awaitingTransfer) << "Waiting for transfer";
        QTest::newRow("transferring") << "en" << int(A::transferring) << "Transferring";
        QTest::newRow("complete") << "en" << int(A::complete) << "Complete";
        QTest::newRow("failed") << "en" << int(A::failed) << "Failed";
        QTest::newRow("canceled") << "en" << int(A::canceled) << "Canceled";
        QTest::newRow("de: no artifact") << "de" << -1 << "Angefordert";
        QTest::newRow("de: transferring") << "de" << int(A::transferring) << "Wird \u00fcbertragen";
    }
    void artifactLabels() {
        QFETCH(QString, locale);
        QFETCH(int, status);
        QFETCH(QString, label);
        awaitTask(setAppLocale(localeNamed(locale)));
        // The sign is tested before the cast, so -1 becomes an empty optional and never an enum
        // value outside the declared ones.
        const std::optional<WebcamArtifactStatus> artifact =
            status < 0 ? std::nullopt : std::optional(WebcamArtifactStatus(status));
        QCOMPARE(artifactStatusLabel(artifact), label);
    }

    // The local zone is UTC for this executable (see main).
    void subtitles_data() {
        // The columns use marker values for absent parts, because a table cell cannot be left out.
        // The subtitles slot turns them into empty optionals.
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("source"); // "-": none
        QTest::addColumn<qint64>("width");   // -1: none
        QTest::addColumn<qint64>("height");
        QTest::addColumn<qint64>("fileSize");
        QTest::addColumn<bool>("captured");
        QTest::addColumn<QString>("subtitle");
        // This is the narrow no-break space U+202F, which stands between the time and AM in the
        // English format. An ordinary space in the expected text would make the comparison fail
        // although both look alike.
        const QString nbsp = QStringLiteral("\u202f");
        // The name is one isolate; a size and a file size keep their left-to-right order in any line.
        const auto name = [](const QString &text) { return "\u2068" + text + "\u2069"; };
        // U+2066 starts a left-to-right isolate, while U+2068 in name lets the first strong
        // character decide the direction. Both are ended by U+2069. Sizes always read left to
        // right, but a source name may be in any script.
        const auto ltr = [](const QString &text) { return "\u2066" + text + "\u2069"; };
        // The order is source, dimensions, file size, time, with a bullet between neighbours.
        // 2516582 bytes are 2.4 MB.
        QTest::newRow("all parts") << "en"
                                   << "Office Mac" << qint64(1920) << qint64(1080) << qint64(2'516'582)
                                   << true
                                   << name("Office Mac") + " \u2022 " + ltr("1920\u00d71080") + " \u2022 " +
                                          ltr("2.4 MB") + " \u2022 3/1/2025 10:20" + nbsp + "AM";
        // Dimensions need both numbers. A width alone is dropped together with its separator, so
        // no half-filled pair and no double bullet appears.
        QTest::newRow("width without height: no dimensions")
            << "en"
            << "Office Mac" << qint64(1920) << qint64(-1) << qint64(-1) << true
            << name("Office Mac") + " \u2022 3/1/2025 10:20" + nbsp + "AM";
        // Without a capture time the subtitle falls back to the time of the request, and since
        // that is the only part left it has no bullet in front.
        QTest::newRow("never captured: request time")
            << "en"
            << "-" << qint64(-1) << qint64(-1) << qint64(-1) << false << "3/1/2025 10:20" + nbsp + "AM";
        QTest::newRow("no source") << "en"
                                   << "-" << qint64(640) << qint64(480) << qint64(512) << true
                                   << ltr("640\u00d7480") + " \u2022 " + ltr("512 B") +
                                          " \u2022 3/1/2025 10:20" + nbsp + "AM";
        // The name opens a right-to-left override and does not close it. The expected text has
        // U+202C added before the end of the isolate, so the override is closed within the name
        // itself. 77824 bytes are exactly 76 KB.
        QTest::newRow("override in the name closed inside it")
            << "en"
            << "\u202EOffice" << qint64(-1) << qint64(-1) << qint64(77'824) << true
            << name("\u202EOffice\u202C") + " \u2022 " + ltr("76 KB") + " \u2022 3/1/2025 10:20" + nbsp +
                   "AM";
        // Only the date and time follow the locale: day first, 24 hours and no AM. The file size
        // keeps its point.
        QTest::newRow("de") << "de"
                            << "B\u00fcro" << qint64(1920) << qint64(1080) << qint64(1'048'576) << true
                            << name("B\u00fcro") + " \u2022 " + ltr("1920\u00d71080") + " \u2022 " +
                                   ltr("1.0 MB") + " \u2022 1.3.2025 10:20";
    }
    void subtitles() {
        QFETCH(QString, locale);
        QFETCH(QString, source);
        QFETCH(qint64, width);
        QFETCH(qint64, height);
        QFETCH(qint64, fileSize);
        QFETCH(bool, captured);
        QFETCH(QString, subtitle);
        awaitTask(setAppLocale(localeNamed(locale)));
        // The request is made at 10:20:00 and the capture, where there is one, falls at 10:20:30.
        // The subtitle shows no seconds.
        RecordEntry record = requested(idFor(1), RecordKind::photo, at("2025-03-01T10:20:00Z"));
        if (captured)
            record.capturedAt = at("2025-03-01T10:20:30Z");
        // A negative cell leaves the field unset, which is not the same as storing 0 or -1 in it.
        if (width >= 0)
            record.width = width;
        if (height >= 0)
            record.height = height;
        if (fileSize >= 0)
            record.fileSize = fileSize;
        // The dash stands for no name at all, so that it stays distinct from an empty name.
        const std::optional<QString> name =
            source == QLatin1String("-") ? std::nullopt : std::optional(source);
        QCOMPARE(recordSubtitle(record, name), subtitle);
    }

    // Progress is looked up by record id across all sessions. The result is a fraction in whole
    // percent steps, at most 1.0, and empty when no session knows the id.
    void transferProgress() {
        TransferProgress first;
        first.fractions.insert(QStringLiteral("a"), 0.999);
        first.fractions.insert(QStringLiteral("over"), 1.7);
        TransferProgress second;
        second.fractions.insert(QStringLiteral("b"), 0.424);
        second.fractions.insert(QStringLiteral("a"), 0.1);
        const QMap<QString, TransferProgress> sessions{{QStringLiteral("s1"), first},
                                                       {QStringLiteral("s2"), second}};
        // Both sessions hold this id, with 0.999 and 0.1. The result comes from the first value,
        // which rounds to 100 percent; the second would give 0.1.
        QCOMPARE(recordTransferProgress(sessions, QStringLiteral("a")), std::optional(1.0));
        // 0.424 is 42.4 percent, rounded to 42 and returned as 0.42.
        QCOMPARE(recordTransferProgress(sessions, QStringLiteral("b")), std::optional(0.42));
        // A fraction of 1.7 is held at 1.0, so a view never has to show more than 100 percent.
        QCOMPARE(recordTransferProgress(sessions, QStringLiteral("over")), std::optional(1.0));
        // An unknown id gives an empty result rather than 0.0, so a view can tell a transfer that
        // is unknown from one that has just begun.
        QCOMPARE(recordTransferProgress(sessions, QStringLiteral("none")), std::nullopt);
    }

    // Cut at the limit, never inside a character that the eye sees as one.
    void sourceNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        // The limit is 32 UTF-16 units, of which the three dots take the last 3, so the cut falls
        // at index 29. After 28 letters exactly one unit is left before it, which puts a longer
        // character right across the cut.
        const QString a28(28, QLatin1Char('a'));
        const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467"); // 8 units
        QTest::newRow("32: whole") << QString(32, QLatin1Char('x')) << QString(32, QLatin1Char('x'));
        QTest::newRow("33: 29 and dots")
            << QString(33, QLatin1Char('x')) << QString(29, QLatin1Char('x')) + QStringLiteral("...");
        QTest::newRow("short") << "Office Mac"
                               << "Office Mac";
        // The emoji is a surrogate pair, so 30 + 2 gives 32 units. The length counts units and not
        // visible characters, and at the limit nothing is cut.
        QTest::newRow("32 units with an emoji: whole")
            << QString(30, QLatin1Char('a')) + "\U0001F600" << QString(30, QLatin1Char('a')) + "\U0001F600";
        // The pair fills units 28 and 29, and a cut at 29 would leave half of it. The cut moves
        // back to 28, so the result has 31 units.
        QTest::newRow("surrogate pair across the cut")
            << a28 + "\U0001F600bbbb" << a28 + QStringLiteral("...");
        // Here the pair fills units 27 and 28 and ends exactly at the cut, so it is kept whole and
        // the result uses all 32 units.
        QTest::newRow("surrogate pair ending at the cut") << QString(27, QLatin1Char('a')) + "\U0001F600bbbb"
                                                          << QString(27, QLatin1Char('a')) + "\U0001F600...";
        // The family is three emoji tied by joiners, units 25 to 32. The cut at 29 lies inside it,
        // so all 8 units go, although a cut between two code points was possible.
        QTest::newRow("emoji ZWJ sequence across the cut")
            << QString(25, QLatin1Char('a')) + family + "bb" << QString(25, QLatin1Char('a')) + "...";
        // A flag is two regional indicators of 2 units each. The cut moves back in front of both,
        // since one alone would no longer be a flag.
        QTest::newRow("flag across the cut")
            << a28 + "\U0001F1E9\U0001F1EAbbbb" << a28 + QStringLiteral("...");
        // The cut would fall between the letter and its accent. The letter goes as well, because
        // without the accent it would be a different character.
        QTest::newRow("combining mark right after the cut")
            << a28 + "e\u0301xyzw" << a28 + QStringLiteral("...");
        // 26 letters, the e and its two marks make 29 units, so the whole character fits in front
        // of the dots.
        QTest::newRow("combining marks before the cut") << QString(26, QLatin1Char('a')) + "e\u0301\u0323xyzw"
                                                        << QString(26, QLatin1Char('a')) + "e\u0301\u0323...";
    }
    void sourceNames() {
        QFETCH(QString, name);
        QFETCH(QString, shown);
        const QString result = truncateSourceName(name);
        QCOMPARE(result, shown);
        QVERIFY(result.size() <= sourceNameLimit);
        if (result != name) {
            // The three dots are not part of the original name, so what remains is the number of
            // units taken over from it.
            const qsizetype kept = result.size() - 3;
            // The position is checked in the uncut name. In the result the dots follow it, and
            // they would form a boundary even after half a character.
            QVERIFY(isGraphemeBoundary(name, kept));
        }
    }

    // A view never stops on a name that leaves the records folder: it shows no file, and says so once.
    void unsafeNames_data() {
        QTest::addColumn<QString>("media");  // "-": none
        QTest::addColumn<QString>("poster"); // "-": none
        QTest::newRow("parent segments") << "../outside.jpg"
                                         << "-";
        QTest::newRow("absolute") << "/etc/passwd"
                                  << "-";
        // The path starts inside the records folder but climbs two levels after going down one, so
        // it ends outside. Looking only at how a name begins would not catch this.
        QTest::newRow("inner parent segments") << "posters/../../x.jpg"
                                               << "-";
        // Only the poster leaves the folder here. The video must still get its file, so the two
        // names are judged separately.
        QTest::newRow("unsafe poster") << "Cam_20250301_102030.mp4"
                                       << "../../poster.jpg";
        // Two refused names in one record still give a single log entry, since the note is counted
        // per record and not per file.
        QTest::newRow("both unsafe") << "../a.mp4"
                                     << "/tmp/p.jpg";
    }
    void unsafeNames() {
        QFETCH(QString, media);
        QFETCH(QString, poster);
        QTemporaryDir dir;
        // The root is a subfolder of the temporary directory, so a name that climbs one level
        // would still land in a folder that the test removes.
        const QString root = dir.path() + QStringLiteral("/Records");
        QVERIFY(QDir().mkpath(root));
        // Each row's records are new to the process: the once-per-record note is process-wide.
        static int rows = 0;
        ++rows;
        // Each row takes two ids, an even one here and the odd one after it for the second record:
        // 102 and 103 for the first row, 104 and 105 for the next. No id is used twice, so an
        // earlier row cannot have used up the note.
        RecordEntry record = inStatus(idFor(100 + 2 * rows), RecordKind::video, RecordStatus::complete);
        record.mediaFileName = media == QLatin1String("-") ? std::nullopt : std::optional(media);
        record.posterFileName = poster == QLatin1String("-") ? std::nullopt : std::optional(poster);
        // This repeats the rule in simple form for the names in the table. The dash that stands
        // for no name matches neither test and so counts as not unsafe.
        const bool mediaUnsafe = media.contains(QLatin1String("..")) || media.startsWith(QLatin1Char('/'));
        const bool posterUnsafe = poster.contains(QLatin1String("..")) || poster.startsWith(QLatin1Char('/'));

        // The records layer still refuses such a name.
        if (mediaUnsafe)
            QVERIFY_THROWS_EXCEPTION(RecordPathError, resolveRecordPath(root, media));
        if (posterUnsafe)
            QVERIFY_THROWS_EXCEPTION(RecordPathError, resolveRecordPath(root, poster));

        // The capture begins after the direct calls to resolveRecordPath, so only what the view
        // functions log is counted.
        LogCapture logs(LogLevel::Warning);
        // Views are rebuilt many times for the same record. Three rounds show that the answer
        // stays the same while the note is written only once.
        for (int build = 0; build < 3; ++build) {
            std::optional<QString> file;
            std::optional<QString> posterFile;
            try {
                file = recordFile(root, record);
                posterFile = recordPosterFile(root, record);
            } catch (const std::exception &e) {
                QFAIL(qPrintable(QStringLiteral("a view build threw: ") + QString::fromUtf8(e.what())));
            }
            // Neither file exists on disk. A safe name is enough for a path, so these functions
            // decide by the name and do not look for the file.
            QCOMPARE(file.has_value(), !mediaUnsafe && media != QLatin1String("-"));
            QCOMPARE(posterFile.has_value(), !posterUnsafe && poster != QLatin1String("-"));
        }
        QCOMPARE(logs.records().size(), qsizetype(1));
        // The note has to carry the record's id, otherwise nobody could find the record it is
        // about.
        QVERIFY(logs.records().first().message.contains(record.id));
        // Another record with the same name is logged on its own.
        RecordEntry other = record;
        // Everything but the id is the same, so a second entry can only come from counting by id.
        other.id = idFor(101 + 2 * rows);
        recordFile(root, other);
        recordPosterFile(root, other);
        QCOMPARE(logs.records().size(), qsizetype(2));
    }

    // The counterpart to unsafeNames: media files lie directly in the root and posters in its
    // posters folder, named after the record's id. A record without names has no paths, and that
    // is not an error.
    void safeNames() {
        QTemporaryDir dir;
        const QString root = dir.path() + QStringLiteral("/Records");
        QVERIFY(QDir().mkpath(root));
        RecordEntry record = inStatus(idFor(7), RecordKind::video, RecordStatus::complete);
        record.posterFileName = recordPosterFileName(record.id);
        QCOMPARE(recordFile(root, record), std::optional(root + QLatin1Char('/') + *record.mediaFileName));
        QCOMPARE(recordPosterFile(root, record),
                 std::optional(root + QStringLiteral("/posters/") + record.id + QStringLiteral(".jpg")));
        record.mediaFileName.reset();
        record.posterFileName.reset();
        QCOMPARE(recordFile(root, record), std::nullopt);
        QCOMPARE(recordPosterFile(root, record), std::nullopt);
    }

    // A file URL names the same local path, also after a trip through its text form (as QML passes it).
    void fileUrls_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("hash") << "/tmp/Records/Studio #2_20250301_102030.jpg";
        QTest::newRow("question mark") << "/tmp/Records/What?_20250301_102030.mp4";
        // The name really contains the characters %25. Decoding the URL once too often would turn
        // them into a single percent sign and name another file.
        QTest::newRow("percent") << "/tmp/Records/100%25 Mac_20250301_102030.jpg";
        QTest::newRow("spaces") << "/tmp/My Records/Office Mac_20250301_102030.jpg";
        QTest::newRow("all of them") << "/tmp/R #1/a?b=c&d%20e #f_20250301_102030.jpg";
        QTest::newRow("non-ASCII") << "/tmp/Records/B\u00fcro \U0001F600_20250301_102030.jpg";
    }
    void fileUrls() {
        QFETCH(QString, path);
        const QUrl url = recordFileUrl(path);
        QVERIFY(url.isLocalFile());
        // An unescaped hash would start a fragment and an unescaped question mark a query. The
        // path would then end early, and an image or player would open the wrong file.
        QVERIFY(!url.hasFragment());
        QVERIFY(!url.hasQuery());
        QCOMPARE(url.toLocalFile(), path);
        // The readable text form leaves some characters unescaped. It must still keep the
        // delimiters and the percent sign escaped, or parsing it again would give another path.
        QCOMPARE(QUrl(url.toString()).toLocalFile(), path);
        // The fully encoded form makes the same trip, which also covers the umlaut and the emoji
        // as percent-encoded UTF-8.
        QCOMPARE(QUrl::fromEncoded(url.toEncoded()).toLocalFile(), path);
    }
};

int main(int argc, char *argv[]) {
    // Subtitles show local time: make it the same wherever the test runs.
    qputenv("TZ", "UTC");
    // The application object comes after the zone is set, so that nothing has used local time
    // before. A hand-written main is needed for this order, and the result of qExec becomes the
    // exit code.
    QApplication app(argc, argv);
    TestRecordTexts test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_record_texts.moc"
