/*
 * Vets the SDP and ICE candidates a peer sends, throwing FormatError for bad SDP and answering
 * false for a bad candidate. validateSdp runs cheap checks on the whole text first, then hands it
 * to checkSdpStructure, which walks it line by line and passes each candidate line to
 * isHostCandidate. Nothing here keeps state between calls.
 */
#include "webcam/protocol/wire_sdp_checks.h"

#include "webcam/protocol/format_error.h"

#include <QList>
#include <algorithm>

namespace {

// White space as the candidate grammar's tokenizer sees it, Unicode spaces included.
bool isWhiteSpace(char16_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
           c == 0x3000 || c == 0xfeff;
}

[[noreturn]] void invalidSdp() {
    throw FormatError(QStringLiteral("Invalid SDP"));
}

// One SDP line as the engine's parser reads it: leading ASCII white space skipped (blank lines too), the
// value ending at the first CR.
std::string_view sdpLineContent(std::string_view line) {
    const size_t start = line.find_first_not_of(" \t\n\v\f\r");
    // A blank line yields an empty view, which matches neither prefix the caller looks for.
    if (start == std::string_view::npos)
        return {};
    line.remove_prefix(start);
    return line.substr(0, line.find('\r'));
}

} // namespace

namespace wire_checks {

QString validateSdp(const Json &sdp, bool isOffer) {
    const auto invalid = [] { return FormatError(QStringLiteral("Invalid SDP")); };
    if (!sdp.is_string())
        throw invalid();
    const std::string &text = sdp.get_ref<const std::string &>();
    // The size limit comes before the searches, so they run over bounded text.
    if (text.size() > size_t(maxSdpBytes))
        throw invalid();
    const auto contains = [&text](const char *part) { return text.find(part) != std::string::npos; };
    // The leading line feed ties the media checks to a line start; the other parts may match
    // anywhere in the text.
    if (text.rfind("v=0", 0) != 0 || !contains("\nm=video ") || contains("\nm=audio ") ||
        !contains("a=fingerprint:") || !contains("a=ice-ufrag:"))
        throw invalid();
    // An answer may carry any setup value, an offer must contain actpass.
    if (!contains(isOffer ? "a=setup:actpass" : "a=setup:"))
        throw FormatError(QStringLiteral("Invalid SDP setup"));
    checkSdpStructure(text);
    return QString::fromStdString(text);
}

void checkSdpStructure(std::string_view sdp) {
    int sections = 0;
    int candidates = 0;
    for (size_t begin = 0; begin <= sdp.size();) {
        // Without a further line feed, find gives npos and min clamps it to the text's end, so an
        // unterminated last line is still checked.
        const size_t end = std::min(sdp.find('\n', begin), sdp.size());
        const std::string_view line = sdpLineContent(sdp.substr(begin, end - begin));
        begin = end + 1;
        // For "m=video 9 ..." the space is at index 7, so 5 characters from index 2 give "video".
        if (line.starts_with("m=")) {
            // The media type is the first field; the video section's port and formats are the codec
            // check's concern.
            if (++sections > 1 || line.substr(2, line.find(' ') - 2) != "video")
                invalidSdp();
        } else if (line.starts_with("a=candidate")) {
            // Dropping the 2 characters "a=" leaves the "candidate:" form isHostCandidate expects.
            // A line without that colon is counted too and then refused.
            if (++candidates > maxSdpCandidates ||
                !isHostCandidate(QString::fromUtf8(line.data() + 2, qsizetype(line.size() - 2))))
                invalidSdp();
        }
    }
    // More than one section already failed in the loop, so this catches text with none.
    if (sections != 1)
        invalidSdp();
}

bool isHostCandidate(QStringView candidate) {
    // Counting UTF-8 bytes without converting: 1 to 4 per code point.
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < candidate.size(); ++i) {
        const char16_t c = candidate.at(i).unicode();
        if (c < 0x80)
            bytes += 1;
        else if (c < 0x800)
            bytes += 2;
        else if (QChar::isHighSurrogate(c) && i + 1 < candidate.size() &&
                 QChar::isLowSurrogate(candidate.at(i + 1).unicode())) {
            // A surrogate pair is one code point of 4 bytes, so its second half is skipped; a lone
            // surrogate counts as 3.
            bytes += 4;
            ++i;
        } else
            bytes += 3;
    }
    if (bytes > maxCandidateBytes || !candidate.startsWith(QLatin1String("candidate:")))
        return false;
    QList<QStringView> tokens;
    qsizetype start = -1;
    // The loop runs one step past the end, where the end counts as white space and closes the last
    // token.
    for (qsizetype i = 0; i <= candidate.size(); ++i) {
        const bool space = i == candidate.size() || isWhiteSpace(candidate.at(i).unicode());
        if (space && start >= 0) {
            tokens.append(candidate.mid(start, i - start));
            start = -1;
        } else if (!space && start < 0) {
            start = i;
        }
    }
    // The first "typ" decides alone: a later "typ host" cannot rescue the candidate, and "typ" as
    // the last token fails.
    for (qsizetype i = 0; i < tokens.size(); ++i)
        if (tokens.at(i) == QLatin1String("typ"))
            return i + 1 < tokens.size() && tokens.at(i + 1) == QLatin1String("host");
    return false;
}

} // namespace wire_checks
