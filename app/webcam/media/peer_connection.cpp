#include "webcam/media/peer_connection.h"

#include "core/logging.h"
#include "core/secure_random.h"
#include "webcam/media/rtc_stats_adapter.h"
#include "webcam/media/sdp_rules.h"
#include "webcam/protocol/wire_sdp_checks.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/sdp/sdp.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include <QPointer>
#include <cmath>

namespace {

const Logger webrtcLog(QStringLiteral("WebRTC"));

// Frame counts of one media branch, written by pad probes on streaming threads.
struct BranchCounters {
    std::atomic<qint64> frames{0};
    std::atomic<qint64> keyFrames{0};
    std::atomic<qint64> framesReceived{0};
};

GstPadProbeReturn countFrames(GstPad *, GstPadProbeInfo *info, gpointer data) {
    auto *counters = static_cast<std::shared_ptr<BranchCounters> *>(data);
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (buffer && !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_HEADER)) {
        ++(*counters)->frames;
        if (!GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT))
            ++(*counters)->keyFrames;
    }
    return GST_PAD_PROBE_OK;
}

// Decoded frames carry no key-frame flags: key frames are counted on the decoder's input.
GstPadProbeReturn countKeyFrames(GstPad *, GstPadProbeInfo *info, gpointer data) {
    auto *counters = static_cast<std::shared_ptr<BranchCounters> *>(data);
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (buffer && !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT) &&
        !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_HEADER))
        ++(*counters)->keyFrames;
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn countDecoded(GstPad *, GstPadProbeInfo *info, gpointer data) {
    auto *counters = static_cast<std::shared_ptr<BranchCounters> *>(data);
    if (GST_PAD_PROBE_INFO_BUFFER(info))
        ++(*counters)->frames;
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn countReceived(GstPad *, GstPadProbeInfo *info, gpointer data) {
    auto *counters = static_cast<std::shared_ptr<BranchCounters> *>(data);
    if (GST_PAD_PROBE_INFO_BUFFER(info))
        ++(*counters)->framesReceived;
    return GST_PAD_PROBE_OK;
}

void addProbe(GstElement *element, const char *padName, GstPadProbeCallback callback,
              const std::shared_ptr<BranchCounters> &counters) {
    GstRef<GstPad> pad(gst_element_get_static_pad(element, padName));
    if (!pad)
        return;
    gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, callback,
                      new std::shared_ptr<BranchCounters>(counters),
                      [](gpointer p) { delete static_cast<std::shared_ptr<BranchCounters> *>(p); });
}

// The format parameters of an RTP caps structure, as an SDP fmtp line.
QString fmtpOfCaps(const GstStructure *s) {
    QStringList parts;
    for (const char *key : {"level-asymmetry-allowed", "packetization-mode", "profile-level-id"})
        if (const gchar *value = gst_structure_get_string(s, key))
            parts << QLatin1String(key) + QLatin1Char('=') + gstText(value);
    return parts.join(QLatin1Char(';'));
}

CapsRef rtpCaps(const QList<CodecCapability> &codecs, int firstPayloadType) {
    CapsRef caps(gst_caps_new_empty());
    int payloadType = firstPayloadType;
    for (const CodecCapability &codec : codecs) {
        const QByteArray name = codec.mimeType.mid(6).toUpper().toUtf8();
        GstStructure *s =
            gst_structure_new("application/x-rtp", "media", G_TYPE_STRING, "video", "encoding-name",
                              G_TYPE_STRING, name.constData(), "payload", G_TYPE_INT, payloadType++,
                              "clock-rate", G_TYPE_INT, codec.clockRate, nullptr);
        const QMap<QString, QString> fmtp = parseFmtp(codec.sdpFmtpLine);
        for (auto it = fmtp.constBegin(); it != fmtp.constEnd(); ++it)
            gst_structure_set(s, it.key().toUtf8().constData(), G_TYPE_STRING,
                              it.value().toUtf8().constData(), nullptr);
        gst_caps_append_structure(caps.get(), s);
    }
    return caps;
}

QString x264Profile(const QString &fmtp) {
    const auto profile = parseProfileLevelId(parseFmtp(fmtp).value(QStringLiteral("profile-level-id")));
    switch (h264ProfileRank(profile)) {
    case 1:
        return QStringLiteral("baseline");
    case 2:
        return QStringLiteral("main");
    case 3:
        return QStringLiteral("high");
    default:
        return QStringLiteral("constrained-baseline");
    }
}

int networkPriorityValue(const QString &priority) {
    if (priority == QLatin1String("very-low"))
        return GST_WEBRTC_PRIORITY_TYPE_VERY_LOW;
    if (priority == QLatin1String("medium"))
        return GST_WEBRTC_PRIORITY_TYPE_MEDIUM;
    if (priority == QLatin1String("high"))
        return GST_WEBRTC_PRIORITY_TYPE_HIGH;
    return GST_WEBRTC_PRIORITY_TYPE_LOW;
}

PeerConnectionState toState(GstWebRTCPeerConnectionState state) {
    switch (state) {
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING:
        return PeerConnectionState::connecting;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED:
        return PeerConnectionState::connected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED:
        return PeerConnectionState::disconnected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED:
        return PeerConnectionState::failed;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED:
        return PeerConnectionState::closed;
    default:
        return PeerConnectionState::new_;
    }
}

IceConnectionState toState(GstWebRTCICEConnectionState state) {
    switch (state) {
    case GST_WEBRTC_ICE_CONNECTION_STATE_CHECKING:
        return IceConnectionState::checking;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED:
        return IceConnectionState::connected;
    case GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED:
        return IceConnectionState::completed;
    case GST_WEBRTC_ICE_CONNECTION_STATE_FAILED:
        return IceConnectionState::failed;
    case GST_WEBRTC_ICE_CONNECTION_STATE_DISCONNECTED:
        return IceConnectionState::disconnected;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CLOSED:
        return IceConnectionState::closed;
    default:
        return IceConnectionState::new_;
    }
}

