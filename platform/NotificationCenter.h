// Named notifications with an object, posted from any thread and delivered on the main
// thread in posting order, through a dispatcher the front end installs.
#pragma once

#include <any>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct Notification {
    std::string name;
    std::any object;
};

// Runs queued calls on the thread that drives it: the command line's and the tests' main loop.
class MainLoop {
public:
    static MainLoop& main();
    void post(std::function<void()> call);
    // Runs queued calls until `done` returns true (checked after each call) or the time-out
    // passes; returns done().
    bool runUntil(const std::function<bool()>& done, double timeoutSeconds);
    // Runs what is queued now and returns the number of calls run.
    std::size_t processPending();
    std::size_t pendingCount() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
};

class NotificationCenter {
public:
    using Observer = std::function<void(const Notification&)>;
    using Dispatcher = std::function<void(std::function<void()>)>;

    static NotificationCenter& defaultCenter();

    // Observes a name for any sender; returns a token for removeObserver.
    std::uint64_t addObserver(std::string_view name, Observer observer);
    void removeObserver(std::uint64_t token);

    // Queues delivery on the main thread; safe from any thread.
    void post(std::string_view name, std::any object = {});
    // Delivers at once on the calling thread (which must be the main thread).
    void postNow(const Notification& notification);

    // Installs how calls reach the main thread. Without one, calls go to MainLoop::main().
    void setDispatcher(Dispatcher dispatcher);

private:
    struct Entry { std::uint64_t token; std::string name; std::shared_ptr<Observer> observer; };
    std::mutex mutex_;
    std::vector<Entry> observers_;
    std::uint64_t nextToken_ = 1;
    Dispatcher dispatcher_;
};

}  // namespace platform
