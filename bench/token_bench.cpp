// How long a client app waits for the key: `vantrel token` against `cat` of
// the same key file, each started a few hundred times.  Prints the medians
// and their ratio (target: at most 1.5).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Standard output goes to /dev/null, and the environment is exactly env (empty for cat). The time
// covers the spawn and the wait. posix_spawn does not search PATH, so argv[0] must be a path. Any
// spawn failure or non-zero exit ends the whole benchmark. The result is in microseconds.
double run_once(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    auto start = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) {
        std::perror("posix_spawn");
        std::exit(1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    auto end = std::chrono::steady_clock::now();
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", argv[0].c_str());
        std::exit(1);
    }
    return std::chrono::duration<double, std::micro>(end - start).count();
}

double median(std::vector<double> v) {
    // Sorts a copy and takes the upper middle for an even count (4 values give index 2). It
    // expects at least one sample.
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 300;
    // The executable is the second argument, else the path given by VANTREL_EXE at build time.
    std::string exe = argc > 2 ? argv[2] : VANTREL_EXE;
    auto home = std::filesystem::temp_directory_path() / ("vantrel-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(home / ".config/vantrel");
    std::string key_file = (home / ".config/vantrel/key").string();
    // The same file that cat reads in every cat run.
    std::ofstream(key_file) << "vt_bench_0123456789abcdefghijklmnop";

    // The token runs see only VANTREL_HOME, which places them in the temporary home.
    std::vector<std::string> token_env{"VANTREL_HOME=" + home.string()};
    std::vector<double> token, cat;
    for (int i = 0; i < 20; ++i) {  // warm the caches
        run_once({exe, "token"}, token_env);
        run_once({"/bin/cat", key_file}, {});
    }
    for (int i = 0; i < runs; ++i) {  // alternate, so both meet the same machine state
        token.push_back(run_once({exe, "token", "--for", "claude"}, token_env));
        cat.push_back(run_once({"/bin/cat", key_file}, {}));
    }
    std::filesystem::remove_all(home);

    double t = median(token), c = median(cat);
    std::printf("token mode: %d runs each\n", runs);
    std::printf("  vantrel token  median %8.1f us\n", t);
    std::printf("  cat key        median %8.1f us\n", c);
    std::printf("  ratio          %8.2f (target <= 1.50)\n", t / c);
    return 0;
}
