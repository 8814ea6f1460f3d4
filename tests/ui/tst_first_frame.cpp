/*
 * Checks onFirstFrame and traceFirstFrame on real windows. Each case installs the hook or trace
 * before show(), counts swapped frames through a connection of its own, and looks at the result
 * only once that count shows that drawing took place.
 */
#include "support/log_capture.h"
#include "ui/first_frame.h"

#include <QGuiApplication>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

// The hook of the home page's first frame runs once, and later frames no longer reach it.
class TestFirstFrame : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void runsOnceAndLetsGo() {
        QQuickWindow window;
        window.resize(64, 64);
        int hookCalls = 0;
        int frames = 0;
        // Declared after the counters, so it is destroyed before them and its connections end
        // while the captured references are still valid.
        QObject context;
        onFirstFrame(&window, &context, [&] { ++hookCalls; });
        // Queued, so the count changes in this thread's event loop, which the waits below keep
        // running.
        QObject::connect(
            &window, &QQuickWindow::frameSwapped, &context, [&] { ++frames; }, Qt::QueuedConnection);
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(frames >= 1, 20000);
        QCOMPARE(hookCalls, 1);
        // The target is fixed on entry: from 1 frame it is 4. Each pass waits for its own frame,
        // as several update() calls before a frame would merge into one.
        for (int wanted = frames + 3; frames < wanted;) {
            const int before = frames;
            window.update();
            QTRY_VERIFY_WITH_TIMEOUT(frames > before, 20000);
        }
        QCOMPARE(hookCalls, 1);
    }

    void noHookWithoutItsContext() {
        QQuickWindow window;
        window.resize(64, 64);
        int hookCalls = 0;
        int frames = 0;
        auto *context = new QObject;
        onFirstFrame(&window, context, [&] { ++hookCalls; });
        // The window is the context here, so counting outlives the delete below and proves that
        // frames came without the hook.
        QObject::connect(
            &window, &QQuickWindow::frameSwapped, &window, [&] { ++frames; }, Qt::QueuedConnection);
        delete context;
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(frames >= 1, 20000);
        QCOMPARE(hookCalls, 0);
    }

    // The start-up trace gets the first frame's layout and its swap, once each, in that order.
    void traceMarksTheFirstFrame() {
        LogCapture capture(LogLevel::All);
        QQuickWindow window;
        window.resize(64, 64);
        int frames = 0;
        traceFirstFrame(&window);
        QObject::connect(
            &window, &QQuickWindow::frameSwapped, &window, [&] { ++frames; }, Qt::QueuedConnection);
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(frames >= 1, 20000);
        // Two more frames give a repeated trace the chance to show up as an extra entry.
        for (int wanted = frames + 2; frames < wanted;) {
            const int before = frames;
            window.update();
            QTRY_VERIFY_WITH_TIMEOUT(frames > before, 20000);
        }
        QStringList traced;
        // Cutting at the first " at " turns "Start-up: first frame at 12" into "Start-up: first
        // frame"; comparing whole lists then checks both order and number.
        for (const QString &message : capture.messages(QStringLiteral("Init"), LogLevel::Fine))
            if (message.startsWith(QLatin1String("Start-up: ")))
                traced << message.section(QLatin1String(" at "), 0, 0);
        QCOMPARE(traced, (QStringList{"Start-up: first layout", "Start-up: first frame"}));
    }
};

int main(int argc, char *argv[]) {
    // The software scene graph draws without a GPU, also on the offscreen platform.
    qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication app(argc, argv);
    TestFirstFrame test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_first_frame.moc"
