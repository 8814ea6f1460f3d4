#pragma once

#include <QColor>
#include <memory>
#include <qcoro/qcorotask.h>

// The colours the platform suggests for the app (light scheme only).
struct DynamicColors {
    QColor primary;

    friend bool operator==(const DynamicColors &, const DynamicColors &) = default;
};

// The platform's suggestion, or null when it has none (this platform offers none).
QCoro::Task<std::shared_ptr<const DynamicColors>> loadDynamicColors();
