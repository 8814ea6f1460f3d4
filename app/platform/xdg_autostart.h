#pragma once

#include "platform/launch_at_login.h"

#include <QString>

// Start at login through an XDG autostart entry ($XDG_CONFIG_HOME/autostart/<id>.desktop) whose Exec line
// starts the program with "-startup".
class XdgAutostart : public LaunchAtLogin {
public:
    XdgAutostart(QString programPath, QString entryId);

    // The entry's file, from XDG_CONFIG_HOME as it is now ($HOME/.config when unset or relative).
    QString entryPath() const;
    bool isEnabled() const override;
    void setEnabled(bool enabled) override;

    // The program path as one Exec argument: quoted, with the Desktop Entry escapes applied.
    static QString quoteExecArgument(const QString &path);
    // The whole entry as written.
    QString entryText() const;

private:
    QString programPath_;
    QString entryId_;
};
