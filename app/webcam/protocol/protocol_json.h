#pragma once

#include "core/model_mapping.h" // Json

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// Containers nested deeper than this are refused while parsing; the deepest record needs five levels.
inline constexpr int maxProtocolJsonDepth = 16;

// Decodes a protocol body. Malformed JSON or UTF-8, a leading byte-order mark, and nesting beyond
// maxProtocolJsonDepth, throw FormatError("Invalid JSON"); an object that repeats a key throws
// FormatError("Invalid object shape"), because a strict reader must not pick one of two values.
Json decodeProtocolJson(QByteArrayView utf8);
Json decodeProtocolJson(const QByteArray &utf8);
Json decodeProtocolJson(const QString &text);

// The compact JSON text of a body.
QByteArray encodeProtocolJson(const Json &value);

// The compact JSON text with the keys of every object sorted by their UTF-16 code units, arrays in their
// order: the same text for two values that differ only in key order.
QString canonicalJson(const Json &value);
