// Artifact transfer end to end: two app processes, each in its own network namespace, a controller (A)
// and a capture device with a synthetic camera (B) that keeps local copies of its captures, paired through
// the real pairing flow. Photos and videos travel over the real artifact routes into the controller's
// Records; a controller killed mid-upload finds the transfer failed and nothing partial when it restarts.
#include "support/device_node.h"
#include "support/netns_pair.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <set>

namespace {

// Asks again until the condition holds; false when it did not within the time.
bool waitUntil(const std::function<bool()> &condition, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(100);
    }
    return true;
}

QString fileSha256(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return QString::fromLatin1(hash.result().toHex());
}

// Every file below root (hidden ones included), as paths relative to it.
QStringList filesBelow(const QString &root) {
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(root).relativeFilePath(it.next());
    files.sort();
    return files;
}

QStringList uploadLeftovers(const QString &root) {
    return filesBelow(root).filter(QStringLiteral(".uploading"));
}

std::string text(const Json &value) {
    return value.is_string() ? value.get<std::string>() : std::string();
}

// The value at a path of keys; null where a step is missing.
Json at(const Json &json, std::initializer_list<std::string> keys) {
    const Json *value = &json;
    for (const std::string &key : keys) {
        if (!value->is_object() || !value->contains(key))
            return nullptr;
        value = &(*value)[key];
    }
    return *value;
}

// The record with that id in a node's "records" answer; null when it has none.
Json recordOf(const Json &records, const std::string &id) {
    for (const Json &record : at(records, {"records"}))
        if (text(at(record, {"id"})) == id)
            return record;
    return nullptr;
}

// The ids of the node's records of a kind.
std::set<std::string> recordIds(const Json &records, const std::string &kind) {
    std::set<std::string> ids;
    for (const Json &record : at(records, {"records"}))
        if (text(at(record, {"kind"})) == kind)
            ids.insert(text(at(record, {"id"})));
    return ids;
}

} // namespace

