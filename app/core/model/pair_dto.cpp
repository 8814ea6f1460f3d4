#include "core/model/pair_dto.h"

Json PairDto::toJson() const {
    return ModelWriter().add("info", info).add("pairId", pairId).take();
}

QString PairDto::toJsonText() const {
    return encodeJson(toJson());
}

PairDto PairDto::fromJson(const Json &json, const QString &path) {
    const ModelReader r(json, className, path);
    return PairDto{.info = r.requiredObject<RegisterDto>("info"), .pairId = r.requiredString("pairId")};
}

QString PairDto::toText() const {
    return TextForm(className).add("info", info).addRaw("pairId", QStringLiteral("<redacted>")).str();
}

size_t PairDto::hash(size_t seed) const {
    return HashBuilder(seed).add(info).add(pairId).result();
}
