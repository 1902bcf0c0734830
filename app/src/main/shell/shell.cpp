#include "shell/shell.h"

#include <glib-unix.h>
#include <unistd.h>

#include <cstdio>

#include "shell/color_scheme.h"
#include "shell/engine_calls.h"
#include "shell/page_scheme.h"
#include "shell/panel.h"
#include "shell/picture.h"
#include "shell/web_panel.h"
#include "update/installation.h"

namespace vantrel::shell {

namespace {

// A click on the tray icon that comes this soon after the panel lost the
// focus is the click that took the focus away.
constexpr gint64 kFocusLossClickWindowUs = 300 * 1000;

gboolean on_delete(GtkWidget* window, GdkEvent*, gpointer self) {
    return on_panel_window_event(*static_cast<Shell*>(self), GTK_WINDOW(window), WindowEvent::close_requested);
}

gboolean on_focus_out(GtkWidget* window, GdkEvent*, gpointer self) {
    on_panel_window_event(*static_cast<Shell*>(self), GTK_WINDOW(window), WindowEvent::focus_lost);
    return FALSE;
}

}  // namespace

void Positioner::record(const TrayRect& rect) {
    std::lock_guard lock(mutex_);
    rect_ = rect;
}

std::optional<TrayRect> Positioner::tray_rect() const {
    std::lock_guard lock(mutex_);
    return rect_;
}

Shell::Shell(app::AppContext context) : context_(std::move(context)) {
    // Arguments of a second start are handed over, never parsed here: none
    // of them is an option of ours.
    app_.reset(gtk_application_new(context_.identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE));
    g_signal_connect(app_.get(), "startup", G_CALLBACK(&Shell::on_startup), this);
    g_signal_connect(app_.get(), "command-line", G_CALLBACK(&Shell::on_command_line), this);
    // The session ends its programs with SIGTERM at logout, a terminal with
    // SIGINT: either ends the application as its quit item does, so that
    // the tray item and WebKit's processes go with it.
    for (int signal : {SIGTERM, SIGINT}) {
        signal_sources_.push_back(g_unix_signal_add(signal, &Shell::on_quit_signal, this));
    }
}

Shell::~Shell() {
    for (guint source : signal_sources_) g_source_remove(source);
    // The tray goes first, then the panel, then the application.
    tray_.reset();
    if (panel_) g_signal_handlers_disconnect_by_data(panel_->window(), this);
    panel_.reset();
}

int Shell::run(int argc, char** argv) {
    int status = g_application_run(G_APPLICATION(app_.get()), argc, argv);
    if (start_failure_) {
        std::fprintf(stderr, "vantrel app failed to start: %s\n", start_failure_->c_str());
        return 101;
    }
    return status == 0 ? exit_code_.load() : status;
}

void Shell::on_startup(GApplication* app, gpointer self_ptr) {
    auto* self = static_cast<Shell*>(self_ptr);
    auto built = self->build();
    if (!built.ok()) {
        self->start_failure_ = built.error().message();
        g_application_quit(app);
        return;
    }
    // The tray icon keeps the application alive; no window needs to be open.
    g_application_hold(app);
}

gboolean Shell::on_quit_signal(gpointer self) {
    static_cast<Shell*>(self)->exit(0);
    return G_SOURCE_CONTINUE;
}

Result<void> Shell::build() {
    follow_desktop_color_scheme();
    register_app_scheme(context_);
    // The default icon reaches only the windows realised after it is set.
    if (auto icon = embedded_file(context_.window_icon); icon.ok()) {
        if (auto picture = decode_png(*icon); picture.ok()) {
            g_autoptr(GdkPixbuf) scaled = gdk_pixbuf_scale_simple(picture->get(), context_.window_icon_size,
                                                                  context_.window_icon_size, GDK_INTERP_BILINEAR);
            gtk_window_set_default_icon(scaled);
        }
    }
    const auto& config = context_.windows.front();
    panel_ = std::make_unique<WebPanel>(*this, config);
    GtkWindow* window = panel_->window();
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), this);
    return setup_app(*this);
}

int Shell::on_command_line(GApplication*, GApplicationCommandLine* line, gpointer self_ptr) {
    auto* self = static_cast<Shell*>(self_ptr);
    // The first start's own command line: the shell is already built.
    if (!g_application_command_line_get_is_remote(line)) return 0;
    int argc = 0;
    g_auto(GStrv) argv = g_application_command_line_get_arguments(line, &argc);
    std::vector<std::string> arguments(argv, argv + argc);
    const gchar* cwd = g_application_command_line_get_cwd(line);
    on_second_instance(*self, arguments, cwd ? cwd : "");
    return 0;
}

WebPanel* Shell::web_panel(const std::string& label) const {
    return panel_ && panel_->label() == label ? panel_.get() : nullptr;
}

void Shell::show_panel() {
    if (g_main_context_is_owner(g_main_context_default())) {
        shell::show_panel(*this);
        return;
    }
    post_to_main([this] { shell::show_panel(*this); });
}

void Shell::post_to_main(std::function<void()> fn) {
    auto* task = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        g_main_context_default(), G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void Shell::exit(int code) {
    exit_code_ = code;
    post_to_main([this] { g_application_quit(G_APPLICATION(app_.get())); });
}

void Shell::restart() {
    // The installation's link: after an update it names the new release,
    // while this process still runs from the former one's folder.
    auto program = app::running_program_path();
    if (!program.ok()) return;
    char* argv[] = {program->data(), nullptr};
    ::execv(program->c_str(), argv);
}

void Shell::note_hidden_by_focus_loss() { focus_loss_hide_time_ = g_get_monotonic_time(); }

bool Shell::hidden_by_focus_loss_just_now() const {
    return focus_loss_hide_time_ != 0 && g_get_monotonic_time() - focus_loss_hide_time_ < kFocusLossClickWindowUs;
}

}  // namespace vantrel::shell