class TestTransferTwoDevices : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    std::unique_ptr<NetnsPair> net_;
    std::unique_ptr<DeviceNode> controller_;
    std::unique_ptr<DeviceNode> capture_;
    bool shaped_ = false;

    Json records(DeviceNode &node) { return node.command("records", "records"); }

    // Opens a session from the controller and waits until the capture device previews.
    std::string openSession() {
        const Json opened = controller_->command("open " + capture_->fingerprint().toUtf8(), "open", 40000);
        if (!opened.contains("sessionId")) {
            qWarning() << "the session did not open:" << jsonText(opened);
            return {};
        }
        const bool previewing = waitUntil(
            [&] {
                return text(at(controller_->command("session", "session"), {"outgoing", "phase"})) ==
                       "previewing";
            },
            30000);
        return previewing ? opened["sessionId"].get<std::string>() : std::string();
    }

    // Waits for the one new record of a kind on the controller (known: the ids from before the command) and
    // returns its id.
    std::string newRecordId(const std::set<std::string> &known, const std::string &kind) {
        std::string id;
        waitUntil(
            [&] {
                for (const std::string &candidate : recordIds(records(*controller_), kind))
                    if (!known.contains(candidate))
                        id = candidate;
                return !id.empty();
            },
            20000);
        return id;
    }

    // The controller's record of the artifact is complete, its file is what the capture device captured
    // (its own verified local copy), and both records' metadata agree with the files.
    void verifyArrived(const std::string &id, const std::string &kind) {
        Json received;
        waitUntil(
            [&] {
                received = recordOf(records(*controller_), id);
                const std::string status = text(at(received, {"status"}));
                return status == "complete" || status == "failed";
            },
            60000);
        if (text(at(received, {"status"})) != "complete") {
            // The receive pipeline's warning says at which stage and why.
            qWarning().noquote() << controller_->log().filter(QStringLiteral("ArtifactTransfer")).join('\n');
            QFAIL(received.dump().c_str());
        }
        const Json source = recordOf(records(*capture_), id);
        QVERIFY2(source.is_object(), "the capture device kept no local copy");
        QCOMPARE(text(source["status"]), std::string("complete"));
        QCOMPARE(text(received["kind"]), kind);

        const QString receivedPath = jsonText(received["filePath"]);
        const QString sourcePath = jsonText(source["filePath"]);
        QVERIFY(QFileInfo(receivedPath).isFile());
        QVERIFY(QFileInfo(sourcePath).isFile());
        const QString receivedDigest = fileSha256(receivedPath);
        QCOMPARE(receivedDigest, fileSha256(sourcePath));
        QCOMPARE(jsonText(received["sha256"]), receivedDigest);
        QCOMPARE(jsonText(source["sha256"]), receivedDigest);
        QCOMPARE(received.value("size", qint64(-1)), QFileInfo(receivedPath).size());
        QCOMPARE(received.value("size", qint64(-1)), source.value("size", qint64(-2)));
        QVERIFY(received.value("width", 0) > 0 && received.value("height", 0) > 0);
        QCOMPARE(jsonText(received["width"]), jsonText(source["width"]));
        QCOMPARE(jsonText(received["height"]), jsonText(source["height"]));
        QCOMPARE(jsonText(received["durationMs"]), jsonText(source["durationMs"]));
        QCOMPARE(jsonText(received["captureFingerprint"]), capture_->fingerprint());
        QVERIFY(received["stableErrorCode"].is_null());

        // A video's poster came along: the same bytes on both sides.
        if (kind == "video") {
            const QString receivedPoster = jsonText(received["posterPath"]);
            QVERIFY2(QFileInfo(receivedPoster).isFile(), qPrintable(receivedPoster));
            QCOMPARE(fileSha256(receivedPoster), fileSha256(jsonText(source["posterPath"])));
        }
    }

    // Both sides saw the artifact's bytes to the end: the lease items are complete and the byte progress
    // is 1 (the controller also marks the file finished).
    void verifyProgressEnded(const std::string &sessionId, const std::string &id) {
        Json onController, onCapture;
        // The capture device learns of the end from the controller's reply, a moment after the commit.
        waitUntil(
            [&] {
                onController = at(controller_->command("transfers", "transfers"), {"sessions", sessionId});
                onCapture = at(capture_->command("transfers", "transfers"), {"sessions", sessionId});
                return text(at(onCapture, {"items", id, "status"})) == "complete";
            },
            20000);
        for (const Json *side : {&onController, &onCapture}) {
            QVERIFY2(side->is_object(), side->dump().c_str());
            QCOMPARE(text(at(*side, {"items", id, "status"})), std::string("complete"));
            QCOMPARE(jsonText(at(*side, {"progress", id, "fraction"})), QStringLiteral("1.0"));
        }
        QCOMPARE(text(at(onController, {"progress", id, "fileStatus"})), std::string("finished"));
        // The controller's view of the capture device's session shows the artifact sent.
        const bool shown = waitUntil(
            [&] {
                const Json remote = controller_->command("session", "session");
                for (const Json &entry : at(remote, {"outgoing", "remoteState", "artifacts"}))
                    if (text(at(entry, {"artifactId"})) == id)
                        return text(at(entry, {"transferPhase"})) == "complete";
                return false;
            },
            20000);
        QVERIFY(shown);
    }

    // Slows the capture device's requests to the controller's server (its uploads) to a crawl; all other
    // traffic passes unshaped.
    bool shapeUploads() {
        const QString ns = net_->nsB(), dev = net_->devB();
        shaped_ = runCommand({"tc", "-n", ns, "qdisc", "add", "dev", dev, "root", "handle", "1:", "htb"}) &&
                  runCommand({"tc", "-n", ns, "class", "add", "dev", dev, "parent", "1:", "classid", "1:10",
                              "htb", "rate", "2mbit"}) &&
                  runCommand({"tc",    "-n",     ns,      "filter",   "add",    "dev",
                              dev,     "parent", "1:",    "protocol", "ip",     "prio",
                              "1",     "u32",    "match", "ip",       "dst",    NetnsPair::ipA() + "/32",
                              "match", "ip",     "dport", "41291",    "0xffff", "flowid",
                              "1:10"});
        return shaped_;
    }
    void unshapeUploads() {
        if (shaped_)
            runCommand({"tc", "-n", net_->nsB(), "qdisc", "del", "dev", net_->devB(), "root"});
        shaped_ = false;
    }

