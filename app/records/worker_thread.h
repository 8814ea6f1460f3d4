#pragma once

#include "core/completer.h"

#include <QCoreApplication>
#include <QThread>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

// Runs blocking work (reading every metadata file, copying while hashing) on a one-shot thread of its
// own. The work gets only what the caller bound into it and hands back only its result; the awaiting
// coroutine resumes on the UI thread.
template <typename T> QCoro::Task<T> runInWorkerThread(std::function<T()> work) {
    struct Outcome {
        std::optional<T> value;
        std::exception_ptr error;
    };
    auto outcome = std::make_shared<Outcome>();
    Completer<> done;
    std::unique_ptr<QThread> thread(QThread::create([work = std::move(work), outcome, done]() mutable {
        try {
            outcome->value = work();
        } catch (...) {
            outcome->error = std::current_exception();
        }
        // Completers belong to the UI thread: complete this one there.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [done]() mutable { done.complete(); }, Qt::QueuedConnection);
    }));
    thread->start();
    co_await done;
    thread->wait();
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    co_return std::move(*outcome->value);
}
