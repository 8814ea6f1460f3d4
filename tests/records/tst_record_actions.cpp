// The record actions on small stores: deleting a selection, saving into a folder with names taken,
// retry and cancel by record and lease state, and which records may go to another application. The
// platform calls (default application, pickers, share) are observed through the platform interface.

#include "i18n/app_locale_settings.h"
#include "i18n/app_translations.h"
#include "records/artifact_transfer_service.h"
#include "records/record_actions.h"
#include "records/record_export.h"
#include "records/record_metadata_store.h"
#include "records/record_paths.h"
#include "records_test_support.h"
#include "support/log_capture.h"
#include "transfer_test_support.h"
#include "webcam/session/outgoing_sessions.h"
#include "webcam/session/transfer_trace_adapter.h"
#include "webcam/session/webcam_session_coordinator.h"

#include <QDir>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <sys/stat.h>

using namespace transfer_test;
using records_test::writeFile;

namespace {

// Fixed ids for the lease tests. One lease is looked up by its session id, so the same constant
// must be used when it is created, filled and read back.
const QString session = hexId(0x51);
const QString peerId = hexId(0xd1);

// The platform as the actions see it: answers scripted by the test, every call written down.
struct FakePlatform : RecordFilePlatform {
    // Each entry is a verb, a space and the argument, in the order of the calls. Tests compare
    // whole strings, so a changed verb here has to be changed in the tables as well.
    QStringList calls;
    // Without a value this stands for a folder dialog the user canceled; saveLocation works the
    // same way for the save dialog.
    std::optional<QString> folder;
    std::optional<QString> saveLocation;
    bool shareFails = false;
    QString galleryFailsFor;    // a path whose gallery save fails
    bool noApplication = false; // no application opens a file

    bool openFile(const QString &path) override {
        calls << QStringLiteral("open ") + path;
        return !noApplication;
    }
    bool openFolder(const QString &path) override {
        calls << QStringLiteral("openFolder ") + path;
        return true;
    }
    QCoro::Task<std::optional<QString>> askSaveLocation(QString suggestedName) override {
        calls << QStringLiteral("askSaveLocation ") + suggestedName;
        co_return saveLocation;
    }
    QCoro::Task<std::optional<QString>> askFolder(QString confirmLabel) override {
        calls << QStringLiteral("askFolder ") + confirmLabel;
        co_return folder;
    }
    QCoro::Task<ShareResult> shareFiles(QStringList paths, QRectF) override {
        // One call makes one entry however many files it carries: two files read "share a,b". The
        // entry is written before the throw, so a share that fails still counts as a call, and the
        // table of openAndShare relies on that.
        calls << QStringLiteral("share ") + paths.join(u',');
        if (shareFails)
            throw StateError(QStringLiteral("no clipboard"));
        co_return ShareResult::copiedToClipboard;
    }
    QCoro::Task<> saveToGallery(QString path, RecordKind) override {
        // Also written down before the failure, which lets saveSelectionToGallery count three
        // attempts with two successes. The default empty galleryFailsFor matches no record's path.
        calls << QStringLiteral("gallery ") + path;
        if (path == galleryFailsFor)
            throw StateError(QStringLiteral("gallery refused"));
        co_return;
    }
    bool openGallery() override {
        calls << QStringLiteral("openGallery");
        return true;
    }
};

// Stands in for the records page: it answers the dialogs from the fields below and keeps what was
// said and asked. It reports itself as mounted at all times, so the actions are not tested against
// a page that has gone.
struct FakePage : RecordsPageHost {
    QStringList shown; // "error: ..." / "message: ..." in order
    QStringList asked; // dialog titles and overwrite names
    bool confirmAnswer = true;
    // No value means the dialog was canceled, false keeps both files and true overwrites.
    std::optional<bool> overwriteAnswer;
    // The button of the latest message. A message without one clears it, while showError leaves it
    // alone. Tests press it through onPressed.
    std::optional<SnackBarAction> lastAction;

    bool isMounted() const override { return true; }
    void showError(const QString &text) override { shown << QStringLiteral("error: ") + text; }
    void showMessage(const QString &text, std::optional<SnackBarAction> action) override {
        shown << QStringLiteral("message: ") + text;
        lastAction = std::move(action);
    }
    void hideSnackBar() override {}
    QCoro::Task<bool> confirm(QString title, QString) override {
        asked << title;
        co_return confirmAnswer;
    }
    QCoro::Task<std::optional<bool>> askOverwrite(QString names) override {
        asked << QStringLiteral("overwrite ") + names;
        co_return overwriteAnswer;
    }
    QRectF pageRect() const override { return {0, 0, 800, 600}; }
    QRectF shareButtonRect() const override { return {700, 0, 40, 40}; }
};

// A complete record whose media name carries the number n, so the records of one store differ.
RecordEntry completeRecord(int n, RecordKind kind = RecordKind::photo) {
    const RecordEntry base = records_test::inStatus(hexId(n), kind, RecordStatus::complete);
    RecordFieldUpdates u;
    // Record 1 keeps the plain name and the others get their number as a suffix, such as "-2". The
    // export uses the same function to find a free name, so in export tests a second record's
    // number must stay clear of the suffixes the first may be given.
    u.mediaFileName = n == 1 ? *base.mediaFileName : uniqueFileNameWithSuffix(*base.mediaFileName, n);
    if (kind == RecordKind::video)
        u.posterFileName = recordPosterFileName(base.id);
    return withStatus(base, RecordStatus::complete, u);
}

// The last hex digit of the id picks the letter: an id ending in 3 gives 100 times 'd'. Records
// whose ids end in different digits therefore have different contents, and a test can tell whose
// bytes a file holds.
QByteArray contentOf(const RecordEntry &record) {
    return QByteArray(100, char('a' + record.id.right(1).toInt(nullptr, 16) % 26));
}

// A store laid down before it loads (records and their 100-byte files), the real transfer service and
// the actions over a fake platform and page.
struct Store {
    // The order of the members matters. The container is built from the directory, and members are
    // destroyed from the last to the first, so the actions go before the container whose services
    // they use and the directory goes at the end.
    QTemporaryDir dir;
    std::unique_ptr<AppContainer> container = makeTestContainer(dir);
    std::shared_ptr<FakePlatform> platform = std::make_shared<FakePlatform>();
    std::shared_ptr<FakePage> page = std::make_shared<FakePage>();
    std::unique_ptr<RecordActions> actions;

