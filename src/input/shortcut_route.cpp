/*
 * Decides whether a shortcut event goes to the page or is carried out in the back end. When a stop
 * is sent to a loaded page, the capture's id is noted; if the page is then lost, that id tells
 * whether the same capture still records and has to be stopped here.
 */
#include "input/shortcut_route.h"

#include "core/log.h"

#include <string>

namespace hotkeys {

namespace {
constexpr const char* kShortcutRouteLog = "halvorn::hotkeys";
}  // namespace

bool stops_recording(std::string_view event, std::string_view kind, Recording recording) {
    if (event == "hotkey:meeting")
        return recording != Recording::None;
    return event == "hotkey:dictate" && recording == Recording::Dictation &&
           (kind == "toggle" || kind == "release");
}

void page_lost(ShortcutRoute& route) {
    route.page_ready.store(false);
    // The exchange reads and clears the id in one step, so one noted stop is acted on at most
    // once. If the stop was sent for capture 7 and capture 8 records now, nothing is stopped.
    const std::uint64_t asked = route.stop_sent_for.exchange(0);
    if (asked == 0 || !route.recording_id || route.recording_id() != asked || !route.stop_recording)
        return;
    LOG_INFO(kShortcutRouteLog,
             "capture {}: its page was lost before it carried out the stop; stopped here", asked);
    route.stop_recording();
}

void send_shortcut(const core::App& app, std::string_view event, const core::Json& payload) {
    auto route = app.state<ShortcutRoute>();
    const std::string kind = payload.value("kind", "");
    if (!route || route->page_ready.load()) {
        // The id is stored before the event goes out, so a page lost right after the emit still
        // leaves the stop on record.
        if (route && route->recording && route->recording_id &&
            stops_recording(event, kind, route->recording()))
            route->stop_sent_for.store(route->recording_id());
        app.emit(event, payload);
        return;
    }
    // Without a `recording` callback nothing counts as recording, so the press is dropped.
    const Recording recording = route->recording ? route->recording() : Recording::None;
    if (stops_recording(event, kind, recording) && route->stop_recording) {
        LOG_INFO(kShortcutRouteLog, "{} ({}) with no page loaded: the recording is stopped here",
                 event, kind.empty() ? "press" : kind);
        route->stop_recording();
        return;
    }
    LOG_INFO(kShortcutRouteLog, "{} ({}) dropped: no page is loaded", event,
             kind.empty() ? "press" : kind);
}

}  // namespace hotkeys
