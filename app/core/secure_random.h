#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// Everything here draws from the operating system's secure random source.

QByteArray secureRandomBytes(qsizetype count);

// 16 random bytes as 32 lower-case hex characters: ids of sessions, artifacts, commands, pairings.
QString newRandomId();

// 32 random bytes in base64url without padding (43 characters).
QString newToken();

// A random version-4 UUID in its 36-character lower-case text form.
QString newUuid();

// Compares without stopping at the first difference, so timing says nothing about a secret.
bool constantTimeEquals(QByteArrayView a, QByteArrayView b);
bool constantTimeEquals(const QString &a, const QString &b);
