#pragma once

#include <QList>
#include <QString>
#include <optional>

// The clickable items of the tray menu, in menu order.
enum class TrayEntry { open, stopRecording, endSession, close };

struct TrayMenuItem {
    std::optional<TrayEntry> key; // none for separators and the status line
    bool separator = false;
    QString label;
    bool enabled = true;
    bool operator==(const TrayMenuItem &) const = default;
};

// The menu for the controller of the incoming session (none without one) and its recording state, in
// the current translations.
QList<TrayMenuItem> trayMenuItems(const std::optional<QString> &peer, bool recording);