IceGatheringState toState(GstWebRTCICEGatheringState state) {
    switch (state) {
    case GST_WEBRTC_ICE_GATHERING_STATE_GATHERING:
        return IceGatheringState::gathering;
    case GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE:
        return IceGatheringState::complete;
    default:
        return IceGatheringState::new_;
    }
}

SignalingState toState(GstWebRTCSignalingState state) {
    switch (state) {
    case GST_WEBRTC_SIGNALING_STATE_CLOSED:
        return SignalingState::closed;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_OFFER:
        return SignalingState::haveLocalOffer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_OFFER:
        return SignalingState::haveRemoteOffer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_PRANSWER:
        return SignalingState::haveLocalPranswer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_PRANSWER:
        return SignalingState::haveRemotePranswer;
    default:
        return SignalingState::stable;
    }
}

QString promiseError(const GstStructure *reply) {
    if (!reply)
        return QStringLiteral("no reply");
    GError *error = nullptr;
    if (gst_structure_has_field(reply, "error") &&
        gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr)) {
        GErrorRef owned(error);
        return gstText(owned ? owned->message : nullptr);
    }
    return QString();
}

GstWebRTCSessionDescription *toGst(const SessionDescription &description) {
    GstSDPMessage *message = nullptr;
    gst_sdp_message_new_from_text(description.sdp.toUtf8().constData(), &message);
    if (!message)
        throw MediaEngineError(QStringLiteral("Unreadable session description"));
    const GstWebRTCSDPType type =
        description.type == QLatin1String("answer") ? GST_WEBRTC_SDP_TYPE_ANSWER : GST_WEBRTC_SDP_TYPE_OFFER;
    return gst_webrtc_session_description_new(type, message);
}

} // namespace

QList<CodecCapability> videoCodecCapabilities(bool) {
    // Both directions offer the same: x264enc writes and avdec_h264 reads every profile listed here.
    const auto h264 = [](const char *fmtp) {
        return CodecCapability{QStringLiteral("video/H264"), QString::fromLatin1(fmtp), 90000};
    };
    return {CodecCapability{QStringLiteral("video/VP8"), std::nullopt, 90000},
            h264("level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f"),
            h264("level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e028"),
            h264("level-asymmetry-allowed=1;packetization-mode=0;profile-level-id=42e01f"),
            h264("level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=4d0028"),
            h264("level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=640028")};
}

// What webrtcbin's callbacks reach: a weak reference to it says whether the connection still exists.
struct PeerConnection::Shared {
    QPointer<PeerConnection> connection; // read on the main thread only
};

struct PeerConnection::ReceiveBranch {
    QString padName;
    int mlineIndex = -1;
    QString mimeType;
    QString fmtp;
    QString decoderName;
    GstElement *decoder = nullptr; // referenced
    std::shared_ptr<BranchCounters> counters;
    std::shared_ptr<FrameFanout> fanout;
    ~ReceiveBranch() {
        if (decoder)
            gst_object_unref(decoder);
    }
};

// A track fed by a receive branch's appsink.
class RemoteVideoTrack : public VideoTrack {
public:
    RemoteVideoTrack(std::shared_ptr<FrameFanout> fanout) : VideoTrack(QStringLiteral("remote video")) {
        fanout_ = std::move(fanout);
    }
    void closedByPeer() { markEnded(QStringLiteral("closed")); }
};

// Feeds a track's frames into the sender's appsrc: the frame-rate limit and the scale are applied here,
// before the encoder.
struct RtpSender::Feed : FrameSink {
    GstElement *appsrc = nullptr;     // referenced
    GstElement *sizeFilter = nullptr; // referenced
    std::shared_ptr<BranchCounters> counters;
    std::atomic<bool> active{true};
    std::atomic<double> scale{1.0};
    std::atomic<double> maxFps{0};
    // Touched only by the delivering streaming thread (one at a time).
    qint64 lastPushUs = 0;
    int appliedWidth = 0;
    int appliedHeight = 0;
    GstCaps *lastCaps = nullptr;
    int lastFps = 0;
    std::atomic<int> encodedWidth{0};
    std::atomic<int> encodedHeight{0};

    ~Feed() override {
        if (lastCaps)
            gst_caps_unref(lastCaps);
        if (appsrc)
            gst_object_unref(appsrc);
        if (sizeFilter)
            gst_object_unref(sizeFilter);
    }

