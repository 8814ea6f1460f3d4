#pragma once

#include "webcam/protocol/transfer_records.h" // maxPosterBytes, maxPosterSide

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

// The app's own readers of a media file's structure: an MP4 box walk and a JPEG marker walk. They read
// only headers, cap every count a file could inflate, and fail with FormatError (no message) on any
// broken rule; they never return a partial result. They depend on nothing but Qt Core so the fuzz
// targets can build them alone.

struct MediaProbeResult {
    qint64 width = 0;
    qint64 height = 0;
    std::optional<qint64> durationMs{};
    friend bool operator==(const MediaProbeResult &, const MediaProbeResult &) = default;
};

// Random access to the bytes being checked: a file, or memory for the fuzz targets.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual qint64 size() const = 0;
    // Exactly count bytes at offset, or FormatError.
    virtual QByteArray readExactBytes(qint64 offset, qint64 count) = 0;
};

class MemoryByteSource : public ByteSource {
public:
    explicit MemoryByteSource(QByteArray bytes) : bytes_(std::move(bytes)) {}
    qint64 size() const override { return bytes_.size(); }
    QByteArray readExactBytes(qint64 offset, qint64 count) override;

private:
    QByteArray bytes_;
};

// Opened without following a link; closed when destroyed.
class FileByteSource : public ByteSource {
public:
    explicit FileByteSource(const QString &path);
    ~FileByteSource() override;
    FileByteSource(const FileByteSource &) = delete;
    FileByteSource &operator=(const FileByteSource &) = delete;
    qint64 size() const override { return size_; }
    QByteArray readExactBytes(qint64 offset, qint64 count) override;

private:
    int fd_ = -1;
    qint64 size_ = 0;
};

struct BoxHeader {
    QByteArray type;
    qint64 offset = 0;
    qint64 size = 0;
    int headerLength = 8;
};

inline constexpr int maxBoxesPerList = 10'000;
inline constexpr qint64 maxJpegHeadBytes = 1'048'576;

std::vector<BoxHeader> readBoxList(ByteSource &source, qint64 start, qint64 end);
MediaProbeResult parseMp4(ByteSource &source);
MediaProbeResult parseJpeg(ByteSource &source, bool isPoster);

MediaProbeResult parseMp4Media(const QString &path);
MediaProbeResult parseJpegMedia(const QString &path, bool isPoster);
