#pragma once

#include "core/model_mapping.h"
#include "core/notifier.h"

#include <QMap>
#include <QString>
#include <memory>

class AppContainer;

// The end state of an artifact's bytes.
enum class FileStatus { finished, failed };

template <> struct EnumNames<FileStatus> {
    static constexpr const char *typeName = "FileStatus";
    static constexpr std::array names{"finished", "failed"};
};

// The byte progress of one session's artifacts. Immutable: every change makes a new value.
struct TransferProgress {
    QMap<QString, qint64> expectedBytes{};
    QMap<QString, double> fractions{};
    QMap<QString, FileStatus> fileStatuses{};
    qint64 totalExpectedBytes = 0;
    // Sum over the artifacts of round(fraction x expected size), kept within 0..totalExpectedBytes.
    qint64 totalReceivedBytes = 0;

    // The value with the artifact's fraction set to x clamped to 0..1.
    TransferProgress withFraction(const QString &artifactId, double x) const;

    friend bool operator==(const TransferProgress &, const TransferProgress &) = default;
};

// The artifact's fraction, 0 when it has none. Screens show it as a whole percent.
double artifactProgress(const TransferProgress &progress, const QString &artifactId);

// Per session, the expected bytes, the progress fraction and the end state of each artifact. Every change
// publishes a new map; an update that changes nothing publishes nothing.
class TransferProgressNotifier : public StateNotifier<QMap<QString, TransferProgress>> {
    Q_OBJECT
public:
    TransferProgressNotifier() : StateNotifier({}) {}
    static std::unique_ptr<TransferProgressNotifier> create(AppContainer &container);

    void setArtifactProgress(const QString &artifactId, const QString &sessionId, double progress);
    // Replaces the session's expected sizes; an empty map does nothing.
    void setExpectedSizes(const QMap<QString, qint64> &sizes, const QString &sessionId);
    void setArtifactFileStatus(const QString &artifactId, const QString &sessionId, FileStatus status);
    void pruneSessionProgress(const QString &artifactId, const QString &sessionId);
    void removeSessionProgress(const QString &sessionId);
    void clearTransferProgress();

private:
    void publish(const QString &sessionId, const TransferProgress &value);
};
