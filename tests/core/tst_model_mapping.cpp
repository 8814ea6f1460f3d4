/*
 * Tests how the model types are read from JSON, written back, compared, hashed, copied with
 * changes and printed as text. Sample objects and matching JSON constants at the top are the
 * starting point for many tests, which swap one value in them so that this value alone explains
 * the result. Reading goes through decodeJson and a type's fromJson, and bad input must surface as
 * a MappingError. Enum names and UUID text are checked at the end. One test changes the TZ
 * environment variable, so it is saved once at the start and put back after each test.
 */
#include "core/model/capture_quality.h"
#include "core/model/device.h"
#include "core/model/device_type.h"
#include "core/model/favorite_device.h"
#include "core/model/log_entry.h"
#include "core/model/nearby_devices_state.h"
#include "core/model/network_state.h"
#include "core/model/pair_dto.h"
#include "core/model/record_entry.h"
#include "core/model/record_kind.h"
#include "core/model/record_status.h"
#include "core/model/register_dto.h"
#include "core/secure_random.h"

#include <QRegularExpression>
#include <QTest>
#include <ctime>
#include <limits>

namespace {

// Serves both as input and as the exact text expected from writing sampleDevice(), so its key
// order and the lack of spaces matter. The values must be kept equal to those in sampleDevice().
const QString deviceJson = QStringLiteral(
    R"({"ip":"10.0.0.2","port":41291,"fingerprint":"ab12","alias":"A","deviceModel":null,"deviceType":"mac"})");
// Holds null for each nullable field, because the writer puts out the key even when there is no
// value.
const QString registerJson =
    QStringLiteral(R"({"alias":"A","deviceModel":null,"deviceType":null,"fingerprint":"ab12","port":null,)"
                   R"("version":"W10"})");

Device sampleDevice() {
    return Device{.ip = QStringLiteral("10.0.0.2"),
                  .port = 41291,
                  .fingerprint = QStringLiteral("ab12"),
                  .alias = QStringLiteral("A"),
                  .deviceModel = std::nullopt,
                  .deviceType = DeviceType::mac};
}

// The five switches alternate between true and false, so two neighbours swapped while reading or
// writing would be noticed.
FavoriteDevice sampleFavorite() {
    return FavoriteDevice{.id = QStringLiteral("secret-id"),
                          .fingerprint = QStringLiteral("ab12"),
                          .ip = QStringLiteral("10.0.0.2"),
                          .port = 41291,
                          .alias = QStringLiteral("A"),
                          .deviceType = DeviceType::windows,
                          .deviceModel = QStringLiteral("Surface"),
                          .pairId = QStringLiteral("secret-pair"),
                          .allowViewWebcam = true,
                          .allowTakePhotos = false,
                          .allowRecordVideo = true,
                          .allowSelectWebcam = false,
                          .hideDevice = true,
                          .editedAlias = QStringLiteral("Office")};
}

// A valid record: reading validates every entry.
RecordEntry sampleRecord() {
    const QString id = QStringLiteral("0123456789abcdef0123456789abcdef");
    // This is 2024-03-05 09:00:01.123456 UTC. The last three digits are not zero, so the record
    // covers a time with microseconds, while the request (09:00:00) and completion (09:01:00)
    // times are whole seconds.
    const UtcTime capturedAt = UtcTime::fromMicros(1709629201123456);
    // The file names are derived, not typed in: the media name from alias, kind and capture time,
    // the poster name from the id. Changing one of these sources changes the names and the texts
    // expected in writtenJson and textForm.
    return RecordEntry{.schemaVersion = 1,
                       .id = id,
                       .kind = RecordKind::video,
                       .quality = CaptureQuality::high,
                       .status = RecordStatus::complete,
                       .requestedAt = UtcTime::fromMicros(1709629200000000),
                       .mediaFileName =
                           buildMediaFileName(QStringLiteral("A"), RecordKind::video, capturedAt),
                       .posterFileName = recordPosterFileName(id),
                       .fileSize = 1234,
                       .sha256 = QString(64, QLatin1Char('a')),
                       .capturedAt = capturedAt,
                       .completedAt = UtcTime::fromMicros(1709629260000000),
                       .captureFingerprint = QString(40, QLatin1Char('b')),
                       .captureAlias = QStringLiteral("A"),
                       .webcamName = QStringLiteral("Cam"),
                       .width = 1280,
                       .height = 720,
                       .durationMs = 5000,
                       .errorCode = std::nullopt};
}

// A Device's JSON with one key's value replaced by the given JSON text.
Json deviceWith(const char *key, const QString &valueJson) {
    // The value is itself parsed as JSON, so a string needs its own quotes: 12 puts in a number
    // and "12" with quotes puts in a string.
    Json json = decodeJson(deviceJson);
    json[key] = decodeJson(valueJson);
    return json;
}

// Turns a class name from a test row into a call of that type's reader. The result is thrown away
// since only an exception matters. For an unknown name QFAIL records a failure and returns from
// this helper alone.
void readAs(const QString &className, const QString &text) {
    const Json json = decodeJson(text);
    if (className == QLatin1String("Device"))
        Device::fromJson(json);
    else if (className == QLatin1String("RegisterDto"))
        RegisterDto::fromJson(json);
    else if (className == QLatin1String("PairDto"))
        PairDto::fromJson(json);
    else if (className == QLatin1String("FavoriteDevice"))
        FavoriteDevice::fromJson(json);
    else if (className == QLatin1String("RecordEntry"))
        RecordEntry::fromJson(json);
    else if (className == QLatin1String("NetworkState"))
        NetworkState::fromJson(json);
    else if (className == QLatin1String("NearbyDevicesState"))
        NearbyDevicesState::fromJson(json);
    else
        QFAIL("unknown class");
}

// Sends the value through real JSON text and back, not just through a Json object. Equal values
// must also hash alike under the same seed, here 7. A failed comparison marks the running test as
// failed but leaves only this helper, so the caller goes on with its next value.
template <Model T> void checkRoundTrip(const T &value) {
    const T back = T::fromJson(decodeJson(encodeJson(value.toJson())));
    QCOMPARE(back, value);
    QCOMPARE(qHash(back, 7), qHash(value, 7));
    QCOMPARE(back.toText(), value.toText());
}

// Lists the names of an enum in numeric order, and on the way checks that each name reads back as
// the value it came from. It relies on enumerators counting up from 0 without gaps, since the
// index is cast straight to the enum.
template <MappedEnum E> QStringList allNames() {
    QStringList names;
    for (size_t i = 0; i < EnumNames<E>::names.size(); ++i) {
        const auto value = static_cast<E>(i);
        // An empty list stands for a name that did not survive the trip; it cannot match the
        // expected names, so the caller's comparison fails.
        if (enumFromName<E>(enumName(value)) != value)
            return {};
        names.append(enumName(value));
    }
    return names;
}

} // namespace

