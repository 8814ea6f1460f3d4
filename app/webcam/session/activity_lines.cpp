/*
 * Turns trace events and their loosely typed fields into the short English lines of the network
 * log. Each of the three line formatters reads the fields, builds a tagged sentence and appends
 * details through joinDetails, which drops empty parts, so a helper can answer "nothing to say"
 * with an empty text. The recording formatter depends on its arguments alone. The preview and
 * transfer formatters also read and update a state object owned by the caller, so events must
 * reach them in the order they happened, with the same state each time.
 */
#include "webcam/session/activity_lines.h"

#include "webcam/media/variant_numbers.h"

#include <QHash>
#include <limits>

namespace {

bool isNumber(const QVariant &value) {
    return isIntegerVariant(value) || isFloatVariant(value);
}

// The type check comes first, so a number or flag whose text form happens to match is not
// accepted.
bool isText(const QVariant &value, const char *text) {
    return value.typeId() == QMetaType::QString && value.toString() == QLatin1String(text);
}

// A missing field and one of another type both give the empty text, so callers can compare without
// checking first.
QString text(const TraceFields &fields, const char *key) {
    const QVariant value = fields.value(QLatin1String(key));
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

} // namespace

// Looks the code up in a fixed table. A code that is not listed, or a value that is not text,
// becomes the general phrase, so a raw code does not reach the log line.
QString reasonText(const QVariant &value) {
    if (value.isNull())
        return {};
    static const QString unknown = QStringLiteral("operation could not be completed");
    if (value.typeId() != QMetaType::QString)
        return unknown;
    // Built on the first call and shared afterwards. Entries with an empty text are deliberate
    // hits: joinDetails then leaves the reason out, where a missing entry would print the general
    // phrase.
    static const QHash<QString, QString> texts{
        {QStringLiteral("session-ended"), QString()},
        {QStringLiteral("session-cleared"), QString()},
        {QStringLiteral("remote-request"), QString()},
        {QStringLiteral("camera-change"), QStringLiteral("switching webcam")},
        {QStringLiteral("track-replaced"), QStringLiteral("restarting video")},
        {QStringLiteral("connection-interrupted"), QStringLiteral("connection lost")},
        {QStringLiteral("encoder-stalled"), QStringLiteral("video stopped arriving")},
        {QStringLiteral("permission-revoked"), QStringLiteral("webcam access denied")},
        {QStringLiteral("view-webcam-not-allowed"), QStringLiteral("webcam access denied")},
        {QStringLiteral("camera-unavailable"), QStringLiteral("webcam unavailable")},
        {QStringLiteral("camera-in-use"), QStringLiteral("webcam is busy")},
        {QStringLiteral("webcam-busy"), QStringLiteral("webcam is busy")},
        {QStringLiteral("negotiation-timeout"), QStringLiteral("connection timed out")},
        {QStringLiteral("reconnect-timeout"), QStringLiteral("connection timed out")},
        {QStringLiteral("TimeoutError"), QStringLiteral("connection timed out")},
        {QStringLiteral("unpaired"), QStringLiteral("device unpaired")},
        {QStringLiteral("sleep"), QStringLiteral("device going to sleep")},
        {QStringLiteral("app-termination"), QStringLiteral("application closing")},
        {QStringLiteral("app-disposed"), QStringLiteral("application closing")},
        {QStringLiteral("startup-failed"), QStringLiteral("could not start webcam")},
        {QStringLiteral("preview-codec-unavailable"),
         QStringLiteral("requested preview codec or resolution is unavailable")},
        {QStringLiteral("preview-codec-mismatch"),
         QStringLiteral("devices could not agree on the requested preview codec")},
        {QStringLiteral("encoder-failed"), QStringLiteral("could not record video")},
        {QStringLiteral("finalization-failed"), QStringLiteral("could not finish saving video")},
        {QStringLiteral("recording-too-long"), QStringLiteral("recording duration limit reached")},
        {QStringLiteral("transfer-expired"), QStringLiteral("transfer expired")},
        {QStringLiteral("transfer-canceled-or-expired"), QStringLiteral("transfer canceled or expired")},
        {QStringLiteral("insufficient-storage"), QStringLiteral("not enough storage space")},
        {QStringLiteral("artifact-size-mismatch"), QStringLiteral("file size did not match")},
        {QStringLiteral("artifact-hash-mismatch"), QStringLiteral("file verification failed")},
        {QStringLiteral("invalid-media"), QStringLiteral("invalid media file")},
        {QStringLiteral("artifact-not-found"), QStringLiteral("file no longer available")},
        {QStringLiteral("artifact-not-ready"), QStringLiteral("file not ready")},
        {QStringLiteral("invalid-artifact-manifest"), QStringLiteral("file details did not match")},
        {QStringLiteral("invalid-upload-token"), QStringLiteral("transfer authorization failed")},
        {QStringLiteral("upload-in-progress"), QStringLiteral("another upload is in progress")},
        {QStringLiteral("rate-limited"), QStringLiteral("too many requests")},
        {QStringLiteral("capture-write-failed"), QStringLiteral("could not write file")},
        {QStringLiteral("write-failed"), QStringLiteral("could not write file")},
        // The file-system error of the standard library, by its type name.
        {QStringLiteral("filesystem_error"), QStringLiteral("could not write file")},
        // The peer client's request error and a broken connection under a request body.
        {QStringLiteral("PeerRequestError"), QStringLiteral("network request failed")},
        {QStringLiteral("HttpBodyError"), QStringLiteral("network request failed")},
    };
    // The lookup is case-sensitive, so a code must be spelled exactly as in the table.
    const auto found = texts.constFind(value.toString());
    return found == texts.constEnd() ? unknown : *found;
}

QString formatSeconds(const QVariant &ms) {
    // A missing or non-numeric value prints as "0.0 s"; a caller that wants no text for it must
    // check before calling.
    const double value = isNumber(ms) ? ms.toDouble() : 0.0;
    return QString::number(value / 1000.0, 'f', 1) + QStringLiteral(" s");
}

QString formatByteCount(const QVariant &bytes) {
    if (!isNumber(bytes))
        return {};
    // The thresholds are powers of ten, not of 1024: 1,000 is "1.0 KB" and 1,500,000,000 is "1.50
    // GB", with two decimals for GB only.
    const double value = bytes.toDouble();
    // The unit is chosen before rounding: 999,999 is "1000.0 KB".
    if (value < 1000)
        return QString::number(value, 'f', 0) + QStringLiteral(" B");
    if (value < 1000000)
        return QString::number(value / 1000, 'f', 1) + QStringLiteral(" KB");
    if (value < 1000000000)
        return QString::number(value / 1000000, 'f', 1) + QStringLiteral(" MB");
    return QString::number(value / 1000000000, 'f', 2) + QStringLiteral(" GB");
}

QString joinDetails(const QStringList &parts) {
    QStringList kept;
    for (const QString &part : parts)
        if (!part.isEmpty())
            kept.append(part);
    // The dash belongs to the result, so callers append it directly, and a line without details
    // ends cleanly.
    return kept.isEmpty() ? QString() : QStringLiteral(" — ") + kept.join(QStringLiteral(", "));
}

QString cleanField(const QVariant &value) {
    if (value.isNull())
        return {};
    QString out = value.toString();
    // Line breaks become spaces so that one field cannot split a log line. Each character is
    // replaced on its own, so CR LF inside a text leaves two spaces; trimming affects the ends
    // only.
    out.replace(QLatin1Char('\r'), QLatin1Char(' '));
    out.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return out.trimmed();
}

QString lowerLabel(const QString &label) {
    // The opening curly quote marks a file name, as set by formatTransferLine, whose case must
    // survive. The generic labels "Photo", "Video" and "File" are lowered for use in mid-sentence.
    return label.startsWith(QStringLiteral("“")) ? label : label.toLower();
}

// Maps one preview event to a sentence worded for the role: local, capture, or viewing for any
// other value. The started, resumed and interrupted events switch state.live, which decides
// whether later profile events get a line; unknown events get none.
std::optional<QString> formatPreviewLine(PreviewLineState &state, const QString &event,
                                         const TraceFields &fields) {
    QString device = cleanField(fields.value(QStringLiteral("device")));
    if (device.isEmpty())
        device = QStringLiteral("remote device");
    const QString role = text(fields, "role");
    const bool local = role == QStringLiteral("local");
    const bool capture = role == QStringLiteral("capture");
    // "1280x720" becomes "1280×720". A missing size stays empty and drops out of the details.
    const QString size =
        cleanField(fields.value(QStringLiteral("size"))).replace(QLatin1Char('x'), QStringLiteral("×"));
    const QString reason = reasonText(fields.value(QStringLiteral("reason")));
    // Shared by the resumed, interrupted and failed lines; starting, started and stopped have
    // wordings of their own.
    const QString subject = local     ? QStringLiteral("Local preview")
                            : capture ? QStringLiteral("Preview shared with ") + device
                                      : QStringLiteral("Preview from ") + device;
    const QString tag = QStringLiteral("[Preview] ");

    if (event == QStringLiteral("starting")) {
        return tag + (local     ? QStringLiteral("Opening local webcam")
                      : capture ? QStringLiteral("Preparing preview for ") + device
                                : QStringLiteral("Connecting to ") + device);
    }
    if (event == QStringLiteral("started")) {
        // Opens the gate for profile lines, which are left out until the preview has started or
        // resumed.
        state.live = true;
        return tag +
               (local     ? QStringLiteral("Local preview started")
                : capture ? QStringLiteral("Sharing preview with ") + device
                          : QStringLiteral("Viewing ") + device) +
               joinDetails({size, QStringLiteral("ready in ") +
                                      formatSeconds(fields.value(QStringLiteral("elapsedMs")))});
    }
    if (event == QStringLiteral("resumed")) {
        state.live = true;
        return tag + subject + QStringLiteral(" resumed") + joinDetails({size});
    }
    if (event == QStringLiteral("interrupted")) {
        // Profile events are silent from here until a started or resumed event sets the flag
        // again.
        state.live = false;
        return tag + subject + QStringLiteral(" interrupted") + joinDetails({reason});
    }
    if (event == QStringLiteral("stopped")) {
        return tag +
               (local     ? QStringLiteral("Local preview stopped")
                : capture ? QStringLiteral("Stopped sharing with ") + device
                          : QStringLiteral("Stopped viewing ") + device) +
               joinDetails({reason});
    }
    if (event == QStringLiteral("failed"))
        return tag + subject + QStringLiteral(" failed") + joinDetails({reason});
    if (event != QStringLiteral("profile"))
        return std::nullopt;

    // The field must be a real boolean that is true; a missing one or a text such as "true" gives
    // no line. Returning here also leaves the stored totals untouched, so growth in the meantime
    // shows up in the next line.
    const QVariant hasVideo = fields.value(QStringLiteral("hasVideo"));
    if (!state.live || hasVideo.typeId() != QMetaType::Bool || !hasVideo.toBool())
        return std::nullopt;
    // Parts are added in display order, with empty ones left for joinDetails to remove. Frame rate
    // and round trip are checked for a number first, because their unit text would otherwise make
    // an empty value look filled.
    QStringList parts{size};
    if (const QVariant fps = fields.value(QStringLiteral("fps")); isNumber(fps))
        parts.append(QString::number(fps.toDouble(), 'f', 0) + QStringLiteral(" fps"));
    parts.append(cleanField(fields.value(QStringLiteral("codec"))));
    if (const QVariant rtt = fields.value(QStringLiteral("rttMs")); isNumber(rtt))
        parts.append(QStringLiteral("RTT ") + QString::number(rtt.toDouble(), 'f', 0) +
                     QStringLiteral(" ms"));
    // Totals only grow within one connection; a part tells what is new since the previous line.
    auto newSince = [&](const char *key, int64_t &previous, const QString &one, const QString &many) {
        const QVariant value = fields.value(QLatin1String(key));
        // If the field is no number, or truncatedIn gives no result, the total stays at the
        // previous one, so no part is added and the stored count survives.
        const int64_t total =
            isNumber(value)
                ? truncatedIn(value.toDouble(), 0, std::numeric_limits<int64_t>::max()).value_or(previous)
                : previous;
        // With 3 freezes stored and a total of 5, the part reads "2 new freezes"; with a total of
        // 4 it reads "1 new freeze".
        if (total > previous)
            parts.append(QString::number(total - previous) + (total - previous > 1 ? many : one));
        // Stored even when the total is lower than before, as after a new connection: going from 5
        // to 1 adds no part, and a following 3 then counts as 2 new.
        previous = total;
    };
    newSince("freezes", state.freezes, QStringLiteral(" new freeze"), QStringLiteral(" new freezes"));
    newSince("lost", state.lost, QStringLiteral(" packet lost"), QStringLiteral(" packets lost"));
    return tag +
           (local     ? QStringLiteral("Local webcam")
            : capture ? QStringLiteral("Sharing with ") + device
                      : device) +
           joinDetails(parts);
}

// Covers started, completed and failed and keeps no state, so a repeated event gives a repeated
// line.
std::optional<QString> formatRecordingLine(const QString &event, const TraceFields &fields) {
    const bool local = isText(fields.value(QStringLiteral("role")), "local");
    QString device = cleanField(fields.value(QStringLiteral("device")));
    if (device.isEmpty())
        device = QStringLiteral("remote device");
    const QString subject =
        local ? QStringLiteral("Local recording") : QStringLiteral("Recording for ") + device;
    // Any other quality value leaves the text empty, and the started line then carries no details.
    const QVariant qualityValue = fields.value(QStringLiteral("quality"));
    const QString quality = isText(qualityValue, "high")       ? QStringLiteral("High quality")
                            : isText(qualityValue, "standard") ? QStringLiteral("Standard quality")
                                                               : QString();
    const QString tag = QStringLiteral("[Recording] ");
    if (event == QStringLiteral("started"))
        return tag + subject + QStringLiteral(" started") + joinDetails({quality});
    if (event == QStringLiteral("completed")) {
        // Null is tested here because formatSeconds would turn a missing duration into "0.0 s". A
        // missing size needs no such test, as formatByteCount already gives the empty text.
        const QVariant duration = fields.value(QStringLiteral("durationMs"));
        return tag + subject + (local ? QStringLiteral(" saved") : QStringLiteral(" finished")) +
               joinDetails({duration.isNull() ? QString() : formatSeconds(duration),
                            formatByteCount(fields.value(QStringLiteral("sizeBytes"))),
                            reasonText(fields.value(QStringLiteral("reason")))});
    }
    if (event == QStringLiteral("failed"))
        return tag + subject + QStringLiteral(" failed") +
               joinDetails({reasonText(fields.value(QStringLiteral("reason")))});
    return std::nullopt;
}

// Folds the events of three scopes (attempt, artifact, content) into few lines per transfer. What
// the fields tell is stored first, even for events without a line; then the start and queue events
// reset the outcome, and the end events set it. The order of the checks matters, since each return
// hides an event from the later steps.
std::optional<QString> formatTransferLine(TransferLineState &state, const QString &event,
                                          const TraceFields &fields) {
    const QString open = QStringLiteral("“");
    // Later events may omit the device or file name, so the last non-empty value is kept in the
    // state and reused.
    if (const QString device = cleanField(fields.value(QStringLiteral("device"))); !device.isEmpty())
        state.device = device;
    if (const QString name = cleanField(fields.value(QStringLiteral("filename"))); !name.isEmpty())
        state.label = open + name + QStringLiteral("”");
    if (!state.label.startsWith(open)) {
        const QVariant kind = fields.value(QStringLiteral("kind"));
        if (isText(kind, "photo"))
            state.label = QStringLiteral("Photo");
        else if (isText(kind, "video"))
            state.label = QStringLiteral("Video");
    }
    // Tests for presence, not for a value: a field that is present but null clears the stored
    // size, and bytes() then falls back to expectedBytes.
    if (fields.contains(QStringLiteral("fileBytes")))
        state.fileBytes = fields.value(QStringLiteral("fileBytes"));

    // Only "send" counts as sending; any other or missing direction is worded as receiving.
    const bool send = isText(fields.value(QStringLiteral("direction")), "send");
    const QString peer = (send ? QStringLiteral("to ") : QStringLiteral("from ")) + state.device;
    const QString scope = text(fields, "scope");
    const bool poster =
        scope == QStringLiteral("content") && isText(fields.value(QStringLiteral("content")), "poster");
    // Taken after the label updates above, so a name arriving with this very event is already
    // used.
    const QString lower = lowerLabel(state.label);
    const QString tag = QStringLiteral("[Transfer] ");
    auto bytes = [&] {
        return formatByteCount(state.fileBytes.isNull() ? fields.value(QStringLiteral("expectedBytes"))
                                                        : state.fileBytes);
    };

    // Comes after the state updates on purpose: these events get no line, yet a name, device or
    // size they carry is remembered.
    if (event == QStringLiteral("profile") || event == QStringLiteral("retry-requested"))
        return std::nullopt;
    // A new attempt forgets the last outcome and the logged start, so its own start and end can be
    // reported again. A first start stays silent here, because the content's started event
    // provides the line.
    if (scope == QStringLiteral("attempt") &&
        (event == QStringLiteral("starting") || event == QStringLiteral("retry-started"))) {
        state.lastOutcome.reset();
        state.startedLogged = false;
        // Both calls are needed: start() does nothing on a running stopwatch, so reset() discards
        // the old time, and start() covers one that was stopped.
        state.stopwatch.reset();
        state.stopwatch.start();
        if (event == QStringLiteral("retry-started"))
            return tag + QStringLiteral("Retrying ") + lower + QLatin1Char(' ') + peer;
        return std::nullopt;
    }
    if (event == QStringLiteral("queued")) {
        // Clearing the outcome lets a transfer queued again after completion or cancellation
        // report its next end.
        state.lastOutcome.reset();
        // The flag is not cleared by a new attempt, so the queued line appears once per state, for
        // sending only.
        if (send && !state.queuedLogged) {
            state.queuedLogged = true;
            return tag + state.label + QStringLiteral(" queued ") + peer;
        }
        return std::nullopt;
    }
    if (scope == QStringLiteral("content") && event == QStringLiteral("started")) {
        // While this is set, artifact events are suppressed in favor of the content's own events.
        state.contentActive = true;
        // An outcome since the last start means this is a new run, so its start deserves a line of
        // its own.
        if (state.lastOutcome)
            state.startedLogged = false;
        state.lastOutcome.reset();
        // A poster returns before startedLogged is set, which leaves the "Sending" or "Receiving"
        // line to the media that follows. Repeated starts within one run stop here too.
        if (poster || state.startedLogged)
            return std::nullopt;
        state.startedLogged = true;
        // Timing restarts with the media, so the time reported at completion leaves out the wait
        // and the poster before it.
        state.stopwatch.reset();
        state.stopwatch.start();
        return tag + (send ? QStringLiteral("Sending ") : QStringLiteral("Receiving ")) + lower +
               QLatin1Char(' ') + peer + joinDetails({bytes()});
    }
    if (scope == QStringLiteral("artifact") && state.contentActive)
        return std::nullopt;

    // Must follow the artifact check above: a content event that gets this far ends the active
    // phase, and only later artifact events may speak.
    if (scope == QStringLiteral("content"))
        state.contentActive = false;
    // One end is often reported by several scopes. If content completes and is logged, a following
    // artifact completed event matches the last outcome and is dropped. Completed and canceled
    // block every further end event until a start or queue event resets them, while after a
    // failure a different outcome still gets its line. A finished poster is silent and leaves the
    // outcome alone.
    if ((poster && event == QStringLiteral("completed")) || state.lastOutcome == event ||
        state.lastOutcome == QStringLiteral("completed") || state.lastOutcome == QStringLiteral("canceled"))
        return std::nullopt;
    if (event == QStringLiteral("completed")) {
        state.lastOutcome = event;
        state.stopwatch.stop();
        QStringList detail;
        if (const QString size = bytes(); !size.isEmpty())
            detail.append(size);
        // The time is shown only if a start was logged, since otherwise the stopwatch did not
        // measure this content.
        if (state.startedLogged)
            detail.append(QStringLiteral("in ") +
                          formatSeconds(QVariant::fromValue<qint64>(state.stopwatch.elapsedMs())));
        // Size and time are joined by a space into a single detail, "2.5 MB in 1.2 s", rather than
        // passed as two parts, which would put a comma between them.
        return tag + state.label + (send ? QStringLiteral(" sent ") : QStringLiteral(" received ")) + peer +
               joinDetails({detail.join(QLatin1Char(' '))});
    }
    if (event == QStringLiteral("failed") || event == QStringLiteral("canceled")) {
        // A failed poster is recorded as well, so an identical event from another scope is not
        // logged twice; the next content start clears it.
        state.lastOutcome = event;
        state.stopwatch.stop();
        return tag + (poster ? QStringLiteral("Thumbnail for ") + lower : state.label) +
               (event == QStringLiteral("canceled") ? QStringLiteral(" transfer canceled ")
                                                    : QStringLiteral(" transfer failed ")) +
               peer + joinDetails({reasonText(fields.value(QStringLiteral("reason")))});
    }
    return std::nullopt;
}
