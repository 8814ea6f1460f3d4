/*
 * Builds, reads, checks and updates the metadata of one record. newRecordEntry, fromJson and
 * withStatus each put a whole entry together and then hand it to validateRecordEntry, which throws
 * at the first broken rule. Status moves are judged apart from that: canTransition looks the move
 * up in a table and compares the authority it needs, and since withStatus does not ask, the caller
 * has to check the move first. Media and poster names follow from the alias, capture time, kind
 * and id, so validation rebuilds the expected name instead of trusting the stored one.
 */
#include "core/model/record_entry.h"

#include "core/secure_random.h"

#include <QRegularExpression>

namespace {

using Code = RecordValidationCode;

// A stored time must say it is UTC or carry an offset; zone-less text would be read as local time.
std::optional<UtcTime> readZonedTime(const Json &json, const char *key, Code code, bool required) {
    // Null counts as absent. For a required time that throws, so the dereference of the result in
    // fromJson never meets an empty optional.
    const auto it = json.find(key);
    if (it == json.end() || it->is_null()) {
        if (required)
            throw MappingError(QStringLiteral("RecordEntry.%1: missing").arg(QLatin1String(key)));
        return std::nullopt;
    }
    if (!it->is_string())
        throw RecordValidationError(code);
    // The offset must follow a "T" or space and two digits, so the "-dd" that ends a bare date is
    // not taken for one. A text ending in "T10:00:00+02" or "T10:00:00Z" passes, one ending in
    // "T10:00:00" does not.
    static const QRegularExpression zoned(QStringLiteral(R"([Tt ]\d\d.*(?:[zZ]|[+-]\d\d(?::?\d\d)?)$)"));
    const QString text = QString::fromStdString(it->get<std::string>());
    if (!zoned.match(text).hasMatch())
        throw RecordValidationError(code);
    const auto time = UtcTime::parseIso(text);
    if (!time)
        throw RecordValidationError(code);
    return time;
}

// Unset is valid but an empty string is not. Length is counted in code points, so an emoji that
// takes two UTF-16 units in the QString uses up one of the 128.
bool isValidLabel(const std::optional<QString> &text) {
    if (!text)
        return true;
    if (text->isEmpty())
        return false;
    qsizetype codePoints = 0;
    for (const char32_t c : text->toUcs4()) {
        if (c <= 0x1f || c == 0x7f)
            return false;
        ++codePoints;
    }
    return codePoints <= 128;
}

bool matches(const QRegularExpression &re, const QString &text) {
    return re.match(text).hasMatch();
}

const QRegularExpression &opaqueIdPattern() {
    static const QRegularExpression re(QStringLiteral("^[0-9a-f]{32}$"));
    return re;
}

bool hasControlCharacter(const QString &text) {
    for (const QChar c : text)
        if (c.unicode() <= 0x1f || c.unicode() == 0x7f)
            return true;
    return false;
}

// Progress ranks for stale moves; failed and canceled have none.
std::optional<int> progressRank(RecordStatus status) {
    switch (status) {
    case RecordStatus::requested:
        return 0;
    // A shared rank means that neither of these is behind the other; the same holds for complete
    // and missingFile below.
    case RecordStatus::capturing:
    case RecordStatus::recording:
        return 1;
    case RecordStatus::finalizing:
        return 2;
    case RecordStatus::awaitingTransfer:
        return 3;
    case RecordStatus::transferring:
        return 4;
    case RecordStatus::complete:
    case RecordStatus::missingFile:
        return 5;
    case RecordStatus::failed:
    case RecordStatus::canceled:
        return std::nullopt;
    }
    return std::nullopt;
}

// The table of moves, without regard to who asks. missingFile and canceled are dead ends, failed
// can only go back to awaitingTransfer, and a running recording, unlike capturing, cannot be
// canceled directly.
bool isListedMove(RecordStatus from, RecordStatus to) {
    using S = RecordStatus;
    auto any = [to](std::initializer_list<S> list) {
        return std::find(list.begin(), list.end(), to) != list.end();
    };
    switch (from) {
    case S::requested:
        return any({S::capturing, S::recording, S::failed, S::canceled});
    case S::capturing:
        return any({S::finalizing, S::failed, S::canceled});
    case S::recording:
        return any({S::finalizing, S::failed});
    case S::finalizing:
        return any({S::awaitingTransfer, S::failed, S::canceled, S::complete});
    case S::awaitingTransfer:
        return any({S::transferring, S::failed, S::canceled});
    case S::transferring:
        return any({S::awaitingTransfer, S::failed, S::canceled, S::complete});
    case S::failed:
        return to == S::awaitingTransfer;
    case S::complete:
        return to == S::missingFile;
    case S::missingFile:
    case S::canceled:
        return false;
    }
    return false;
}

// Gives the single authority a move needs. The two exact pairs are special cases; any other move
// into complete needs verifiedAtomicCommit. It does not check that the move is listed, which
// canTransition does first.
RecordTransitionAuthority neededAuthority(RecordStatus from, RecordStatus to) {
    if (from == RecordStatus::failed && to == RecordStatus::awaitingTransfer)
        return RecordTransitionAuthority::explicitRetry;
    if (from == RecordStatus::complete && to == RecordStatus::missingFile)
        return RecordTransitionAuthority::localFileReconciliation;
    if (to == RecordStatus::complete)
        return RecordTransitionAuthority::verifiedAtomicCommit;
    return RecordTransitionAuthority::ordinary;
}

QString mediaExtension(RecordKind kind) {
    return kind == RecordKind::photo ? QStringLiteral("jpg") : QStringLiteral("mp4");
}

template <typename T> void apply(std::optional<T> &field, const std::optional<std::optional<T>> &update) {
    if (update)
        field = *update;
}

} // namespace

