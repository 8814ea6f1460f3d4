// A headless device for multi-device tests: one app container with its HTTPS server, driven by line
// commands on stdin and answering with one JSON line per command on stdout.
#include "core/app_container.h"
#include "core/completer.h"
#include "core/local_device_info.h"
#include "core/logging.h"
#include "core/persistence_service.h"
#include "core/platform_services.h"
#include "core/settings_notifier.h"
#include "core/startup.h"
#include "core/task_util.h"
#include "net/app_prompts.h"
#include "net/discovery/discovery_service.h"
#include "net/discovery/multicast_service.h"
#include "net/discovery/nearby_devices_notifier.h"
#include "net/discovery/network_state_notifier.h"
#include "net/discovery/scan_service.h"
#include "net/favorite_devices_notifier.h"
#include "net/http/router.h"
#include "net/pairing_client.h"
#include "net/security_context.h"
#include "net/security_context_notifier.h"
#include "net/server_notifier.h"
#include "platform/media_probe.h"
#include "records/artifact_routes.h"
#include "records/artifact_transfer_service.h"
#include "records/record_paths.h"
#include "records/records_notifier.h"
#include "records/transfer_progress_notifier.h"
#include "ui/devices/pair_request_model.h"
#include "webcam/media/frame_code.h"
#include "webcam/media/gst_util.h"
#include "webcam/media/video_renderer.h"
#include "webcam/protocol/webcam_protocol_error.h"
#include "webcam/session/coordinator_outgoing_slot.h"
#include "webcam/session/outgoing_sessions.h"
#include "webcam/session/unpair_cleanup.h"
#include "webcam/session/webcam_routes.h"
#include "webcam/session/webcam_session_coordinator.h"

#include "host_channel_handler.h"
#include "node_screens.h"
#include "window_frame_probe.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string_view>
#include <unistd.h>

namespace {

void emitLine(const Json &json) {
    std::cout << json.dump() << std::endl;
}

// Answers every prompt as a user would, except a pair request: that one waits on its page's model until
// the test answers it with "approve" or "decline".
class ScriptedPrompts : public AppPrompts {
public:
    explicit ScriptedPrompts(AppContainer &container) : container_(container) {}
    QCoro::Task<bool> confirmPairing(const Device &) override { co_return true; }
    void showPairRequest(const FavoriteDevice &pending, PairAnswer answer) override {
        page_ = std::make_unique<PairRequestModel>(container_, pending, answer);
        answer_ = answer;
        emitLine({{"event", "pairRequest"}, {"alias", pending.alias.toStdString()}});
    }
    void showMessage(const QString &text) override {
        emitLine({{"event", "message"}, {"text", text.toStdString()}});
    }
    void showError(const QString &text) override {
        emitLine({{"event", "error"}, {"text", text.toStdString()}});
    }
    QCoro::Task<> bringWindowToFront() override { co_return; }

