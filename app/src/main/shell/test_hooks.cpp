// The shell built for the tests (build/*/shell-test/), and only that one,
// links this file.  Each hook is switched on by a variable of the test's
// environment:
//   VANTREL_TEST_UPDATE_ENDPOINT  the page's update check goes to this
//                                 manifest (plain http to 127.0.0.1 allowed);
//   VANTREL_TEST_TRAY_PICTURE     the tray picture is read from this file;
//   VANTREL_TEST_PAGE             the page files come from this resource bundle;
//   VANTREL_TEST_STEPS            scripts put into this folder run in the page.
// The page's console always goes to standard output.
#include "shell/test_hooks.h"

#include <cstdio>
#include <cstdlib>

#include "commands/facilities.h"
#include "shell/owned.h"
#include "util/file.h"

namespace vantrel::shell::test_hooks {

namespace {

const char* test_var(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

// Runs the steps 1.js, 2.js, … that the end-to-end test writes one after
// another into the steps folder, each the body of an async function run in
// the page's own world, one at a time.  Each step's outcome goes to standard
// output as "vantrel-test-step N ok JSON" or "vantrel-test-step N error TEXT".
class StepRunner {
public:
    StepRunner(WebKitWebView* view, std::string dir) : view_(add_ref(view)), dir_(std::move(dir)) {}

    static gboolean poll(gpointer self_ptr) {
        static_cast<StepRunner*>(self_ptr)->run_next();
        return G_SOURCE_CONTINUE;
    }

private:
    void run_next() {
        // A step run in the document before the page's would find nothing.
        if (running_ || webkit_web_view_is_loading(view_.get()) || !webkit_web_view_get_uri(view_.get())) return;
        std::string path = dir_ + "/" + std::to_string(next_) + ".js";
        g_autofree gchar* body = nullptr;
        gsize length = 0;
        if (!g_file_get_contents(path.c_str(), &body, &length, nullptr)) return;
        running_ = true;
        webkit_web_view_call_async_javascript_function(view_.get(), body, static_cast<gssize>(length), nullptr,
                                                       nullptr, nullptr, nullptr, &StepRunner::done, this);
    }

    static void done(GObject* view, GAsyncResult* result, gpointer self_ptr) {
        auto* self = static_cast<StepRunner*>(self_ptr);
        g_autoptr(GError) error = nullptr;
        g_autoptr(JSCValue) value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
        if (value) {
            g_autofree gchar* text = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
            self->print(std::string("ok ") + (text ? text : "null"));
        } else {
            self->print(std::string("error ") + (error ? error->message : "no outcome"));
        }
        ++self->next_;
        self->running_ = false;
    }

    void print(const std::string& outcome) const {
        std::printf("vantrel-test-step %d %s\n", next_, outcome.c_str());
        std::fflush(stdout);
    }

    Owned<WebKitWebView> view_;
    std::string dir_;
    int next_ = 1;
    bool running_ = false;
};

}  // namespace

void at_start() {
    const char* endpoint = test_var("VANTREL_TEST_UPDATE_ENDPOINT");
    if (!endpoint) return;
    app::UpdateSettings settings = app::builtin_update_settings();
    settings.endpoint = endpoint;
    settings.allow_loopback_http = true;
    app::set_facilities(app::system_facilities(std::move(settings)));
}

std::optional<Result<std::string>> tray_picture() {
    // A picture that does not decode cannot be built into the product to
    // test the start failure it causes.
    const char* path = test_var("VANTREL_TEST_TRAY_PICTURE");
    if (!path) return std::nullopt;
    return read_file_bytes(path);
}

GResource* page_files() {
    // Loaded once; kept for the life of the process, as the built-in files are.
    static GResource* bundle = [] {
        const char* path = test_var("VANTREL_TEST_PAGE");
        return path ? g_resource_load(path, nullptr) : nullptr;
    }();
    return bundle;
}

void web_view_created(WebKitWebView* view) {
    webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view), TRUE);
    const char* dir = test_var("VANTREL_TEST_STEPS");
    if (!dir) return;
    // Lives as long as the process, as the view does.
    auto* runner = new StepRunner(view, dir);
    g_timeout_add(100, &StepRunner::poll, runner);
}

}  // namespace vantrel::shell::test_hooks
