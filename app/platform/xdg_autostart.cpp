/*
 * Turns start at login on and off by writing or deleting one desktop entry file, whose presence is
 * the whole state. The path is worked out afresh on each call through entryPath, so a changed
 * environment takes effect at once. setEnabled writes what entryText builds, with the program path
 * passed through quoteExecArgument, and failures surface as LaunchAtLoginError.
 */
#include "platform/xdg_autostart.h"

#include "core/app_identity.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

XdgAutostart::XdgAutostart(QString programPath, QString entryId)
    : programPath_(std::move(programPath)), entryId_(std::move(entryId)) {}

QString XdgAutostart::entryPath() const {
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/autostart/") + entryId_ + QStringLiteral(".desktop");
}

bool XdgAutostart::isEnabled() const {
    return QFileInfo(entryPath()).isFile();
}

QString XdgAutostart::quoteExecArgument(const QString &path) {
    // Quoting rule first ('"', '`', '$' and '\' get a backslash inside double quotes), then the field-code
    // rule ('%' doubled), then the string-value escapes, which apply to the whole value when it is read.
    QString quoted = QStringLiteral("\"");
    // For /opt/a$b this pass gives "/opt/a\$b", and the second pass doubles the backslash, so the
    // file holds "/opt/a\\$b". A path with 50% in it ends up with 50%%.
    for (QChar c : path) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    quoted += u'"';
    QString value;
    for (QChar c : quoted) {
        switch (c.unicode()) {
        case '%':
            value += QStringLiteral("%%");
            break;
        case '\\':
            value += QStringLiteral("\\\\");
            break;
        case '\n':
            value += QStringLiteral("\\n");
            break;
        case '\t':
            value += QStringLiteral("\\t");
            break;
        case '\r':
            value += QStringLiteral("\\r");
            break;
        default:
            value += c;
        }
    }
    return value;
}

QString XdgAutostart::entryText() const {
    // Both values go in through one arg call, which substitutes in a single pass, so a %2 inside
    // the program path is not taken for a placeholder.
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=%2\n"
                          "Exec=%1 -startup\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(quoteExecArgument(programPath_), applicationName());
}

void XdgAutostart::setEnabled(bool enabled) {
    const QString path = entryPath();
    if (!enabled) {
        if (QFileInfo::exists(path) && !QFile::remove(path))
            throw LaunchAtLoginError(QStringLiteral("Cannot remove the autostart entry %1").arg(path));
        return;
    }
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        throw LaunchAtLoginError(QStringLiteral("Cannot create the folder of %1").arg(path));
    // QSaveFile writes to a temporary file and renames it over the entry on commit, so a failed
    // write leaves an earlier entry as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(entryText().toUtf8()) < 0 || !file.commit())
        throw LaunchAtLoginError(
            QStringLiteral("Cannot write the autostart entry %1: %2").arg(path, file.errorString()));
}
