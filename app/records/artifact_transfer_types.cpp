/*
 * Value helpers for artifact transfers, none keeping state: lease copying, key building, token
 * hashing and comparison.
 */
#include "records/artifact_transfer_types.h"

#include "core/secure_random.h"

#include <QCryptographicHash>

ArtifactTransferLease ArtifactTransferLease::copyLease(const Changes &changes) const {
    ArtifactTransferLease next = *this;
    // A set but empty container clears the field; an unset one keeps it.
    if (changes.items)
        next.items = *changes.items;
    if (changes.reservedIds)
        next.reservedIds = *changes.reservedIds;
    if (changes.activeIds)
        next.activeIds = *changes.activeIds;
    // The field is itself optional, so a plain optional could not tell "keep" from "clear".
    next.expiresAt = changes.expiresAt.applyTo(expiresAt);
    return next;
}

QString compositeKey(const QString &sessionId, const QString &artifactId) {
    return sessionId + QLatin1Char(':') + artifactId;
}

QString hashToken(const QString &token) {
    return QString::fromLatin1(QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex());
}

bool constantTimeEqualsIgnoringCase(const QString &a, const QString &b) {
    return constantTimeEquals(a.toLower(), b.toLower());
}
