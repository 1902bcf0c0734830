// The built-in settings of this build.  Each can be replaced at run time
// through its environment variable (see locations.h); none of them is secret.
#pragma once

namespace vantrel::defaults {

// Gateway for the Claude clients (Claude Code, Claude Desktop, the
// connection test and the account query).
inline constexpr const char* kClaudeUrl = "https://claude.vantrel.ai";
// Gateway for Codex.
inline constexpr const char* kCodexUrl = "https://codex.vantrel.ai";
// The hosted backend (authentication and the key procedure).
inline constexpr const char* kSupabaseUrl = "https://auth.vantrel.ai";
// The backend's public (anonymous) API key: it is sent with every backend
// request and identifies the project, not a user.
inline constexpr const char* kSupabaseAnonKey =
    "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9."
    "eyJpc3MiOiJzdXBhYmFzZSIsInJlZiI6InZhbnRyZWxnYXRld2F5YXV0aDEyIiwicm9sZSI6ImFub24iLCJpYXQiOjE3NjcyMjU2MDAsImV4cCI6MjA4Mjc1ODQwMH0."
    "d26MfLWinyzsgvB58lt4XBbGAYGpPsAnyE7ktvLV2R8";
// The account page named when a build has no public API key.
inline constexpr const char* kAccountPageUrl = "https://vantrel.ai/konto";

}  // namespace vantrel::defaults
