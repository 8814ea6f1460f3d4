/*
 * Pins down the building blocks of the webcam protocol: strict JSON decoding, canonical output,
 * typed readers, UTC timestamps, error codes and tokens. Most checks are tables in which a row
 * gives an input and the exact result or error message; failureOf runs the call and turns a thrown
 * failure into text, which is empty when nothing is thrown. The messages are compared literally,
 * so rewording one means changing its rows as well. Reader tests parse their input with plain
 * Json::parse, which keeps the decoder's own rules out of their results. The slots share no state
 * and can run in any order.
 */
#include "webcam/protocol/camera_error_code.h"
#include "webcam/protocol/protocol_error_reply.h"
#include "webcam/protocol/protocol_json.h"
#include "webcam/protocol/protocol_readers.h"
#include "webcam/protocol/stable_error_codes.h"
#include "webcam/protocol/tokens.h"
#include "webcam/protocol/webcam_session_phase.h"
#include "webcam/protocol_test_support.h"

#include <QSet>
#include <QTest>

using namespace protocol_test;

namespace {

// Gives the decoder a byte array, so raw and even invalid UTF-8 reaches it unchanged.
Json decoded(const QByteArray &text) {
    return decodeProtocolJson(text);
}

} // namespace

// A slot whose name also exists with _data runs once per row of that function, and the row's name
// appears in a failure report.
class TestProtocolPrimitives : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void decoder_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("message");
        // Stays empty and marks the rows that must decode without a failure.
        const QString ok;
        const QString invalidJson = QStringLiteral("Invalid JSON");
        const QString shape = QStringLiteral("Invalid object shape");
        QTest::newRow("object") << QByteArray(R"( {"a":[1,2.5,"x",null,true]} )") << ok;
        // Sixteen levels is the deepest nesting accepted; the row with 17 has the same shape and
        // fails.
        QTest::newRow("16 levels") << QByteArray(16, '[') + QByteArray(16, ']') << ok;
        // Keys need to be unique within one object, not across the document.
        QTest::newRow("same key in sibling objects") << QByteArray(R"([{"a":1},{"a":2}])") << ok;
        QTest::newRow("not JSON") << QByteArray("{a:1}") << invalidJson;
        QTest::newRow("empty") << QByteArray() << invalidJson;
        QTest::newRow("trailing text") << QByteArray("{} x") << invalidJson;
        QTest::newRow("two values") << QByteArray("{}{}") << invalidJson;
        // 0xC3 announces a two-byte character, but 0x28 is no continuation byte.
        QTest::newRow("invalid UTF-8 in text") << QByteArray("[\"\xc3\x28\"]") << invalidJson;
        // 0xC0 0xAF is a two-byte spelling of "/", which UTF-8 forbids because a character may
        // have just one encoding.
        QTest::newRow("overlong UTF-8") << QByteArray("[\"\xc0\xaf\"]") << invalidJson;
        // The bytes are a valid character here, but JSON allows such characters only inside text.
        QTest::newRow("UTF-8 outside text") << QByteArray("[\xe2\x82\xac]") << invalidJson;
        // The escape is well formed, but half a surrogate pair has no UTF-8 form, so the text
        // could not be stored.
        QTest::newRow("lone surrogate escape") << QByteArray(R"(["\ud800"])") << invalidJson;
        QTest::newRow("raw control character") << QByteArray("[\"a\tb\"]") << invalidJson;
        // The largest double is about 1.8e308; the value must be refused, not turned into
        // infinity.
        QTest::newRow("number overflowing a double") << QByteArray("[1e400]") << invalidJson;
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF{}") << invalidJson;
        QTest::newRow("byte-order mark only") << QByteArray("\xEF\xBB\xBF") << invalidJson;
        QTest::newRow("17 levels") << QByteArray(17, '[') + QByteArray(17, ']') << invalidJson;
        // The depth limit has to act while reading. Descending a million levels first could
        // exhaust the stack before any check of the result.
        QTest::newRow("a million levels") << QByteArray(1000000, '[') << invalidJson;
        QTest::newRow("deep objects") << QByteArray(R"({"a":)").repeated(100000) << invalidJson;
        // Fails even though both values are equal: the key alone counts. The text is valid JSON,
        // so it gets the shape message, not the syntax one.
        QTest::newRow("duplicate key") << QByteArray(R"({"a":1,"a":1})") << shape;
        QTest::newRow("duplicate nested key") << QByteArray(R"({"p":{"x":1,"y":2,"x":3}})") << shape;
        QTest::newRow("duplicate key in a list") << QByteArray(R"([1,{"k":{},"k":{}}])") << shape;
    }
    void decoder() {
        QFETCH(QByteArray, text);
        QFETCH(QString, message);
        QCOMPARE(failureOf([&] { decoded(text); }), message);
    }

    // Member order is kept, with "z" still before "a". 7.0 stays a floating-point number, and
    // 18446744073709551615, which is 2^64 - 1, stays exact where a double would round it.
    void decoderKeepsOrderAndValues() {
        const Json value = decoded(R"({"z":1,"a":{"y":[7.0,-3,18446744073709551615],"b":"\u00e9"}})");
        QCOMPARE(QByteArray::fromStdString(value.dump()),
                 QByteArray(R"({"z":1,"a":{"y":[7.0,-3,18446744073709551615],"b":"é"}})"));
        QCOMPARE(decodeProtocolJson(QStringLiteral("[\"\u00e9\"]")).at(0).get<std::string>(),
                 std::string("é"));
    }

    // Canonical text makes equal values compare equal as text: keys are sorted in objects at every
    // depth and blanks are absent, but lists stay as they are because their order has meaning.
    void canonicalJson_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("canonical");
        QTest::newRow("sorted at every level")
            << QByteArray(R"({"b":1,"a":{"d":[{"z":0,"y":1}],"c":null}})")
            << QStringLiteral(R"({"a":{"c":null,"d":[{"y":1,"z":0}]},"b":1})");
        QTest::newRow("lists keep their order") << QByteArray("[3,1,2]") << QStringLiteral("[3,1,2]");
        // UTF-16 order puts a supplementary character (surrogates D800..) before U+FF5E.
        QTest::newRow("UTF-16 code unit order")
            << QByteArray("{\"\xef\xbd\x9e\":1,\"\xf0\x9f\x93\xb7\":2,\"Z\":3}")
            << QString::fromUtf8("{\"Z\":3,\"\xf0\x9f\x93\xb7\":2,\"\xef\xbd\x9e\":1}");
        QTest::newRow("scalar") << QByteArray("\"x\"") << QStringLiteral("\"x\"");
    }
    void canonicalJson() {
        QFETCH(QByteArray, text);
        QFETCH(QString, canonical);
        // The leading :: is needed because this slot has the same name and would hide the global
        // function.
        QCOMPARE(::canonicalJson(decoded(text)), canonical);
    }

    // The first column selects the reader in primitives(), the second is JSON text, so text values
    // carry their own quotes. An empty message means that the reader accepts the value.
    void primitives_data() {
        QTest::addColumn<QString>("primitive");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("message");
        const auto add = [](const char *name, const char *primitive, const QByteArray &value,
                            const char *message) {
            QTest::newRow(name) << QString::fromLatin1(primitive) << value << QString::fromLatin1(message);
        };
        add("object", "object", "{}", "");
        add("list is no object", "object", "[]", "Invalid object");
        add("text is no object", "object", "\"{}\"", "Invalid object");
        add("opaque id", "opaqueId", "\"0123456789abcdef0123456789abcdef\"", "");
        add("opaque id upper case", "opaqueId", "\"0123456789ABCDEF0123456789abcdef\"", "Invalid opaque ID");
        add("opaque id 31", "opaqueId", "\"0123456789abcdef0123456789abcde\"", "Invalid opaque ID");
        add("opaque id 33", "opaqueId", "\"0123456789abcdef0123456789abcdef0\"", "Invalid opaque ID");
        // 31 digits and a line end make 32 characters, so the length is right and only the check
        // of each character can refuse it.
        add("opaque id line end", "opaqueId", "\"0123456789abcdef0123456789abcde\\n\"", "Invalid opaque ID");
        add("opaque id number", "opaqueId", "1", "Invalid opaque ID");
        // 43 and 86 are the shortest and longest lengths accepted; the rows with 42 and 87 lie
        // just outside.
        add("token 43", "token", quoted(QString(43, QLatin1Char('a'))), "");
        add("token 86", "token", quoted(QString(86, QLatin1Char('-'))), "");
        add("token 42", "token", quoted(QString(42, QLatin1Char('a'))), "Invalid token");
        add("token 87", "token", quoted(QString(87, QLatin1Char('_'))), "Invalid token");
        // 42 letters and one more character give the valid length 43, which leaves the character
        // itself as the reason for the failure. The same holds for the padding row.
        add("token with slash", "token", quoted(QString(42, QLatin1Char('a')) + QLatin1Char('/')),
            "Invalid token");
        add("token with padding", "token", quoted(QString(42, QLatin1Char('a')) + QLatin1Char('=')),
            "Invalid token");
        add("token null", "token", "null", "Invalid token");
        add("digest", "digest", quoted(QString(64, QLatin1Char('f'))), "");
        add("digest upper case", "digest", quoted(QString(64, QLatin1Char('F'))), "Invalid digest");
        add("digest 63", "digest", quoted(QString(63, QLatin1Char('f'))), "Invalid digest");
        add("digest 65", "digest", quoted(QString(65, QLatin1Char('f'))), "Invalid digest");
        add("int", "int", "5", "");
        // What counts is the value, not the spelling: 5.0 and 1e1 are whole numbers, 5.5 is not.
        add("int written as 5.0", "int", "5.0", "");
        add("int 1e1", "int", "1e1", "");
        add("int 5.5", "int", "5.5", "Invalid integer");
        add("int as text", "int", "\"5\"", "Invalid integer");
        add("int boolean", "int", "true", "Invalid integer");
        add("int null", "int", "null", "Invalid integer");
        // The bounds are 0 and 10, both included. A whole number outside them gets its own
        // message, apart from a value that is no integer.
        add("int below", "int", "-1", "Integer outside bounds");
        add("int above", "int", "11", "Integer outside bounds");
        // Both edges, also through the floating-point path.
        add("int at min", "int", "0", "");
        add("int at max", "int", "10", "");
        add("int 10.0", "int", "10.0", "");
        add("int 11.0", "int", "11.0", "Integer outside bounds");
        add("int -1.0", "int", "-1.0", "Integer outside bounds");
        // 2^64 - 1 would become -1 or worse in a careless signed conversion; it must be judged by
        // its true size.
        add("int huge", "int", "18446744073709551615", "Integer outside bounds");
        // Whole, but far beyond any integer type, so the range has to be checked before the
        // conversion.
        add("int huge float", "int", "1e300", "Integer outside bounds");
        add("text", "text", "\"abc\"", "");
        // The limit of 4 counts characters: four of these take 8 UTF-16 units or 16 bytes of UTF-8
        // and still fit.
        add("text at max", "text", quoted(QString::fromUtf8("\xf0\x9f\x98\x80").repeated(4)), "");
        add("text too long", "text", "\"abcde\"", "Invalid bounded text");
        add("text empty", "text", "\"\"", "Invalid bounded text");
        add("text newline", "text", "\"a\\nb\"", "Invalid bounded text");
        // Refused are the controls below U+0020 and DEL. U+0085, a control from the upper range,
        // is accepted further down, and so is a single space.
        add("text DEL", "text", "\"\\u007f\"", "Invalid bounded text");
        add("text unit separator", "text", "\"\\u001f\"", "Invalid bounded text");
        add("text space", "text", "\" \"", "");
        add("text C1 control", "text", "\"\\u0085\"", "");
        add("text not text", "text", "4", "Invalid bounded text");
        add("enum", "enum", "\"windingDown\"", "");
        add("enum other case", "enum", "\"WindingDown\"", "Invalid enum");
        // Names are the only accepted form; the numeric position of a value is not.
        add("enum number", "enum", "2", "Invalid enum");
        add("stable error", "stableError", "\"rate-limited\"", "");
        // A code the program uses itself but that is not in the stable list, so it may not arrive
        // from the other side. stableCodes() checks the same split.
        add("controller's own code", "stableError", "\"startup-canceled\"", "Invalid stable error");
        // Nothing is trimmed before the comparison.
        add("stable error padded", "stableError", "\" webcam-busy\"", "Invalid stable error");
        add("boolean", "bool", "false", "");
        add("boolean as number", "bool", "0", "Invalid boolean");
        add("boolean as text", "bool", "\"true\"", "Invalid boolean");
    }
    void primitives() {
        QFETCH(QString, primitive);
        QFETCH(QByteArray, value);
        QFETCH(QString, message);
        // Parsed outside failureOf, so malformed text in a row surfaces as an exception and cannot
        // be mistaken for the reader's message.
        const Json json = Json::parse(value.toStdString());
        // A primitive name used in the table needs a branch here. The branches also fix the limits
        // the rows count on: 0 to 10 for integers and 4 for text.
        QCOMPARE(failureOf([&] {
                     if (primitive == QLatin1String("object"))
                         requireObject(json);
                     else if (primitive == QLatin1String("opaqueId"))
                         parseOpaqueId(json);
                     else if (primitive == QLatin1String("token"))
                         parseToken(json);
                     else if (primitive == QLatin1String("digest"))
                         parseDigest(json);
                     else if (primitive == QLatin1String("int"))
                         readBoundedInt(json, 0, 10);
                     else if (primitive == QLatin1String("text"))
                         readBoundedText(json, 4);
                     else if (primitive == QLatin1String("enum"))
                         parseEnumByName<WebcamSessionPhase>(json);
                     else if (primitive == QLatin1String("stableError"))
                         parseStableErrorCode(json);
                     else if (primitive == QLatin1String("bool"))
                         readBool(json);
                 }),
                 message);
    }

    // The first list names required keys, the second optional ones. With "a" required and "b" and
    // "c" optional, the missing "c" is fine; without the second list "b" is an unexpected key, and
    // a required "c" that is absent fails with the same message.
    void keySets() {
        const Json value = Json::parse(R"({"a":1,"b":2})");
        QCOMPARE(failureOf([&] { requireKeys(value, {"a", "b"}); }), QString());
        QCOMPARE(failureOf([&] { requireKeys(value, {"a"}, {"b", "c"}); }), QString());
        QCOMPARE(failureOf([&] { requireKeys(value, {"a"}); }), QStringLiteral("Invalid object shape"));
        QCOMPARE(failureOf([&] {
                     requireKeys(value, {"a", "b", "c"});
                 }),
                 QStringLiteral("Invalid object shape"));
        QVERIFY(isOpaqueId(QStringLiteral("0123456789abcdef0123456789abcdef")));
        // Right length, but the last digit is upper case.
        QVERIFY(!isOpaqueId(QStringView(u"0123456789abcdef0123456789abcdeF")));
    }

    // Whole milliseconds are written with three fraction digits, anything finer with six: .120
    // against .120457. Years beyond 9999 get a plus sign and six digits.
    void timestamps_data() {
        QTest::addColumn<qint64>("micros");
        QTest::addColumn<QString>("text");
        QTest::newRow("milliseconds")
            << qint64(1772352309120000) << QStringLiteral("2026-03-01T08:05:09.120Z");
        QTest::newRow("microseconds")
            << qint64(1772352309120457) << QStringLiteral("2026-03-01T08:05:09.120457Z");
        QTest::newRow("epoch") << qint64(0) << QStringLiteral("1970-01-01T00:00:00.000Z");
        // One microsecond before the epoch belongs to the previous day, so the division has to
        // round down, not toward zero.
        QTest::newRow("before the epoch") << qint64(-1) << QStringLiteral("1969-12-31T23:59:59.999999Z");
        QTest::newRow("leap day") << qint64(1709164800000000) << QStringLiteral("2024-02-29T00:00:00.000Z");
        // The value lies 731 days before 0001-01-01: 366 for the leap year 0 and 365 for the year
        // -1. Years are therefore counted with a year zero.
        QTest::newRow("year 1 BC") << qint64(-62198755200000000)
                                   << QStringLiteral("-0001-01-01T00:00:00.000Z");
        QTest::newRow("year 10000") << qint64(253402300800000000)
                                    << QStringLiteral("+010000-01-01T00:00:00.000Z");
    }
    // Runs both directions, so the formatter's text must be read back to the same microsecond.
    void timestamps() {
        QFETCH(qint64, micros);
        QFETCH(QString, text);
        QCOMPARE(formatUtcTimestamp(UtcTime::fromMicros(micros)), text);
        QCOMPARE(parseUtcTimestamp(Json(text.toStdString())).micros(), micros);
    }

    // The parser takes exactly the text the formatter would write, which gives an instant a single
    // spelling. Other ISO 8601 forms of the same moment are refused.
    void timestampRejects_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("message");
        const QString utc = QStringLiteral("Invalid UTC timestamp");
        QTest::newRow("no fraction") << QByteArray("\"2026-03-01T08:05:09Z\"") << utc;
        QTest::newRow("two fraction digits") << QByteArray("\"2026-03-01T08:05:09.12Z\"") << utc;
        // The formatter would write .120 for this moment, so the six-digit form is a second
        // spelling.
        QTest::newRow("zero microseconds written") << QByteArray("\"2026-03-01T08:05:09.120000Z\"") << utc;
        QTest::newRow("offset") << QByteArray("\"2026-03-01T09:05:09.120+01:00\"") << utc;
        QTest::newRow("no zone") << QByteArray("\"2026-03-01T08:05:09.120\"") << utc;
        QTest::newRow("lower-case z") << QByteArray("\"2026-03-01T08:05:09.120z\"") << utc;
        QTest::newRow("space separator") << QByteArray("\"2026-03-01 08:05:09.120Z\"") << utc;
        // 2026 is not a leap year; a lenient parser might roll the date over to 1 March.
        QTest::newRow("no leap day") << QByteArray("\"2026-02-29T08:05:09.120Z\"") << utc;
        QTest::newRow("hour 24") << QByteArray("\"2026-03-01T24:00:00.000Z\"") << utc;
        QTest::newRow("second 60") << QByteArray("\"2026-03-01T08:05:60.000Z\"") << utc;
        QTest::newRow("six-digit year in range") << QByteArray("\"+002026-03-01T08:05:09.120Z\"") << utc;
        QTest::newRow("plus on a four-digit year") << QByteArray("\"+2026-03-01T08:05:09.120Z\"") << utc;
        QTest::newRow("date only") << QByteArray("\"2026-03-01\"") << utc;
        // The last digit of the seconds is U+0669, a digit to Unicode-aware checks but not one of
        // 0 to 9.
        QTest::newRow("arabic-indic digits") << QByteArray("\"2026-03-01T08:05:0\xd9\xa9.120Z\"") << utc;
        QTest::newRow("empty") << QByteArray("\"\"") << utc;
        // Values that are not text fail earlier and with a shorter message than badly written
        // text.
        QTest::newRow("not text") << QByteArray("1772352309120") << QStringLiteral("Invalid timestamp");
        QTest::newRow("null") << QByteArray("null") << QStringLiteral("Invalid timestamp");
    }
    void timestampRejects() {
        QFETCH(QByteArray, value);
        QFETCH(QString, message);
        QCOMPARE(failureOf([&] { parseUtcTimestamp(Json::parse(value.toStdString())); }), message);
    }

    void stableCodes() {
        // The size is written out twice, here and for the set below, so adding or removing a code
        // has to be confirmed in both places.
        QCOMPARE(stableErrorCodes.size(), size_t(41));
        // A set drops duplicates, so a repeated code would leave fewer than 41 entries.
        QSet<QString> unique;
        for (std::string_view code : stableErrorCodes)
            unique.insert(QString::fromLatin1(code.data(), qsizetype(code.size())));
        QCOMPARE(unique.size(), 41);
        // The first and last entries are fixed as well, which catches a list that was reordered at
        // its ends.
        QCOMPARE(stableErrorCodes.front(), std::string_view("preview-codec-unavailable"));
        QCOMPARE(stableErrorCodes.back(), std::string_view("rate-limited"));
        QVERIFY(isStableErrorCode(QStringView(u"artifact-too-large")));
        // Codes the program uses on its own side; they must stay out of the stable list.
        for (const char *own :
             {"connection-timeout", "startup-canceled", "connection-failed", "connection-untrusted"})
            QVERIFY(!isStableErrorCode(QString::fromLatin1(own)));
        QVERIFY(!isStableErrorCode(QStringView(u"Webcam-busy")));
    }

    void protocolError() {
        const WebcamProtocolError error(404, QStringLiteral("session-not-found"));
        QCOMPARE(error.httpStatus(), 404);
        QCOMPARE(error.code(), QStringLiteral("session-not-found"));
        QCOMPARE(error.toText(), QStringLiteral("Webcam protocol failure (session-not-found)"));
        // Code that catches the error as a std::exception sees the same text as code that calls
        // toText().
        QCOMPARE(QString::fromUtf8(error.what()), error.toText());
    }

    // The body is compared byte for byte, so "message" has to come before "code", and both carry
    // the code. The headers are looked up one by one, so their order is free, but their names must
    // be in lower case.
    void errorReply() {
        const HttpResponse reply =
            protocolErrorReply(WebcamProtocolError(409, QStringLiteral("webcam-busy")));
        QCOMPARE(reply.status, 409);
        QCOMPARE(reply.body, QByteArray(R"({"message":"webcam-busy","code":"webcam-busy"})"));
        const QList<QPair<QByteArray, QByteArray>> expected{{"content-type", "application/json"},
                                                            {"cache-control", "no-store"},
                                                            {"x-content-type-options", "nosniff"}};
        for (const auto &header : expected)
            QVERIFY2(reply.headers.contains(header), header.first.constData());
    }

    // Capture errors pass their own code through. For platform errors the code and the message are
    // both searched for known words, without regard to case, and what matches nothing becomes
    // camera-unavailable, as does a time-out.
    void cameraErrorCodes_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("expected");
        // The slot compares kind with the numbers 0 and 1, so the order of these names must not
        // change.
        enum { camera, platform, timeout };
        QTest::newRow("capture error keeps its code")
            << int(camera) << "camera-disconnected" << QString() << "camera-disconnected";
        QTest::newRow("access denied")
            << int(platform) << "CameraAccessDenied" << QString() << "camera-permission-denied";
        QTest::newRow("not allowed") << int(platform) << "NotAllowedError"
                                     << "x"
                                     << "camera-permission-denied";
        QTest::newRow("busy in message") << int(platform) << "openFailed"
                                         << "The device is BUSY"
                                         << "camera-in-use";
        QTest::newRow("in use") << int(platform) << "openFailed"
                                << "camera in use"
                                << "camera-in-use";
        QTest::newRow("not readable") << int(platform) << "NotReadableError" << QString() << "camera-in-use";
        // Both words match here, one in the code and one in the message. The permission test has
        // to come first for this result.
        QTest::newRow("permission wins over busy") << int(platform) << "busy"
                                                   << "permission"
                                                   << "camera-permission-denied";
        QTest::newRow("other platform error") << int(platform) << "openFailed"
                                              << "no frames"
                                              << "camera-unavailable";
        QTest::newRow("time-out") << int(timeout) << QString() << QString() << "camera-unavailable";
    }
    void cameraErrorCodes() {
        QFETCH(int, kind);
        QFETCH(QString, code);
        QFETCH(QString, message);
        QFETCH(QString, expected);
        // The function under test takes an exception pointer, so one call covers unrelated error
        // types; the pointer keeps the type of the error it was made from.
        std::exception_ptr failure;
        if (kind == 0)
            failure = std::make_exception_ptr(CameraError(code));
        else if (kind == 1)
            failure = std::make_exception_ptr(PlatformChannelError(code, message));
        else
            failure = std::make_exception_ptr(TimeoutError(QStringLiteral("open")));
        QCOMPARE(cameraErrorCode(failure), expected);
    }

    // Permission maps to 403, a camera in use to 409 and the others here to 422. A code outside
    // the stable list, such as gst-error, is replaced before it can reach the peer, which would
    // refuse it.
    void protocolErrorsFromCapture_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("expected");
        QTest::newRow("permission") << "camera-permission-denied" << 403 << "camera-permission-denied";
        QTest::newRow("in use") << "camera-in-use" << 409 << "camera-in-use";
        QTest::newRow("profile") << "unsupported-camera-profile" << 422 << "unsupported-camera-profile";
        QTest::newRow("not a stable code") << "gst-error" << 422 << "camera-unavailable";
    }
    void protocolErrorsFromCapture() {
        QFETCH(QString, code);
        QFETCH(int, status);
        QFETCH(QString, expected);
        const WebcamProtocolError error = protocolErrorFromCaptureCode(CameraError(code));
        QCOMPARE(error.httpStatus(), status);
        QCOMPARE(error.code(), expected);
    }

    // A new token has the shortest valid length and no padding, and two calls in a row must
    // differ.
    void tokens() {
        const QString token = newToken();
        QCOMPARE(token.size(), 43);
        QVERIFY(!token.contains(QLatin1Char('=')));
        QVERIFY(isValidToken(token));
        QVERIFY(newToken() != token);
        QVERIFY(!isValidToken(QStringView(u"abc")));
        QVERIFY(!isValidToken(QString(42, QLatin1Char('a'))));
        QVERIFY(isValidToken(QString(43, QLatin1Char('a'))));
        QVERIFY(isValidToken(QString(86, QLatin1Char('a'))));
        QVERIFY(!isValidToken(QString(87, QLatin1Char('a'))));
        // The length is right and the character is a letter, so this fails only if the check is
        // limited to the ASCII alphabet of tokens.
        QVERIFY(!isValidToken(QString(43, QChar(0x00e9))));
    }

    // The header must be "Bearer", one blank and a valid token, with nothing after it. An empty
    // token column means that no token may be found.
    void bearer_data() {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QString>("token");
        const QByteArray token(43, 'k');
        QTest::newRow("bearer") << "Bearer " + token << QString::fromLatin1(token);
        QTest::newRow("longest") << "Bearer " + QByteArray(86, '_') << QString(86, QLatin1Char('_'));
        QTest::newRow("missing") << QByteArray() << QString();
        QTest::newRow("lower-case scheme") << "bearer " + token << QString();
        // The second blank counts as part of the token, where it is not an allowed character.
        QTest::newRow("two blanks") << "Bearer  " + token << QString();
        QTest::newRow("42 characters") << "Bearer " + token.left(42) << QString();
        QTest::newRow("trailing blank") << "Bearer " + token + ' ' << QString();
        QTest::newRow("other scheme") << "Basic " + token << QString();
        QTest::newRow("scheme only") << QByteArray("Bearer ") << QString();
    }
    void bearer() {
        QFETCH(QByteArray, header);
        QFETCH(QString, token);
        const auto found = bearerToken(header);
        // A missing result and a present but empty one look the same here, so the next check tells
        // them apart.
        QCOMPARE(found.value_or(QString()), token);
        QCOMPARE(found.has_value(), !token.isEmpty());
    }

    // The rows check the result, not the timing. Inputs of different length are unequal, and
    // U+D800 and U+DC00 would both become the same replacement character in UTF-8, so the
    // comparison has to work on the original units.
    void constantTimeComparison_data() {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("equal");
        const QString token = QString(42, QLatin1Char('t'));
        QTest::newRow("equal") << token + 'x' << token + 'x' << true;
        QTest::newRow("last character differs") << token + 'x' << token + 'y' << false;
        QTest::newRow("different length") << token << token + 'x' << false;
        // Different unpaired surrogates must not compare equal through a lossy conversion.
        QTest::newRow("unpaired surrogates") << QString(QChar(0xd800)) << QString(QChar(0xdc00)) << false;
    }
    void constantTimeComparison() {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, equal);
        QCOMPARE(constantTimeEquals(a, b), equal);
    }
};

// Needs no display, since the slots run under a QCoreApplication. The moc code is included below
// because the class is declared in this source file.
QTEST_GUILESS_MAIN(TestProtocolPrimitives)
#include "tst_protocol_primitives.moc"
