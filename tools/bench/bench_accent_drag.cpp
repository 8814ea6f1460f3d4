// Dragging over the accent colour wheel: the accent dialog open over the real home page, the mouse moving
// round the hue ring every 8 ms for 2 s, under the X server of DISPLAY with Qt Quick's software renderer.
// Prints the frames per second the window drew meanwhile and how often the preference file was written.
//
// Run inside scripts/netns under Xvfb:  scripts/netns xvfb-run -a build/tools/bench/bench_accent_drag
// Goals: at least 30 frames per second, at most 25 preference writes.

#include "core/persistence_service.h"
#include "core/preference_store.h"
#include "support/qml_test_root.h"
#include "ui/common/icons.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QQuickItem>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <cstdio>

int main(int argc, char *argv[]) {
    qputenv("QT_QUICK_BACKEND", "software");
    QApplication app(argc, argv);
    if (!loadIconFonts()) {
        std::fprintf(stderr, "icon fonts missing\n");
        return 1;
    }
    RouteOutcome outcome;
    QmlTestRoot root(true, {960, 640});
    if (!root.window) {
        std::fprintf(stderr, "no window\n");
        return 1;
    }
    auto pushed = pushRoute(root.navigator(), Navigator::RouteKind::Dialog,
                            QStringLiteral("settings/AccentColorDialog.qml"), {}, outcome);
    if (!QTest::qWaitFor([&] { return root.shown(QStringLiteral("customTab")); }, 10000)) {
        std::fprintf(stderr, "the dialog did not open\n");
        return 1;
    }
    root.click(QStringLiteral("customTab"));
    if (!QTest::qWaitFor([&] { return root.shown(QStringLiteral("hueWheel")); }, 10000)) {
        std::fprintf(stderr, "no wheel\n");
        return 1;
    }
    QTest::qWait(500);
    QQuickItem *wheel = root.find(QStringLiteral("hueWheel"));
    const QPointF centre = wheel->mapToScene(QPointF(wheel->width() / 2, wheel->height() / 2));
    const double radius = wheel->width() / 2 - 12; // the middle of the ring
    auto pointAt = [&](double turn) {
        return QPoint(int(std::lround(centre.x() + radius * std::cos(turn * 2 * M_PI))),
                      int(std::lround(centre.y() - radius * std::sin(turn * 2 * M_PI))));
    };

    int writes = 0;
    root.container->persistence().preferences().setBeforeCommitHookForTesting([&] { ++writes; });
    int frames = 0;
    QObject::connect(root.window, &QQuickWindow::frameSwapped, root.window, [&] { ++frames; });

    const int durationMs = 2000;
    QTest::mousePress(root.window, Qt::LeftButton, {}, pointAt(0));
    QElapsedTimer clock;
    clock.start();
    QTimer mover;
    mover.setInterval(8);
    QObject::connect(&mover, &QTimer::timeout, [&] {
        // One turn of the ring a second.
        QTest::mouseMove(root.window, pointAt(double(clock.elapsed()) / 1000.0));
    });
    mover.start();
    while (clock.elapsed() < durationMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    mover.stop();
    const int framesInDrag = frames;
    const int writesInDrag = writes;
    const double seconds = double(clock.elapsed()) / 1000.0;
    QTest::mouseRelease(root.window, Qt::LeftButton, {}, pointAt(seconds));
    QTest::qWait(300);
    root.container->persistence().preferences().setBeforeCommitHookForTesting({});

    std::printf(
        "accent drag: %.1f frames per second (goal >= 30), %d preference writes in %.1f s (goal <= 25), "
        "%d with the release\n",
        framesInDrag / seconds, writesInDrag, seconds, writes);
    while (root.navigator().depth() > 0)
        root.navigator().pop();
    return QTest::qWaitFor([&] { return outcome.done; }) ? 0 : 1;
}