    explicit Store(const QList<RecordEntry> &stored, bool desktop = true) {
        const QString root = this->root();
        RecordMetadataStore(root).writeRecordMetadata(stored, {});
        // Made before the loop, so that a poster name under posters/ finds its directory.
        QDir(root).mkpath(QStringLiteral("posters"));
        for (const RecordEntry &record : stored) {
            if (record.mediaFileName)
                writeFile(QDir(root).filePath(*record.mediaFileName), contentOf(record));
            if (record.posterFileName)
                writeFile(QDir(root).filePath(*record.posterFileName), "poster");
        }
        // Loading must have finished before the actions get the list, or they could be handed a
        // state without the records.
        awaitTask(records().initialized());
        RecordActions::Options options;
        // This switch picks between the two ways of saving: file dialogs on a desktop, the gallery
        // on a phone.
        options.isDesktop = [desktop] { return desktop; };
        actions = std::make_unique<RecordActions>(
            RecordActions::Dependencies{records(), container->get<ArtifactTransferService>(), platform},
            options);
        actions->setPage(page);
        // The indexes passed to the actions count in this list. When a test changes the records
        // behind it, it has to hand over the new list before it looks up an index.
        actions->setVisibleRecords(records().state());
    }
    ~Store() { actions.reset(); }

    QString root() const { return container->persistence().recordsDirectory(); }
    RecordsNotifier &records() { return container->get<RecordsNotifier>(); }
    QString mediaPath(const RecordEntry &record) const {
        return QDir(root()).filePath(*record.mediaFileName);
    }
    // Looks at the file on disk and not at the loaded state, so a metadata file left behind by a
    // deletion is noticed.
    bool hasMetadata(const QString &id) const {
        return QFile::exists(
            QDir(root()).filePath(QStringLiteral(".metadata/") + id + QStringLiteral(".json")));
    }
    // Finds a record's place by id, so the tests do not depend on how the store orders what it
    // loaded. An id that is not visible gives -1.
    int visibleIndex(const QString &id) const {
        for (qsizetype i = 0; i < actions->visibleRecords().size(); ++i)
            if (actions->visibleRecords()[i].id == id)
                return int(i);
        return -1;
    }
};

// A file that is missing or cannot be opened reads as empty, so a comparison with an empty array
// also accepts that there is no file; saveOne makes use of it.
QByteArray readAll(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// The class has no members to share: a test that needs records builds its own store, fixture or
// container in a temporary directory, so the order of the tests does not matter.
class RecordActionsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void deleteSelection() {
        const RecordEntry photo = completeRecord(1);
        const RecordEntry video = completeRecord(2, RecordKind::video);
        const RecordEntry kept = completeRecord(3);
        // The capture time is what lets the retry further down take this record to
        // awaitingTransfer. A failed record without one stays failed, as a row of
        // retryAndCancelStates shows.
        RecordEntry failed = withStatus(records_test::requested(hexId(4)), RecordStatus::failed,
                                        {.capturedAt = records_test::at("2025-03-01T10:20:30Z"),
                                         .errorCode = QStringLiteral("transfer-expired")});
        Store s({photo, video, kept, failed});
        // Counts how often the selection is left. It is attached before the selection starts, so
        // the declined attempt is covered by the count too.
        QSignalSpy left(s.actions.get(), &RecordActions::selectionLeft);

        // A long press starts the selection with a finished record; taps add to it.
        s.actions->longPressRecord(s.visibleIndex(photo.id));
        QVERIFY(s.actions->state().selectionMode);
        s.actions->toggleRecordSelection(s.visibleIndex(video.id));
        s.actions->toggleRecordSelection(s.visibleIndex(failed.id));
        // Compared as a set, because the order in which records were selected carries no meaning.
        QCOMPARE(s.actions->state().selectedIds, (QSet<QString>{photo.id, video.id, failed.id}));
        // The failed record is retried meanwhile and is no longer finished.
        awaitTask(s.records().retryRecordTransfer(failed.id));

        // Declined: nothing happens, the selection stays.
        s.page->confirmAnswer = false;
        awaitTask(s.actions->deleteSelectedRecords());
        // All four records are still there, and the selection is kept so that the user can try
        // again.
        QCOMPARE(s.records().state().size(), 4);
        QVERIFY(s.actions->state().selectionMode);

        s.page->confirmAnswer = true;
        awaitTask(s.actions->deleteSelectedRecords());
        QCOMPARE(s.page->asked,
                 (QStringList{QStringLiteral("Delete selected?"), QStringLiteral("Delete selected?")}));
        // Three were selected. The photo and the video are deleted, and the retried record is
        // waiting for its transfer again and is refused: 2 and 1. The mixed result is shown as one
        // error and not as a message for each record.
        QCOMPARE(s.page->shown, QStringList{QStringLiteral("error: Deleted: 2. Failed: 1")});
        // A deleted record has to be gone from the loaded state, from the media files and from the
        // metadata. Had its metadata stayed, the record could come back at the next load.
        for (const RecordEntry &gone : {photo, video}) {
            QVERIFY(!s.records().recordById(gone.id));
            QVERIFY(!QFile::exists(s.mediaPath(gone)));
            QVERIFY(!s.hasMetadata(gone.id));
        }
        QVERIFY(!QFile::exists(QDir(s.root()).filePath(*video.posterFileName)));
        // The refused record keeps its new status and its metadata, so the failed deletion has not
        // undone the retry.
        QCOMPARE(s.records().recordById(failed.id)->status, RecordStatus::awaitingTransfer);
        QVERIFY(s.hasMetadata(failed.id));
        QCOMPARE(s.records().recordById(kept.id)->status, RecordStatus::complete);
        QCOMPARE(readAll(s.mediaPath(kept)), contentOf(kept));
        QVERIFY(s.hasMetadata(kept.id));
        // The selection ends even though one record could not be deleted. The signal came once in
        // all, so the declined attempt did not emit it.
        QCOMPARE(s.actions->state(), RecordSelection{});
        QCOMPARE(left.count(), 1);

        // One record from its menu: no confirmation, the message of one.
        s.page->shown.clear();
        // The page hands over the shorter list after the deletion, and the index for the menu
        // action is looked up in that list.
        s.actions->setVisibleRecords(s.records().state());
        awaitTask(s.actions->deleteRecordAction(s.visibleIndex(kept.id)));
        QCOMPARE(s.page->shown, QStringList{QStringLiteral("message: Deleted permanently")});
        QVERIFY(!QFile::exists(s.mediaPath(kept)) && !s.hasMetadata(kept.id));
    }

    void exportConflicts_data() {
        // The answer is both the name of the row and the script: the test derives from this text
        // what the dialog returns and which files exist beforehand.
        QTest::addColumn<QString>("answer");
        QTest::newRow("cancel") << "cancel";
        QTest::newRow("keep both") << "keep both";
        // "-2" is taken too: the copy goes to "-3".
        QTest::newRow("keep both, -2 taken") << "keep both, -2 taken";
        QTest::newRow("overwrite") << "overwrite";
    }
    void exportConflicts() {
        QFETCH(QString, answer);
        const RecordEntry first = completeRecord(1);
        // Named apart from the first one's free names "-2" to "-4".
        const RecordEntry second = completeRecord(5);
        Store s({first, second});
        QTemporaryDir target;
        const QString folder = target.filePath(QStringLiteral("Exports"));
        QDir().mkpath(folder);
        const QString taken = QDir(folder).filePath(*first.mediaFileName);
        // Its bytes differ from those of the records, so reading the file afterwards shows whether
        // the user's file or the exported copy is there.
        writeFile(taken, "the user's own file");
        const bool secondTaken = answer == u"keep both, -2 taken";
        if (secondTaken)
            writeFile(QDir(folder).filePath(uniqueFileNameWithSuffix(*first.mediaFileName, 2)),
                      "another one");
        s.platform->folder = folder;
        // In the cancel row the answer stays without a value. Otherwise it is true for "overwrite"
        // and false for both "keep both" rows, since the comparison is with the whole text.
        if (answer != u"cancel")
            s.page->overwriteAnswer = answer == u"overwrite";

        // The long press starts the selection with one record and selecting all adds the other, so
        // the export handles a taken name and a free one together.
        s.actions->longPressRecord(s.visibleIndex(first.id));
        s.actions->selectAllRecords();
        awaitTask(s.actions->saveSelectedRecords());

        QCOMPARE(s.platform->calls.first(), QStringLiteral("askFolder Save"));
        // Only the name that is there already is asked about.
        QCOMPARE(s.page->asked, QStringList{QStringLiteral("overwrite ") + *first.mediaFileName});
        // The name a copy should get when both are kept: "-2", or "-3" if that is taken too. In
        // the overwrite row the same path is used to show that no numbered copy was made.
        const QString numbered =
            QDir(folder).filePath(uniqueFileNameWithSuffix(*first.mediaFileName, secondTaken ? 3 : 2));
        const QString secondTarget = QDir(folder).filePath(*second.mediaFileName);
        if (answer == u"cancel") {
            // Canceling stops the whole export. The second record is not written either, although
            // its name was free, and the selection stays without a message.
            QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{*first.mediaFileName});
            QVERIFY(s.actions->state().selectionMode);
            QVERIFY(s.page->shown.isEmpty());
            return;
        }
        if (answer.startsWith(u"keep both")) {
            QCOMPARE(readAll(taken), QByteArray("the user's own file"));
            QCOMPARE(readAll(numbered), contentOf(first));
        } else {
            QCOMPARE(readAll(taken), contentOf(first));
            QVERIFY(!QFile::exists(numbered));
        }
        // The second record goes under its own name in both cases. The folder then holds 2 files
        // after overwriting, 3 after keeping both (the user's, the "-2" copy and this one), and 4
        // when a file named "-2" was there before.
        QCOMPARE(readAll(secondTarget), contentOf(second));
        // No copy's temporary name is left behind.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), answer == u"overwrite" ? 2
                                                                            : secondTaken          ? 4
                                                                                                   : 3);
        // The message counts the saved records and names the last part of the folder's path. The
        // button must still open the full path, which the next lines check.
        QCOMPARE(s.page->shown, QStringList{QStringLiteral("message: (2) Saved to Exports")});
        QVERIFY(!s.actions->state().selectionMode);
        s.page->lastAction->onPressed();
        QCOMPARE(s.platform->calls.last(), QStringLiteral("openFolder ") + folder);
    }

    // Where an exported file goes under the chosen folder: never above it, never at the file system's root.
    void sanitizeRelativePath_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("path");
        QTest::newRow("relative") << "a/b.jpg"
                                  << "a/b.jpg";
        // A step to the parent is dropped and the rest is kept; the name is not refused as a
        // whole.
        QTest::newRow("parent") << "../x.jpg"
                                << "x.jpg";
        // The root turns into a part named "_", which makes the path relative and keeps the
        // directories below it.
        QTest::newRow("absolute") << "/abs/x.jpg"
                                  << "_/abs/x.jpg";
        // Empty parts and "." vanish, so doubled slashes give the same result as single ones.
        QTest::newRow("absolute, doubled slash") << "//abs//./x.jpg"
                                                 << "_/abs/x.jpg";
        // Backslashes separate parts on this platform as well, so a path in Windows style cannot
        // end up as one long file name.
        QTest::newRow("backslashes, absolute") << "\\abs\\x.jpg"
                                               << "_/abs/x.jpg";
        // The colon is replaced and the drive becomes an ordinary directory. No "_" is put in
        // front, because the text does not begin with a separator.
        QTest::newRow("drive") << "C:\\dir\\x.jpg"
                               << "C_/dir/x.jpg";
        QTest::newRow("control character") << "a\tb.jpg"
                                           << "a_b.jpg";
        // When no part is left, the name falls back to "file", so the export has something to
        // write to.
        QTest::newRow("empty") << ""
                               << "file";
        QTest::newRow("dot") << "."
                             << "file";
        QTest::newRow("dot dot") << ".."
                                 << "file";
        // The root alone still yields its own part "_", so the fallback to "file" does not apply.
        QTest::newRow("only a root") << "/"
                                     << "_";
    }
    void sanitizeRelativePath() {
        QFETCH(QString, name);
        QFETCH(QString, path);
        // The leading colons reach the function under test; without them the name would mean this
        // slot.
        QCOMPARE(::sanitizeRelativePath(name), path);
    }

    // A record saved over its own file (the Records folder chosen) is left as it is: not asked about, not
    // copied over itself.
    void exportOverItsOwnFile() {
        const RecordEntry first = completeRecord(1);
        Store s({first});
        const QString own = s.mediaPath(first);
        // The change time is the witness here. Copying the file over itself would leave the same
        // bytes, so comparing contents alone would not show that it had been rewritten.
        const QDateTime changed = QFileInfo(own).fileTime(QFileDevice::FileMetadataChangeTime);
        // More than a second, so that a rewrite would show even where the file system keeps times
        // in whole seconds.
        QTest::qWait(1100);
        s.platform->folder = s.root();
        // If the question were asked, the answer would be to overwrite. The empty list of
        // questions below therefore shows that the case is recognized before any dialog.
        s.page->overwriteAnswer = true;
        s.actions->longPressRecord(s.visibleIndex(first.id));
        awaitTask(s.actions->saveSelectedRecords());
        QCOMPARE(s.page->asked, QStringList());
        QCOMPARE(readAll(own), contentOf(first));
        QCOMPARE(QFileInfo(own).fileTime(QFileDevice::FileMetadataChangeTime), changed);
        // The listing takes in hidden files but no directories, so .metadata and posters do not
        // appear. One name means that neither a numbered nor a temporary copy was left.
        QCOMPARE(QDir(s.root()).entryList(QDir::Files | QDir::Hidden), QStringList{*first.mediaFileName});
        // To the user this is still a successful save: one message and no error.
        QCOMPARE(s.page->shown.size(), 1);
        QVERIFY(s.page->shown.first().startsWith(QStringLiteral("message: ")));
    }

    // Deleting a selection whose records went meanwhile says nothing: there is nothing it deleted.
    void deleteNothing() {
        const RecordEntry photo = completeRecord(1);
        Store s({photo});
        s.actions->longPressRecord(s.visibleIndex(photo.id));
        // Deleted through the records themselves and not through the actions, so the selection
        // made above still names a record that is gone.
        awaitTask(s.records().deleteRecordsByIds({photo.id}));
        // Confirmed, so that the silence below cannot come from a declined dialog.
        s.page->confirmAnswer = true;
        awaitTask(s.actions->deleteSelectedRecords());
        QCOMPARE(s.page->shown, QStringList());
    }

    void saveOne_data() {
        // An empty setup is the plain success; the other values name the one thing that goes
        // wrong. An empty text in the last column means that nothing is shown.
        QTest::addColumn<bool>("desktop");
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("shown");
        QTest::newRow("desktop") << true << ""
                                 << "message: Saved to Picked";
        QTest::newRow("desktop, dialog canceled") << true << "canceled"
                                                  << "";
        QTest::newRow("desktop, folder gone") << true << "folder gone"
                                              << "error: Could not save the file";
        QTest::newRow("phone") << false << ""
                               << "message: Saved to Gallery";
        QTest::newRow("phone, gallery fails") << false << "gallery fails"
                                              << "error: Could not save the file to Gallery";
    }
    void saveOne() {
        QFETCH(bool, desktop);
        QFETCH(QString, setup);
        QFETCH(QString, shown);
        const RecordEntry record = completeRecord(1);
        Store s({record}, desktop);
        QTemporaryDir target;
        const QString picked = target.filePath(QStringLiteral("Picked/copy.jpg"));
        // For "folder gone" the directory is not created, so the dialog returns a path that cannot
        // be written to.
        if (setup != u"folder gone")
            QDir().mkpath(QFileInfo(picked).absolutePath());
        // For "canceled" the dialog returns no value; that is the user's choice and not an error,
        // so nothing may be shown.
        if (setup != u"canceled")
            s.platform->saveLocation = picked;
        if (setup == u"gallery fails")
            s.platform->galleryFailsFor = s.mediaPath(record);

        awaitTask(s.actions->saveRecordFile(0));
        // On a desktop the dialog is offered the record's own media name. On a phone the file goes
        // to the gallery directly, without a question.
        QCOMPARE(s.platform->calls.first(), desktop
                                                ? QStringLiteral("askSaveLocation ") + *record.mediaFileName
                                                : QStringLiteral("gallery ") + s.mediaPath(record));
        QCOMPARE(s.page->shown, shown.isEmpty() ? QStringList() : QStringList{shown});
        // In each desktop row other than the plain success no file may exist at the picked path,
        // and a missing file reads as empty.
        if (desktop)
            QCOMPARE(readAll(picked), setup.isEmpty() ? contentOf(record) : QByteArray());
        if (setup.isEmpty()) {
            // The button leads to where the copy went: the directory holding the picked file, or
            // the gallery on a phone.
            s.page->lastAction->onPressed();
            QCOMPARE(s.platform->calls.last(),
                     desktop ? QStringLiteral("openFolder ") + QFileInfo(picked).absolutePath()
                             : QStringLiteral("openGallery"));
        }
    }

    // A saved copy is a new file of the user's folder: its mode is what the umask leaves of 0666, not the
    // owner-only mode of the record it was copied from; also when it replaces a file of another mode.
    void savedCopyHasANewFilesMode_data() {
        QTest::addColumn<int>("mask");
        QTest::addColumn<bool>("replacing");
        // The masks are octal. Of 0666 they leave 0644 for 022, 0664 for 002 and 0600 for 077.
        QTest::newRow("umask 022") << 022 << false;
        QTest::newRow("umask 002") << 002 << false;
        QTest::newRow("umask 077") << 077 << false;
        QTest::newRow("umask 022, over a file of mode 0600") << 022 << true;
    }
    void savedCopyHasANewFilesMode() {
        QFETCH(int, mask);
        QFETCH(bool, replacing);
        const RecordEntry record = completeRecord(1);
        Store s({record});
        // The source is set to 0600 explicitly, so a copy that took over its mode would differ
        // from the expected one in the rows with masks 022 and 002.
        QVERIFY(QFile::setPermissions(s.mediaPath(record), QFile::ReadOwner | QFile::WriteOwner));
        QTemporaryDir target;
        const QString picked = target.filePath(QStringLiteral("copy.jpg"));
        // The older file is 0600 too. Writing into it in place would keep that mode, while the
        // expected result for mask 022 is 0644.
        if (replacing) {
            writeFile(picked, "older");
            QVERIFY(QFile::setPermissions(picked, QFile::ReadOwner | QFile::WriteOwner));
        }
        s.platform->saveLocation = picked;
        // The mask belongs to the whole process. It is set after the files above are made, so it
        // affects the saved copy and not them, and the guard restores it even when a comparison
        // fails and returns early.
        const mode_t before = ::umask(mode_t(mask));
        const auto restore = qScopeGuard([before] { ::umask(before); });
        awaitTask(s.actions->saveRecordFile(0));
        QCOMPARE(readAll(picked), contentOf(record));
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(picked).constData(), &info), 0);
        // 07777 drops the file type from the mode and keeps the permission and special bits, so a
        // stray set-id or sticky bit would show as well.
        QCOMPARE(int(info.st_mode & 07777), 0666 & ~mask);
    }

    // On a phone each selected record goes to the gallery; one that fails is skipped and not counted.
    void saveSelectionToGallery() {
        // The middle record is the one that fails, so the test also shows that the one after it is
        // still attempted.
        const RecordEntry a = completeRecord(1), b = completeRecord(3), c = completeRecord(5);
        Store s({a, b, c}, false);
        s.platform->galleryFailsFor = s.mediaPath(b);
        s.actions->longPressRecord(0);
        s.actions->selectAllRecords();
        awaitTask(s.actions->saveSelectedRecords());
        // All three attempts reached the platform. The message counts the two that worked, no
        // error is shown for the third, and the selection ends regardless.
        QCOMPARE(s.platform->calls.size(), 3);
        QCOMPARE(s.page->shown, QStringList{QStringLiteral("message: (2) Saved to Gallery")});
        QVERIFY(!s.actions->state().selectionMode);
    }

    void retryAndCancelStates_data() {
        // The record's status and that of its lease item are set up separately, because the two
        // can disagree. Both decide what is offered, and both are checked afterwards.
        QTest::addColumn<int>("recordStatus");
        QTest::addColumn<bool>("captured");
        QTest::addColumn<QString>("item"); // the lease item's status, "no lease" or "expired" (failed, retry)
        QTest::addColumn<bool>("retryFlag");
        QTest::addColumn<bool>("canRetry");
        QTest::addColumn<bool>("canCancel");
        QTest::addColumn<QString>("afterRecord"); // the record's status after the offered action, or "gone"
        QTest::addColumn<QString>("afterItem");
        QTest::addColumn<QString>("error");
        using S = RecordStatus;
        // The plain retry: the record and its item both return to awaitingTransfer.
        QTest::newRow("failed, retry allowed")
            << int(S::failed) << true << "failed" << true << true << false << "awaitingTransfer"
            << "awaitingTransfer"
            << "";
        // The retry is offered and reopens the item, but the record stays failed because it has no
        // capture time.
        QTest::newRow("failed before its capture time")
            << int(S::failed) << false << "failed" << true << true << false << "failed"
            << "awaitingTransfer"
            << "";
        // The item does not allow a retry, so none is offered. Calling the action regardless shows
        // the error and changes neither side.
        QTest::newRow("failed, no retry")
            << int(S::failed) << true << "failed" << false << false << false << "failed"
            << "failed"
            << "Webcam command failed (error: artifact-not-ready)";
        // The item itself would allow a retry here, but its lease has run out, and that outweighs
        // the flag.
        QTest::newRow("failed, lease expired")
            << int(S::failed) << true << "expired" << true << false << false << "failed"
            << "failed"
            << "Webcam command failed (error: transfer-expired)";
        // Without a lease there is nothing to ask for again: the action does nothing and shows no
        // error either.
        QTest::newRow("failed, no lease")
            << int(S::failed) << true << "no lease" << false << false << false << "failed"
            << ""
            << "";
        QTest::newRow("awaiting transfer")
            << int(S::awaitingTransfer) << true << "awaitingTransfer" << false << false << true << "gone"
            << "canceled"
            << "";
        QTest::newRow("transferring")
            << int(S::transferring) << true << "transferring" << false << false << true << "gone"
            << "canceled"
            << "";
        // The artifact has arrived while the record still says transferring. It is too late to
        // cancel, so the record must survive the attempt.
        QTest::newRow("transferring, item complete")
            << int(S::transferring) << true << "complete" << false << false << false << "transferring"
            << "complete"
            << "";
        QTest::newRow("awaiting transfer, no lease")
            << int(S::awaitingTransfer) << true << "no lease" << false << false << false << "awaitingTransfer"
            << ""
            << "";
    }
    void retryAndCancelStates() {
        QFETCH(int, recordStatus);
        QFETCH(bool, captured);
        QFETCH(QString, item);
        QFETCH(bool, retryFlag);
        QFETCH(bool, canRetry);
        QFETCH(bool, canCancel);
        QFETCH(QString, afterRecord);
        QFETCH(QString, afterItem);
        QFETCH(QString, error);
        TransferFixture f;
        const QString id = hexId(0xa1);
        awaitTask(f.records().createRecord(id, RecordKind::photo, CaptureQuality::standard,
                                           fingerprintOf('a'), QStringLiteral("Cam"), std::nullopt));
        const auto status = RecordStatus(recordStatus);
        // This step gives the record its capture time. The row without it goes from a freshly
        // created record straight to failed.
        if (captured)
            awaitTask(f.records().setRecordStatus(id, RecordStatus::capturing,
                                                  {.capturedAt = UtcTime::fromMillis(1'760'000'000'000)}));
        if (status == RecordStatus::failed) {
            awaitTask(f.records().setRecordStatus(id, RecordStatus::failed,
                                                  {.errorCode = QStringLiteral("artifact-hash-mismatch")}));
        } else {
            // Takes the record through the statuses one by one and stops at the wanted one:
            // awaitingTransfer is reached by way of finalizing.
            for (RecordStatus next :
                 {RecordStatus::finalizing, RecordStatus::awaitingTransfer, RecordStatus::transferring}) {
                awaitTask(f.records().setRecordStatus(id, next));
                if (next == status)
                    break;
            }
        }
        if (item != u"no lease") {
            // The lease comes first, then the artifact reserved in it, then the status of that
            // item; each call names something the one before it created.
            f.svc().createReceivingLease(peerId, tokenOf('a'), session);
            f.svc().reserveLeaseArtifact(session, id);
            // "expired" is a word of this table and not a status, so it is turned into failed
            // before the lookup. Other texts must match an enumerator's name exactly, since the
            // result is dereferenced without a check.
            const bool expired = item == u"expired";
            const auto itemStatus = expired ? std::optional(ArtifactTransferStatus::failed)
                                            : enumFromName<ArtifactTransferStatus>(item);
            f.svc().setTransferStatus(session, id, retryFlag, *itemStatus,
                                      *itemStatus == ArtifactTransferStatus::failed
                                          ? std::optional(QStringLiteral("artifact-hash-mismatch"))
                                          : std::nullopt);
            if (expired) {
                // The lease is renewed and the test clock is then moved one millisecond past the
                // expiry period, so no real waiting is needed.
                f.svc().extendLease(session);
                f.clock = f.clock.addMillis(
                    std::chrono::milliseconds(ArtifactTransferService::leaseExpiry).count() + 1);
            }
        }

        auto platform = std::make_shared<FakePlatform>();
        auto page = std::make_shared<FakePage>();
        QStringList handled;
        RecordActions::Options options;
        // Takes the place of the session that would be told about canceled artifacts. The lambda
        // writes to the local list by reference, so the list is declared before the actions and
        // outlives them.
        options.markArtifactHandled = [&handled](const QString &artifactId) {
            handled << artifactId;
            return true;
        };
        RecordActions actions({f.records(), f.svc(), platform}, options);
        actions.setPage(page);
        // A copy, because the action below may remove the record while the test still passes it
        // along.
        const RecordEntry record = *f.records().recordById(id);
        QCOMPARE(actions.canRetryTransfer(record), canRetry);
        QCOMPARE(actions.canCancelTransfer(record), canCancel);

        // Each record is offered its action; the ones not offered are tried anyway and change nothing.
        if (status == RecordStatus::failed)
            awaitTask(actions.retryRecordTransferAction(record));
        else
            awaitTask(actions.cancelRecordTransfer(record));

        const auto after = f.records().recordById(id);
        QCOMPARE(after ? enumName(after->status) : QStringLiteral("gone"), afterRecord);
        // A retry must not make up a capture time for a record that had none.
        if (after && !captured)
            QVERIFY(!after->capturedAt);
        const auto lease = f.svc().leaseFor(session);
        QCOMPARE(lease ? enumName(lease->items.value(id).status) : QString(), afterItem);
        // This holds for the two rows in which the retry went through. The reopened item can be
        // retried again and its progress is back at 0; the default of -1 would reveal that no
        // progress was recorded at all.
        if (afterItem == u"awaitingTransfer") {
            QVERIFY(lease->items.value(id).retryAvailable);
            QCOMPARE(f.progress().state().value(session).fractions.value(id, -1), 0.0);
        }
        QCOMPARE(page->shown,
                 error.isEmpty() ? QStringList() : QStringList{QStringLiteral("error: ") + error});
        // Canceling asks first, and it asks only where it is offered. A retry starts without a
        // question.
        QCOMPARE(page->asked, canCancel ? QStringList{QStringLiteral("Cancel transfer?")} : QStringList());
        // The session is told of an artifact exactly when its record was canceled away; a refused
        // cancel or a retry reports nothing.
        QCOMPARE(handled, afterRecord == u"gone" ? QStringList{id} : QStringList());
    }

    // The actions the records page makes for itself tell the outgoing session of a transfer the user
    // canceled: the session stops waiting for the artifact. Before the coordinator exists nobody is told.
    void cancelReachesOutgoingSession() {
        QTemporaryDir dir;
        const std::unique_ptr<AppContainer> container = makeTestContainer(dir);
        RecordsNotifier &records = container->get<RecordsNotifier>();
        ArtifactTransferService &transfers = container->get<ArtifactTransferService>();
        // Leases come from sessions, whose coordinator wires the traces; this one is made without it.
        wireTransferTraces(*container);
        awaitTask(records.initialized());
        // Two records for the two halves of the test: other is canceled before the session
        // coordinator exists, id after it.
        const QString id = hexId(0xa1), other = hexId(0xa2);
        for (const QString &record : {id, other}) {
            awaitTask(records.createRecord(record, RecordKind::photo, CaptureQuality::standard,
                                           fingerprintOf('a'), QStringLiteral("Cam"), std::nullopt));
            awaitTask(records.setRecordStatus(record, RecordStatus::capturing,
                                              {.capturedAt = UtcTime::fromMillis(1'760'000'000'000)}));
            for (RecordStatus next :
                 {RecordStatus::finalizing, RecordStatus::awaitingTransfer, RecordStatus::transferring})
                awaitTask(records.setRecordStatus(record, next));
        }
        // One lease holds both artifacts, each in transferring, which is a state that can be
        // canceled.
        transfers.createReceivingLease(peerId, tokenOf('a'), session);
        for (const QString &record : {id, other}) {
            transfers.reserveLeaseArtifact(session, record);
            transfers.setTransferStatus(session, record, false, ArtifactTransferStatus::transferring,
                                        std::nullopt);
        }
        auto page = std::make_shared<FakePage>();
        // Made from the container this time, without an option set by the test, so the real link
        // to the coordinator is what runs.
        const std::unique_ptr<RecordActions> actions = RecordActions::create(*container);
        actions->setPage(page);
        // Has to be in place before the first cancel, whose log line is compared below.
        LogCapture logs;
        awaitTask(actions->cancelRecordTransfer(*records.recordById(other)));
        // The cancel goes through although there is no one to tell, and a single log line records
        // that.
        QVERIFY(!records.recordById(other));
        QCOMPARE(logs.messages(QStringLiteral("RecordActions"), LogLevel::Info),
                 QStringList{QStringLiteral("No session coordinator to mark canceled artifacts handled")});

        // The session side is made only now, because the first half needs a container that has no
        // coordinator yet.
        container->get<OutgoingSessions>();
        OutgoingWebcamSession outgoing;
        outgoing.sessionId = session;
        outgoing.starting = false;
        // The second id has no record and is not canceled, so it must remain in the list: this
        // shows that the one artifact is taken out and the list is not simply emptied.
        outgoing.pendingArtifactIds = {id, hexId(0xa3)};
        // The canceled artifact is also the opened one, so the test can see that this reference is
        // cleared with it.
        outgoing.openedArtifactId = id;
        // The runtime is held by a shared pointer. The copy of the session given to the
        // coordinator points to the same object, which is why the local variable can be inspected
        // at the end.
        outgoing.runtime = std::make_shared<OutgoingSessionRuntime>();
        WebcamSessionCoordinator &sessions = container->get<WebcamSessionCoordinator>();
        sessions.updateSessions({.outgoing = outgoing});
        // Declared after the container and therefore run before its destruction. It ends the
        // session even if a comparison returns early.
        const auto end = qScopeGuard([&] { sessions.updateSessions({.clearOutgoing = true}); });

        awaitTask(actions->cancelRecordTransfer(*records.recordById(id)));
        QVERIFY(!records.recordById(id));
        // Both cancels asked for confirmation, with and without a session.
        QCOMPARE(page->asked, QStringList(2, QStringLiteral("Cancel transfer?")));
        QCOMPARE(sessions.state().outgoing->pendingArtifactIds, QStringList{hexId(0xa3)});
        QVERIFY(!sessions.state().outgoing->openedArtifactId);
        QVERIFY(outgoing.runtime->handledArtifactIds.contains(id));
    }

    void openRefusal_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("refusal");
        using S = RecordStatus;
        const int photo = int(RecordKind::photo), video = int(RecordKind::video);
        QTest::newRow("complete photo") << photo << int(S::complete) << "Cam.jpg"
                                        << "";
        QTest::newRow("complete video") << video << int(S::complete) << "Cam.mp4"
                                        << "";
        // The extension has to fit the kind in both directions, so a finished record alone is not
        // enough for handing its file to another application.
        QTest::newRow("photo named as a video") << photo << int(S::complete) << "Cam.mp4"
                                                << "wrongExtension";
        QTest::newRow("video named as a photo") << video << int(S::complete) << "Cam.jpg"
                                                << "wrongExtension";
        // The comparison respects case: "JPG" is not accepted for "jpg".
        QTest::newRow("upper-case extension") << photo << int(S::complete) << "Cam.JPG"
                                              << "wrongExtension";
        QTest::newRow("transferring") << photo << int(S::transferring) << ""
                                      << "notComplete";
        // The name fits here, so the status alone causes the refusal.
        QTest::newRow("missing file") << photo << int(S::missingFile) << "Cam.jpg"
                                      << "notComplete";
    }
    void openRefusal() {
        QFETCH(int, kind);
        QFETCH(int, status);
        QFETCH(QString, name);
        QFETCH(QString, refusal);
        // Built by hand: the names a store holds are checked already; this is the last word before the
        // file leaves the app.
        RecordEntry record;
        // A default record with just the fields that differ between the rows. An empty name in the
        // table leaves the record without a media name.
        record.kind = RecordKind(kind);
        record.status = RecordStatus(status);
        if (!name.isEmpty())
            record.mediaFileName = name;
        const auto result = openRefusalOf(record);
        QCOMPARE(result ? enumName(*result) : QString(), refusal);
    }

    void openAndShare_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("setup");
        // Tells whether the file reached the platform at all. That separates a refusal by the
        // actions from a failure of the platform, which also ends in an error.
        QTest::addColumn<bool>("platformCalled");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("becomesMissing");
        QTest::newRow("open") << "open"
                              << "" << true << "" << false;
        // A file that is gone changes the record: it becomes missingFile, so the list no longer
        // presents it as complete.
        QTest::newRow("open a file deleted outside")
            << "open"
            << "deleted" << false << "error: The file is unavailable" << true;
        // A file that is there with another size is refused with the same text, but the record
        // keeps its status.
        QTest::newRow("open a file changed since")
            << "open"
            << "resized" << false << "error: The file is unavailable" << false;
        // Tapping an unfinished record is not an error, so nothing is opened and nothing is said.
        QTest::newRow("open an unfinished record") << "open"
                                                   << "unfinished" << false << "" << false;
        QTest::newRow("open, no application for it")
            << "open"
            << "no application" << true << "error: Could not open the file" << false;
        QTest::newRow("share") << "share"
                               << "" << true << "message: Copied to clipboard" << false;
        QTest::newRow("share fails") << "share"
                                     << "share fails" << true << "error: Could not share the file" << false;
        QTest::newRow("share a file deleted outside")
            << "share"
            << "deleted" << false << "error: The file is unavailable" << true;
    }
    void openAndShare() {
        QFETCH(QString, action);
        QFETCH(QString, setup);
        QFETCH(bool, platformCalled);
        QFETCH(QString, shown);
        QFETCH(bool, becomesMissing);
        const RecordEntry record =
            setup == u"unfinished" ? records_test::inStatus(hexId(1), RecordKind::photo, RecordStatus::failed)
                                   : completeRecord(1);
        Store s({record});
        // Read after loading and before the file is touched, so it is the status the record should
        // keep when it does not become missing.
        const RecordStatus before = s.records().recordById(record.id)->status;
        if (setup == u"deleted")
            QVERIFY(QFile::remove(s.mediaPath(record)));
        // These 7 bytes replace the 100 the store was laid down with, so the length alone gives
        // the change away.
        if (setup == u"resized")
            writeFile(s.mediaPath(record), "shorter");
        s.platform->shareFails = setup == u"share fails";
        s.platform->noApplication = setup == u"no application";

        awaitTask(action == u"open" ? s.actions->tapRecord(0) : s.actions->shareRecordFile(0));
        // The unfinished record may have no media name, and mediaPath dereferences it, so the path
        // is built only when there is one.
        const QString path = record.mediaFileName ? s.mediaPath(record) : QString();
        // The action names in the table equal the verbs FakePlatform writes, so the expected entry
        // can be put together from them. Comparing the whole list also rules out a second call.
        QCOMPARE(s.platform->calls, platformCalled ? QStringList{action + u' ' + path} : QStringList());
        QCOMPARE(s.page->shown, shown.isEmpty() ? QStringList() : QStringList{shown});
        QCOMPARE(s.records().recordById(record.id)->status,
                 becomesMissing ? RecordStatus::missingFile : before);
    }

    // A record whose media name fails the path checks has no file for any action: each says the file is
    // unavailable, a selection goes on without it, and nothing is handed out or throws. A poster name
    // that fails them leaves the media alone. The store never holds such names; they are put in directly.
    void namesFailingPathChecks_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("unsafe"); // "media" or "poster"
        QTest::addColumn<bool>("desktop");
        // The paths lie in temporary directories and are unknown when the table is built, so
        // placeholders stand for them until the test has run.
        QTest::addColumn<QStringList>("calls"); // %good: the other record's file, %own: this one's
        QTest::addColumn<QStringList>("shown");
        const QStringList unavailable{QStringLiteral("error: The file is unavailable")};
        QTest::newRow("open") << "open"
                              << "media" << true << QStringList() << unavailable;
        QTest::newRow("share") << "share"
                               << "media" << true << QStringList() << unavailable;
        QTest::newRow("save, desktop") << "save"
                                       << "media" << true << QStringList() << unavailable;
        QTest::newRow("save, phone") << "save"
                                     << "media" << false << QStringList() << unavailable;
        // The folder is still asked for, and the message carries no number because one record was
        // saved. The record left out is not mentioned.
        QTest::newRow("save selection, desktop")
            << "save selection"
            << "media" << true << QStringList{QStringLiteral("askFolder Save")}
            << QStringList{QStringLiteral("message: Saved to Exports")};
        QTest::newRow("save selection, phone")
            << "save selection"
            << "media" << false << QStringList{QStringLiteral("gallery %good")}
            << QStringList{QStringLiteral("message: Saved to Gallery")};
        QTest::newRow("share selection") << "share selection"
                                         << "media" << true << QStringList{QStringLiteral("share %good")}
                                         << QStringList{QStringLiteral("message: Copied to clipboard")};
        // A drag has no message of its own: it simply yields no file.
        QTest::newRow("drag") << "drag"
                              << "media" << true << QStringList() << QStringList();
        QTest::newRow("availability refresh") << "refresh"
                                              << "media" << true << QStringList() << QStringList();
        // The poster takes no part in opening or sharing, so its name must not block the media
        // file.
        QTest::newRow("open, poster")
            << "open"
            << "poster" << true << QStringList{QStringLiteral("open %own")} << QStringList();
        QTest::newRow("share selection, poster")
            << "share selection"
            << "poster" << true << QStringList{QStringLiteral("share %own,%good")}
            << QStringList{QStringLiteral("message: Copied to clipboard")};
        QTest::newRow("drag, poster") << "drag"
                                      << "poster" << true << QStringList() << QStringList();
    }
    void namesFailingPathChecks() {
        QFETCH(QString, action);
        QFETCH(QString, unsafe);
        QFETCH(bool, desktop);
        QFETCH(QStringList, calls);
        QFETCH(QStringList, shown);
        // A video, so that the record has a media name as well as a poster name to replace.
        const RecordEntry stored = completeRecord(1, RecordKind::video);
        const RecordEntry good = completeRecord(3);
        Store s({stored, good}, desktop);
        RecordEntry odd = stored;
        // Both replacements climb out of the records directory: "../x.mp4" directly, and
        // "posters/../../x.jpg" down one level and up two. They meet the two files written next.
        if (unsafe == u"media")
            odd.mediaFileName = QStringLiteral("../x.mp4");
        else
            odd.posterFileName = QStringLiteral("posters/../../x.jpg");
        // What the names would reach unchecked is there, so only the checks keep it out.
        writeFile(QDir(s.root()).filePath(QStringLiteral("../x.mp4")), contentOf(stored));
        writeFile(QDir(s.root()).filePath(QStringLiteral("../x.jpg")), "poster");
        // Sets the loaded state directly. The visible list has to be handed over again afterwards,
        // or the actions would still work with the entry whose names are in order.
        s.records().setRecordsForTesting({odd, good});
        s.actions->setVisibleRecords(s.records().state());
        const int index = s.visibleIndex(odd.id);
        QTemporaryDir target;
        const QString folder = target.filePath(QStringLiteral("Exports"));
        QDir().mkpath(folder);
        s.platform->folder = folder;
        // The record with the odd name is selected first, so the action meets it before the good
        // one and has to carry on past it.
        if (action.endsWith(u"selection")) {
            s.actions->longPressRecord(index);
            s.actions->toggleRecordSelection(s.visibleIndex(good.id));
        }
        // The refresh checks every complete record: one whose file went is still found after this one.
        if (action == u"refresh")
            QVERIFY(QFile::remove(s.mediaPath(good)));

        // Filled by the drag action alone.
        std::optional<QString> dragged;
        if (action == u"open")
            awaitTask(s.actions->tapRecord(index));
        else if (action == u"share")
            awaitTask(s.actions->shareRecordFile(index));
        else if (action == u"save")
            awaitTask(s.actions->saveRecordFile(index));
        else if (action == u"save selection")
            awaitTask(s.actions->saveSelectedRecords());
        else if (action == u"share selection")
            awaitTask(s.actions->shareSelectedRecords());
        else if (action == u"drag")
            dragged = awaitTask(s.actions->recordDragFile(index));
        else
            awaitTask(s.actions->refreshRecordAvailability());

        // The placeholders are replaced inside each entry, so "share %own,%good" receives both
        // paths. %own is taken from the stored record, whose media name is the proper one; in the
        // poster rows the odd record has the same.
        calls.replaceInStrings(QStringLiteral("%good"), s.mediaPath(good));
        calls.replaceInStrings(QStringLiteral("%own"), s.mediaPath(stored));
        QCOMPARE(s.platform->calls, calls);
        QCOMPARE(s.page->shown, shown);
        // With an odd poster name the drag still yields the media file; with an odd media name it
        // yields nothing.
        if (action == u"drag")
            QCOMPARE(dragged, unsafe == u"poster" ? std::optional(s.mediaPath(stored)) : std::nullopt);
        // The folder holds the good record's file and nothing else, so no empty or renamed file
        // was made for the other.
        if (action == u"save selection" && desktop)
            QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{*good.mediaFileName});
        // The selection ends normally although one of its records had no usable file.
        if (action.endsWith(u"selection"))
            QVERIFY(!s.actions->state().selectionMode);
        // The record keeps its entry as it is: it cannot be written with that name.
        QCOMPARE(*s.records().recordById(odd.id), odd);
        // In the refresh row the good record's file was removed above. Finding it as missingFile
        // proves that the refresh did not stop at the record before it.
        QCOMPARE(s.records().recordById(good.id)->status,
                 action == u"refresh" ? RecordStatus::missingFile : RecordStatus::complete);
    }
};

// Starts the tests with a core application and no GUI, so no display is needed; dialogs and
// messages go to the fakes.
QTEST_GUILESS_MAIN(RecordActionsTest)
#include "tst_record_actions.moc"
