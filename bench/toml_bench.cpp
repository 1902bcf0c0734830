// How long reading and printing a Codex config.toml takes with our TOML
// editor, from 100 kB to 10 MB, beside the toml++ library reading the same
// text.  The time per MB must stay flat as the file grows (linear time).
//
// toml++ is used here only, header-only, as a yardstick.
#include <toml++/toml.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include <sys/resource.h>

#include "config_toml.h"
#include "toml/toml.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Timing {
    double best;    // seconds, the best run
    long faults;    // page faults per run (fresh memory touched)
};

long page_faults() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return r.ru_minflt + r.ru_majflt;
}

// The best of several runs of `fn`; `prepare` runs before each, off the
// clock.
template <class Fn, class Prepare>
Timing best_time(Fn fn, Prepare prepare) {
    double best = 1e9, total = 0;
    long faults = 0;
    int runs = 0;
    for (; runs < 50 && (runs < 5 || total < 1.0); ++runs) {
        prepare();
        const long f0 = page_faults();
        const auto t0 = Clock::now();
        fn();
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        faults += page_faults() - f0;
        best = std::min(best, s);
        total += s;
    }
    return {best, faults / runs};
}

}  // namespace

int main() {
    std::printf("TOML: parse + print of a generated config.toml (ours) beside toml++ parsing the same text\n"
                "(best run; faults: page faults per run, the fresh memory a run touched)\n");
    std::printf("%10s  %10s  %10s  %7s  %10s  %10s  %7s  %7s\n", "size", "ours", "ours/MB", "faults", "toml++",
                "toml++/MB", "faults", "ratio");
    for (size_t size : {100'000u, 300'000u, 1'000'000u, 3'000'000u, 10'000'000u}) {
        const std::string text = vt_bench::generate_config_toml(size);
        const double mb = static_cast<double>(text.size()) / 1e6;
        size_t sink = 0;
        // Printing must give the text back.
        {
            auto doc = vantrel::toml::Document::parse(text);
            if (!doc.ok() || doc->text() != text) {
                std::fprintf(stderr, "the generated text does not read back unchanged\n");
                return 1;
            }
        }
        // The document takes over the text it reads (as a file's bytes are
        // handed over), so each run gets a fresh copy made before the clock.
        std::string copy;
        const Timing ours = best_time(
            [&] {
                auto doc = vantrel::toml::Document::parse(std::move(copy));
                const std::string& printed = doc->text();
                sink += printed.size();
            },
            [&] { copy = text; });
        const Timing theirs = best_time([&] {
            toml::table t = toml::parse(text);
            sink += t.size();
        }, [] {});
        std::printf("%7.0f kB  %7.2f ms  %7.2f ms  %7ld  %7.2f ms  %7.2f ms  %7ld  %6.2fx\n",
                    static_cast<double>(text.size()) / 1e3, ours.best * 1e3, ours.best * 1e3 / mb, ours.faults,
                    theirs.best * 1e3, theirs.best * 1e3 / mb, theirs.faults, theirs.best / ours.best);
        if (sink == 0) std::printf("\n");
    }
    return 0;
}
