import QtQuick
import Lumivex

// The running recording time, ticking on whole seconds of what it shows. A new elapsed value from the
// session is taken only when it is more than 100 ms ahead, so the time never runs backwards.
DurationBadge {
    id: ticker
    property real elapsedMs: 0

    // The stopwatch: shown = now - startedAt + baseElapsedMs.
    property real baseElapsedMs: 0
    property real startedAt: 0
    property real shownMs: 0

    durationMs: shownMs

    function current() {
        return Date.now() - startedAt + baseElapsedMs;
    }
    function scheduleElapsedTick() {
        tick.stop();
        shownMs = current();
        tick.interval = 1000 - (Math.floor(shownMs) % 1000);
        tick.start();
    }

    onElapsedMsChanged: {
        if (elapsedMs > current() + 100) {
            baseElapsedMs = elapsedMs;
            startedAt = Date.now();
            scheduleElapsedTick();
        }
    }
    Component.onCompleted: {
        baseElapsedMs = Math.max(elapsedMs, 0);
        startedAt = Date.now();
        scheduleElapsedTick();
    }

    Timer {
        id: tick
        repeat: false
        onTriggered: ticker.scheduleElapsedTick()
    }
}
