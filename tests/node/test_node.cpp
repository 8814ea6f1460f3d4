// A headless device for multi-device tests: one app container with its HTTPS server, driven by line
// commands on stdin and answering with one JSON line per command on stdout.
#include "core/app_container.h"
#include "core/local_device_info.h"
#include "core/logging.h"
#include "core/persistence_service.h"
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
#include "net/pairing_client.h"
#include "net/pairing_routes.h"
#include "net/security_context.h"
#include "net/security_context_notifier.h"
#include "net/server_notifier.h"
#include "webcam/media/frame_code.h"
#include "webcam/media/gst_util.h"
#include "webcam/media/video_renderer.h"
#include "webcam/protocol/webcam_protocol_error.h"
#include "webcam/session/coordinator_outgoing_slot.h"
#include "webcam/session/outgoing_sessions.h"
#include "webcam/session/webcam_routes.h"
#include "webcam/session/webcam_session_coordinator.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <iostream>
#include <unistd.h>

namespace {

void emitLine(const Json &json) {
    std::cout << json.dump() << std::endl;
}

// Answers every prompt as a user would, except a pair request: that one waits until the test answers it
// with "approve" or "decline".
class ScriptedPrompts : public AppPrompts {
public:
    explicit ScriptedPrompts(AppContainer &container) : container_(container) {}
    QCoro::Task<bool> confirmPairing(const Device &) override { co_return true; }
    void showPairRequest(const FavoriteDevice &pending, PairAnswer answer) override {
        pending_ = pending;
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
        if (!answer_ || answer_->isCompleted())
            return false;
        PairAnswer answer = *answer_;
        answer_.reset();
        if (!approve) {
            answer.complete(std::nullopt);
            return true;
        }
        detachTask(approvePairRequest(container_.get<FavoriteDevicesNotifier>(), pending_, answer),
                   Logger(QStringLiteral("TestNode")), QStringLiteral("Storing the paired device failed"));
        return true;
    }

private:
    AppContainer &container_;
    FavoriteDevice pending_;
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
        out["outgoing"] = {{"sessionId", outgoing->sessionId.toStdString()},
                           {"phase", enumName(outgoing->phase).toStdString()},
                           {"connected", outgoing->connected},
                           {"starting", outgoing->starting},
                           {"lastRevision", outgoing->lastRevision},
                           {"remoteState", encodeSessionState(outgoing->remoteState)},
                           {"cameras", cameras},
                           {"frames", renderer ? qint64(renderer->framesRendered()) : 0},
                           {"width", renderer ? renderer->videoWidth() : 0},
                           {"height", renderer ? renderer->videoHeight() : 0}};
    }
    if (const auto &incoming = sessions.incoming)
        out["incoming"] = {{"sessionId", incoming->sessionId.toStdString()},
                           {"state", encodeSessionState(incoming->state)}};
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
        windowStart_ = now;
        frames_ = 0;
        unreadable_ = 0;
        ages_.clear();
        return line;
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
    }

    WebcamSessionCoordinator &coordinator_;
    QString sessionId_;
    qint64 firstFrameAt_ = -1;
    qint64 windowStart_ = media::monotonicMicros();
    qint64 frames_ = 0;
    qint64 unreadable_ = 0;
    std::vector<quint32> ages_;
};

FrameTiming *frameTiming = nullptr; // set with --frame-timing

QCoro::Task<> handle(AppContainer &container, ScriptedPrompts &prompts, QStringList words) {
    const QString command = words.value(0);
    if (command == QLatin1String("approve") || command == QLatin1String("decline")) {
        emitLine({{"event", command.toStdString()},
                  {"answered", prompts.answer(command == QLatin1String("approve"))}});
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
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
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

    std::unique_ptr<AppContainer> container;
    std::shared_ptr<ScriptedPrompts> prompts;
    auto start = [&]() -> QCoro::Task<> {
        try {
            const PersistenceLocations locations{dir + QStringLiteral("/preferences.json"),
                                                 dir + QStringLiteral("/support")};
            const std::function<StoredSecurityContext()> generate = &generateSecurityContext;
            auto persistence = co_await initPersistence(locations, generate);
            if (!previewCodec.isEmpty())
                persistence->preferences().setString(QStringLiteral("webcam_preview_codec"), previewCodec);
            AppContainer::Overrides overrides;
            overrides.persistence = persistence;
            overrides.deviceRawInfo = std::make_shared<const LocalDeviceInfo>(
                LocalDeviceInfo{DeviceType::mac, QStringLiteral("Linux")});
            overrides.dynamicColors = std::make_shared<const std::shared_ptr<const DynamicColors>>();
            container = std::make_unique<AppContainer>(std::move(overrides));
            prompts = std::make_shared<ScriptedPrompts>(*container);
            container->get<AppPromptsHolder>().set(prompts);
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
            if (args.contains(QStringLiteral("--frame-timing"))) {
                timing = std::make_unique<FrameTiming>(container->get<WebcamSessionCoordinator>());
                frameTiming = timing.get();
            }
            installWebcamRoutes(*container);
            installControllerRoutes(*container);
            // As after launch: the own addresses are known before the server (and mDNS) start.
            container->get<NetworkStateNotifier>().refreshNetworkState();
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
            if (container && prompts)
                detachTask(handle(*container, *prompts, line.split(QLatin1Char(' '), Qt::SkipEmptyParts)),
                           Logger(QStringLiteral("TestNode")), QStringLiteral("Command failed"));
        }
    });
    const int code = QCoreApplication::exec();
    frameTiming = nullptr;
    timing.reset();
    container.reset();
    return code;
}
