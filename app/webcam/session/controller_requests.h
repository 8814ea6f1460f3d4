#pragma once

#include "core/cancel_token.h"
#include "net/peer/peer_http_client.h"

#include <chrono>
#include <deque>
#include <memory>
#include <qcoro/qcorotask.h>
#include <vector>

// The requests an incoming session makes to its controller. A controller that accepts connections and
// never answers must not hold our sockets: at most maxInFlight requests run at once (the others wait their
// turn in order), each is given up at its deadline, its wait included, and all are given up when the
// session ends.
class ControllerRequests {
public:
    static constexpr int maxInFlight = 4;

    // Sends the request through client in its turn. Fails with PeerRequestError Canceled when its deadline
    // passes or cancelAll() runs first.
    QCoro::Task<PeerResponse> send(PeerHttpClient &client, PeerRequest request,
                                   std::chrono::milliseconds deadline);
    // Gives up every request, running or waiting; later ones fail at once.
    void cancelAll();

    int inFlight() const { return state_->inFlight; }
    int waiting() const { return int(state_->waiting.size()); }

private:
    struct Entry {
        CancelToken cancel;
        Completer<> turn;
        bool holdsPlace = false;
    };
    struct State {
        int inFlight = 0;
        bool closed = false;
        std::deque<std::shared_ptr<Entry>> waiting;
        std::vector<std::weak_ptr<Entry>> entries;
    };

    static void giveUp(Entry &entry, const QString &reason);
    // Hands the entry's place to the next waiter that still wants one, or frees it.
    static void leave(State &state, const std::shared_ptr<Entry> &entry);

    std::shared_ptr<State> state_ = std::make_shared<State>();
};
