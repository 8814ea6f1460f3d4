// Crash consistency: a child process writes metadata files in a loop and is killed with SIGKILL at a
// random instant, 200 times. After every kill each metadata file parses and holds one whole version of
// its entry, and the store's next start leaves a consistent folder.

#include "records/record_metadata_store.h"
#include "records/records_notifier.h"
#include "records_test_support.h"
#include "support/await_task.h"

#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>
#include <cstdio>

using namespace records_test;

namespace {

constexpr int recordCount = 8;
constexpr int kills = 200;

// Version n of record i: its webcam name carries the version.
RecordEntry version(int i, qint64 n) {
    RecordEntry e = inStatus(idFor(i + 1), RecordKind::video, RecordStatus::transferring);
    return withStatus(e, RecordStatus::transferring, {.webcamName = QStringLiteral("v%1").arg(n)});
}

qint64 versionOf(const RecordEntry &e) {
    return e.webcamName && e.webcamName->startsWith(QLatin1Char('v')) ? e.webcamName->mid(1).toLongLong()
                                                                      : -1;
}

} // namespace

class TestRecordsCrash : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The writer: runs only as the child of crashConsistency.
    void writerChild() {
        const QString root = qEnvironmentVariable("LUMIVEX_CRASH_ROOT");
        if (root.isEmpty())
            QSKIP("runs only as the child of crashConsistency");
        const RecordMetadataStore store(root);
        qint64 n = qEnvironmentVariable("LUMIVEX_CRASH_START").toLongLong();
        std::printf("ready\n");
        std::fflush(stdout);
        for (;;) {
            ++n;
            QList<RecordEntry> batch;
            for (int i = 0; i < recordCount; ++i)
                batch.append(version(i, n));
            store.writeRecordMetadata(batch, {});
        }
    }

    void crashConsistency() {
        if (qEnvironmentVariableIsSet("LUMIVEX_CRASH_ROOT"))
            QSKIP("the child runs writerChild only");
        QTemporaryDir dir;
        const QString root = dir.path() + QStringLiteral("/Records");
        const QString metadata = root + QStringLiteral("/.metadata");
        QHash<QString, qint64> seen;
        qint64 start = 0;
        for (int round = 0; round < kills; ++round) {
            QProcess child;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("LUMIVEX_CRASH_ROOT"), root);
            env.insert(QStringLiteral("LUMIVEX_CRASH_START"), QString::number(start));
            child.setProcessEnvironment(env);
            child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("writerChild")});
            QVERIFY(child.waitForReadyRead(60'000));
            // The random instant of the kill: anywhere in the first few write rounds.
            QThread::usleep(QRandomGenerator::global()->bounded(20'000));
            ::kill(pid_t(child.processId()), SIGKILL);
            QVERIFY(child.waitForFinished(60'000));
            QCOMPARE(child.exitStatus(), QProcess::CrashExit);

            const QStringList names = QDir(metadata).entryList({QStringLiteral("*.json")}, QDir::Files);
            for (const QString &name : names) {
                QFile f(metadata + QLatin1Char('/') + name);
                QVERIFY(f.open(QIODevice::ReadOnly));
                const QString text = QString::fromUtf8(f.readAll());
                const RecordEntry e = RecordEntry::fromJsonText(text); // throws on a torn file
                QCOMPARE(e.id + QStringLiteral(".json"), name);
                QCOMPARE(e.toJsonText(), text);
                const qint64 n = versionOf(e);
                QVERIFY2(n >= seen.value(e.id, 0), "a file went back to an older version");
                seen[e.id] = n;
                start = std::max(start, n);
            }

            // Every few rounds, a start of the store over what the crash left.
            if (round % 20 == 19) {
                RecordsNotifier store(RecordsNotifier::Options{.recordsRoot = root,
                                                               .captureTempDirectory = dir.path() + "/none"});
                awaitTask(store.initialized());
                QVERIFY(QDir(metadata)
                            .entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden)
                            .isEmpty());
                QCOMPARE(store.state().size(), names.size());
                for (const RecordEntry &e : store.state()) {
                    QCOMPARE(e.status, RecordStatus::failed);
                    QCOMPARE(e.errorCode, QStringLiteral("transfer-expired"));
                }
                QCOMPARE(RecordMetadataStore(root).loadAllRecords().entries, store.state());
                seen.clear(); // the start rewrote them (as failed, same version)
            }
        }
        QVERIFY(!seen.isEmpty() || start > 0);
    }
};

QTEST_GUILESS_MAIN(TestRecordsCrash)
#include "tst_records_crash.moc"
