#pragma once

#include <functional>

class QObject;
class QQuickWindow;

// Runs hook once, from the event loop, after the window has shown its first frame. The connection to
// frameSwapped goes with that first frame: every later frame costs nothing. The hook does not run when
// context is gone by then.
void onFirstFrame(QQuickWindow *window, QObject *context, std::function<void()> hook);
// Adds the window's first layout and first frame to the start-up trace.
void traceFirstFrame(QQuickWindow *window);
