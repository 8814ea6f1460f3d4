#pragma once

#include "core/completer.h"
#include "core/errors.h"
#include "core/logging.h"

#include <qcoro/qcorotask.h>

#include <QTimer>
#include <chrono>
#include <functional>

// Starts a task without awaiting it. A failure is logged at WARNING on the logger as what + ": " + error,
// never lost silently.
void detachTask(QCoro::Task<> task, Logger logger, QString what);

// Awaits task for at most limit. On expiry fails with TimeoutError; the task itself goes on in the
// background and its late result is dropped.
template <typename T>
QCoro::Task<T> withTimeLimit(QCoro::Task<T> task, std::chrono::milliseconds limit, QString what = {}) {
    Completer<T> result;
    auto forward = [](QCoro::Task<T> inner, Completer<T> out) -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await inner;
                out.complete();
            } else {
                out.complete(co_await inner);
            }
        } catch (...) {
            out.completeError(std::current_exception());
        }
    };
    auto running = forward(std::move(task), result);
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [result, limit, what]() mutable {
        const QString text = what.isEmpty()
                                 ? QStringLiteral("Timed out after %1 ms").arg(limit.count())
                                 : what + QStringLiteral(" timed out after %1 ms").arg(limit.count());
        result.completeError(std::make_exception_ptr(TimeoutError(text)));
    });
    timer.start(limit);
    co_return co_await result;
}

// Runs one clean-up step and never fails: a failure logs WARNING on the logger with the step name,
// " cleanup failed (", the error's type name and ")".
QCoro::Task<> runCleanupStep(Logger logger, QString name, std::function<QCoro::Task<>()> step);
void runCleanupStepSync(const Logger &logger, const QString &name, const std::function<void()> &step);
QString cleanupFailedText(const QString &name, const std::exception_ptr &error);

// Note for coroutine code: g++ 12 destroys some temporaries of a co_await expression twice: lambda
// closures, bare braced lists and other class temporaries bound to a parameter (`co_await run([x] { ... })`,
// `co_await open({a, b})`, `co_await send(QStringLiteral("x"))`, `co_await withTimeLimit(f(), limit)`).
// Bind them to named locals first: `auto step = [x] { ... }; co_await run(step);`.
