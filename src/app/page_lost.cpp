#include "app/page_lost.h"

#include "capture/recording_records.h"
#include "core/log.h"
#include "core/runtime.h"
#include "desktop/pending_work.h"
#include "input/shortcut_route.h"
#include "platform/windows.h"

#include <asio/post.hpp>

#include <functional>

namespace app {

void on_page_lost(core::App& app, const std::string& window) {
    LOG_WARN("halvorn", "the page of window {} was lost", window);
    if (auto pending = app.state<tray::PendingWorkRegistry>())
        pending->drop(window);
    if (window != "main")
        return;
    // The generation ends here, before the next page's first command can be
    // read; what the lost page was left to finish is the application's now,
    // a stop it was sent too: its records are written and its released
    // files removed on the blocking pool, not on this thread.
    // The HUD showed what the lost page recorded: the page that loads shows
    // it again for a recording it takes over.
    if (auto windows = app.state<platform::Windows>(); windows && windows->exists("hud"))
        (void)windows->hide("hud");
    if (auto records = app.state<capture::RecordingRecords>()) {
        records->page_lost([&app, records](std::function<void()> settle) {
            asio::post(app.runtime().blocking_pool(),
                       [records, settle = std::move(settle)] { settle(); });
        });
    }
    if (auto route = app.state<hotkeys::ShortcutRoute>())
        hotkeys::page_lost(*route);
}

}  // namespace app
