// The pool of blocking threads and the task frame: growth on demand, the cap,
// idle threads retiring, a slow job never holding up another, faults and
// threads that cannot be started.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "commands/runtime.h"
#include "commands/task.h"
#include "commands_fixture.h"

using namespace vantrel::app;
using namespace std::chrono_literals;

namespace {

// A gate that jobs wait at until the test opens it.
class Gate {
public:
    void open() { opened_.set_value(); }
    void wait() { shared_.wait(); }

private:
    std::promise<void> opened_;
    std::shared_future<void> shared_ = opened_.get_future().share();
};

using vt_test::eventually;

// Threads that never retire while a case looks at them, however long a busy
// machine takes between two steps; the pool's end still stops them at once.
BlockingPool::Options threads_kept(size_t max_threads = 64) {
    BlockingPool::Options options;
    options.max_threads = max_threads;
    options.idle_timeout = std::chrono::hours(1);
    return options;
}

TEST(BlockingPool, GrowsForWaitingJobsAndAQuickJobPassesASlowOne) {
    Gate gate;  // outlives the pool, whose end waits for the jobs
    std::atomic<int> started{0};
    BlockingPool pool;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(pool.submit([&] {
            ++started;
            gate.wait();
        }).ok());
    }
    ASSERT_TRUE(eventually([&] { return started == 5; }));
    EXPECT_EQ(pool.thread_count(), 5u);

    // Five jobs hold their threads; one more still runs at once.
    std::promise<void> quick;
    ASSERT_TRUE(pool.submit([&] { quick.set_value(); }).ok());
    EXPECT_EQ(quick.get_future().wait_for(60s), std::future_status::ready);
    gate.open();
}

TEST(BlockingPool, AtTheCapAJobWaitsForTheFirstFreeThread) {
    Gate first, second;
    std::atomic<int> done{0};
    BlockingPool pool(threads_kept(2));
    ASSERT_TRUE(pool.submit([&] { first.wait(); ++done; }).ok());
    ASSERT_TRUE(pool.submit([&] { second.wait(); ++done; }).ok());
    ASSERT_TRUE(pool.submit([&] { ++done; }).ok());
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(pool.thread_count(), 2u);
    first.open();
    ASSERT_TRUE(eventually([&] { return done == 2; }));
    second.open();
    ASSERT_TRUE(eventually([&] { return done == 3; }));
    EXPECT_EQ(pool.thread_count(), 2u);
}

TEST(BlockingPool, IdleThreadsRetireAndAreStartedAgain) {
    std::atomic<int> runs{0};
    BlockingPool::Options options;
    options.idle_timeout = 50ms;
    BlockingPool pool(options);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool.submit([&] { ++runs; }).ok());
    ASSERT_TRUE(eventually([&] { return runs == 3 && pool.thread_count() == 0; }));
    ASSERT_TRUE(pool.submit([&] { ++runs; }).ok());
    ASSERT_TRUE(eventually([&] { return runs == 4; }));
}

TEST(BlockingPool, AnIdleThreadTakesTheNextJob) {
    std::atomic<int> runs{0};
    BlockingPool pool(threads_kept());
    ASSERT_TRUE(pool.submit([&] { ++runs; }).ok());
    ASSERT_TRUE(eventually([&] { return runs == 1 && pool.idle_count() == 1; }));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(pool.submit([&] { ++runs; }).ok());
        ASSERT_TRUE(eventually([&] { return runs == 2 + i && pool.idle_count() == 1; }));
    }
    EXPECT_EQ(pool.thread_count(), 1u);
}

TEST(BlockingPool, AJobThatThrowsEndsAloneAndTheThreadGoesOn) {
    std::promise<void> after;
    BlockingPool pool(threads_kept(1));
    ASSERT_TRUE(pool.submit([] { throw std::runtime_error("boom"); }).ok());
    ASSERT_TRUE(pool.submit([&] { after.set_value(); }).ok());
    EXPECT_EQ(after.get_future().wait_for(60s), std::future_status::ready);
    EXPECT_EQ(pool.thread_count(), 1u);
}

