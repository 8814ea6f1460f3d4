#pragma once

#include <QString>
#include <stdexcept>

// Errors of the app core. Each type's short name shows up in log lines, so the names are meant to be read.
class AppError : public std::runtime_error {
public:
    explicit AppError(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

// Something was used before it was set up, or after it was torn down.
class StateError : public AppError {
public:
    using AppError::AppError;
};

// A wait ran past its time limit.
class TimeoutError : public AppError {
public:
    using AppError::AppError;
};

// A stored or received value could not be read as the type asked for.
class TypeError : public AppError {
public:
    using AppError::AppError;
};
