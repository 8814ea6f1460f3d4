#pragma once

#include "core/model_mapping.h"
#include "records/timing_stats.h"

#include <QElapsedTimer>
#include <QMap>
#include <QString>

// Where the time of one upload went, stage by stage, on either side of a transfer. Costs nothing with
// profiling off: no clock runs and nothing is counted.
struct TransferStageProfile {
    bool profiling = false;
    QElapsedTimer stopwatch; // started only when profiling
    QMap<QString, qint64> stagesUs;
    TimingStats bodyWait;
    TimingStats writerRoundTrip;
    TimingStats bodyChunks; // count, total and largest chunk in bytes
    QString stage = QStringLiteral("setup");
    qint64 stageStartUs = 0;
    qint64 lastProfileEventMs = 0;

    explicit TransferStageProfile(bool profilingOn) : profiling(profilingOn) {
        if (profiling)
            stopwatch.start();
    }
    qint64 elapsedUs() const { return profiling ? stopwatch.nsecsElapsed() / 1000 : 0; }
};

// Names the stage that is running now (kept even without profiling: failures report it); with profiling
// the finished stage's time is added to its entry.
void enterStage(TransferStageProfile &profile, const QString &name);
// {"stagesUs" (with the running stage's time so far), "bodyWait", "writerRoundTrip", "bodyChunks",
// "bodyChunkBytesAvg", "bodyChunkBytesMax"}.
Json stageProfileSnapshot(const TransferStageProfile &profile);