RecordEntry RecordEntry::fromJson(const Json &json, const QString &path) {
    if (!json.is_object())
        throw MappingError(QStringLiteral("RecordEntry: not an object"));
    const ModelReader r(json, className, path);
    // The braces evaluate in the order written, so with several bad keys the first one here
    // decides the error. Wrong types surface now, as MappingError or a time's
    // RecordValidationError; ranges and links between fields wait for validateRecordEntry.
    RecordEntry entry{
        .schemaVersion = r.requiredInt("schemaVersion"),
        .id = r.requiredString("id"),
        .kind = r.requiredEnum<RecordKind>("kind"),
        .quality = r.requiredEnum<CaptureQuality>("quality"),
        .status = r.requiredEnum<RecordStatus>("status"),
        .requestedAt = *readZonedTime(json, "requestedAt", Code::requestedAt, true),
        .mediaFileName = r.nullableString("mediaFileName"),
        .posterFileName = r.nullableString("posterFileName"),
        .fileSize = r.nullableInt("fileSize"),
        .sha256 = r.nullableString("sha256"),
        .capturedAt = readZonedTime(json, "capturedAt", Code::capturedAt, false),
        .completedAt = readZonedTime(json, "completedAt", Code::completedAt, false),
        .captureFingerprint = r.nullableString("captureFingerprint"),
        .captureAlias = r.nullableString("captureAlias"),
        .webcamName = r.nullableString("webcamName"),
        .width = r.nullableInt("width"),
        .height = r.nullableInt("height"),
        .durationMs = r.nullableInt("durationMs"),
        .errorCode = r.nullableString("errorCode"),
    };
    validateRecordEntry(entry);
    return entry;
}

RecordEntry RecordEntry::fromJsonText(const QString &text) {
    return fromJson(decodeJson(text));
}

RecordEntry newRecordEntry(const QString &id, RecordKind kind, CaptureQuality quality, UtcTime requestedAt,
                           std::optional<QString> captureFingerprint, std::optional<QString> captureAlias,
                           std::optional<QString> webcamName) {
    RecordEntry entry{.schemaVersion = 1,
                      .id = id,
                      .kind = kind,
                      .quality = quality,
                      .status = RecordStatus::requested,
                      .requestedAt = requestedAt,
                      .captureFingerprint = std::move(captureFingerprint),
                      .captureAlias = std::move(captureAlias),
                      .webcamName = std::move(webcamName)};
    validateRecordEntry(entry);
    return entry;
}

