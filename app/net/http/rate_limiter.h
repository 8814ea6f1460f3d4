#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <map>

// Per-client token bucket: capacity requests per 60 s, refilled in whole tokens; buckets idle for more
// than 120 s are dropped, and at most maxBuckets are kept (the least recently refilled makes room).
class RateLimiter {
public:
    static constexpr std::size_t maxBuckets = 4096;

    using Clock = std::function<int64_t()>; // microseconds, monotonic enough for refills

    explicit RateLimiter(int capacity, Clock clock = {});
    int capacity() const { return capacity_; }

    // Takes one token for the client when it has one.
    bool allowRequest(const QString &clientKey);

    struct Bucket {
        int tokens = 0;
        int64_t lastRefillUs = 0;
    };
    const std::map<QString, Bucket> &buckets() const { return buckets_; }

private:
    int capacity_;
    Clock clock_;
    std::map<QString, Bucket> buckets_;
};

inline bool allowRequest(RateLimiter &limiter, const QString &clientKey) {
    return limiter.allowRequest(clientKey);
}
