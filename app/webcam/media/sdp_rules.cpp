/*
 * Decides which codecs and payload formats a preview may use, and reads the SDP text those
 * decisions rest on. The SDP readers walk the lines from sdpLines and keep track of the m-line
 * they are under, because an attribute belongs to the section above it. parseFmtp,
 * parseProfileLevelId and h264ProfileRank form a chain that selectPreviewCodecs uses to order
 * capabilities and matchOfferedPayload uses to compare them with an offer, whose payloads have the
 * form videoPayloads returns. The lookups answer a miss with an empty result, whereas
 * verifySdpCodec throws.
 */
#include "webcam/media/sdp_rules.h"

#include "webcam/protocol/wire_sdp_checks.h"

#include "core/logging.h"
#include "webcam/media/capture_error.h"
#include "webcam/protocol/format_error.h"
#include "webcam/protocol/webcam_protocol_error.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace {

const QRegularExpression whiteSpace(QStringLiteral("\\s+"));

// Trimming removes the carriage return that SDP line ends carry, which the whole-line comparisons
// and the values cut from lines below rely on. A final line break just adds an empty line that
// matches nothing.
QStringList sdpLines(const QString &sdp) {
    QStringList lines = sdp.split(QLatin1Char('\n'));
    for (QString &line : lines)
        line = line.trimmed();
    return lines;
}

// These formats repeat or repair the packets of another codec, so verifySdpCodec does not count
// them as a codec of their own. The comparison is case-sensitive and expects a lower-case name.
bool isAuxiliaryFormat(const QString &encodingName) {
    return encodingName == QLatin1String("rtx") || encodingName == QLatin1String("red") ||
           encodingName == QLatin1String("ulpfec") || encodingName == QLatin1String("flexfec-03");
}

} // namespace

// One set of rules for what a peer sends and what we make: the strict readers' checks.
QString validateSdp(const QString &sdp, bool isOffer) {
    // The shared check takes a JSON value, so the text is wrapped as a UTF-8 string first.
    return wire_checks::validateSdp(Json(sdp.toStdString()), isOffer);
}

bool isHostCandidate(const QString &candidate) {
    return wire_checks::isHostCandidate(candidate);
}

int frameRateValue(WebcamFrameRate frameRate) {
    switch (frameRate) {
    case WebcamFrameRate::fps10:
        return 10;
    case WebcamFrameRate::fps15:
        return 15;
    case WebcamFrameRate::fps20:
        return 20;
    // auto_ names no rate, so it counts as 30, the highest rate here; the level calculation then
    // plans for the largest load.
    case WebcamFrameRate::auto_:
    case WebcamFrameRate::fps30:
        return 30;
    }
    return 30;
}

QString codecDisplayName(WebcamPreviewCodec codec) {
    return codec == WebcamPreviewCodec::h264 ? QStringLiteral("H.264") : QStringLiteral("VP8");
}

// selectPreviewCodecs compares this with a lower-cased mimeType, so "video/H264" matches too.
// Upper case here would make it match nothing.
QString codecMimeType(WebcamPreviewCodec codec) {
    return codec == WebcamPreviewCodec::h264 ? QStringLiteral("video/h264") : QStringLiteral("video/vp8");
}

// Keys and values are lower-cased, so "profile-level-id=42E01F; packetization-mode=1" gives
// "42e01f" and "1". A repeated key keeps its last value, and missing or blank text gives an empty
// map.
QMap<QString, QString> parseFmtp(const std::optional<QString> &text) {
    QMap<QString, QString> result;
    if (!text || text->trimmed().isEmpty())
        return result;
    for (const QString &piece : text->split(QLatin1Char(';'))) {
        const qsizetype equals = piece.indexOf(QLatin1Char('='));
        // A piece without "=" or with nothing before it is skipped. Only the first "=" separates,
        // so a value may contain others.
        if (equals <= 0)
            continue;
        const QString key = piece.left(equals).trimmed().toLower();
        const QString value = piece.mid(equals + 1).trimmed().toLower();
        if (!key.isEmpty() && !value.isEmpty())
            result.insert(key, value);
    }
    return result;
}

