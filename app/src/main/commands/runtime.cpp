#include "commands/runtime.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace vantrel::app {

// Shared with every thread of the pool, so that a thread that has just
// announced its end never touches freed memory.
struct BlockingPool::State {
    Options options;
    mutable std::mutex mutex;
    std::condition_variable work;  // a job was queued, or the pool is stopping
    std::condition_variable ended; // a thread ended
    std::deque<std::function<void()>> queue;
    size_t threads = 0;
    size_t idle = 0;
    bool stopping = false;
};

namespace {

void run_guarded(const std::function<void()>& job) {
    try {
        job();
    } catch (...) {
        // The job's own wrapper answers its fault; the thread must live on.
    }
}

void worker_loop(const std::shared_ptr<BlockingPool::State>& state) {
    std::unique_lock lock(state->mutex);
    for (;;) {
        while (state->queue.empty() && !state->stopping) {
            ++state->idle;
            bool woken = state->work.wait_for(lock, state->options.idle_timeout,
                                              [&] { return !state->queue.empty() || state->stopping; });
            --state->idle;
            if (!woken) break;
        }
        if (state->queue.empty()) break;  // retiring, or stopping with nothing left
        std::function<void()> job = std::move(state->queue.front());
        state->queue.pop_front();
        lock.unlock();
        run_guarded(job);
        job = nullptr;  // release what the job owns before waiting again
        lock.lock();
    }
    --state->threads;
    state->ended.notify_all();
}

}  // namespace

BlockingPool::BlockingPool() : BlockingPool(Options{}) {}

BlockingPool::BlockingPool(Options options) : state_(std::make_shared<State>()) {
    if (!options.start_thread) {
        options.start_thread = [](std::function<void()> body) { std::thread(std::move(body)).detach(); };
    }
    if (options.max_threads == 0) options.max_threads = 1;
    state_->options = std::move(options);
}

BlockingPool::~BlockingPool() {
    std::unique_lock lock(state_->mutex);
    state_->stopping = true;
    state_->work.notify_all();
    state_->ended.wait(lock, [&] { return state_->threads == 0; });
}

Result<void> BlockingPool::submit(std::function<void()> job) {
    std::unique_lock lock(state_->mutex);
    state_->queue.push_back(std::move(job));
    if (state_->idle >= state_->queue.size()) {
        state_->work.notify_one();
        return ok();
    }
    if (state_->threads >= state_->options.max_threads) return ok();  // the next free thread takes it

    ++state_->threads;
    try {
        state_->options.start_thread([state = state_] { worker_loop(state); });
    } catch (const std::system_error& e) {
        --state_->threads;
        state_->queue.pop_back();
        int code = e.code().category() == std::generic_category() || e.code().category() == std::system_category()
                       ? e.code().value()
                       : 0;
        Error cause = code != 0 ? Error::from_os(code) : Error(e.what());
        return std::move(cause).context("cannot start a thread");
    } catch (const std::exception& e) {
        --state_->threads;
        state_->queue.pop_back();
        return Error(e.what()).context("cannot start a thread");
    }
    return ok();
}

size_t BlockingPool::thread_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->threads;
}

size_t BlockingPool::idle_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->idle;
}

BlockingPool& BlockingPool::shared() {
    // Never destroyed: its threads may still be at work while the process ends.
    static BlockingPool* pool = new BlockingPool();
    return *pool;
}

}  // namespace vantrel::app
