/*
 * Sets up the WebRTC side of the preview: the peer connection, the codecs each end may negotiate,
 * and the sender's bitrate, frame rate and scaling. Both ends choose codecs through one shared
 * selection, which raises a 422 protocol error when nothing fits. Codec preferences shape the next
 * offer or answer, so they must be set before it is created. Sender parameters are best effort: a
 * failure there is logged and the preview goes on.
 */
#include "webcam/media/codec_negotiation.h"

#include "core/logging.h"
#include "webcam/media/capture_error.h"
#include "webcam/media/sdp_rules.h"
#include "webcam/protocol/webcam_protocol_error.h"

#include <algorithm>

namespace {

const Logger sessionLog(QStringLiteral("WebcamSession"));

QList<CodecCapability> selectFor(const QList<CodecCapability> &capabilities, const PreviewRequestDto &request,
                                 const QString &role, bool profiling) {
    const int fps = frameRateValue(request);
    const QList<CodecCapability> selected =
        selectPreviewCodecs(capabilities, request.codec, fps, int(request.maxHeight), int(request.maxWidth));
    // Logged before the emptiness check, so a refused request leaves a trace too.
    logCodecChoice(role, request.codec, int(request.maxWidth), int(request.maxHeight), fps, capabilities,
                   selected, profiling);
    if (selected.isEmpty())
        throw WebcamProtocolError(422, capture_codes::previewCodecUnavailable);
    return selected;
}

} // namespace

std::shared_ptr<PeerConnection> createWebcamPeerConnection() {
    // Without ICE servers no STUN or TURN candidates are gathered, so the peers must reach each
    // other directly. Unified plan provides the transceivers that the codec preferences are set
    // on.
    const QVariantMap configuration{{QStringLiteral("iceServers"), QVariantList()},
                                    {QStringLiteral("sdpSemantics"), QStringLiteral("unified-plan")},
                                    {QStringLiteral("enableDscp"), true}};
    return PeerConnection::create(configuration, QVariantMap());
}

int frameRateValue(const PreviewRequestDto &request) {
    return frameRateValue(request.frameRate);
}

void setSendCodecPreferences(PeerConnection &connection, const std::shared_ptr<RtpSender> &sender,
                             const PreviewRequestDto &request, bool profiling) {
    const QList<CodecCapability> selected =
        selectFor(videoCodecCapabilities(true), request, QStringLiteral("capture"), profiling);
    // WebRTC keeps codec preferences on the transceiver, so the one owning this sender has to be
    // found. A null sender matches none and ends in the mismatch error.
    for (const auto &transceiver : connection.transceivers()) {
        if (sender && transceiver->sender() == sender) {
            transceiver->setCodecPreferences(selected);
            return;
        }
    }
    throw WebcamProtocolError(422, capture_codes::previewCodecMismatch);
}

void setReceiveCodecPreferences(RtpTransceiver &transceiver, const PreviewRequestDto &request,
                                bool profiling) {
    transceiver.setCodecPreferences(
        selectFor(videoCodecCapabilities(false), request, QStringLiteral("controller"), profiling));
}

void applySenderParameters(RtpSender &sender, const NativeCameraProfile &profile, int fps, int previewWidth,
                           int previewHeight) {
    // WebRTC expects the parameters read from the sender to be modified and handed back, not built
    // from scratch.
    RtpParameters parameters = sender.parameters();
    if (parameters.encodings.isEmpty()) {
        sessionLog.warning(QStringLiteral("[WebRTC][capture] Preview sender has no encodings"));
        return;
    }
    // Exactly 1280x720 is not HD; one side must exceed its bound.
    const bool hd = previewWidth > 1280 || previewHeight > 720;
    // The larger ratio wins, so neither side exceeds the preview: 1920x1440 for 1280x720 gives
    // max(1.5, 2.0) = 2, sending 960x720. An unset preview side counts as 1.0, and the result
    // never drops below 1, as WebRTC does not upscale here.
    const double scale = std::max({1.0, previewWidth > 0 ? double(profile.width) / previewWidth : 1.0,
                                   previewHeight > 0 ? double(profile.height) / previewHeight : 1.0});
    for (RtpEncodingParameters &encoding : parameters.encodings) {
        encoding.maxBitrate = hd ? 6000000 : 3000000;
        encoding.maxFramerate = fps;
        encoding.scaleResolutionDownBy = scale;
        encoding.priority = QStringLiteral("high");
        encoding.networkPriority = QStringLiteral("high");
        // Clears optional values that came with the sender's current parameters, so they are not
        // sent back with the new limits.
        encoding.minBitrate.reset();
        encoding.numTemporalLayers.reset();
        encoding.ssrc.reset();
        encoding.scalabilityMode.reset();
    }
    // When bandwidth or CPU runs short, an HD preview gives up frames to stay sharp, and a smaller
    // one gives up detail to stay smooth.
    parameters.degradationPreference =
        hd ? QStringLiteral("maintain-resolution") : QStringLiteral("maintain-framerate");
    if (!sender.setParameters(parameters))
        sessionLog.warning(QStringLiteral("[WebRTC][capture] Failed to apply preview sender parameters"));
}
