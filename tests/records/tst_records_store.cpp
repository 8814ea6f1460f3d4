// The records store: its mutations, the durable metadata write, and the start-up reconciliation and
// upkeep of the records folder.

#include "records/record_metadata_store.h"
#include "records/record_paths.h"
#include "records/records_notifier.h"
#include "records_test_support.h"
#include "support/await_task.h"
#include "support/log_capture.h"
#include "webcam/protocol/webcam_protocol_error.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <utime.h>

using namespace records_test;
using S = RecordStatus;

namespace {

// Gives one test its own temporary tree, which QTemporaryDir deletes when the struct goes out of
// scope. The member order matters: root and temp are built from dir.path(), so dir must stay
// declared first. In the tests the Folder is declared before the store, so the store is destroyed
// while its folder still exists.
struct Folder {
    QTemporaryDir dir;
    QString root = dir.path() + QStringLiteral("/Records");
    QString temp = dir.path() + QStringLiteral("/capture-temp");
    // Shared with every store that open() makes, so a test can read the recorded steps, or switch
    // failWrites on, while the store is running.
    std::shared_ptr<RecordingFileOps> ops = std::make_shared<RecordingFileOps>();

    QString metadataPath(const QString &id) const {
        return root + QStringLiteral("/.metadata/") + id + ".json";
    }
    // Seeds metadata without passing ops, so these writes never appear in ops->steps and
    // failWrites does not affect them. It puts files on disk as an earlier run would have left
    // them, so call it before open().
    void store(const QList<RecordEntry> &entries) const {
        RecordMetadataStore(root).writeRecordMetadata(entries, {});
    }
    // Returns without waiting for the start-up work, which lets a test watch that work fail. The
    // clock is frozen at now, so all ages and creation times in a test are measured from one known
    // instant, by default 2025-03-02 10:00 UTC.
    std::unique_ptr<RecordsNotifier> open(UtcTime now = at("2025-03-02T10:00:00Z")) const {
        auto n = std::make_unique<RecordsNotifier>(RecordsNotifier::Options{
            .recordsRoot = root, .captureTempDirectory = temp, .fileOps = ops, .clock = [now] {
                return now;
            }});
        return n;
    }
    // Waits until the start-up work has finished, so anything it should find must be on disk
    // before this call. An initialization error is thrown from here.
    std::unique_ptr<RecordsNotifier> openReady() const {
        auto n = open();
        awaitTask(n->initialized());
        return n;
    }
    // Parses the file on disk instead of asking the store, so comparing its result with the
    // store's entry shows that the change was really persisted. A missing file throws and so
    // cannot pass for an empty entry.
    RecordEntry stored(const QString &id) const {
        QFile f(metadataPath(id));
        if (!f.open(QIODevice::ReadOnly))
            throw std::runtime_error("no metadata file");
        return RecordEntry::fromJsonText(QString::fromUtf8(f.readAll()));
    }
    // The entry must have a mediaFileName, since the optional is dereferenced without a check.
    void writeMedia(const RecordEntry &e, const QByteArray &bytes) const {
        writeFile(root + QLatin1Char('/') + *e.mediaFileName, bytes);
    }
};

// Turns the outcome of a task into a value to compare: the code if it failed with
// RecordOperationError, nullopt if it succeeded. Any other exception passes through, so an
// unexpected kind of failure is not mistaken for a rejection.
template <typename T> std::optional<RecordOperationCode> operationCode(QCoro::Task<T> task) {
    try {
        awaitTask(std::move(task));
    } catch (const RecordOperationError &e) {
        return e.code();
    }
    return std::nullopt;
}

// Sets the file's time relative to now in whole seconds, because utime takes nothing finer. With
// now at 10:00:00, 3600 gives 09:00:00, and a negative value such as -60 gives 10:01:00, which is
// after now.
void setModified(const QString &path, qint64 secondsAgoFrom, UtcTime now) {
    const time_t t = time_t(now.micros() / 1'000'000 - secondsAgoFrom);
    struct utimbuf times {
        t, t
    };
    QVERIFY(::utime(QFile::encodeName(path).constData(), &times) == 0);
}

} // namespace