// Takes exactly six hex digits, two for each field: "42e01f" gives profileIdc 66, profileIop 224
// and levelIdc 31. Any other text gives none.
std::optional<H264ProfileLevel> parseProfileLevelId(const std::optional<QString> &text) {
    static const QRegularExpression sixHex(QStringLiteral("^[0-9A-Fa-f]{6}$"));
    if (!text || !sixHex.match(*text).hasMatch())
        return std::nullopt;
    // Six hex digits are at most 24 bits, so this conversion can neither fail nor overflow.
    const uint value = text->toUInt(nullptr, 16);
    return H264ProfileLevel{int((value >> 16) & 0xff), int((value >> 8) & 0xff), int(value & 0xff)};
}

// A lower rank is preferred. Rank 4 stands for a missing or unlisted profile, and
// matchOfferedPayload does not accept it as a match by rank.
int h264ProfileRank(const std::optional<H264ProfileLevel> &profile) {
    if (!profile)
        return 4;
    // The 0x40 bit marks Constrained Baseline, so this test has to come before the plain Baseline
    // one: "42e01f" ranks 0 and "42001f" ranks 1.
    if (profile->profileIdc == 66 && (profile->profileIop & 0x40))
        return 0;
    if (profile->profileIdc == 66)
        return 1;
    if (profile->profileIdc == 77)
        return 2;
    if (profile->profileIdc == 100)
        return 3;
    return 4;
}

// Sizes are rounded up to whole 16-pixel macroblocks. 1280x720 has 80 * 45 = 3600, and at 30 fps
// 108000 a second, which meets both limits exactly and still gives 31. 1920x1080 has 120 * 68 =
// 8160 and gives 40.
int requiredH264Level(int maxWidth, int maxHeight, int fps) {
    const qint64 macroblocks = qint64((maxWidth + 15) / 16) * ((maxHeight + 15) / 16);
    return macroblocks > 3600 || qint64(fps) * macroblocks > 108000 ? 40 : 31;
}

// Spaces are removed from the parameters to keep a label in one piece, as in
// "video/H264[packetization-mode=1;profile-level-id=42e01f]".
QString codecCapabilityLabel(const CodecCapability &capability) {
    QString label = capability.mimeType;
    if (capability.sdpFmtpLine && !capability.sdpFmtpLine->isEmpty())
        label +=
            QLatin1Char('[') + QString(*capability.sdpFmtpLine).remove(QLatin1Char(' ')) + QLatin1Char(']');
    return label;
}

// fps, maxHeight and maxWidth come in the reverse order of requiredH264Level's parameters. All are
// int, so the compiler does not notice a swap.
QList<CodecCapability> selectPreviewCodecs(const QList<CodecCapability> &capabilities,
                                           WebcamPreviewCodec codec, int fps, int maxHeight, int maxWidth) {
    QList<CodecCapability> matching;
    for (const CodecCapability &capability : capabilities)
        if (capability.mimeType.toLower() == codecMimeType(codec))
            matching << capability;
    // VP8 has no profile or level to check here, so its capabilities keep the order they came in.
    if (codec == WebcamPreviewCodec::vp8)
        return matching;

    const int level = requiredH264Level(maxWidth, maxHeight, fps);
    struct Ranked {
        CodecCapability capability;
        int rank;
        int level;
    };
    QList<Ranked> ranked;
    for (const CodecCapability &capability : matching) {
        const QMap<QString, QString> fmtp = parseFmtp(capability.sdpFmtpLine);
        // A capability that does not state the mode is dropped as well, since a missing key gives
        // an empty string.
        if (fmtp.value(QStringLiteral("packetization-mode")) != QLatin1String("1"))
            continue;
        const auto profile = parseProfileLevelId(fmtp.value(QStringLiteral("profile-level-id")));
        // The stated level must reach the needed one: when 40 is needed, "42e01f" with level 31 is
        // dropped and "42e028" stays.
        if (!profile || profile->levelIdc < level)
            continue;
        ranked << Ranked{capability, h264ProfileRank(profile), profile->levelIdc};
    }
    // Rank decides before level, so "42e01f" comes before "640028" despite its lower level, while
    // "42e028" comes before "42e01f". The stable sort leaves equal entries in the order of
    // capabilities.
    std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked &a, const Ranked &b) {
        if (a.rank != b.rank)
            return a.rank < b.rank;
        return a.level > b.level;
    });
    QList<CodecCapability> result;
    for (const Ranked &entry : ranked)
        result << entry.capability;
    return result;
}