    // The user's answer to the waiting pair request; false when none waits.
    bool answer(bool approve) {
        if (!page_ || !answer_ || answer_->isCompleted())
            return false;
        answer_.reset();
        if (approve)
            page_->approve();
        else
            page_->decline();
        return true;
    }

private:
    AppContainer &container_;
    std::unique_ptr<PairRequestModel> page_;
    std::optional<PairAnswer> answer_;
};

Json stateJson(AppContainer &container) {
    Json nearby = Json::array();
    for (const Device &d : container.get<NearbyDevicesNotifier>().state().devices)
        nearby.push_back(d.toJson());
    Json favorites = Json::array();
    for (const FavoriteDevice &f : container.get<FavoriteDevicesNotifier>().state())
        favorites.push_back(f.toJson());
    return {{"event", "state"},
            {"fingerprint", container.get<SecurityContextNotifier>().state().certificateHash.toStdString()},
            {"nearby", nearby},
            {"favorites", favorites}};
}

// The last state this capture device kept of an incoming session; it stays after the session has gone.
std::optional<WebcamSessionStateDto> lastIncomingState;

void watchIncomingStates(WebcamSessionCoordinator &coordinator) {
    QObject::connect(&coordinator, &Notifier::changed, &coordinator, [&coordinator] {
        if (const auto &incoming = coordinator.state().incoming)
            lastIncomingState = incoming->state;
    });
}

// The webcam sessions of this node: the outgoing one as its controller sees it (with what its renderer
// shows), the incoming one as its capture device keeps it.
Json sessionJson(AppContainer &container) {
    const WebcamSessionsState &sessions = container.get<WebcamSessionCoordinator>().state();
    Json out{{"event", "session"}, {"outgoing", nullptr}, {"incoming", nullptr}, {"lastEnded", nullptr}};
    if (const auto &outgoing = sessions.outgoing) {
        const VideoRenderer *renderer = outgoing->runtime ? outgoing->runtime->renderer.get() : nullptr;
        Json cameras = Json::array();
        for (const CameraDto &camera : outgoing->cameras)
            cameras.push_back(camera.id.toStdString());
        Json pending = Json::array();
        for (const QString &id : outgoing->pendingArtifactIds)
            pending.push_back(id.toStdString());
        out["outgoing"] = {{"sessionId", outgoing->sessionId.toStdString()},
                           {"phase", enumName(outgoing->phase).toStdString()},
                           {"connected", outgoing->connected},
                           {"starting", outgoing->starting},
                           {"lastRevision", outgoing->lastRevision},
                           {"remoteState", encodeSessionState(outgoing->remoteState)},
                           {"cameras", cameras},
                           {"pendingArtifactIds", pending},
                           {"frames", renderer ? qint64(renderer->framesRendered()) : 0},
                           {"width", renderer ? renderer->videoWidth() : 0},
                           {"height", renderer ? renderer->videoHeight() : 0}};
    }
    if (const auto &incoming = sessions.incoming)
        out["incoming"] = {{"sessionId", incoming->sessionId.toStdString()},
                           {"state", encodeSessionState(incoming->state)}};
    out["lastIncoming"] = lastIncomingState ? Json(encodeSessionState(*lastIncomingState)) : Json(nullptr);
    if (const auto &ended = sessions.lastEndedOutgoing)
        out["lastEnded"] = {{"reason", ended->first.toStdString()},
                            {"sessionId", ended->second.toStdString()}};
    return out;
}

// A failure as a JSON line's fields: the protocol error's status and code, or the error's text.
Json failureJson(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const WebcamProtocolError &failure) {
        return {{"status", failure.httpStatus()}, {"code", failure.code().toStdString()}};
    } catch (...) {
        return {{"error", errorText(error).toStdString()}};
    }
}

QCoro::Task<> reportCommand(QCoro::Task<CommandResultDto> command) {
    try {
        const CommandResultDto result = co_await std::move(command);
        emitLine({{"event", "command"}, {"revision", result.revision}});
    } catch (...) {
        Json line = failureJson(std::current_exception());
        line["event"] = "command";
        emitLine(line);
    }
}

// ---- Records and transfers ---------------------------------------------------------------------------
// records: this node's records with their files; transfers: the leases' items and the byte progress;
// keep-local-copies on|off: the capture device's setting.

bool isRecordsCommand(const QString &command) {
    return command == QLatin1String("records") || command == QLatin1String("transfers") ||
           command == QLatin1String("keep-local-copies");
}

Json optionalJson(const std::optional<QString> &value) {
    return value ? Json(value->toStdString()) : Json(nullptr);
}

Json recordsJson(AppContainer &container) {
    const RecordsNotifier &records = container.get<RecordsNotifier>();
    const QString root = records.recordsRoot();
    auto pathOf = [&root](const std::optional<QString> &name) {
        return name ? Json(resolveRecordPath(root, *name).toStdString()) : Json(nullptr);
    };
    Json list = Json::array();
    for (const RecordEntry &record : records.state())
        list.push_back({{"id", record.id.toStdString()},
                        {"kind", enumName(record.kind).toStdString()},
                        {"status", enumName(record.status).toStdString()},
                        {"stableErrorCode", optionalJson(record.errorCode)},
                        {"filePath", pathOf(record.mediaFileName)},
                        {"posterPath", pathOf(record.posterFileName)},
                        {"size", record.fileSize ? Json(*record.fileSize) : Json(nullptr)},
                        {"sha256", optionalJson(record.sha256)},
                        {"width", record.width ? Json(*record.width) : Json(nullptr)},
                        {"height", record.height ? Json(*record.height) : Json(nullptr)},
                        {"durationMs", record.durationMs ? Json(*record.durationMs) : Json(nullptr)},
                        {"captureFingerprint", optionalJson(record.captureFingerprint)}});
    return {{"event", "records"},
            {"recordsRoot", root.toStdString()},
            {"captureTemp", container.persistence().captureTempDirectory().toStdString()},
            {"records", list}};
}

