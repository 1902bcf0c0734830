// A generated Codex config.toml, shared by the benchmarks that read it.
#pragma once

#include <string>

namespace vt_bench {

// A config.toml of at least `bytes` bytes: top-level settings, provider
// sections, profiles with arrays over several lines and comments, inline
// tables, arrays of tables, every kind of scalar.
inline std::string generate_config_toml(size_t bytes) {
    // The fixed header comes first, so even a request for zero bytes yields these five top-level
    // settings. The loop then appends one whole section per pass and checks the size only between
    // sections, so the result passes `bytes` by up to one section.
    std::string out =
        "# Codex configuration\n"
        "model = \"gpt-5-codex\"\n"
        "model_provider = \"openai\"  # the provider in force\n"
        "approval_policy = 'on-request'\n"
        "sandbox_mode = \"workspace-write\"\n\n";
    // A fixed seed makes every call with the same `bytes` return the same text. The products wrap
    // modulo 2^32 in unsigned arithmetic.
    unsigned seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    for (size_t i = 0; out.size() < bytes; ++i) {
        const std::string n = std::to_string(i);
        // The four kinds of section take turns by i modulo 4. For example, i = 5 gives case 1, a
        // profile named prof5, and i = 6 gives an `[[mcp_servers.list]]` entry.
        switch (i % 4) {
            case 0:
                out += "# provider " + n + "\n[model_providers.p" + n + "]\n" +
                       "name = \"Provider " + n + " \\u00e9\\t\"\n"
                       "base_url = \"https://api" + n + ".example.com/v1\"\n"
                       "wire_api = \"responses\"\n"
                       "requires_openai_auth = " + (next() % 2 ? "true" : "false") + "\n"
                       "request_max_retries = " + std::to_string(next() % 10) + "\n"
                       "stream_idle_timeout_ms = 300_000\n"
                       "http_headers = { \"X-Team\" = \"t" + n + "\", x-id = '" + n + "' }\n"
                       "env_http_headers.\"X-Key\" = \"KEY_" + n + "\"\n\n";
                break;
            case 1:
                // The drawn values fall in small ranges: model o0 to o8, a month 01 to 09, a day
                // 10 to 19. max_tokens is 0x followed by four decimal digits (1000 to 9999), which
                // read as valid hexadecimal.
                out += "[profiles.prof" + n + "]\n"
                       "model = \"o" + std::to_string(next() % 9) + "\"\n"
                       "temperature = " + std::to_string(next() % 100) + ".5e-2\n"
                       "max_tokens = 0x" + std::to_string(1000 + next() % 9000) + "\n"
                       "created = 2024-0" + std::to_string(1 + next() % 9) + "-1" + std::to_string(next() % 10) +
                       "T07:32:00.5+02:00\n"
                       "day = 1979-05-27\nat = 07:32:00\n"
                       "notes = \"\"\"\nA longer note for profile " + n + ",\\\n   continued here.\n\"\"\"\n"
                       "paths = [\n  '/home/user/project" + n + "',  # main\n  \"/tmp/p" + n + "\",\n]\n\n";
                break;
            case 2:
                // The port is 3000 plus next() % 1000, so it lies from 3000 to 3999.
                out += "[[mcp_servers.list]]\ncommand = \"npx\"\nargs = [\"-y\", \"@scope/server-" + n +
                       "\", \"--port\", \"" + std::to_string(3000 + next() % 1000) + "\"]\n"
                       "limits = { cpu = 1.5, mem = 512, burst = inf }\n\n";
                break;
            default:
                out += "[shell_environment_policy.s" + n + "]\ninherit = \"core\"\n"
                       "set = { PATH = \"/usr/bin\", LANG = 'C.UTF-8' }\n"
                       "exclude = [\"AWS_*\", \"AZURE_*\"]  # secrets\n"
                       "ratio = -0.000_1\nbig = 9_223_372_036_854_775_807\nflag = 0b1010\nmode = 0o755\n\n";
        }
    }
    return out;
}

}  // namespace vt_bench