void logCodecChoice(const QString &role, WebcamPreviewCodec codec, int maxWidth, int maxHeight, int fps,
                    const QList<CodecCapability> &available, const QList<CodecCapability> &selected,
                    bool profiling) {
    // Leaves before any label is built, so a call costs next to nothing while profiling is off.
    if (!profiling)
        return;
    const auto labels = [](const QList<CodecCapability> &list) {
        QStringList out;
        for (const CodecCapability &capability : list)
            out << codecCapabilityLabel(capability);
        return out.join(QStringLiteral(", "));
    };
    Logger(QStringLiteral("WebcamCodec"))
        .info(QStringLiteral("[Codec] ") + role + QStringLiteral(" requested=") + codecDisplayName(codec) +
              QStringLiteral(" size=") + QString::number(maxWidth) + QLatin1Char('x') +
              QString::number(maxHeight) + QLatin1Char('@') + QString::number(fps) +
              QStringLiteral(" available=") + labels(available) + QStringLiteral(" selected=") +
              labels(selected));
}

// Collects the payload types, names and parameters first and judges them afterwards, because the
// rtpmap lines follow the m-line that lists their types.
void verifySdpCodec(const QString &sdp, WebcamPreviewCodec codec, const QString &label, bool profiling) {
    static const QRegularExpression rtpmap(QStringLiteral("^a=rtpmap:(\\d+) ([^/\\s]+)/\\d+"));
    static const QRegularExpression fmtp(QStringLiteral("^a=fmtp:(\\d+) (.+)$"));
    int videoSections = 0;
    bool inVideo = false;
    bool active = false;
    QStringList payloadTypes;
    QMap<QString, QString> names;
    QMap<QString, QString> parameters;
    for (const QString &line : sdpLines(sdp)) {
        if (line.startsWith(QLatin1String("m="))) {
            const QStringList tokens = line.split(whiteSpace, Qt::SkipEmptyParts);
            // Any m-line ends the section before it, so rtpmap and fmtp lines of audio or data
            // sections are ignored.
            inVideo = !tokens.isEmpty() && tokens.first() == QLatin1String("m=video");
            if (inVideo) {
                ++videoSections;
                // Port 0 marks a section as refused or switched off. Four tokens mean that at
                // least one payload type follows the kind, port and protocol.
                active = tokens.size() >= 4 && tokens[1] != QLatin1String("0");
                payloadTypes << tokens.mid(3);
            }
            continue;
        }
        if (!inVideo)
            continue;
        // "a=rtpmap:96 H264/90000" stores "h264" under "96"; the clock rate is not kept.
        if (const auto match = rtpmap.match(line); match.hasMatch())
            names.insert(match.captured(1), match.captured(2).toLower());
        else if (const auto match = fmtp.match(line); match.hasMatch())
            parameters.insert(match.captured(1), match.captured(2));
    }

    const QString wanted = codec == WebcamPreviewCodec::h264 ? QStringLiteral("h264") : QStringLiteral("vp8");
    bool allMapped = true;
    bool allWanted = true;
    int primary = 0;
    // With 96 as h264 and 97 as rtx, primary ends at 1 and the SDP can pass. Adding 98 as vp8
    // clears allWanted. A type without an rtpmap clears both flags, so an unnamed format is
    // refused too.
    for (const QString &type : payloadTypes) {
        if (!names.contains(type))
            allMapped = false;
        const QString name = names.value(type);
        if (names.contains(type) && isAuxiliaryFormat(name))
            continue;
        ++primary;
        if (name != wanted)
            allWanted = false;
    }
    // primary > 0 refuses a section that lists nothing but auxiliary formats, for which allWanted
    // would still be true.
    const bool accepted = videoSections == 1 && active && primary > 0 && allWanted && allMapped;

    // A refusal is logged even with profiling off, and before the throw, since the exception does
    // not carry the codec list.
    if (profiling || !accepted) {
        QStringList codecs;
        for (const QString &type : payloadTypes) {
            QString entry = type + QLatin1Char(':') + names.value(type, QStringLiteral("unknown"));
            if (parameters.contains(type))
                entry += QLatin1Char('[') + parameters.value(type) + QLatin1Char(']');
            codecs << entry;
        }
        const QString line = QStringLiteral("[Codec] ") + label + QStringLiteral(" requested=") +
                             codecDisplayName(codec) + QStringLiteral(" codecs=") +
                             codecs.join(QStringLiteral(", ")) + QStringLiteral(" accepted=") +
                             (accepted ? QStringLiteral("true") : QStringLiteral("false"));
        Logger(QStringLiteral("WebcamCodec")).log(accepted ? LogLevel::Info : LogLevel::Warning, line);
    }
    if (!accepted)
        throw WebcamProtocolError(422, capture_codes::previewCodecMismatch);
}

