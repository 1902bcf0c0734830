// What every command test starts from: the sign-in fixture (a temporary home
// in test mode, a local server playing the backend and both gateways, time
// limits beyond the hang guards), a fake shell whose main thread is the
// test's own, and fake start-at-login and update facilities.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/app_handle.h"
#include "commands/dispatch.h"
#include "commands/facilities.h"
#include "json/json.h"
#include "signin/login_finish.h"
#include "support/login_fixture.h"
#include "support/main_loop.h"

namespace vt_test {

// The shell: closures posted to the main thread run when the test pumps.
// Every request (and every answer, see CommandsTest::call) is one event.
class FakeApp : public vantrel::app::AppHandle {
public:
    void show_panel() override { note("show_panel"); }
    void post_to_main(std::function<void()> fn) override { loop_.post(std::move(fn)); }
    void exit(int code) override { note("exit " + std::to_string(code)); }
    // Returning means the restart could not be done.
    void restart() override { note("restart"); }

    void note(std::string event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

    // The main loop runs on the thread that calls these.
    bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        return loop_.run_until(done, limit);
    }
    void drain() { loop_.drain(); }

private:
    MainLoop loop_;
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

class FakeAutostart : public vantrel::app::Autostart {
public:
    vantrel::Result<void> enable() override { return change(true); }
    vantrel::Result<void> disable() override { return change(false); }
    vantrel::Result<bool> is_enabled() override {
        if (query_error) return vantrel::Error(*query_error);
        return on;
    }

    bool on = false;
    int changes = 0;
    std::optional<std::string> change_error;
    std::optional<std::string> query_error;

private:
    vantrel::Result<void> change(bool value) {
        if (change_error) return vantrel::Error(*change_error);
        ++changes;
        on = value;
        return {};
    }
};

// Each check takes the next scripted answer (nothing offered once they run
// out); installs are recorded by version.
class FakeFacilities : public vantrel::app::Facilities {
public:
    vantrel::app::Autostart& autostart() override { return autostart_fake; }
    vantrel::Result<std::optional<vantrel::app::UpdateInfo>> check_update() override {
        std::lock_guard lock(mutex);
        ++checks;
        if (check_answers.empty()) return std::optional<vantrel::app::UpdateInfo>();
        auto answer = std::move(check_answers.front());
        check_answers.pop_front();
        return answer;
    }
    vantrel::Result<void> install_update(const vantrel::app::UpdateInfo& update) override {
        std::lock_guard lock(mutex);
        installed.push_back(update.version);
        if (install_error) return vantrel::Error(*install_error);
        return {};
    }

    std::mutex mutex;
    FakeAutostart autostart_fake;
    std::deque<vantrel::Result<std::optional<vantrel::app::UpdateInfo>>> check_answers;
    std::optional<std::string> install_error;
    int checks = 0;
    std::vector<std::string> installed;
};

class CommandsTest : public LoginTest {
protected:
    void SetUp() override {
        LoginTest::SetUp();
        set_limits_beyond_hang_guards();
        for (const char* name : {"ANTHROPIC_BASE_URL", "ANTHROPIC_AUTH_TOKEN", "ANTHROPIC_API_KEY",
                                 "CLAUDE_CODE_OAUTH_TOKEN", "VANTREL_STORE", "CODEX_HOME", "CLAUDE_CONFIG_DIR",
                                 "XDG_CONFIG_HOME"})
            env.unset(name);
        facilities = std::make_shared<FakeFacilities>();
        vantrel::app::set_facilities(facilities);
        vantrel::replace_pending_login(std::nullopt);
    }
    void TearDown() override {
        vantrel::app::set_facilities(nullptr);
        vantrel::replace_pending_login(std::nullopt);
        LoginTest::TearDown();
    }

    // Dispatches one call with the given argument text on this thread (the
    // main thread), runs the main loop until it is answered, and checks that
    // it was answered exactly once.  Every answer is also an "answer" event.
    vantrel::app::Reply call(const std::string& name, const std::string& args = "{}") {
        auto value = vantrel::json::parse(args);
        EXPECT_TRUE(value.ok()) << args;
        return call_value(name, value.ok() ? *value : vantrel::json::Value());
    }
    vantrel::app::Reply call_value(const std::string& name, vantrel::json::Value args) {
        auto replies = std::make_shared<std::vector<vantrel::app::Reply>>();
        vantrel::app::CommandCall c{name, std::move(args), [this, replies](vantrel::app::Reply r) {
                                        app.note("answer");
                                        replies->push_back(std::move(r));
                                    }};
        EXPECT_TRUE(vantrel::app::dispatch_command(std::move(c), app)) << name;
        EXPECT_TRUE(app.pump_until([&] { return !replies->empty(); })) << name << " not answered";
        app.drain();
        EXPECT_EQ(replies->size(), 1u) << name;
        return replies->empty() ? vantrel::app::Reply{false, "<no answer>"} : replies->front();
    }

    std::string store_dir() const { return home / ".config/vantrel"; }
    std::string journal_file() const { return store_dir() + "/changes.json"; }
    std::string key_file() const { return store_dir() + "/key"; }
    std::string account_file() const { return store_dir() + "/account.json"; }

    FakeApp app;
    std::shared_ptr<FakeFacilities> facilities;
};

// Readable checks of a reply.
inline testing::AssertionResult answers(const vantrel::app::Reply& reply, const std::string& json) {
    if (reply.ok && reply.text == json) return testing::AssertionSuccess();
    return testing::AssertionFailure() << (reply.ok ? "answered " : "failed with ") << reply.text
                                       << "\n  expected the answer " << json;
}
inline testing::AssertionResult fails_with(const vantrel::app::Reply& reply, const std::string& text) {
    if (!reply.ok && reply.text == text) return testing::AssertionSuccess();
    return testing::AssertionFailure() << (reply.ok ? "answered " : "failed with ") << reply.text
                                       << "\n  expected the error " << text;
}

}  // namespace vt_test
