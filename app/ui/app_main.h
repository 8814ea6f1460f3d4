#pragma once

// The process entry of the app library: creates the QApplication, runs start-up, shows the root view and
// runs the event loop until the app exits; returns the exit code.
int runApp(int argc, char *argv[]);
