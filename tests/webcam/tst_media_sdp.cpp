/*
 * Checks the rules that decide, from text alone, whether a preview's SDP, candidates and codecs
 * are acceptable, and what is logged about the choice. Most tests are tables: a slot ending in
 * _data fills the rows, and the slot of the same name runs once for each row. The SDP rows grow
 * out of one valid offer or a small builder, changed in one respect, so a refusal points to that
 * change. No peer connection is opened; just one test asks the engine for its real capabilities.
 * The tests share constants and helpers but no changing state, so their order doesn't matter.
 */
#include "support/log_capture.h"

#include "webcam/media/peer_connection.h"
#include "webcam/media/sdp_rules.h"
#include "webcam/protocol/format_error.h"
#include "webcam/protocol/webcam_protocol_error.h"

#include <QTest>

// The codec columns of the tables below are stored in QVariant, which needs this registration.
Q_DECLARE_METATYPE(WebcamPreviewCodec)

namespace {

// Rows are made by replacing or removing pieces of this text. QString does nothing when the piece
// isn't found, so after an edit here the rows must still match letter for letter. It ends in CRLF
// inside the video section, so appended attributes belong to that section, and it is plain ASCII,
// so its length is also its size in bytes.
const QString validOffer = QStringLiteral("v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n"
                                          "m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=setup:actpass\r\n"
                                          "a=ice-ufrag:abcd\r\na=ice-pwd:efgh\r\na=mid:video0\r\n"
                                          "a=rtpmap:96 VP8/90000\r\na=fingerprint:sha-256 AA:BB\r\n");

// An entry of the attributes may itself be an m= line and then opens another section, which two
// rows below use. The result has no ICE or DTLS lines, so it suits the codec checks but not
// validateSdp.
QString sdpWithVideo(const QString &mline, const QStringList &attributes) {
    return QStringLiteral("v=0\r\ns=-\r\n") + mline + QStringLiteral("\r\n") +
           attributes.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
}

// Turns the exception into a value for a table: an empty string means accepted. Other exception
// types are not caught and fail the test.
QString validateFailure(const QString &sdp, bool isOffer) {
    try {
        validateSdp(sdp, isOffer);
    } catch (const FormatError &error) {
        return error.message();
    }
    return QString();
}

CodecCapability h264(const QString &fmtp) {
    return {QStringLiteral("video/H264"), fmtp, 90000};
}

// Keeps the order, so comparing two label lists also checks the ranking, and a failed comparison
// prints readable text.
QStringList labels(const QList<CodecCapability> &codecs) {
    QStringList result;
    for (const CodecCapability &codec : codecs)
        result << codecCapabilityLabel(codec);
    return result;
}

} // namespace

