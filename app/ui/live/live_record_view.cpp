/*
 * Turns a record into the string-keyed map that the live view's QML reads, with the texts already
 * made.
 */
#include "ui/live/live_record_view.h"

#include "ui/common/record_texts.h"

QVariantMap liveRecordView(const RecordEntry &record) {
    QVariantMap view{{QStringLiteral("id"), record.id},
                     {QStringLiteral("kind"),
                      record.kind == RecordKind::video ? QStringLiteral("video") : QStringLiteral("photo")},
                     {QStringLiteral("title"), recordTitle(record)},
                     {QStringLiteral("subtitle"), recordSubtitle(record)}};
    // Without a name the key is left out, not inserted empty.
    if (record.webcamName)
        view.insert(QStringLiteral("webcamName"), *record.webcamName);
    return view;
}
