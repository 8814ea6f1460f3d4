/*
 * Derives what a screen shows of a record from its stored fields: file paths, title, subtitle,
 * labels and progress. Paths go through viewOptional, which turns a rejected name into no file
 * instead of an exception. Artifact states are first mapped onto record states, so both share one
 * set of labels. Labels are looked up in the current translations at each call, so a string a
 * caller keeps stays in the language it was made in.
 */
#include "ui/common/record_texts.h"

#include "core/logging.h"
#include "core/peer_text.h"
#include "i18n/app_locale.h"
#include "i18n/app_locale_settings.h"
#include "i18n/app_translations.h"
#include "i18n/locale_date_format.h"
#include "records/record_paths.h"

#include <QSet>
#include <QTextBoundaryFinder>
#include <cmath>

namespace {

// An absent name gives no path; a name that resolveRecordPath rejects leaves here as a
// RecordPathError, which viewOptional catches.
std::optional<QString> resolveOptional(const QString &root, const std::optional<QString> &name) {
    if (!name)
        return std::nullopt;
    return resolveRecordPath(root, *name);
}

// A view is rebuilt on every change of the store: say it once per record, not once per frame.
std::optional<QString> viewOptional(const QString &root, const RecordEntry &record,
                                    const std::optional<QString> &name) {
    try {
        return resolveOptional(root, name);
    } catch (const RecordPathError &e) {
        static QSet<QString> logged;
        // Keyed by the record alone: when both the media and the poster name are rejected, only
        // the first one met is logged, and the record then stays quiet until the process ends.
        if (!logged.contains(record.id)) {
            logged.insert(record.id);
            Logger(QStringLiteral("Records"))
                .warning(QStringLiteral("Record ") + record.id +
                             QStringLiteral(" names a file outside the records "
                                            "folder; shown without a file"),
                         QString::fromUtf8(e.what()));
        }
        return std::nullopt;
    }
}

// A number with its unit or a size such as 1280×720 keeps its order inside a right-to-left line.
QString leftToRight(const QString &text) {
    // U+2066 opens a left-to-right isolate and U+2069 closes it; without the closing mark the
    // isolate would run on over the rest of the paragraph.
    return QChar(u'\u2066') + text + QChar(u'\u2069');
}

// One decimal with a point, whatever the locale.
QString oneDecimal(double value) {
    return QString::number(value, 'f', 1);
}

} // namespace

std::optional<QString> recordFile(const QString &recordsRoot, const RecordEntry &record) {
    return viewOptional(recordsRoot, record, record.mediaFileName);
}

std::optional<QString> recordPosterFile(const QString &recordsRoot, const RecordEntry &record) {
    return viewOptional(recordsRoot, record, record.posterFileName);
}

QUrl recordFileUrl(const QString &path) {
    return QUrl::fromLocalFile(path);
}

RecordStatus effectiveRecordStatus(const RecordEntry &record) {
    if (record.status == RecordStatus::complete && !record.mediaFileName)
        return RecordStatus::missingFile;
    return record.status;
}

QString recordKindLabel(const RecordEntry &record) {
    const auto &texts = currentTranslations().liveControls();
    // A kind other than video is labelled as a photo.
    return record.kind == RecordKind::video ? texts.video() : texts.photo();
}

QString recordTitle(const RecordEntry &record) {
    if (record.mediaFileName)
        return *record.mediaFileName;
    return recordKindLabel(record) + QStringLiteral(" \u2014 ") + recordStatusLabel(record.status);
}

QString recordSubtitle(const RecordEntry &record, const std::optional<QString> &sourceName) {
    // The capture time wins; a record without one shows the time it was requested.
    const QDateTime time = record.capturedAt.value_or(record.requestedAt).toDateTime().toLocalTime();
    QStringList parts;
    if (sourceName)
        parts << isolatePeerText(*sourceName);
    // Both sides are needed: a width without a height is left out rather than shown alone.
    if (record.width && record.height)
        parts << leftToRight(QString::number(*record.width) + QChar(0x00D7) +
                             QString::number(*record.height));
    if (record.fileSize)
        parts << leftToRight(formatFileSize(*record.fileSize));
    const QString tag = languageTag(currentAppLocale());
    // The skeletons name the fields, not their order: yMd is a numeric date and jm the hour and
    // minute in the 12- or 24-hour form of the locale, so the language tag decides how both read.
    parts << formatDateSkeleton(time, u"yMd", tag) + QLatin1Char(' ') + formatDateSkeleton(time, u"jm", tag);
    return parts.join(QStringLiteral(" \u2022 "));
}

