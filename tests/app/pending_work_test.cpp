// The unsaved work the pages list, as set-up wires it: the tray's quit asks
// first while any window's list holds something and names it in the
// question; a window's list goes when its page is lost, and an empty list
// clears it.
#include "app/page_lost.h"
#include "desktop/tray.h"
#include "wired_app.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>

namespace {

using core::Json;
using namespace std::chrono_literals;

class PendingWorkQuit : public app_test::WiredApp {
  protected:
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
