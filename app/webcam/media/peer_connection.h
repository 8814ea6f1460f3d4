#pragma once

#include "webcam/media/rtc_types.h"
#include "webcam/media/video_track.h"

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QTimer>
#include <QVariantMap>
#include <atomic>
#include <functional>
#include <memory>

class PeerConnection;

// The video codecs the engine can send (x264enc, vp8enc) and receive (avdec_h264, vp8dec).
QList<CodecCapability> videoCodecCapabilities(bool sending);

// How a sender's parameters map to the engine: maxBitrate -> the encoder's bitrate; maxFramerate ->
// frames dropped before the encoder; scaleResolutionDownBy -> the scaler's output size; networkPriority
// -> the sender's DSCP priority. minBitrate, numTemporalLayers, ssrc, scalabilityMode, priority and
// degradationPreference have no equivalent in this engine: they are kept and read back, nothing more.
class RtpSender {
public:
    ~RtpSender();
    const QString &senderId() const { return id_; }
    std::shared_ptr<VideoTrack> track() const { return track_; }
    RtpParameters parameters() const { return parameters_; }
    // True when applied; false when the parameters cannot be applied (no encodings, or a change of the
    // number of encodings).
    bool setParameters(const RtpParameters &parameters);
    // Sends another track's frames from now on (or none).
    QCoro::Task<> replaceTrack(std::shared_ptr<VideoTrack> track);

private:
    friend class PeerConnection;
    struct Feed;
    explicit RtpSender(std::shared_ptr<VideoTrack> track);
    void attachFeed();
    void detachFeed();
    void applyParameters();

    QString id_;
    std::shared_ptr<VideoTrack> track_;
    RtpParameters parameters_;
    std::shared_ptr<Feed> feed_;
    GstElement *encoder_ = nullptr;  // owned by the pipeline
    GstObject *gstSender_ = nullptr; // GstWebRTCRTPSender, referenced
    QString encoderName_;
};

class RtpTransceiver {
public:
    ~RtpTransceiver();
    std::optional<QString> mid() const;
    TransceiverDirection direction() const { return direction_; }
    std::shared_ptr<RtpSender> sender() const { return sender_; }
    // The codecs to negotiate, in order; an empty list means all the engine has.
    void setCodecPreferences(QList<CodecCapability> codecs);
    const QList<CodecCapability> &codecPreferences() const { return preferences_; }

private:
    friend class PeerConnection;
    RtpTransceiver(TransceiverDirection direction, std::shared_ptr<RtpSender> sender)
        : direction_(direction), sender_(std::move(sender)) {}
    void applyPreferences();

    TransceiverDirection direction_;
    std::shared_ptr<RtpSender> sender_;
    QList<CodecCapability> preferences_;
    GstObject *gstTransceiver_ = nullptr; // GstWebRTCRTPTransceiver, referenced
    int mlineIndex_ = -1;
    std::function<std::optional<QString>(int)> midLookup_;
};

// A WebRTC peer connection on webrtcbin: unified plan, max-bundle, host candidates only. Every event
// from webrtcbin's threads is brought to the main thread before it touches this object. Video only.
class PeerConnection : public QObject, public std::enable_shared_from_this<PeerConnection> {
    Q_OBJECT
public:
    // configuration: "iceServers" (must be empty: no STUN or TURN), "sdpSemantics" ("unified-plan"),
    // "enableDscp", and the engine's own "receiveLatencyMs" (the jitter buffer's latency; default
    // defaultReceiveLatencyMs). constraints are accepted and unused.
    static std::shared_ptr<PeerConnection> create(const QVariantMap &configuration,
                                                  const QVariantMap &constraints = {});
    ~PeerConnection() override;

    // How long nothing may arrive from the peer while connected before the connection counts as
    // disconnected (it is connected again once packets come back). webrtcbin keeps reporting connected
    // when the network goes away, so without this a lost peer is never noticed. Media, RTCP and DTLS
    // count: even a sending side hears the receiver's reports well within this.
    static constexpr int receiveSilenceLimitMs = 2000;
    // The receiving jitter buffer's latency. The render path does not wait for the clock, so this does
    // not delay frames whose packets arrive in order; it bounds the wait for a late or reordered one.
    static constexpr int defaultReceiveLatencyMs = 20;

