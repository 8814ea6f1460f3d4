#pragma once

#include <QString>
#include <optional>

// A port as typed: plain ASCII digits for 1..65535, nothing else (toInt alone would also take signs and
// spaces, and a wider integer read into a port would wrap).
std::optional<int> parsePortText(const QString &text);
