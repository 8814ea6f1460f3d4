#pragma once

// The process entry of the app library: creates the QApplication, runs start-up and the event loop, and
// returns the exit code.
int runApp(int argc, char *argv[]);
