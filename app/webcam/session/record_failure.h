#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

class RecordsNotifier;

// Marks this device's record failed with code when its status may still move there; an unknown record or
// one that is already past failing (complete, canceled, failed) is left as it is.
QCoro::Task<> failRecordWithCode(RecordsNotifier &records, QString recordId, QString code);