TEST(BlockingPool, AThreadThatCannotBeStartedDropsTheJobWithAnError) {
    BlockingPool::Options options;
    options.start_thread = [](std::function<void()>) {
        throw std::system_error(EAGAIN, std::generic_category(), "thread");
    };
    BlockingPool pool(options);
    bool ran = false;
    auto submitted = pool.submit([&] { ran = true; });
    ASSERT_FALSE(submitted.ok());
    EXPECT_EQ(submitted.error().message(), "cannot start a thread: Resource temporarily unavailable (os error 11)");
    EXPECT_EQ(pool.thread_count(), 0u);
    EXPECT_FALSE(ran);
}

TEST(BlockingPool, TheDestructorLetsEveryQueuedJobRun) {
    std::atomic<int> runs{0};
    {
        BlockingPool::Options options;
        options.max_threads = 1;
        BlockingPool pool(options);
        for (int i = 0; i < 4; ++i) {
            ASSERT_TRUE(pool.submit([&] {
                std::this_thread::sleep_for(5ms);
                ++runs;
            }).ok());
        }
    }
    EXPECT_EQ(runs, 4);
}

// The task frame: the reply reaches the responder on the main thread only.
class TaskFrame : public ::testing::Test {
protected:
    Reply run(Work work, BlockingPool& on) {
        std::optional<Reply> reply;
        std::thread::id answered_on;
        start_task("switch", app, [&](Reply r) {
            answered_on = std::this_thread::get_id();
            reply = std::move(r);
        }, std::move(work), on);
        EXPECT_TRUE(app.pump_until([&] { return reply.has_value(); }));
        EXPECT_EQ(answered_on, std::this_thread::get_id());
        return reply.value_or(Reply{false, "<no answer>"});
    }

    vt_test::FakeApp app;
    BlockingPool pool;
};

TEST_F(TaskFrame, WorkRunsOnThePoolAndTheReplyComesBackToTheMainThread) {
    std::thread::id worked_on;
    Reply reply = run([&]() -> TaskEnd {
        worked_on = std::this_thread::get_id();
        return Reply{true, "[1]"};
    }, pool);
    EXPECT_TRUE(vt_test::answers(reply, "[1]"));
    EXPECT_NE(worked_on, std::this_thread::get_id());
}

TEST_F(TaskFrame, AnAbnormalEndIsAnsweredWithTheTaskAndTheMessage) {
    EXPECT_TRUE(vt_test::fails_with(run([]() -> TaskEnd { throw std::runtime_error("disk on fire"); }, pool),
                                    "the switch task stopped on an unexpected fault: disk on fire"));
    EXPECT_TRUE(vt_test::fails_with(run([]() -> TaskEnd { throw 42; }, pool),
                                    "the switch task stopped on an unexpected fault"));
    EXPECT_TRUE(vt_test::fails_with(run([]() -> TaskEnd { throw std::bad_alloc(); }, pool),
                                    "the switch task stopped on an unexpected fault: std::bad_alloc"));
}

TEST_F(TaskFrame, NoThreadForTheJobIsAnsweredAtOnce) {
    BlockingPool::Options options;
    options.start_thread = [](std::function<void()>) {
        throw std::system_error(EAGAIN, std::generic_category(), "thread");
    };
    BlockingPool failing(options);
    bool ran = false;
    EXPECT_TRUE(vt_test::fails_with(run([&]() -> TaskEnd {
        ran = true;
        return Reply{true, "null"};
    }, failing), "the switch task could not start: cannot start a thread: Resource temporarily unavailable (os error 11)"));
    EXPECT_FALSE(ran);
}

TEST_F(TaskFrame, ARestartIsAskedOnTheMainThreadAndAnsweredOnlyWhenItFailed) {
    Reply reply = run([]() -> TaskEnd { return TaskEnd::restart_application(); }, pool);
    EXPECT_TRUE(vt_test::fails_with(reply, kRestartFailed));
    EXPECT_EQ(app.events(), std::vector<std::string>{"restart"});
}

}  // namespace
