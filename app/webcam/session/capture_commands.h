#pragma once

#include "core/model/favorite_device.h"
#include "core/model/record_kind.h"
#include "core/utc_time.h"
#include "records/artifact_transfer_types.h"
#include "webcam/protocol/command_records.h"
#include "webcam/session/webcam_sessions_state.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class WebcamSessionCoordinator;
class IncomingSessionRuntime;
struct CaptureBinding;

// The capture side's commands. Every operation works on the incoming session with sessionId and fails
// with a WebcamProtocolError; every state change raises the revision and is pushed.

// Runs one command on the session's chain, caches its reply (errors too) and never fails.
QCoro::Task<CommandReply> runQueuedCommand(WebcamSessionCoordinator &coordinator, QString sessionId,
                                           CommandRequestDto command);
// The checks every command passes, then the command itself.
QCoro::Task<CommandReply> applyCaptureCommand(WebcamSessionCoordinator &coordinator, QString sessionId,
                                              CommandRequestDto command);

// Copies the paired device's permissions into the incoming session's state; ends the session when
// viewing is no longer allowed. Also called after the device's permissions were edited.
QCoro::Task<> syncIncomingPermissions(WebcamSessionCoordinator &coordinator, FavoriteDevice pairedDevice);

QCoro::Task<> takeIncomingPhoto(WebcamSessionCoordinator &coordinator, QString artifactId,
                                CaptureQuality quality, FavoriteDevice pairedDevice);
QCoro::Task<> startIncomingRecording(WebcamSessionCoordinator &coordinator, QString artifactId,
                                     CaptureQuality quality, FavoriteDevice pairedDevice);
// Ends the running recording: the stop command, the tray, the 30-minute limit and the session's end.
// A recording whose session ends meanwhile is still handed to the transfer.
QCoro::Task<> finishIncomingRecording(WebcamSessionCoordinator &coordinator, QString artifactId,
                                      std::optional<QString> reason = std::nullopt);
QCoro::Task<> selectIncomingCamera(WebcamSessionCoordinator &coordinator, QString cameraId,
                                   FavoriteDevice pairedDevice);
QCoro::Task<> applyPreviewRequest(WebcamSessionCoordinator &coordinator, PreviewRequestDto preview);

// The 1 s tick of a running recording: refreshes the elapsed time, stops the recording at 30 minutes.
void onIncomingRecordingTick(WebcamSessionCoordinator &coordinator, const QString &sessionId,
                             const QString &artifactId);

// 409 "invalid-command" for a listed id, 413 "rate-limited" at 100 artifacts, 409 "rate-limited" with 8
// waiting for or in transfer.
void checkArtifactLimits(const WebcamSessionStateDto &state, const QString &artifactId);
// 422 "unsupported-capture-quality" unless the selected camera offers the quality for that kind.
void requireOfferedQuality(const QList<CameraDto> &cameras, const QString &selectedCameraId, RecordKind kind,
                           CaptureQuality quality);

// The transfer's progress, mirrored into the artifact's entry of the session with that id.
void mirrorTransferStatus(WebcamSessionCoordinator &coordinator, const QString &sessionId,
                          const QString &artifactId, ArtifactTransferStatus status, double progress,
                          bool retryAvailable, const std::optional<QString> &errorCode);

// Sends the binding's track instead of the current one and waits until it encodes frames.
QCoro::Task<> replacePreviewTrack(std::shared_ptr<IncomingSessionRuntime> runtime,
                                  std::shared_ptr<CaptureBinding> binding);

// The time the rate limits and recordings read; tests set their own (none restores the system clock).
void setCaptureCommandClock(std::function<UtcTime()> clock);
UtcTime captureCommandNow();