    void onFrame(GstSample *sample) override {
        if (!active.load())
            return;
        const SampleFormat format = sampleFormat(sample);
        const double sourceFps =
            format.fpsNumerator > 0 ? double(format.fpsNumerator) / format.fpsDenominator : 30.0;
        const double limit = maxFps.load();
        const double fps = limit > 0 ? std::min(limit, sourceFps) : sourceFps;
        if (fps < sourceFps) {
            const qint64 now = media::monotonicMicros();
            if (now - lastPushUs < qint64(1e6 / fps * 0.9))
                return;
            lastPushUs = now;
        }
        const double s = std::max(1.0, scale.load());
        const auto even = [](double v) { return std::max(2, int(std::lround(v)) & ~1); };
        const int width = even(format.width / s);
        const int height = even(format.height / s);
        if (width != appliedWidth || height != appliedHeight) {
            CapsRef caps(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width",
                                             G_TYPE_INT, width, "height", G_TYPE_INT, height,
                                             "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr));
            g_object_set(sizeFilter, "caps", caps.get(), nullptr);
            appliedWidth = width;
            appliedHeight = height;
            encodedWidth = width;
            encodedHeight = height;
        }
        GstCaps *caps = gst_sample_get_caps(sample);
        const int roundedFps = std::max(1, int(std::lround(fps)));
        if (caps && (!lastCaps || !gst_caps_is_equal(caps, lastCaps) || roundedFps != lastFps)) {
            if (lastCaps)
                gst_caps_unref(lastCaps);
            lastCaps = gst_caps_ref(caps);
            lastFps = roundedFps;
            CapsRef stated(gst_caps_copy(caps));
            gst_caps_set_simple(stated.get(), "framerate", GST_TYPE_FRACTION, roundedFps, 1, nullptr);
            gst_app_src_set_caps(GST_APP_SRC(appsrc), stated.get());
        }
        if (GstBuffer *buffer = gst_sample_get_buffer(sample)) {
            // The frame's times are running times of the camera's pipeline, which started earlier than this
            // one: kept, they lie in this pipeline's future, and the peer connection's clock sync holds every
            // frame for the difference (the sender's thread stalls and the appsrc drops frames meanwhile).
            // Without them, the appsrc stamps each frame with this pipeline's time as it takes it.
            GstBuffer *frame = gst_buffer_copy(buffer); // the metadata only: the pixels are shared
            GST_BUFFER_PTS(frame) = GST_CLOCK_TIME_NONE;
            GST_BUFFER_DTS(frame) = GST_CLOCK_TIME_NONE;
            gst_app_src_push_buffer(GST_APP_SRC(appsrc), frame);
        }
    }
};

RtpSender::RtpSender(std::shared_ptr<VideoTrack> track) : id_(newUuid()), track_(std::move(track)) {
    RtpEncodingParameters encoding;
    parameters_.encodings << encoding;
}

RtpSender::~RtpSender() {
    detachFeed();
    if (encoder_)
        gst_object_unref(encoder_);
    if (gstSender_)
        gst_object_unref(gstSender_);
}

void RtpSender::attachFeed() {
    if (feed_ && track_)
        track_->addSink(feed_);
}

void RtpSender::detachFeed() {
    if (feed_ && track_)
        track_->removeSink(feed_.get());
}

bool RtpSender::setParameters(const RtpParameters &parameters) {
    if (parameters.encodings.isEmpty() || parameters.encodings.size() != parameters_.encodings.size())
        return false;
    parameters_ = parameters;
    applyParameters();
    return true;
}

void RtpSender::applyParameters() {
    const RtpEncodingParameters &encoding = parameters_.encodings.first();
    if (feed_) {
        feed_->active = encoding.active;
        feed_->scale = std::max(1.0, encoding.scaleResolutionDownBy.value_or(1.0));
        feed_->maxFps = encoding.maxFramerate.value_or(0);
    }
    if (encoder_ && encoding.maxBitrate && *encoding.maxBitrate > 0) {
        if (encoderName_ == QLatin1String("x264enc"))
            g_object_set(encoder_, "bitrate", guint(std::max(1, *encoding.maxBitrate / 1000)), nullptr);
        else
            g_object_set(encoder_, "target-bitrate", gint(*encoding.maxBitrate), nullptr);
    }
    // The property's setter is broken in 1.22 (it reads the enum as an unsigned int); the function works.
    if (gstSender_)
        gst_webrtc_rtp_sender_set_priority(
            GST_WEBRTC_RTP_SENDER(gstSender_),
            GstWebRTCPriorityType(networkPriorityValue(encoding.networkPriority)));
}

QCoro::Task<> RtpSender::replaceTrack(std::shared_ptr<VideoTrack> track) {
    detachFeed();
    track_ = std::move(track);
    attachFeed();
    co_return;
}

RtpTransceiver::~RtpTransceiver() {
    if (gstTransceiver_)
        gst_object_unref(gstTransceiver_);
}

std::optional<QString> RtpTransceiver::mid() const {
    if (gstTransceiver_) {
        gchar *mid = nullptr;
        g_object_get(gstTransceiver_, "mid", &mid, nullptr);
        GCharRef owned(mid);
        if (owned && *owned)
            return gstText(owned.get());
        guint mline = G_MAXUINT;
        g_object_get(gstTransceiver_, "mlineindex", &mline, nullptr);
        if (mline != G_MAXUINT && midLookup_)
            return midLookup_(int(mline));
    }
    return std::nullopt;
}

void RtpTransceiver::setCodecPreferences(QList<CodecCapability> codecs) {
    preferences_ = std::move(codecs);
    applyPreferences();
}

void RtpTransceiver::applyPreferences() {
    // A sender's codec is fixed when its branch is built (from the offer, when answering).
    if (!gstTransceiver_ || sender_)
        return;
    const QList<CodecCapability> codecs =
        preferences_.isEmpty() ? videoCodecCapabilities(false) : preferences_;
    CapsRef caps = rtpCaps(codecs, 96);
    g_object_set(gstTransceiver_, "codec-preferences", caps.get(), nullptr);
}

PeerConnection::PeerConnection() : shared_(std::make_shared<Shared>()) {
    shared_->connection = this;
}

std::shared_ptr<PeerConnection> PeerConnection::create(const QVariantMap &configuration,
                                                       const QVariantMap &) {
    media::ensureInitialized();
    std::shared_ptr<PeerConnection> connection(new PeerConnection);
    connection->start(configuration);
    return connection;
}

namespace {

struct WeakData {
    std::weak_ptr<void> weak;
};

// Connects a webrtcbin signal whose handler gets a weak reference to the connection's shared part.
template <typename F>
void connectWeak(GstElement *element, const char *signal, F callback, std::weak_ptr<void> weak) {
    g_signal_connect_data(
        element, signal, G_CALLBACK(+callback), new WeakData{std::move(weak)},
        [](gpointer data, GClosure *) { delete static_cast<WeakData *>(data); }, GConnectFlags(0));
}

std::shared_ptr<void> lockData(gpointer data) {
    return static_cast<WeakData *>(data)->weak.lock();
}

} // namespace

void PeerConnection::start(const QVariantMap &configuration) {
    if (!configuration.value(QStringLiteral("iceServers")).toList().isEmpty())
        webrtcLog.warning(
            QStringLiteral("ICE servers are not used: the preview gathers host candidates only"));
    const int latency = configuration.contains(QStringLiteral("receiveLatencyMs"))
                            ? configuration.value(QStringLiteral("receiveLatencyMs")).toInt()
                            : defaultReceiveLatencyMs;

    pipeline_ = gst_pipeline_new("peer-connection");
    webrtc_ = gst_element_factory_make("webrtcbin", "webrtc");
    g_object_set(webrtc_, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "latency",
                 guint(std::max(0, latency)), nullptr);
    gst_bin_add(GST_BIN(pipeline_), webrtc_);
    // Host candidates only: no UPnP port mapping either (libnice would announce itself by SSDP multicast).
    GObject *ice = nullptr;
    g_object_get(webrtc_, "ice-agent", &ice, nullptr);
    if (ice && g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent")) {
        GObject *agent = nullptr;
        g_object_get(ice, "agent", &agent, nullptr);
        if (agent && g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "upnp"))
            g_object_set(agent, "upnp", FALSE, nullptr);
        // Keepalives that need an answer: a peer that silently went away (closed its connection, was
        // unpaired, lost the link) then fails the connection instead of leaving it connected for ever.
        if (agent && g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "keepalive-conncheck"))
            g_object_set(agent, "keepalive-conncheck", TRUE, nullptr);
        if (agent)
            g_object_unref(agent);
    }
    if (ice)
        g_object_unref(ice);

    std::weak_ptr<void> weak = std::static_pointer_cast<void>(shared_);
    connectWeak(webrtc_, "on-ice-candidate", &PeerConnection::handleCandidate, weak);
    for (const char *signal : {"notify::connection-state", "notify::ice-connection-state",
                               "notify::ice-gathering-state", "notify::signaling-state"})
        connectWeak(webrtc_, signal, &PeerConnection::handleNotify, weak);
    connectWeak(webrtc_, "pad-added", &PeerConnection::handlePadAdded, weak);

    media::setBusHandler(pipeline_, [](GstMessage *message) {
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
            const media::BusError error = media::parseBusError(message);
            media::postToMain([error] {
                webrtcLog.warning(QStringLiteral("Pipeline error in ") + error.source + QStringLiteral(": ") +
                                  error.message);
            });
            return true;
        }
        return false;
    });
    gst_element_set_state(pipeline_, GST_STATE_PLAYING);
}