// Per session: each artifact's lease item and byte progress.
Json transfersJson(AppContainer &container) {
    Json sessions = Json::object();
    for (const ArtifactTransferLease &lease : container.get<ArtifactTransferService>().state()) {
        Json items = Json::object();
        for (const ArtifactTransferItem &item : lease.items)
            items[item.artifactId.toStdString()] = {{"status", enumName(item.status).toStdString()},
                                                    {"retryAvailable", item.retryAvailable},
                                                    {"stableErrorCode", optionalJson(item.stableErrorCode)}};
        sessions[lease.sessionId.toStdString()]["items"] = items;
    }
    const auto &progress = container.get<TransferProgressNotifier>().state();
    for (auto session = progress.begin(); session != progress.end(); ++session) {
        Json artifacts = Json::object();
        for (auto it = session->fractions.begin(); it != session->fractions.end(); ++it)
            artifacts[it.key().toStdString()]["fraction"] = it.value();
        for (auto it = session->fileStatuses.begin(); it != session->fileStatuses.end(); ++it)
            artifacts[it.key().toStdString()]["fileStatus"] = enumName(it.value()).toStdString();
        for (auto it = session->expectedBytes.begin(); it != session->expectedBytes.end(); ++it)
            artifacts[it.key().toStdString()]["expectedBytes"] = it.value();
        sessions[session.key().toStdString()]["progress"] = artifacts;
    }
    return {{"event", "transfers"}, {"sessions", sessions}};
}

QCoro::Task<> handleRecordsCommand(AppContainer &container, QStringList words) {
    const QString command = words.value(0);
    if (command == QLatin1String("records")) {
        co_await container.get<RecordsNotifier>().initialized();
        emitLine(recordsJson(container));
    } else if (command == QLatin1String("transfers")) {
        emitLine(transfersJson(container));
    } else {
        const bool on = words.value(1) == QLatin1String("on");
        co_await container.get<SettingsNotifier>().setKeepLocalCopies(on);
        emitLine({{"event", "keep-local-copies"}, {"on", on}});
    }
}