QString formatFileSize(qint64 bytes) {
    constexpr qint64 kib = 1024;
    constexpr qint64 mib = kib * 1024;
    constexpr qint64 gib = mib * 1024;
    // Units step by 1024 and each bound belongs to the next unit: 1023 reads 1023 B, 1024 reads 1
    // KB. KB are rounded to whole numbers (1536 / 1024 = 1.5 gives 2 KB), while MB and GB keep one
    // decimal (1572864 bytes read 1.5 MB).
    if (bytes < kib)
        return QString::number(bytes) + QStringLiteral(" B");
    if (bytes < mib)
        return QString::number(std::llround(double(bytes) / kib)) + QStringLiteral(" KB");
    if (bytes < gib)
        return oneDecimal(double(bytes) / mib) + QStringLiteral(" MB");
    return oneDecimal(double(bytes) / gib) + QStringLiteral(" GB");
}

QString recordStatusLabel(RecordStatus status) {
    const auto &texts = currentTranslations().records().status();
    switch (status) {
    case RecordStatus::requested:
        return texts.statusRequested();
    case RecordStatus::capturing:
        return texts.statusCapturing();
    case RecordStatus::recording:
        return texts.statusRecording();
    case RecordStatus::finalizing:
        return texts.statusFinalizing();
    case RecordStatus::awaitingTransfer:
        return texts.statusAwaitingTransfer();
    case RecordStatus::transferring:
        return texts.statusTransferring();
    case RecordStatus::complete:
        return texts.statusComplete();
    case RecordStatus::failed:
        return texts.statusFailed();
    case RecordStatus::missingFile:
        return texts.statusMissingFile();
    case RecordStatus::canceled:
        return texts.statusCanceled();
    }
    // Reached only by a value outside the named states, such as a number cast to the enum.
    return texts.statusRequested();
}

RecordStatus recordStatusOfArtifact(std::optional<WebcamArtifactStatus> status) {
    // An artifact without a status counts as requested, the same as a reserved one. No artifact
    // state leads to missingFile, which exists for records alone.
    if (!status)
        return RecordStatus::requested;
    switch (*status) {
    case WebcamArtifactStatus::reserved:
        return RecordStatus::requested;
    case WebcamArtifactStatus::capturing:
        return RecordStatus::capturing;
    case WebcamArtifactStatus::recording:
        return RecordStatus::recording;
    case WebcamArtifactStatus::finalizing:
        return RecordStatus::finalizing;
    case WebcamArtifactStatus::awaitingTransfer:
        return RecordStatus::awaitingTransfer;
    case WebcamArtifactStatus::transferring:
        return RecordStatus::transferring;
    case WebcamArtifactStatus::complete:
        return RecordStatus::complete;
    case WebcamArtifactStatus::failed:
        return RecordStatus::failed;
    case WebcamArtifactStatus::canceled:
        return RecordStatus::canceled;
    }
    return RecordStatus::requested;
}

QString artifactStatusLabel(std::optional<WebcamArtifactStatus> status) {
    return recordStatusLabel(recordStatusOfArtifact(status));
}

std::optional<double> recordTransferProgress(const QMap<QString, TransferProgress> &sessions,
                                             const QString &recordId) {
    // QMap iterates in key order, so when two sessions carry the record the one with the smaller
    // key is used.
    for (const TransferProgress &progress : sessions) {
        const auto it = progress.fractions.constFind(recordId);
        if (it == progress.fractions.cend())
            continue;
        // Clamped before rounding, so 1.2 gives 1; 0.456 becomes 45.6, then 46, then 0.46. Changes
        // below half a percent therefore often leave the value as it was.
        return std::round(std::clamp(*it, 0.0, 1.0) * 100) / 100;
    }
    return std::nullopt;
}

QString truncateSourceName(const QString &name) {
    if (name.size() <= sourceNameLimit)
        return name;
    // Cut where a whole character ends (a surrogate pair, an emoji sequence, a letter with its marks), at
    // most the limit's room before the dots.
    const QString dots = QStringLiteral("...");
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, name);
    // Sizes count UTF-16 units: 32 less 3 dots leaves 29. If a surrogate pair covers units 28 and
    // 29, position 29 splits it and the cut moves back to 28, so the result has 31 units instead
    // of 32.
    finder.setPosition(sourceNameLimit - dots.size());
    if (!finder.isAtBoundary())
        finder.toPreviousBoundary();
    // A finder without a valid position reports -1, which left() would take as the whole name; the
    // lower bound of 0 leaves just the dots.
    return name.left(qMax<qsizetype>(0, finder.position())) + dots;
}
