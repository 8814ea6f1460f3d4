#pragma once

// Makes the texts of the active locale available to QML as the singleton Texts of the module "Lumivex";
// call once before loading QML.
void registerTextsForQml();

class QQmlEngine;
// Keeps the engine's UI language (what the toolkit's own controls are told to speak) on the active locale.
void followActiveLocale(QQmlEngine &engine);
