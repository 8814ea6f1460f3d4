/*
 * Runs requests through a limited number of places, with a first-in, first-out line for the rest.
 * Each send makes an Entry that carries its cancel token, its turn and whether it holds a place.
 * The deadline timer and cancelAll both end an entry through giveUp, while the Leave guard returns
 * or passes on its place. The coroutines share State by shared_ptr, so it outlives the
 * ControllerRequests object while a send is suspended.
 */
#include "webcam/session/controller_requests.h"

#include <QTimer>
#include <algorithm>

QCoro::Task<PeerResponse> ControllerRequests::send(PeerHttpClient &client, PeerRequest request,
                                                   std::chrono::milliseconds deadline) {
    const std::shared_ptr<State> state = state_;
    if (state->closed)
        throw PeerRequestError(PeerRequestError::Kind::Canceled,
                               QStringLiteral("The session's requests to the controller were given up"));
    const auto entry = std::make_shared<Entry>();
    // entries holds weak pointers, so finished requests leave expired ones behind; they are
    // dropped here to keep the list from growing.
    std::erase_if(state->entries, [](const std::weak_ptr<Entry> &e) { return e.expired(); });
    state->entries.push_back(entry);
    // Runs however this ends: the place (or the place in the line) goes to the next request.
    struct Leave {
        std::shared_ptr<State> state;
        std::shared_ptr<Entry> entry;
        ~Leave() { leave(*state, entry); }
    } leaveOnExit{state, entry};

    QTimer timer;
    timer.setSingleShot(true);
    const std::weak_ptr<Entry> weak = entry;
    QObject::connect(&timer, &QTimer::timeout, [weak] {
        if (const std::shared_ptr<Entry> alive = weak.lock())
            giveUp(*alive, QStringLiteral("deadline"));
    });
    timer.start(deadline);

    // With four running, a fifth waits. When one of the four ends, its place passes straight to
    // the fifth and inFlight stays 4.
    if (state->inFlight < maxInFlight) {
        state->inFlight += 1;
        entry->holdsPlace = true;
    } else {
        state->waiting.push_back(entry);
        const Completer<> turn = entry->turn;
        co_await turn;
    }
    // A wake-up means either a granted place or a cancel. If both happened, the throw still runs
    // Leave, which passes the place on.
    if (entry->cancel.isCanceled())
        throw PeerRequestError(PeerRequestError::Kind::Canceled,
                               QStringLiteral("The request to the controller was given up (") +
                                   entry->cancel.reason() + QLatin1Char(')'));
    request.cancel = entry->cancel.completer();
    co_return co_await client.send(std::move(request));
}

void ControllerRequests::cancelAll() {
    // Set before the loop, so a send started meanwhile throws before it can change the entries
    // being walked.
    state_->closed = true;
    for (const std::weak_ptr<Entry> &weak : state_->entries)
        if (const std::shared_ptr<Entry> entry = weak.lock())
            giveUp(*entry, QStringLiteral("session-ended"));
}

void ControllerRequests::giveUp(Entry &entry, const QString &reason) {
    // The cancel comes first, so a waiter that wakes already finds its token canceled.
    entry.cancel.cancel(reason);
    // Wakes it when it waits for its turn.
    entry.turn.complete();
}

void ControllerRequests::leave(State &state, const std::shared_ptr<Entry> &entry) {
    if (!entry->holdsPlace) {
        // An entry still in line never counted in inFlight, so only its spot in the line is
        // removed.
        std::erase(state.waiting, entry);
        return;
    }
    entry->holdsPlace = false;
    while (!state.waiting.empty()) {
        const std::shared_ptr<Entry> next = state.waiting.front();
        state.waiting.pop_front();
        // A canceled waiter would only throw, so the place goes to the one behind it.
        if (next->cancel.isCanceled())
            continue;
        next->holdsPlace = true;
        next->turn.complete();
        return;
    }
    state.inFlight -= 1;
}
