/*
 * Declares the page model for this computer's own camera; it overrides the session hooks of
 * LivePageModel and reads their values from a LocalWebcamSession. The public commands return void,
 * while the QCoro::Task methods give C++ callers something to wait on. rebuild() has three
 * helpers, for the live area, the controls and the strip, which take the same session pointer.
 */
#pragma once

#include "core/model/device.h"
#include "ui/live/live_page_model.h"

#include <QVariant>
#include <optional>

class CaptureStripModel;
class WebcamSessionCoordinator;
struct LocalWebcamSession;

// QVariant::fromValue and QVariant::value need the type registered, and the device property
// carries a Device in a QVariant.
Q_DECLARE_METATYPE(Device)

// This computer's own webcam: a local session of the coordinator, its preview, photos and videos taken
// straight into this device's records. Pops without a result.
class LocalWebcamPageModel : public LivePageModel {
    Q_OBJECT
    QML_ELEMENT
    // This device's own entry (a Device); its alias shows under the preview.
    Q_PROPERTY(QVariant device READ deviceValue WRITE setDeviceValue NOTIFY deviceChanged)

public:
    explicit LocalWebcamPageModel(QObject *parent = nullptr);
    ~LocalWebcamPageModel() override;

    QVariant deviceValue() const { return QVariant::fromValue(device_); }
    void setDeviceValue(const QVariant &value);

    // These return nothing to wait on; a caller that must know when the work has ended needs the
    // awaitable form.
    void takePhoto() override;
    void startRecording() override;
    void stopRecording() override;
    void toggleQuality() override;
    void toggleMirror() override;
    void tryAgain() override;
    QCoro::Task<bool> confirmClosePage() override;

    // The awaitable forms.
    QCoro::Task<> startLocalPreview();
    QCoro::Task<> restartLocalPreview();
    QCoro::Task<> takePhotoAsync();
    QCoro::Task<> startRecordingAsync();
    QCoro::Task<> stopRecordingAsync();
    QCoro::Task<> toggleQualityAsync();
    QCoro::Task<> toggleMirrorAsync();

    // The text of a start or camera error code.
    static QString localErrorMessage(const std::optional<QString> &code);
    bool isStarting() const { return starting_; }
    bool isClosing() const { return closing_; }

Q_SIGNALS:
    void deviceChanged();

protected:
    bool hasSession() const override;
    QList<QString> captureIds() const override;
    std::optional<QString> openedCaptureId() const override;
    std::optional<QString> recordingId() const override;
    WebcamRecordingState recordingState() const override;
    void openCapture(const std::optional<QString> &id) override;
    QCoro::Task<> stopRecordingCommand() override;
    // The remote page's override of this hook puts the camera id first and its name second, and
    // switchCamera takes the id.
    QList<std::pair<QString, QString>> cameraChoices() const override;
    std::optional<QString> selectedCameraChoice() const override;
    QCoro::Task<> switchCamera(QString cameraId) override;
    VideoRenderer *sessionRenderer() const override;
    QString fallbackCode() const override;
    void startSession() override;
    void rebuild() override;
    void disposeSession() override;

private:
    // The pointer is to const, so the rebuild helpers can read the session but not change it
    // through this pointer.
    const LocalWebcamSession *session() const;
    QList<CaptureQuality> offeredQualities(bool video) const;
    void rebuildLiveArea(const LocalWebcamSession *session);
    void rebuildControls(const LocalWebcamSession *session);
    void rebuildStrip(const LocalWebcamSession *session);

    WebcamSessionCoordinator *coordinator_ = nullptr;
    CaptureStripModel *strip_ = nullptr;
    Device device_;
    // Begins true, so isStarting() already holds before a first start has run.
    bool starting_ = true;
    bool closing_ = false;
};
