// The frame every asynchronous command shares: the arguments are read on the
// main thread before the task starts; the job and its follow-up run on a
// pool thread; the one reply travels back to the main thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "commands/app_handle.h"
#include "commands/dispatch.h"
#include "commands/runtime.h"
#include "util/result.h"

namespace vantrel::app {

// How a task's work ends: with its reply, or (an installed update) with a
// restart of the application, which is asked of the shell on the main
// thread and sends no reply unless it could not be done.
struct TaskEnd {
    TaskEnd(Reply r) : reply(std::move(r)) {}
    static TaskEnd restart_application();

    Reply reply;
    bool restart = false;
};

using Work = std::function<TaskEnd()>;

// The answer when the shell could not restart the application.
inline constexpr const char* kRestartFailed =
    "the update is installed, but the application could not restart itself; start it again";

// Runs `work` on `pool` and hands its reply to `respond` on the main thread.
// A `work` that throws is answered with abnormal_end_text; when no pool
// thread can be started the answer is
//   "the {task} task could not start: cannot start a thread: {cause}"
// and `work` never runs.  `app` must outlive the task (the shell's handle
// lives as long as the process).
void start_task(std::string_view task, AppHandle& app, Responder respond, Work work,
                BlockingPool& pool = BlockingPool::shared());

// "the {task} task stopped on an unexpected fault: {message}", or without
// ": {message}" when the fault carries none.
std::string abnormal_end_text(std::string_view task, std::string_view message);

// The reply for a JSON text or an error (its whole chain as one text).
Reply json_reply(Result<std::string> text);
Reply error_reply(const Error& error);

}  // namespace vantrel::app
