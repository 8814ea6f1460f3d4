#pragma once

#include "core/model/record_entry.h"

#include <QVariantMap>

// What a live view shows of a record (LiveViewState's captureRecord and detailsRecord): id, kind ("photo"
// or "video"), title and subtitle texts, and "webcamName" when the record has one.
QVariantMap liveRecordView(const RecordEntry &record);