// Throws for the first broken rule only. The order matters: single fields come first, then what
// the status demands, and later checks build on earlier ones, such as the id being well formed
// before the poster name is compared with it.
void validateRecordEntry(const RecordEntry &e) {
    // Times are held as UTC instants; a zone-less text never gets this far (fromJson refuses it).
    if (e.schemaVersion != 1)
        throw RecordValidationError(Code::schemaVersion);
    if (!isOpaqueId(e.id))
        throw RecordValidationError(Code::id);
    if (!isValidLabel(e.captureFingerprint))
        throw RecordValidationError(Code::captureFingerprint);
    if (!isValidLabel(e.captureAlias))
        throw RecordValidationError(Code::captureAlias);
    if (!isValidLabel(e.webcamName))
        throw RecordValidationError(Code::webcamName);
    static const QRegularExpression errorCodePattern(QStringLiteral("^[a-z0-9][a-z0-9-]{0,63}$"));
    if (e.errorCode && !matches(errorCodePattern, *e.errorCode))
        throw RecordValidationError(Code::errorCode);

    const bool photo = e.kind == RecordKind::photo;
    // Width and height come as a pair. This lets the code below read the height after testing only
    // the width, both here and in the check for finished records.
    if (e.width.has_value() != e.height.has_value())
        throw RecordValidationError(Code::dimensions);
    if (e.width) {
        // The side limits are tested before the product, so w * h is computed only for small
        // positive sides and cannot overflow. Video limits are not swapped for portrait: 1080 x
        // 1920 fails because the height exceeds 1080.
        const qint64 w = *e.width, h = *e.height;
        const bool inRange =
            photo ? (w <= maxPhotoSide && h <= maxPhotoSide) : (w <= maxVideoWidth && h <= maxVideoHeight);
        if (w < 1 || h < 1 || !inRange || w * h > maxPixelCount)
            throw RecordValidationError(Code::dimensions);
    }
    // Both limits are inclusive: 33,554,432 bytes (32 MiB) for a photo and 4,294,967,296 (4 GiB)
    // for a video. The latter does not fit in 32 bits.
    if (e.fileSize && (*e.fileSize < 1 || *e.fileSize > (photo ? maxPhotoFileSize : maxVideoFileSize)))
        throw RecordValidationError(Code::fileSize);
    static const QRegularExpression digestPattern(QStringLiteral("^[0-9a-f]{64}$"));
    if (e.sha256 && !matches(digestPattern, *e.sha256))
        throw RecordValidationError(Code::sha256);
    if (photo && e.durationMs)
        throw RecordValidationError(Code::duration);
    if (photo && e.posterFileName)
        throw RecordValidationError(Code::posterFileName);
    // From 1 ms up to and including 1,800,000 ms, which is 30 minutes.
    if (!photo && e.durationMs && (*e.durationMs < 1 || *e.durationMs > maxVideoDurationMs))
        throw RecordValidationError(Code::duration);
    // The name check needs captureAlias and capturedAt, so a media name on an entry lacking either
    // is reported as a mediaFileName error.
    if (e.mediaFileName && !isValidMediaFileName(e, *e.mediaFileName))
        throw RecordValidationError(Code::mediaFileName);
    if (e.posterFileName && *e.posterFileName != QStringLiteral("posters/") + e.id + QStringLiteral(".jpg"))
        throw RecordValidationError(Code::posterFileName);

    using S = RecordStatus;
    const S s = e.status;
    // A failed or canceled record may have stopped before anything was captured, so for those
    // capturedAt is optional; any other status after requested needs it.
    const bool captured = s != S::requested && s != S::failed && s != S::canceled;
    if (captured && !e.capturedAt)
        throw RecordValidationError(Code::capturedAt);
    // A missingFile record must keep the full description of the file it lost, so the move from
    // complete may not clear these fields. Height needs no test because it is paired with width.
    if (s == S::complete || s == S::missingFile) {
        if (!e.mediaFileName)
            throw RecordValidationError(Code::mediaFileName);
        if (!e.fileSize)
            throw RecordValidationError(Code::fileSize);
        if (!e.sha256)
            throw RecordValidationError(Code::sha256);
        if (!e.width)
            throw RecordValidationError(Code::dimensions);
        if (!e.completedAt)
            throw RecordValidationError(Code::completedAt);
        if (!photo && !e.durationMs)
            throw RecordValidationError(Code::duration);
    } else {
        // The media name and completedAt belong to finished records only, so the withStatus call
        // that sets complete must supply both together. Size, digest and dimensions may be known
        // earlier.
        if (e.mediaFileName)
            throw RecordValidationError(Code::mediaFileName);
        if (e.completedAt)
            throw RecordValidationError(Code::completedAt);
    }
    // A video's poster may exist from transferring onward. Falling back from there to
    // awaitingTransfer, failed or canceled therefore has to clear posterFileName in the same
    // withStatus call, or validation throws.
    if (e.posterFileName && (photo || (s != S::transferring && s != S::complete && s != S::missingFile)))
        throw RecordValidationError(Code::posterFileName);
}

