// How long switching an app off takes when the journal holds many records of
// it: 12,500 to 100,000 recorded keys of Claude Code's settings.json, each put
// back by the undo.  The time per 1,000 keys must stay flat as the number
// grows (linear time).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "clients/claude_code/claude_code.h"
#include "edit/atomic_file.h"
#include "edit/journal_session.h"
#include "engine/undo.h"
#include "json/json.h"

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

int main() {
    using namespace vantrel;
    char dir_template[] = "/tmp/vantrel-undo-bench-XXXXXX";
    if (!::mkdtemp(dir_template)) return 1;
    const std::string dir = dir_template;
    const std::string store = dir + "/store";
    const std::string settings = dir + "/settings.json";

    std::printf("%10s %10s %14s\n", "keys", "seconds", "ms per 1,000");
    for (size_t keys : {12'500u, 25'000u, 50'000u, 100'000u}) {
        // The file as switching on left it, and the journal's records of it.
        json::Object env;
        JournalSession journal = JournalSession::in_memory();
        for (size_t i = 0; i < keys; ++i) {
            std::string key = "K" + std::to_string(i);
            std::string value = "value " + std::to_string(i);
            env.push_back(key, value);
            journal.log().changes.push_back(
                {kClientClaudeCode, target::Json{settings, {"env", key}}, std::nullopt, json::Value(value)});
        }
        json::Object root;
        root.set("model", "opus");
        root.set("env", std::move(env));
        if (!write_atomic(settings, json::to_pretty(json::Value(std::move(root))) + "\n").ok()) return 1;

        auto start = Clock::now();
        auto report = revert_client(store, journal, kClientClaudeCode);
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (!report.ok() || report->size() != keys) {
            std::fprintf(stderr, "undo failed\n");
            return 1;
        }
        std::printf("%10zu %10.3f %14.2f\n", keys, seconds, seconds * 1000.0 / (static_cast<double>(keys) / 1000.0));
    }
    std::string cleanup = "rm -rf '" + dir + "'";
    return std::system(cleanup.c_str()) == 0 ? 0 : 1;
}
