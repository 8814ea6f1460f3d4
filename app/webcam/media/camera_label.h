#pragma once

#include <QString>

// The label of an unnamed camera at position n (from 1) of the camera list, in the app's language. Kept
// apart from the registry so that a build of the media code alone can link its own.
QString numberedCameraLabel(qsizetype n);
