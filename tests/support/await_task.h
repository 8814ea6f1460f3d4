#pragma once

#include "core/errors.h"

#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <exception>
#include <optional>
#include <qcoro/qcorotask.h>

// Runs the event loop until the task finishes and returns its result or rethrows its error. Unlike
// QCoro::waitFor it propagates exceptions, and it gives up with TimeoutError at the deadline so a hung
// coroutine fails the test instead of hanging it.
template <typename T>
T awaitTask(QCoro::Task<T> task, std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    auto runner = [](QCoro::Task<T> inner, QEventLoop &l, bool &d, std::exception_ptr &e,
                     auto &r) -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await inner;
                r = true;
            } else {
                r = co_await inner;
            }
        } catch (...) {
            e = std::current_exception();
        }
        d = true;
        l.quit();
    };
    auto running = runner(std::move(task), loop, done, error, result);
    if (!done) {
        QTimer::singleShot(deadline, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (!done)
        throw TimeoutError(QStringLiteral("The task did not finish before the test's deadline"));
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}
