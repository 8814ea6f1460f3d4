#pragma once

class AppContainer;

// Lets the webcam tab open the live pages: each is pushed as a page through the Navigator.
void installLivePages(AppContainer &container);
