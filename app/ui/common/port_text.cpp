/*
 * Turns typed text into a port number, checking the characters first and the range second.
 */
#include "ui/common/port_text.h"

#include <algorithm>

std::optional<int> parsePortText(const QString &text) {
    // Five digits at most keep toInt within int: 99999 parses and then fails the range check,
    // 00080 gives 80.
    const bool digits = !text.isEmpty() && text.size() <= 5 &&
                        std::all_of(text.cbegin(), text.cend(),
                                    [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
    const int value = digits ? text.toInt() : 0;
    if (value < 1 || value > 65535)
        return std::nullopt;
    return value;
}
