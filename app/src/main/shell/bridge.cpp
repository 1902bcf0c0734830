/*
 * Defines window.vantrel in the top frame of each page and carries the page's messages to native
 * handlers through a script message handler with replies. on_message turns each message into JSON
 * text, parses it, requires a text member "op", checks it with check_page_call against the
 * capability, the window's label and its current page URI, then looks the op up in kOperations and
 * runs its handler. Each message gets one PageReply held by a shared_ptr, so a command's reply
 * callback can still answer after on_message has returned. The destructor disconnects the signal,
 * since the callback holds the raw Bridge pointer.
 */
#include "shell/bridge.h"

#include <cmath>
#include <memory>
#include <string_view>

#include "commands/dispatch.h"
#include "json/json.h"

namespace vantrel::shell {

namespace {

// Must match messageHandlers.vantrel in the script and the "::vantrel" detail of the signal at
// 380; if one changes alone, no message arrives.
constexpr const char* kHandlerName = "vantrel";

// Runs before the page's own script and only passes plain data; the native
// side checks every message.
constexpr const char* kBridgeScript = R"JS((() => {
  const channel = window.webkit.messageHandlers.vantrel;
  const send = (message) => channel.postMessage(message).then((answer) =>
    answer && answer.ok === true ? answer.value
      : Promise.reject(answer && typeof answer.error === 'string' ? answer.error : 'the shell gave no answer'));
  class LogicalSize {
    constructor(width, height) { this.width = width; this.height = height; }
  }
  const currentWindow = Object.freeze({
    setSize: (size) => send({ op: 'window:set_size', width: size ? size.width : undefined,
                              height: size ? size.height : undefined }),
    hide: () => send({ op: 'window:hide' }),
  });
  Object.defineProperty(window, 'vantrel', {
    value: Object.freeze({
      invoke: (name, args) => send({ op: 'invoke', name, args: args === undefined ? {} : args }),
      currentWindow: () => currentWindow,
      LogicalSize,
    }),
    enumerable: true,
  });
})();)JS";

// The largest size the page may ask for, in logical pixels.
constexpr double kMaxSide = 4096;

// Answers one message of the page exactly once, on the main thread; shared
// by whoever may answer it.
class PageReply {
public:
    // Takes references of its own to the reply and the page's context, so both stay valid until
    // the answer is sent, even after the signal handler has returned.
    PageReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)), context_(add_ref(context)) {}

    // json_text is spliced in unquoted, so it must already be JSON: value("null") sends
    // {"ok":true,"value":null}, and the script resolves with answer.value.
    void value(const std::string& json_text) { send("{\"ok\":true,\"value\":" + json_text + "}"); }
    // The text is quoted as a JSON string; the script rejects its promise with it because
    // answer.ok is not true.
    void error(const std::string& text) { send("{\"ok\":false,\"error\":" + json::quoted(text) + "}"); }

private:
    void send(const std::string& json_text) {
        // Only the first answer is sent; any later value or error is dropped, which keeps the
        // reply to one per message.
        if (done_) return;
        done_ = true;
        g_autoptr(JSCValue) answer = jsc_value_new_from_json(context_.get(), json_text.c_str());
        webkit_script_message_reply_return_value(reply_.get(), answer);
    }

    Owned<WebKitScriptMessageReply, webkit_script_message_reply_unref> reply_;
    Owned<JSCContext> context_;
    bool done_ = false;
};

// One checked message of the page and everything that may answer it.
struct PageCall {
    // References into on_message's frame: a PageCall lives only for one handler call, so whatever
    // must outlive it copies what it needs, as the callback at 327 copies the shared_ptr.
    const json::Object& message;
    const std::shared_ptr<PageReply>& answer;
    app::AppHandle& app;
    BridgeWindow& window;
};

