// The desktop shell's entry point, loaded by `main` when the program starts
// as the tray application.
#include <gtk/gtk.h>
#include <pthread.h>

#include <cstdio>
#include <exception>
#include <optional>

#include "config/app_context.h"
#include "shell/shell.h"
#include "shell/test_hooks.h"

namespace {

constexpr size_t kContextStack = 8 * 1024 * 1024;

struct ContextJob {
    std::optional<vantrel::app::AppContext> context;
    std::string failure;
};

void* build_context(void* job_ptr) {
    auto* job = static_cast<ContextJob*>(job_ptr);
    try {
        job->context = vantrel::app::build_app_context();
    } catch (const std::exception& e) {
        job->failure = e.what();
    }
    return nullptr;
}

// The configuration is built on a thread with a large stack, as the shell
// has always done, and handed back to the main thread.
std::optional<vantrel::app::AppContext> app_context_on_own_thread() {
    ContextJob job;
    pthread_attr_t attr;
    pthread_t thread;
    if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, kContextStack) != 0 ||
        pthread_create(&thread, &attr, &build_context, &job) != 0) {
        std::fputs("unable to create thread with 8MiB stack\n", stderr);
        std::exit(101);
    }
    pthread_attr_destroy(&attr);
    pthread_join(thread, nullptr);
    if (!job.context) {
        std::fprintf(stderr, "vantrel: %s\nthe generated application context failed during its creation\n",
                     job.failure.c_str());
        std::exit(101);
    }
    return std::move(job.context);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int vantrel_shell_main(int argc, char** argv) {
    // X11 also under Wayland (through XWayland): only there can a window
    // place itself under the tray icon.
    gdk_set_allowed_backends("x11");
    auto context = app_context_on_own_thread();
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = std::getenv("DISPLAY");
        std::fprintf(stderr, "vantrel app failed to start: cannot open the X11 display%s%s\n",
                     display && *display ? " " : " (DISPLAY is not set)", display && *display ? display : "");
        return 101;
    }
    vantrel::shell::test_hooks::at_start();
    vantrel::shell::Shell shell(std::move(*context));
    return shell.run(argc, argv);
}
