// The page bridge: a page's script messages are read, sent to the command
// table or to one of the shell's permitted facilities, and answered on the
// main thread.
//
// An answer goes back as data, the way events do: a call of the page's
// bridge function with the message's call id and the reply text, converted
// into the page by WebKit itself. No script value of ours ever crosses into
// WebKit (a value must belong to the script context WebKit keeps for the
// message, which it may drop and remake while a command runs), and the
// WebKitScriptMessageReply is never kept: WebKit finishes it when the handler
// returns. A message that cannot be read at all is refused on the spot with
// an error text instead.
#include "platform/shell.h"

#include "core/log.h"
#include "core/main_thread.h"
#include "platform/app_origin.h"
#include "platform/bridge_protocol.h"
#include "platform/page_call.h"
#include "platform/shell_parts.h"

#include <cstdint>
#include <optional>

namespace platform {

namespace {

constexpr const char* kReplyBody = "return window.__ORVEL__.__reply(call, reply);";

// The message's length in UTF-16 code units, asked of the script engine: a
// text of that many units takes at least as many bytes, and reading it does
// not copy the text.
std::optional<double> code_units(JSCValue* value) {
    JSCContext* context = jsc_value_get_context(value);
    JSCValue* length_of = jsc_context_evaluate(context, "(text) => text.length", -1);
    JSCValue* length = length_of && jsc_value_is_function(length_of)
                           ? jsc_value_function_call(length_of, JSC_TYPE_VALUE, value, G_TYPE_NONE)
                           : nullptr;
    std::optional<double> units;
    if (length && jsc_value_is_number(length))
        units = jsc_value_to_double(length);
    if (length)
        g_object_unref(length);
    if (length_of)
        g_object_unref(length_of);
    return units;
}

// The whole text of a message, by its length (a NUL inside is kept, for the
// strict reader to refuse); an error text when it is no text or too large.
// A text longer than the limit in code units is refused before it is copied.
core::Result<std::string> message_text(JSCValue* value) {
    if (!jsc_value_is_string(value))
        return core::AppError("invalid bridge message: not a text");
    auto units = code_units(value);
    if (!units)
        return core::AppError("invalid bridge message: its length cannot be read");
    if (*units > static_cast<double>(kBridgeMessageLimit)) {
        return core::AppError::format(
            "invalid bridge message: {} characters, more than the limit of {} bytes",
            static_cast<std::uint64_t>(*units), kBridgeMessageLimit);
    }
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    core::Result<std::string> text =
        core::AppError::format("invalid bridge message: {} bytes, more than the limit of {} bytes",
                               size, kBridgeMessageLimit);
    if (size <= kBridgeMessageLimit)
        text = std::string(data ? data : "", size);
    g_bytes_unref(bytes);
    return text;
}

}  // namespace

gboolean ShellCallbacks::on_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer data) {
    core::require_main_thread();
    auto* window = static_cast<Shell::Window*>(data);
    const char* uri = webkit_web_view_get_uri(window->view);
    if (!uri || !is_app_uri(uri)) {
        LOG_WARN(kShellTarget, "refused a call from {} in window {}",
                 uri ? core::log::cut_to_size(uri, core::log::kPageLineLimit) : "(no page)",
                 window->label);
        webkit_script_message_reply_return_error_message(
            reply, "calls are only accepted from the app's pages");
        return TRUE;
    }
    auto text = message_text(value);
    auto request = text ? parse_bridge_request(*text) : std::move(text).error();
    if (!request) {
        LOG_WARN(kShellTarget, "refused a message from window {}: {}", window->label,
                 request.error().message());
        std::string refusal(request.error().message());
        webkit_script_message_reply_return_error_message(reply, refusal.c_str());
        return TRUE;
    }
    Shell* shell = window->shell;
    core::Responder respond(
        [shell, label = window->label, call = request->call](core::Answer answer) {
            shell->run_on_main([shell, label, call, text = encode_bridge_reply(answer)] {
                if (Shell::Window* target = shell->find(label))
                    shell->answer(*target, call, text);
            });
        });
    shell->handle_message(*window, std::move(*request), std::move(respond));
    return TRUE;
}

void Shell::answer(Window& window, const std::string& call, const std::string& reply_text) {
    core::require_main_thread();
    call_in_page(window.view, kReplyBody, {{"call", call}, {"reply", reply_text}});
}

void Shell::handle_message(Window& window, BridgeRequest request, core::Responder respond) {
    core::require_main_thread();
    if (request.kind == BridgeRequest::Kind::Command) {
        // The responder is kept here too, to answer a name the table does not know.
        auto shared = std::make_shared<core::Responder>(std::move(respond));
        core::Invocation invocation{
            request.name, std::move(request.args), window.label,
            core::Responder([shared](core::Answer a) { (*shared)(std::move(a)); })};
        if (!on_command_ || !on_command_(std::move(invocation))) {
            (*shared)(core::Answer::rejected(core::command_not_found_text(request.name)));
        }
        return;
    }
    if (!context_.permissions.contains(request.name)) {
        LOG_WARN(kShellTarget, "refused {} from window {}",
                 core::log::cut_to_size(request.name, core::log::kPageLineLimit), window.label);
        respond(core::Answer::rejected(fmt::format("{} not allowed", request.name)));
        return;
    }
    for (auto& [name, handler] : facilities_) {
        if (name == request.name) {
            handler(FacilityCall{*this, window.label, std::move(request.args), std::move(respond)});
            return;
        }
    }
    respond(core::Answer::rejected(fmt::format("{} not available", request.name)));
}

}  // namespace platform