// The transfer benchmark (tools/bench/bench_artifact_send): a lease and one artifact set up between two
// paired nodes as a session would set them up, so a large recording can be sent without a camera.
namespace bench {

// bench-expect FINGERPRINT SESSION ARTIFACT TOKEN: the controller's lease and awaiting record, verified
// by the node's receive pipeline as the app's.
QCoro::Task<> expect(AppContainer &container, QStringList words) {
    Json line{{"event", "bench-expect"}};
    try {
        const std::optional<FavoriteDevice> paired =
            container.get<FavoriteDevicesNotifier>().findByFingerprint(words.value(1));
        if (!paired)
            throw StateError(QStringLiteral("unknown device"));
        ArtifactTransferService &service = container.get<ArtifactTransferService>();
        co_await container.get<RecordsNotifier>().initialized();
        service.createReceivingLease(paired->id, words.value(4), words.value(2));
        service.reserveLeaseArtifact(words.value(2), words.value(3));
        co_await container.get<RecordsNotifier>().createRecord(words.value(3), RecordKind::video,
                                                               CaptureQuality::standard, paired->fingerprint,
                                                               paired->alias, std::nullopt);
        line["ok"] = true;
    } catch (...) {
        line.update(failureJson(std::current_exception()));
    }
    emitLine(line);
}

// bench-send FINGERPRINT SESSION ARTIFACT TOKEN PATH SHA256: stages the 1920x1080, 5 s recording at PATH
// (linked into capture-temp) for that paired controller and answers once the transfer has ended, with
// the milliseconds from staging to the end.
QCoro::Task<> send(AppContainer &container, QStringList words) {
    Json line{{"event", "bench-send"}};
    try {
        const std::optional<FavoriteDevice> paired =
            container.get<FavoriteDevicesNotifier>().findByFingerprint(words.value(1));
        if (!paired || !paired->pairId)
            throw StateError(QStringLiteral("unknown device"));
        const QString session = words.value(2), artifact = words.value(3), path = words.value(5);
        ArtifactTransferService &service = container.get<ArtifactTransferService>();
        co_await container.get<RecordsNotifier>().initialized();
        service.openSendingLease(paired->id, words.value(4), session);
        service.reserveLeaseArtifact(session, artifact);
        const QString captureTemp = container.persistence().captureTempDirectory();
        QDir().mkpath(captureTemp);
        const QString staged = QDir(captureTemp).filePath(artifact + QStringLiteral(".mp4"));
        if (::link(QFile::encodeName(path).constData(), QFile::encodeName(staged).constData()) != 0 &&
            !QFile::copy(path, staged))
            throw StateError(QStringLiteral("cannot place the recording in capture-temp"));
        CaptureResult result;
        result.path = staged;
        result.width = 1920;
        result.height = 1080;
        result.sizeBytes = QFileInfo(staged).size();
        result.sha256 = words.value(6);
        result.durationMs = 5000;
        const Device to{paired->ip,    paired->port,        paired->fingerprint,
                        paired->alias, paired->deviceModel, paired->deviceType};
        // The callback outlives this command (the entry keeps it): it owns what it fills in.
        auto outcome = std::make_shared<Json>(Json::object());
        Completer<> ended;
        ArtifactStatusCallback onStatus = [ended, outcome](ArtifactTransferStatus status, double, bool,
                                                           const std::optional<QString> &code) mutable {
            if (ended.isCompleted() ||
                (status != ArtifactTransferStatus::complete && status != ArtifactTransferStatus::failed &&
                 status != ArtifactTransferStatus::canceled))
                return;
            (*outcome)["status"] = enumName(status).toStdString();
            if (code)
                (*outcome)["code"] = code->toStdString();
            ended.complete();
        };
        QElapsedTimer timer;
        timer.start();
        co_await service.stageCapturedArtifact(artifact, *paired->pairId, UtcTime::now(), to,
                                               RecordKind::video, result, onStatus, CaptureQuality::standard,
                                               session, std::nullopt);
        co_await ended;
        line["ms"] = timer.elapsed();
        line.update(*outcome);
    } catch (...) {
        line.update(failureJson(std::current_exception()));
    }
    emitLine(line);
}

// memory: this process's peak and current resident size (KiB).
void memory() {
    Json line{{"event", "memory"}};
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray &field : status.readAll().split('\n'))
            for (const auto &[key, name] : {std::pair{"VmHWM:", "hwmKiB"}, std::pair{"VmRSS:", "rssKiB"}})
                if (field.startsWith(key))
                    line[name] = field.mid(qstrlen(key)).trimmed().split(' ').first().toLongLong();
    emitLine(line);
}

} // namespace bench
// ---- Frame timing (benchmarks) ----------------------------------------------------------------------------
// With --frame-timing, the frames the outgoing session renders are timed on CLOCK_MONOTONIC, which every
// network namespace shares: the first frame of each session, the frames since the last report, and each
// frame's age by the time code a synthetic camera drew into it (LUMIVEX_SYNTHETIC_CAMERA_TIME_CODE on the
// capture device). "timing" reports and starts the next window.
class FrameTiming : public QObject {
public:
    explicit FrameTiming(WebcamSessionCoordinator &coordinator) : coordinator_(coordinator) {
        connect(&coordinator, &Notifier::changed, this, &FrameTiming::follow);
    }

    Json report() {
        const qint64 now = media::monotonicMicros();
        Json line{{"event", "timing"},
                  {"sessionId", sessionId_.toStdString()},
                  {"firstFrameAt", firstFrameAt_},
                  {"since", windowStart_},
                  {"now", now},
                  {"frames", frames_},
                  {"agesUs", ages_},
                  {"unreadable", unreadable_}};
        if (window_)
            window_->report(line);
        windowStart_ = now;
        frames_ = 0;
        unreadable_ = 0;
        ages_.clear();
        return line;
    }

    // With the screens under a display (--window-timing): each frame is also timed as the window shows it.
    void attachWindow(QQuickWindow *window) {
        window_ = std::make_unique<WindowFrameTiming>(window, QStringLiteral("livePreview"));
    }

private:
    void follow() {
        const auto &outgoing = coordinator_.state().outgoing;
        if (!outgoing || !outgoing->runtime || !outgoing->runtime->renderer ||
            outgoing->sessionId == sessionId_)
            return;
        sessionId_ = outgoing->sessionId;
        firstFrameAt_ = -1;
        connect(outgoing->runtime->renderer.get(), &VideoRenderer::frameRendered, this,
                [this, id = sessionId_](const QVideoFrame &frame) {
                    if (id == sessionId_)
                        onFrame(frame);
                });
    }

