// The work of a command and how it ends.  A command's handler reads its
// arguments on the main thread and gives its work; work that runs on the
// pool is a task, whose one reply travels back to the main thread.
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

// How a command's work ends: with its reply, or (an installed update) with
// a restart of the application, which is asked of the shell on the main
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

// Runs `work` on this thread; a `work` that throws ends with
// abnormal_end_text.
TaskEnd run_work(std::string_view command, const Work& work);

// Hands `end` to `respond`, after the restart it asks for.  On the main
// thread only.
void finish_work(TaskEnd end, AppHandle& app, const Responder& respond);

// Runs `work` on `pool` and finishes it on the main thread.  When no pool
// thread can be started the answer is
//   "the {task} task could not start: cannot start a thread: {cause}"
// and `work` never runs.  `app` must outlive the task (the shell's handle
// lives as long as the process).
void start_task(std::string_view task, AppHandle& app, Responder respond, Work work,
                BlockingPool& pool = BlockingPool::shared());

// Inside a catch block, for the exception being handled: "the {task} task
// stopped on an unexpected fault: {message}", or without ": {message}" when
// the fault carries none.
std::string abnormal_end_text(std::string_view task);

// The reply for a JSON text or an error (its whole chain as one text).
Reply json_reply(Result<std::string> text);
Reply error_reply(const Error& error);

}  // namespace vantrel::app
