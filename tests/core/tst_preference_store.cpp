#include "core/preference_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <map>
#include <sys/stat.h>

Q_DECLARE_METATYPE(PreferenceStore::Value)

namespace {

mode_t modeOf(const QString &path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

void writeFile(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// The real calls, recorded by step and file name; one step can be made to fail with EIO.
class RecordingFileSystem : public StoreFileSystem {
public:
    QStringList steps;
    QString failing;

    int createExclusive(const QByteArray &path, mode_t mode) override {
        const int fd = StoreFileSystem::createExclusive(path, mode);
        names_[fd] = name(path);
        if (step(QStringLiteral("create ") + name(path)))
            return fd;
        StoreFileSystem::unlink(path); // a failed open creates nothing
        return closeAndFail(fd);
    }
    ssize_t write(int fd, const char *data, size_t size) override {
        // Several calls for one file would be one step.
        if (steps.isEmpty() || steps.constLast() != QStringLiteral("write ") + names_[fd])
            if (!step(QStringLiteral("write ") + names_[fd]))
                return -1;
        return StoreFileSystem::write(fd, data, size);
    }
    int fsync(int fd) override {
        return step(QStringLiteral("fsync ") + names_[fd]) ? StoreFileSystem::fsync(fd) : -1;
    }
    int close(int fd) override {
        step(QStringLiteral("close ") + names_[fd]);
        return StoreFileSystem::close(fd); // a close that failed would leak the descriptor
    }
    int rename(const QByteArray &from, const QByteArray &to) override {
        return step(QStringLiteral("rename ") + name(from) + QStringLiteral(" ") + name(to))
                   ? StoreFileSystem::rename(from, to)
                   : -1;
    }
    int openDirectory(const QByteArray &path) override {
        const int fd = StoreFileSystem::openDirectory(path);
        names_[fd] = QStringLiteral("folder");
        return step(QStringLiteral("open folder")) ? fd : closeAndFail(fd);
    }
    int unlink(const QByteArray &path) override {
        steps << QStringLiteral("unlink ") + name(path);
        return StoreFileSystem::unlink(path);
    }

private:
    static QString name(const QByteArray &path) { return QFileInfo(QFile::decodeName(path)).fileName(); }
    bool step(const QString &what) {
        steps << what;
        if (what != failing)
            return true;
        errno = EIO;
        return false;
    }
    int closeAndFail(int fd) {
        StoreFileSystem::close(fd);
        errno = EIO;
        return -1;
    }
    std::map<int, QString> names_;
};

} // namespace

class TestPreferenceStore : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void missingFileIsEmptyAndNotCreated() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("prefs.json"));
        const auto store = PreferenceStore::open(path);
        QVERIFY(store->keys().isEmpty());
        QVERIFY(!store->getInt(QStringLiteral("port")).has_value());
        QVERIFY(!QFile::exists(path));
    }

    void typesSurviveReopen_data() {
        QTest::addColumn<PreferenceStore::Value>("value");
        QTest::newRow("bool") << PreferenceStore::Value(false);
        QTest::newRow("int") << PreferenceStore::Value(qint64(41291));
        QTest::newRow("int beyond 32 bits") << PreferenceStore::Value(qint64(4283723386));
        QTest::newRow("negative int") << PreferenceStore::Value(qint64(-7));
        QTest::newRow("whole double stays double") << PreferenceStore::Value(1.0);
        QTest::newRow("double") << PreferenceStore::Value(-0.25);
        QTest::newRow("empty text") << PreferenceStore::Value(QString());
        QTest::newRow("text that looks like a number") << PreferenceStore::Value(QStringLiteral("12"));
        QTest::newRow("unicode text") << PreferenceStore::Value(QStringLiteral("Bürö \"1\" 日本\n"));
        QTest::newRow("empty list") << PreferenceStore::Value(QStringList());
        QTest::newRow("list") << PreferenceStore::Value(QStringList{QStringLiteral("{\"a\":1}"), QString()});
    }
    void typesSurviveReopen() {
        QFETCH(PreferenceStore::Value, value);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("prefs.json"));
        const auto store = PreferenceStore::open(path);
        store->set(QStringLiteral("other"), QStringLiteral("kept"));
        store->set(QStringLiteral("value"), value);

        const auto reopened = PreferenceStore::open(path);
        QCOMPARE(reopened->keys(), (QStringList{QStringLiteral("other"), QStringLiteral("value")}));
        const auto read = reopened->get(QStringLiteral("value"));
        QVERIFY(read.has_value());
        QCOMPARE(read->index(), value.index());
        QVERIFY(*read == value);
    }

    void removeSurvivesReopen() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("prefs.json"));
        const auto store = PreferenceStore::open(path);
        store->setInt(QStringLiteral("a"), 1);
        store->setInt(QStringLiteral("b"), 2);
        store->remove(QStringLiteral("a"));
        QCOMPARE(PreferenceStore::open(path)->keys(), QStringList{QStringLiteral("b")});
    }

    void wrongTypeReadThrows_data() {
        QTest::addColumn<PreferenceStore::Value>("stored");
        QTest::addColumn<QString>("readAs");
        QTest::newRow("int as double") << PreferenceStore::Value(qint64(1)) << QStringLiteral("double");
        QTest::newRow("double as int") << PreferenceStore::Value(1.0) << QStringLiteral("int");
        QTest::newRow("bool as int") << PreferenceStore::Value(true) << QStringLiteral("int");
        QTest::newRow("int as bool") << PreferenceStore::Value(qint64(1)) << QStringLiteral("bool");
        QTest::newRow("text as bool")
            << PreferenceStore::Value(QStringLiteral("true")) << QStringLiteral("bool");
        QTest::newRow("text as list")
            << PreferenceStore::Value(QStringLiteral("a")) << QStringLiteral("list");
        QTest::newRow("list as text") << PreferenceStore::Value(QStringList{}) << QStringLiteral("text");
    }
    void wrongTypeReadThrows() {
        QFETCH(PreferenceStore::Value, stored);
        QFETCH(QString, readAs);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("prefs.json"));
        PreferenceStore::open(path)->set(QStringLiteral("k"), stored);
        // From the file, so the type is the one the file kept, not the one written in memory.
        const auto store = PreferenceStore::open(path);
        const QString k = QStringLiteral("k");
        if (readAs == QLatin1String("bool"))
            QVERIFY_THROWS_EXCEPTION(TypeError, store->getBool(k));
        else if (readAs == QLatin1String("int"))
            QVERIFY_THROWS_EXCEPTION(TypeError, store->getInt(k));
        else if (readAs == QLatin1String("double"))
            QVERIFY_THROWS_EXCEPTION(TypeError, store->getDouble(k));
        else if (readAs == QLatin1String("text"))
            QVERIFY_THROWS_EXCEPTION(TypeError, store->getString(k));
        else
            QVERIFY_THROWS_EXCEPTION(TypeError, store->getStringList(k));
    }

    void failedCommitKeepsOldFile_data() {
        QTest::addColumn<bool>("removal");
        QTest::newRow("set") << false;
        QTest::newRow("remove") << true;
    }
    void failedCommitKeepsOldFile() {
        QFETCH(bool, removal);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("prefs.json"));
        const auto store = PreferenceStore::open(path);
        store->setInt(QStringLiteral("port"), 1000);
        QFile before(path);
        QVERIFY(before.open(QIODevice::ReadOnly));
        const QByteArray oldBytes = before.readAll();

        store->setBeforeCommitHookForTesting([] { throw PreferenceStoreError(QStringLiteral("crash")); });
        if (removal)
            QVERIFY_THROWS_EXCEPTION(PreferenceStoreError, store->remove(QStringLiteral("port")));
        else
            QVERIFY_THROWS_EXCEPTION(PreferenceStoreError, store->setInt(QStringLiteral("port"), 2000));

        // The in-memory copy has the change; the file is the old one, byte for byte, with no leftovers.
        QCOMPARE(store->getInt(QStringLiteral("port")), removal ? std::nullopt : std::optional<qint64>(2000));
        QFile after(path);
        QVERIFY(after.open(QIODevice::ReadOnly));
        QCOMPARE(after.readAll(), oldBytes);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("prefs.json")});
        QCOMPARE(PreferenceStore::open(path)->getInt(QStringLiteral("port")), std::optional<qint64>(1000));
    }

    // The new file reaches the disk before it replaces the old one, and the rename reaches the disk
    // through a flush of the folder before the write counts as done.
    void writesDurablyInOrder() {
        QTemporaryDir dir;
        RecordingFileSystem fs;
        const auto store = PreferenceStore::open(dir.filePath(QStringLiteral("prefs.json")), &fs);
        store->setInt(QStringLiteral("port"), 1000);
        const QStringList expected{
            QStringLiteral("unlink prefs.json.tmp"), QStringLiteral("create prefs.json.tmp"),
            QStringLiteral("write prefs.json.tmp"),  QStringLiteral("fsync prefs.json.tmp"),
            QStringLiteral("close prefs.json.tmp"),  QStringLiteral("rename prefs.json.tmp prefs.json"),
            QStringLiteral("open folder"),           QStringLiteral("fsync folder"),
            QStringLiteral("close folder")};
        QCOMPARE(fs.steps, expected);
        fs.steps.clear();
        store->remove(QStringLiteral("port"));
        QCOMPARE(fs.steps, expected);
    }

    void failedStepFailsTheWrite_data() {
        QTest::addColumn<QString>("step");
        QTest::addColumn<bool>("replaced"); // whether the new file is in place after the failure
        QTest::newRow("create") << QStringLiteral("create prefs.json.tmp") << false;
        QTest::newRow("write") << QStringLiteral("write prefs.json.tmp") << false;
        QTest::newRow("fsync file") << QStringLiteral("fsync prefs.json.tmp") << false;
        QTest::newRow("rename") << QStringLiteral("rename prefs.json.tmp prefs.json") << false;
        QTest::newRow("open folder") << QStringLiteral("open folder") << true;
        QTest::newRow("fsync folder") << QStringLiteral("fsync folder") << true;
    }
    void failedStepFailsTheWrite() {
        QFETCH(QString, step);
        QFETCH(bool, replaced);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("prefs.json"));
        RecordingFileSystem fs;
        const auto store = PreferenceStore::open(path, &fs);
        store->setInt(QStringLiteral("port"), 1000);
        fs.failing = step;
        QVERIFY_THROWS_EXCEPTION(PreferenceStoreError, store->setInt(QStringLiteral("port"), 2000));
        QCOMPARE(store->getInt(QStringLiteral("port")), std::optional<qint64>(2000));
        QCOMPARE(PreferenceStore::open(path)->getInt(QStringLiteral("port")),
                 std::optional<qint64>(replaced ? 2000 : 1000));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("prefs.json")});
    }

    void fileAndDirectoryArePrivate() {
        QTemporaryDir dir;
        const QString storeDir = dir.filePath(QStringLiteral("support"));
        const QString path = storeDir + QStringLiteral("/prefs.json");
        const auto store = PreferenceStore::open(path);
        store->setString(QStringLiteral("key"), QStringLiteral("secret"));
        QCOMPARE(modeOf(path), mode_t(0600));
        QCOMPARE(modeOf(storeDir), mode_t(0700));

        // A directory made open by someone else is closed again on the next write.
        QVERIFY(::chmod(QFile::encodeName(storeDir).constData(), 0755) == 0);
        store->setString(QStringLiteral("key"), QStringLiteral("other"));
        QCOMPARE(modeOf(storeDir), mode_t(0700));
        QCOMPARE(modeOf(path), mode_t(0600));
    }

    void corruptFileFailsToOpen_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not json") << QByteArray("port=41291");
        QTest::newRow("truncated") << QByteArray("{\"port\": 41");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("array") << QByteArray("[1, 2]");
        QTest::newRow("null value") << QByteArray("{\"port\": null}");
        QTest::newRow("nested object") << QByteArray("{\"port\": {}}");
        QTest::newRow("list of numbers") << QByteArray("{\"devices\": [1]}");
    }
    void corruptFileFailsToOpen() {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("prefs.json"));
        writeFile(path, content);
        QVERIFY_THROWS_EXCEPTION(PreferenceStoreError, PreferenceStore::open(path));
    }

    // The parser's messages quote the bytes around a fault; the store's error keeps only where and what.
    void openErrorsNameNoContent_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("fault");
        const QByteArray head =
            "{\"alias\":\"Desk\",\"key\":\"-----BEGIN PRIVATE KEY-----\\nMIIEvQIBADANBgkqhkiG9w0B";
        QTest::newRow("truncated in the key")
            << head << QStringLiteral("the text ends early (%1 bytes)").arg(head.size());
        QTest::newRow("raw line end in the key")
            << head + "\nAQEFAASCBKcwggSjAgEAAoIBAQC7\"}"
            << QStringLiteral("malformed JSON at byte %1").arg(head.size() + 1);
        QTest::newRow("key as a bare word") << QByteArray(R"({"key":MIIEvQIBADANBgkqhkiG9w0B})")
                                            << QStringLiteral("malformed JSON at byte 8");
        QTest::newRow("secret as a key") << QByteArray(R"({"MIIEvQIBADANBgkqhkiG9w0B":{}})")
                                         << QStringLiteral("A preference has an unsupported type");
    }
    void openErrorsNameNoContent() {
        QFETCH(QByteArray, content);
        QFETCH(QString, fault);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("prefs.json"));
        writeFile(path, content);
        try {
            PreferenceStore::open(path);
            QFAIL("opened");
        } catch (const PreferenceStoreError &error) {
            const QString text = QString::fromUtf8(error.what());
            QVERIFY2(text.endsWith(fault), qPrintable(text));
            QVERIFY2(!text.contains(QStringLiteral("MIIE")), qPrintable(text));
        }
    }
};

QTEST_GUILESS_MAIN(TestPreferenceStore)
#include "tst_preference_store.moc"
