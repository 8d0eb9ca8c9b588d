#include "app/page_lost.h"

#include "capture/dictation_audio.h"
#include "core/log.h"
#include "desktop/pending_work.h"
#include "input/shortcut_route.h"

#include <memory>

namespace app {

namespace {

asio::awaitable<void> keep_lost_dictations(core::App& app,
                                           std::shared_ptr<capture::DictationAudio> audio) {
    auto keep = [audio] { audio->keep_lost(); };
    co_await app.runtime().run_blocking(std::move(keep));
}

}  // namespace

void on_page_lost(core::App& app, const std::string& window) {
    LOG_WARN("halvorn", "the page of window {} was lost", window);
    if (auto pending = app.state<tray::PendingWorkRegistry>())
        pending->drop(window);
    if (window != "main")
        return;
    if (auto route = app.state<hotkeys::ShortcutRoute>())
        route->page_ready.store(false);
    // The generation ends here, before the next page's first command can be
    // read; only the keeping of files waits for the blocking pool.
    if (auto audio = app.state<capture::DictationAudio>()) {
        audio->end_generation();
        app.runtime().spawn(keep_lost_dictations(app, std::move(audio)));
    }
}

}  // namespace app
