#pragma once

#include "core/logging.h"

// For stand-ins of services this build does not have yet: they do nothing and say so, once, rather than
// act as if they had run.
class AbsentService {
public:
    explicit AbsentService(QString what) : what_(std::move(what)) {}
    void note() {
        if (noted_)
            return;
        noted_ = true;
        Logger(QStringLiteral("Discovery")).info(what_ + QStringLiteral(" is not available in this build"));
    }

private:
    QString what_;
    bool noted_ = false;
};
