/*
 * Runs the handler for a second launch against a fake desktop and checks its two effects: whether
 * the main window becomes visible, and the single event that carries the arguments to the page.
 * Each case builds its own runtime, application and windows, so neither the event count nor the
 * visibility carries over.
 */
#include "app/second_instance.h"
#include "fake_desktop.h"

#include <gtest/gtest.h>

namespace {

using core::Json;

TEST(SecondInstance, ShowsTheMainWindowUnlessExactlyAutostartAndAlwaysEmits) {
    struct Case {
        std::vector<std::string> args;
        bool shows;
    };
    // Only an argument equal to --autostart, in whatever position, keeps the window hidden. A
    // suffix, capitals or a leading space make it an ordinary argument.
    for (const Case& c :
         {Case{{"/usr/bin/orvel"}, true}, Case{{"/usr/bin/orvel", "--autostart"}, false},
          Case{{"--autostart", "/usr/bin/orvel"}, false},
          Case{{"/usr/bin/orvel", "--autostart=yes"}, true},
          Case{{"/usr/bin/orvel", "--AUTOSTART"}, true},
          Case{{"/usr/bin/orvel", " --autostart"}, true}}) {
        core::Runtime runtime(1, 1);
        std::vector<std::pair<std::string, Json>> events;
        core::App app(runtime, core::App::Hooks{[&](std::string_view event, const Json& payload) {
                                                    events.emplace_back(event, payload);
                                                },
                                                nullptr, nullptr});
        auto windows = std::make_shared<app_test::FakeWindows>();
        windows->windows["main"];
        app.manage<platform::Windows>(windows);

        app::on_second_instance(app, c.args, "/home/u");

        EXPECT_EQ(windows->windows["main"].visible, c.shows) << Json(c.args);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].first, "single-instance");
        EXPECT_EQ(events[0].second, Json(c.args)) << "the arguments, without the working folder";
    }
}

}  // namespace
