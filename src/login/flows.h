// The four sign-in jobs of the panel: sending and verifying an SMS code, the
// e-mail link and the browser sign-in.  Each runs on a blocking thread and
// gives its value or an error; the command answers the error's message().
// Nothing here writes a file or keeps state.
#pragma once

#include <string>
#include <string_view>

#include "engine/locations.h"
#include "login/backend.h"
#include "util/result.h"

namespace vantrel {

// The number the code was sent to.
Result<std::string> phone_send_job(const std::string& phone);
Result<MintedKey> phone_verify_job(const std::string& phone, const std::string& code);
Result<MintedKey> login_email_job(const std::string& email);
// Opens the browser on the provider's sign-in page and waits for it to come back.
Result<MintedKey> login_browser_job(const std::string& provider, bool rotate);

// The same jobs with the gateway settings given (the jobs above read them
// from the environment first).
Result<std::string> phone_send(const GatewayConfig& config, std::string_view phone);
Result<MintedKey> phone_verify(const GatewayConfig& config, std::string_view phone, std::string_view code);
Result<MintedKey> login_email(const GatewayConfig& config, std::string_view email);
Result<MintedKey> login_browser(const GatewayConfig& config, std::string_view provider, bool rotate);

// '+' and 7 to 15 digits; a nine-digit number without '+' is Polish (+48).
Result<std::string> normalize_phone(std::string_view text);

}  // namespace vantrel
