// The Linux layer of the record actions' share: the files' URLs on the clipboard and the file manager
// asked over D-Bus to show them (a private bus with a stand-in file manager), or not asked when none is
// there.

#include "platform/desktop_record_files.h"
#include "support/await_task.h"

#include <QClipboard>
#include <QDBusConnection>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    // One entry for each call, with the URIs in the order they came, so the size counts calls.
    QList<QStringList> shown;

public Q_SLOTS:
    void ShowItems(const QStringList &uris, const QString &) { shown << uris; }
};

// The cases register and release this name themselves; the object behind it stays exported
// throughout.
const QString fileManager = QStringLiteral("org.freedesktop.FileManager1");

} // namespace

class RecordFilesTest : public QObject {
    Q_OBJECT

    QProcess bus_;
    // Kept because the cases open a second connection, "records", for the code under test, apart
    // from the one that serves the fake.
    QString address_;
    FakeFileManager manager_;
    std::unique_ptr<QDBusConnection> fake_;

private Q_SLOTS:
    void initTestCase() {
        bus_.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                   QStringLiteral("--print-address=1")});
        QVERIFY(bus_.waitForStarted(30000));
        QTRY_VERIFY_WITH_TIMEOUT(bus_.canReadLine(), 30000);
        address_ = QString::fromUtf8(bus_.readLine().trimmed());
        fake_ = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(address_, QStringLiteral("file-manager")));
        QVERIFY(fake_->isConnected());
        QVERIFY(fake_->registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager_,
                                      QDBusConnection::ExportAllSlots));
    }
    void cleanupTestCase() {
        fake_.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("file-manager"));
        // Opened by the test cases and not by initTestCase, but closed here, before the daemon is
        // stopped.
        QDBusConnection::disconnectFromBus(QStringLiteral("records"));
        bus_.terminate();
        bus_.waitForFinished(10000);
    }

    void shareCopiesUrlsAndShowsFiles() {
        QVERIFY(fake_->registerService(fileManager));
        // Just the folder exists. The two files are not created, so sharing has to work from the
        // paths alone.
        QTemporaryDir dir;
        // Characters a URL would otherwise read as its own syntax.
        const QStringList paths{dir.filePath(QStringLiteral("Cam #1 ?.jpg")),
                                dir.filePath(QStringLiteral("Cam 2.mp4"))};
        DesktopRecordFiles files(QDBusConnection::connectToBus(address_, QStringLiteral("records")));

        const ShareResult result = awaitTask(files.shareFiles(paths, QRectF()));
        QCOMPARE(int(result), int(ShareResult::copiedToClipboard));
        const QMimeData *data = QGuiApplication::clipboard()->mimeData();
        QVERIFY(data);
        const QList<QUrl> expected{QUrl::fromLocalFile(paths[0]), QUrl::fromLocalFile(paths[1])};
        QCOMPARE(data->urls(), expected);
        // The text form must survive being parsed again. Unencoded, the "#" in "Cam #1 ?.jpg"
        // would start a fragment and the local path would end at "Cam "; encoded as %23 it stays
        // part of the name.
        QCOMPARE(QUrl(data->text().split(u'\n').first()).toLocalFile(), paths[0]);
        // The call reaches the fake through the event loop and may come after the share has
        // returned, so it is waited for.
        QTRY_COMPARE_WITH_TIMEOUT(manager_.shown.size(), 1, 30000);
        QCOMPARE(manager_.shown.first(), (QStringList{expected[0].toString(QUrl::FullyEncoded),
                                                      expected[1].toString(QUrl::FullyEncoded)}));
        QCOMPARE(QUrl(manager_.shown.first().first()).toLocalFile(), paths[0]);
    }

    void noFileManagerNoCall() {
        // Succeeds because the case above registered the name and runs first.
        QVERIFY(fake_->unregisterService(fileManager));
        manager_.shown.clear();
        // The connection name is already in use, so connectToBus gives back the existing "records"
        // connection.
        DesktopRecordFiles files(QDBusConnection::connectToBus(address_, QStringLiteral("records")));
        QVERIFY(!awaitTask(files.revealInFileManager({QStringLiteral("/tmp/x.jpg")})));
        QVERIFY(manager_.shown.isEmpty());
    }
};

// The clipboard needs a QGuiApplication, so the variant without a GUI would not do here.
QTEST_MAIN(RecordFilesTest)
#include "tst_record_files.moc"
