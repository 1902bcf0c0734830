// Prints the path this program finds for itself.  Given a directory, it first
// creates `started` there and waits for `go`, so that a test can replace the
// executable while it runs.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/locations.h"

int main(int argc, char** argv) {
    if (argc > 1) {
        const std::filesystem::path dir = argv[1];
        std::ofstream(dir / "started").close();
        for (int i = 0; i < 2000 && !std::filesystem::exists(dir / "go"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    auto path = vantrel::current_exe_path();
    if (!path.ok()) {
        std::fprintf(stderr, "%s\n", path.error().message().c_str());
        return 1;
    }
    std::fputs(path->c_str(), stdout);
    return 0;
}
