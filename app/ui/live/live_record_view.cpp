#include "ui/live/live_record_view.h"

#include "ui/common/record_texts.h"

QVariantMap liveRecordView(const RecordEntry &record) {
    return {{QStringLiteral("id"), record.id},
            {QStringLiteral("kind"),
             record.kind == RecordKind::video ? QStringLiteral("video") : QStringLiteral("photo")},
            {QStringLiteral("title"), recordTitle(record)},
            {QStringLiteral("subtitle"), recordSubtitle(record)},
            {QStringLiteral("size"), record.fileSize ? formatFileSize(*record.fileSize) : QString()},
            {QStringLiteral("status"), recordStatusLabel(effectiveRecordStatus(record))}};
}