void PeerConnection::handleCandidate(GstElement *, guint mline, gchar *candidate, gpointer data) {
    auto shared = std::static_pointer_cast<Shared>(lockData(data));
    if (!shared)
        return;
    std::weak_ptr<Shared> target = shared;
    const QString text = gstText(candidate);
    media::postToMain([target, mline, text] {
        if (auto s = target.lock(); s && s->connection)
            s->connection->onLocalCandidate(int(mline), text);
    });
}

void PeerConnection::handleNotify(GstElement *, GParamSpec *, gpointer data) {
    auto shared = std::static_pointer_cast<Shared>(lockData(data));
    if (!shared)
        return;
    std::weak_ptr<Shared> target = shared;
    media::postToMain([target] {
        if (auto s = target.lock(); s && s->connection)
            s->connection->onStatesChanged();
    });
}

// A remote stream arrived: depayload, decode and end in an appsink that feeds the remote track. Built
// here, on the streaming thread, so that no packet meets an unlinked pad.
void PeerConnection::handlePadAdded(GstElement *webrtc, GstPad *pad, gpointer data) {
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
        return;
    auto shared = std::static_pointer_cast<Shared>(lockData(data));
    if (!shared)
        return;
    CapsRef caps(gst_pad_get_current_caps(pad));
    if (!caps)
        caps.reset(gst_pad_query_caps(pad, nullptr));
    if (!caps || gst_caps_get_size(caps.get()) == 0)
        return;
    const GstStructure *s = gst_caps_get_structure(caps.get(), 0);
    const QString encoding = gstText(gst_structure_get_string(s, "encoding-name")).toUpper();
    QString description;
    QString decoderName;
    if (encoding == QLatin1String("H264")) {
        // Slice threads only: frame threads would hold frames back. After a loss the depayloader asks for
        // a key frame.
        description = QStringLiteral(
            "rtph264depay name=depay request-keyframe=true ! h264parse ! avdec_h264 "
            "name=decoder thread-type=slice "
            "! appsink name=frames sync=false max-buffers=2 drop=true enable-last-sample=false");
        decoderName = QStringLiteral("avdec_h264");
    } else if (encoding == QLatin1String("VP8")) {
        description = QStringLiteral(
            "rtpvp8depay name=depay request-keyframe=true ! vp8dec name=decoder "
            "threads=2 "
            "! appsink name=frames sync=false max-buffers=2 drop=true enable-last-sample=false");
        decoderName = QStringLiteral("vp8dec");
    } else {
        description = QStringLiteral("fakesink sync=false");
    }
    GError *error = nullptr;
    GstElement *bin = gst_parse_bin_from_description(description.toUtf8().constData(), TRUE, &error);
    GErrorRef owned(error);
    if (!bin)
        return;
    GstRef<GstElement> pipeline(GST_ELEMENT(gst_element_get_parent(webrtc)));
    if (!pipeline)
        return;
    gst_bin_add(GST_BIN(pipeline.get()), bin);
    gst_element_sync_state_with_parent(bin);
    GstRef<GstPad> sinkPad(gst_element_get_static_pad(bin, "sink"));
    gst_pad_link(pad, sinkPad.get());
    if (decoderName.isEmpty())
        return;

    auto branch = std::make_shared<ReceiveBranch>();
    branch->padName = gstText(GST_PAD_NAME(pad));
    branch->mimeType = QStringLiteral("video/") + encoding;
    branch->fmtp = fmtpOfCaps(s);
    branch->decoderName = decoderName;
    branch->counters = std::make_shared<BranchCounters>();
    branch->fanout = std::make_shared<FrameFanout>();
    GstWebRTCRTPTransceiver *transceiver = nullptr;
    g_object_get(pad, "transceiver", &transceiver, nullptr);
    if (transceiver) {
        guint mline = 0;
        g_object_get(transceiver, "mlineindex", &mline, nullptr);
        branch->mlineIndex = int(mline);
        gst_object_unref(transceiver);
    }
    GstRef<GstElement> depay(gst_bin_get_by_name(GST_BIN(bin), "depay"));
    branch->decoder = gst_bin_get_by_name(GST_BIN(bin), "decoder");
    GstRef<GstElement> appsink(gst_bin_get_by_name(GST_BIN(bin), "frames"));
    addProbe(depay.get(), "src", countReceived, branch->counters);
    addProbe(branch->decoder, "src", countDecoded, branch->counters);
    addProbe(branch->decoder, "sink", countKeyFrames, branch->counters);

    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = [](GstAppSink *sink, gpointer p) -> GstFlowReturn {
        auto *fanout = static_cast<std::shared_ptr<FrameFanout> *>(p);
        SampleRef sample(gst_app_sink_pull_sample(sink));
        if (sample)
            (*fanout)->deliver(sample.get());
        return GST_FLOW_OK;
    };
    gst_app_sink_set_callbacks(GST_APP_SINK(appsink.get()), &callbacks,
                               new std::shared_ptr<FrameFanout>(branch->fanout),
                               [](gpointer p) { delete static_cast<std::shared_ptr<FrameFanout> *>(p); });

    std::weak_ptr<Shared> target = shared;
    media::postToMain([target, branch] {
        if (auto s = target.lock(); s && s->connection)
            s->connection->onReceiveBranch(branch);
    });
}

