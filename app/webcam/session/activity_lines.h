#pragma once

#include "webcam/session/activity_trace.h"

#include <QStringList>
#include <optional>

// The short English text of a reason or error code (or a caught error's type name) for activity lines;
// empty for the reasons that need no detail. Only texts are compared.
QString reasonText(const QVariant &value);
// "1.2 s"; none counts as 0.
QString formatSeconds(const QVariant &ms);
// Decimal units: "999 B", "1.5 KB", "2.5 MB", "1.23 GB"; none gives the empty text.
QString formatByteCount(const QVariant &bytes);
// " — a, b" of the non-empty parts, or the empty text.
QString joinDetails(const QStringList &parts);
// The value as one trimmed line; none gives the empty text.
QString cleanField(const QVariant &value);
// "Photo" -> "photo"; a quoted file name stays as it is.
QString lowerLabel(const QString &label);

// What the previous preview profile line said, per session trace.
struct PreviewLineState {
    int64_t freezes = 0;
    int64_t lost = 0;
    bool live = false;
};

// One transfer line (session, artifact, direction) across its traces, attempts and retries.
struct TransferLineState {
    explicit TransferLineState(MonotonicClock clock = {}) : stopwatch(std::move(clock)) {}

    bool contentActive = false;
    bool startedLogged = false;
    bool queuedLogged = false;
    std::optional<QString> lastOutcome;
    Stopwatch stopwatch;
    QString device = QStringLiteral("remote device");
    QString label = QStringLiteral("File");
    QVariant fileBytes;
    // Creation order in the network log's map, whose oldest entry goes first.
    uint64_t order = 0;
};

// Each returns the network log line of an event, or none when the event gets no line.
std::optional<QString> formatPreviewLine(PreviewLineState &state, const QString &event,
                                         const TraceFields &fields);
std::optional<QString> formatRecordingLine(const QString &event, const TraceFields &fields);
std::optional<QString> formatTransferLine(TransferLineState &state, const QString &event,
                                          const TraceFields &fields);
