#include "core/model/stored_security_context.h"

Json StoredSecurityContext::toJson() const {
    return ModelWriter()
        .add("privateKey", privateKey)
        .add("certificate", certificate)
        .add("certificateHash", certificateHash)
        .take();
}

StoredSecurityContext StoredSecurityContext::fromJson(const Json &json, const QString &path) {
    const ModelReader r(json, className, path);
    return StoredSecurityContext{
        .privateKey = r.requiredString("privateKey"),
        .certificate = r.requiredString("certificate"),
        .certificateHash = r.requiredString("certificateHash"),
    };
}

QString StoredSecurityContext::toText() const {
    return TextForm(className)
        .addRaw("privateKey", QStringLiteral("<redacted>"))
        .add("certificate", certificate)
        .add("certificateHash", certificateHash)
        .str();
}

size_t StoredSecurityContext::hash(size_t seed) const {
    return HashBuilder(seed).add(privateKey).add(certificate).add(certificateHash).result();
}