// mlineIndex counts the m-lines of every kind from 0. A section without a mid, or an index past
// the last section, gives none.
std::optional<QString> midOfMLine(const QString &sdp, int mlineIndex) {
    int index = -1;
    for (const QString &line : sdpLines(sdp)) {
        if (line.startsWith(QLatin1String("m=")))
            ++index;
        else if (index == mlineIndex && line.startsWith(QLatin1String("a=mid:")))
            return line.mid(6);
    }
    return std::nullopt;
}

// The whole line is compared, so mid "1" does not match "a=mid:10". Lines before the first m-line
// are excluded because they belong to no section.
std::optional<int> mlineOfMid(const QString &sdp, const QString &mid) {
    int index = -1;
    for (const QString &line : sdpLines(sdp)) {
        if (line.startsWith(QLatin1String("m=")))
            ++index;
        else if (index >= 0 && line == QLatin1String("a=mid:") + mid)
            return index;
    }
    return std::nullopt;
}

// The result keeps the order of the m-line's payload types, and matchOfferedPayload takes the
// first fit in that order.
QList<SdpPayload> videoPayloads(const QString &sdp) {
    static const QRegularExpression rtpmap(QStringLiteral("^a=rtpmap:(\\d+) ([^/\\s]+)/(\\d+)"));
    static const QRegularExpression fmtp(QStringLiteral("^a=fmtp:(\\d+) (.+)$"));
    QList<SdpPayload> payloads;
    bool inVideo = false;
    bool seenVideo = false;
    for (const QString &line : sdpLines(sdp)) {
        if (line.startsWith(QLatin1String("m="))) {
            // Stops at the m-line after the first video section, so a second video section cannot
            // add or change payloads.
            if (seenVideo)
                break;
            const QStringList tokens = line.split(whiteSpace, Qt::SkipEmptyParts);
            inVideo = !tokens.isEmpty() && tokens.first() == QLatin1String("m=video");
            if (inVideo) {
                seenVideo = true;
                // Each type gets its entry before its attributes are read. One without an rtpmap
                // therefore stays in the list with an empty encodingName and a clock rate of
                // 90000.
                for (const QString &type : tokens.mid(3))
                    payloads << SdpPayload{type.toInt(), QString(), 90000, QString()};
            }
            continue;
        }
        if (!inVideo)
            continue;
        if (const auto match = rtpmap.match(line); match.hasMatch()) {
            // An rtpmap for a type the m-line did not list finds no entry and changes nothing. The
            // name keeps its case here, and matchOfferedPayload lower-cases it to compare.
            for (SdpPayload &payload : payloads)
                if (payload.payloadType == match.captured(1).toInt()) {
                    payload.encodingName = match.captured(2);
                    payload.clockRate = match.captured(3).toInt();
                }
        } else if (const auto match = fmtp.match(line); match.hasMatch()) {
            for (SdpPayload &payload : payloads)
                if (payload.payloadType == match.captured(1).toInt())
                    payload.fmtp = match.captured(2);
        }
    }
    return payloads;
}