class TestMediaSdp : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void validatesSdp_data() {
        QTest::addColumn<QString>("sdp");
        QTest::addColumn<bool>("isOffer");
        QTest::addColumn<QString>("failure");
        // replace() changes the string in place, so it works on a copy of the constant. The result
        // is valid as an answer, while the same text is refused as an offer two rows below.
        const QString answer =
            QString(validOffer).replace(QStringLiteral("actpass"), QStringLiteral("active"));
        QTest::newRow("offer") << validOffer << true << QString();
        QTest::newRow("answer with setup active") << answer << false << QString();
        QTest::newRow("offer with setup active only")
            << answer << true << QStringLiteral("Invalid SDP setup");
        // The setup line has its own message, unlike the other required lines, whose absence gives
        // plain "Invalid SDP".
        QTest::newRow("answer without setup")
            << QString(validOffer).remove(QStringLiteral("a=setup:actpass\r\n")) << false
            << QStringLiteral("Invalid SDP setup");
        // The 6 stands for the four characters of "a=x:" and the closing CRLF. With a limit of
        // 1000 and an offer of 300, for example, 694 fill characters give 300 + 4 + 694 + 2 =
        // 1000.
        const QString padded = validOffer + QStringLiteral("a=x:") +
                               QString(maxSdpBytes - validOffer.size() - 6, QLatin1Char('y')) +
                               QStringLiteral("\r\n");
        // Guards the row itself: if the padding were wrong, the two boundary rows would test
        // nothing.
        QCOMPARE(padded.toUtf8().size(), maxSdpBytes);
        QTest::newRow("exactly the size limit") << padded << true << QString();
        QTest::newRow("one byte over") << padded + QLatin1Char('z') << true << QStringLiteral("Invalid SDP");
        // The character is one QChar but two bytes in UTF-8. Half the limit in characters
        // therefore fills the limit in bytes, and the offer in front goes beyond it, though the
        // character count stays lower. The row fails if the size is taken from QString::size().
        QTest::newRow("multi-byte text over the limit")
            << validOffer + QStringLiteral("a=x:") + QString(maxSdpBytes / 2, QChar(0x00e9)) << true
            << QStringLiteral("Invalid SDP");
        QTest::newRow("audio section") << validOffer + QStringLiteral("m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n")
                                       << true << QStringLiteral("Invalid SDP");
        QTest::newRow("no ice-ufrag") << QString(validOffer).remove(QStringLiteral("a=ice-ufrag:abcd\r\n"))
                                      << true << QStringLiteral("Invalid SDP");
        QTest::newRow("no fingerprint")
            << QString(validOffer).remove(QStringLiteral("a=fingerprint:sha-256 AA:BB\r\n")) << true
            << QStringLiteral("Invalid SDP");
        // There is still exactly one section, so this row shows that its kind matters and not just
        // the count.
        QTest::newRow("no video")
            << QString(validOffer).replace(QStringLiteral("m=video"), QStringLiteral("m=text")) << true
            << QStringLiteral("Invalid SDP");
        // The leading space moves "v=0" away from the very start of the text.
        QTest::newRow("not v=0") << QStringLiteral(" ") + validOffer << true << QStringLiteral("Invalid SDP");

