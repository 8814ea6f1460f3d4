#pragma once

#include "core/errors.h"

// A file could not be opened, written, flushed or renamed (the disk is full, the folder went away). The
// transfer code answers it as "insufficient-storage".
class FileSystemError : public AppError {
public:
    using AppError::AppError;
};
