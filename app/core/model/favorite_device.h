#pragma once

#include "core/model/copy_with.h"
#include "core/model/device_type.h"
#include "core/model_mapping.h"

// A paired device, stored as one JSON text per device.
struct FavoriteDevice {
    static constexpr const char *className = "FavoriteDevice";

    QString id{};
    QString fingerprint{};
    QString ip{};
    qint64 port = 0;
    QString alias{};
    DeviceType deviceType = DeviceType::unknown;
    std::optional<QString> deviceModel{};
    std::optional<QString> pairId{};
    bool allowViewWebcam = true;
    bool allowTakePhotos = true;
    bool allowRecordVideo = true;
    bool allowSelectWebcam = true;
    bool hideDevice = false;
    std::optional<QString> editedAlias{};

    // What a copy-with may change; the identity of the pairing (id, fingerprint) and what the peer says
    // about its kind (deviceType, deviceModel) stay as they are.
    struct Changes {
        std::optional<QString> ip{};
        std::optional<qint64> port{};
        std::optional<QString> alias{};
        NullableChange<QString> pairId{};
        std::optional<bool> allowViewWebcam{};
        std::optional<bool> allowTakePhotos{};
        std::optional<bool> allowRecordVideo{};
        std::optional<bool> allowSelectWebcam{};
        std::optional<bool> hideDevice{};
        NullableChange<QString> editedAlias{};
    };
    FavoriteDevice copyWith(const Changes &changes) const;

    Json toJson() const;
    QString toJsonText() const;
    static FavoriteDevice fromJson(const Json &json, const QString &path = {});
    static FavoriteDevice fromJsonText(const QString &text);
    // id and pairId are credentials between the two devices: never shown.
    QString toText() const;
    size_t hash(size_t seed = 0) const;

    friend bool operator==(const FavoriteDevice &, const FavoriteDevice &) = default;
};

inline size_t qHash(const FavoriteDevice &value, size_t seed = 0) {
    return value.hash(seed);
}
