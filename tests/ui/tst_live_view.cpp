// The live view: its layout rules, the scaffold's two layouts and their gestures, the capture strip and
// the recording ticker, driven through a view state filled here and a page model that records its calls.

#include "support/qml_items.h"
#include "support/qml_root.h"
#include "ui/live/capture_strip_model.h"
#include "ui/live/live_layout.h"
#include "ui/live/live_view_state.h"
#include "ui/shell/navigator.h"

#include <QApplication>
#include <QQuickItem>
#include <QStyleHints>
#include <QTest>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QVideoSink>
#include <cstring>

namespace {

// The page model's actions as the live page calls them, one line per call.
class RecordingPageModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(LiveViewState *view READ view CONSTANT)
    Q_PROPERTY(int routeId MEMBER routeId)
public:
    LiveViewState state;
    QStringList calls;
    int routeId = -1;
    QObject *sink = nullptr;

    LiveViewState *view() { return &state; }

    Q_INVOKABLE void closePage() { calls << QStringLiteral("closePage"); }
    Q_INVOKABLE void setPageFullscreen(bool on) {
        calls << QStringLiteral("setPageFullscreen %1").arg(on ? "true" : "false");
    }
    Q_INVOKABLE void toggleControls() { calls << QStringLiteral("toggleControls"); }
    Q_INVOKABLE void swipeToCapture(qreal velocity) {
        calls << QStringLiteral("swipeToCapture %1").arg(velocity > 0 ? "right" : "left");
    }
    Q_INVOKABLE void selectStripItem(int index) { calls << QStringLiteral("selectStripItem %1").arg(index); }
    Q_INVOKABLE void backToLive() { calls << QStringLiteral("backToLive"); }
    Q_INVOKABLE void takePhoto() { calls << QStringLiteral("takePhoto"); }
    Q_INVOKABLE void startRecording() { calls << QStringLiteral("startRecording"); }
    Q_INVOKABLE void stopRecording() { calls << QStringLiteral("stopRecording"); }
    Q_INVOKABLE void chooseCamera() { calls << QStringLiteral("chooseCamera"); }
    Q_INVOKABLE void toggleQuality() { calls << QStringLiteral("toggleQuality"); }
    Q_INVOKABLE void toggleMirror() { calls << QStringLiteral("toggleMirror"); }
    Q_INVOKABLE void tryAgain() { calls << QStringLiteral("tryAgain"); }
    Q_INVOKABLE void openCaptureVideo() { calls << QStringLiteral("openCaptureVideo"); }
    Q_INVOKABLE void setPreviewSink(QObject *videoSink) { sink = videoSink; }
};

// A previewing session with its capture controls, and a strip of `captures` photos when there are any.
void fillPreviewing(RecordingPageModel &model, CaptureStripModel &strip, int captures) {
    LiveViewState &s = model.state;
    s.title = QStringLiteral("Studio");
    s.hasSession = true;
    s.liveArea = LiveViewState::PreviewArea;
    s.controlsMode = LiveViewState::CaptureControls;
    s.canStartRecording = true;
    s.showShutter = true;
    s.canTakePhoto = true;
    s.overlayMode = LiveViewState::OverlayButtons;
    QList<CaptureChipData> chips;
    for (int i = 1; i <= captures; ++i) {
        CaptureChipData chip;
        chip.artifactId = QStringLiteral("a%1").arg(i);
        chip.status = RecordStatus::complete;
        chip.hasFile = true;
        chips.append(chip);
    }
    strip.setChips(chips);
    s.strip = captures > 0 ? &strip : nullptr;
    s.publish();
}

// The live page over the app's root view, at a width.
struct LivePageFixture {
    RecordingPageModel model;
    CaptureStripModel strip;
    QmlRoot root;
    QQuickItem *page = nullptr;

