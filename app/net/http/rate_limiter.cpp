#include "net/http/rate_limiter.h"

#include <algorithm>
#include <chrono>

namespace {

constexpr int64_t kPeriodUs = 60'000'000;
constexpr int64_t kIdleDropUs = 2 * kPeriodUs;

int64_t monotonicMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

RateLimiter::RateLimiter(int capacity, Clock clock)
    : capacity_(capacity), clock_(clock ? std::move(clock) : Clock(&monotonicMicros)) {}

bool RateLimiter::allowRequest(const QString &clientKey) {
    const int64_t now = clock_();
    std::erase_if(buckets_,
                  [now](const auto &entry) { return now - entry.second.lastRefillUs > kIdleDropUs; });

    auto it = buckets_.find(clientKey);
    if (it == buckets_.end()) {
        // Many addresses must not grow the map without end; the one heard from longest ago goes.
        if (buckets_.size() >= maxBuckets)
            buckets_.erase(
                std::min_element(buckets_.begin(), buckets_.end(), [](const auto &a, const auto &b) {
                    return a.second.lastRefillUs < b.second.lastRefillUs;
                }));
        it = buckets_.emplace(clientKey, Bucket{capacity_, now}).first;
    } else {
        // Whole tokens only; a partial period keeps lastRefill so it adds up with the next one.
        const int64_t add = int64_t(capacity_) * (now - it->second.lastRefillUs) / kPeriodUs;
        if (add >= 1) {
            it->second.tokens =
                int(std::min<int64_t>(capacity_, std::max<int64_t>(0, it->second.tokens + add)));
            it->second.lastRefillUs = now;
        }
    }
    if (it->second.tokens < 1)
        return false;
    it->second.tokens -= 1;
    return true;
}