// Each test builds its own Folder, so no state passes from one to the next and they can run singly
// or in any order. Functions ending in _data supply the rows for the test of the same name.
class TestRecordsStore : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void atomicWriteOrder() {
        Folder f;
        const RecordEntry e = requested(idFor(1));
        RecordMetadataStore(f.root, f.ops).writeRecordMetadata({e}, {});
        const QString name = idFor(1) + QStringLiteral(".json");
        // The order is what makes the write survive a crash. The content is synced before the
        // rename, so the final name never stands for half-written data, and the folder is synced
        // last because the rename itself is a change to the folder. Swapping any two steps breaks
        // one of these guarantees.
        QCOMPARE(f.ops->steps, QStringList({QStringLiteral("open ") + name + ".part", "write", "fsync file",
                                            QStringLiteral("rename ") + name + ".part -> " + name,
                                            "fsync folder .metadata"}));
        QCOMPARE(f.stored(idFor(1)), e);
        QVERIFY(!QFileInfo::exists(f.metadataPath(idFor(1)) + ".part"));
        // A link in place of the metadata file is refused, not written through.
        QVERIFY(QFile::link(f.dir.path() + "/elsewhere.json", f.metadataPath(idFor(2))));
        QVERIFY_THROWS_EXCEPTION(RecordPathError,
                                 RecordMetadataStore(f.root).writeRecordMetadata({requested(idFor(2))}, {}));
        // The link points to a file that does not exist, so a write that followed the link would
        // have created it here.
        QVERIFY(!QFileInfo::exists(f.dir.path() + "/elsewhere.json"));
    }

    void createAndStatus() {
        Folder f;
        auto store = f.openReady();
        QVERIFY(store->isReady());
        const RecordEntry created =
            awaitTask(store->createRecord(idFor(1), RecordKind::photo, CaptureQuality::standard,
                                          QStringLiteral("fp"), QStringLiteral("Cam"), {}));
        QCOMPARE(f.stored(idFor(1)), created);
        // Clears the steps of the first create, so that the empty list checked below shows that
        // the repeated create did no file work at all.
        f.ops->steps.clear();
        // Creating the same id again with the same kind, quality and fingerprint returns the
        // existing entry unchanged. The differing text "Other" neither causes a conflict nor
        // replaces "Cam".
        QCOMPARE(awaitTask(store->createRecord(idFor(1), RecordKind::photo, CaptureQuality::standard,
                                               QStringLiteral("fp"), QStringLiteral("Other"), {})),
                 created);
        QVERIFY(f.ops->steps.isEmpty());
        // Here the quality differs from the stored entry, and that turns the repeat into a
        // conflict. The absent name cannot be the cause, as the call above shows that a different
        // name is accepted.
        QCOMPARE(operationCode(store->createRecord(idFor(1), RecordKind::photo, CaptureQuality::high,
                                                   QStringLiteral("fp"), {}, {})),
                 RecordOperationCode::conflict);
        // Same microsecond: by id.
        awaitTask(store->createRecord(idFor(0), RecordKind::photo, CaptureQuality::standard, {}, {}, {}));
        // The frozen clock gives both records the same creation time, so idFor(0) comes first
        // although it was added second.
        QCOMPARE(store->state().first().id, idFor(0));

        awaitTask(store->setRecordStatus(idFor(1), S::capturing, {.capturedAt = at("2025-03-02T10:00:01Z")}));
        const RecordEntry finalizing = awaitTask(store->setRecordStatus(idFor(1), S::finalizing));
        QCOMPARE(f.stored(idFor(1)), finalizing);

        LogCapture log;
        // With the last argument true, a step backwards from finalizing is tolerated: the call
        // returns the current entry and logs nothing. The same call without it, just below, is
        // refused and logged.
        QCOMPARE(awaitTask(store->setRecordStatus(idFor(1), S::capturing, {}, true)), finalizing);
        QVERIFY(log.messages("RecordsProvider", LogLevel::Warning).isEmpty());
        QCOMPARE(operationCode(store->setRecordStatus(idFor(1), S::capturing)),
                 RecordOperationCode::invalidState);
        // The whole list is compared, so exactly one warning may have been logged up to this
        // point. That is why this check comes before the next rejected transition.
        QCOMPARE(log.messages("RecordsProvider", LogLevel::Warning),
                 QStringList(QStringLiteral("Rejected an invalid Record transition: id=") + idFor(1) +
                             ", current=finalizing, next=capturing"));
        // Even from finalizing, complete cannot be reached through setRecordStatus. A record gets
        // there through commitRecordComplete, which checks the media file first.
        QCOMPARE(operationCode(store->setRecordStatus(idFor(1), S::complete)),
                 RecordOperationCode::invalidState);
        QCOMPARE(operationCode(store->setRecordStatus(idFor(9), S::failed)), RecordOperationCode::notFound);
        try {
            store->findRecordOrThrow(idFor(9));
            QFAIL("found");
        } catch (const WebcamProtocolError &e) {
            QCOMPARE(e.code(), QStringLiteral("artifact-not-found"));
        }
        // Removal works from finalizing as well, without a prior change to canceled. It takes the
        // metadata file along and leaves only idFor(0) in the list.
        QVERIFY(awaitTask(store->removeCanceledRecord(idFor(1))));
        QVERIFY(!QFileInfo::exists(f.metadataPath(idFor(1))));
        QCOMPARE(store->state().size(), 1);

        store->dispose();
        try {
            // The call and the await are both inside the try, so the error is accepted whether it
            // is thrown at once or carried by the task.
            awaitTask(store->createRecord(idFor(5), RecordKind::photo, CaptureQuality::standard, {}, {}, {}));
            QFAIL("created after dispose");
        } catch (const StateError &e) {
            QCOMPARE(e.message(), QStringLiteral("Records provider is disposed"));
        }
    }

    void commit() {
        Folder f;
        auto store = f.openReady();
        awaitTask(store->createRecord(idFor(1), RecordKind::photo, CaptureQuality::standard, {},
                                      QStringLiteral("Cam"), {}));
        awaitTask(store->setRecordStatus(idFor(1), S::capturing, {.capturedAt = at("2025-03-01T10:20:30Z")}));
        awaitTask(store->setRecordStatus(idFor(1), S::finalizing));
        const QString media = QStringLiteral("Cam_20250301_102030.jpg");
        // The file holds 99 bytes while the commit below claims 100, so the first attempt must
        // fail on size alone. The status check after it shows that a refused commit leaves the
        // record in finalizing, ready for another try.
        writeFile(f.root + "/" + media, QByteArray(99, 'x'));
        RecordCommit c{.id = idFor(1),
                       .mediaFileName = media,
                       .fileSize = 100,
                       .sha256 = QString(64, 'a'),
                       .width = 64,
                       .height = 48,
                       .completedAt = at("2025-03-02T10:00:00Z")};
        QCOMPARE(operationCode(store->commitRecordComplete(c)), RecordOperationCode::fileSizeMismatch);
        QCOMPARE(store->recordById(idFor(1))->status, S::finalizing);
        c.fileSize = 99;
        RecordCommit withPoster = c;
        withPoster.posterFileName = recordPosterFileName(idFor(1));
        // Any RecordOperationError code passes here. The commit names a poster although no poster
        // file was written and the record is a photo.
        QVERIFY(operationCode(store->commitRecordComplete(withPoster)));

        // The metadata write fails: the list keeps the old entry, which stays dirty for the next persist.
        const RecordEntry before = *store->recordById(idFor(1));
        f.ops->failWrites = true;
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, awaitTask(store->commitRecordComplete(c)));
        QCOMPARE(*store->recordById(idFor(1)), before);
        f.ops->failWrites = false;
        // With writes working again, the flush must leave the finalizing entry on disk and not the
        // complete one whose write failed.
        awaitTask(store->flushRecords());
        QCOMPARE(f.stored(idFor(1)), before);

        // The very same commit now succeeds, so a failed metadata write does not use up the
        // record's chance to complete.
        const RecordEntry done = awaitTask(store->commitRecordComplete(c));
        QCOMPARE(done.status, S::complete);
        QCOMPARE(f.stored(idFor(1)), done);
        QVERIFY(awaitTask(store->isRecordMediaAvailable(idFor(1))));
    }

    void deletion() {
        Folder f;
        const RecordEntry gone =
            inStatus(idFor(1), RecordKind::photo, S::complete, at("2025-03-01T10:00:00Z"));
        RecordEntry kept = inStatus(idFor(3), RecordKind::photo, S::complete, at("2025-03-01T09:00:00Z"));
        // Gives the second record a file name of its own, so removing the first record's media
        // below does not take this one's away.
        kept = withStatus(kept, S::complete, {.mediaFileName = QStringLiteral("Cam_20250301_102030-2.jpg")});
        f.store({gone, kept});
        f.writeMedia(gone, "x");
        f.writeMedia(kept, "x");
        auto store = f.openReady();
        // The file is removed only after the start has finished. Done earlier, the start itself
        // would mark the record as missingFile and the delete would never meet a complete record
        // without its file.
        QVERIFY(QFile::remove(f.root + "/" + *gone.mediaFileName));
        // Still in progress: cannot be deleted.
        awaitTask(store->createRecord(idFor(2), RecordKind::photo, CaptureQuality::standard, {}, {}, {}));

        // Of the four ids, idFor(3) is the one deletion and two others count as failures, so one
        // id appears in neither count. A complete record whose media has vanished is not dropped
        // at once: it is first turned into missingFile, in the list and on disk.
        const RecordsDeleteResult first =
            awaitTask(store->deleteRecordsByIds({idFor(1), idFor(2), idFor(3), idFor(9)}));
        QCOMPARE(first.deletedCount, 1);
        QCOMPARE(first.failedCount, 2);
        QCOMPARE(store->recordById(idFor(1))->status, S::missingFile);
        QCOMPARE(f.stored(idFor(1)).status, S::missingFile);
        QVERIFY(!store->recordById(idFor(3)));
        QVERIFY(!QFileInfo::exists(f.root + "/" + *kept.mediaFileName));
        // The second request finds the record already marked missingFile, so there is no media
        // left to wait for: it counts as a deletion and the metadata file goes too.
        QCOMPARE(awaitTask(store->deleteRecordsByIds({idFor(1)})), (RecordsDeleteResult{1, 0}));
        QVERIFY(!QFileInfo::exists(f.metadataPath(idFor(1))));
    }

    void availability() {
        Folder f;
        const RecordEntry e = inStatus(idFor(1), RecordKind::photo, S::complete);
        f.store({e});
        f.writeMedia(e, "x");
        auto store = f.openReady();
        // This first check finds the file and starts the 5-second interval that makes the refresh
        // after the removal do nothing.
        awaitTask(store->refreshRecordAvailability());
        QCOMPARE(store->recordById(idFor(1))->status, S::complete);
        QVERIFY(QFile::remove(f.root + "/" + *e.mediaFileName));
        awaitTask(store->refreshRecordAvailability()); // within 5 s of the last: no check
        QCOMPARE(store->recordById(idFor(1))->status, S::complete);
        // Asking about a single record ignores that interval. It looks at the disk, and it also
        // updates the entry and its metadata file when the media is gone.
        QVERIFY(!awaitTask(store->isRecordMediaAvailable(idFor(1))));
        QCOMPARE(store->recordById(idFor(1))->status, S::missingFile);
        QCOMPARE(f.stored(idFor(1)).status, S::missingFile);
    }

    // What a restart finds, and what the store makes of it.
    void reconciliation() {
        Folder f;
        const RecordEntry transferring = inStatus(idFor(1), RecordKind::video, S::transferring);
        const RecordEntry requestedOnly = requested(idFor(2));
        const RecordEntry canceled = inStatus(idFor(3), RecordKind::photo, S::canceled);
        const RecordEntry completeGone = inStatus(idFor(4), RecordKind::photo, S::complete);
        RecordEntry missingBack = inStatus(idFor(5), RecordKind::photo, S::missingFile);
        missingBack = withStatus(missingBack, S::missingFile,
                                 {.mediaFileName = QStringLiteral("Cam_20250301_102030-5.jpg")});
        RecordEntry withPoster =
            withStatus(inStatus(idFor(6), RecordKind::video, S::transferring), S::transferring,
                       {.posterFileName = recordPosterFileName(idFor(6))});
        f.store({transferring, requestedOnly, canceled, completeGone, missingBack, withPoster});
        // Only the record marked missingFile gets its media written. The complete one is left
        // without, so each of the two contradicts its stored status.
        f.writeMedia(missingBack, "x");
        writeFile(f.root + "/" + recordPosterFileName(idFor(6)), "poster");
        writeFile(f.root + "/" + recordPosterFileName(idFor(7)), "orphan");
        // Near misses for the poster clean-up: a name of the right length in upper case, and below
        // it a directory with a valid poster name. Both must survive, so the clean-up may match
        // neither loosely by length nor by name alone.
        writeFile(f.root + "/posters/" + QString(32, QLatin1Char('A')) + ".jpg", "upper");
        QVERIFY(QDir().mkpath(f.root + "/posters/" + idFor(9) + ".jpg"));
        QVERIFY(QDir().mkpath(f.root + "/sub"));
        writeFile(f.root + "/sub/Cam." + idFor(1) + ".uploading.mp4", "left");
        writeFile(f.root + "/Cam." + idFor(1) + ".uploading.jpg", "left");
        writeFile(f.metadataPath(idFor(11)) + ".part", "{");
        writeFile(f.root + "/.metadata/notes.txt", "hello");

        // Must equal the default time of Folder::open, because the store measures the ages set
        // below against its own clock.
        const UtcTime now = at("2025-03-02T10:00:00Z");
        QVERIFY(QDir().mkpath(f.temp));
        const QString oldPhoto = f.temp + "/01234567-89ab-cdef-0123-456789abcdef.jpg";
        const QString newPhoto = f.temp + "/11234567-89ab-cdef-0123-456789abcdef_poster.jpg";
        const QString notes = f.temp + "/notes.txt";
        for (const QString &p : {oldPhoto, newPhoto, notes})
            writeFile(p, "x");
        // The two photos lie on either side of the age limit: 25 hours is removed and 23 hours is
        // kept. The notes file is older than both yet stays, which shows that the name is checked
        // as well as the age.
        setModified(oldPhoto, 25 * 3600, now);
        setModified(newPhoto, 23 * 3600, now);
        setModified(notes, 48 * 3600, now);

        auto store = f.openReady();
        // Looks the record up anew on each call and dereferences the result, so use it only for
        // ids that are still in the list.
        auto status = [&](int n) { return store->recordById(idFor(n))->status; };
        QCOMPARE(status(1), S::failed);
        QCOMPARE(store->recordById(idFor(1))->errorCode, QStringLiteral("transfer-expired"));
        QCOMPARE(f.stored(idFor(1)).status, S::failed);
        QCOMPARE(status(2), S::failed);
        // A canceled record is not turned into failed like the unfinished ones: both its entry and
        // its metadata file are removed.
        QVERIFY(!store->recordById(idFor(3)));
        QVERIFY(!QFileInfo::exists(f.metadataPath(idFor(3))));
        QCOMPARE(status(4), S::missingFile);
        QCOMPARE(f.stored(idFor(4)).status, S::missingFile);
        // The media is back on disk, yet the start does not restore the record to complete.
        QCOMPARE(status(5), S::missingFile);
        // A transfer with its poster expires too; the poster goes with the orphan clean-up.
        QCOMPARE(status(6), S::failed);
        QVERIFY(!store->recordById(idFor(6))->posterFileName);
        QVERIFY(!QFileInfo::exists(f.root + "/" + recordPosterFileName(idFor(6))));
        QVERIFY(!QFileInfo::exists(f.root + "/" + recordPosterFileName(idFor(7))));
        QVERIFY(QFileInfo::exists(f.root + "/posters/" + QString(32, QLatin1Char('A')) + ".jpg"));
        QVERIFY(QFileInfo(f.root + "/posters/" + idFor(9) + ".jpg").isDir());
        QVERIFY(!QFileInfo::exists(f.root + "/sub/Cam." + idFor(1) + ".uploading.mp4"));
        QVERIFY(!QFileInfo::exists(f.root + "/Cam." + idFor(1) + ".uploading.jpg"));
        QVERIFY(!QFileInfo::exists(f.metadataPath(idFor(11)) + ".part"));
        QVERIFY(QFileInfo::exists(f.root + "/.metadata/notes.txt"));
        // The foreign notes.txt in the metadata folder is neither deleted nor counted as invalid
        // metadata.
        QVERIFY(!store->foundInvalidMetadata());
        QVERIFY(!QFileInfo::exists(oldPhoto));
        QVERIFY(QFileInfo::exists(newPhoto));
        QVERIFY(QFileInfo::exists(notes));
    }

    // A crash between a media file's rename into the folder and its record's commit leaves a file that no
    // record names: the next start removes it when it is older than the start (no upload can own it then),
    // and nothing else.
    void orphanMediaAtStart_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("secondsBeforeStart"); // negative: modified after the start
        QTest::addColumn<bool>("named");
        QTest::addColumn<bool>("unreadableMetadata");
        QTest::addColumn<bool>("removed");
        const QString video = QStringLiteral("Cam_20250301_102030.mp4");
        QTest::newRow("named by no record") << video << qint64(3600) << false << false << true;
        QTest::newRow("a second before the start") << video << qint64(1) << false << false << true;
        // The boundary is strict: a file modified exactly at the start is not older than it and
        // stays, while one second earlier, in the row above, is enough for removal.
        QTest::newRow("modified at the start") << video << qint64(0) << false << false << false;
        QTest::newRow("modified after the start") << video << qint64(-60) << false << false << false;
        QTest::newRow("numbered photo")
            << QStringLiteral("Cam_20250301_102030-2.jpg") << qint64(3600) << false << false << true;
        QTest::newRow("named by a record") << video << qint64(3600) << true << false << false;
        QTest::newRow("not a media name of ours")
            << QStringLiteral("holiday.jpg") << qint64(3600) << false << false << false;
        // A metadata file that cannot be read might be the one that names this media, so nothing
        // is known to be an orphan and the file stays.
        QTest::newRow("an unreadable metadata file") << video << qint64(3600) << false << true << false;
    }
    void orphanMediaAtStart() {
        QFETCH(QString, name);
        QFETCH(qint64, secondsBeforeStart);
        QFETCH(bool, named);
        QFETCH(bool, unreadableMetadata);
        QFETCH(bool, removed);
        Folder f;
        // The record whose upload was cut off between rename and commit, or one that names the file.
        RecordEntry record = inStatus(idFor(1), RecordKind::video, named ? S::complete : S::transferring);
        if (named)
            record = withStatus(record, S::complete, {.mediaFileName = name});
        f.store({record});
        if (unreadableMetadata)
            writeFile(f.metadataPath(idFor(2)), "{not json");
        const QString path = f.root + QLatin1Char('/') + name;
        writeFile(path, "media");
        const UtcTime start = at("2025-03-02T10:00:00Z");
        // Must come after the write, which would set the time to the present again. The start
        // value has to match the clock that openReady() uses.
        setModified(path, secondsBeforeStart, start);

        auto store = f.openReady();
        QCOMPARE(!QFileInfo::exists(path), removed);
        // The interrupted transfer fails in every row without a naming record, whether or not its
        // file was removed.
        QCOMPARE(store->recordById(idFor(1))->status, named ? S::complete : S::failed);
    }

    // fsync of files and folders and the folder walks run on a worker: a slow disk never stalls the UI
    // thread. The metadata of one record still reaches disk in commit order.
    void fileWorkLeavesTheUiThread() {
        Folder f;
        // The seed gives the start one job of each kind: a canceled record to drop, an upload
        // remnant in a subfolder and an orphan poster. The three "remove" checks below prove that
        // the jobs ran through ops, so the empty onUiThread list means something.
        f.store({inStatus(idFor(3), RecordKind::photo, S::canceled)});
        QVERIFY(QDir().mkpath(f.root + "/sub"));
        writeFile(f.root + "/sub/Cam." + idFor(1) + ".uploading.mp4", "left");
        writeFile(f.root + "/" + recordPosterFileName(idFor(7)), "orphan");
        auto store = f.openReady();
        QCOMPARE(f.ops->onUiThread, QStringList());
        QVERIFY(f.ops->steps.contains("remove Cam." + idFor(1) + ".uploading.mp4"));
        QVERIFY(f.ops->steps.contains("remove " + idFor(7) + ".jpg"));
        QVERIFY(f.ops->steps.contains("remove " + idFor(3) + ".json"));

        f.ops->steps.clear();
        // The three changes are issued without waiting in between, so each must already see the
        // status set by the one before, while its file may still be on its way to disk.
        auto created = store->createRecord(idFor(1), RecordKind::photo, CaptureQuality::standard, {},
                                           QStringLiteral("Cam"), {});
        auto capturing =
            store->setRecordStatus(idFor(1), S::capturing, {.capturedAt = at("2025-03-02T10:00:01Z")});
        auto failed = store->setRecordStatus(idFor(1), S::failed, {.errorCode = QStringLiteral("x")});
        awaitTask(std::move(created));
        awaitTask(std::move(capturing));
        const RecordEntry last = awaitTask(std::move(failed));
        QCOMPARE(f.stored(idFor(1)), last);
        // One rename for each change: the writes are not merged, and the file ends up holding the
        // last one.
        QCOMPARE(f.ops->steps.filter(QStringLiteral("rename ")).size(), 3);
        QCOMPARE(f.ops->onUiThread, QStringList());
    }

    // One unreadable file is set aside with a WARNING; the others load, and every poster stays.
    void unreadableMetadata() {
        Folder f;
        const RecordEntry good = inStatus(idFor(1), RecordKind::photo, S::failed);
        f.store({good});
        writeFile(f.metadataPath(idFor(2)), "{not json");
        QByteArray big = good.toJsonText().toUtf8();
        big.replace(idFor(1).toUtf8(), idFor(3).toUtf8());
        big.chop(1);
        // Fills the file to one byte over the limit. The text has lost its closing brace, the pad
        // key adds 8 bytes and the ending 2, hence the 10. From 300 bytes, the padding is 65,227
        // spaces, and 300 + 8 + 65,227 + 2 = 65,537.
        big += ",\"pad\":\"" + QByteArray(65'536 - big.size() - 10 + 1, ' ') + "\"}";
        QCOMPARE(big.size(), 65'537);
        writeFile(f.metadataPath(idFor(3)), big);
        writeFile(f.root + "/" + recordPosterFileName(idFor(7)), "orphan");
        LogCapture log;
        auto store = f.openReady();
        QCOMPARE(store->state().size(), 1);
        QVERIFY(store->foundInvalidMetadata());
        QCOMPARE(log.messages("RecordsProvider", LogLevel::Warning).size(), 2);
        QVERIFY(QFileInfo::exists(f.metadataPath(idFor(2))));
        // The poster's record could be one of the two that did not load, so the orphan clean-up
        // leaves it alone.
        QVERIFY(QFileInfo::exists(f.root + "/" + recordPosterFileName(idFor(7))));

        // At the limit it loads.
        big.remove(big.size() - 3, 1);
        writeFile(f.metadataPath(idFor(3)), big);
        // A fresh store reads the folder again and finds the good record and the padded one; the
        // broken file is still set aside.
        QCOMPARE(f.openReady()->state().size(), 2);
    }

    // Bytes that are not UTF-8 inside a text field: the file is set aside as unreadable rather than loaded
    // with replacement characters in the name.
    void undecodableMetadata_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("loads");
        QTest::newRow("two-byte letter") << QByteArray("\xC3\xA9") << true;
        QTest::newRow("four-byte symbol") << QByteArray("\xF0\x9F\x93\xB7") << true;
        QTest::newRow("byte 0xFF") << QByteArray("\xFF") << false;
        QTest::newRow("lone continuation") << QByteArray("\x80") << false;
        // The next byte in the file is the "c" of "cam", which cannot continue the sequence.
        QTest::newRow("truncated sequence") << QByteArray("\xC3") << false;
        QTest::newRow("overlong slash") << QByteArray("\xC0\xAF") << false;
        QTest::newRow("encoded surrogate") << QByteArray("\xED\xA0\x80") << false;
        QTest::newRow("beyond U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << false;
    }
    void undecodableMetadata() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, loads);
        Folder f;
        const RecordEntry entry = inStatus(idFor(1), RecordKind::photo, S::failed);
        f.store({entry});
        QByteArray text = entry.toJsonText().toUtf8();
        const QByteArray name = "\"webcamName\":\"Webcam\"";
        // Guards the replacement below: if the serialized form changed, nothing would be replaced
        // and the rows would test an intact file.
        QVERIFY(text.contains(name));
        // The bytes are spliced into the encoded text because a QString could not carry the
        // malformed sequences through to the file.
        text.replace(name, "\"webcamName\":\"Web" + bytes + "cam\"");
        writeFile(f.metadataPath(idFor(1)), text);
        const LoadedRecords loaded = RecordMetadataStore(f.root).loadAllRecords();
        QCOMPARE(loaded.foundInvalid, !loads);
        if (loads) {
            QCOMPARE(loaded.entries.size(), 1);
            QCOMPARE(loaded.entries[0].webcamName, QString::fromUtf8("Web" + bytes + "cam"));
            return;
        }
        QVERIFY(loaded.entries.isEmpty());
        QCOMPARE(loaded.skipped.size(), 1);
        QVERIFY(loaded.skipped[0].startsWith(idFor(1) + ".json: "));
        // Set aside, not deleted or rewritten.
        QFile kept(f.metadataPath(idFor(1)));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), text);
    }

    // A large folder is read by several threads: the list is still whole and in order, and a broken
    // file among them is still reported.
    void largeFolder() {
        Folder f;
        QList<RecordEntry> entries;
        // The times repeat every 7 entries, so about 157 records share each second and the order
        // within a second depends on the tie-break. A merge that merely joined the threads'
        // results would fail.
        for (int i = 0; i < 1'100; ++i)
            entries.append(inStatus(idFor(i + 1), RecordKind::photo, S::failed,
                                    at("2025-03-01T10:00:00Z").addMillis(i % 7 * 1000)));
        f.store(entries);
        // Valid JSON, but an array instead of an entry, under an id outside the 1 to 1,100 used
        // above.
        writeFile(f.metadataPath(idFor(5'000)), "[]");
        const LoadedRecords loaded = RecordMetadataStore(f.root).loadAllRecords();
        std::sort(entries.begin(), entries.end(), compareRecords);
        QCOMPARE(loaded.entries, entries);
        QVERIFY(loaded.foundInvalid);
        QCOMPARE(loaded.skipped.size(), 1);
    }

    void linkedFoldersFailTheLoad() {
        Folder f;
        QVERIFY(QDir().mkpath(f.dir.path() + "/elsewhere"));
        // The capture temp folder is itself a link here, which makes the whole start fail instead
        // of just skipping that clean-up.
        QVERIFY(QFile::link(f.dir.path() + "/elsewhere", f.temp));
        LogCapture log;
        auto store = f.open();
        QVERIFY_THROWS_EXCEPTION(RecordPathError, awaitTask(store->initialized()));
        QVERIFY(!store->isReady());
        QCOMPARE(log.messages("RecordsProvider", LogLevel::Severe),
                 QStringList("Records initialization failed"));
        // The failed start is remembered: a later flush throws the same kind of error instead of
        // writing.
        QVERIFY_THROWS_EXCEPTION(RecordPathError, awaitTask(store->flushRecords()));

        Folder g;
        QVERIFY(QDir().mkpath(g.dir.path() + "/elsewhere"));
        QVERIFY(QFile::link(g.dir.path() + "/elsewhere", g.root));
        auto second = g.open();
        QVERIFY_THROWS_EXCEPTION(RecordPathError, awaitTask(second->initialized()));
        // The records root is the link this time. The target must stay empty, so the refusal has
        // to come before any folder is created beneath the root.
        QVERIFY(QDir(g.dir.path() + "/elsewhere").isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestRecordsStore)
#include "tst_records_store.moc"
