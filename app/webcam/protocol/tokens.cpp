/*
 * Checks the form of tokens and extracts one from a bearer authorization header. Both isValidToken
 * overloads share one character test and the same length limits, and bearerToken relies on the
 * byte version.
 */
#include "webcam/protocol/tokens.h"

namespace {

bool isTokenChar(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-' ||
           c == u'_';
}

} // namespace

bool isValidToken(QStringView value) {
    if (value.size() < minTokenLength || value.size() > maxTokenLength)
        return false;
    for (QChar c : value)
        if (!isTokenChar(c.unicode()))
            return false;
    return true;
}

bool isValidToken(std::string_view value) {
    if (value.size() < size_t(minTokenLength) || value.size() > size_t(maxTokenLength))
        return false;
    for (char c : value)
        if (!isTokenChar(char16_t(static_cast<unsigned char>(c))))
            return false;
    return true;
}

std::optional<QString> bearerToken(QByteArrayView authorization) {
    constexpr std::string_view prefix = "Bearer ";
    const std::string_view header(authorization.data(), size_t(authorization.size()));
    // A header shorter than the prefix gives a shorter piece and simply doesn't match. A match
    // guarantees the seven characters that the next substr skips.
    if (header.substr(0, prefix.size()) != prefix)
        return std::nullopt;
    const std::string_view token = header.substr(prefix.size());
    if (!isValidToken(token))
        return std::nullopt;
    return QString::fromLatin1(token.data(), qsizetype(token.size()));
}
