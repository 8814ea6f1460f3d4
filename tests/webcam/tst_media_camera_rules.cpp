/*
 * Checks the rules the camera and capture code follows, without a real camera: how frames are
 * sized, how loosely typed values and capture metadata are read, which camera and mode are picked,
 * and how a time code drawn into a frame survives scaling. Table tests take their rows from the
 * function with the same name plus _data. The first test must stay first, since it needs a process
 * in which GStreamer has not been started; later tests initialise it again, which then does
 * nothing. Two small pipelines of frames and caps stand in for hardware.
 */
#include "core/errors.h"
#include "webcam/media/camera_devices.h"
#include "webcam/media/camera_registry.h"
#include "webcam/media/capture_result.h"
#include "webcam/media/capture_sizes.h"
#include "webcam/media/frame_code.h"
#include "webcam/media/gst_util.h"
#include "webcam/protocol/format_error.h"

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include <QTest>
#include <QThread>
#include <limits>
#include <thread>

namespace {

// A map that parses as it stands. Tests alter one field of a fresh copy, so a failure can be
// blamed on that field.
QVariantMap metadata() {
    return {{"path", "/tmp/a.jpg"},
            {"width", 1280},
            {"height", 720},
            {"sizeBytes", qint64(1000)},
            {"sha256", QString(64, QLatin1Char('a'))}};
}

// Turns the outcome into text that fits a table column: empty for success, the message for a
// FormatError, and a fixed name for a TypeError. An exception of another type passes through and
// fails the test.
QString parseFailure(const QVariant &value) {
    try {
        parseCaptureResult(value);
    } catch (const FormatError &error) {
        return error.message();
    } catch (const TypeError &) {
        return QStringLiteral("TypeError");
    }
    return QString();
}

// An I420 frame of mid grey with a code drawn at one width, scaled to another and read back there.
std::optional<quint32> codeAfterScaling(int drawnWidth, int readWidth, std::optional<quint32> code) {
    GstVideoInfo from, to;
    // The height follows from 16:9 and is made even by clearing the lowest bit, since I420 stores
    // its colour planes at half height. In integers, 854 * 9 / 16 is 480.
    gst_video_info_set_format(&from, GST_VIDEO_FORMAT_I420, guint(drawnWidth),
                              guint(drawnWidth * 9 / 16 & ~1));
    gst_video_info_set_format(&to, GST_VIDEO_FORMAT_I420, guint(readWidth), guint(readWidth * 9 / 16 & ~1));
    GstBuffer *source = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&from), nullptr);
    GstBuffer *target = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&to), nullptr);
    // In I420 the value 128 is mid grey in the brightness plane and neutral in both colour planes,
    // so one fill covers the whole buffer.
    gst_buffer_memset(source, 0, 128, GST_VIDEO_INFO_SIZE(&from));
    GstVideoFrame in, out;
    std::optional<quint32> read;
    // Mapped for reading as well as writing: the code is drawn into this frame and the converter
    // then reads it.
    if (gst_video_frame_map(&in, &from, source, GST_MAP_READWRITE)) {
        if (code)
            frame_code::draw(static_cast<uchar *>(GST_VIDEO_FRAME_PLANE_DATA(&in, 0)),
                             GST_VIDEO_FRAME_PLANE_STRIDE(&in, 0), drawnWidth, *code, frame_code::maxBits);
        if (gst_video_frame_map(&out, &to, target, GST_MAP_WRITE)) {
            GstVideoConverter *converter = gst_video_converter_new(&from, &to, nullptr);
            gst_video_converter_frame(converter, &in, &out);
            gst_video_converter_free(converter);
            // The reader gets the scaled width and nothing about the width the code was drawn at,
            // like a receiver that sees just the final frame.
            read = frame_code::read(static_cast<const uchar *>(GST_VIDEO_FRAME_PLANE_DATA(&out, 0)),
                                    GST_VIDEO_FRAME_PLANE_STRIDE(&out, 0), readWidth, frame_code::maxBits);
            // Both frames are unmapped before their buffers are released below.
            gst_video_frame_unmap(&out);
        }
        gst_video_frame_unmap(&in);
    }
    gst_buffer_unref(source);
    gst_buffer_unref(target);
    // Empty when no code was found, and also when a frame could not be mapped, which fails the
    // rows that drew one.
    return read;
}

} // namespace

