#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>
#include <optional>

// Value types of the WebRTC engine, shaped as the session code reads them.

struct SessionDescription {
    QString type; // "offer" or "answer"
    QString sdp;
    bool operator==(const SessionDescription &) const = default;
};

struct IceCandidate {
    QString candidate;
    std::optional<QString> sdpMid;
    std::optional<int> sdpMLineIndex;
    bool operator==(const IceCandidate &) const = default;
};

// One codec the engine can send or receive.
struct CodecCapability {
    QString mimeType; // "video/VP8", "video/H264"
    std::optional<QString> sdpFmtpLine;
    int clockRate = 90000;
    bool operator==(const CodecCapability &) const = default;
};

enum class PeerConnectionState { new_, connecting, connected, disconnected, failed, closed };
enum class IceConnectionState { new_, checking, connected, completed, failed, disconnected, closed };
enum class IceGatheringState { new_, gathering, complete };
enum class SignalingState {
    stable,
    haveLocalOffer,
    haveRemoteOffer,
    haveLocalPranswer,
    haveRemotePranswer,
    closed
};
enum class TransceiverDirection { sendrecv, sendonly, recvonly, inactive };

// The engine's names of the states ("connected", "checking"), written without a type prefix.
QString stateName(PeerConnectionState state);
QString stateName(IceConnectionState state);
// The text form "Type.name" that enumShortName reads.
QString stateTextForm(PeerConnectionState state);
QString stateTextForm(IceConnectionState state);

// One statistics report: id, type, timestamp in microseconds, and the values by their standard names.
struct RtcStatsReport {
    QString id;
    QString type;
    double timestampUs = 0;
    QVariantMap values;
};

struct RtpEncodingParameters {
    std::optional<QString> rid;
    bool active = true;
    std::optional<int> maxBitrate;
    std::optional<int> minBitrate;
    std::optional<double> maxFramerate;
    std::optional<double> scaleResolutionDownBy;
    std::optional<int> numTemporalLayers;
    std::optional<QString> scalabilityMode;
    std::optional<quint32> ssrc;
    QString priority = QStringLiteral("low");
    QString networkPriority = QStringLiteral("low");
    bool operator==(const RtpEncodingParameters &) const = default;
};

struct RtpParameters {
    QList<RtpEncodingParameters> encodings;
    QString degradationPreference = QStringLiteral("balanced");
    bool operator==(const RtpParameters &) const = default;
};
