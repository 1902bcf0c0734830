// Switches start at login on for itself and prints the path that starts it,
// or the error of each.  Given a directory, it first creates `started`
// there and waits for `go`, so that a test can move, delete or update the
// program while it runs.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "autostart/autostart.h"
#include "update/installation.h"

int main(int argc, char** argv) {
    if (argc > 1) {
        const std::filesystem::path dir = argv[1];
        std::ofstream(dir / "started").close();
        for (int i = 0; i < 6000 && !std::filesystem::exists(dir / "go"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    auto enabled = vantrel::app::autostart().enable();
    std::printf("autostart: %s\n", enabled.ok() ? "on" : enabled.error().message().c_str());
    auto program = vantrel::app::running_program_path();
    std::printf("program: %s\n", program.ok() ? program->c_str() : program.error().message().c_str());
    return 0;
}
