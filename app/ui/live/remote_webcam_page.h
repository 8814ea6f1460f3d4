#pragma once

class AppContainer;

// Lets the webcam tab open the remote webcam page: pushed on the app's navigator, its popped code becomes
// the page's result.
void installRemoteWebcamPage(AppContainer &container);
