// File transcription on the real application: an mp3 dragged from another
// program (a real X drag and drop, driven with xdotool) onto Home is
// transcribed with its progress shown and lands in the library; a second,
// longer file dropped the same way is stopped while it runs and leaves
// nothing behind.
#include "core/json_dump.h"
#include "road.h"
#include "support/beside_self.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

namespace {

using namespace roads;

// An mp3 of speech repeated to about `seconds` long.
fs::path spoken_mp3(const fs::path& folder, const std::string& name, int seconds) {
    fs::path wav = folder / (name + ".wav");
    e2e::run_tool({"/usr/bin/espeak-ng", "-w", wav.string(),
                   "This recording is about the garden. We plant the beans in spring and "
                   "the tomatoes once the nights are warm."});
    fs::path mp3 = folder / (name + ".mp3");
    e2e::run_tool({"/usr/bin/ffmpeg", "-nostdin", "-loglevel", "error", "-stream_loop", "-1", "-i",
                   wav.string(), "-t", std::to_string(seconds), "-ac", "1", "-b:a", "64k",
                   mp3.string()});
    return mp3;
}

// The centre of an X window on the screen.
std::pair<int, int> centre_of(const std::string& window) {
    auto info = e2e::xwininfo(std::stoul(window));
    EXPECT_TRUE(info);
    return {info->x + info->width / 2, info->y + info->height / 2};
}

// Drags `files` from a drag-source window onto the main window's centre
// with the mouse, as a user drags from a file manager.
void drag_onto_main_window(const std::vector<fs::path>& files) {
    std::vector<std::string> argv{ORVEL_DRAG_SOURCE};
    for (const auto& file : files)
        argv.push_back(file.string());
    e2e::AppProcess source(argv, {});
    ASSERT_TRUE(e2e::within(30s, [&] { return !reported_window(source).empty(); }));
    auto [from_x, from_y] = centre_of(reported_window(source));
    auto [to_x, to_y] = centre_of(e2e::visible_window("ORVEL"));
    e2e::run_tool({"/usr/bin/xdotool", "mousemove", "--sync", std::to_string(from_x),
                   std::to_string(from_y), "mousedown", "1"});
    // Past the drag threshold, then over the window in steps, as a hand moves.
    const int steps = 20;
    for (int step = 1; step <= steps; ++step) {
        int x = from_x + (to_x - from_x) * step / steps;
        int y = from_y + (to_y - from_y) * step / steps;
        e2e::run_tool({"/usr/bin/xdotool", "mousemove", std::to_string(x), std::to_string(y)});
        std::this_thread::sleep_for(50ms);
    }
    std::this_thread::sleep_for(300ms);
    e2e::run_tool({"/usr/bin/xdotool", "mouseup", "1"});
    EXPECT_TRUE(
        e2e::within(30s, [&] { return source.output().find("\"dropped\"") != std::string::npos; }));
}

// Collects the page's file progress events from now on.
void record_progress(e2e::WebDriver& driver) {
    driver.execute(
        "window.__roadProgress = []; window.__roadFailed = [];"
        "window.__ORVEL__.listen('file-transcribe:progress',"
        "  (p) => window.__roadProgress.push(p));"
        "window.__ORVEL__.listen('file-transcribe:failed',"
        "  (p) => window.__roadFailed.push(p));");
}

TEST(FileTranscriptionRoad, DroppedMp3IsTranscribedIntoTheLibraryAndASecondIsStopped) {
    auto shots = road_shots("file-transcription");
    ModelHost host;
    e2e::DesktopHome home;
    testing_support::TempDir media;
    const fs::path first = spoken_mp3(media.path(), "Garden notes", 45);
    const fs::path second = spoken_mp3(media.path(), "Long lecture", 600);

    e2e::WebDriver driver(ORVEL_E2E_APP_BINARY, {"--automation"}, host.app_env(home));
    ASSERT_NO_FATAL_FAILURE(e2e::onboard(driver));
    ASSERT_TRUE(driver.wait_for_text("Ready"));

    record_progress(driver);
    ASSERT_NO_FATAL_FAILURE(drag_onto_main_window({first}));
    ASSERT_TRUE(driver.wait_for_text("Garden notes", 30s)) << driver.page_text();
    shots.screen("01-first-file-running");
    ASSERT_TRUE(driver.wait_for_text("Transcript ready", 300s)) << driver.page_text();
    shots.screen("02-first-file-done");
    auto progress = driver.execute("return window.__roadProgress;");
    bool transcribing = false;
    for (const auto& event : progress)
        transcribing |= event.value("stage", "") == "transcribing" && event["totalCs"] > 0;
    EXPECT_TRUE(transcribing) << core::dump_json(progress);

    auto meetings = e2e::invoke(driver, "library_list_meetings", core::Json::object());
    ASSERT_EQ(meetings.size(), 1u) << core::dump_json(meetings);
    auto meeting = e2e::invoke(driver, "library_get_meeting", {{"id", meetings[0]["id"]}});
    EXPECT_FALSE(meeting["segments"].empty()) << core::dump_json(meeting);
    EXPECT_NE(meeting["title"].get<std::string>().find("Garden notes"), std::string::npos)
        << core::dump_json(meeting);

    // The second file is stopped while it runs.
    driver.execute("document.querySelector(\"[aria-label='Close']\")?.click();");
    ASSERT_TRUE(driver.click("Home"));
    ASSERT_NO_FATAL_FAILURE(drag_onto_main_window({second}));
    ASSERT_TRUE(driver.wait_for_text("Long lecture", 30s)) << driver.page_text();
    ASSERT_TRUE(driver.wait_for_text("Transcribing", 120s)) << driver.page_text();
    shots.screen("03-second-file-running");
    ASSERT_TRUE(driver.click("Stop"));
    ASSERT_TRUE(e2e::within(30s, [&] {
        return driver.page_text().find("Long lecture") == std::string::npos;
    })) << driver.page_text();
    ASSERT_TRUE(e2e::within(60s, [&] {
        auto failed = driver.execute("return window.__roadFailed;");
        return failed.size() == 1 && failed[0].value("cancelled", false);
    })) << core::dump_json(driver.execute("return window.__roadFailed;"));
    shots.screen("04-second-file-stopped");
    meetings = e2e::invoke(driver, "library_list_meetings", core::Json::object());
    EXPECT_EQ(meetings.size(), 1u) << core::dump_json(meetings);
}

}  // namespace