    explicit LivePageFixture(double width, int captures = 0) : root(true, QSize(int(width), 720)) {
        fillPreviewing(model, strip, captures);
        page = root.create(QStringLiteral("live/LivePage.qml"),
                           {{QStringLiteral("model"), QVariant::fromValue<QObject *>(&model)},
                            {QStringLiteral("width"), width},
                            {QStringLiteral("height"), 720}});
    }
    QQuickItem *find(const QString &name) const {
        return qobject_cast<QQuickItem *>(qml_items::findItem(page, name));
    }
    void click(const QString &name) const {
        QQuickItem *item = find(name);
        QVERIFY2(item, qPrintable(name));
        qml_items::click(root.window, item);
    }
    void clickAt(QPointF scenePoint) const {
        QTest::mouseClick(root.window, Qt::LeftButton, {}, scenePoint.toPoint());
    }
    QPointF centreOf(const QString &name) const {
        QQuickItem *item = find(name);
        return item ? item->mapToScene({item->width() / 2, item->height() / 2}) : QPointF();
    }
    // Whether an item of a strip ("normalStrip" or "overlayStrip") lies wholly inside the strip's view.
    bool inView(const QString &stripName, int index) const {
        QQuickItem *strip = find(stripName);
        auto *list =
            strip
                ? qobject_cast<QQuickItem *>(qml_items::findItem(strip, QStringLiteral("thumbnailStripList")))
                : nullptr;
        auto *item = strip ? qobject_cast<QQuickItem *>(
                                 qml_items::findItem(strip, QStringLiteral("stripItem%1").arg(index)))
                           : nullptr;
        if (!list || !item || !qml_items::shown(list))
            return false;
        const QPointF left = item->mapToItem(list, QPointF(0, 0));
        return left.x() >= 0 && left.x() + item->width() <= list->width();
    }
};

} // namespace

