/*
 * Adds up microseconds per stage name and turns the tally into JSON, which can be done while a
 * stage is still running.
 */
#include "records/transfer_stage_profile.h"

void enterStage(TransferStageProfile &profile, const QString &name) {
    if (profile.profiling) {
        const qint64 now = profile.elapsedUs();
        // A stage entered again adds to its entry: 100 µs and later 50 µs give 150.
        profile.stagesUs[profile.stage] += now - profile.stageStartUs;
        profile.stageStartUs = now;
    }
    profile.stage = name;
}

Json stageProfileSnapshot(const TransferStageProfile &profile) {
    QMap<QString, qint64> stages = profile.stagesUs;
    // Added to the copy only, so a later enterStage does not count this time twice.
    stages[profile.stage] += profile.elapsedUs() - profile.stageStartUs;
    Json stagesJson = Json::object();
    for (auto it = stages.cbegin(); it != stages.cend(); ++it)
        stagesJson[it.key().toStdString()] = it.value();
    // The average is cut to whole bytes.
    const TimingStats &chunks = profile.bodyChunks;
    return Json{{"stagesUs", stagesJson},
                {"bodyWait", profile.bodyWait.toJson()},
                {"writerRoundTrip", profile.writerRoundTrip.toJson()},
                {"bodyChunks", chunks.count},
                {"bodyChunkBytesAvg", chunks.count ? chunks.total / chunks.count : 0},
                {"bodyChunkBytesMax", chunks.maximum}};
}