RecordEntry withStatus(const RecordEntry &entry, RecordStatus status, const RecordFieldUpdates &u) {
    // Works on a copy, so when validation throws the caller's entry is unchanged. Id, kind,
    // quality, requestedAt, fingerprint and alias have no update and carry over.
    RecordEntry next = entry;
    next.status = status;
    apply(next.mediaFileName, u.mediaFileName);
    apply(next.posterFileName, u.posterFileName);
    apply(next.fileSize, u.fileSize);
    apply(next.sha256, u.sha256);
    apply(next.capturedAt, u.capturedAt);
    apply(next.completedAt, u.completedAt);
    apply(next.webcamName, u.webcamName);
    apply(next.width, u.width);
    apply(next.height, u.height);
    apply(next.durationMs, u.durationMs);
    apply(next.errorCode, u.errorCode);
    validateRecordEntry(next);
    return next;
}

bool canTransition(const RecordEntry &entry, RecordStatus next, RecordTransitionAuthority authority) {
    // The authority must be equal, not merely higher: explicitRetry permits failed to
    // awaitingTransfer but is refused for an ordinary move such as requested to capturing.
    return isListedMove(entry.status, next) && neededAuthority(entry.status, next) == authority;
}

void requireTransition(const RecordEntry &entry, RecordStatus next, RecordTransitionAuthority authority) {
    if (!canTransition(entry, next, authority))
        throw RecordTransitionError();
}

// Meant for moves canTransition has already refused. Transferring (4) to awaitingTransfer (3) is a
// listed move, yet it would count as stale here.
bool isStaleTransition(const RecordEntry &entry, RecordStatus next) {
    using S = RecordStatus;
    const S current = entry.status;
    // Nothing can be news to a record in one of these states, so every further status is stale,
    // even for failed, which an explicit retry can still reopen.
    if (next == current || current == S::complete || current == S::missingFile || current == S::canceled ||
        current == S::failed)
        return true;
    // Finalizing (2) after awaitingTransfer (3) is stale. Failed or canceled as the next status
    // has no rank, so refusing canceled during recording is not staleness.
    const auto from = progressRank(current), to = progressRank(next);
    return from && to && *to < *from;
}

// Depends on the declaration order of RecordStatus: everything up to transferring is in progress.
// A new status must be placed on the right side of it.
bool isInProgressStatus(RecordStatus status) {
    return enumIndex(status) <= enumIndex(RecordStatus::transferring);
}

bool isFinishedStatus(RecordStatus status) {
    return !isInProgressStatus(status);
}

bool compareRecords(const RecordEntry &a, const RecordEntry &b) {
    if (a.requestedAt != b.requestedAt)
        return a.requestedAt > b.requestedAt;
    return a.id < b.id; // QString compares UTF-16 code units
}

