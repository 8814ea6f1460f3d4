/*
 * Reads the dimensions and duration of an MP4 or JPEG straight from its headers and refuses
 * whatever breaks a rule. Both parsers work on a ByteSource, whose exact reads either deliver
 * every byte asked for or throw, so parsing code never handles a short buffer. For MP4,
 * readBoxList splits a byte range into boxes and is applied level by level, from the top of the
 * file down to a track's sample entries. For JPEG, one block from the start of the file is walked
 * marker by marker until a frame header gives the size. The path versions only open the file and
 * hand it on.
 */
#include "records/media_parsers.h"

#include "webcam/protocol/format_error.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Being noreturn, it can stand as the last statement of a function that returns a value, as in
// parseJpeg.
[[noreturn]] void invalid() {
    throw FormatError(QString());
}

constexpr qint64 minMp4Bytes = 32;
// This is 4 GiB. Below, maxDurationMs is 30 minutes and maxPhotoBytes is 32 MiB.
constexpr qint64 maxMp4Bytes = 4'294'967'296;
constexpr qint64 maxVideoWidth = 1920;
constexpr qint64 maxVideoHeight = 1080;
constexpr qint64 maxPhotoSide = 4096;
constexpr qint64 maxPixels = 33'000'000;
constexpr qint64 maxDurationMs = 1'800'000;
constexpr qint64 maxPhotoBytes = 33'554'432;

// Big-endian, as both formats store numbers: the bytes 00 00 01 F4 give 500. The quint8 cast keeps
// a byte of 0x80 or more from being sign-extended. The caller must have read at least at + count
// bytes, and count may not exceed 8.
quint64 be(const QByteArray &bytes, qsizetype at, int count) {
    quint64 v = 0;
    for (int i = 0; i < count; ++i)
        v = (v << 8) | quint8(bytes[at + i]);
    return v;
}

// The result points into the given list and is valid only as long as that list. With duplicates
// the first box wins.
const BoxHeader *firstOf(const std::vector<BoxHeader> &boxes, const char *type) {
    for (const BoxHeader &box : boxes)
        if (box.type == type)
            return &box;
    return nullptr;
}

const BoxHeader &require(const std::vector<BoxHeader> &boxes, const char *type) {
    const BoxHeader *box = firstOf(boxes, type);
    if (!box)
        invalid();
    return *box;
}

// The range ends where the parent ends, so readBoxList refuses a child that claims to reach beyond
// its parent.
std::vector<BoxHeader> childrenOf(ByteSource &source, const BoxHeader &box) {
    return readBoxList(source, box.offset + box.headerLength, box.offset + box.size);
}

struct Mp4TrackInfo {
    QByteArray handlerType;
    qint64 width = 0;
    qint64 height = 0;
    qint64 durationMs = 0;
    bool isAvc = false;
};

// The first byte is the box's version: version 1 has 64-bit times and duration, which moves the
// timescale from byte 12 to byte 20. A zero timescale is refused before it could become a divisor.
qint64 readMediaDurationMs(ByteSource &source, const BoxHeader &mdhd) {
    const QByteArray b = source.readExactBytes(mdhd.offset + mdhd.headerLength, 32);
    quint64 timescale = 0, duration = 0;
    switch (quint8(b[0])) {
    case 0:
        timescale = be(b, 12, 4);
        duration = be(b, 16, 4);
        break;
    case 1:
        timescale = be(b, 20, 4);
        duration = be(b, 24, 8);
        break;
    default:
        invalid();
    }
    if (timescale == 0 || duration == 0 || duration > quint64(std::numeric_limits<qint64>::max()))
        invalid();
    // Rounded half away from zero, without overflowing on a hostile 64-bit duration.
    const unsigned __int128 scaled = (unsigned __int128)duration * 1000 + timescale / 2;
    // Adding half the timescale first does the rounding: 45,045 units at 30,000 per second are
    // 1,501.5 ms, and (45,045,000 + 15,000) / 30,000 gives 1502.
    const unsigned __int128 ms = scaled / timescale;
    if (ms > (unsigned __int128)std::numeric_limits<qint64>::max())
        invalid();
    return qint64(ms);
}

