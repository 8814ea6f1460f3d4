/*
 * Puts a transfer service on top of a real container in a temporary folder, with the clock and the
 * trace sink replaced by the test's own. The service asks the fixture for the time and for a trace
 * at each opening; the traces append to one list in the fixture, which the tests read afterwards.
 * Helpers beside it make ids and tokens of the right length, turn a thrown protocol error into
 * text and drive the event loop until a condition holds.
 */
#pragma once

#include "core/app_container.h"
#include "core/keep_awake.h"
#include "core/persistence_service.h"
#include "net/favorite_devices_notifier.h"
#include "records/artifact_transfer_service.h"
#include "records/records_notifier.h"
#include "records/transfer_progress_notifier.h"
#include "support/await_task.h"
#include "support/test_container.h"
#include "webcam/protocol/webcam_protocol_error.h"

#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

namespace transfer_test {

// Pads with zeros to 32 lower-case hex digits: 0x5e55 becomes 28 zeros followed by "5e55".
inline QString hexId(int n) {
    return QStringLiteral("%1").arg(n, 32, 16, QLatin1Char('0'));
}
inline QString dumpOf(const Json &value) {
    return QString::fromStdString(value.dump());
}
inline QString fingerprintOf(char c) {
    return QString(40, QLatin1Char(c));
}
inline QString tokenOf(char c, int length = 43) {
    return QString(length, QLatin1Char(c));
}

// "<status> <code>" of the WebcamProtocolError the action throws, or "no error".
template <typename F> QString protocolCodeOf(F action) {
    // Other exception types pass through, so an unexpected failure is not mistaken for a protocol
    // code.
    try {
        action();
    } catch (const WebcamProtocolError &e) {
        return QString::number(e.httpStatus()) + QLatin1Char(' ') + e.code();
    }
    return QStringLiteral("no error");
}

// One event of a transfer trace: the trace's fields with the event's name and extra fields.
struct TraceEvent {
    Json fields;
    QString event;
    Json extra;
    bool final = false;
};

class RecordingTrace : public TransferTrace {
public:
    // The list is held by reference and must outlive the trace; the fields are the trace's own
    // copy and go into each of its events.
    RecordingTrace(Json fields, QList<TraceEvent> &events) : fields_(std::move(fields)), events_(events) {}
    void emitEvent(const QString &event, const Json &extra) override {
        if (!finished_)
            events_.append({fields_, event, extra, false});
    }
    void finish(const QString &event, const Json &extra) override {
        // The first finish wins. Later finishes and events are dropped, so a trace has at most one
        // final event.
        if (finished_)
            return;
        finished_ = true;
        events_.append({fields_, event, extra, true});
    }

private:
    Json fields_;
    QList<TraceEvent> &events_;
    bool finished_ = false;
};

// A transfer service over a real container (preferences, paired devices, records, keep-awake) in a
// temporary folder, with a clock the test moves and traces it records.
struct TransferFixture {
    // Declared first and so destroyed last, after the container and the stores that work in this
    // folder.
    QTemporaryDir dir;
    std::unique_ptr<AppContainer> container = makeTestContainer(dir);
    UtcTime clock = UtcTime::fromMillis(1'760'000'000'000);
    QList<TraceEvent> traces;
    // With file steps of the test's own: a records store of its own over the container's folders.
    std::unique_ptr<RecordsNotifier> ownRecords;
    std::unique_ptr<ArtifactTransferService> service;

    explicit TransferFixture(std::shared_ptr<FileSyncOps> fileOps = nullptr) {
        AppContainer &c = *container;
        // This has to come before the dependencies are gathered, since records() returns the own
        // store once it is set and the container's otherwise.
        if (fileOps)
            ownRecords = std::make_unique<RecordsNotifier>(
                RecordsNotifier::Options{.recordsRoot = c.persistence().recordsDirectory(),
                                         .captureTempDirectory = c.persistence().captureTempDirectory(),
                                         .fileOps = std::move(fileOps)});
        ArtifactTransferService::Dependencies deps{c.get<KeepAwake>(), c.get<TransferProgressNotifier>(),
                                                   c.get<FavoriteDevicesNotifier>(), records(),
                                                   c.persistence()};
        ArtifactTransferService::Options options;
        // Reads the member at each call, so assigning to clock moves the service's time. The
        // lambdas hold this fixture's address, which therefore must not change.
        options.clock = [this] { return clock; };
        options.traceOpener = [this](const Json &fields) -> std::shared_ptr<TransferTrace> {
            return std::make_shared<RecordingTrace>(fields, traces);
        };
        service = std::make_unique<ArtifactTransferService>(deps, options);
        // Waits until the store has loaded, so that tests do not race with its start.
        awaitTask(records().initialized());
    }
    // Ends the service while the clock, the trace list and the stores it was given still exist.
    ~TransferFixture() { service.reset(); }

    ArtifactTransferService &svc() { return *service; }
    KeepAwake &keepAwake() { return container->get<KeepAwake>(); }
    TransferProgressNotifier &progress() { return container->get<TransferProgressNotifier>(); }
    RecordsNotifier &records() { return ownRecords ? *ownRecords : container->get<RecordsNotifier>(); }
    QString captureTemp() { return container->persistence().captureTempDirectory(); }
    bool keepsAwakeFor(const QString &sessionId) {
        return keepAwake().reasons().contains(QStringLiteral("webcam-transfer:") + sessionId);
    }
    void addFavorite(const QString &id, const QString &fingerprint, std::optional<QString> pairId) {
        FavoriteDevice device;
        device.id = id;
        device.fingerprint = fingerprint;
        device.ip = QStringLiteral("10.0.0.2");
        device.port = 41291;
        // The alias takes the fingerprint's first character: one made by fingerprintOf('c') gives
        // "Peer c".
        device.alias = QStringLiteral("Peer ") + fingerprint.left(1);
        device.pairId = std::move(pairId);
        awaitTask(container->get<FavoriteDevicesNotifier>().addOrReplaceFavorite(device));
    }
};

// Runs the event loop until done() holds, without sleeping; false when the deadline passed first.
template <typename F> bool spinUntil(F done, std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    // A condition that already holds returns at once, without running the event loop.
    if (done())
        return true;
    // A zero interval fires on each pass of the loop, so the condition is tested between other
    // events.
    poll.start(0);
    limit.start(deadline);
    loop.exec();
    // Asked once more, so a condition that came true just as the limit fired still counts.
    return done();
}

} // namespace transfer_test
