#pragma once

class QApplication;

// The process entry of the app library: on the host's application object, runs start-up, shows the root
// view and runs the event loop until the app exits; returns the exit code.
int runApp(QApplication &app);
