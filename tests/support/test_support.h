// Helpers shared by the tests: temporary directories, environment changes
// that are undone, files, fake tools and running the built executable.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace vt_test {

// A fresh directory under the system's temporary directory, removed with
// everything in it at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

private:
    std::string path_;
};

// Sets or unsets environment variables for the lifetime of the object.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ScopedEnv& set(const std::string& name, const std::string& value);
    ScopedEnv& unset(const std::string& name);

private:
    void remember(const std::string& name);
    std::map<std::string, std::optional<std::string>> saved_;
};

// Writes `content` to `path` (parents created), with the given mode.
void write_file(const std::string& path, const std::string& content, unsigned mode = 0644);
std::string read_file(const std::string& path);
bool exists(const std::string& path);
unsigned file_mode(const std::string& path);  // permission bits
void make_dirs(const std::string& path);

// An executable shell script `dir/name` with the given body (after "#!/bin/sh").
std::string make_fake_tool(const std::string& dir, const std::string& name, const std::string& body);

// The built `vantrel` executable.
std::string vantrel_exe();

// Runs a program with exactly the given environment (nothing inherited).
vantrel::ProcessOutput run_with_env(const std::string& program, const std::vector<std::string>& args,
                                    const std::map<std::string, std::string>& env, const std::string& input = "");

}  // namespace vt_test
