/*
 * Holds an edit of one paired record as separate fields beside an untouched copy. setRecord fills
 * the fields, the setters and commitName change them, and edited() lays them over the copy to
 * build the result. The name has its own flag for whether it is an edited one or the record's
 * alias.
 */
#include "ui/devices/device_edit_model.h"

#include "core/peer_text.h"
#include "core/platform.h"

DeviceEditModel::DeviceEditModel(QObject *parent) : QObject(parent) {}

void DeviceEditModel::setRecord(const QVariant &record) {
    // A value of another type, such as undefined from QML, leaves the current edit as it is.
    if (record.metaType() != QMetaType::fromType<FavoriteDevice>())
        return;
    record_ = record.value<FavoriteDevice>();
    name_ = record_.editedAlias.value_or(record_.alias);
    hasEditedName_ = record_.editedAlias.has_value();
    editing_ = false;
    allowViewWebcam_ = record_.allowViewWebcam;
    allowTakePhotos_ = record_.allowTakePhotos;
    allowRecordVideo_ = record_.allowRecordVideo;
    allowSelectWebcam_ = record_.allowSelectWebcam;
    hideDevice_ = record_.hideDevice;
    // Signalled only after all fields are set, so no handler sees a mix of two records.
    Q_EMIT recordChanged();
    Q_EMIT nameChanged();
    Q_EMIT editingChanged();
    Q_EMIT stateChanged();
}

QString DeviceEditModel::shownName() const {
    return isolatePeerText(name_);
}

bool DeviceEditModel::permissionsEditable() {
    return isPlatformIn({Platform::Windows, Platform::MacOS});
}

void DeviceEditModel::set(bool &field, bool value) {
    if (field == value)
        return;
    field = value;
    Q_EMIT stateChanged();
}

void DeviceEditModel::startEditing() {
    if (editing_)
        return;
    editing_ = true;
    Q_EMIT editingChanged();
}

void DeviceEditModel::commitName(const QString &typed) {
    // "  Cam " is kept with its spaces, while "   " brings the alias back.
    hasEditedName_ = !typed.trimmed().isEmpty();
    // Kept as typed, spaces included; only a blank name counts as none.
    name_ = hasEditedName_ ? typed : record_.alias;
    editing_ = false;
    Q_EMIT nameChanged();
    Q_EMIT editingChanged();
}

QVariant DeviceEditModel::save(const QString &typed) {
    // With the name field closed, typed is ignored and the last committed name stands.
    if (editing_)
        commitName(typed);
    return QVariant::fromValue(edited());
}

FavoriteDevice DeviceEditModel::edited() const {
    // Starting from the copy carries over the fields this dialog does not edit.
    FavoriteDevice out = record_;
    out.editedAlias = hasEditedName_ ? std::optional<QString>(name_) : std::nullopt;
    out.allowViewWebcam = allowViewWebcam_;
    out.allowTakePhotos = allowTakePhotos_;
    out.allowRecordVideo = allowRecordVideo_;
    out.allowSelectWebcam = allowSelectWebcam_;
    out.hideDevice = hideDevice_;
    return out;
}
