#include "ui/app_post_launch_steps.h"

#include "core/app_container.h"
#include "records/records_notifier.h"
#include "ui/app_shell.h"

QCoro::Task<> AppPostLaunchSteps::waitUntilRecordsReady() {
    co_await container_.get<RecordsNotifier>().initialized();
}

void AppPostLaunchSteps::showServerStartError() {
    if (shell_)
        shell_->showError(QStringLiteral("Could not start the server"));
}
