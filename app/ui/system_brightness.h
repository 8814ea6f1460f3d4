#pragma once

#include <qcoro/qcorotask.h>

// Brings the platform's chrome in line with the theme in effect. Nothing to apply here: the system bars
// are mobile-only and the desktop draws the title bar in its own theme (the window manager logs that once
// when the brightness changes).
inline QCoro::Task<> applySystemBrightness() {
    co_return;
}
