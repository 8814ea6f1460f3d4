/*
 * Runs the window closer set from outside when the close shortcut is used, after a short delay.
 */
#include "ui/shell/shell_actions.h"

#include "core/app_container.h"
#include "core/errors.h"
#include "core/platform.h"
#include "core/task_util.h"
#include "ui/common/qml_singleton.h"

#include <QJSEngine>
#include <QPointer>
#include <QTimer>

std::unique_ptr<ShellActions> ShellActions::create(AppContainer &) {
    return std::make_unique<ShellActions>(nullptr);
}

ShellActions *ShellActions::create(QQmlEngine *, QJSEngine *engine) {
    return containerSingleton<ShellActions>(engine);
}

bool ShellActions::closeShortcutEnabled() const {
    return currentPlatform() == Platform::MacOS;
}

void ShellActions::closeWindowShortcut() {
    // The closer is looked up when the timer fires, so one set during the delay still runs. With
    // this as context object, destroying it cancels the call.
    QTimer::singleShot(closeShortcutDelayMs, this, [self = QPointer(this)] {
        if (!self || !self->closer_)
            return;
        detachTask(self->closer_(), Logger(QStringLiteral("Window")), QStringLiteral("Close shortcut"));
    });
}
