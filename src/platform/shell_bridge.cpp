// The page bridge: a page's script messages are read, sent to the command
// table or to one of the shell's permitted facilities, and answered on the
// main thread.
#include "platform/shell.h"

#include "core/log.h"
#include "platform/app_origin.h"
#include "platform/bridge_protocol.h"
#include "platform/shell_parts.h"

namespace platform {

namespace {

// A reply the page waits for. Replies are sent and released on the main thread.
struct PendingReply {
    PendingReply(Shell* owner, WebKitScriptMessageReply* held) : shell(owner), reply(held) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    Shell* shell;
    WebKitScriptMessageReply* reply;
    bool done = false;

    ~PendingReply() {
        if (shell->on_main_thread()) {
            webkit_script_message_reply_unref(reply);
        } else {
            shell->run_on_main([reply = reply] { webkit_script_message_reply_unref(reply); });
        }
    }
};

// The script context reply values are made in (they are copied into the page).
JSCContext* reply_context() {
    static JSCContext* context = jsc_context_new();
    return context;
}

void send_now(PendingReply& pending, const std::string& text) {
    if (pending.done)
        return;
    pending.done = true;
    JSCValue* value = jsc_value_new_string(reply_context(), text.c_str());
    webkit_script_message_reply_return_value(pending.reply, value);
    g_object_unref(value);
}

core::Responder reply_to(std::shared_ptr<PendingReply> pending) {
    return core::Responder([pending = std::move(pending)](core::Answer answer) mutable {
        std::string text = encode_bridge_reply(answer);
        Shell* shell = pending->shell;
        if (shell->on_main_thread()) {
            send_now(*pending, text);
            pending.reset();
        } else {
            shell->run_on_main([pending = std::move(pending), text = std::move(text)] {
                send_now(*pending, text);
            });
        }
    });
}

}  // namespace

gboolean ShellCallbacks::on_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer data) {
    auto* window = static_cast<Shell::Window*>(data);
    auto pending =
        std::make_shared<PendingReply>(window->shell, webkit_script_message_reply_ref(reply));
    const char* uri = webkit_web_view_get_uri(window->view);
    if (!uri || !is_app_uri(uri)) {
        LOG_WARN(kShellTarget, "refused a call from {} in window {}", uri ? uri : "(no page)",
                 window->label);
        reply_to(pending)(core::Answer::rejected("calls are only accepted from the app's pages"));
        return TRUE;
    }
    if (!jsc_value_is_string(value)) {
        reply_to(pending)(core::Answer::rejected("invalid bridge message: not a text"));
        return TRUE;
    }
    char* text = jsc_value_to_string(value);
    std::string message(text);
    g_free(text);
    window->shell->handle_message(*window, std::move(message), reply_to(pending));
    return TRUE;
}

void Shell::handle_message(Window& window, std::string text, core::Responder respond) {
    auto request = parse_bridge_request(text);
    if (!request) {
        respond(core::Answer::rejected(std::string(request.error().message())));
        return;
    }
    if (request->kind == BridgeRequest::Kind::Command) {
        // The responder is kept here too, to answer a name the table does not know.
        auto shared = std::make_shared<core::Responder>(std::move(respond));
        core::Invocation invocation{
            request->name, std::move(request->args), window.label,
            core::Responder([shared](core::Answer a) { (*shared)(std::move(a)); })};
        if (!on_command_ || !on_command_(std::move(invocation))) {
            (*shared)(core::Answer::rejected(core::command_not_found_text(request->name)));
        }
        return;
    }
    if (!context_.permissions.contains(request->name)) {
        LOG_WARN(kShellTarget, "refused {} from window {}", request->name, window.label);
        respond(core::Answer::rejected(fmt::format("{} not allowed", request->name)));
        return;
    }
    for (auto& [name, handler] : facilities_) {
        if (name == request->name) {
            handler(
                FacilityCall{*this, window.label, std::move(request->args), std::move(respond)});
            return;
        }
    }
    respond(core::Answer::rejected(fmt::format("{} not available", request->name)));
}

}  // namespace platform
