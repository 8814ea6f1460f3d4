/*
 * Turns an error code into a failed record; lookup, transition check and the start of the write
 * run without a suspension in between.
 */
#include "webcam/session/record_failure.h"

#include "records/records_notifier.h"

QCoro::Task<> failRecordWithCode(RecordsNotifier &records, QString recordId, QString code) {
    const std::optional<RecordEntry> entry = records.recordById(recordId);
    if (!entry || !canTransition(*entry, RecordStatus::failed))
        co_return;
    const RecordStatusFields failed{.errorCode = code};
    co_await records.setRecordStatus(recordId, RecordStatus::failed, failed);
}
