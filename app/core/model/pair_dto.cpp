/*
 * Reads the pairing message from JSON; both keys are required, the register part as a nested
 * model.
 */
#include "core/model/pair_dto.h"

PairDto PairDto::fromJson(const Json &json, const QString &path) {
    const ModelReader r(json, className, path);
    return PairDto{.info = r.requiredObject<RegisterDto>("info"), .pairId = r.requiredString("pairId")};
}