private Q_SLOTS:
    void initTestCase() {
        net_ = std::make_unique<NetnsPair>(QStringLiteral("t"));
        QVERIFY(net_->ok());
        PairedNodes nodes;
        const bool paired = startPairedNodes(nodes, *net_, dir_.path(), QStringLiteral("1"));
        controller_ = std::move(nodes.controller);
        capture_ = std::move(nodes.capture);
        QVERIFY(paired);
        // The capture device keeps its own verified copy: the source the received files are compared to.
        QVERIFY(capture_->command("keep-local-copies on", "keep-local-copies").value("on", false));
    }
    // A case that failed half-way leaves no session behind for the next one.
    void cleanup() {
        if (controller_ && !controller_->command("session", "session")["outgoing"].is_null())
            controller_->command("stop", "stop");
    }
    void cleanupTestCase() {
        if (net_)
            unshapeUploads();
        controller_.reset();
        capture_.reset();
        net_.reset();
    }

    // A photo and a 10 s video taken in a remote session arrive complete, byte for byte as captured, with
    // progress at its end on both sides; nothing of the transfer is left in capture-temp or as an upload.
    void photoAndVideoArriveComplete() {
        const std::string sessionId = openSession();
        QVERIFY(!sessionId.empty());

        const std::set<std::string> photosBefore = recordIds(records(*controller_), "photo");
        const Json photo = controller_->command("photo", "command", 30000);
        QVERIFY2(photo.contains("revision"), photo.dump().c_str());
        const std::string photoId = newRecordId(photosBefore, "photo");
        QVERIFY(!photoId.empty());
        verifyArrived(photoId, "photo");
        if (QTest::currentTestFailed())
            return;
        verifyProgressEnded(sessionId, photoId);
        if (QTest::currentTestFailed())
            return;

        const std::set<std::string> videosBefore = recordIds(records(*controller_), "video");
        const Json started = controller_->command("video start", "command", 30000);
        QVERIFY2(started.contains("revision"), started.dump().c_str());
        const std::string videoId = newRecordId(videosBefore, "video");
        QVERIFY(!videoId.empty());
        QTest::qWait(10000); // the length of the video
        const Json stopped = controller_->command("video stop", "command", 30000);
        QVERIFY2(stopped.contains("revision"), stopped.dump().c_str());
        verifyArrived(videoId, "video");
        if (QTest::currentTestFailed())
            return;
        const qint64 durationMs =
            jsonText(at(recordOf(records(*controller_), videoId), {"durationMs"})).toLongLong();
        QVERIFY2(durationMs >= 9000 && durationMs <= 20000, QByteArray::number(durationMs).constData());
        verifyProgressEnded(sessionId, videoId);
        if (QTest::currentTestFailed())
            return;

        // Sent from the capture device's own records: capture-temp keeps no capture and no marker.
        const QString captureTemp = QString::fromStdString(text(at(records(*capture_), {"captureTemp"})));
        const QString recordsRoot = QString::fromStdString(text(at(records(*controller_), {"recordsRoot"})));
        QVERIFY(!captureTemp.isEmpty() && !recordsRoot.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(filesBelow(captureTemp), QStringList(), 10000);
        QCOMPARE(uploadLeftovers(recordsRoot), QStringList());

        QVERIFY(controller_->command("stop", "stop").value("ok", false));
        QTRY_VERIFY_WITH_TIMEOUT(capture_->command("session", "session")["incoming"].is_null(), 20000);
    }

    // The controller dies by SIGKILL while a video's media is being uploaded and is started again on the
    // same folder: the record is failed "transfer-expired", nothing partial is left in its Records, and
    // the records that had arrived before are untouched.
    void controllerKilledMidUpload() {
        const Json before = records(*controller_);
        const QString root = QString::fromStdString(text(at(before, {"recordsRoot"})));
        QVERIFY(!root.isEmpty());
        if (!shapeUploads())
            QSKIP("traffic shaping (tc htb) is not available here");

        const std::string sessionId = openSession();
        QVERIFY(!sessionId.empty());
        const std::set<std::string> videosBefore = recordIds(before, "video");
        const Json started = controller_->command("video start", "command", 30000);
        QVERIFY2(started.contains("revision"), started.dump().c_str());
        const std::string videoId = newRecordId(videosBefore, "video");
        QVERIFY(!videoId.empty());
        QTest::qWait(4000); // a few megabytes: many seconds at the shaped rate
        const Json stopped = controller_->command("video stop", "command", 30000);
        QVERIFY2(stopped.contains("revision"), stopped.dump().c_str());

        // The media's upload file has its first bytes: the upload runs.
        QString partial;
        QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                     for (const QString &name : uploadLeftovers(root))
                                         if (name.endsWith(QLatin1String(".mp4")) &&
                                             QFileInfo(QDir(root).filePath(name)).size() > 0)
                                             partial = QDir(root).filePath(name);
                                     return !partial.isEmpty();
                                 }()),
                                 60000);
        controller_->kill();
        unshapeUploads();
        const Json expected = at(recordOf(records(*capture_), videoId), {"size"});
        QVERIFY2(expected.is_number(), "the capture device kept no local copy");
        QVERIFY2(QFileInfo(partial).size() < expected.get<qint64>(),
                 "the upload had finished before the kill");

        controller_->restart();
        QVERIFY(controller_->waitReady());
        const Json after = records(*controller_);
        const Json video = recordOf(after, videoId);
        QVERIFY2(video.is_object(), after.dump().c_str());
        QCOMPARE(text(video["status"]), std::string("failed"));
        QCOMPARE(text(video["stableErrorCode"]), std::string("transfer-expired"));
        QVERIFY(video["filePath"].is_null());
        QVERIFY(video["posterPath"].is_null());

        // Only the metadata and the earlier records' files remain, those intact.
        QStringList kept;
        for (const Json &record : at(after, {"records"})) {
            kept << QStringLiteral(".metadata/") + jsonText(record["id"]) + QStringLiteral(".json");
            if (text(at(record, {"id"})) == videoId)
                continue;
            QCOMPARE(text(record["status"]), std::string("complete"));
            const QString media = jsonText(record["filePath"]);
            QCOMPARE(fileSha256(media), jsonText(record["sha256"]));
            kept << QDir(root).relativeFilePath(media);
            if (record["posterPath"].is_string())
                kept << QDir(root).relativeFilePath(jsonText(record["posterPath"]));
        }
        kept.sort();
        QCOMPARE(filesBelow(root), kept);
    }
};

QTEST_GUILESS_MAIN(TestTransferTwoDevices)
#include "tst_transfer_two_devices.moc"
