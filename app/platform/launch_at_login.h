#pragma once

#include "core/errors.h"

// The start-at-login registration of this program, as the host sees it.
class LaunchAtLogin {
public:
    virtual ~LaunchAtLogin() = default;
    virtual bool isEnabled() const = 0;
    // Fails with LaunchAtLoginError when the registration could not be changed.
    virtual void setEnabled(bool enabled) = 0;
};

class LaunchAtLoginError : public AppError {
public:
    using AppError::AppError;
};
