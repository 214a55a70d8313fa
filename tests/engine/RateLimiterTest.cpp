#include "engine/RateLimiter.h"

#include <gtest/gtest.h>

#include <deque>

using engine::RateLimiter;
using namespace std::chrono;

TEST(RateLimiter, NeverMoreThanTheLimitInAnyMinute) {
    // Sixty slots asking every 10 ms for three simulated minutes, with an idle pause in between.
    auto t0 = RateLimiter::Clock::time_point{} + hours(1);
    RateLimiter limiter(true, 100, t0);
    std::deque<RateLimiter::Clock::time_point> granted;
    std::size_t maxInWindow = 0, total = 0;
    for (auto t = t0; t < t0 + minutes(3); t += milliseconds(10)) {
        if (t > t0 + seconds(70) && t < t0 + seconds(100)) continue;  // idle time banks nothing extra
        for (int slot = 0; slot < 60; ++slot) {
            if (!limiter.tryAcquire(t)) continue;
            granted.push_back(t);
            ++total;
        }
        while (!granted.empty() && granted.front() <= t - minutes(1)) granted.pop_front();
        maxInWindow = std::max(maxInWindow, granted.size());
    }
    EXPECT_LE(maxInWindow, 100u);
    EXPECT_GE(maxInWindow, 99u);   // and the limit is used, not undercut
    EXPECT_GE(total, 250u);
}

TEST(RateLimiter, DisabledAlwaysGrants) {
    RateLimiter off(false, 1, RateLimiter::Clock::now());
    auto now = RateLimiter::Clock::now();
    for (int i = 0; i < 1000; ++i) EXPECT_TRUE(off.tryAcquire(now));
}
