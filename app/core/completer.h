#pragma once

#include <QTimer>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

namespace detail {

template <typename T> struct CompleterValue { std::optional<T> value; };
template <> struct CompleterValue<void> {};

} // namespace detail

// A one-shot result that coroutines can co_await: an answer sink, a readiness signal, a race result.
// Copies share the same result. Waiters resume from the event loop, never inside complete(), so completing
// never runs other code on the caller's stack.
template <typename T = void> class Completer {
    struct State : detail::CompleterValue<T> {
        bool done = false;
        std::exception_ptr error;
        std::vector<std::coroutine_handle<>> waiters;
    };

public:
    bool isCompleted() const { return state_->done; }
    // Whether both are copies of one completer.
    bool sameAs(const Completer &other) const { return state_ == other.state_; }

    // Each returns false (and changes nothing) when the result was already set.
    // The value converts to T (never deduced: complete(std::nullopt) must give an empty optional T).
    template <typename U = T>
    requires(!std::is_void_v<U>) bool complete(std::type_identity_t<U> value) {
        if (state_->done)
            return false;
        state_->value = std::move(value);
        finish();
        return true;
    }
    template <typename U = T>
    requires std::is_void_v<U>
    bool complete() {
        if (state_->done)
            return false;
        finish();
        return true;
    }
    bool completeError(std::exception_ptr error) {
        if (state_->done)
            return false;
        state_->error = std::move(error);
        finish();
        return true;
    }

    struct Awaiter {
        std::shared_ptr<State> state;
        bool await_ready() const noexcept { return state->done; }
        void await_suspend(std::coroutine_handle<> handle) { state->waiters.push_back(handle); }
        T await_resume() const {
            if (state->error)
                std::rethrow_exception(state->error);
            if constexpr (!std::is_void_v<T>)
                return *state->value;
        }
    };
    Awaiter operator co_await() const { return Awaiter{state_}; }

private:
    void finish() {
        state_->done = true;
        auto waiters = std::move(state_->waiters);
        state_->waiters.clear();
        for (auto handle : waiters)
            QTimer::singleShot(0, [handle] { handle.resume(); });
    }

    std::shared_ptr<State> state_ = std::make_shared<State>();
};