// Walks the sample entries and stops at the first AVC one. An entry's size must cover its own
// 8-byte header, so each step moves forward, and it must end within the stsd box.
bool hasAvcSampleEntry(ByteSource &source, const BoxHeader &stsd) {
    const qint64 payload = stsd.offset + stsd.headerLength;
    const QByteArray head = source.readExactBytes(payload, 8);
    const quint64 count = be(head, 4, 4);
    if (count < 1 || count > 32)
        invalid();
    qint64 position = payload + 8;
    const qint64 end = stsd.offset + stsd.size;
    for (quint64 i = 0; i < count; ++i) {
        const QByteArray entry = source.readExactBytes(position, 8);
        const qint64 size = qint64(be(entry, 0, 4));
        if (size < 8 || position + size > end)
            invalid();
        const QByteArray type = entry.mid(4, 4);
        if (type == "avc1" || type == "avc3")
            return true;
        position += size;
    }
    return false;
}

Mp4TrackInfo readTrackInfo(ByteSource &source, const BoxHeader &trak) {
    const auto trakBoxes = childrenOf(source, trak);
    const BoxHeader &tkhd = require(trakBoxes, "tkhd");
    const BoxHeader &mdia = require(trakBoxes, "mdia");
    if (tkhd.size < 16)
        invalid();
    // Width and height are the last eight bytes of tkhd, so counting from its end works for both
    // versions of the box. They are 16.16 fixed-point numbers: 0x07800000 >> 16 is 1920.
    const QByteArray size = source.readExactBytes(tkhd.offset + tkhd.size - 8, 8);
    Mp4TrackInfo info;
    info.width = qint64(be(size, 0, 4) >> 16);
    info.height = qint64(be(size, 4, 4) >> 16);
    const auto mdiaBoxes = childrenOf(source, mdia);
    const BoxHeader &hdlr = require(mdiaBoxes, "hdlr");
    const BoxHeader &mdhd = require(mdiaBoxes, "mdhd");
    // The handler type follows four bytes of version and flags and four more reserved bytes.
    info.handlerType = source.readExactBytes(hdlr.offset + hdlr.headerLength, 12).mid(8, 4);
    info.durationMs = readMediaDurationMs(source, mdhd);
    if (info.handlerType == "vide") {
        // Each level's list stays alive while a header found in it is used.
        const auto minfBoxes = childrenOf(source, require(mdiaBoxes, "minf"));
        const auto stblBoxes = childrenOf(source, require(minfBoxes, "stbl"));
        info.isAvc = hasAvcSampleEntry(source, require(stblBoxes, "stsd"));
    }
    return info;
}

// The range C0 to CF holds the frame headers except for three codes: C4 defines Huffman tables, C8
// is reserved and CC defines arithmetic coding.
bool isStartOfFrame(quint8 marker) {
    return (marker >= 0xC0 && marker <= 0xCF) && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

} // namespace

QByteArray MemoryByteSource::readExactBytes(qint64 offset, qint64 count) {
    // The count is compared with what remains after offset, because offset + count could overflow.
    // Without this check mid would quietly return fewer bytes.
    if (offset < 0 || count < 0 || offset > bytes_.size() || count > bytes_.size() - offset)
        invalid();
    return bytes_.mid(offset, count);
}

FileByteSource::FileByteSource(const QString &path) {
    fd_ = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    // The type and size are asked of the open descriptor, not of the path, so they belong to the
    // very file that is read later. A constructor that throws gets no destructor call, hence the
    // close by hand.
    if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        invalid();
    }
    size_ = st.st_size;
}

FileByteSource::~FileByteSource() {
    if (fd_ >= 0)
        ::close(fd_);
}

