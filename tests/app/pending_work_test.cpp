// The unsaved work the pages list, as set-up wires it: the tray's quit asks
// first while any window's list holds something and names it in the
// question; a window's list goes when its page is lost, and an empty list
// clears it.
#include "api/command_table.h"
#include "app/desktop_services.h"
#include "app/page_lost.h"
#include "app/shared_states.h"
#include "core/dispatch.h"
#include "desktop/tray.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>

namespace {

using core::Json;
using namespace std::chrono_literals;

class PendingWorkQuit : public testing::Test {
  protected:
    PendingWorkQuit()
        : runtime(1, 1),
          app(runtime, core::App::Hooks{[this](std::string_view event, const Json& payload) {
                                            std::lock_guard held(mutex);
                                            events.emplace_back(std::string(event), payload);
                                        },
                                        nullptr,
                                        [this](int code) {
                                            std::lock_guard held(mutex);
                                            exit_codes.push_back(code);
                                        }}) {
        app::create_shared_states(app);
        app::register_desktop_services(app, platform::ShellContext{});
    }
    ~PendingWorkQuit() override { runtime.shutdown(); }

    core::Answer set_pending(const std::string& window, Json items) {
        std::promise<core::Answer> answer;
        auto future = answer.get_future();
        dispatcher.dispatch({"app_set_pending_work",
                             {{"items", std::move(items)}},
                             window,
                             core::Responder([&](core::Answer a) { answer.set_value(a); })});
        EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
        return future.get();
    }
    // The quit question's pending work, or none when the tray's quit went on.
    std::optional<Json> quit_from_tray() {
        tray::on_tray_menu(app, tray::TrayHooks{}, tray::kQuit);
        std::lock_guard held(mutex);
        if (!exit_codes.empty()) {
            exit_codes.clear();
            return std::nullopt;
        }
        Json asked = events.back().second;
        EXPECT_EQ(events.back().first, "app:quit-requested");
        events.clear();
        return asked["pending"];
    }

    core::Runtime runtime;
    core::App app;
    core::Dispatcher dispatcher{app, api::command_table()};
    std::mutex mutex;
    std::vector<std::pair<std::string, Json>> events;
    std::vector<int> exit_codes;
};

TEST_F(PendingWorkQuit, AnyWindowsUnsavedWorkHoldsTheQuitUntilItIsClearedOrItsPageIsLost) {
    const Json lines = {{"kind", "meeting-lines"}, {"label", "12 lines of “Weekly sync”"}};
    const Json save = {{"kind", "dictation-save"}, {"label", "a dictation"}};
    EXPECT_EQ(quit_from_tray(), std::nullopt);

    ASSERT_TRUE(set_pending("main", Json::array({lines})).ok);
    ASSERT_TRUE(set_pending("hud", Json::array({save})).ok);
    EXPECT_EQ(quit_from_tray(), Json::array({save, lines}));

    // A list replaces the window's earlier one.
    ASSERT_TRUE(set_pending("main", Json::array({save})).ok);
    EXPECT_EQ(quit_from_tray(), Json::array({save, save}));

    app::on_page_lost(app, "hud");
    EXPECT_EQ(quit_from_tray(), Json::array({save}));
    ASSERT_TRUE(set_pending("main", Json::array()).ok);
    EXPECT_EQ(quit_from_tray(), std::nullopt);

    ASSERT_TRUE(set_pending("main", Json::array({lines})).ok);
    app::on_page_lost(app, "main");
    EXPECT_EQ(quit_from_tray(), std::nullopt);
}

TEST_F(PendingWorkQuit, MalformedItemsAreRefusedAndLeaveTheListAsItWas) {
    const Json lines = {{"kind", "meeting-lines"}, {"label", "3 lines"}};
    ASSERT_TRUE(set_pending("main", Json::array({lines})).ok);
    for (const Json& items :
         {Json::array({{{"kind", "draft"}, {"label", "x"}}}),
          Json::array({{{"kind", "meeting-save"}}}),
          Json::array({{{"kind", "meeting-save"}, {"label", 3}}}),
          Json::array({{{"kind", "meeting-save"}, {"label", "x"}, {"more", 1}}}), Json("lines")}) {
        SCOPED_TRACE(items.dump());
        EXPECT_FALSE(set_pending("main", items).ok);
    }
    EXPECT_EQ(quit_from_tray(), Json::array({lines}));
}

}  // namespace
