#pragma once

#include "core/errors.h"

// A protocol body that a strict reader refused. It carries only one of the readers' fixed messages, so
// nothing of the peer's input ends up in replies or logs.
class FormatError : public AppError {
public:
    using AppError::AppError;
};
