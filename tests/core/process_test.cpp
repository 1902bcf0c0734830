#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "platform/process.h"

using namespace vantrel;

namespace {

// The signals a process ignores, from /proc/<pid>/status (a hexadecimal mask).
unsigned long long ignored_mask(const std::string& status) {
    size_t at = status.find("SigIgn:");
    if (at == std::string::npos) return ~0ULL;
    return std::stoull(status.substr(at + 7), nullptr, 16);
}

// The program ignores SIGPIPE and SIGXFSZ so that its writes fail with
// errors; the programs it starts get the default handling back.
TEST(RunProcess, ChildrenStartWithDefaultSignalHandling) {
    struct Restore {
        void (*pipe)(int) = std::signal(SIGPIPE, SIG_IGN);
        void (*fsize)(int) = std::signal(SIGXFSZ, SIG_IGN);
        ~Restore() {
            std::signal(SIGPIPE, pipe);
            std::signal(SIGXFSZ, fsize);
        }
    } restore;
    Command cmd;
    cmd.program = "/bin/cat";
    cmd.args = {"/proc/self/status"};
    auto out = run_process(cmd);
    ASSERT_TRUE(out.ok()) << out.error().message();
    unsigned long long mask = ignored_mask(out->out);
    EXPECT_EQ(mask & (1ULL << (SIGPIPE - 1)), 0u);
    EXPECT_EQ(mask & (1ULL << (SIGXFSZ - 1)), 0u);
}

}  // namespace