    void onFrame(QVideoFrame frame) {
        const qint64 now = media::monotonicMicros();
        if (firstFrameAt_ < 0)
            firstFrameAt_ = now;
        ++frames_;
        std::optional<quint32> code;
        if (frame.height() >= frame_code::heightFor(frame.width(), frame_code::maxBits) &&
            frame.map(QVideoFrame::ReadOnly)) {
            code = frame_code::read(frame.bits(0), frame.bytesPerLine(0), frame.width(), frame_code::maxBits);
            frame.unmap();
        }
        // The code holds the low 32 bits of the capture time: the difference is exact modulo 2^32 us.
        const quint32 age = code ? quint32(now) - *code : 0;
        if (code && age < 10000000)
            ages_.push_back(age);
        else
            ++unreadable_;
        if (code && window_)
            window_->handed(*code, now);
    }

    WebcamSessionCoordinator &coordinator_;
    QString sessionId_;
    qint64 firstFrameAt_ = -1;
    qint64 windowStart_ = media::monotonicMicros();
    qint64 frames_ = 0;
    qint64 unreadable_ = 0;
    std::vector<quint32> ages_;
    std::unique_ptr<WindowFrameTiming> window_;
};

FrameTiming *frameTiming = nullptr; // set with --frame-timing

NodeScreens *nodeScreens = nullptr; // set with --screens

int sessionDeletes = 0; // the session DELETEs this device's webcam routes were asked

// Requests of one kind that wait (while held) until the test lets them go: a slow capture device.
struct RequestHold {
    std::optional<Completer<>> gate;
    void set(bool on) {
        if (on && !gate)
            gate.emplace();
        if (!on && gate) {
            gate->complete();
            gate.reset();
        }
    }
    QCoro::Task<> pass() const {
        if (const std::optional<Completer<>> waiting = gate)
            co_await *waiting;
    }
};
RequestHold heldPreflights, heldDeletes;

QCoro::Task<HttpResponse> heldPreflight(AppContainer *container, HttpRequest &request) {
    co_await heldPreflights.pass();
    co_return co_await container->get<WebcamRoutes>().handlePreflight(request);
}

QCoro::Task<HttpResponse> countedDelete(AppContainer *container, HttpRequest &request) {
    ++sessionDeletes;
    co_await heldDeletes.pass();
    co_return co_await container->get<WebcamRoutes>().handleDeleteSession(
        request, request.pathParams.value(QStringLiteral("sessionId")));
}

// Counts the session DELETEs that reach this device, and holds preflights and DELETEs on request, before
// its webcam routes handle them.
void watchCaptureRequests(AppContainer &container) {
    auto &extensions = container.get<ServerNotifier>().extensions();
    extensions.registerCaptureRoutes = [inner = extensions.registerCaptureRoutes,
                                        c = &container](Router &router) {
        const QString prefix = QStringLiteral("/orvane/remote/webcam");
        router.get(prefix + QStringLiteral("/preflight"),
                   [c](HttpRequest &q) { return heldPreflight(c, q); });
        router.del(prefix + QStringLiteral("/sessions/<sessionId>"),
                   [c](HttpRequest &q) { return countedDelete(c, q); });
        inner(router);
    };
}

