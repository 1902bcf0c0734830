/*
 * Holds the run-time host kind and the tool paths, both of which tests may override. The host kind
 * sits in an atomic that starts as the build's kind. The tool paths sit behind a mutex and are
 * handed out only as copies.
 */
#include "platform/system.h"

#include <atomic>
#include <mutex>

namespace vantrel {

namespace {

std::atomic<HostKind>& host_slot() {
    static std::atomic<HostKind> host{build_host_kind()};
    return host;
}
std::mutex g_tools_mutex;
ToolPaths& tools_slot() {
    static ToolPaths paths;
    return paths;
}

}  // namespace

HostKind host_kind() { return host_slot().load(); }
void set_host_kind_for_testing(HostKind kind) { host_slot().store(kind); }
void reset_host_kind_for_testing() { host_slot().store(build_host_kind()); }

ToolPaths tool_paths() {
    std::lock_guard lock(g_tools_mutex);
    return tools_slot();
}
Command opener_command(const std::string& target) {
    ToolPaths tools = tool_paths();
    Command cmd;
    // Chooses by host_kind at run time, so a test that picks MacOS gets tools.open on Linux too.
    cmd.program = host_kind() == HostKind::MacOS ? tools.open : tools.xdg_open;
    cmd.args = {target};
    cmd.input = Input::Inherit;
    return cmd;
}

void set_tool_paths_for_testing(const ToolPaths& paths) {
    std::lock_guard lock(g_tools_mutex);
    tools_slot() = paths;
}
void reset_tool_paths_for_testing() { set_tool_paths_for_testing(ToolPaths{}); }

}  // namespace vantrel
