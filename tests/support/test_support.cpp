#include "support/test_support.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vt_test {

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "vantrel-test-XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempDir::~TempDir() {
    std::error_code ec;
    // Give back permissions that a test took away, so everything can go.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all,
                                                                         fs::perm_options::add, ec);
    }
    ::chmod(path_.c_str(), 0700);
    fs::remove_all(path_, ec);
}

ScopedEnv::~ScopedEnv() {
    for (auto& [name, value] : saved_) {
        if (value) ::setenv(name.c_str(), value->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
}

void ScopedEnv::remember(const std::string& name) {
    if (saved_.count(name)) return;
    const char* v = std::getenv(name.c_str());
    saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
}

ScopedEnv& ScopedEnv::set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
    return *this;
}

ScopedEnv& ScopedEnv::unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
    return *this;
}

void make_dirs(const std::string& path) { fs::create_directories(path); }

void write_file(const std::string& path, const std::string& content, unsigned mode) {
    fs::path p(path);
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (!out) throw std::runtime_error("cannot write " + path);
        out << content;
    }
    ::chmod(path.c_str(), mode);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

unsigned file_mode(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

std::string make_fake_tool(const std::string& dir, const std::string& name, const std::string& body) {
    std::string path = dir + "/" + name;
    write_file(path, "#!/bin/sh\n" + body + "\n", 0755);
    return path;
}

std::string vantrel_exe() { return VANTREL_EXE; }

vantrel::ProcessOutput run_with_env(const std::string& program, const std::vector<std::string>& args,
                                    const std::map<std::string, std::string>& env, const std::string& input) {
    // Swap the environment for the child: run_process passes ours on.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        auto eq = entry.find('=');
        saved.emplace_back(entry.substr(0, eq), eq == std::string::npos ? std::nullopt
                                                                        : std::optional(entry.substr(eq + 1)));
    }
    ::clearenv();
    for (auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    // Sanitizer settings follow the child unless the test sets them.
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
        if (env.count(name)) continue;
        for (auto& [k, v] : saved)
            if (k == name && v) ::setenv(name, v->c_str(), 1);
    }
    vantrel::Command cmd;
    cmd.program = program;
    cmd.args = args;
    cmd.input_data = input;
    auto result = vantrel::run_process(cmd);
    ::clearenv();
    for (auto& [k, v] : saved)
        if (v) ::setenv(k.c_str(), v->c_str(), 1);
    if (!result.ok()) throw std::runtime_error("cannot run " + program + ": " + result.error().message());
    return std::move(result).value();
}

}  // namespace vt_test
