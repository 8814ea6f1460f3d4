#pragma once

#include "core/completer.h"
#include "core/errors.h"

#include <qcoro/qcorotask.h>

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// Runs asynchronous tasks with at most `limit` of them at a time; their results form a stream in order of
// completion, read with `co_await runner.next()` until it yields nothing (the stream is closed).
//
// Copies are handles to the same run: a notifier can keep one to cancel it while a reader drains another.
// The workers keep the run alive, so dropping every handle while they work is safe.
//
// A task that fails does not stop the run: its error takes its place in the stream and next() rethrows it.
template <typename T> class BoundedTaskRunner {
public:
    using TaskFactory = std::function<QCoro::Task<T>()>;

    // Starts the tasks in order. A runner starts once; with no tasks the stream closes at once.
    void start(int limit, std::vector<TaskFactory> tasks) {
        State &s = *state_;
        if (s.started)
            throw StateError(QStringLiteral("BoundedTaskRunner started twice"));
        if (limit < 1)
            throw StateError(QStringLiteral("BoundedTaskRunner needs a limit of at least 1"));
        s.started = true;
        s.limit = limit;
        s.running = 0;
        s.cancelled = false;
        s.closed = false;
        s.queue.assign(std::make_move_iterator(tasks.begin()), std::make_move_iterator(tasks.end()));
        if (s.queue.empty()) {
            close(state_);
            return;
        }
        pump(state_);
    }

    // The next result in order of completion; nothing once the stream is closed and drained.
    QCoro::Task<std::optional<T>> next() const { return nextOf(state_); }

    // Drops the tasks not yet started. The stream closes now when no worker runs, else when the first
    // running worker finishes; results that arrive after the cancel are dropped.
    void cancel() {
        State &s = *state_;
        s.cancelled = true;
        s.queue.clear();
        if (s.running == 0)
            close(state_);
    }

    bool isCancelled() const { return state_->cancelled; }
    bool isClosed() const { return state_->closed; }
    int running() const { return state_->running; }

private:
    struct Item {
        std::optional<T> value;
        std::exception_ptr error;
    };
    struct State {
        std::deque<TaskFactory> queue;
        int limit = 1;
        int running = 0;
        bool started = false;
        bool cancelled = false;
        bool closed = false;
        std::deque<Item> results;
        std::optional<Completer<>> wake;
    };

    static void wakeReaders(State &s) {
        if (!s.wake)
            return;
        Completer<> wake = *s.wake;
        s.wake.reset();
        wake.complete();
    }

    static void close(const std::shared_ptr<State> &s) {
        if (s->closed)
            return;
        s->closed = true;
        wakeReaders(*s);
    }

    static void pump(const std::shared_ptr<State> &s) {
        if (s->cancelled)
            return;
        while (!s->queue.empty() && s->running < s->limit && !s->closed) {
            s->running += 1;
            work(s); // QCoro keeps a started coroutine alive until it finishes
        }
    }

    static QCoro::Task<> work(std::shared_ptr<State> s) {
        while (!s->queue.empty()) {
            TaskFactory task = std::move(s->queue.front());
            s->queue.pop_front();
            Item item;
            try {
                item.value.emplace(co_await task());
            } catch (...) {
                item.error = std::current_exception();
            }
            if (s->cancelled || s->closed)
                break;
            s->results.push_back(std::move(item));
            wakeReaders(*s);
        }
        s->running -= 1;
        if (s->cancelled || s->running == 0)
            close(s);
    }

    static QCoro::Task<std::optional<T>> nextOf(std::shared_ptr<State> s) {
        while (s->results.empty() && !s->closed) {
            if (!s->wake)
                s->wake.emplace();
            const Completer<> wake = *s->wake;
            co_await wake;
        }
        if (s->results.empty())
            co_return std::nullopt;
        Item item = std::move(s->results.front());
        s->results.pop_front();
        if (item.error)
            std::rethrow_exception(item.error);
        co_return std::move(item.value);
    }

    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Stops the rest of a run when its reader leaves early (discovery switched off, an error, teardown).
template <typename T> struct CancelOnExit {
    BoundedTaskRunner<T> runner;
    ~CancelOnExit() { runner.cancel(); }
};