        // Structure: the one video section and nothing else, host candidates only, at most 128.
        QTest::newRow("extra text section")
            << validOffer + QStringLiteral("m=text 9 UDP/TLS/RTP/SAVPF 96\r\n") << true
            << QStringLiteral("Invalid SDP");
        // Port 0 marks a section as rejected in SDP, yet it counts as an extra one.
        QTest::newRow("rejected extra section")
            << validOffer + QStringLiteral("m=application 0 UDP/DTLS/SCTP webrtc-datachannel\r\n") << true
            << QStringLiteral("Invalid SDP");
        QTest::newRow("second video section")
            << validOffer + QStringLiteral("m=video 9 UDP/TLS/RTP/SAVPF 96\r\n") << true
            << QStringLiteral("Invalid SDP");
        // The m= is not at the start of its line here. A reader that skips white space would still
        // see a section, so the text has to be refused.
        QTest::newRow("section after white space")
            << validOffer + QStringLiteral(" \tm=text 9 UDP/TLS/RTP/SAVPF 96\r\n") << true
            << QStringLiteral("Invalid SDP");
        QTest::newRow("extra section in an answer")
            << answer + QStringLiteral("m=text 9 UDP/TLS/RTP/SAVPF 96\r\n") << false
            << QStringLiteral("Invalid SDP");
        // Each line gets its own foundation and port, 40000 to 40127 for 128 lines, so no two are
        // duplicates. The type is the one thing the callers vary.
        const auto candidateLines = [](int count, const QString &type) {
            QString lines;
            for (int i = 0; i < count; ++i)
                lines += QStringLiteral("a=candidate:%1 1 UDP 2015363327 192.168.1.20 %2 typ %3\r\n")
                             .arg(i)
                             .arg(40000 + i)
                             .arg(type);
            return lines;
        };
        // This row and the next enclose the limit: 128 candidates pass, one more is refused.
        QTest::newRow("128 host candidates")
            << validOffer + candidateLines(128, QStringLiteral("host")) << true << QString();
        QTest::newRow("129 host candidates") << validOffer + candidateLines(129, QStringLiteral("host"))
                                             << true << QStringLiteral("Invalid SDP");
        QTest::newRow("srflx candidate") << validOffer + candidateLines(1, QStringLiteral("srflx")) << true
                                         << QStringLiteral("Invalid SDP");
        // The bad candidate comes last, so checking just the first one would not be enough.
        QTest::newRow("relay candidate after host ones")
            << validOffer + candidateLines(3, QStringLiteral("host")) +
                   candidateLines(1, QStringLiteral("relay"))
            << true << QStringLiteral("Invalid SDP");
        // Placed after the t= line and so before the first m= line, which shows that the candidate
        // rule holds outside the video section too.
        QTest::newRow("session-level relay candidate")
            << QString(validOffer)
                   .replace(QStringLiteral("t=0 0\r\n"),
                            QStringLiteral("t=0 0\r\n") + candidateLines(1, QStringLiteral("relay")))
            << true << QStringLiteral("Invalid SDP");
        // The type is host, so the malformed attribute name alone causes the refusal.
        QTest::newRow("candidate without its colon")
            << validOffer + QStringLiteral("a=candidate 1 1 UDP 1 192.168.1.20 9 typ host\r\n") << true
            << QStringLiteral("Invalid SDP");
    }
    void validatesSdp() {
        QFETCH(QString, sdp);
        QFETCH(bool, isOffer);
        QFETCH(QString, failure);
        QCOMPARE(validateFailure(sdp, isOffer), failure);
    }

    // These texts are candidate values as they are trickled, without the "a=" of an SDP line. The
    // "no prefix" row shows that a full SDP line is refused.
    void hostCandidates_data() {
        QTest::addColumn<QString>("candidate");
        QTest::addColumn<bool>("host");
        const QString host = QStringLiteral("candidate:1 1 UDP 2015363327 127.0.0.2 41442 typ host");
        QTest::newRow("host") << host << true;
        QTest::newRow("tcp host") << QStringLiteral(
                                         "candidate:2 1 TCP 1015021823 10.0.0.2 9 typ host tcptype active")
                                  << true;
        QTest::newRow("srflx") << QString(host).replace(QStringLiteral("typ host"),
                                                        QStringLiteral("typ srflx"))
                               << false;
        QTest::newRow("relay") << QString(host).replace(QStringLiteral("typ host"),
                                                        QStringLiteral("typ relay"))
                               << false;
        // "typ" is the last word here, so there is no type to read after it.
        QTest::newRow("typ last") << QStringLiteral("candidate:1 1 UDP 2015363327 127.0.0.2 41442 typ")
                                  << false;
        QTest::newRow("no typ") << QStringLiteral("candidate:1 1 UDP 2015363327 127.0.0.2 41442") << false;
        QTest::newRow("no prefix") << QStringLiteral("a=candidate:1 1 UDP 1 127.0.0.2 1 typ host") << false;
        // The host text has 53 characters. With one space and 4096 - 53 - 1 = 4042 fill characters
        // it is exactly 4096 bytes long; the next row has 4043 and is refused. The row also shows
        // that further words after "typ host" are accepted.
        QTest::newRow("4096 bytes") << host + QLatin1Char(' ') +
                                           QString(4096 - host.size() - 1, QLatin1Char('x'))
                                    << true;
        QTest::newRow("4097 bytes") << host + QLatin1Char(' ') + QString(4096 - host.size(), QLatin1Char('x'))
                                    << false;
    }
    void hostCandidates() {
        QFETCH(QString, candidate);
        QFETCH(bool, host);
        QCOMPARE(isHostCandidate(candidate), host);
    }

    void frameRates() {
        // The automatic setting counts as 30 frames per second, and codec selection needs a
        // definite number.
        QCOMPARE(frameRateValue(WebcamFrameRate::auto_), 30);
        QCOMPARE(frameRateValue(WebcamFrameRate::fps10), 10);
        QCOMPARE(frameRateValue(WebcamFrameRate::fps15), 15);
        QCOMPARE(frameRateValue(WebcamFrameRate::fps20), 20);
        QCOMPARE(frameRateValue(WebcamFrameRate::fps30), 30);
    }

    void formatParameters() {
        // Names and values are trimmed and lowered, so " Profile-Level-Id = 42E01F " is found as
        // profile-level-id with 42e01f. "=x" has no name and "noequals" no value, so both are
        // dropped. When a name comes twice, the last value wins, here 1.
        const auto fmtp =
            parseFmtp(QStringLiteral(" Profile-Level-Id = 42E01F ;packetization-mode=1; =x; noequals;"
                                     "level-asymmetry-allowed=0;level-asymmetry-allowed=1"));
        QCOMPARE(fmtp, (QMap<QString, QString>{{"profile-level-id", "42e01f"},
                                               {"packetization-mode", "1"},
                                               {"level-asymmetry-allowed", "1"}}));
        // A missing parameter string and a blank one both give an empty map, so callers need no
        // special case.
        QVERIFY(parseFmtp(std::nullopt).isEmpty());
        QVERIFY(parseFmtp(QStringLiteral("   ")).isEmpty());
    }

    // The text holds three hex bytes: profile, constraint flags, level. The level byte is the
    // level times ten, so 1f is 31 (3.1), 28 is 40 and 32 is 50. A lower rank is preferred. 42e01f
    // and 42001f differ only in the flags, which make the first constrained baseline. Text that
    // can't be parsed gets rank 4, the same as an unlisted profile.
    void profileLevels_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("rank");
        QTest::addColumn<int>("level");
        QTest::newRow("constrained baseline 3.1") << "42e01f" << 0 << 31;
        QTest::newRow("constrained baseline upper case") << "42E028" << 0 << 40;
        QTest::newRow("baseline") << "42001f" << 1 << 31;
        QTest::newRow("main") << "4d0028" << 2 << 40;
        QTest::newRow("high") << "640032" << 3 << 50;
        QTest::newRow("other profile") << "f4001f" << 4 << 31;
        QTest::newRow("five digits") << "42e01" << 4 << -1;
        QTest::newRow("not hex") << "42e0g1" << 4 << -1;
    }
    void profileLevels() {
        QFETCH(QString, text);
        QFETCH(int, rank);
        QFETCH(int, level);
        const auto parsed = parseProfileLevelId(text);
        // The -1 is the test's own mark for "not parsed"; the parser returns an empty optional.
        QCOMPARE(parsed ? parsed->levelIdc : -1, level);
        QCOMPARE(h264ProfileRank(parsed), rank);
    }

    void requiredLevels() {
        // In macroblocks of 16 x 16, 1280 x 720 is 80 x 45 = 3600, and 30 frames make 108000 a
        // second, precisely what level 3.1 allows.
        QCOMPARE(requiredH264Level(1280, 720, 30), 31);
        // At 10 frames the rate would fit level 3.1, but 120 x 68 = 8160 macroblocks in one frame
        // do not, so the size decides.
        QCOMPARE(requiredH264Level(1920, 1080, 10), 40);
        // One pixel more each way needs 81 x 46 = 3726 macroblocks, over the 3600 of level 3.1.
        QCOMPARE(requiredH264Level(1281, 721, 30), 40);
        // A small picture still asks for 3.1 and not for a lower level.
        QCOMPARE(requiredH264Level(640, 480, 30), 31);
    }

    void selectsPreviewCodecs_data() {
        QTest::addColumn<QList<CodecCapability>>("offered");
        QTest::addColumn<WebcamPreviewCodec>("codec");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<QStringList>("selected");
        // The names give profile and level: 640032 is high 5.0, 4d001f main 3.1, 42001f baseline
        // 3.1, 42e01f and 42e028 constrained baseline 3.1 and 4.0. The last one differs from cb31
        // just in its packetization mode.
        const auto high50 = h264(QStringLiteral("packetization-mode=1;profile-level-id=640032"));
        const auto main31 = h264(QStringLiteral("packetization-mode=1;profile-level-id=4d001f"));
        const auto base31 = h264(QStringLiteral("packetization-mode=1;profile-level-id=42001f"));
        const auto cb31 = h264(QStringLiteral("packetization-mode=1;profile-level-id=42e01f"));
        const auto cb40 = h264(QStringLiteral("packetization-mode=1;profile-level-id=42e028"));
        const auto cb31mode0 = h264(QStringLiteral("packetization-mode=0;profile-level-id=42e01f"));
        const CodecCapability vp8{QStringLiteral("video/VP8"), std::nullopt, 90000};
        const CodecCapability vp8upper{QStringLiteral("VIDEO/VP8"), QStringLiteral("x=1"), 90000};
        // The profile outranks the level: high comes last although its level 5.0 is the highest.
        QTest::newRow("profiles ranked") << QList{high50, main31, base31, cb31} << WebcamPreviewCodec::h264
                                         << 1280 << 720 << labels({cb31, base31, main31, high50});
        // Within one profile the higher level comes first, so 4.0 precedes 3.1. The entry with
        // packetization-mode=0 is not usable at all.
        QTest::newRow("mode 0 dropped, higher level first")
            << QList{cb31mode0, cb31, cb40} << WebcamPreviewCodec::h264 << 1280 << 720
            << labels({cb40, cb31});
        // The size removes both 3.1 entries before ranking; what is left is again ordered by
        // profile.
        QTest::newRow("1080p needs level 4.0")
            << QList{cb31, main31, cb40, high50} << WebcamPreviewCodec::h264 << 1920 << 1080
            << labels({cb40, high50});
        // The MIME type is compared without regard to case, and VP8 has no level, so the large
        // size removes nothing and the offered order stays.
        QTest::newRow("vp8 keeps all in order") << QList{vp8upper, cb31, vp8} << WebcamPreviewCodec::vp8
                                                << 1920 << 1080 << labels({vp8upper, vp8});
        // No match gives an empty list and no fallback to the other codec.
        QTest::newRow("nothing fits")
            << QList{vp8} << WebcamPreviewCodec::h264 << 1280 << 720 << QStringList();
    }
    void selectsPreviewCodecs() {
        QFETCH(QList<CodecCapability>, offered);
        QFETCH(WebcamPreviewCodec, codec);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(QStringList, selected);
        // The height comes before the width in this call, after the frame rate. Swapping them
        // would compile without complaint, since both are int.
        QCOMPARE(labels(selectPreviewCodecs(offered, codec, 30, height, width)), selected);
    }

    // The engine offers a capability for each request the settings can make.
    void engineCapabilitiesCoverRequests() {
        // Sending and receiving use different capability lists, so each has to cover the requests.
        // H.264 at 1920 x 1080 needs an entry of level 4.0 or higher.
        for (const bool sending : {true, false}) {
            const auto capabilities = videoCodecCapabilities(sending);
            QVERIFY(!selectPreviewCodecs(capabilities, WebcamPreviewCodec::vp8, 30, 1080, 1920).isEmpty());
            QVERIFY(!selectPreviewCodecs(capabilities, WebcamPreviewCodec::h264, 30, 720, 1280).isEmpty());
            QVERIFY(!selectPreviewCodecs(capabilities, WebcamPreviewCodec::h264, 30, 1080, 1920).isEmpty());
        }
    }

    void verifiesSdpCodec_data() {
        QTest::addColumn<QString>("sdp");
        QTest::addColumn<WebcamPreviewCodec>("codec");
        QTest::addColumn<bool>("accepted");
        // Payload 96 carries the video; 97 is its retransmission (apt=96) and 98 its redundancy
        // format. Such helper formats may stand beside the requested codec without counting as a
        // second one.
        const QStringList h264WithAux{"a=rtpmap:96 H264/90000", "a=fmtp:96 packetization-mode=1",
                                      "a=rtpmap:97 rtx/90000", "a=fmtp:97 apt=96", "a=rtpmap:98 red/90000"};
        QTest::newRow("h264 with rtx and red")
            << sdpWithVideo(QStringLiteral("m=video 9 UDP/TLS/RTP/SAVPF 96 97 98"), h264WithAux)
            << WebcamPreviewCodec::h264 << true;
        // The requested codec is present, but another real codec in the list is enough for a
        // refusal.
        QTest::newRow("also vp8") << sdpWithVideo(QStringLiteral("m=video 9 UDP/TLS/RTP/SAVPF 96 97 98 100"),
                                                  h264WithAux + QStringList{"a=rtpmap:100 VP8/90000"})
                                  << WebcamPreviewCodec::h264 << false;
        // Codec and payload match, yet port 0 means the section is rejected, so no video would
        // flow.
        QTest::newRow("port 0") << sdpWithVideo(QStringLiteral("m=video 0 UDP/TLS/RTP/SAVPF 96"),
                                                {"a=rtpmap:96 H264/90000"})
                                << WebcamPreviewCodec::h264 << false;
        QTest::newRow("wrong codec") << sdpWithVideo(QStringLiteral("m=video 9 UDP/TLS/RTP/SAVPF 96"),
                                                     {"a=rtpmap:96 H264/90000"})
                                     << WebcamPreviewCodec::vp8 << false;
        // Payload 101 has no rtpmap, so its codec can't be told, and the description is refused
        // instead of the payload being passed over.
        QTest::newRow("payload without rtpmap")
            << sdpWithVideo(QStringLiteral("m=video 9 UDP/TLS/RTP/SAVPF 96 101"), {"a=rtpmap:96 VP8/90000"})
            << WebcamPreviewCodec::vp8 << false;
        // Helper formats alone are not enough: at least one payload must be the requested codec
        // itself.
        QTest::newRow("only rtx") << sdpWithVideo(QStringLiteral("m=video 9 UDP/TLS/RTP/SAVPF 97"),
                                                  {"a=rtpmap:97 rtx/90000"})
                                  << WebcamPreviewCodec::vp8 << false;
        // Both sections carry the right codec; their number is the reason for the refusal.
        QTest::newRow("two video sections")
            << sdpWithVideo(
                   QStringLiteral("m=video 9 UDP/TLS/RTP/SAVPF 96"),
                   {"a=rtpmap:96 VP8/90000", "m=video 9 UDP/TLS/RTP/SAVPF 97", "a=rtpmap:97 VP8/90000"})
            << WebcamPreviewCodec::vp8 << false;
        // Payload numbers hold within one section. The second 96 belongs to the application
        // section and must not turn the video's VP8 into H264.
        QTest::newRow("rtpmap of another section ignored")
            << sdpWithVideo(
                   QStringLiteral("m=video 9 UDP/TLS/RTP/SAVPF 96"),
                   {"a=rtpmap:96 VP8/90000", "m=application 9 UDP/DTLS/SCTP 5000", "a=rtpmap:96 H264/90000"})
            << WebcamPreviewCodec::vp8 << true;
    }
    // A refusal must also have the right form: status 422 and the mismatch code are compared in
    // the handler, so a row can't pass on some other protocol error.
    void verifiesSdpCodec() {
        QFETCH(QString, sdp);
        QFETCH(WebcamPreviewCodec, codec);
        QFETCH(bool, accepted);
        bool passed = true;
        try {
            verifySdpCodec(sdp, codec, QStringLiteral("capture answer"), false);
        } catch (const WebcamProtocolError &error) {
            QCOMPARE(error.httpStatus(), 422);
            QCOMPARE(error.code(), QStringLiteral("preview-codec-mismatch"));
            passed = false;
        }
        QCOMPARE(passed, accepted);
    }

    void codecLines() {
        // Has to exist before the calls whose messages are checked.
        LogCapture capture;
        const QString sdp = sdpWithVideo(QStringLiteral("m=video 9 UDP/TLS/RTP/SAVPF 96 97 98"),
                                         {"a=rtpmap:96 H264/90000", "a=fmtp:96 packetization-mode=1",
                                          "a=rtpmap:97 rtx/90000", "a=fmtp:97 apt=96"});
        // Payload 98 stands in the m= line without an rtpmap. It is logged as unknown and causes
        // the exception; the warning is written even though the call throws.
        QVERIFY_THROWS_EXCEPTION(
            WebcamProtocolError,
            verifySdpCodec(sdp, WebcamPreviewCodec::h264, QStringLiteral("capture answer"), false));
        QCOMPARE(capture.messages(QStringLiteral("WebcamCodec"), LogLevel::Warning),
                 QStringList{"[Codec] capture answer requested=H.264 codecs=96:h264[packetization-mode=1], "
                             "97:rtx[apt=96], 98:unknown accepted=false"});
        capture.clear();
        verifySdpCodec(validOffer, WebcamPreviewCodec::vp8, QStringLiteral("controller offer"), false);
        QVERIFY(capture.records().isEmpty()); // accepted and not profiling: silent
        // The last argument turns profiling on, and then an accepted check is logged too, as Info
        // instead of Warning.
        verifySdpCodec(validOffer, WebcamPreviewCodec::vp8, QStringLiteral("controller offer"), true);
        QCOMPARE(capture.messages(QStringLiteral("WebcamCodec"), LogLevel::Info),
                 QStringList{"[Codec] controller offer requested=VP8 codecs=96:vp8 accepted=true"});

        capture.clear();
        // The parameters are written with a space after the semicolon, while the expected log line
        // has none, so the label is built from the parsed form and not copied.
        const QList<CodecCapability> offered{
            h264(QStringLiteral("packetization-mode=1; profile-level-id=42e01f")),
            {QStringLiteral("video/VP8"), std::nullopt, 90000}};
        logCodecChoice(QStringLiteral("capture"), WebcamPreviewCodec::h264, 1280, 720, 30, offered,
                       offered.mid(0, 1), false);
        QVERIFY(capture.records().isEmpty());
        logCodecChoice(QStringLiteral("capture"), WebcamPreviewCodec::h264, 1280, 720, 30, offered,
                       offered.mid(0, 1), true);
        QCOMPARE(
            capture.messages(QStringLiteral("WebcamCodec"), LogLevel::Info),
            QStringList{"[Codec] capture requested=H.264 size=1280x720@30 available=video/H264[packetization-"
                        "mode=1;profile-level-id=42e01f], video/VP8 selected=video/H264[packetization-mode=1;"
                        "profile-level-id=42e01f]"});
    }

    // The answering side keeps the offer's payload type and parameters for the codec it prefers.
    void matchesOfferedPayloads() {
        // Four payloads that differ in one respect each: 102 has the wrong packetization mode, 103
        // is constrained baseline 4.0, 104 is high profile and 120 is VP8. The matches below can
        // thus be told apart by number.
        const QString offer = sdpWithVideo(
            QStringLiteral("m=video 9 UDP/TLS/RTP/SAVPF 102 103 104 120"),
            {"a=rtpmap:102 H264/90000", "a=fmtp:102 packetization-mode=0;profile-level-id=42e01f",
             "a=rtpmap:103 H264/90000", "a=fmtp:103 packetization-mode=1;profile-level-id=42e028",
             "a=rtpmap:104 H264/90000", "a=fmtp:104 packetization-mode=1;profile-level-id=640c1f",
             "a=rtpmap:120 VP8/90000", "a=mid:video0", "a=msid:camera track"});
        const QList<SdpPayload> payloads = videoPayloads(offer);
        QCOMPARE(payloads.size(), 4);
        // Entries follow the order of the m= line, so index 1 is 103. Each joins the rtpmap and
        // fmtp lines of its number.
        QCOMPARE(payloads[1],
                 (SdpPayload{103, "H264", 90000, "packetization-mode=1;profile-level-id=42e028"}));
        const auto exact = matchOfferedPayload(
            payloads, {h264(QStringLiteral("packetization-mode=1;profile-level-id=42e028"))});
        QCOMPARE(exact ? exact->payloadType : -1, 103);
        // Same profile at another level: the offer's entry is kept.
        const auto sameProfile = matchOfferedPayload(
            payloads, {h264(QStringLiteral("packetization-mode=1;profile-level-id=42e01f"))});
        QCOMPARE(sameProfile ? sameProfile->payloadType : -1, 103);
        // Main profile is offered by none of the entries, and a different profile is no
        // substitute, so the result is empty.
        QVERIFY(!matchOfferedPayload(payloads,
                                     {h264(QStringLiteral("packetization-mode=1;profile-level-id=4d001f"))}));
        // VP8 has no parameters to compare; the codec name is enough.
        const auto vp8 = matchOfferedPayload(payloads, {{QStringLiteral("video/VP8"), std::nullopt, 90000}});
        QCOMPARE(vp8 ? vp8->payloadType : -1, 120);

        // Section indexes start at 0 and count m= lines. The offer has one, so index 1 gives no
        // value instead of an error.
        QCOMPARE(midOfMLine(offer, 0), std::optional<QString>(QStringLiteral("video0")));
        QCOMPARE(midOfMLine(offer, 1), std::nullopt);
        QCOMPARE(mlineOfMid(offer, QStringLiteral("video0")), std::optional<int>(0));
        // The msid attribute holds a stream and a track name, "camera track"; the first word is
        // returned.
        QCOMPARE(msidStreamOfMLine(offer, 0), std::optional<QString>(QStringLiteral("camera")));
    }
};

// Needs no display, as this main creates a QCoreApplication and no GUI application.
QTEST_GUILESS_MAIN(TestMediaSdp)
#include "tst_media_sdp.moc"
