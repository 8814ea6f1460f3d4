#pragma once

#include "i18n/app_locale.h"

#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class SettingsNotifier;

// A language picked in the language dialog; none is the automatic entry (follow the device). Stores and
// applies the choice, then rebuilds the tray menu in the new language (a failure there is only logged).
// The dialog closes itself afterwards when it is still open; the onboarding picker passes
// applyAgain = false.
QCoro::Task<> chooseLanguage(SettingsNotifier &settings, std::optional<AppLocale> choice,
                             std::function<QCoro::Task<>()> rebuildTray, bool applyAgain = true);