class TestModelMapping : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs once before the first test. Whether TZ exists is kept apart from its text because
    // qgetenv returns an empty array for an unset variable as well as for an empty one, and the
    // two can mean different zones.
    void initTestCase() {
        hadTz_ = qEnvironmentVariableIsSet("TZ");
        savedTz_ = qgetenv("TZ");
    }
    // Qt Test calls this after each test function and each data row, also after a failure, so a
    // changed zone does not reach the next one.
    void cleanup() {
        if (hadTz_)
            qputenv("TZ", savedTz_);
        else
            qunsetenv("TZ");
        tzset();
    }

    void favoriteOptionalBooleans_data() {
        // The extra text goes in just before the closing brace, so a row that adds keys begins
        // with a comma.
        QTest::addColumn<QString>("extra");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<bool>("hidden");
        // A missing key and a null give the same defaults: the four permissions are on and the
        // device is not hidden.
        QTest::newRow("missing") << QString() << true << false;
        QTest::newRow("null") << QStringLiteral(
                                     R"(,"allowViewWebcam":null,"allowTakePhotos":null,)"
                                     R"("allowRecordVideo":null,"allowSelectWebcam":null,"hideDevice":null)")
                              << true << false;
        // Each value here is turned into the opposite of the default: 0 is false, the texts "no"
        // and "True" are false because only the exact text "true" counts, and 1 is true.
        QTest::newRow("given") << QStringLiteral(
                                      R"(,"allowViewWebcam":0,"allowTakePhotos":"no",)"
                                      R"("allowRecordVideo":false,"allowSelectWebcam":"True","hideDevice":1)")
                               << false << true;
    }
    void favoriteOptionalBooleans() {
        QFETCH(QString, extra);
        QFETCH(bool, allowed);
        QFETCH(bool, hidden);
        const auto device = FavoriteDevice::fromJsonText(
            QStringLiteral(R"({"id":"i","fingerprint":"f","ip":"10.0.0.2","port":1,"alias":"A",)"
                           R"("deviceType":"ios","deviceModel":null,"pairId":null)") +
            extra + QLatin1Char('}'));
        QCOMPARE(device.allowViewWebcam, allowed);
        QCOMPARE(device.allowTakePhotos, allowed);
        QCOMPARE(device.allowRecordVideo, allowed);
        QCOMPARE(device.allowSelectWebcam, allowed);
        QCOMPARE(device.hideDevice, hidden);
        QCOMPARE(device.editedAlias, std::nullopt);
    }

    void registerDtoNullableFieldsAbsent() {
        const auto dto = RegisterDto::fromJson(
            decodeJson(QStringLiteral(R"({"alias":"A","fingerprint":"f","version":"W10"})")));
        QCOMPARE(dto.port, std::nullopt);
        QCOMPARE(dto.deviceType, std::nullopt);
        QCOMPARE(dto.deviceModel, std::nullopt);
        // Writing adds what reading did without: three keys went in, six come out, the missing
        // ones as null.
        QCOMPARE(dto.toJsonText(), QStringLiteral(R"({"alias":"A","deviceModel":null,"deviceType":null,)"
                                                  R"("fingerprint":"f","port":null,"version":"W10"})"));
    }

    // Each row fails, and the error names the class and the path of the failing key.
    void readFailures_data() {
        QTest::addColumn<QString>("className");
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("named");
        QTest::newRow("no alias") << QStringLiteral("RegisterDto")
                                  << QStringLiteral(R"({"fingerprint":"f","version":"W10"})")
                                  << QStringLiteral("RegisterDto: alias");
        QTest::newRow("no fingerprint")
            << QStringLiteral("RegisterDto") << QStringLiteral(R"({"alias":"A","version":"W10"})")
            << QStringLiteral("RegisterDto: fingerprint");
        QTest::newRow("null version") << QStringLiteral("RegisterDto")
                                      << QStringLiteral(R"({"alias":"A","fingerprint":"f","version":null})")
                                      << QStringLiteral("RegisterDto: version");
        QTest::newRow("not an object")
            << QStringLiteral("RegisterDto") << QStringLiteral("[1]") << QStringLiteral("RegisterDto");
        // The missing key sits in the inner object, and its path is joined with dots from the
        // outside in: info, then alias.
        QTest::newRow("nested") << QStringLiteral("PairDto")
                                << QStringLiteral(
                                       R"({"info":{"fingerprint":"f","version":"W10"},"pairId":"p"})")
                                << QStringLiteral("info.alias");
        QTest::newRow("nested not an object")
            << QStringLiteral("PairDto") << QStringLiteral(R"({"info":"x","pairId":"p"})")
            << QStringLiteral("info");
        // For a map the element's key becomes part of the path. That key is an address with dots
        // of its own, so the path cannot be split at dots to get back the keys.
        QTest::newRow("map element")
            << QStringLiteral("NearbyDevicesState")
            << QStringLiteral(R"({"runningIps":[],"devices":{"10.0.0.2":{"ip":"10.0.0.2","port":"x",)"
                              R"("fingerprint":"f","alias":"A","deviceType":"mac"}},"scanningNow":false,)"
                              R"("discoverable":true})")
            << QStringLiteral("devices.10.0.0.2.port");
        QTest::newRow("set with null")
            << QStringLiteral("NearbyDevicesState")
            << QStringLiteral(R"({"runningIps":[null],"devices":{},"scanningNow":false,)"
                              R"("discoverable":true})")
            << QStringLiteral("runningIps");
        QTest::newRow("list not a list")
            << QStringLiteral("NetworkState")
            << QStringLiteral(R"({"localIps":"10.0.0.2","initialized":true})") << QStringLiteral("localIps");
        QTest::newRow("favorite without port")
            << QStringLiteral("FavoriteDevice")
            << QStringLiteral(R"({"id":"i","fingerprint":"f","ip":"1.2.3.4","alias":"A","deviceType":"mac"})")
            << QStringLiteral("port");
    }
    void readFailures() {
        QFETCH(QString, className);
        QFETCH(QString, json);
        QFETCH(QString, named);
        // Only a MappingError counts as the expected failure. The return in the handler is the
        // passing way out; getting past the try block means that bad input was accepted.
        try {
            readAs(className, json);
        } catch (const MappingError &e) {
            QVERIFY2(e.message().contains(named), qPrintable(e.message()));
            return;
        }
        QFAIL("read did not fail");
    }

    void recordEnumsFailOnUnknownNames_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        // These enums have no value to fall back on as DeviceType has, so an unknown name fails
        // the read. Names are matched with case: High is not high.
        QTest::newRow("kind gif") << QStringLiteral("kind") << QStringLiteral("gif");
        QTest::newRow("quality wrong case") << QStringLiteral("quality") << QStringLiteral("High");
        QTest::newRow("status unknown") << QStringLiteral("status") << QStringLiteral("done");
    }
    void recordEnumsFailOnUnknownNames() {
        QFETCH(QString, key);
        QFETCH(QString, value);
        Json json = sampleRecord().toJson();
        json[key.toStdString()] = value.toStdString();
        QVERIFY_THROWS_EXCEPTION(MappingError, RecordEntry::fromJson(json));
    }

    void deviceTypeUnknownNames_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<DeviceType>("expected");
        QTest::newRow("linux") << QStringLiteral(R"("linux")") << DeviceType::unknown;
        QTest::newRow("wrong case") << QStringLiteral(R"("Mac")") << DeviceType::unknown;
        // The number 2 is the position of mac in the enum, yet it does not read as mac: only names
        // are accepted, not positions.
        QTest::newRow("number") << QStringLiteral("2") << DeviceType::unknown;
        QTest::newRow("mac") << QStringLiteral(R"("mac")") << DeviceType::mac;
        QTest::newRow("thisDevice") << QStringLiteral(R"("thisDevice")") << DeviceType::thisDevice;
    }
    void deviceTypeUnknownNames() {
        QFETCH(QString, value);
        QFETCH(DeviceType, expected);
        QCOMPARE(Device::fromJson(deviceWith("deviceType", value)).deviceType, expected);
        Json dto = decodeJson(registerJson);
        dto["deviceType"] = decodeJson(value);
        // The field may be absent in this type, but a name it does not know still gives unknown,
        // not an absent value.
        QCOMPARE(RegisterDto::fromJson(dto).deviceType, expected);
    }

    void integerCoercion_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("text") << QStringLiteral(R"("12")") << true << qint64(12);
        // Halves are rounded away from zero, so 7.5 gives 8 and -7.5 gives -8, while 7.49 goes
        // down to 7.
        QTest::newRow("half up") << QStringLiteral("7.5") << true << qint64(8);
        QTest::newRow("negative half") << QStringLiteral("-7.5") << true << qint64(-8);
        QTest::newRow("below half") << QStringLiteral("7.49") << true << qint64(7);
        // Text is parsed as a number first and then rounded by the same rule: 2.5 becomes 3 and
        // 1e3 becomes 1000.
        QTest::newRow("decimal text") << QStringLiteral(R"("2.5")") << true << qint64(3);
        QTest::newRow("exponent text") << QStringLiteral(R"("1e3")") << true << qint64(1000);
        // This is 2^63 - 1, which a double cannot hold exactly. Going through a double would give
        // 2^63, one more than fits.
        QTest::newRow("largest") << QStringLiteral("9223372036854775807") << true
                                 << std::numeric_limits<qint64>::max();
        // From here on the read must fail, so the 0 in the last column goes unused.
        QTest::newRow("garbage text") << QStringLiteral(R"("abc")") << false << qint64(0);
        QTest::newRow("nan text") << QStringLiteral(R"("nan")") << false << qint64(0);
        QTest::newRow("empty text") << QStringLiteral(R"("")") << false << qint64(0);
        QTest::newRow("boolean") << QStringLiteral("true") << false << qint64(0);
        QTest::newRow("list") << QStringLiteral("[12]") << false << qint64(0);
        // 2^64 - 1 fits an unsigned 64-bit number but not a signed one. It must be refused, not
        // wrapped round to -1.
        QTest::newRow("beyond 64 bits") << QStringLiteral("18446744073709551615") << false << qint64(0);
        QTest::newRow("null") << QStringLiteral("null") << false << qint64(0);
    }
    void integerCoercion() {
        QFETCH(QString, value);
        QFETCH(bool, ok);
        QFETCH(qint64, expected);
        const Json json = deviceWith("port", value);
        if (!ok) {
            QVERIFY_THROWS_EXCEPTION(MappingError, Device::fromJson(json));
            return;
        }
        QCOMPARE(Device::fromJson(json).port, expected);
    }

    void booleanCoercion_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("expected");
        // A number is true when it is not zero. The fraction 0.5 must therefore not be cut to an
        // integer first, which would make it 0 and false.
        QTest::newRow("one") << QStringLiteral("1") << true;
        QTest::newRow("zero") << QStringLiteral("0") << false;
        QTest::newRow("fraction") << QStringLiteral("0.5") << true;
        // Of the texts only the exact lower-case one is true. The text "1" is false although the
        // number 1 is true, and such other text is false rather than an error.
        QTest::newRow("text true") << QStringLiteral(R"("true")") << true;
        QTest::newRow("text True") << QStringLiteral(R"("True")") << false;
        QTest::newRow("text 1") << QStringLiteral(R"("1")") << false;
        QTest::newRow("true") << QStringLiteral("true") << true;
        QTest::newRow("false") << QStringLiteral("false") << false;
    }
    void booleanCoercion() {
        QFETCH(QString, value);
        QFETCH(bool, expected);
        const auto text = QStringLiteral(R"({"localIps":[],"initialized":%1})").arg(value);
        QCOMPARE(NetworkState::fromJson(decodeJson(text)).initialized, expected);
    }

    void stringCoercion_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected");
        // A number or boolean where text is wanted is taken over in its JSON spelling instead of
        // failing.
        QTest::newRow("integer") << QStringLiteral("5") << QStringLiteral("5");
        QTest::newRow("boolean") << QStringLiteral("true") << QStringLiteral("true");
        QTest::newRow("text") << QStringLiteral(R"("Zoë")") << QStringLiteral("Zoë");
    }
    void stringCoercion() {
        QFETCH(QString, value);
        QFETCH(QString, expected);
        QCOMPARE(Device::fromJson(deviceWith("alias", value)).alias, expected);
        const auto text = QStringLiteral(R"({"localIps":[%1],"initialized":true})").arg(value);
        QCOMPARE(NetworkState::fromJson(decodeJson(text)).localIps, QStringList{expected});
    }

    // 10:00 local time in a zone one hour ahead of UTC is 09:00Z, however a lenient date-time gives it.
    // A record's metadata is stricter: its times must carry a zone (the records tests cover that).
    void lenientDateTimeForms_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("zoned");
        QTest::newRow("local text") << QStringLiteral(R"("2024-03-05T10:00:00")") << false;
        QTest::newRow("offset text") << QStringLiteral(R"("2024-03-05T10:00:00+01:00")") << true;
        QTest::newRow("utc text") << QStringLiteral(R"("2024-03-05T09:00:00.000Z")") << true;
        // A bare number counts milliseconds since 1970 in UTC: 1709629200000 ms is
        // 1709629200000000 microseconds, the expected value.
        QTest::newRow("epoch millis") << QStringLiteral("1709629200000") << false;
        // Fractions are rounded to a whole millisecond, here up to 1709629200000. Keeping the .6
        // as 600 microseconds would give a different time.
        QTest::newRow("fractional millis") << QStringLiteral("1709629199999.6") << false;
    }
    void lenientDateTimeForms() {
        QFETCH(QString, value);
        QFETCH(bool, zoned);
        // In zone names of this kind the sign is reversed, so GMT-1 lies one hour ahead of UTC.
        // The zone has no summer time, and cleanup() puts the former one back.
        qputenv("TZ", "Etc/GMT-1");
        tzset();
        const auto expected = UtcTime::fromMicros(1709629200000000);
        const auto text = QStringLiteral(R"({"timestamp":%1,"log":"x"})").arg(value);
        QCOMPARE(LogEntry::fromJson(decodeJson(text)).timestamp, expected);

        if (!zoned)
            return;
        Json json = sampleRecord().toJson();
        json["requestedAt"] = decodeJson(value);
        const auto entry = RecordEntry::fromJson(json);
        QCOMPARE(entry.requestedAt, expected);
        const auto written = entry.toJson();
        // The offset that was read is not kept: writing gives UTC with a Z, so 10:00 at +01:00
        // comes out as 09:00:00.000Z.
        QCOMPARE(written["requestedAt"].get<std::string>(), std::string("2024-03-05T09:00:00.000Z"));
        QCOMPARE(RecordEntry::fromJsonText(encodeJson(written)), entry);
    }

    void badTimesFail_data() {
        QTest::addColumn<QString>("value");
        QTest::newRow("text") << QStringLiteral(R"("yesterday")");
        QTest::newRow("boolean") << QStringLiteral("true");
        QTest::newRow("millis beyond range") << QStringLiteral("1e300");
        // This number fits a signed 64-bit integer, which ends at about 9.22e18, but no longer
        // does once multiplied by 1000 to get microseconds. The range check has to cover the
        // product, not just the number read.
        QTest::newRow("millis overflowing micros") << QStringLiteral("9000000000000000000");
        // The year 999999 lies about 3.1e16 ms after 1970, which fits 64 bits, but that is about
        // 3.1e19 microseconds, which does not.
        QTest::newRow("year overflowing micros") << QStringLiteral(R"("+999999-01-01T00:00:00Z")");
    }
    void badTimesFail() {
        QFETCH(QString, value);
        const auto text = QStringLiteral(R"({"timestamp":%1,"log":"x"})").arg(value);
        QVERIFY_THROWS_EXCEPTION(MappingError, LogEntry::fromJson(decodeJson(text)));
    }

    // Keys in field order and absent values as null: peers and stored files see exactly this.
    void writtenJson() {
        QCOMPARE(encodeJson(sampleDevice().toJson()), deviceJson);
        const RegisterDto dto{.alias = QStringLiteral("A"),
                              .deviceModel = std::nullopt,
                              .deviceType = std::nullopt,
                              .fingerprint = QStringLiteral("ab12"),
                              .port = std::nullopt,
                              .version = QStringLiteral("W10")};
        QCOMPARE(dto.toJsonText(), registerJson);
        const PairDto pair{.info = dto, .pairId = QStringLiteral("p")};
        QCOMPARE(pair.toJsonText(),
                 QStringLiteral(R"({"info":)") + registerJson + QStringLiteral(R"(,"pairId":"p"})"));
        // Id and pair id are written in full here, unlike in toText(). Hiding them in the JSON too
        // would lose them on the next read.
        QCOMPARE(sampleFavorite().toJsonText(),
                 QStringLiteral(
                     R"({"id":"secret-id","fingerprint":"ab12","ip":"10.0.0.2","port":41291,"alias":"A",)"
                     R"("deviceType":"windows","deviceModel":"Surface","pairId":"secret-pair",)"
                     R"("allowViewWebcam":true,"allowTakePhotos":false,"allowRecordVideo":true,)"
                     R"("allowSelectWebcam":false,"hideDevice":true,"editedAlias":"Office"})"));
        // Times have three decimals when the microseconds make up whole milliseconds and six
        // otherwise: 09:00:00.000Z but 09:00:01.123456Z.
        QCOMPARE(sampleRecord().toJsonText(),
                 QStringLiteral(
                     R"({"schemaVersion":1,"id":"0123456789abcdef0123456789abcdef","kind":"video",)"
                     R"("quality":"high","status":"complete","requestedAt":"2024-03-05T09:00:00.000Z",)"
                     R"("mediaFileName":"A_20240305_090001.mp4",)"
                     R"("posterFileName":"posters/0123456789abcdef0123456789abcdef.jpg","fileSize":1234,)"
                     R"("sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",)"
                     R"("capturedAt":"2024-03-05T09:00:01.123456Z","completedAt":"2024-03-05T09:01:00.000Z",)"
                     R"("captureFingerprint":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb","captureAlias":"A",)"
                     R"("webcamName":"Cam","width":1280,"height":720,"durationMs":5000,"errorCode":null})"));
        // A single running address keeps the expected text fixed, as a QSet has no defined order
        // for several.
        const NearbyDevicesState nearby{.runningIps = {QStringLiteral("10.0.0.1")},
                                        .devices = {{QStringLiteral("10.0.0.2"), sampleDevice()}},
                                        .scanningNow = true,
                                        .discoverable = false};
        QCOMPARE(encodeJson(nearby.toJson()),
                 QStringLiteral(R"({"runningIps":["10.0.0.1"],"devices":{"10.0.0.2":)") + deviceJson +
                     QStringLiteral(R"(},"scanningNow":true,"discoverable":false})"));
    }

    void roundTrips() {
        const Device device = sampleDevice();
        Device modelled = device;
        modelled.deviceModel = QStringLiteral("Pixel");
        checkRoundTrip(device);
        checkRoundTrip(modelled);
        const RegisterDto full{.alias = QStringLiteral("A"),
                               .deviceModel = QStringLiteral("M"),
                               .deviceType = DeviceType::thisDevice,
                               .fingerprint = QStringLiteral("f"),
                               .port = 53317,
                               .version = QStringLiteral("W10")};
        checkRoundTrip(full);
        checkRoundTrip(RegisterDto{.alias = QStringLiteral("A"), .fingerprint = QStringLiteral("f")});
        checkRoundTrip(PairDto{.info = full, .pairId = QStringLiteral("p")});
        const FavoriteDevice favorite = sampleFavorite();
        checkRoundTrip(favorite);
        QCOMPARE(FavoriteDevice::fromJsonText(favorite.toJsonText()), favorite);
        checkRoundTrip(FavoriteDevice{.id = QStringLiteral("i"), .fingerprint = QStringLiteral("f")});
        checkRoundTrip(sampleRecord());
        // A canceled record without files or a completion time must still pass the validation done
        // on reading.
        RecordEntry canceled = sampleRecord();
        canceled.status = RecordStatus::canceled;
        canceled.mediaFileName = canceled.posterFileName = std::nullopt;
        canceled.completedAt = std::nullopt;
        checkRoundTrip(canceled);
        // The addresses are not in sorted order, so a reader that sorted the list would be caught.
        checkRoundTrip(NetworkState{.localIps = {QStringLiteral("10.0.0.3"), QStringLiteral("10.0.0.2")},
                                    .initialized = true});
        checkRoundTrip(NetworkState{});
        checkRoundTrip(NearbyDevicesState{
            .runningIps = {QStringLiteral("10.0.0.1"), QStringLiteral("10.0.0.9")},
            .devices = {{QStringLiteral("10.0.0.2"), device}, {QStringLiteral("10.0.0.3"), modelled}},
            .scanningNow = true,
            .discoverable = true});
        checkRoundTrip(NearbyDevicesState{});
    }

    // Every field takes part in equality and hash.
    void singleFieldChangesDiffer() {
        const FavoriteDevice base = sampleFavorite();
        // One copy for each of the 14 fields, and changed[i] differs from the original in one
        // field alone. A new field in FavoriteDevice needs a higher count and a line of its own
        // here, or it stays unchecked.
        QList<FavoriteDevice> changed(14, base);
        changed[0].id += QLatin1Char('x');
        changed[1].fingerprint += QLatin1Char('x');
        changed[2].ip += QLatin1Char('x');
        changed[3].port += 1;
        changed[4].alias += QLatin1Char('x');
        changed[5].deviceType = DeviceType::mac;
        changed[6].deviceModel.reset();
        changed[7].pairId.reset();
        changed[8].allowViewWebcam = false;
        changed[9].allowTakePhotos = true;
        changed[10].allowRecordVideo = false;
        changed[11].allowSelectWebcam = true;
        changed[12].hideDevice = false;
        changed[13].editedAlias.reset();
        for (const auto &other : changed) {
            QVERIFY(other != base);
            // Unequal values may share a hash in principle, but a field left out of qHash would
            // make its pair equal every time, and that is what shows here.
            QVERIFY(qHash(other) != qHash(base));
        }
        // An absent value is not the same as an empty one.
        RegisterDto empty{.alias = QStringLiteral("A"), .fingerprint = QStringLiteral("f")};
        RegisterDto emptyModel = empty;
        // The optional now holds a string, though a null one, so it counts as present.
        emptyModel.deviceModel = QString();
        QVERIFY(empty != emptyModel);
        QVERIFY(qHash(empty) != qHash(emptyModel));
    }

    void listOrderMatters() {
        const NetworkState a{.localIps = {QStringLiteral("10.0.0.2"), QStringLiteral("10.0.0.3")},
                             .initialized = true};
        const NetworkState b{.localIps = {QStringLiteral("10.0.0.3"), QStringLiteral("10.0.0.2")},
                             .initialized = true};
        // The addresses are the same; only their order differs. Unlike the set in
        // NearbyDevicesState, a list keeps its order as part of its value.
        QVERIFY(a != b);
        QVERIFY(qHash(a) != qHash(b));
    }

    void nearbyStateIgnoresInsertionOrder() {
        QStringList ips;
        for (int i = 1; i <= 40; ++i)
            ips.append(QStringLiteral("10.0.0.%1").arg(i));
        NearbyDevicesState forward, backward;
        for (const auto &ip : ips) {
            forward.runningIps.insert(ip);
            Device device = sampleDevice();
            device.ip = ip;
            forward.devices.insert(ip, device);
        }
        for (auto it = ips.crbegin(); it != ips.crend(); ++it) {
            backward.runningIps.insert(*it);
            Device device = sampleDevice();
            device.ip = *it;
            backward.devices.insert(*it, device);
        }
        // A set grown and shrunk back iterates in another order than a freshly built one.
        for (int i = 0; i < 200; ++i)
            backward.runningIps.insert(QStringLiteral("tmp%1").arg(i));
        for (int i = 0; i < 200; ++i)
            backward.runningIps.remove(QStringLiteral("tmp%1").arg(i));
        // Equality and hash have to combine the entries without regard to the order in which they
        // are visited. Both hashes use the seed 3, as different seeds could give different results
        // for equal values.
        QCOMPARE(forward, backward);
        QCOMPARE(qHash(forward, 3), qHash(backward, 3));

        // A change inside one stored device has to show, so hashing the map's keys alone is not
        // enough.
        backward.devices[ips.first()].alias = QStringLiteral("B");
        QVERIFY(forward != backward);
        QVERIFY(qHash(forward) != qHash(backward));
    }

    void textForm() {
        Device device = sampleDevice();
        // Strings stand without quotes, an absent value prints as null and an enum carries its
        // type name in front.
        QCOMPARE(device.toText(),
                 QStringLiteral("Device(ip: 10.0.0.2, port: 41291, fingerprint: ab12, alias: A, "
                                "deviceModel: null, deviceType: DeviceType.mac)"));
        const NetworkState network{.localIps = {QStringLiteral("10.0.0.2")}, .initialized = true};
        QCOMPARE(network.toText(), QStringLiteral("NetworkState(localIps: [10.0.0.2], initialized: true)"));
        QCOMPARE(
            sampleRecord().toText(),
            QStringLiteral(
                "RecordEntry(schemaVersion: 1, id: 0123456789abcdef0123456789abcdef, kind: RecordKind.video, "
                "quality: CaptureQuality.high, status: RecordStatus.complete, requestedAt: "
                "2024-03-05 09:00:00.000Z, mediaFileName: A_20240305_090001.mp4, posterFileName: "
                "posters/0123456789abcdef0123456789abcdef.jpg, fileSize: 1234, sha256: ") +
                QString(64, QLatin1Char('a')) +
                QStringLiteral(", capturedAt: 2024-03-05 09:00:01.123456Z, completedAt: "
                               "2024-03-05 09:01:00.000Z, captureFingerprint: ") +
                QString(40, QLatin1Char('b')) +
                QStringLiteral(", captureAlias: A, webcamName: Cam, width: 1280, height: 720, durationMs: "
                               "5000, errorCode: null)"));
    }

    void secretsRedacted() {
        const FavoriteDevice favorite = sampleFavorite();
        QCOMPARE(favorite.toText(),
                 QStringLiteral(
                     "FavoriteDevice(id: <redacted>, fingerprint: ab12, ip: 10.0.0.2, port: 41291, "
                     "alias: A, deviceType: DeviceType.windows, deviceModel: Surface, pairId: <redacted>, "
                     "allowViewWebcam: true, allowTakePhotos: false, allowRecordVideo: true, "
                     "allowSelectWebcam: false, hideDevice: true, editedAlias: Office)"));
        // An absent pair id prints as null instead of the redaction mark, so the text still tells
        // whether there is one.
        QVERIFY(favorite.copyWith({.pairId = clear}).toText().contains(QStringLiteral("pairId: null")));

        const PairDto pair{.info = {.alias = QStringLiteral("A"), .fingerprint = QStringLiteral("f")},
                           .pairId = QStringLiteral("secret-pair")};
        QVERIFY(!pair.toText().contains(QStringLiteral("secret")));
        QVERIFY(pair.toText().startsWith(QStringLiteral("PairDto(info: RegisterDto(alias: A, ")));
    }

    // A parser's own message quotes the text it read; the mapping error names only where and what.
    void malformedJsonIsNotQuoted_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        // The brace, the key and the colon take 10 bytes, the opening quote 1 and the cut-off
        // value 15, which makes 26.
        QTest::newRow("cut short in a pair id")
            << QStringLiteral("{\"pairId\":\"Xq7secretPairId")
            << QStringLiteral("Invalid JSON: the text ends early (26 bytes)");
        // Bytes are counted from 1: the first 10 are good, and the bare X at 11 is where parsing
        // stops.
        QTest::newRow("pair id as a bare word") << QStringLiteral("{\"pairId\":Xq7secretPairId}")
                                                << QStringLiteral("Invalid JSON: malformed JSON at byte 11");
        // The number is correct JSON, but a double ends near 1.8e308.
        QTest::newRow("number past a double")
            << QStringLiteral("{\"pairId\":1e999}") << QStringLiteral("Invalid JSON: a number out of range");
    }
    void malformedJsonIsNotQuoted() {
        QFETCH(QString, text);
        QFETCH(QString, message);
        try {
            decodeJson(text);
        } catch (const MappingError &e) {
            QCOMPARE(e.message(), message);
            return;
        }
        QFAIL("decoded");
    }

    void favoriteCopyWith() {
        const FavoriteDevice base = sampleFavorite();

        const auto cleared = base.copyWith({.editedAlias = clear});
        QCOMPARE(cleared.editedAlias, std::nullopt);
        FavoriteDevice expected = base;
        expected.editedAlias.reset();
        QCOMPARE(cleared, expected);

        // A std::nullopt for a field that cannot be absent, as alias here, means no change, so the
        // expected copy keeps the old alias.
        const auto moved =
            base.copyWith({.ip = QStringLiteral("10.0.0.9"), .port = 8080, .alias = std::nullopt});
        expected = base;
        expected.ip = QStringLiteral("10.0.0.9");
        expected.port = 8080;
        QCOMPARE(moved, expected);

        const auto repaired = cleared.copyWith({.pairId = QStringLiteral("new-pair"),
                                                .allowViewWebcam = false,
                                                .hideDevice = false,
                                                .editedAlias = QStringLiteral("Desk")});
        QCOMPARE(repaired.pairId, QStringLiteral("new-pair"));
        QCOMPARE(repaired.allowViewWebcam, false);
        QCOMPARE(repaired.hideDevice, false);
        QCOMPARE(repaired.editedAlias, QStringLiteral("Desk"));
        QCOMPARE(repaired.allowTakePhotos, base.allowTakePhotos);

        // This form takes an optional that may or may not hold something: nullopt clears the field
        // and a string sets it.
        QCOMPARE(base.copyWith({.editedAlias = NullableChange<QString>::to(std::nullopt)}).editedAlias,
                 std::nullopt);
        QCOMPARE(base.copyWith({.editedAlias = NullableChange<QString>::to(QStringLiteral("B"))}).editedAlias,
                 QStringLiteral("B"));
        QCOMPARE(base.copyWith({}), base);
        QCOMPARE(base, sampleFavorite());
    }

    void nearbyCopyWith() {
        const NearbyDevicesState base{.runningIps = {QStringLiteral("10.0.0.1")},
                                      .devices = {{QStringLiteral("10.0.0.2"), sampleDevice()}},
                                      .scanningNow = true,
                                      .discoverable = true};
        // An empty set is a change to no addresses at all, and false is a change too; neither may
        // be mistaken for a field left out.
        const auto next = base.copyWith({.runningIps = QSet<QString>{}, .scanningNow = false});
        // The expected value leaves out runningIps, which therefore starts empty. The outer
        // parentheses keep the commas inside the braces from splitting the macro's arguments.
        QCOMPARE(next,
                 (NearbyDevicesState{.devices = base.devices, .scanningNow = false, .discoverable = true}));
        QCOMPARE(base.copyWith({}), base);
    }

    void enumNames() {
        // The lists are in enum order, so they fix both the spelling used in JSON and the position
        // of each value. Moving or renaming an enumerator shows up here.
        QCOMPARE(allNames<DeviceType>(),
                 QStringList({QStringLiteral("android"), QStringLiteral("ios"), QStringLiteral("mac"),
                              QStringLiteral("windows"), QStringLiteral("unknown"),
                              QStringLiteral("thisDevice")}));
        QCOMPARE(allNames<CaptureQuality>(),
                 QStringList({QStringLiteral("standard"), QStringLiteral("high")}));
        QCOMPARE(allNames<RecordKind>(), QStringList({QStringLiteral("photo"), QStringLiteral("video")}));
        QCOMPARE(allNames<RecordStatus>(),
                 QStringList({QStringLiteral("requested"), QStringLiteral("capturing"),
                              QStringLiteral("recording"), QStringLiteral("finalizing"),
                              QStringLiteral("awaitingTransfer"), QStringLiteral("transferring"),
                              QStringLiteral("complete"), QStringLiteral("failed"),
                              QStringLiteral("missingFile"), QStringLiteral("canceled")}));
        QCOMPARE(enumIndex(DeviceType::thisDevice), 5);
        QCOMPARE(enumTextForm(DeviceType::mac), QStringLiteral("DeviceType.mac"));
        QCOMPARE(enumTextForm(RecordStatus::awaitingTransfer),
                 QStringLiteral("RecordStatus.awaitingTransfer"));
        QCOMPARE(enumTextForm(CaptureQuality::standard), QStringLiteral("CaptureQuality.standard"));
        QCOMPARE(enumTextForm(RecordKind::photo), QStringLiteral("RecordKind.photo"));
    }

    void uuidText() {
        // Version 4 form: groups of 8, 4, 4, 4 and 12 lower-case hex digits. The third group
        // begins with the version, 4, and the fourth with 8, 9, a or b for the variant.
        static const QRegularExpression form(
            QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
        QSet<QString> seen;
        // Repeated because the digits are random: a leading zero dropped from a group would show
        // in only some of the values.
        for (int i = 0; i < 256; ++i) {
            const QString uuid = newUuid();
            QCOMPARE(uuid.size(), 36);
            QCOMPARE(uuid.at(14), QLatin1Char('4'));
            QVERIFY(QStringLiteral("89ab").contains(uuid.at(19)));
            QVERIFY2(form.match(uuid).hasMatch(), qPrintable(uuid));
            seen.insert(uuid);
        }
        QCOMPARE(seen.size(), 256);
    }

private:
    bool hadTz_ = false;
    // Meaningful only when hadTz_ is true; otherwise cleanup() removes TZ and does not set it to
    // this.
    QByteArray savedTz_;
};

// Runs with a QCoreApplication, so no display is needed. The moc file is included below because
// the class with Q_OBJECT is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestModelMapping)
#include "tst_model_mapping.moc"