void PeerConnection::onReceiveBranch(std::shared_ptr<ReceiveBranch> branch) {
    if (closed_)
        return;
    receiveBranches_ << branch;
    auto track = std::make_shared<RemoteVideoTrack>(branch->fanout);
    remoteTracks_ << track;
    QString streamId;
    if (remote_)
        streamId = msidStreamOfMLine(remote_->sdp, branch->mlineIndex).value_or(QString());
    auto stream = std::make_shared<MediaStream>(streamId.isEmpty() ? newUuid() : streamId);
    stream->addTrack(track);
    Q_EMIT this->track(track, stream);
}

void PeerConnection::onLocalCandidate(int mlineIndex, const QString &candidate) {
    if (closed_ || candidate.isEmpty())
        return;
    IceCandidate event;
    event.candidate = candidate;
    event.sdpMLineIndex = mlineIndex;
    // webrtcbin names the m-line only; the mid comes from the local description.
    if (local_)
        event.sdpMid = midOfMLine(local_->sdp, mlineIndex);
    Q_EMIT iceCandidate(event);
}

void PeerConnection::onStatesChanged() {
    if (closed_)
        return;
    GstWebRTCPeerConnectionState connection;
    GstWebRTCICEConnectionState ice;
    GstWebRTCICEGatheringState gathering;
    GstWebRTCSignalingState signaling;
    g_object_get(webrtc_, "connection-state", &connection, "ice-connection-state", &ice,
                 "ice-gathering-state", &gathering, "signaling-state", &signaling, nullptr);
    QPointer<PeerConnection> self = this;
    if (const auto next = toState(signaling); next != signalingState_) {
        signalingState_ = next;
        Q_EMIT signalingStateChanged(next);
    }
    if (const auto next = toState(gathering); self && !closed_ && next != iceGatheringState_) {
        iceGatheringState_ = next;
        Q_EMIT iceGatheringStateChanged(next);
    }
    if (const auto next = toState(ice); self && !closed_ && next != iceConnectionState_) {
        iceConnectionState_ = next;
        Q_EMIT iceConnectionStateChanged(next);
    }
    if (self && !closed_) {
        engineConnectionState_ = toState(connection);
        if (engineConnectionState_ == PeerConnectionState::connected && !silenceTimer_) {
            silenceTimer_ = new QTimer(this);
            silenceTimer_->setInterval(250);
            connect(silenceTimer_, &QTimer::timeout, this, &PeerConnection::checkReceiveSilence);
            silenceTimer_->start();
            watchReceiveSilence();
        }
        publishConnectionState();
    }
}

void PeerConnection::publishConnectionState() {
    const PeerConnectionState next = engineConnectionState_ == PeerConnectionState::connected && silent_
                                         ? PeerConnectionState::disconnected
                                         : engineConnectionState_;
    if (closed_ || next == connectionState_)
        return;
    connectionState_ = next;
    Q_EMIT connectionStateChanged(next);
}

// Counts every packet that the ICE transport hands up; nothing until the transport exists.
void PeerConnection::watchReceiveSilence() {
    if (lastReceiveUs_ || !webrtc_)
        return;
    GArray *transceivers = nullptr;
    g_signal_emit_by_name(webrtc_, "get-transceivers", &transceivers);
    GstElement *source = nullptr;
    for (guint i = 0; transceivers && !source && i < transceivers->len; ++i) {
        GstWebRTCRTPTransceiver *transceiver = g_array_index(transceivers, GstWebRTCRTPTransceiver *, i);
        GstWebRTCRTPReceiver *receiver = nullptr;
        g_object_get(transceiver, "receiver", &receiver, nullptr);
        GstWebRTCDTLSTransport *dtls = nullptr;
        if (receiver)
            g_object_get(receiver, "transport", &dtls, nullptr);
        GstWebRTCICETransport *ice = nullptr;
        if (dtls)
            g_object_get(dtls, "transport", &ice, nullptr);
        if (ice && ice->src)
            source = GST_ELEMENT(gst_object_ref(ice->src));
        if (ice)
            gst_object_unref(ice);
        if (dtls)
            gst_object_unref(dtls);
        if (receiver)
            gst_object_unref(receiver);
    }
    if (transceivers)
        g_array_unref(transceivers);
    if (!source)
        return;
    GstPad *pad = gst_element_get_static_pad(source, "src");
    gst_object_unref(source);
    if (!pad)
        return;
    // Receiver and sender reports at least every half second either way, whether video flows or not, so
    // that silence means the peer is gone rather than a pause of the video.
    if (GstElement *rtpbin = gst_bin_get_by_name(GST_BIN(webrtc_), "rtpbin")) {
        GObject *session = nullptr;
        g_signal_emit_by_name(rtpbin, "get-internal-session", 0u, &session);
        if (session && g_object_class_find_property(G_OBJECT_GET_CLASS(session), "rtcp-min-interval"))
            g_object_set(session, "rtcp-min-interval", guint64(500 * GST_MSECOND), nullptr);
        if (session)
            g_object_unref(session);
        gst_object_unref(rtpbin);
    }
    lastReceiveUs_ = std::make_shared<std::atomic<qint64>>(g_get_monotonic_time());
    gst_pad_add_probe(
        pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
        [](GstPad *, GstPadProbeInfo *, gpointer data) {
            static_cast<std::shared_ptr<std::atomic<qint64>> *>(data)->get()->store(g_get_monotonic_time());
            return GST_PAD_PROBE_OK;
        },
        new std::shared_ptr<std::atomic<qint64>>(lastReceiveUs_),
        [](gpointer data) { delete static_cast<std::shared_ptr<std::atomic<qint64>> *>(data); });
    gst_object_unref(pad);
}

