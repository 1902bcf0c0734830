// fake-gateway: a local server on 127.0.0.1 that plays both vantrel gateways
// for shell scripts: /claude/v1/models and /codex/v1/models answer 200,
// /claude/v1/account answers a fixed account; it also serves an update
// manifest at /desktop/latest.json offering 9.9.9 for Linux, whose package
// (/pkg.tar.gz) carries no valid signature.  Prints its base URL and a
// line feed, then serves until it is sent SIGTERM or SIGINT.  A test tool,
// not part of the product.
#include <csignal>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "support/http_test_server.h"

int main() {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    // Blocked before the server's threads start, so that they inherit it
    // and the signal waits for sigwait below.
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    vt_test::HttpTestServer server;
    server.on("/claude/v1/models", vt_test::ScriptedAnswer(200, R"({"data":[]})"));
    server.on("/codex/v1/models", vt_test::ScriptedAnswer(200, R"({"data":[]})"));
    server.on("/claude/v1/account",
              vt_test::ScriptedAnswer(200, R"({"email":"ala@example.pl","plan":"pro","payment_status":"paid",)"
                                           R"("paid_until":"2027-01-31","budget_used_usd":12.5,"budget_limit_usd":100})"));
    const std::string package = R"({"url":")" + server.url() + R"(/pkg.tar.gz","signature":"c2ln"})";
    server.on("/desktop/latest.json",
              vt_test::ScriptedAnswer(200, R"({"version":"9.9.9","notes":"Nowa wersja","platforms":{"linux-x86_64":)" +
                                               package + R"(,"linux-aarch64":)" + package + "}}"));
    server.on("/pkg.tar.gz", vt_test::ScriptedAnswer(200, "not a package"));
    std::printf("%s\n", server.url().c_str());
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stop, &signal);
    return 0;
}
