/*
 * Runs tasks and clean-up steps inside catch-all blocks, so a failure becomes one WARNING line and
 * does not reach the caller.
 */
#include "core/task_util.h"

void detachTask(QCoro::Task<> task, Logger logger, QString what) {
    // The lambda captures nothing: its closure dies when detachTask returns, while by-value
    // parameters live in the coroutine's frame until the task ends.
    auto guard = [](QCoro::Task<> inner, Logger log, QString label) -> QCoro::Task<> {
        try {
            co_await inner;
        } catch (...) {
            log.warning(label + QStringLiteral(": ") + errorText(std::current_exception()));
        }
    };
    // QCoro keeps a started coroutine alive until it finishes even when its Task is dropped.
    guard(std::move(task), std::move(logger), std::move(what));
}

QString cleanupFailedText(const QString &name, const std::exception_ptr &error) {
    return name + QStringLiteral(" cleanup failed (") + errorTypeName(error) + QLatin1Char(')');
}

QCoro::Task<> runCleanupStep(Logger logger, QString name, std::function<QCoro::Task<>()> step) {
    try {
        // Calling step is inside the try too, so a throw before any task exists is also logged.
        co_await step();
    } catch (...) {
        logger.warning(cleanupFailedText(name, std::current_exception()));
    }
}

void runCleanupStepSync(const Logger &logger, const QString &name, const std::function<void()> &step) {
    try {
        step();
    } catch (...) {
        logger.warning(cleanupFailedText(name, std::current_exception()));
    }
}