// Turns free text into a file name part. "My: Phone" becomes "My_ Phone", then "My__Phone", then
// "My_Phone"; the order matters because collapsing underscores has to come after both
// replacements.
QString sanitizeCaptureAlias(const QString &alias) {
    static const QRegularExpression forbidden(QStringLiteral(R"([<>:"/\\|?*\x{0}-\x{1f}\x{7f}])"));
    static const QRegularExpression spaces(QStringLiteral(R"(\s+)"));
    static const QRegularExpression underscores(QStringLiteral("_+"));
    static const QRegularExpression edges(QStringLiteral(R"(^[ ._-]+|[ ._-]+$)"));
    QString s = alias.trimmed();
    s.replace(forbidden, QStringLiteral("_"));
    s.replace(spaces, QStringLiteral("_"));
    s.replace(underscores, QStringLiteral("_"));
    s.remove(edges);
    if (s.isEmpty())
        return QStringLiteral("Device");
    // The cut to 48 counts code points, so it cannot split a surrogate pair.
    const QList<uint> codePoints = s.toUcs4();
    if (codePoints.size() > 48)
        s = QString::fromUcs4(reinterpret_cast<const char32_t *>(codePoints.constData()), 48);
    // The cut may leave a separator as the new last character, so the edges are stripped once
    // more.
    s.remove(edges);
    return s.isEmpty() ? QStringLiteral("Device") : s;
}

// The time has a resolution of one second, so two captures of the same kind and alias within a
// second get the same name; uniqueFileNameWithSuffix tells them apart.
QString buildMediaFileName(const QString &alias, RecordKind kind, UtcTime capturedAt) {
    const QDateTime t = capturedAt.toDateTime().toUTC();
    return sanitizeCaptureAlias(alias) + QLatin1Char('_') + t.toString(QStringLiteral("yyyyMMdd_HHmmss")) +
           QLatin1Char('.') + mediaExtension(kind);
}

// Both slash kinds are refused on every platform, so a name cannot lead into another directory.
bool isSafeFileName(const QString &name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) &&
           !hasControlCharacter(name);
}

// Accepts the name buildMediaFileName gives for this entry, or that name with a counter before the
// extension.
bool isValidMediaFileName(const RecordEntry &entry, const QString &name) {
    if (!isSafeFileName(name) || !entry.captureAlias || !entry.capturedAt)
        return false;
    const QString base = buildMediaFileName(*entry.captureAlias, entry.kind, *entry.capturedAt);
    if (name == base)
        return true;
    const QString extension = QLatin1Char('.') + mediaExtension(entry.kind);
    const QString stem = base.chopped(extension.size());
    if (!name.startsWith(stem + QLatin1Char('-')) || !name.endsWith(extension))
        return false;
    // With a stem "Cam_X" and the name "Cam_X-12.mp4", this takes 12 - 5 - 1 - 4 = 2 characters
    // from position 6: "12".
    const QString number = name.mid(stem.size() + 1, name.size() - stem.size() - 1 - extension.size());
    // Counting starts at 2, as the plain name is the first. "-1", "-0" and leading zeros such as
    // "-02" are refused.
    static const QRegularExpression from2(QStringLiteral("^(?:[2-9]|[1-9][0-9]+)$"));
    return matches(from2, number);
}

// An old counter is replaced, not extended: "Cam_X-2.mp4" with n = 3 gives "Cam_X-3.mp4". The
// timestamp of a built name follows an underscore, so it is not mistaken for a counter. For such
// names n must be at least 2 to pass isValidMediaFileName.
QString uniqueFileNameWithSuffix(const QString &name, int n) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    QString stem = dot < 0 ? name : name.left(dot);
    const QString extension = dot < 0 ? QString() : name.mid(dot + 1).toLower();
    static const QRegularExpression numbered(QStringLiteral(R"(-\d+$)"));
    stem.remove(numbered);
    QString result = stem + QLatin1Char('-') + QString::number(n);
    if (!extension.isEmpty())
        result += QLatin1Char('.') + extension;
    return result;
}

QString recordPosterFileName(const QString &id) {
    // The id becomes part of a path, so it is checked before use.
    if (!isOpaqueId(id))
        throw RecordPathError();
    return QStringLiteral("posters/") + id + QStringLiteral(".jpg");
}

bool isOpaqueId(const QString &text) {
    return matches(opaqueIdPattern(), text);
}

QString newArtifactId() {
    return newRandomId();
}