void invoke(const PageCall& call) {
    const json::Value* name = call.message.find("name");
    if (!name || !name->is_string()) {
        call.answer->error("malformed command call: the command name must be a text");
        return;
    }
    const json::Value* args = call.message.find("args");
    // A missing or null "args" becomes an empty object, so {"name":"x"} and
    // {"name":"x","args":null} dispatch alike.
    json::Value arguments = json::Object{};
    if (args && !args->is_null()) {
        if (!args->is_object()) {
            call.answer->error("arguments of " + name->as_string() + " must be an object");
            return;
        }
        arguments = *args;
    }
    // The callback owns a copy of the shared_ptr, keeping the PageReply alive until the command
    // answers.
    app::CommandCall command{name->as_string(), std::move(arguments), [answer = call.answer](app::Reply r) {
                                 if (r.ok) {
                                     answer->value(r.text);
                                 } else {
                                     answer->error(r.text);
                                 }
                             }};
    // A false return from dispatch_command is answered with unknown_command_text for the name.
    if (!app::dispatch_command(std::move(command), call.app)) {
        call.answer->error(app::unknown_command_text(name->as_string()));
    }
}

void hide_window(const PageCall& call) {
    call.window.hide();
    call.answer->value("null");
}

void set_window_size(const PageCall& call) {
    const json::Value* w = call.message.find("width");
    const json::Value* h = call.message.find("height");
    // Both members must be present and numbers; the negated range tests also reject NaN, as every
    // comparison with NaN is false. Width 800.6 and height 600 give set_size(801, 600); 0.5 or
    // 5000 give the error.
    bool valid = w && h && w->is_number() && h->is_number();
    double width = valid ? w->as_double() : 0;
    double height = valid ? h->as_double() : 0;
    if (!valid || !(width >= 1 && width <= kMaxSide) || !(height >= 1 && height <= kMaxSide)) {
        call.answer->error("setSize needs a LogicalSize with a width and a height from 1 to 4096");
        return;
    }
    // The range check above keeps both rounded values within int.
    call.window.set_size(static_cast<int>(std::lround(width)), static_cast<int>(std::lround(height)));
    call.answer->value("null");
}

struct Operation {
    std::string_view name;
    void (*handle)(const PageCall& call);
};

// What the bridge carries out; the permission table decides who may ask.
constexpr Operation kOperations[] = {
    {app::kOpInvoke, &invoke},
    {app::kOpWindowHide, &hide_window},
    {app::kOpWindowSetSize, &set_window_size},
};

}  // namespace

Bridge::Bridge(app::AppHandle& app, const app::PanelCapability& capability, BridgeWindow& window,
               WebKitUserContentManager* content)
    : app_(app), capability_(capability), window_(window), content_(add_ref(content)) {
    // Injected into the top frame at document start, so window.vantrel exists before the page's
    // own script runs.
    g_autoptr(WebKitUserScript) script = webkit_user_script_new(
        kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
        nullptr);
    webkit_user_content_manager_add_script(content, script);
    // Registering with replies makes postMessage in the script return a promise that the reply
    // settles.
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);
    handler_ = g_signal_connect(content, "script-message-with-reply-received::vantrel",
                                G_CALLBACK(&Bridge::on_message), this);
}

// Disconnects before content_ is released, so the manager never calls on_message with a Bridge
// that is gone.
Bridge::~Bridge() { g_signal_handler_disconnect(content_.get(), handler_); }

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer self_ptr) {
    auto* self = static_cast<Bridge*>(self_ptr);
    // Made first so that each early exit below can still answer.
    auto answer = std::make_shared<PageReply>(reply, jsc_value_get_context(value));

    // The message is read as data (its JSON form), never run.
    g_autofree char* text = jsc_value_is_object(value) ? jsc_value_to_json(value, 0) : nullptr;
    auto parsed = text ? json::parse(text) : Result<json::Value>(Error("not an object"));
    const json::Object* message = parsed.ok() ? parsed->if_object() : nullptr;
    const json::Value* op_value = message ? message->find("op") : nullptr;
    const std::string* op = op_value ? op_value->if_string() : nullptr;
    if (!op) {
        answer->error("malformed message from the page: expected an object with a text member \"op\"");
        return TRUE;
    }
    // Uses the URI the window shows now, so the same op may be allowed on one page and refused
    // after a navigation.
    auto allowed = app::check_page_call(self->capability_, self->window_.label(), self->window_.page_uri(), *op);
    if (!allowed.ok()) {
        answer->error(allowed.error().message());
        return TRUE;
    }
    for (const auto& operation : kOperations) {
        if (operation.name == *op) {
            operation.handle(PageCall{*message, answer, self->app_, self->window_});
            return TRUE;
        }
    }
    // Reached when the permission check passes an op that has no entry in kOperations.
    answer->error("unknown operation " + *op);
    return TRUE;
}

}  // namespace vantrel::shell
