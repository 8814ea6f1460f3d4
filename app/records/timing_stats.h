#pragma once

#include "core/model_mapping.h"

#include <QtGlobal>
#include <algorithm>

// Count, total and largest of a series of durations or sizes, for the transfer profile lines.
struct TimingStats {
    qint64 count = 0;
    qint64 total = 0;
    qint64 maximum = 0;

    void add(qint64 value) {
        ++count;
        total += value;
        maximum = std::max(maximum, value);
    }
    Json toJson() const { return Json{{"count", count}, {"total", total}, {"max", maximum}}; }
    friend bool operator==(const TimingStats &, const TimingStats &) = default;
};
