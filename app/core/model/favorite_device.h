/*
 * Holds what is remembered about a paired device: how to reach it, what it is called and what it
 * is permitted to do. Values are changed by building a new one with copyWith and are stored
 * through toJsonText and fromJsonText. The fields visitor supplies names and values to the shared
 * model helpers, with the two credentials wrapped first.
 */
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
    // The defaults of the four permissions and of hideDevice equal the fallbacks in fromJson.
    // Change both together, or a newly built device and one read from older JSON will differ.
    bool allowViewWebcam = true;
    bool allowTakePhotos = true;
    bool allowRecordVideo = true;
    bool allowSelectWebcam = true;
    bool hideDevice = false;
    // Kept apart from alias, so either name can change without overwriting the other.
    std::optional<QString> editedAlias{};

    // What a copy-with may change; the identity of the pairing (id, fingerprint) and what the peer says
    // about its kind (deviceType, deviceModel) stay as they are.
    struct Changes {
        // An empty text is still a value and replaces the old one; only std::nullopt keeps it.
        std::optional<QString> ip{};
        std::optional<qint64> port{};
        std::optional<QString> alias{};
        // Nullable in the device itself, so it needs a third choice besides keeping and replacing:
        // making it absent.
        NullableChange<QString> pairId{};
        std::optional<bool> allowViewWebcam{};
        std::optional<bool> allowTakePhotos{};
        std::optional<bool> allowRecordVideo{};
        std::optional<bool> allowSelectWebcam{};
        std::optional<bool> hideDevice{};
        NullableChange<QString> editedAlias{};
    };
    FavoriteDevice copyWith(const Changes &changes) const;

    // id and pairId are credentials between the two devices: never shown.
    template <typename Visit> void fields(Visit &&visit) const {
        visit("id", secret(id));
        visit("fingerprint", fingerprint);
        visit("ip", ip);
        visit("port", port);
        visit("alias", alias);
        visit("deviceType", deviceType);
        visit("deviceModel", deviceModel);
        visit("pairId", secret(pairId));
        visit("allowViewWebcam", allowViewWebcam);
        visit("allowTakePhotos", allowTakePhotos);
        visit("allowRecordVideo", allowRecordVideo);
        visit("allowSelectWebcam", allowSelectWebcam);
        visit("hideDevice", hideDevice);
        visit("editedAlias", editedAlias);
    }

    Json toJson() const { return writeModel(*this); }
    QString toJsonText() const { return encodeJson(toJson()); }
    static FavoriteDevice fromJson(const Json &json, const QString &path = {});
    static FavoriteDevice fromJsonText(const QString &text);
    QString toText() const { return modelText(*this); }
    size_t hash(size_t seed = 0) const { return modelHash(*this, seed); }

    // Compares all members, credentials included, so two records with the same id but different
    // permissions are unequal.
    friend bool operator==(const FavoriteDevice &, const FavoriteDevice &) = default;
};

inline size_t qHash(const FavoriteDevice &value, size_t seed = 0) {
    return value.hash(seed);
}