// The outer loop runs over preferences, so their order outweighs the order of the offer. The
// offer's order only decides between payloads that fit the same capability equally well.
std::optional<SdpPayload> matchOfferedPayload(const QList<SdpPayload> &offered,
                                              const QList<CodecCapability> &preferences) {
    const auto sameCodec = [](const SdpPayload &payload, const CodecCapability &capability) {
        return QStringLiteral("video/") + payload.encodingName.toLower() == capability.mimeType.toLower();
    };
    for (const CodecCapability &capability : preferences) {
        if (capability.mimeType.toLower() != QLatin1String("video/h264")) {
            for (const SdpPayload &payload : offered)
                if (sameCodec(payload, capability))
                    return payload;
            continue;
        }
        const QMap<QString, QString> wanted = parseFmtp(capability.sdpFmtpLine);
        // In H.264 over RTP a missing packetization-mode means 0. An offer that leaves it out thus
        // matches a capability with mode 0 or none, but not one with mode 1.
        const QString wantedMode = wanted.value(QStringLiteral("packetization-mode"), QStringLiteral("0"));
        const auto wantedProfile = parseProfileLevelId(wanted.value(QStringLiteral("profile-level-id")));
        // The exact pass covers the whole offer before the loose one begins. If "42e01f" is wanted
        // and the offer lists "42e028" before "42e01f", the second is returned.
        for (const bool exact : {true, false}) {
            for (const SdpPayload &payload : offered) {
                if (!sameCodec(payload, capability))
                    continue;
                const QMap<QString, QString> fmtp = parseFmtp(payload.fmtp);
                if (fmtp.value(QStringLiteral("packetization-mode"), QStringLiteral("0")) != wantedMode)
                    continue;
                const auto profile = parseProfileLevelId(fmtp.value(QStringLiteral("profile-level-id")));
                // Two missing profiles count as equal in the exact pass. The loose pass compares
                // ranks only, so "42e01f" accepts "42c028", both of rank 0, but a profile of rank
                // 4 is not matched this way.
                if (exact ? profile == wantedProfile
                          : h264ProfileRank(profile) == h264ProfileRank(wantedProfile) &&
                                h264ProfileRank(profile) < 4)
                    return payload;
            }
        }
    }
    return std::nullopt;
}

std::optional<QString> msidStreamOfMLine(const QString &sdp, int mlineIndex) {
    int index = -1;
    for (const QString &line : sdpLines(sdp)) {
        if (line.startsWith(QLatin1String("m=")))
            ++index;
        else if (index == mlineIndex && line.startsWith(QLatin1String("a=msid:"))) {
            // The first word is the stream id: "a=msid:stream1 track1" gives "stream1". value(0)
            // gives an empty string when nothing follows the colon, where indexing would be out of
            // range.
            const QString value = line.mid(7).split(whiteSpace, Qt::SkipEmptyParts).value(0);
            // After an empty id the search goes on, as a later msid line of the same section may
            // still name a stream.
            if (!value.isEmpty())
                return value;
        }
    }
    return std::nullopt;
}
