// What every sign-in and gateway test starts from: a local HTTP server that
// plays the backend and both gateways, a temporary home in test mode, short
// time limits, callback ports of its own and fake browser openers.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "login/limits.h"
#include "platform/system.h"
#include "support/http_test_server.h"
#include "support/test_support.h"

namespace vt_test {

// Three consecutive ports on 127.0.0.1 that nothing uses now, away from the
// product's own and below the range the system hands out to outgoing
// connections, so that tests running side by side do not meet.
inline uint16_t free_port_range() {
    std::mt19937 rng(std::random_device{}());
    std::uniform_int_distribution<int> pick(20000, 32000);
    for (int attempt = 0; attempt < 200; ++attempt) {
        int base = pick(rng);
        bool all_free = true;
        for (int i = 0; i < 3 && all_free; ++i) {
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(static_cast<uint16_t>(base + i));
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            all_free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
            ::close(fd);
        }
        if (all_free) return static_cast<uint16_t>(base);
    }
    throw std::runtime_error("no free port range");
}

// A raw connection to 127.0.0.1:`port`, or -1 when refused.
inline int connect_loopback(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Everything the server sends until it closes (or `limit`, a hang guard,
// passes).
inline std::string read_to_end(int fd, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    std::string out;
    char buf[4096];
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

// Sends `request` as a browser would and gives the whole answer.
inline std::string raw_request(uint16_t port, std::string_view bytes, bool close_sending = false) {
    int fd = connect_loopback(port);
    if (fd < 0) return "<refused>";
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (close_sending) ::shutdown(fd, SHUT_WR);
    std::string answer = read_to_end(fd);
    ::close(fd);
    return answer;
}

class LoginTest : public ::testing::Test {
protected:
    void SetUp() override {
        env.set("VANTREL_HOME", home.path())
            .set("VANTREL_CLAUDE_URL", server.url() + "/claude")
            .set("VANTREL_CODEX_URL", server.url() + "/codex")
            .set("VANTREL_SUPABASE_URL", server.url())
            .set("VANTREL_SUPABASE_ANON_KEY", kPublicKey);
        for (const char* proxy : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy",
                                  "NO_PROXY"})
            env.unset(proxy);
        limits.backend_timeout = std::chrono::seconds(10);
        limits.probe_timeout = std::chrono::seconds(10);
        limits.account_timeout = std::chrono::seconds(10);
        limits.callback_wait = std::chrono::seconds(20);
        limits.callback_read_timeout = std::chrono::seconds(5);
        limits.first_callback_port = free_port_range();
        vantrel::set_login_limits_for_testing(limits);

        vantrel::ToolPaths tools;
        tools.open = open_tool.path();
        tools.xdg_open = xdg_open.path();
        tools.security = home / "no-security";
        tools.osascript = home / "no-osascript";
        tool_guard.set(tools);
    }

    void TearDown() override { vantrel::reset_login_limits_for_testing(); }

    void set_limits(const vantrel::LoginLimits& l) {
        limits = l;
        vantrel::set_login_limits_for_testing(l);
    }

    // For cases that wait only for what surely comes (the local server's
    // answer, a callback the case itself sends): time limits that a busy
    // machine does not reach before the case's own hang guard gives up.
    void set_limits_beyond_hang_guards() {
        auto l = limits;
        l.backend_timeout = l.probe_timeout = l.account_timeout = std::chrono::seconds(90);
        l.callback_wait = l.callback_read_timeout = std::chrono::seconds(90);
        set_limits(l);
    }

    // The address the last call of a fake opener was given ("" before any).
    static std::string opened_url(const FakeTool& opener) {
        std::string calls = opener.calls();
        if (calls.empty()) return "";
        calls.pop_back();
        return calls.substr(calls.rfind('\n') + 1);  // npos + 1 == 0: the only line
    }

    // Stores `key` where the file key store of the temporary home keeps it.
    void store_key(const std::string& key) { write_file(home / ".config/vantrel/key", key, 0600); }

    static constexpr const char* kPublicKey = "public-test-key";

    HttpTestServer server;
    TempDir home;
    ScopedEnv env;
    vantrel::LoginLimits limits;
    // The browser openers of both systems.
    FakeTool open_tool{home.path(), "open"};
    FakeTool xdg_open{home.path(), "xdg-open"};
    ScopedHostKind host;
    ScopedToolPaths tool_guard;
};

}  // namespace vt_test