class TestLiveView : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The normal layout's padding: a centred column of at most 500, a side margin of 16 only when wider
    // than 500, room for the strip, and a left edge on a whole physical pixel.
    void contentInsets_data() {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("ratio");
        QTest::addColumn<double>("strip");
        QTest::addColumn<double>("left");
        QTest::addColumn<double>("right");
        QTest::addColumn<double>("bottom");
        QTest::newRow("500 is not wide") << 500.0 << 1.0 << 0.0 << 0.0 << 0.0 << 16.0;
        QTest::newRow("501 is wide") << 501.0 << 1.0 << 116.0 << 16.0 << 16.0 << 132.0;
        QTest::newRow("centred") << 1000.0 << 1.0 << 0.0 << 250.0 << 250.0 << 16.0;
        // 50.5 × 1.5 = 75.75 physical pixels: the left edge moves to 76, the right takes the difference.
        QTest::newRow("rounded to pixels")
            << 601.0 << 1.5 << 0.0 << 76 / 1.5 << 50.5 + (50.5 - 76 / 1.5) << 16.0;
    }
    void contentInsets() {
        QFETCH(double, width);
        QFETCH(double, ratio);
        QFETCH(double, strip);
        QFETCH(double, left);
        QFETCH(double, right);
        QFETCH(double, bottom);
        const QMarginsF insets = live::liveContentInsets(width, ratio, strip);
        QCOMPARE(insets.left(), left);
        QCOMPARE(insets.right(), right);
        QCOMPARE(insets.top(), 8.0);
        QCOMPARE(insets.bottom(), bottom);
    }

    // When the strip scrolls after a change, and how: the target with its neighbour in the direction of
    // travel comes into view; a long way jumps, a tiny one is skipped.
    void stripScroll_data() {
        QTest::addColumn<int>("target");
        QTest::addColumn<int>("previous"); // -1: none
        QTest::addColumn<int>("count");
        QTest::addColumn<double>("viewport");
        QTest::addColumn<double>("current");
        QTest::addColumn<double>("max");
        QTest::addColumn<int>("action");
        QTest::addColumn<double>("offset");
        const int none = int(live::ScrollAction::none);
        const int jump = int(live::ScrollAction::jump);
        const int animate = int(live::ScrollAction::animate);
        // Paddings 8 and 8. Item 5 and its right neighbour 6: end = 6 × 128 + 8 + 120 + 8 − 400 = 504.
        QTest::newRow("right: reveal the next") << 5 << 4 << 20 << 400.0 << 0.0 << 2000.0 << animate << 504.0;
        QTest::newRow("already in view") << 5 << 4 << 20 << 400.0 << 600.0 << 2000.0 << none << 0.0;
        // Leftwards to 5 shows 4 too: start = 4 × 128 = 512.
        QTest::newRow("left: reveal the previous")
            << 5 << 9 << 20 << 400.0 << 1000.0 << 2000.0 << animate << 512.0;
        // The last item has no right neighbour: end = 19 × 128 + 136 − 400.
        QTest::newRow("last item has no next") << 19 << 18 << 20 << 400.0 << 0.0 << 3000.0 << jump << 2168.0;
        // Item 10 with 11: end = 11 × 128 + 136 − 400 = 1144. From 800.5 away it jumps (twice the
        // viewport is 800); from 800 away it animates.
        QTest::newRow("just over two viewports jumps")
            << 10 << -1 << 20 << 400.0 << 343.5 << 3000.0 << jump << 1144.0;
        QTest::newRow("two viewports animate")
            << 10 << -1 << 20 << 400.0 << 344.0 << 3000.0 << animate << 1144.0;
        QTest::newRow("under half a pixel") << 5 << 4 << 20 << 400.0 << 503.6 << 2000.0 << none << 0.0;
        QTest::newRow("clamped to the end") << 5 << 4 << 7 << 400.0 << 0.0 << 300.0 << animate << 300.0;
        QTest::newRow("target outside") << 7 << 4 << 7 << 400.0 << 0.0 << 300.0 << none << 0.0;
    }
    void stripScroll() {
        QFETCH(int, target);
        QFETCH(int, previous);
        QFETCH(int, count);
        QFETCH(double, viewport);
        QFETCH(double, current);
        QFETCH(double, max);
        QFETCH(int, action);
        QFETCH(double, offset);
        live::StripScrollInput in{target, std::nullopt, count, 8, 8, viewport, current, max};
        if (previous >= 0)
            in.previousSelected = previous;
        const live::StripScroll plan = live::stripScroll(in);
        QCOMPARE(int(plan.action), action);
        if (plan.action != live::ScrollAction::none)
            QCOMPARE(plan.offset, offset);
    }

    // What to bring into view: the newest capture while the user follows the newest (or watches live),
    // else the selection when it or the width changed.
    void stripScrollTarget_data() {
        QTest::addColumn<int>("lastCount"); // -1: first build
        QTest::addColumn<int>("lastSelected");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("selected");
        QTest::addColumn<double>("width");
        QTest::addColumn<int>("target"); // -1: none
        QTest::newRow("first build") << -1 << -1 << 4 << 2 << 400.0 << 2;
        QTest::newRow("new capture while live") << 3 << 0 << 4 << 0 << 400.0 << 3;
        QTest::newRow("new capture on the newest") << 3 << 2 << 4 << 2 << 400.0 << 3;
        QTest::newRow("new capture on an older one") << 4 << 1 << 5 << 1 << 400.0 << -1;
        QTest::newRow("selection moved") << 4 << 1 << 4 << 2 << 400.0 << 2;
        QTest::newRow("width changed") << 4 << 1 << 4 << 1 << 300.0 << 1;
        QTest::newRow("nothing changed") << 4 << 1 << 4 << 1 << 400.0 << -1;
    }
    void stripScrollTarget() {
        QFETCH(int, lastCount);
        QFETCH(int, lastSelected);
        QFETCH(int, count);
        QFETCH(int, selected);
        QFETCH(double, width);
        QFETCH(int, target);
        live::StripMemory last;
        if (lastCount >= 0)
            last = {lastCount, lastSelected, 400.0};
        QCOMPARE(live::stripScrollTarget(last, count, selected, width).value_or(-1), target);
    }

    // The layout follows the view's fullscreen flag; the frame's rounded border needs more than 500 px.
    void layoutsByWidth_data() {
        QTest::addColumn<double>("width");
        QTest::addColumn<bool>("wide");
        QTest::newRow("500") << 500.0 << false;
        QTest::newRow("501") << 501.0 << true;
    }
    void layoutsByWidth() {
        QFETCH(double, width);
        QFETCH(bool, wide);
        LivePageFixture f(width);
        QVERIFY(f.page);
        QTRY_VERIFY(qml_items::shown(f.find(QStringLiteral("liveNormalLayout"))));
        QVERIFY(!f.find(QStringLiteral("liveFullscreenLayout"))->isVisible());
        QCOMPARE(f.find(QStringLiteral("previewFrameBorder"))->isVisible(), wide);
        QCOMPARE(f.find(QStringLiteral("previewFrameBox"))->property("radius").toReal(), wide ? 16.0 : 0.0);
        QQuickItem *frame = f.find(QStringLiteral("previewFrame"));
        QCOMPARE(frame->height(), frame->width() * 9 / 16);
        QCOMPARE(frame->mapToScene({0, 0}).x(), wide ? 16.0 : 0.0);
        // The preview sits in the frame, and its sink went to the model.
        QVERIFY(f.model.sink);
        QQuickItem *preview = f.find(QStringLiteral("livePreview"));
        QVERIFY(frame->isAncestorOf(preview));

        f.model.state.fullscreen = true;
        f.model.state.publish();
        QTRY_VERIFY(f.find(QStringLiteral("liveFullscreenLayout"))->isVisible());
        QVERIFY(!f.find(QStringLiteral("liveNormalLayout"))->isVisible());
        QVERIFY(f.find(QStringLiteral("liveFullscreenLayout"))->isAncestorOf(preview));
        QCOMPARE(preview->width(), width);
    }

    // While the session reconnects, the dark layer covers the preview and the last frame stays under it:
    // the preview and its sink are the same ones, still holding that frame.
    void reconnectingKeepsTheLastFrame() {
        LivePageFixture f(800);
        QQuickItem *preview = f.find(QStringLiteral("livePreview"));
        auto *sink = qobject_cast<QVideoSink *>(f.model.sink);
        QVERIFY(preview && sink);
        QVideoFrame frame(QVideoFrameFormat(QSize(64, 36), QVideoFrameFormat::Format_YUV420P));
        QVERIFY(frame.map(QVideoFrame::WriteOnly));
        std::memset(frame.bits(0), 200, size_t(frame.mappedBytes(0)));
        frame.unmap();
        sink->setVideoFrame(frame);
        QVERIFY(!f.find(QStringLiteral("liveReconnecting"))->isVisible());

        f.model.state.reconnecting = true;
        f.model.state.publish();
        QTRY_VERIFY(f.find(QStringLiteral("liveReconnecting"))->isVisible());
        QCOMPARE(f.find(QStringLiteral("livePreview")), preview);
        QVERIFY(preview->isVisible());
        QCOMPARE(f.model.sink, sink);
        QVERIFY(sink->videoFrame().isValid());
        QCOMPARE(sink->videoFrame().size(), QSize(64, 36));
    }

    // A closing page takes no taps, and shows neither its controls nor its strip.
    void closingIgnoresTaps() {
        LivePageFixture f(800, 2);
        QTRY_VERIFY(qml_items::shown(f.find(QStringLiteral("liveCloseButton"))));
        QTRY_VERIFY(qml_items::shown(f.find(QStringLiteral("liveRecordButton"))));
        f.click(QStringLiteral("liveRecordButton"));
        QTRY_COMPARE(f.model.calls, QStringList{QStringLiteral("startRecording")});
        f.model.calls.clear();

        f.model.state.closing = true;
        f.model.state.publish();
        QTRY_VERIFY(!f.find(QStringLiteral("liveStripBand"))->isVisible());
        QVERIFY(!qml_items::shown(f.find(QStringLiteral("liveRecordButton"))));
        f.click(QStringLiteral("liveCloseButton"));
        f.clickAt(f.centreOf(QStringLiteral("previewFrame")));
        f.clickAt(f.centreOf(QStringLiteral("previewFrame")));
        QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 100);
        QCOMPARE(f.model.calls, QStringList());

        f.model.state.closing = false;
        f.model.state.publish();
        f.click(QStringLiteral("liveCloseButton"));
        QTRY_COMPARE(f.model.calls, QStringList{QStringLiteral("closePage")});
        QTest::mouseDClick(f.root.window, Qt::LeftButton, {},
                           f.centreOf(QStringLiteral("previewFrame")).toPoint());
        QTRY_COMPARE(f.model.calls.last(), QStringLiteral("setPageFullscreen true"));
    }

    // The third of five captures shown in fullscreen: "3 / 5" in place of the capture buttons.
    void fullscreenCounter() {
        LivePageFixture f(800, 5);
        f.model.state.fullscreen = true;
        f.model.state.showingCapture = true;
        f.model.state.liveArea = LiveViewState::CaptureArea;
        f.model.state.stripSelectedIndex = 3;
        f.model.state.publish();
        QQuickItem *counter = nullptr;
        QTRY_VERIFY((counter = f.find(QStringLiteral("liveCaptureCounter"))) && counter->isVisible());
        QCOMPARE(counter->property("text").toString(), QStringLiteral("3 / 5"));
        QVERIFY(!f.find(QStringLiteral("liveOverlayButtons"))->property("active").toBool());
        // Without a strip the overlay buttons come back.
        f.model.state.strip = nullptr;
        f.model.state.publish();
        QTRY_VERIFY(!counter->isVisible());
        QTRY_VERIFY(qml_items::shown(f.find(QStringLiteral("overlayRecordButton"))));
        QVERIFY(!f.find(QStringLiteral("backToLiveButton"))->isVisible());
    }

    // A tap where a hidden control lies reaches the gesture layer: it toggles the overlay; a double tap
    // leaves fullscreen, and Escape does too.
    void hiddenOverlayPassesTaps() {
        LivePageFixture f(800, 2);
        f.model.state.fullscreen = true;
        f.model.state.publish();
        QTRY_VERIFY(qml_items::shown(f.find(QStringLiteral("exitFullscreenItem"))));
        const QPointF exit = f.centreOf(QStringLiteral("exitFullscreenItem"));
        const QPointF item = f.centreOf(QStringLiteral("stripItem1"));
        f.model.state.controlsVisible = false;
        f.model.state.publish();
        QTRY_COMPARE(f.find(QStringLiteral("liveOverlay"))->opacity(), 0.0);
        f.clickAt(exit);
        QTRY_COMPARE(f.model.calls, QStringList{QStringLiteral("toggleControls")});
        f.clickAt(item);
        QTRY_COMPARE(f.model.calls.size(), 2);
        QCOMPARE(f.model.calls.last(), QStringLiteral("toggleControls"));
        f.model.calls.clear();
        QTest::mouseDClick(f.root.window, Qt::LeftButton, {}, exit.toPoint());
        QTRY_COMPARE(f.model.calls, QStringList{QStringLiteral("setPageFullscreen false")});
        // Visible again, the same spot is the control.
        f.model.calls.clear();
        f.model.state.controlsVisible = true;
        f.model.state.publish();
        QTRY_COMPARE(f.find(QStringLiteral("liveOverlay"))->opacity(), 1.0);
        f.clickAt(item);
        QTRY_COMPARE(f.model.calls, QStringList{QStringLiteral("selectStripItem 1")});
        // A horizontal drag on the content swipes, with its direction.
        f.model.calls.clear();
        const QPoint from(400, 300);
        QTest::mousePress(f.root.window, Qt::LeftButton, {}, from);
        for (int step = 1; step <= 5; ++step)
            QTest::mouseMove(f.root.window, from - QPoint(30 * step, 0), 10);
        QTest::mouseRelease(f.root.window, Qt::LeftButton, {}, from - QPoint(150, 0), 10);
        QTRY_COMPARE(f.model.calls, QStringList{QStringLiteral("swipeToCapture left")});
    }

    // On the live item, a new capture scrolls the strip so that the newest shows; a narrow strip starts
    // at the live item.
    void stripFollowsNewest() {
        LivePageFixture f(420, 5);
        const QString strip = QStringLiteral("normalStrip");
        QTRY_VERIFY(f.inView(strip, 0));
        QVERIFY(!f.inView(strip, 5));
        fillPreviewing(f.model, f.strip, 6);
        QTRY_VERIFY(f.inView(strip, 6));
    }

    // A layout switch shows the strip anew, with the selected capture in view: the last of 6 at 420 px,
    // into fullscreen and back.
    void stripKeepsTheSelectionAcrossLayouts() {
        LivePageFixture f(420, 6);
        f.model.state.showingCapture = true;
        f.model.state.stripSelectedIndex = 6;
        f.model.state.publish();
        QTRY_VERIFY(f.inView(QStringLiteral("normalStrip"), 6));
        f.model.state.fullscreen = true;
        f.model.state.publish();
        QTRY_VERIFY(f.inView(QStringLiteral("overlayStrip"), 6));
        QVERIFY(!f.inView(QStringLiteral("overlayStrip"), 0));
        f.model.state.fullscreen = false;
        f.model.state.publish();
        QTRY_VERIFY(f.inView(QStringLiteral("normalStrip"), 6));
        QVERIFY(!f.inView(QStringLiteral("normalStrip"), 0));
    }

    // The strip: the live item first with its "Live" pill, then the captures in order; taps select.
    void stripOrderAndLivePill() {
        LivePageFixture f(800, 3);
        QTRY_VERIFY(qml_items::shown(f.find(QStringLiteral("stripItem3"))));
        QQuickItem *live = f.find(QStringLiteral("stripItem0"));
        auto *pill = qml_items::findItem(live, QStringLiteral("statusPillText"));
        QVERIFY(pill);
        QCOMPARE(pill->property("text").toString(), QStringLiteral("Live"));
        for (int i = 1; i <= 3; ++i) {
            QQuickItem *item = f.find(QStringLiteral("stripItem%1").arg(i));
            QCOMPARE(item->property("artifactId").toString(), QStringLiteral("a%1").arg(i));
            QVERIFY(item->x() > f.find(QStringLiteral("stripItem%1").arg(i - 1))->x());
        }
        // Four items of 120 with gaps of 8 are centred in 800.
        QQuickItem *first = f.find(QStringLiteral("stripItem0"));
        QCOMPARE(first->mapToScene({0, 0}).x(), (800.0 - (4 * 120 + 3 * 8)) / 2);
        f.click(QStringLiteral("stripItem2"));
        QTRY_COMPARE(f.model.calls, QStringList{QStringLiteral("selectStripItem 2")});
    }

    // Escape leaves fullscreen, and outside it asks the model to close; the route itself stays.
    void escapeGoesBack() {
        RecordingPageModel model;
        CaptureStripModel strip;
        QmlRoot root;
        fillPreviewing(model, strip, 0);
        Navigator &navigator = root.container->get<Navigator>();
        navigator.pushPage(QStringLiteral("live/LivePage.qml"),
                           {{QStringLiteral("model"), QVariant::fromValue<QObject *>(&model)}});
        QTRY_VERIFY(model.routeId > 0);
        QTest::keyClick(root.window, Qt::Key_Escape);
        QTRY_COMPARE(model.calls, QStringList{QStringLiteral("closePage")});
        model.state.fullscreen = true;
        model.state.publish();
        QTest::keyClick(root.window, Qt::Key_Escape);
        QTRY_COMPARE(model.calls.last(), QStringLiteral("setPageFullscreen false"));
        QCOMPARE(navigator.depth(), 1);
        navigator.pop();
    }

    // The recording time ticks on whole seconds and never runs backwards.
    void elapsedTicker() {
        QmlRoot root;
        QQuickItem *ticker = root.create(QStringLiteral("live/RecordingElapsedTicker.qml"),
                                         {{QStringLiteral("elapsedMs"), 65432}});
        QVERIFY(ticker);
        auto *text = qml_items::findItem(ticker, QStringLiteral("durationBadgeText"));
        QCOMPARE(text->property("text").toString(), QStringLiteral("1:05"));
        QTRY_COMPARE_WITH_TIMEOUT(text->property("text").toString(), QStringLiteral("1:06"), 5000);
        // The session lags 2 s behind: ignored.
        ticker->setProperty("elapsedMs", 64000);
        QCOMPARE(text->property("text").toString(), QStringLiteral("1:06"));
        QTRY_COMPARE_WITH_TIMEOUT(text->property("text").toString(), QStringLiteral("1:07"), 5000);
        // Ahead by more than 100 ms: taken.
        ticker->setProperty("elapsedMs", 90000);
        QCOMPARE(text->property("text").toString(), QStringLiteral("1:30"));
    }
};

int main(int argc, char *argv[]) {
    qputenv("QT_QUICK_BACKEND", "software");
    QApplication app(argc, argv);
    TestLiveView test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_live_view.moc"