// prompts: null with --screens, where the screens answer.
QCoro::Task<> handle(AppContainer &container, ScriptedPrompts *prompts, QStringList words) {
    const QString command = words.value(0);
    if (command == QLatin1String("approve") || command == QLatin1String("decline")) {
        emitLine({{"event", command.toStdString()},
                  {"answered", prompts && prompts->answer(command == QLatin1String("approve"))}});
    } else if (nodeScreens && NodeScreens::handles(command)) {
        emitLine(co_await nodeScreens->handle(words));
    } else if (command == QLatin1String("state")) {
        emitLine(stateJson(container));
    } else if (command == QLatin1String("hello")) {
        const QString ip = words.value(1);
        const std::optional<QString> noFingerprint;
        const auto device = co_await container.get<NearbyDevicesNotifier>().helloPeer(
            ip, quint16(words.value(2).toUInt()), noFingerprint);
        emitLine({{"event", "hello"}, {"found", device.has_value()}});
    } else if (command == QLatin1String("pair")) {
        const auto &devices = container.get<NearbyDevicesNotifier>().state().devices;
        if (!devices.contains(words.value(1))) {
            emitLine({{"event", "pair"}, {"error", "unknown device"}});
            co_return;
        }
        const auto device = devices.value(words.value(1));
        co_await container.get<PairingClient>().pairWithDevice(device, false);
        emitLine({{"event", "pair"}, {"done", true}});
    } else if (command == QLatin1String("refresh")) {
        co_await container.get<NearbyDevicesNotifier>().refreshKnownDevices(true);
        emitLine({{"event", "refresh"}});
    } else if (command == QLatin1String("listen")) {
        co_await container.get<MulticastService>().startMulticastListener();
        emitLine({{"event", "listen"}, {"running", container.get<MulticastService>().running()}});
    } else if (command == QLatin1String("announce")) {
        co_await container.get<MulticastService>().sendMulticastAnnouncement(false, false, true);
        emitLine({{"event", "announce"}});
    } else if (command == QLatin1String("exit")) {
        co_await container.get<NearbyDevicesNotifier>().announceExit();
        emitLine({{"event", "exit"}});
    } else if (command == QLatin1String("scan")) {
        // scan RANGE: a full smart scan of that range only (no multicast, so only the scan can find peers).
        SettingsNotifier &settings = container.get<SettingsNotifier>();
        co_await settings.setMulticastScan(false);
        const QString range = words.value(1);
        co_await settings.setScanIpRange(range);
        co_await container.get<ScanService>().runSmartScan(false, true);
        emitLine({{"event", "scan"}});
    } else if (command == QLatin1String("open")) {
        // open FINGERPRINT: a session with that paired device, as its remote webcam page opens one.
        std::optional<Device> device;
        for (const FavoriteDevice &f : container.get<FavoriteDevicesNotifier>().state())
            if (f.fingerprint == words.value(1))
                device = Device{f.ip, f.port, f.fingerprint, f.alias, f.deviceModel, f.deviceType};
        Json line{{"event", "open"}};
        try {
            if (!device)
                throw StateError(QStringLiteral("unknown device"));
            const CancelToken page;
            const OutgoingWebcamSession session =
                co_await container.get<OutgoingSessions>().startOutgoingSession(*device, page);
            line["sessionId"] = session.sessionId.toStdString();
        } catch (...) {
            line.update(failureJson(std::current_exception()));
        }
        emitLine(line);
    } else if (command == QLatin1String("session")) {
        emitLine(sessionJson(container));
    } else if (command == QLatin1String("end")) {
        // The capture device's own end of its incoming session, which tells the controller.
        co_await container.get<WebcamSessionCoordinator>().endIncomingSession(true);
        emitLine({{"event", "end"}});
    } else if (command == QLatin1String("photo") || command == QLatin1String("video") ||
               command == QLatin1String("camera") || command == QLatin1String("quality")) {
        // photo | video start | video stop | camera ID | quality high | quality low
        OutgoingSessions &sessions = container.get<OutgoingSessions>();
        const QString argument = words.value(1);
        auto run = [&]() -> QCoro::Task<CommandResultDto> {
            if (command == QLatin1String("photo"))
                return sessions.sendTakePhoto(CaptureQuality::standard);
            if (command == QLatin1String("video"))
                return argument == QLatin1String("stop") ? sessions.sendStopVideo()
                                                         : sessions.sendStartVideo(CaptureQuality::standard);
            if (command == QLatin1String("camera"))
                return sessions.sendSelectCamera(argument);
            return sessions.sendPreviewQuality(argument == QLatin1String("high"));
        };
        QCoro::Task<CommandResultDto> task = run();
        co_await reportCommand(std::move(task));
    } else if (command == QLatin1String("stop")) {
        // The page's stop of the current outgoing session.
        const auto &outgoing = container.get<WebcamSessionCoordinator>().state().outgoing;
        const QString id = outgoing ? outgoing->sessionId : QString();
        const bool stopped = co_await container.get<OutgoingSessions>().stopRemoteSession(id);
        emitLine({{"event", "stop"}, {"ok", stopped}});
    } else if (command == QLatin1String("unpair")) {
        // unpair FINGERPRINT: the devices page's removal of that paired device (its sessions end first).
        const auto favourite = container.get<FavoriteDevicesNotifier>().findByFingerprint(words.value(1));
        Json line{{"event", "unpair"}, {"found", favourite.has_value()}};
        if (favourite) {
            const QList<FavoriteDevice> left = co_await unpairDevice(container, *favourite);
            line["favorites"] = int(left.size());
        }
        emitLine(line);
    } else if (command == QLatin1String("deletes")) {
        emitLine({{"event", "deletes"}, {"count", sessionDeletes}});
    } else if (command == QLatin1String("hold")) {
        // hold preflight|delete on|off: such requests wait until held off again.
        const bool on = words.value(2) == QLatin1String("on");
        (words.value(1) == QLatin1String("delete") ? heldDeletes : heldPreflights).set(on);
        emitLine({{"event", "hold"}, {"on", on}});
    } else if (command == QLatin1String("allow")) {
        // allow FINGERPRINT view|photos|video|select on|off: what that paired device may do here.
        const auto favourite = container.get<FavoriteDevicesNotifier>().findByFingerprint(words.value(1));
        Json line{{"event", "allow"}, {"found", favourite.has_value()}};
        if (favourite) {
            const QString what = words.value(2);
            const bool on = words.value(3) == QLatin1String("on");
            FavoriteDevice::Changes changes;
            if (what == QLatin1String("view"))
                changes.allowViewWebcam = on;
            else if (what == QLatin1String("photos"))
                changes.allowTakePhotos = on;
            else if (what == QLatin1String("video"))
                changes.allowRecordVideo = on;
            else
                changes.allowSelectWebcam = on;
            co_await container.get<FavoriteDevicesNotifier>().addOrReplaceFavorite(
                favourite->copyWith(changes));
        }
        emitLine(line);
    } else if (command == QLatin1String("fresh-limits")) {
        // Fresh buckets of the webcam routes' own limits, for a test that starts more sessions a minute
        // than a person would.
        WebcamRoutes &routes = container.get<WebcamRoutes>();
        for (RateLimiter *limiter :
             {&routes.preflightLimiter, &routes.createSessionLimiter, &routes.candidatesLimiter,
              &routes.sessionStateLimiter, &routes.commandsLimiter})
            *limiter = RateLimiter(limiter->capacity());
        emitLine({{"event", "fresh-limits"}});
    } else if (command == QLatin1String("limit720")) {
        // limit720 on|off: whether the high preview quality stays capped at 1280x720.
        co_await container.get<SettingsNotifier>().setLimitPreviewTo720p(words.value(1) ==
                                                                         QLatin1String("on"));
        emitLine(
            {{"event", "limit720"}, {"on", container.get<SettingsNotifier>().state().limitPreviewTo720p}});
    } else if (command == QLatin1String("reconnect")) {
        // reconnect MS: how long a session that lost its connection waits for it on either side, for
        // connections lost from now on.
        const std::chrono::milliseconds limit(words.value(1).toLongLong());
        container.get<OutgoingSessions>().limits().reconnect = limit;
        container.get<WebcamSessionCoordinator>().limits().reconnect = limit;
        emitLine({{"event", "reconnect"}, {"ms", qint64(limit.count())}});
    } else if (isRecordsCommand(command)) {
        co_await handleRecordsCommand(container, words);
    } else if (command == QLatin1String("bench-expect")) {
        co_await bench::expect(container, words);
    } else if (command == QLatin1String("bench-send")) {
        co_await bench::send(container, words);
    } else if (command == QLatin1String("memory")) {
        bench::memory();
    } else if (command == QLatin1String("timing")) {
        emitLine(frameTiming ? frameTiming->report()
                             : Json{{"event", "timing"}, {"error", "no --frame-timing"}});
    } else if (command == QLatin1String("quit")) {
        QCoreApplication::quit();
    } else {
        emitLine({{"event", "unknown"}, {"command", command.toStdString()}});
    }
}

} // namespace