void PeerConnection::checkReceiveSilence() {
    if (closed_)
        return;
    // The transport may not be reachable yet when the connection reports connected.
    if (!lastReceiveUs_) {
        watchReceiveSilence();
        return;
    }
    const bool silent =
        g_get_monotonic_time() - lastReceiveUs_->load() > qint64(receiveSilenceLimitMs) * 1000;
    if (silent == silent_)
        return;
    silent_ = silent;
    publishConnectionState();
}

std::shared_ptr<RtpTransceiver> PeerConnection::addTransceiver(TransceiverDirection direction) {
    if (closed_)
        throw StateError(QStringLiteral("The peer connection is closed"));
    if (direction != TransceiverDirection::recvonly && direction != TransceiverDirection::inactive)
        throw MediaEngineError(QStringLiteral("Sending transceivers are made by addTrack"));
    std::shared_ptr<RtpTransceiver> transceiver(new RtpTransceiver(direction, nullptr));
    CapsRef caps = rtpCaps(videoCodecCapabilities(false), 96);
    GstWebRTCRTPTransceiver *created = nullptr;
    g_signal_emit_by_name(webrtc_, "add-transceiver",
                          direction == TransceiverDirection::recvonly
                              ? GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY
                              : GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_INACTIVE,
                          caps.get(), &created);
    transceiver->gstTransceiver_ = GST_OBJECT(created);
    QPointer<PeerConnection> self = this;
    transceiver->midLookup_ = [self](int mline) -> std::optional<QString> {
        if (!self || !self->local_)
            return std::nullopt;
        return midOfMLine(self->local_->sdp, mline);
    };
    transceivers_ << transceiver;
    return transceiver;
}

std::shared_ptr<RtpSender> PeerConnection::addTrack(std::shared_ptr<VideoTrack> track, QStringList) {
    if (closed_)
        throw StateError(QStringLiteral("The peer connection is closed"));
    std::shared_ptr<RtpSender> sender(new RtpSender(std::move(track)));
    std::shared_ptr<RtpTransceiver> transceiver(new RtpTransceiver(TransceiverDirection::sendonly, sender));
    QPointer<PeerConnection> self = this;
    transceiver->midLookup_ = [self](int mline) -> std::optional<QString> {
        if (!self || !self->local_)
            return std::nullopt;
        return midOfMLine(self->local_->sdp, mline);
    };
    transceivers_ << transceiver;
    return sender;
}

QList<std::shared_ptr<RtpSender>> PeerConnection::senders() const {
    QList<std::shared_ptr<RtpSender>> result;
    for (const auto &transceiver : transceivers_)
        if (transceiver->sender())
            result << transceiver->sender();
    return result;
}

void PeerConnection::buildSenderBranch(const std::shared_ptr<RtpTransceiver> &transceiver,
                                       const CodecCapability &codec, int payloadType, const QString &fmtp) {
    RtpSender &sender = *transceiver->sender_;
    const bool h264 = codec.mimeType.toLower() == QLatin1String("video/h264");
    const QString source = QStringLiteral("appsrc name=source is-live=true format=time do-timestamp=true "
                                          "max-buffers=2 leaky-type=downstream ! videoscale ! videoconvert ! "
                                          "capsfilter name=size caps=video/x-raw,format=I420 ! ");
    QString encoder;
    if (h264) {
        encoder = QStringLiteral(
                      "x264enc name=encoder tune=zerolatency speed-preset=ultrafast key-int-max=60 "
                      "bitrate=3000 ! video/x-h264,stream-format=byte-stream,profile=%1 ! "
                      "rtph264pay pt=%2 config-interval=-1 aggregate-mode=zero-latency mtu=1200 ! "
                      "capsfilter "
                      "caps=application/x-rtp,media=video,encoding-name=H264,payload=%2,clock-rate=90000")
                      .arg(x264Profile(fmtp))
                      .arg(payloadType);
        sender.encoderName_ = QStringLiteral("x264enc");
    } else {
        // Realtime speed and rare periodic key frames (they are costly in VP8); a lost packet asks
        // for one instead. One thread: libvpx's row threads wait for each other by spinning, which
        // burns whole cores as soon as they cannot run at the same time (the camera and the other
        // branches share the cores), and one thread encodes 720p30 well within a frame's time.
        encoder =
            QStringLiteral(
                "vp8enc name=encoder deadline=1 cpu-used=16 end-usage=cbr target-bitrate=3000000 "
                "keyframe-max-dist=300 lag-in-frames=0 error-resilient=default threads=1 ! "
                "rtpvp8pay pt=%1 mtu=1200 picture-id-mode=15-bit ! "
                "capsfilter caps=application/x-rtp,media=video,encoding-name=VP8,payload=%1,clock-rate=90000")
                .arg(payloadType);
        sender.encoderName_ = QStringLiteral("vp8enc");
    }
    GError *error = nullptr;
    GstElement *bin = gst_parse_bin_from_description((source + encoder).toUtf8().constData(), TRUE, &error);
    GErrorRef owned(error);
    if (!bin)
        throw MediaEngineError(QStringLiteral("Sender could not be built: ") +
                               gstText(owned ? owned->message : nullptr));

    auto feed = std::make_shared<RtpSender::Feed>();
    feed->appsrc = gst_bin_get_by_name(GST_BIN(bin), "source");
    feed->sizeFilter = gst_bin_get_by_name(GST_BIN(bin), "size");
    feed->counters = std::make_shared<BranchCounters>();
    sender.encoder_ = gst_bin_get_by_name(GST_BIN(bin), "encoder");
    addProbe(sender.encoder_, "src", countFrames, feed->counters);

    gst_bin_add(GST_BIN(pipeline_), bin);
    const QByteArray padName = QStringLiteral("sink_%1").arg(nextSinkPad_++).toUtf8();
    GstPad *sinkPad = gst_element_request_pad_simple(webrtc_, padName.constData());
    GstRef<GstPad> binPad(gst_element_get_static_pad(bin, "src"));
    if (!sinkPad || gst_pad_link(binPad.get(), sinkPad) != GST_PAD_LINK_OK) {
        if (sinkPad)
            gst_object_unref(sinkPad);
        throw MediaEngineError(QStringLiteral("Sender could not be linked to the peer connection"));
    }
    GstWebRTCRTPTransceiver *gstTransceiver = nullptr;
    g_object_get(sinkPad, "transceiver", &gstTransceiver, nullptr);
    gst_object_unref(sinkPad);
    if (gstTransceiver) {
        transceiver->gstTransceiver_ = GST_OBJECT(gstTransceiver);
        GstWebRTCRTPSender *gstSender = nullptr;
        g_object_get(gstTransceiver, "sender", &gstSender, nullptr);
        sender.gstSender_ = GST_OBJECT(gstSender);
    }
    gst_element_sync_state_with_parent(bin);

    sender.feed_ = feed;
    sender.applyParameters();
    sender.attachFeed();
}

