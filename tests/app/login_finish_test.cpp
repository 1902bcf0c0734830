// Finishing a sign-in: storing the minted key and the account, the pending
// sign-in slot, and whole sign-ins against a local backend.
#include <gtest/gtest.h>

#include <future>

#include "engine/account.h"
#include "engine/key_store.h"
#include "login/flows.h"
#include "login/pkce.h"
#include "signin/login_finish.h"
#include "support/login_fixture.h"

using namespace vantrel;
using vt_test::ScriptedAnswer;

namespace {

const std::string kNewKey = "vt_new0123456789abcdefXYZ";
const std::string kOldKey = "vt-old0123456789abcdefXYZ";
const char* kBadKeyText = "to nie wygląda na klucz vantrel (oczekiwano vt_… albo vt-…)";

class FinishLogin : public vt_test::LoginTest {
protected:
    void SetUp() override {
        LoginTest::SetUp();
        set_limits_beyond_hang_guards();
        replace_pending_login(std::nullopt);
    }
    std::string store_dir() const { return home / ".config/vantrel"; }
    std::string key_file() const { return store_dir() + "/key"; }
    std::string account_file() const { return store_dir() + "/account.json"; }
    std::string journal_file() const { return store_dir() + "/changes.json"; }
};

MintedKey minted(std::optional<std::string> token, std::optional<std::string> prefix,
                 std::optional<std::string> email) {
    return MintedKey{std::move(token), std::move(prefix), std::move(email)};
}

TEST_F(FinishLogin, NewKeyIsStoredWithTheAccountAndTheClientsAreRepaired) {
    // Codex is switched on with the key of an earlier sign-in.
    const std::string codex_config = home / ".codex/config.toml";
    vt_test::write_file(codex_config, "model_provider = \"vantrel\"\n\n[model_providers.vantrel]\nname = \"vantrel\"\n"
                                      "base_url = \"" + load_gateway_config().codex_url + "\"\n"
                                      "http_headers = { \"x-vantrel-token\" = \"" + kOldKey + "\" }\n");
    auto answer = finish_login(minted(kNewKey, "vt_new01234", "ala@example.pl"));
    ASSERT_TRUE(answer.ok()) << answer.error().message();
    EXPECT_FALSE(answer->has_value());
    EXPECT_EQ(vt_test::read_file(key_file()), kNewKey);
    EXPECT_EQ(vt_test::file_mode(key_file()), 0600u);
    EXPECT_EQ(vt_test::read_file(account_file()),
              "{\n  \"email\": \"ala@example.pl\",\n  \"prefix\": \"vt_new01234\",\n  \"store\": \"plik dostępny "
              "tylko dla użytkownika\"\n}");
    // The repair ran with the new key.
    EXPECT_TRUE(vt_test::exists(journal_file()));
    std::string codex = vt_test::read_file(codex_config);
    EXPECT_NE(codex.find(kNewKey), std::string::npos) << codex;
    EXPECT_EQ(codex.find(kOldKey), std::string::npos) << codex;

    // Without an e-mail the account says null.
    ASSERT_TRUE(finish_login(minted(kOldKey, std::nullopt, std::nullopt)).ok());
    EXPECT_EQ(vt_test::read_file(key_file()), kOldKey);
    EXPECT_EQ(load_account(key_store(resolve_paths().value()))->email, std::nullopt);
}

TEST_F(FinishLogin, MalformedMintedKeyStoresNothingAndSkipsTheRepair) {
    store_key(kOldKey);
    replace_pending_login(PendingLogin{"vt_abc", "ala@example.pl"});
    auto answer = finish_login(minted("sk-not-ours-0123456789", "vt_abc", "ala@example.pl"));
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().message(), kBadKeyText);
    EXPECT_EQ(vt_test::read_file(key_file()), kOldKey);
    EXPECT_FALSE(vt_test::exists(account_file()));
    EXPECT_FALSE(vt_test::exists(journal_file()));
    // The pending sign-in is left as it was.
    EXPECT_EQ(take_pending_email_for("vt_abc0123456789abcdefgh"), "ala@example.pl");
}

TEST_F(FinishLogin, WithoutTokenTheSignInWaitsForThePastedKey) {
    // Prefix and e-mail: the prefix is the answer, the slot lends its e-mail
    // to a key that begins with the prefix, once.
    auto answer = finish_login(minted(std::nullopt, "vt_abc", "ala@example.pl"));
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(*answer, std::optional<std::string>("vt_abc"));
    EXPECT_FALSE(vt_test::exists(key_file()));
    EXPECT_FALSE(vt_test::exists(account_file()));
    EXPECT_EQ(take_pending_email_for("vt_abc0123456789abcdefgh"), "ala@example.pl");
    EXPECT_FALSE(take_pending_login());

    // The second pending sign-in replaces the first.
    ASSERT_TRUE(finish_login(minted(std::nullopt, "vt_aaa", "first@example.pl")).ok());
    ASSERT_TRUE(finish_login(minted(std::nullopt, "vt_bbb", "second@example.pl")).ok());
    EXPECT_EQ(take_pending_email_for("vt_aaa0123456789abcdefgh"), std::nullopt);  // taken, not lent
    EXPECT_FALSE(take_pending_login());

    // No prefix: an empty answer, and an empty prefix never lends its e-mail.
    answer = finish_login(minted(std::nullopt, std::nullopt, "ala@example.pl"));
    EXPECT_EQ(*answer, std::optional<std::string>(""));
    auto pending = take_pending_login();
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->prefix, "");
    replace_pending_login(pending);
    EXPECT_EQ(take_pending_email_for("vt_abc0123456789abcdefgh"), std::nullopt);
    EXPECT_FALSE(take_pending_login());

    // No e-mail: the prefix is still the answer, and the slot is emptied.
    replace_pending_login(PendingLogin{"vt_old", "old@example.pl"});
    answer = finish_login(minted(std::nullopt, "vt_x", std::nullopt));
    EXPECT_EQ(*answer, std::optional<std::string>("vt_x"));
    EXPECT_FALSE(take_pending_login());
    EXPECT_FALSE(vt_test::exists(journal_file()));
}

