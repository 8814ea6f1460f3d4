#include "webcam/protocol/stable_error_codes.h"

#include <algorithm>

bool isStableErrorCode(std::string_view code) {
    return std::find(stableErrorCodes.begin(), stableErrorCodes.end(), code) != stableErrorCodes.end();
}

bool isStableErrorCode(QStringView code) {
    // Every stable code is short ASCII; anything else can't be one.
    if (code.size() > 64)
        return false;
    std::string ascii;
    for (QChar c : code) {
        if (c.unicode() > 0x7f)
            return false;
        ascii.push_back(char(c.unicode()));
    }
    return isStableErrorCode(std::string_view(ascii));
}
