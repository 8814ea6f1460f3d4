#pragma once

// Makes the texts of the active locale available to QML as the singleton Texts of the module "Lumivex";
// call once before loading QML.
void registerTextsForQml();
