#pragma once

#include "core/model/favorite_device.h"

#include <QObject>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

// The device edit dialog's state over a copy of one paired record: the name shown for it, the four
// permissions this device grants it and whether it is hidden from the webcam tab's list. Nothing is
// stored here; `save` gives the edited record to whoever opened the dialog.
class DeviceEditModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // A FavoriteDevice; setting it starts the edit over.
    Q_PROPERTY(QVariant record READ record WRITE setRecord NOTIFY recordChanged)
    Q_PROPERTY(QString name READ name NOTIFY nameChanged)
    // The name as shown in a line of text: a peer's direction marks stay inside it.
    Q_PROPERTY(QString shownName READ shownName NOTIFY nameChanged)
    Q_PROPERTY(bool editing READ editing NOTIFY editingChanged)
    Q_PROPERTY(bool allowViewWebcam READ allowViewWebcam WRITE setAllowViewWebcam NOTIFY stateChanged)
    Q_PROPERTY(bool allowTakePhotos READ allowTakePhotos WRITE setAllowTakePhotos NOTIFY stateChanged)
    Q_PROPERTY(bool allowRecordVideo READ allowRecordVideo WRITE setAllowRecordVideo NOTIFY stateChanged)
    Q_PROPERTY(bool allowSelectWebcam READ allowSelectWebcam WRITE setAllowSelectWebcam NOTIFY stateChanged)
    Q_PROPERTY(bool hideDevice READ hideDevice WRITE setHideDevice NOTIFY stateChanged)
    // Permissions only matter on a computer with a webcam to share: elsewhere they are shown, not changed.
    Q_PROPERTY(bool permissionsEditable READ permissionsEditable CONSTANT)
    // The platform the note under disabled permissions names.
    Q_PROPERTY(QString platformName READ platformName CONSTANT)
public:
    explicit DeviceEditModel(QObject *parent = nullptr);

    QVariant record() const { return QVariant::fromValue(record_); }
    void setRecord(const QVariant &record);
    QString name() const { return name_; }
    QString shownName() const;
    bool editing() const { return editing_; }
    bool allowViewWebcam() const { return allowViewWebcam_; }
    bool allowTakePhotos() const { return allowTakePhotos_; }
    bool allowRecordVideo() const { return allowRecordVideo_; }
    bool allowSelectWebcam() const { return allowSelectWebcam_; }
    bool hideDevice() const { return hideDevice_; }
    void setAllowViewWebcam(bool value) { set(allowViewWebcam_, value); }
    void setAllowTakePhotos(bool value) { set(allowTakePhotos_, value); }
    void setAllowRecordVideo(bool value) { set(allowRecordVideo_, value); }
    void setAllowSelectWebcam(bool value) { set(allowSelectWebcam_, value); }
    void setHideDevice(bool value) { set(hideDevice_, value); }
    static bool permissionsEditable();
    static QString platformName() { return QStringLiteral("macOS"); }

    Q_INVOKABLE void startEditing();
    // The name field's text becomes the name; an empty (or blank) one brings the record's own alias back.
    Q_INVOKABLE void commitName(const QString &typed);
    // The edited record (a FavoriteDevice), committing a name field that is still open.
    Q_INVOKABLE QVariant save(const QString &typed);
    FavoriteDevice edited() const;

Q_SIGNALS:
    void recordChanged();
    void nameChanged();
    void editingChanged();
    void stateChanged();

private:
    void set(bool &field, bool value);

    FavoriteDevice record_;
    QString name_;
    bool hasEditedName_ = false;
    bool editing_ = false;
    bool allowViewWebcam_ = true;
    bool allowTakePhotos_ = true;
    bool allowRecordVideo_ = true;
    bool allowSelectWebcam_ = true;
    bool hideDevice_ = false;
};
