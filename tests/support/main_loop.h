// A main thread for code that posts closures to it (the command layer's
// AppHandle::post_to_main): closures queue from any thread and run on the
// thread that pumps.  Shared by the command tests, vantrel-command and the
// command benchmark.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace vt_test {

class MainLoop {
public:
    void post(std::function<void()> fn) {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(fn));
        posted_.notify_all();
    }

    // Runs the posted closures on this thread until `done` holds or `limit`
    // passes; gives `done()`.
    bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::hours(1)) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            std::unique_lock lock(mutex_);
            if (!posted_.wait_until(lock, deadline, [&] { return !queue_.empty(); })) return done();
            auto fn = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            fn();
        }
        return true;
    }

    // Runs what is posted already.
    void drain() {
        run_until([&] {
            std::lock_guard lock(mutex_);
            return queue_.empty();
        }, std::chrono::milliseconds(0));
    }

private:
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> queue_;
};

}  // namespace vt_test
