/*
 * Checks that notifications posted from any of several threads are queued and later run on the
 * main thread, and that a custom dispatcher can take over that queueing. Both tests use the shared
 * default center, so each removes its observers, and the second its dispatcher, before it returns.
 */
#include "platform/NotificationCenter.h"

#include <gtest/gtest.h>

#include <thread>

using namespace platform;

TEST(NotificationCenter, DeliversOnTheMainThreadInPostingOrder) {
    auto& center = NotificationCenter::defaultCenter();
    const auto mainThread = std::this_thread::get_id();
    std::vector<std::pair<int, int>> seen;  // (poster, sequence)
    bool offMain = false;
    auto token = center.addObserver("Tick", [&](const Notification& n) {
        if (std::this_thread::get_id() != mainThread) offMain = true;
        seen.push_back(std::any_cast<std::pair<int, int>>(n.object));
    });
    auto other = center.addObserver("Other", [&](const Notification&) { ADD_FAILURE() << "wrong name"; });
    constexpr int kThreads = 8, kEach = 500;
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) center.post("Tick", std::make_pair(t, i));
        });
    }
    for (auto& p : posters) p.join();
    EXPECT_TRUE(seen.empty());  // nothing runs until the main loop does
    EXPECT_TRUE(MainLoop::main().runUntil([&] { return seen.size() == kThreads * kEach; }, 10));
    EXPECT_FALSE(offMain);
    // Posts from different threads may interleave, but each poster's own numbers have to arrive in
    // sequence. Starting at -1 makes 0 the first one expected.
    std::vector<int> last(kThreads, -1);
    for (auto [t, i] : seen) {
        EXPECT_EQ(i, last[t] + 1);
        last[t] = i;
    }
    center.removeObserver(token);
    center.removeObserver(other);
    // With the observers removed, this post reaches neither, so the total stays at 8 * 500 = 4000.
    center.post("Tick", std::make_pair(0, 0));
    MainLoop::main().processPending();
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST(NotificationCenter, UsesTheInstalledDispatcher) {
    auto& center = NotificationCenter::defaultCenter();
    std::vector<std::function<void()>> queued;
    center.setDispatcher([&](std::function<void()> call) { queued.push_back(std::move(call)); });
    int hits = 0;
    auto token = center.addObserver("X", [&](const Notification&) { ++hits; });
    center.post("X");
    EXPECT_EQ(hits, 0);
    ASSERT_EQ(queued.size(), 1u);
    queued[0]();
    EXPECT_EQ(hits, 1);
    center.removeObserver(token);
    // The dispatcher captures the local vector by reference, so it has to be uninstalled before
    // this test returns.
    center.setDispatcher(nullptr);
}
