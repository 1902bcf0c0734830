// Running other programs directly (never through a shell).
#pragma once

#include <string>
#include <vector>

#include "util/result.h"

namespace vantrel {

enum class Input {
    Empty,    // standard input is an empty pipe (or the given data, see below)
    Inherit,  // the caller's standard input
};

enum class Output {
    Capture,  // collected into ProcessOutput
    Null,     // sent to /dev/null
    Inherit,  // the caller's stream
};

struct Command {
    std::string program;            // a path; not looked up in PATH unless it holds no '/'
    std::vector<std::string> args;  // the arguments after the program, each passed as given
    Input input = Input::Empty;
    std::string input_data;         // with Input::Empty: written to the child's standard input
    Output out = Output::Capture;
    Output err = Output::Capture;
};

struct ProcessOutput {
    bool exited = false;  // ended by exit(), not by a signal
    int code = -1;        // exit code when `exited`
    int signal = 0;       // the signal that ended it otherwise
    std::string out;
    std::string err;
    bool success() const { return exited && code == 0; }
};

// Starts the program, feeds its input, collects its output and waits for it.
// The error is the operating system's reason when it cannot be started.
Result<ProcessOutput> run_process(const Command& cmd);

// Starts the program and does not wait for it (it is reaped in the
// background).  Output::Capture counts as Output::Null here.
Result<void> spawn_detached(const Command& cmd);

}  // namespace vantrel
