// Where the commands' blocking work runs: a pool of threads that grows on
// demand, so that a five-minute sign-in or a ten-second restart never holds
// up another command, and whose idle threads retire.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "util/result.h"

namespace vantrel::app {

class BlockingPool {
public:
    struct Options {
        size_t max_threads = 64;
        std::chrono::milliseconds idle_timeout{10000};
        // Starts one thread running `body` and lets it go.  Throws
        // std::system_error when no thread can be started (std::thread does).
        std::function<void(std::function<void()> body)> start_thread;
    };

    BlockingPool();
    explicit BlockingPool(Options options);
    // Waits until every submitted job has run and every thread has ended.
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    // Queues `job`: an idle thread takes it, else a new thread is started,
    // else (at the cap) it waits for the first thread to come free.  When a
    // thread is needed and cannot be started, the job is dropped and the
    // error is "cannot start a thread: {cause}".  A job that throws ends
    // alone; its thread goes on.
    Result<void> submit(std::function<void()> job);

    size_t thread_count() const;
    size_t idle_count() const;

    // The process's pool, which the command tasks use.  It lives until the
    // process ends.
    static BlockingPool& shared();

    struct State;  // shared with the pool's threads; defined with the pool

private:
    std::shared_ptr<State> state_;
};

}  // namespace vantrel::app
