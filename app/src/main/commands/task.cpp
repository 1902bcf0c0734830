/*
 * Runs a command's work and turns its outcome into a reply. start_task queues a pool job that
 * calls run_work, which turns any throw into a reply. The job then posts the end to the main
 * thread, where finish_work restarts first if asked and then responds.
 */
#include "commands/task.h"

#include <exception>

namespace vantrel::app {

namespace {

std::string abnormal_end_text(std::string_view task, std::string_view message) {
    std::string text = "the ";
    text.append(task).append(" task stopped on an unexpected fault");
    if (!message.empty()) text.append(": ").append(message);
    return text;
}

}  // namespace

std::string abnormal_end_text(std::string_view task) {
    try {
        // Rethrows the exception now being handled so that its type can be tested; with no active
        // exception, this calls std::terminate.
        throw;
    } catch (const std::exception& e) {
        return abnormal_end_text(task, e.what());
    } catch (...) {
        return abnormal_end_text(task, "");
    }
}

Reply json_reply(Result<std::string> text) {
    if (!text.ok()) return error_reply(text.error());
    return Reply{true, std::move(text).value()};
}

Reply error_reply(const Error& error) { return Reply{false, error.message()}; }

TaskEnd TaskEnd::restart_application() {
    // The reply is preset to the failure text because it is sent only when restart() comes back.
    TaskEnd end(Reply{false, kRestartFailed});
    end.restart = true;
    return end;
}

TaskEnd run_work(std::string_view command, const Work& work) {
    try {
        return work();
    } catch (...) {
        return Reply{false, abnormal_end_text(command)};
    }
}

void finish_work(TaskEnd end, AppHandle& app, const Responder& respond) {
    // restart() returns only when the new program could not be started.
    if (end.restart) app.restart();
    respond(std::move(end.reply));
}

void start_task(std::string_view task, AppHandle& app, Responder respond, Work work, BlockingPool& pool) {
    std::string name(task);
    AppHandle* handle = &app;
    auto run = [name, handle, respond, work = std::move(work)]() mutable {
        TaskEnd end = run_work(name, work);
        work = nullptr;  // what the job owned goes with it, on this thread
        handle->post_to_main([handle, respond = std::move(respond), end = std::move(end)] {
            finish_work(end, *handle, respond);
        });
    };
    Result<void> started = pool.submit(std::move(run));
    if (!started.ok()) {
        // The job was never queued, so the failure is answered at once from the calling thread.
        respond(Reply{false, "the " + name + " task could not start: " + started.error().message()});
    }
}

}  // namespace vantrel::app
