#pragma once

#include "core/secure_random.h" // newToken, constantTimeEquals

#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <optional>
#include <string_view>

// Session, transfer lease and upload tokens: 43 to 86 characters of A-Z, a-z, 0-9, "-" and "_". We make
// them with 43 (newToken) and accept the whole range from peers.
inline constexpr int minTokenLength = 43;
inline constexpr int maxTokenLength = 86;

bool isValidToken(QStringView value);
bool isValidToken(std::string_view value);

// The token of an "authorization" header of exactly the form "Bearer <token>"; none for a missing
// header (pass it as empty), another scheme or spelling, extra blanks or an invalid token.
std::optional<QString> bearerToken(QByteArrayView authorization);
