/*
 * Keeps the transfer progress of each session as a value in a map and turns per-artifact fractions
 * into a byte total. The setters build a changed copy of the session's value and pass it to
 * publish, which swaps it into a copy of the map and sets that as the new state. Sizes and
 * fractions may arrive in either order: a fraction without a size counts 0 bytes until
 * setExpectedSizes recomputes the total.
 */
#include "records/transfer_progress_notifier.h"

#include <algorithm>
#include <cmath>

namespace {

// Rounds to the nearest byte, halves upwards for positive values: 0.5 of 5 bytes gives 3. The full
// sum and the step-by-step update both use it, so their roundings agree.
qint64 bytesOf(double fraction, qint64 size) {
    return qint64(std::llround(fraction * double(size)));
}

// Walks the fractions, not the sizes: an artifact that has only a size adds nothing.
// totalExpectedBytes must be set before the call and must not be negative, as it is the upper
// bound of the clamp.
qint64 receivedTotal(const TransferProgress &value) {
    qint64 total = 0;
    for (auto it = value.fractions.cbegin(); it != value.fractions.cend(); ++it)
        total += bytesOf(it.value(), value.expectedBytes.value(it.key(), 0));
    return std::clamp<qint64>(total, 0, value.totalExpectedBytes);
}

} // namespace

// Moves the total by the artifact's own difference instead of summing again: with 1,000 bytes
// expected, going from 0.25 to 0.5 adds 500 and takes off 250.
TransferProgress TransferProgress::withFraction(const QString &artifactId, double x) const {
    // NaN is tested first because clamp would let it through, and a NaN never equals itself, which
    // would defeat the comparisons that suppress unchanged updates.
    const double a = std::isnan(x) ? 0.0 : std::clamp(x, 0.0, 1.0);
    const auto old = fractions.constFind(artifactId);
    if (old != fractions.cend() && old.value() == a)
        return *this;
    const qint64 expected = expectedBytes.value(artifactId, 0);
    const qint64 oldBytes = old == fractions.cend() ? 0 : bytesOf(old.value(), expected);
    TransferProgress next = *this;
    next.fractions.insert(artifactId, a);
    next.totalReceivedBytes =
        std::clamp<qint64>(totalReceivedBytes + bytesOf(a, expected) - oldBytes, 0, totalExpectedBytes);
    return next;
}

double artifactProgress(const TransferProgress &progress, const QString &artifactId) {
    return progress.fractions.value(artifactId, 0.0);
}

std::unique_ptr<TransferProgressNotifier> TransferProgressNotifier::create(AppContainer &) {
    return std::make_unique<TransferProgressNotifier>();
}

// The insert detaches the copy, so the map already published stays as it was.
void TransferProgressNotifier::publish(const QString &sessionId, const TransferProgress &value) {
    QMap<QString, TransferProgress> next = state();
    next.insert(sessionId, value);
    setState(std::move(next));
}

void TransferProgressNotifier::setArtifactProgress(const QString &artifactId, const QString &sessionId,
                                                   double progress) {
    const auto current = state().constFind(sessionId);
    const bool had = current != state().cend();
    const TransferProgress before = had ? current.value() : TransferProgress{};
    // For a session not seen before this starts from an empty value, so the total stays 0 until
    // sizes are known.
    const TransferProgress after = before.withFraction(artifactId, progress);
    if (had && after == before)
        return;
    publish(sessionId, after);
}

void TransferProgressNotifier::setExpectedSizes(const QMap<QString, qint64> &sizes,
                                                const QString &sessionId) {
    if (sizes.isEmpty())
        return;
    qint64 total = 0;
    for (qint64 size : sizes)
        total += size;
    const auto current = state().constFind(sessionId);
    const bool had = current != state().cend();
    const TransferProgress before = had ? current.value() : TransferProgress{};
    if (had && before.expectedBytes == sizes && before.totalExpectedBytes == total)
        return;
    // Starts empty rather than from the old value, so fractions and statuses of artifacts absent
    // from the new sizes fall away. A kept fraction is weighed anew: 0.5 of a size raised from 100
    // to 200 now counts 100 bytes.
    TransferProgress next;
    next.expectedBytes = sizes;
    for (auto it = before.fractions.cbegin(); it != before.fractions.cend(); ++it)
        if (sizes.contains(it.key()))
            next.fractions.insert(it.key(), it.value());
    for (auto it = before.fileStatuses.cbegin(); it != before.fileStatuses.cend(); ++it)
        if (sizes.contains(it.key()))
            next.fileStatuses.insert(it.key(), it.value());
    next.totalExpectedBytes = total;
    next.totalReceivedBytes = receivedTotal(next);
    if (had && next == before)
        return;
    publish(sessionId, next);
}

// Touches neither fraction nor byte total: a finished status does not raise the fraction to 1, and
// a failed one does not reset it.
void TransferProgressNotifier::setArtifactFileStatus(const QString &artifactId, const QString &sessionId,
                                                     FileStatus status) {
    const auto current = state().constFind(sessionId);
    const bool had = current != state().cend();
    TransferProgress next = had ? current.value() : TransferProgress{};
    const auto old = next.fileStatuses.constFind(artifactId);
    if (old != next.fileStatuses.cend() && old.value() == status)
        return;
    next.fileStatuses.insert(artifactId, status);
    publish(sessionId, next);
}

void TransferProgressNotifier::pruneSessionProgress(const QString &artifactId, const QString &sessionId) {
    const auto current = state().constFind(sessionId);
    if (current == state().cend())
        return;
    TransferProgress next = current.value();
    // Added with +, not joined with ||, so that all three removals run even when the first one
    // finds something.
    const bool found = next.expectedBytes.remove(artifactId) + next.fractions.remove(artifactId) +
                       next.fileStatuses.remove(artifactId);
    if (!found)
        return;
    next.totalExpectedBytes = 0;
    for (qint64 size : next.expectedBytes)
        next.totalExpectedBytes += size;
    next.totalReceivedBytes = receivedTotal(next);
    // Without expected sizes the whole session goes, including fractions and statuses of artifacts
    // whose size was never given.
    if (next.expectedBytes.isEmpty())
        removeSessionProgress(sessionId);
    else
        publish(sessionId, next);
}

void TransferProgressNotifier::removeSessionProgress(const QString &sessionId) {
    if (!state().contains(sessionId))
        return;
    QMap<QString, TransferProgress> next = state();
    next.remove(sessionId);
    setState(std::move(next));
}

// Drops all sessions in one published change.
void TransferProgressNotifier::clearTransferProgress() {
    if (!state().isEmpty())
        setState({});
}