TEST_F(FinishLogin, StoringAKeyLeavesAnEarlierPendingSignIn) {
    ASSERT_TRUE(finish_login(minted(std::nullopt, "vt_pend", "pending@example.pl")).ok());
    ASSERT_TRUE(finish_login(minted(kNewKey, std::nullopt, "other@example.pl")).ok());
    EXPECT_EQ(take_pending_email_for("vt_pend0123456789abcdefgh"), "pending@example.pl");
}

TEST_F(FinishLogin, PastedKeyRule) {
    struct Case {
        std::optional<PendingLogin> slot;
        std::string key;
        std::optional<std::string> email;
    } cases[] = {
        {std::nullopt, "vt_abc0123456789abcdefgh", std::nullopt},
        {PendingLogin{"vt_abc", "a@b"}, "vt_abc0123456789abcdefgh", "a@b"},
        {PendingLogin{"vt_abc0123456789abcdefgh", "a@b"}, "vt_abc0123456789abcdefgh", "a@b"},
        {PendingLogin{"vt_abc0123456789abcdefghX", "a@b"}, "vt_abc0123456789abcdefgh", std::nullopt},
        {PendingLogin{"vt_ABC", "a@b"}, "vt_abc0123456789abcdefgh", std::nullopt},
        {PendingLogin{"", "a@b"}, "vt_abc0123456789abcdefgh", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key + " / " + (c.slot ? c.slot->prefix : "(empty slot)"));
        replace_pending_login(c.slot);
        EXPECT_EQ(take_pending_email_for(c.key), c.email);
        EXPECT_FALSE(take_pending_login());  // emptied whether or not it was used
    }
}

// The whole browser sign-in as the user goes through it: the job opens the
// (fake) browser, the user comes back to the callback, the local backend
// exchanges the code and mints the key, and finish_login stores it.
TEST_F(FinishLogin, BrowserSignInEndToEnd) {
    host.set(HostKind::Linux);
    server.on("/auth/v1/token", ScriptedAnswer(200, R"({"access_token":"acc-9"})"));
    server.on("/rest/v1/rpc/mint_gateway_key",
              ScriptedAnswer(200, R"({"token":")" + kNewKey + R"(","prefix":"vt_new01234","email":"ala@example.pl"})"));
    auto sign_in = [&](const std::string& code) {
        xdg_open.clear();
        auto job = std::async(std::launch::async, [] { return login_browser_job("google", false); });
        std::string url;
        EXPECT_TRUE(vt_test::eventually([&] { return !(url = opened_url(xdg_open)).empty(); }));
        std::string redirect = query_param(url.substr(url.find('?') + 1), "redirect_to").value_or("");
        std::string port = redirect.substr(std::string("http://127.0.0.1:").size(), 5);
        std::string page = vt_test::raw_request(static_cast<uint16_t>(std::stoi(port)),
                                                "GET /callback?code=" + code + " HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_NE(page.find("Zalogowano."), std::string::npos);
        return job.get();
    };

    auto first = sign_in("c1");
    ASSERT_TRUE(first.ok()) << first.error().message();
    auto answer = finish_login(*first);
    ASSERT_TRUE(answer.ok()) << answer.error().message();
    EXPECT_FALSE(answer->has_value());
    EXPECT_EQ(load_key(key_store(resolve_paths().value())).value(), kNewKey);
    EXPECT_EQ(load_account(key_store(resolve_paths().value()))->email, "ala@example.pl");

    // The account has a key now: the next sign-in gets only its prefix and
    // waits for the key to be pasted.
    server.on("/rest/v1/rpc/mint_gateway_key",
              ScriptedAnswer(200, R"({"token":null,"prefix":"vt_new01234","email":"ala@example.pl"})"));
    auto second = sign_in("c2");
    ASSERT_TRUE(second.ok()) << second.error().message();
    EXPECT_EQ(*finish_login(*second), std::optional<std::string>("vt_new01234"));
    EXPECT_EQ(take_pending_email_for(kNewKey), "ala@example.pl");

    auto exchanges = server.requests_to("/auth/v1/token");
    ASSERT_EQ(exchanges.size(), 2u);
    EXPECT_NE(exchanges[0].body.find("\"auth_code\":\"c1\""), std::string::npos);
    EXPECT_NE(exchanges[1].body.find("\"auth_code\":\"c2\""), std::string::npos);
}

}  // namespace