QByteArray FileByteSource::readExactBytes(qint64 offset, qint64 count) {
    if (offset < 0 || count < 0 || count > std::numeric_limits<int>::max())
        invalid();
    QByteArray out(count, Qt::Uninitialized);
    qint64 done = 0;
    // pread may deliver less than asked, so the rest is requested again. Reaching the end of the
    // file early counts as a broken file.
    while (done < count) {
        const ssize_t n = ::pread(fd_, out.data() + done, size_t(count - done), off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            invalid();
        done += n;
    }
    return out;
}

// The boxes must fill the range from start to end without a gap; one to seven leftover bytes are
// refused. Each box is at least as long as its header, so the walk always advances.
std::vector<BoxHeader> readBoxList(ByteSource &source, qint64 start, qint64 end) {
    std::vector<BoxHeader> boxes;
    qint64 position = start;
    while (position < end) {
        if (boxes.size() >= size_t(maxBoxesPerList) || end - position < 8)
            invalid();
        const QByteArray head = source.readExactBytes(position, 8);
        quint64 size = be(head, 0, 4);
        int headerLength = 8;
        // A size of 1 means the real size follows as a 64-bit number, and 0 means the box runs to
        // the end of the range. The comparison below is unsigned, so a huge 64-bit size is refused
        // before it is cast to qint64.
        if (size == 1) {
            size = be(source.readExactBytes(position + 8, 8), 0, 8);
            headerLength = 16;
        } else if (size == 0) {
            size = quint64(end - position);
        }
        if (size < quint64(headerLength) || size > quint64(end - position))
            invalid();
        boxes.push_back({head.mid(4, 4), position, qint64(size), headerLength});
        position += qint64(size);
    }
    return boxes;
}

MediaProbeResult parseMp4(ByteSource &source) {
    const qint64 length = source.size();
    if (length < minMp4Bytes || length > maxMp4Bytes)
        invalid();
    const auto top = readBoxList(source, 0, length);
    if (top.empty() || top.front().type != "ftyp" || !firstOf(top, "mdat"))
        invalid();
    const BoxHeader &moov = require(top, "moov");
    std::optional<Mp4TrackInfo> video;
    for (const BoxHeader &box : childrenOf(source, moov)) {
        if (box.type != "trak")
            continue;
        // Each track is read in full before its type is looked at, so a broken track of another
        // kind also fails the file. A sound track is refused, a second video track too, and other
        // kinds are skipped.
        const Mp4TrackInfo track = readTrackInfo(source, box);
        if (track.handlerType == "soun")
            invalid();
        if (track.handlerType != "vide")
            continue;
        if (video || !track.isAvc)
            invalid();
        video = track;
    }
    if (!video || video->width < 1 || video->width > maxVideoWidth || video->height < 1 ||
        video->height > maxVideoHeight || video->width * video->height > maxPixels || video->durationMs < 1 ||
        video->durationMs > maxDurationMs)
        invalid();
    return {video->width, video->height, video->durationMs};
}

MediaProbeResult parseJpeg(ByteSource &source, bool isPoster) {
    const qint64 length = source.size();
    if (length < 5 || length > (isPoster ? maxPosterBytes : maxPhotoBytes))
        invalid();
    // Only this first block is searched, so the frame header has to lie within maxJpegHeadBytes.
    // The minimum length above guarantees the bytes indexed next.
    const QByteArray head = source.readExactBytes(0, std::min(length, maxJpegHeadBytes));
    if (quint8(head[0]) != 0xFF || quint8(head[1]) != 0xD8)
        invalid();
    const QByteArray tail = source.readExactBytes(length - 2, 2);
    if (quint8(tail[0]) != 0xFF || quint8(tail[1]) != 0xD9)
        invalid();
    const qint64 maxSide = isPoster ? maxPosterSide : maxPhotoSide;
    qint64 position = 2;
    while (head.size() - position >= 4) {
        while (position < head.size() && quint8(head[position]) == 0xFF)
            ++position; // fill bytes, and the marker's own FF
        if (position >= head.size())
            break;
        const quint8 marker = quint8(head[position]);
        const qint64 markerAt = position;
        ++position;
        // These markers stand alone, with no length after them.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9))
            continue;
        if (head.size() - position < 2)
            invalid();
        // The length counts its own two bytes, and position stands on it. With FF E0 at offset 2
        // and a length of 16 at offset 4, the next marker is looked for at offset 20.
        const qint64 segment = qint64(be(head, position, 2));
        if (segment < 2 || position + segment > head.size())
            invalid();
        if (isStartOfFrame(marker)) {
            // Seven bytes cover the length (2), the precision (1), the height (2) and the width
            // (2); the height comes first.
            if (segment < 7)
                invalid();
            const qint64 height = qint64(be(head, markerAt + 4, 2));
            const qint64 width = qint64(be(head, markerAt + 6, 2));
            if (width < 1 || height < 1 || width > maxSide || height > maxSide || width * height > maxPixels)
                invalid();
            return {width, height, std::nullopt};
        }
        // Image data starts here, and a frame header has to come before it.
        if (marker == 0xDA)
            invalid();
        position += segment;
    }
    invalid();
}

MediaProbeResult parseMp4Media(const QString &path) {
    FileByteSource source(path);
    return parseMp4(source);
}

MediaProbeResult parseJpegMedia(const QString &path, bool isPoster) {
    FileByteSource source(path);
    return parseJpeg(source, isPoster);
}
