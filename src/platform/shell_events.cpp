// Events to the pages: each is handed to the page's bridge as data (a
// function call with arguments), on the main thread; what their handling
// leaves in the pages' script heap is collected once a burst of them ends.
#include "platform/shell.h"

#include "core/json_dump.h"
#include "core/main_thread.h"
#include "core/unicode.h"
#include "platform/page_call.h"
#include "platform/shell_parts.h"
#include "platform/web_extension/page_memory_message.h"

namespace platform {

namespace {

constexpr const char* kEmitBody = "return window.__ORVEL__.__emit(name, JSON.parse(payload));";

}  // namespace

void Shell::deliver(Window& window, const std::string& event, const std::string& payload_text) {
    core::require_main_thread();
    call_in_page(window.view, kEmitBody, {{"name", event}, {"payload", payload_text}});
    page_garbage_.note_event();
}

void Shell::collect_page_garbage() {
    core::require_main_thread();
    // Every window's page runs in the first one's web process.
    if (windows_.empty())
        return;
    webkit_web_view_send_message_to_page(windows_.front()->view,
                                         webkit_user_message_new(kCollectGarbageMessage, nullptr),
                                         nullptr, nullptr, nullptr);
}

void Shell::emit(std::string_view event, const core::Json& payload) {
    run_on_main(
        [this, event = core::unicode::to_valid_utf8(event), text = core::dump_json(payload)] {
            for (auto& window : windows_)
                deliver(*window, event, text);
        });
}

void Shell::emit_to(std::string_view label, std::string_view event, const core::Json& payload) {
    run_on_main([this, label = std::string(label), event = core::unicode::to_valid_utf8(event),
                 text = core::dump_json(payload)] {
        if (Window* window = find(label))
            deliver(*window, event, text);
    });
}

}  // namespace platform
