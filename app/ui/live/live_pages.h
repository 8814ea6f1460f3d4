#pragma once

#include "ui/webcam/webcam_pages.h"

class AppContainer;

// The live pages as the webcam tab opens them: each is pushed as a page through the Navigator.
WebcamPages::LocalPage localWebcamPageOpener(AppContainer &container);
WebcamPages::RemotePage remoteWebcamPageOpener(AppContainer &container);