QCoro::Task<> PeerConnection::prepareSenders(bool answering) {
    for (const auto &transceiver : transceivers_) {
        if (!transceiver->sender_ || transceiver->sender_->feed_)
            continue;
        const QList<CodecCapability> preferences =
            transceiver->preferences_.isEmpty() ? videoCodecCapabilities(true) : transceiver->preferences_;
        if (answering) {
            if (!remote_)
                throw StateError(QStringLiteral("There is no remote offer to answer"));
            const auto payload = matchOfferedPayload(videoPayloads(remote_->sdp), preferences);
            if (!payload)
                throw MediaEngineError(QStringLiteral("The offer carries none of the sender's codecs"));
            const CodecCapability codec{QStringLiteral("video/") + payload->encodingName, payload->fmtp,
                                        90000};
            buildSenderBranch(transceiver, codec, payload->payloadType, payload->fmtp);
        } else {
            if (preferences.isEmpty())
                throw MediaEngineError(QStringLiteral("No codec to send"));
            buildSenderBranch(transceiver, preferences.first(), 96,
                              preferences.first().sdpFmtpLine.value_or(QString()));
        }
    }
    co_return;
}

QCoro::Task<StructureRef> PeerConnection::emitWithPromise(const char *signal, gpointer argument) {
    Completer<std::shared_ptr<GstStructure>> done;
    auto *holder = new Completer<std::shared_ptr<GstStructure>>(done);
    GstPromise *promise = gst_promise_new_with_change_func(
        [](GstPromise *p, gpointer data) {
            auto *completer = static_cast<Completer<std::shared_ptr<GstStructure>> *>(data);
            const GstStructure *reply = gst_promise_get_reply(p);
            std::shared_ptr<GstStructure> copy(reply ? gst_structure_copy(reply) : nullptr,
                                               [](GstStructure *s) {
                                                   if (s)
                                                       gst_structure_free(s);
                                               });
            Completer<std::shared_ptr<GstStructure>> target = *completer;
            media::postToMain([target, copy]() mutable { target.complete(copy); });
        },
        holder, [](gpointer data) { delete static_cast<Completer<std::shared_ptr<GstStructure>> *>(data); });
    g_signal_emit_by_name(webrtc_, signal, argument, promise);
    gst_promise_unref(promise);
    std::shared_ptr<GstStructure> reply = co_await done;
    co_return StructureRef(reply ? gst_structure_copy(reply.get()) : nullptr);
}

