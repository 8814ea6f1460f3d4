#pragma once

#include <QUrl>

class QQmlEngine;

// The app's root view inside the QML module "Lumivex".
QUrl appRootUrl();
// Everything an engine needs before it loads the app's QML: the module's import path, the icon fonts, the
// texts (following the active locale). The global app container must be set: the singletons read it.
void setUpQmlEngine(QQmlEngine &engine);
