#pragma once

#include <qcoro/qcorotask.h>

// The app's one way to end itself (the shutdown steps, then the process), as the window and the tray
// reach it. Fails when the exit could not run; on success the process ends.
class AppExit {
public:
    virtual ~AppExit() = default;
    virtual QCoro::Task<> exitApplication(bool windowAlreadyHidden) = 0;
};
