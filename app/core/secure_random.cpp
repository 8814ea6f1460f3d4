#include "core/secure_random.h"

#include <QRandomGenerator>
#include <openssl/crypto.h>

QByteArray secureRandomBytes(qsizetype count) {
    QByteArray bytes(count, Qt::Uninitialized);
    // QRandomGenerator::system() reads the kernel's CSPRNG (getrandom / /dev/urandom).
    QRandomGenerator::system()->generate(reinterpret_cast<quint8 *>(bytes.data()),
                                         reinterpret_cast<quint8 *>(bytes.data()) + bytes.size());
    return bytes;
}

QString newRandomId() {
    return QString::fromLatin1(secureRandomBytes(16).toHex());
}

QString newToken() {
    return QString::fromLatin1(
        secureRandomBytes(32).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString newUuid() {
    QByteArray b = secureRandomBytes(16);
    b[6] = char((quint8(b[6]) & 0x0f) | 0x40);
    b[8] = char((quint8(b[8]) & 0x3f) | 0x80);
    const QString hex = QString::fromLatin1(b.toHex());
    return hex.mid(0, 8) + QLatin1Char('-') + hex.mid(8, 4) + QLatin1Char('-') + hex.mid(12, 4) +
           QLatin1Char('-') + hex.mid(16, 4) + QLatin1Char('-') + hex.mid(20, 12);
}

bool constantTimeEquals(QByteArrayView a, QByteArrayView b) {
    // Lengths of tokens and digests are public; only the contents need constant-time comparison.
    if (a.size() != b.size())
        return false;
    return a.isEmpty() || CRYPTO_memcmp(a.data(), b.data(), size_t(a.size())) == 0;
}

bool constantTimeEquals(const QString &a, const QString &b) {
    // UTF-16 code units as they are: a detour through UTF-8 would make different unpaired surrogates equal.
    if (a.size() != b.size())
        return false;
    char16_t diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= char16_t(a.at(i).unicode() ^ b.at(i).unicode());
    return diff == 0;
}