class TestMediaCameraRules : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Initialising may start early on any thread; the engine waits for it and, once it is ready,
    // streaming threads still reach the main thread. First: it must be this process's first start.
    void earlyStartedInitializationServesTheMainThread() {
        // Joined at once, so the thread that began the initialisation may be gone before the main
        // thread waits for the result.
        std::thread starter([] { media::startInitializing(); });
        starter.join();
        media::startInitializing(); // a second start does nothing
        media::ensureInitialized();
        QVERIFY(gst_is_initialized());
        QThread *ranOn = nullptr;
        // Joining the thread shows only that the function was posted. It runs when the main thread
        // handles events, which the QTRY_VERIFY below does while it waits, and by reference it
        // writes to a variable still in scope.
        std::thread poster([&ranOn] { media::postToMain([&ranOn] { ranOn = QThread::currentThread(); }); });
        poster.join();
        QTRY_VERIFY(ranOn);
        QCOMPARE(ranOn, QCoreApplication::instance()->thread());
    }

    void fitsSizes_data() {
        QTest::addColumn<QList<int>>("input"); // width, height, maxWidth, maxHeight
        QTest::addColumn<QSize>("fitted");
        // The picture already fits, so nothing is scaled; 641 and 481 are only brought down to
        // even numbers.
        QTest::newRow("odd rounded down") << QList{641, 481, 1280, 720} << QSize(640, 480);
        // Rounding 1 down to even would give 0, so each side has a floor of 2. A side that is 0 to
        // begin with is different: the next row gives 0x0 for both.
        QTest::newRow("tiny grows to 2") << QList{1, 1, 1280, 720} << QSize(2, 2);
        QTest::newRow("no width") << QList{0, 480, 1280, 720} << QSize(0, 0);
        QTest::newRow("4k into 720p") << QList{3840, 2160, 1280, 720} << QSize(1280, 720);
        QTest::newRow("never enlarged") << QList{640, 480, 1920, 1080} << QSize(640, 480);
        // The tighter side decides: 2160 / 3072 is 0.703, below 3840 / 4096 at 0.938, and 4096
        // times the smaller factor is 2880.
        QTest::newRow("4:3 into 16:9 box") << QList{4096, 3072, 3840, 2160} << QSize(2880, 2160);
    }
    void fitsSizes() {
        QFETCH(QList<int>, input);
        QFETCH(QSize, fitted);
        const FrameSize size = fitSize(input[0], input[1], input[2], input[3]);
        QCOMPARE(QSize(size.width, size.height), fitted);
    }

    void bounds_data() {
        QTest::addColumn<QSize>("camera");
        QTest::addColumn<QSize>("photoStandard");
        QTest::addColumn<QSize>("photoHigh");
        QTest::addColumn<QSize>("videoStandard");
        QTest::addColumn<QSize>("videoHigh");
        // High quality keeps the camera's full size for a photo but holds video to 1920x1080.
        QTest::newRow("4k") << QSize(3840, 2160) << QSize(1920, 1080) << QSize(3840, 2160) << QSize(1280, 720)
                            << QSize(1920, 1080);
        QTest::newRow("1440p") << QSize(2560, 1440) << QSize(1920, 1080) << QSize(2560, 1440)
                               << QSize(1280, 720) << QSize(1920, 1080);
        // The standard photo is 1280x720 here, though the two larger cameras above get 1920x1080,
        // so standard stays below high for this camera too.
        QTest::newRow("1080p") << QSize(1920, 1080) << QSize(1280, 720) << QSize(1920, 1080)
                               << QSize(1280, 720) << QSize(1920, 1080);
        // A 4:3 picture in the 1280x720 video box is limited by its height: 720 / 960 is 0.75,
        // which makes the width 960. The high box holds 1280x960 as it is.
        QTest::newRow("960p") << QSize(1280, 960) << QSize(1280, 960) << QSize(1280, 960) << QSize(960, 720)
                              << QSize(1280, 960);
        QTest::newRow("720p") << QSize(1280, 720) << QSize(1280, 720) << QSize(1280, 720) << QSize(1280, 720)
                              << QSize(1280, 720);
    }
    void bounds() {
        QFETCH(QSize, camera);
        QFETCH(QSize, photoStandard);
        QFETCH(QSize, photoHigh);
        QFETCH(QSize, videoStandard);
        QFETCH(QSize, videoHigh);
        // QCOMPARE can print a QSize, so a failing row shows both sizes.
        const auto q = [](FrameSize s) { return QSize(s.width, s.height); };
        QCOMPARE(q(photoBoundsFor(camera.width(), camera.height(), CaptureQuality::standard)), photoStandard);
        QCOMPARE(q(photoBoundsFor(camera.width(), camera.height(), CaptureQuality::high)), photoHigh);
        // The two video columns are checked against the preview bounds.
        QCOMPARE(q(previewBoundsFor(camera.width(), camera.height(), CaptureQuality::standard)),
                 videoStandard);
        QCOMPARE(q(previewBoundsFor(camera.width(), camera.height(), CaptureQuality::high)), videoHigh);
    }

    // Numbers past int are unreadable (the fallback), never wrapped: -1 is the fallback throughout.
    void readsIntegers_data() {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<int>("expected");
        constexpr qint64 intMax = std::numeric_limits<int>::max();
        constexpr qint64 intMin = std::numeric_limits<int>::min();
        QTest::newRow("int") << QVariant(7) << 7;
        QTest::newRow("fraction truncated") << QVariant(7.9) << 7;
        // Truncation goes toward zero; rounding down would give -8.
        QTest::newRow("negative fraction") << QVariant(-7.9) << -7;
        QTest::newRow("padded text") << QVariant(QStringLiteral(" 12 ")) << 12;
        // The text must be a number as a whole, apart from the spaces around it; leading digits
        // are not enough.
        QTest::newRow("text with unit") << QVariant(QStringLiteral("12px")) << -1;
        QTest::newRow("none") << QVariant() << -1;
        QTest::newRow("INT_MAX") << QVariant(intMax) << int(intMax);
        QTest::newRow("INT_MAX + 1") << QVariant(intMax + 1) << -1;
        QTest::newRow("INT_MIN") << QVariant(intMin) << int(intMin);
        QTest::newRow("INT_MIN - 1") << QVariant(intMin - 1) << -1;
        QTest::newRow("INT_MAX + 1 as double") << QVariant(double(intMax) + 1) << -1;
        // 2147483647.5 lies above INT_MAX but truncates to exactly INT_MAX, so the range has to be
        // judged on the truncated value.
        QTest::newRow("INT_MAX + 0.5 as double") << QVariant(double(intMax) + 0.5) << int(intMax);
        QTest::newRow("INT64_MAX") << QVariant(std::numeric_limits<qint64>::max()) << -1;
        // Fits no signed 64-bit integer: read as one it would turn negative, so unsigned values
        // need their own check.
        QTest::newRow("2^63 unsigned") << QVariant(qulonglong(1) << 63) << -1;
        QTest::newRow("2^64 - 1 unsigned") << QVariant(std::numeric_limits<qulonglong>::max()) << -1;
        // This is the first double past the qint64 range. Converting it is undefined in C++, so
        // the range must be tested before the cast.
        QTest::newRow("2^63 as double") << QVariant(9223372036854775808.0) << -1;
        QTest::newRow("-2^63 as double") << QVariant(-9223372036854775808.0) << -1;
        QTest::newRow("-2^63 - 1 as text") << QVariant(QStringLiteral("-9223372036854775809")) << -1;
        QTest::newRow("1e300") << QVariant(1e300) << -1;
        // Every ordering comparison with NaN is false, so a check that merely rejects values too
        // large or too small would let it through.
        QTest::newRow("NaN") << QVariant(std::numeric_limits<double>::quiet_NaN()) << -1;
        QTest::newRow("inf") << QVariant(std::numeric_limits<double>::infinity()) << -1;
        QTest::newRow("-inf") << QVariant(-std::numeric_limits<double>::infinity()) << -1;
        QTest::newRow("text past int") << QVariant(QStringLiteral("2147483648")) << -1;
    }
    void readsIntegers() {
        QFETCH(QVariant, value);
        QFETCH(int, expected);
        QCOMPARE(readIntOr(value, -1), expected);
    }

    void readsCaptureMetadata_data() {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("failure");
        // Starts from the valid map and replaces the key, or adds it when the base map has none,
        // as with durationMs and framesDropped.
        const auto with = [](const char *key, const QVariant &v) {
            QVariantMap m = metadata();
            m.insert(QLatin1String(key), v);
            return QVariant(m);
        };
        QTest::newRow("valid") << QVariant(metadata()) << QString();
        // The digest must be 64 lower-case hex digits; the same digits in upper case are refused.
        QTest::newRow("upper-case digest") << with("sha256", QString(64, QLatin1Char('A')))
                                           << QStringLiteral("Invalid native capture metadata");
        QTest::newRow("zero width") << with("width", 0) << QStringLiteral("Invalid native capture metadata");
        // Numbers given as text are refused here, although readIntOr accepts them.
        QTest::newRow("text size") << with("sizeBytes", "1000")
                                   << QStringLiteral("Invalid native capture metadata");
        QTest::newRow("no path") << with("path", 5) << QStringLiteral("Invalid native capture metadata");
        QTest::newRow("not a map") << QVariant(QStringLiteral("x"))
                                   << QStringLiteral("Invalid native capture metadata");
        // An optional field of the wrong type ends in a TypeError, while a bad required field
        // gives the format message.
        QTest::newRow("counter of another type") << with("framesDropped", "3") << QStringLiteral("TypeError");
        // An explicit null counts as an absent duration, not as a wrong type.
        QTest::newRow("null duration") << with("durationMs", QVariant::fromValue(nullptr)) << QString();
        // Integers at the edges of their fields: the largest that fits passes, one more is malformed.
        const QString invalid = QStringLiteral("Invalid native capture metadata");
        constexpr qint64 int64Max = std::numeric_limits<qint64>::max();
        // Converted to unsigned before the 1 is added, since adding it to the signed maximum would
        // overflow. The result is 2^63.
        const QVariant pastInt64(qulonglong(int64Max) + 1);
        QTest::newRow("size INT64_MAX") << with("sizeBytes", int64Max) << QString();
        QTest::newRow("size 2^63") << with("sizeBytes", pastInt64) << invalid;
        QTest::newRow("size 2^64 - 1")
            << with("sizeBytes", std::numeric_limits<qulonglong>::max()) << invalid;
        // A double is refused even when its value is whole.
        QTest::newRow("size as double") << with("sizeBytes", 1000.0) << invalid;
        QTest::newRow("size NaN") << with("sizeBytes", std::numeric_limits<double>::quiet_NaN()) << invalid;
        QTest::newRow("size inf") << with("sizeBytes", std::numeric_limits<double>::infinity()) << invalid;
        QTest::newRow("width INT_MAX") << with("width", std::numeric_limits<int>::max()) << QString();
        // The value fits 64 bits but width is an int, so each field is held to the range of its
        // own type.
        QTest::newRow("width INT_MAX + 1")
            << with("width", qint64(std::numeric_limits<int>::max()) + 1) << invalid;
        QTest::newRow("width INT64_MAX") << with("width", int64Max) << invalid;
        QTest::newRow("duration INT64_MAX") << with("durationMs", int64Max) << QString();
        // An integer out of range gives the format message, whereas the next row, being text,
        // gives a TypeError.
        QTest::newRow("duration 2^63") << with("durationMs", pastInt64) << invalid;
        QTest::newRow("duration -2^63 - 1 as text")
            << with("durationMs", QStringLiteral("-9223372036854775809")) << QStringLiteral("TypeError");
    }
    void readsCaptureMetadata() {
        QFETCH(QVariant, value);
        QFETCH(QString, failure);
        QCOMPARE(parseFailure(value), failure);
    }

    void readsPosters() {
        QVariantMap video = metadata();
        video.insert(QStringLiteral("durationMs"), 3000);
        video.insert(QStringLiteral("poster"), QStringLiteral("poster.jpg"));
        QVERIFY(!parseCaptureResult(video).poster); // text instead of a map: no poster
        QVariantMap poster = metadata();
        // Differs from the 1280 of the video itself, so the check below shows the width was read
        // from the nested map.
        poster.insert(QStringLiteral("width"), 640);
        video.insert(QStringLiteral("poster"), poster);
        const CaptureResult result = parseCaptureResult(video);
        QCOMPARE(result.durationMs, std::optional<qint64>(3000));
        QVERIFY(result.poster);
        QCOMPARE(result.poster->width, 640);
        // A poster that is a map must be valid by the same rules, and a malformed one fails the
        // whole result; only a poster that is no map is ignored.
        poster.insert(QStringLiteral("sha256"), QStringLiteral("short"));
        // The video map holds a copy of the poster, so a change to the poster takes effect only
        // after inserting it again.
        video.insert(QStringLiteral("poster"), poster);
        QCOMPARE(parseFailure(video), QStringLiteral("Invalid native capture metadata"));
    }

    void choosesCamera_data() {
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QString>("preferred");
        QTest::addColumn<QString>("chosen");
        QTest::newRow("integrated over infrared") << QStringList{"IR Camera", "Integrated Camera"}
                                                  << QString() << QStringLiteral("Integrated Camera");
        // "Virtual" contains the letters i and r and is passed over as if it were infrared, so the
        // second camera is chosen.
        QTest::newRow("letters ir anywhere")
            << QStringList{"Virtual Camera", "USB Camera"} << QString() << QStringLiteral("USB Camera");
        // Being infrared only lowers a camera's rank; when there is no other, it is still chosen.
        QTest::newRow("only infrared")
            << QStringList{"IR Camera"} << QString() << QStringLiteral("IR Camera");
        // Infrared counts against a camera more than "Integrated" counts for it.
        QTest::newRow("integrated infrared") << QStringList{"Integrated IR", "Integrated Camera"} << QString()
                                             << QStringLiteral("Integrated Camera");
        // The preference is a device id, and it overrides the ranking even for an infrared camera.
        QTest::newRow("preferred wins") << QStringList{"Integrated Camera", "IR Camera"}
                                        << QStringLiteral("device-IR Camera") << QStringLiteral("IR Camera");
        QTest::newRow("unknown preference")
            << QStringList{"USB Camera"} << QStringLiteral("gone") << QStringLiteral("USB Camera");
    }
    void choosesCamera() {
        QFETCH(QStringList, labels);
        QFETCH(QString, preferred);
        QFETCH(QString, chosen);
        QList<CameraInfo> cameras;
        // The id and the device id get different prefixes, so comparing a preference with the
        // wrong one would find nothing.
        for (const QString &label : labels)
            cameras << CameraInfo{QStringLiteral("id-") + label, QStringLiteral("device-") + label, label};
        // The table writes "no preference" as an empty string, which is turned into an absent
        // value here.
        const auto preference = preferred.isEmpty() ? std::nullopt : std::optional<QString>(preferred);
        QCOMPARE(chooseDefaultCamera(cameras, preference).label, chosen);
    }

    void syntheticCameraList() {
        QCOMPARE(syntheticCameras(QString()).size(), 0);
        // A bare number asks for that many cameras. Labels and device ids count from 1, so index 1
        // holds number 2.
        const auto counted = syntheticCameras(QStringLiteral("2"));
        QCOMPARE(counted.size(), 2);
        QCOMPARE(counted[1].label, QStringLiteral("Synthetic Camera 2"));
        QCOMPARE(counted[1].deviceId, QStringLiteral("synthetic:2"));
        // Otherwise the text is a comma-separated list of labels, with the spaces around each
        // removed.
        const auto named = syntheticCameras(QStringLiteral("Front, Back"));
        QCOMPARE(named.size(), 2);
        QCOMPARE(named[1].label, QStringLiteral("Back"));
        QCOMPARE(named[0].modes, syntheticCameraModes());
        QVERIFY(!named[0].busy);
        // Brackets after a label hold words separated by spaces: sizes, which replace the default
        // modes and run uncompressed at 30 frames a second, or "busy", which alone leaves the
        // default modes in place.
        const auto variants = syntheticCameras(QStringLiteral("Studio [4096x3072 640x480], Held [busy]"));
        QCOMPARE(variants.size(), 2);
        QCOMPARE(variants[0].label, QStringLiteral("Studio"));
        QCOMPARE(variants[0].modes, (QList<CameraMode>{{4096, 3072, 30, false}, {640, 480, 30, false}}));
        QVERIFY(!variants[0].busy);
        QCOMPARE(variants[1].label, QStringLiteral("Held"));
        QVERIFY(variants[1].busy);
        QCOMPARE(variants[1].modes, syntheticCameraModes());
    }

    // A frame code reads back as drawn, also from a frame scaled on its way (a 1080p camera's frames reach
    // the preview at 720p); a frame without one has none.
    void frameCodeSurvivesScaling_data() {
        QTest::addColumn<int>("drawnWidth");
        QTest::addColumn<int>("readWidth");
        QTest::addColumn<std::optional<quint32>>("code");
        QTest::newRow("same size") << 1280 << 1280 << std::optional<quint32>(0xa5a55a5au);
        QTest::newRow("1080p to 720p") << 1920 << 1280 << std::optional<quint32>(0xffffffffu);
        // Zero is a code like any other and must read back as 0, not as "none".
        QTest::newRow("720p to 360p") << 1280 << 640 << std::optional<quint32>(0u);
        // 854 / 1920 is no simple ratio, so the edges of the drawn code fall between pixels and
        // blur.
        QTest::newRow("uneven scale") << 1920 << 854 << std::optional<quint32>(0x12345678u);
        QTest::newRow("none drawn") << 1280 << 1280 << std::optional<quint32>();
    }
    void frameCodeSurvivesScaling() {
        QFETCH(int, drawnWidth);
        QFETCH(int, readWidth);
        QFETCH(std::optional<quint32>, code);
        // Lets this test run on its own; when GStreamer is already initialised the call does
        // nothing.
        gst_init(nullptr, nullptr);
        QCOMPARE(codeAfterScaling(drawnWidth, readWidth, code), code);
    }

    // Asked to, a synthetic camera stamps each frame with the time it left the source.
    void syntheticCameraStampsItsFrames() {
        media::ensureInitialized();
        // The variable is set just while the source is created, which is when it is read, and
        // removed afterwards so that later sources are not stamped.
        qputenv(syntheticTimeCodeVariable, "1");
        GstElement *pipeline = gst_pipeline_new(nullptr);
        GstElement *source =
            createCameraSource(syntheticCameras(QStringLiteral("1")).first(), {1920, 1080, 30});
        qunsetenv(syntheticTimeCodeVariable);
        GstElement *sink = gst_element_factory_make("appsink", nullptr);
        // The pipeline takes ownership of both elements, so releasing it at the end releases them
        // too.
        gst_bin_add_many(GST_BIN(pipeline), source, sink, nullptr);
        QVERIFY(gst_element_link(source, sink));
        // The code has 32 bits, so the clock is cut to its low 32 bits as well. This reading comes
        // before the pipeline starts and the one after it follows the arrival of the frame, so the
        // stamp must lie between them.
        const quint32 before = quint32(media::monotonicMicros());
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        // Waits up to 20 s and returns null when no frame comes, which the QVERIFY below reports.
        SampleRef sample(gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 20 * GST_SECOND));
        const quint32 after = quint32(media::monotonicMicros());
        QVERIFY(sample);
        GstVideoInfo info;
        QVERIFY(gst_video_info_from_caps(&info, gst_sample_get_caps(sample.get())));
        GstVideoFrame frame;
        QVERIFY(gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample.get()), GST_MAP_READ));
        const std::optional<quint32> stamped =
            frame_code::read(static_cast<const uchar *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)),
                             GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0), 1920, frame_code::maxBits);
        // The frame is unmapped before the sample holding its buffer goes, and the pipeline is
        // stopped before it is released. The stamp is checked last, because a failing QVERIFY
        // returns at once and would skip this.
        gst_video_frame_unmap(&frame);
        sample.reset();
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
        QVERIFY(stamped);
        // Unsigned subtraction stays right when the counter wraps: with before at 0xfffffff0,
        // stamped at 0x10 and after at 0x20, it compares 0x20 with 0x30, while comparing the
        // values directly would fail.
        QVERIFY(*stamped - before <= after - before); // modulo 2^32, as the code is
    }

    // Exactly the asked size; the rate when offered, uncompressed first; else the size's best rate.
    void choosesModes() {
        gst_init(nullptr, nullptr);
        CapsRef caps(
            gst_caps_from_string("video/x-raw,format=YUY2,width=1920,height=1080,framerate={5/1};"
                                 "image/jpeg,width=1920,height=1080,framerate={30/1,15/1};"
                                 "video/x-raw,format=YUY2,width=640,height=480,framerate=[1/1,60/1]"));
        const QList<CameraMode> modes = cameraModesFromCaps(caps.get());
        // The raw 5 fps entry gives one mode, the JPEG entry one for each of its two rates, and
        // the range from 1 to 60 a single one.
        QCOMPARE(modes.size(), 4);
        // Uncompressed is offered at this size with 5 fps only, so the compressed mode that
        // reaches 30 is taken; the last field marks compression.
        QCOMPARE(chooseCameraMode(modes, 1920, 1080, 30),
                 (std::optional<CameraMode>({1920, 1080, 30, true})));
        QCOMPARE(chooseCameraMode(modes, 640, 480, 30), (std::optional<CameraMode>({640, 480, 30, false})));
        // A size that is not offered gives nothing, even though a larger one could be scaled down.
        QCOMPARE(chooseCameraMode(modes, 1280, 720, 30), std::nullopt);
        const QList<CameraMode> slow{{1280, 720, 10, false}, {1280, 720, 15, true}};
        // Neither mode reaches 30, so the faster one wins although it is compressed.
        QCOMPARE(chooseCameraMode(slow, 1280, 720, 30), (std::optional<CameraMode>({1280, 720, 15, true})));
    }
};

// Runs with a QCoreApplication and no display. The first test needs that application, both for its
// thread and for the events that carry posted functions.
QTEST_GUILESS_MAIN(TestMediaCameraRules)
#include "tst_media_camera_rules.moc"