QCoro::Task<SessionDescription> PeerConnection::createOffer(QVariantMap options) {
    auto keep = shared_from_this();
    if (closed_)
        throw StateError(QStringLiteral("The peer connection is closed"));
    bool receiving = false;
    for (const auto &transceiver : transceivers_)
        receiving = receiving || transceiver->direction() == TransceiverDirection::recvonly;
    if (options.value(QStringLiteral("offerToReceiveVideo")).toBool() && !receiving && senders().isEmpty())
        addTransceiver(TransceiverDirection::recvonly);
    co_await prepareSenders(false);
    StructureRef reply = co_await emitWithPromise("create-offer", nullptr);
    GstWebRTCSessionDescription *offer = nullptr;
    if (!reply ||
        !gst_structure_get(reply.get(), "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &offer, nullptr))
        throw MediaEngineError(QStringLiteral("The offer could not be created: ") +
                               promiseError(reply.get()));
    GCharRef text(gst_sdp_message_as_text(offer->sdp));
    gst_webrtc_session_description_free(offer);
    co_return SessionDescription{QStringLiteral("offer"), gstText(text.get())};
}

QCoro::Task<SessionDescription> PeerConnection::createAnswer(QVariantMap) {
    auto keep = shared_from_this();
    if (closed_)
        throw StateError(QStringLiteral("The peer connection is closed"));
    co_await prepareSenders(true);
    StructureRef reply = co_await emitWithPromise("create-answer", nullptr);
    GstWebRTCSessionDescription *answer = nullptr;
    if (!reply ||
        !gst_structure_get(reply.get(), "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &answer, nullptr))
        throw MediaEngineError(QStringLiteral("The answer could not be created: ") +
                               promiseError(reply.get()));
    GCharRef text(gst_sdp_message_as_text(answer->sdp));
    gst_webrtc_session_description_free(answer);
    co_return SessionDescription{QStringLiteral("answer"), gstText(text.get())};
}

QCoro::Task<> PeerConnection::setLocalDescription(SessionDescription description) {
    auto keep = shared_from_this();
    if (closed_)
        throw StateError(QStringLiteral("The peer connection is closed"));
    GstWebRTCSessionDescription *gst = toGst(description);
    const auto previous = std::exchange(local_, description); // gathered candidates look their mid up in it
    StructureRef reply = co_await emitWithPromise("set-local-description", gst);
    gst_webrtc_session_description_free(gst);
    if (const QString error = promiseError(reply.get()); !error.isEmpty() && reply) {
        local_ = previous;
        throw MediaEngineError(QStringLiteral("The local description was refused: ") + error);
    }
}

QCoro::Task<> PeerConnection::setRemoteDescription(SessionDescription description) {
    auto keep = shared_from_this();
    if (closed_)
        throw StateError(QStringLiteral("The peer connection is closed"));
    // webrtcbin opens sockets and threads for every section and hands every written candidate to the
    // ICE agent: what a peer sent is bounded before webrtcbin reads it.
    const QByteArray text = description.sdp.toUtf8();
    wire_checks::checkSdpStructure(std::string_view(text.constData(), size_t(text.size())));
    GstWebRTCSessionDescription *gst = toGst(description);
    StructureRef reply = co_await emitWithPromise("set-remote-description", gst);
    gst_webrtc_session_description_free(gst);
    if (const QString error = promiseError(reply.get()); !error.isEmpty() && reply)
        throw MediaEngineError(QStringLiteral("The remote description was refused: ") + error);
    remote_ = description;
}

QCoro::Task<> PeerConnection::addCandidate(IceCandidate candidate) {
    if (closed_)
        throw StateError(QStringLiteral("The peer connection is closed"));
    if (candidate.candidate.trimmed().isEmpty())
        co_return;
    std::optional<int> index = candidate.sdpMLineIndex;
    if (!index && candidate.sdpMid && remote_)
        index = mlineOfMid(remote_->sdp, *candidate.sdpMid);
    if (!index || *index < 0)
        throw MediaEngineError(QStringLiteral("The candidate names no known m-line"));
    g_signal_emit_by_name(webrtc_, "add-ice-candidate", guint(*index),
                          candidate.candidate.toUtf8().constData());
    co_return;
}

QCoro::Task<QList<RtcStatsReport>> PeerConnection::getStats() {
    auto keep = shared_from_this();
    if (closed_)
        throw StateError(QStringLiteral("The peer connection is closed"));
    StructureRef reply = co_await emitWithPromise("get-stats", nullptr);
    if (closed_)
        throw StateError(QStringLiteral("The peer connection is closed"));

    const qint64 now = media::monotonicMicros();
    const auto rate = [this, now](const QString &key, qint64 frames) {
        RateSample &sample = rates_[key];
        const qint64 elapsed = now - sample.timeUs;
        if (sample.timeUs > 0 && elapsed >= 200000 && frames >= sample.frames)
            sample.fps = double(frames - sample.frames) * 1e6 / double(elapsed);
        if (sample.timeUs == 0 || elapsed >= 200000) {
            sample.frames = frames;
            sample.timeUs = now;
        }
        return sample.fps;
    };
    const auto sizeOf = [](GstElement *element, const char *padName, int &width, int &height) {
        if (!element)
            return;
        GstRef<GstPad> pad(gst_element_get_static_pad(element, padName));
        CapsRef caps(pad ? gst_pad_get_current_caps(pad.get()) : nullptr);
        if (caps && gst_caps_get_size(caps.get()) > 0) {
            const GstStructure *s = gst_caps_get_structure(caps.get(), 0);
            gst_structure_get_int(s, "width", &width);
            gst_structure_get_int(s, "height", &height);
        }
    };

    QList<MediaBranchStats> branches;
    for (const auto &transceiver : transceivers_) {
        const auto &sender = transceiver->sender_;
        if (!sender || !sender->feed_)
            continue;
        MediaBranchStats branch;
        branch.sending = true;
        if (transceiver->gstTransceiver_) {
            // The sink pad that carries this transceiver names its codec report.
            for (int i = 0; i < nextSinkPad_; ++i) {
                const QByteArray name = QStringLiteral("sink_%1").arg(i).toUtf8();
                GstRef<GstPad> pad(gst_element_get_static_pad(webrtc_, name.constData()));
                if (!pad)
                    continue;
                GstWebRTCRTPTransceiver *t = nullptr;
                g_object_get(pad.get(), "transceiver", &t, nullptr);
                if (t && GST_OBJECT(t) == transceiver->gstTransceiver_)
                    branch.padName = QString::fromLatin1(name);
                if (t)
                    gst_object_unref(t);
            }
        }
        branch.frames = sender->feed_->counters->frames.load();
        branch.keyFrames = sender->feed_->counters->keyFrames.load();
        sizeOf(sender->encoder_, "sink", branch.frameWidth, branch.frameHeight);
        branch.framesPerSecond = rate(branch.padName, branch.frames);
        branch.implementation = sender->encoderName_;
        if (const auto &encodings = sender->parameters_.encodings;
            !encodings.isEmpty() && encodings[0].maxBitrate)
            branch.targetBitrate = *encodings[0].maxBitrate;
        branches << branch;
    }
    for (const auto &receive : receiveBranches_) {
        MediaBranchStats branch;
        branch.padName = receive->padName;
        branch.frames = receive->counters->frames.load();
        branch.keyFrames = receive->counters->keyFrames.load();
        branch.framesReceived = receive->counters->framesReceived.load();
        sizeOf(receive->decoder, "src", branch.frameWidth, branch.frameHeight);
        branch.framesPerSecond = rate(receive->padName, branch.frames);
        branch.mimeType = receive->mimeType;
        branch.sdpFmtpLine = receive->fmtp;
        branch.implementation = receive->decoderName;
        branches << branch;
    }
    co_return adaptWebrtcStats(reply.get(), branches);
}

QCoro::Task<> PeerConnection::close() {
    if (closed_)
        co_return;
    closed_ = true;
    if (silenceTimer_)
        silenceTimer_->stop();
    shared_->connection = nullptr; // events already posted are dropped
    connectionState_ = PeerConnectionState::closed;
    iceConnectionState_ = IceConnectionState::closed;
    signalingState_ = SignalingState::closed;
    for (const auto &sender : senders())
        sender->detachFeed();
    for (const auto &track : remoteTracks_)
        static_cast<RemoteVideoTrack *>(track.get())->closedByPeer();
    GstElement *pipeline = std::exchange(pipeline_, nullptr);
    webrtc_ = nullptr;
    // webrtcbin's handlers may still run during the shutdown; they find the connection gone.
    if (pipeline)
        co_await media::shutDownPipeline(pipeline);
}

PeerConnection::~PeerConnection() {
    if (!closed_)
        close(); // the part that touches this object runs before the first suspension
}
