/*
 * Queued calls and observers run only after the mutex is released, so a callback can post, observe
 * or remove without deadlock. NotificationCenter::post wraps the notification in a call to postNow
 * and hands it to the installed dispatcher, or to MainLoop::main() when there is none. The
 * observer list is read when that call runs, not when post is made.
 */
#include "platform/NotificationCenter.h"

#include <algorithm>
#include <chrono>

namespace platform {

MainLoop& MainLoop::main() {
    static MainLoop loop;
    return loop;
}

void MainLoop::post(std::function<void()> call) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(call));
    }
    cv_.notify_one();
}

std::size_t MainLoop::pendingCount() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

std::size_t MainLoop::processPending() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(mutex_);
        // Swapping the queue out fixes the batch: calls posted by these calls wait for the next
        // processPending, so a call that reposts itself cannot keep this loop running.
        batch.swap(queue_);
    }
    for (auto& call : batch) call();
    return batch.size();
}

bool MainLoop::runUntil(const std::function<bool()>& done, double timeoutSeconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    while (!done()) {
        std::function<void()> call;
        {
            std::unique_lock lock(mutex_);
            // This fails only when the deadline has passed and the queue is empty. Asking done()
            // once more catches a condition that another thread met during the wait.
            if (!cv_.wait_until(lock, deadline, [&] { return !queue_.empty(); })) return done();
            call = std::move(queue_.front());
            queue_.pop_front();
        }
        call();
    }
    return true;
}

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter center;
    return center;
}

std::uint64_t NotificationCenter::addObserver(std::string_view name, Observer observer) {
    std::lock_guard lock(mutex_);
    std::uint64_t token = nextToken_++;
    observers_.push_back({token, std::string(name), std::make_shared<Observer>(std::move(observer))});
    return token;
}

void NotificationCenter::removeObserver(std::uint64_t token) {
    std::lock_guard lock(mutex_);
    observers_.erase(std::remove_if(observers_.begin(), observers_.end(),
                                    [&](const Entry& e) { return e.token == token; }),
                     observers_.end());
}

void NotificationCenter::post(std::string_view name, std::any object) {
    Dispatcher dispatcher;
    {
        std::lock_guard lock(mutex_);
        dispatcher = dispatcher_;
    }
    auto call = [this, n = Notification{std::string(name), std::move(object)}] { postNow(n); };
    if (dispatcher) dispatcher(std::move(call));
    else MainLoop::main().post(std::move(call));
}

void NotificationCenter::postNow(const Notification& notification) {
    std::vector<std::shared_ptr<Observer>> targets;
    {
        std::lock_guard lock(mutex_);
        for (const auto& e : observers_) {
            if (e.name == notification.name) targets.push_back(e.observer);
        }
    }
    // The shared pointers keep an observer alive if a callback removes it during delivery; it
    // still receives this notification.
    for (const auto& o : targets) (*o)(notification);
}

void NotificationCenter::setDispatcher(Dispatcher dispatcher) {
    std::lock_guard lock(mutex_);
    dispatcher_ = std::move(dispatcher);
}

}  // namespace platform
