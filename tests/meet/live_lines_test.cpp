// The lines a live session has shown: a page that loads reads them while the
// listener (the recording's record, which flushes each line to the disk) is
// still busy with one, and the listener hears every line and the end of the
// transcript once, in order.
#include "meet/live_lines.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

engine::TranscriptSegment line(std::int64_t start_cs, std::string text) {
    engine::TranscriptSegment segment;
    segment.start_cs = start_cs;
    segment.stop_cs = start_cs + 100;
    segment.text = std::move(text);
    return segment;
}

TEST(LiveLines, AReaderIsNotHeldUpByAListenerBusyWithALine) {
    meet::LiveLines lines;
    std::mutex heard_mutex;
    std::vector<std::string> heard;
    std::promise<void> busy;
    std::promise<void> go_on;
    auto go_on_future = go_on.get_future().share();
    auto note = [&](std::string what) {
        std::lock_guard lock(heard_mutex);
        heard.push_back(std::move(what));
    };
    meet::LiveLinesListener listener;
    bool first = true;
    listener.line = [&](const engine::TranscriptSegment& segment) {
        if (first) {
            first = false;
            busy.set_value();
            go_on_future.wait();  // as a flush to a slow disk
        }
        note(segment.text);
    };
    listener.owing = [&](double owed) { note("owing " + std::to_string(static_cast<int>(owed))); };
    listener.finished = [&](bool complete, double untranscribed) {
        note(std::string(complete ? "complete" : "cut short") + " " +
             std::to_string(static_cast<int>(untranscribed)));
    };
    lines.listen(std::move(listener));

    // The session goes on delivering from a thread of its own.
    std::thread session([&] {
        lines.add(line(0, "first"));
        lines.add(line(100, "second"));
        lines.owe(4);
        lines.finish(false, 4);
        lines.finish(true, 0);  // heard once
        lines.owe(9);           // nothing is owed after the end
    });
    busy.get_future().wait();
    auto read = std::async(std::launch::async, [&] { return lines.snapshot(); });
    const bool read_at_once = read.wait_for(30s) == std::future_status::ready;
    go_on.set_value();
    session.join();
    ASSERT_TRUE(read_at_once) << "the reader waited for the listener";
    const auto shown = read.get();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "first");

    EXPECT_EQ(lines.snapshot().size(), 2u);
    std::lock_guard lock(heard_mutex);
    EXPECT_EQ(heard, (std::vector<std::string>{"first", "second", "owing 4", "cut short 4"}));
}

}  // namespace
