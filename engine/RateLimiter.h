// Request pacing for a whole crawl: a token bucket shared by every transfer slot.
#pragma once

#include <algorithm>
#include <chrono>

namespace engine {

// Tokens accrue at `perMinute / 60` a second up to a capacity of one, and each request takes one.
// With a capacity of one the requests are spaced evenly, so no window of sixty seconds ever
// holds more than `perMinute` of them, however many slots ask.
class RateLimiter {
public:
    using Clock = std::chrono::steady_clock;

    RateLimiter() = default;
    RateLimiter(bool enabled, int perMinute, Clock::time_point now)
        : enabled_(enabled && perMinute > 0),
          interval_(std::chrono::duration_cast<Clock::duration>(
              std::chrono::duration<double>(60.0 / std::max(perMinute, 1)))),
          next_(now) {}

    bool enabled() const { return enabled_; }

    // When the next request may start (now or earlier when it may start at once).
    Clock::time_point nextAllowed() const { return enabled_ ? next_ : Clock::time_point::min(); }

    // Takes a token if one is there; false when the caller must wait until nextAllowed().
    bool tryAcquire(Clock::time_point now) {
        if (!enabled_) return true;
        if (now < next_) return false;
        // A bucket of capacity one: idle time banks no more than the one request taken now.
        next_ = now + interval_;
        return true;
    }

private:
    bool enabled_ = false;
    Clock::duration interval_{};
    Clock::time_point next_{};
};

}  // namespace engine
