#pragma once

#include "core/completer.h"

#include <qcoro/qcorotask.h>

#include <optional>
#include <utility>

// Runs asynchronous operations one after another in the order they were submitted: each starts when the
// previous one has finished, whether it succeeded or failed. Used wherever order matters without locks.
class SerialRunner {
public:
    // op: a callable returning QCoro::Task<T>. The returned task completes with op's result or error.
    template <typename F> auto run(F op) -> decltype(op()) {
        std::optional<Completer<>> previous = tail_;
        Completer<> mine;
        tail_ = mine;
        return runAfter(std::move(previous), std::move(mine), std::move(op));
    }

    // True while an operation runs or waits.
    bool busy() const { return tail_ && !tail_->isCompleted(); }

private:
    template <typename F>
    static auto runAfter(std::optional<Completer<>> previous, Completer<> mine, F op) -> decltype(op()) {
        struct Release {
            Completer<> done;
            ~Release() { done.complete(); }
        } release{mine};
        if (previous)
            co_await *previous;
        co_return co_await op();
    }

    std::optional<Completer<>> tail_;
};