int main(int argc, char *argv[]) {
    // With --screens the app's real root view runs too, offscreen, with the app's application object.
    const bool screens = std::find(argv, argv + argc, std::string_view("--screens")) != argv + argc;
    // Benchmarks time the window as a display shows it: then the screens run on that display as the app
    // does, with the scene graph's default renderer.
    const bool windowTiming =
        std::find(argv, argv + argc, std::string_view("--window-timing")) != argv + argc;
    if (screens && !windowTiming) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("QT_QUICK_BACKEND", "software");
    }
    const std::unique_ptr<QGuiApplication> application =
        screens ? std::make_unique<QApplication>(argc, argv) : std::make_unique<QGuiApplication>(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const QString dir = args.value(1);
    // mDNS only where the test gave the node its own daemon: never through a bus the machine has.
    const bool mdns = args.contains(QStringLiteral("--mdns"));
    const QString alias = args.value(2, QStringLiteral("Node"));
    // Benchmarks: the preview codec as a stored preference (the app itself never writes it), frame timing.
    const qsizetype codecAt = args.indexOf(QStringLiteral("--preview-codec"));
    const QString previewCodec = codecAt > 0 ? args.value(codecAt + 1) : QString();
    std::unique_ptr<FrameTiming> timing;

    logging::setRootLevel(LogLevel::All);
    logging::addSink(&printLogRecord);
    // As the host registers it: the media probe that the receive pipeline asks through the host channel.
    PlatformServices platform;
    platform.hostChannel = std::make_shared<HostChannelHandler>(
        [] { return nullptr; }, nullptr,
        std::make_shared<LinuxMediaProbe>(QStringLiteral(LUMIVEX_MEDIA_PROBE_HELPER)));
    registerPlatformServices(platform);

    std::unique_ptr<AppContainer> container;
    std::shared_ptr<ScriptedPrompts> prompts;
    std::unique_ptr<NodeScreens> screenView;
    auto start = [&]() -> QCoro::Task<> {
        try {
            const PersistenceLocations locations{dir + QStringLiteral("/preferences.json"),
                                                 dir + QStringLiteral("/support")};
            const std::function<StoredSecurityContext()> generate = &generateSecurityContext;
            auto persistence = co_await initPersistence(locations, generate);
            if (!previewCodec.isEmpty())
                persistence->preferences().setString(QStringLiteral("webcam_preview_codec"), previewCodec);
            // As in the app, the name it advertises by mDNS is its device name.
            if (mdns)
                persistence->storeDeviceName(alias);
            AppContainer::Overrides overrides;
            overrides.persistence = persistence;
            overrides.deviceRawInfo = std::make_shared<const LocalDeviceInfo>(
                LocalDeviceInfo{DeviceType::mac, QStringLiteral("Linux")});
            overrides.dynamicColors = std::make_shared<const std::shared_ptr<const DynamicColors>>();
            container = std::make_unique<AppContainer>(std::move(overrides));
            if (screens) {
                screenView = std::make_unique<NodeScreens>(*container, &emitLine);
                if (!screenView->ok())
                    throw StateError(QStringLiteral("The root view could not be loaded"));
                nodeScreens = screenView.get();
                container->get<AppPromptsHolder>().set(screenView->prompts());
            } else {
                prompts = std::make_shared<ScriptedPrompts>(*container);
                container->get<AppPromptsHolder>().set(prompts);
            }
            // Tests wait for discovery by this line rather than by polling.
            NearbyDevicesNotifier &nearby = container->get<NearbyDevicesNotifier>();
            QObject::connect(&nearby, &Notifier::changed, &nearby, [&nearby, last = QStringList()]() mutable {
                const QStringList ips = nearby.state().devices.keys();
                if (ips == last)
                    return;
                last = ips;
                Json list = Json::array();
                for (const QString &ip : ips)
                    list.push_back(ip.toStdString());
                emitLine({{"event", "nearby"}, {"ips", list}});
            });
            if (!mdns)
                co_await container->get<SettingsNotifier>().setMdnsScan(false);
            watchIncomingStates(container->get<WebcamSessionCoordinator>());
            if (args.contains(QStringLiteral("--frame-timing"))) {
                timing = std::make_unique<FrameTiming>(container->get<WebcamSessionCoordinator>());
                frameTiming = timing.get();
                if (windowTiming && nodeScreens)
                    timing->attachWindow(nodeScreens->window());
            }
            installWebcamRoutes(*container);
            watchCaptureRequests(*container);
            installControllerRoutes(*container);
            // As the app starts: the records store loads (and tidies the folder) at once, and every server
            // start registers the artifact routes with the receive pipeline behind them.
            RecordsNotifier &records = container->get<RecordsNotifier>();
            installArtifactRoutes(*container);
            // As after launch: the own addresses are known before the server (and mDNS) start.
            container->get<NetworkStateNotifier>().refreshNetworkState();
            co_await records.initialized();
            co_await container->get<ServerNotifier>().startServer(alias, 41291);
            emitLine({{"event", "ready"}});
        } catch (...) {
            emitLine({{"event", "failed"}, {"error", errorText(std::current_exception()).toStdString()}});
            QCoreApplication::exit(1);
        }
    };
    QTimer::singleShot(0, [&] { start(); });

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            QCoreApplication::quit();
            return;
        }
        pending.append(buffer, n);
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(pending.left(end));
            pending.remove(0, end + 1);
            if (container && (prompts || nodeScreens))
                detachTask(
                    handle(*container, prompts.get(), line.split(QLatin1Char(' '), Qt::SkipEmptyParts)),
                    Logger(QStringLiteral("TestNode")), QStringLiteral("Command failed"));
        }
    });
    const int code = QCoreApplication::exec();
    frameTiming = nullptr;
    timing.reset();
    nodeScreens = nullptr;
    screenView.reset();
    container.reset();
    registerPlatformServices({});
    return code;
}
