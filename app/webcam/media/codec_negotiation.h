#pragma once

#include "webcam/media/camera_registry.h"
#include "webcam/media/peer_connection.h"
#include "webcam/protocol/command_records.h"

#include <memory>

// The negotiation steps both session sides call on the engine.

// A peer connection with the preview's configuration: no ICE servers, unified plan, DSCP marking.
std::shared_ptr<PeerConnection> createWebcamPeerConnection();

int frameRateValue(const PreviewRequestDto &request);

// Capture side: the codecs the engine can send that fit the request become the preferences of the
// transceiver that carries sender. 422 "preview-codec-unavailable" when none fits, 422
// "preview-codec-mismatch" when no transceiver carries the sender.
void setSendCodecPreferences(PeerConnection &connection, const std::shared_ptr<RtpSender> &sender,
                             const PreviewRequestDto &request, bool profiling);

// Controller side: the same with the engine's receiving codecs, on the receive-only transceiver.
void setReceiveCodecPreferences(RtpTransceiver &transceiver, const PreviewRequestDto &request,
                                bool profiling);

// The preview encoding of the video sender: bitrate by size, the preview's rate, the scale from the
// camera's size to the preview's, high priority. Logs and returns when the sender cannot take them.
void applySenderParameters(RtpSender &sender, const NativeCameraProfile &profile, int fps, int previewWidth,
                           int previewHeight);
