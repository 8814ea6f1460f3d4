#pragma once

#include "webcam/protocol/wire_sdp_checks.h"

#include "core/model/webcam_frame_rate.h"
#include "core/model/webcam_preview_codec.h"
#include "webcam/media/rtc_types.h"

#include <QList>
#include <QMap>
#include <QString>
#include <optional>

// The negotiation rules both sides apply to offers, answers, candidates and codec capabilities.

inline constexpr qsizetype maxSdpBytes = wire_checks::maxSdpBytes;
inline constexpr qsizetype maxCandidateBytes = wire_checks::maxCandidateBytes;

// Returns sdp when it passes the checks; else fails with the format error "Invalid SDP" or
// "Invalid SDP setup".
QString validateSdp(const QString &sdp, bool isOffer);

bool isHostCandidate(const QString &candidate);

int frameRateValue(WebcamFrameRate frameRate);

// "VP8" or "H.264", as log lines show a codec.
QString codecDisplayName(WebcamPreviewCodec codec);
// "video/vp8" or "video/h264": the codec's MIME type in lower case.
QString codecMimeType(WebcamPreviewCodec codec);

QMap<QString, QString> parseFmtp(const std::optional<QString> &text);

struct H264ProfileLevel {
    int profileIdc = 0;
    int profileIop = 0;
    int levelIdc = 0;
    bool operator==(const H264ProfileLevel &) const = default;
};
std::optional<H264ProfileLevel> parseProfileLevelId(const std::optional<QString> &text);
int h264ProfileRank(const std::optional<H264ProfileLevel> &profile);
// The H.264 level a preview of that size and rate needs: 31, or 40 beyond level 3.1's limits.
int requiredH264Level(int maxWidth, int maxHeight, int fps);

QString codecCapabilityLabel(const CodecCapability &capability);

// The capabilities that fit a preview request, best first.
QList<CodecCapability> selectPreviewCodecs(const QList<CodecCapability> &capabilities,
                                           WebcamPreviewCodec codec, int fps, int maxHeight, int maxWidth);

// The "[Codec]" selection line; written only while capture profiling is on.
void logCodecChoice(const QString &role, WebcamPreviewCodec codec, int maxWidth, int maxHeight, int fps,
                    const QList<CodecCapability> &available, const QList<CodecCapability> &selected,
                    bool profiling);

// Accepts an SDP whose one active video section carries only the requested codec (besides
// retransmission and FEC formats); else fails with 422 "preview-codec-mismatch".
void verifySdpCodec(const QString &sdp, WebcamPreviewCodec codec, const QString &label, bool profiling);

// The a=mid of the m-line at index, or none; and the index of the m-line with that mid, or none.
std::optional<QString> midOfMLine(const QString &sdp, int mlineIndex);
std::optional<int> mlineOfMid(const QString &sdp, const QString &mid);

// One payload format of an SDP's first video section.
struct SdpPayload {
    int payloadType = 0;
    QString encodingName; // as written: "H264", "VP8", "rtx"
    int clockRate = 90000;
    QString fmtp; // the parameters after "a=fmtp:<pt> "
    bool operator==(const SdpPayload &) const = default;
};
QList<SdpPayload> videoPayloads(const QString &sdp);

// The offered payload that carries the first of the preferred capabilities the offer supports: the
// same codec, and for H.264 the same packetization mode and profile (the exact profile-level-id
// first, then any level of the same profile).
std::optional<SdpPayload> matchOfferedPayload(const QList<SdpPayload> &offered,
                                              const QList<CodecCapability> &preferences);

// The "a=msid:" stream id of the m-line at index, or none.
std::optional<QString> msidStreamOfMLine(const QString &sdp, int mlineIndex);