    QCoro::Task<SessionDescription> createOffer(QVariantMap options = {});
    QCoro::Task<SessionDescription> createAnswer(QVariantMap options = {});
    QCoro::Task<> setLocalDescription(SessionDescription description);
    // Fails with the format error "Invalid SDP", before the engine reads it, when the description holds
    // another section than the one video section, or a written candidate that is not a host candidate,
    // or more than 128 of them.
    QCoro::Task<> setRemoteDescription(SessionDescription description);
    std::optional<SessionDescription> localDescription() const { return local_; }
    std::optional<SessionDescription> remoteDescription() const { return remote_; }
    // A remote candidate; its m-line comes from sdpMLineIndex, else from sdpMid. An empty candidate
    // (end of candidates) is ignored.
    QCoro::Task<> addCandidate(IceCandidate candidate);

    std::shared_ptr<RtpTransceiver> addTransceiver(TransceiverDirection direction);
    std::shared_ptr<RtpSender> addTrack(std::shared_ptr<VideoTrack> track, QStringList streamIds = {});
    QList<std::shared_ptr<RtpSender>> senders() const;
    QList<std::shared_ptr<RtpTransceiver>> transceivers() const { return transceivers_; }
    // Remote video tracks received so far.
    QList<std::shared_ptr<VideoTrack>> remoteTracks() const { return remoteTracks_; }

    QCoro::Task<QList<RtcStatsReport>> getStats();

    PeerConnectionState connectionState() const { return connectionState_; }
    IceConnectionState iceConnectionState() const { return iceConnectionState_; }
    IceGatheringState iceGatheringState() const { return iceGatheringState_; }
    SignalingState signalingState() const { return signalingState_; }

    // Stops sending and receiving and releases the pipeline off the main thread; completes when it is
    // gone. Nothing is reported after close.
    QCoro::Task<> close();
    bool isClosed() const { return closed_; }

Q_SIGNALS:
    void iceCandidate(const IceCandidate &candidate);
    void connectionStateChanged(PeerConnectionState state);
    void iceConnectionStateChanged(IceConnectionState state);
    void iceGatheringStateChanged(IceGatheringState state);
    void signalingStateChanged(SignalingState state);
    void track(const std::shared_ptr<VideoTrack> &track, const std::shared_ptr<MediaStream> &stream);

private:
    struct Shared;
    struct ReceiveBranch;
    PeerConnection();
    void start(const QVariantMap &configuration);
    void buildSenderBranch(const std::shared_ptr<RtpTransceiver> &transceiver, const CodecCapability &codec,
                           int payloadType, const QString &fmtp);
    QCoro::Task<> prepareSenders(bool answering);
    void onStatesChanged();
    // The state reported to the session: webrtcbin's, but disconnected while the peer has gone silent.
    void publishConnectionState();
    void watchReceiveSilence();
    void checkReceiveSilence();
    void onLocalCandidate(int mlineIndex, const QString &candidate);
    void onReceiveBranch(std::shared_ptr<ReceiveBranch> branch);
    QCoro::Task<StructureRef> emitWithPromise(const char *signal, gpointer argument);
    // webrtcbin's signal handlers; they run on its threads.
    static void handleCandidate(GstElement *webrtc, guint mline, gchar *candidate, gpointer data);
    static void handleNotify(GstElement *webrtc, GParamSpec *property, gpointer data);
    static void handlePadAdded(GstElement *webrtc, GstPad *pad, gpointer data);

    std::shared_ptr<Shared> shared_;
    GstElement *pipeline_ = nullptr;
    GstElement *webrtc_ = nullptr;
    QList<std::shared_ptr<RtpTransceiver>> transceivers_;
    QList<std::shared_ptr<ReceiveBranch>> receiveBranches_;
    QList<std::shared_ptr<VideoTrack>> remoteTracks_;
    std::optional<SessionDescription> local_;
    std::optional<SessionDescription> remote_;
    PeerConnectionState connectionState_ = PeerConnectionState::new_;
    PeerConnectionState engineConnectionState_ = PeerConnectionState::new_;
    // Monotonic time (µs) of the last packet from the peer, written on webrtcbin's threads.
    std::shared_ptr<std::atomic<qint64>> lastReceiveUs_;
    QTimer *silenceTimer_ = nullptr;
    bool silent_ = false;
    IceConnectionState iceConnectionState_ = IceConnectionState::new_;
    IceGatheringState iceGatheringState_ = IceGatheringState::new_;
    SignalingState signalingState_ = SignalingState::stable;
    bool closed_ = false;
    int nextSinkPad_ = 0;
    struct RateSample {
        qint64 frames = 0;
        qint64 timeUs = 0;
        std::optional<double> fps;
    };
    QMap<QString, RateSample> rates_;
};
