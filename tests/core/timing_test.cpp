/*
 * Checks the wording of the timing log lines and the moment at which they are written. The
 * formatting tests pass fixed durations to transcribe_line and capture_line and compare whole
 * strings. The record tests rely on PassTiming writing its line on destruction: a child process
 * ends three passes in different ways, and the parent then reads the JSON log it left. What a pass
 * had stored before it ended appears in its line, and counts that were never set appear as
 * question marks.
 */
#include "core/timing.h"

#include "support/logging_child.h"
#include "support/temp_dir.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

namespace {

using namespace std::chrono_literals;
using timing::CaptureTiming;
using timing::PassKind;
using timing::PassTiming;

// One pass and the line it must give. An empty optional means that the figure was never known,
// which differs from a count of zero.
struct PassCase {
    const char* name;
    PassKind kind;
    std::optional<double> audio;
    timing::Duration prep, engine, total;
    std::optional<std::uint64_t> segments, prompt_chars, prompt_tokens;
    const char* line;
};

// Lets GoogleTest show the case's name in a failure instead of the raw bytes of the struct.
void PrintTo(const PassCase& c, std::ostream* os) {
    *os << c.name;
}

class TranscribeLine : public ::testing::TestWithParam<PassCase> {};

TEST_P(TranscribeLine, WritesTheFiguresInOrder) {
    const PassCase& c = GetParam();
    PassTiming pass(c.kind, c.audio);
    pass.prep = c.prep;
    pass.engine = c.engine;
    pass.segments = c.segments;
    pass.prompt_chars = c.prompt_chars;
    pass.prompt_tokens = c.prompt_tokens;
    // The total is passed in rather than measured, which keeps the whole line, speed included,
    // predictable.
    EXPECT_EQ(timing::transcribe_line(pass, c.total), c.line);
}

// Speed is audio length over total time: 4.2 / 1.4 gives 3.00x and 61.5 / 4 = 15.375 gives 15.38x.
// Without an audio length, or with a total of zero, there is nothing to divide and a question mark
// is written.
INSTANTIATE_TEST_SUITE_P(
    Passes, TranscribeLine,
    ::testing::Values(
        PassCase{"Dictation", PassKind::Dictation, 4.2, 310ms, 1050ms, 1400ms, 2, 120, 31,
                 "transcribe-timing pass=dictation audio_s=4.20 prep_s=0.31 engine_s=1.05 "
                 "total_s=1.40 speed=3.00x segments=2 prompt_chars=120 prompt_tokens=31"},
        // The WAV header could not be read: no audio length, no speed.
        PassCase{"NoAudioLength", PassKind::MeetingChannel, std::nullopt, 20ms, 900ms, 1s, 3, 0, 0,
                 "transcribe-timing pass=meeting-channel audio_s=? prep_s=0.02 engine_s=0.90 "
                 "total_s=1.00 speed=? segments=3 prompt_chars=0 prompt_tokens=0"},
        // The engine failed: counts never set, durations still written.
        PassCase{"EngineFailed", PassKind::File, 61.5, 1500ms, 2250ms, 4s, std::nullopt,
                 std::nullopt, std::nullopt,
                 "transcribe-timing pass=file audio_s=61.50 prep_s=1.50 engine_s=2.25 "
                 "total_s=4.00 speed=15.38x segments=? prompt_chars=? prompt_tokens=?"},
        PassCase{"ZeroTotal", PassKind::Dictation, 2.0, 0ns, 0ns, 0ns, 1, 5, 2,
                 "transcribe-timing pass=dictation audio_s=2.00 prep_s=0.00 engine_s=0.00 "
                 "total_s=0.00 speed=? segments=1 prompt_chars=5 prompt_tokens=2"},
        // Two decimals are the nearest value, not a cut: 1.234999999 and 1.235000001.
        PassCase{"Rounding", PassKind::Dictation, 10.0, 1234999999ns, 1235000001ns, 61999999999ns,
                 0, 0, 0,
                 "transcribe-timing pass=dictation audio_s=10.00 prep_s=1.23 engine_s=1.24 "
                 "total_s=62.00 speed=0.16x segments=0 prompt_chars=0 prompt_tokens=0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CaptureLine, SumsItsStepsNotTheWallClock) {
    // The steps add up to normalize: 350 + 450 = 800 ms. With 120 ms of gate and 300 ms of mix the
    // total is 1220 ms, written as 1.22.
    CaptureTiming two_sources{.sources = 2, .gate = 120ms};
    timing::add_capture_step(two_sources, 350ms);
    timing::add_capture_step(two_sources, 450ms);
    two_sources.mix = 300ms;
    EXPECT_EQ(timing::capture_line(two_sources),
              "capture-timing sources=2 gate_s=0.12 normalize_s=0.80 mix_s=0.30 total_s=1.22");

    // With a single source mix is left at its default of zero and still appears in the line; 50 +
    // 400 ms gives 0.45.
    CaptureTiming one_source{.sources = 1, .gate = 50ms};
    timing::add_capture_step(one_source, 400ms);
    EXPECT_EQ(timing::capture_line(one_source),
              "capture-timing sources=1 gate_s=0.05 normalize_s=0.40 mix_s=0.00 total_s=0.45");

    // The total is the sum of the durations, rounded once.
    CaptureTiming small{.sources = 1, .gate = 4ms, .normalize = 4ms, .mix = 4ms};
    EXPECT_EQ(timing::capture_line(small),
              "capture-timing sources=1 gate_s=0.00 normalize_s=0.00 mix_s=0.00 total_s=0.01");
}

TEST(FmtOptional, DigitsOrQuestionMark) {
    EXPECT_EQ(timing::fmt_optional(std::nullopt), "?");
    EXPECT_EQ(timing::fmt_optional(0), "0");
    // The largest 64-bit count must keep all its digits, which a detour through a signed or
    // floating-point type would lose.
    EXPECT_EQ(timing::fmt_optional(std::numeric_limits<std::uint64_t>::max()),
              "18446744073709551615");
}

// Picks the timing records out of a log with one JSON object per line, so that other messages do
// not disturb the counts. A line that is not JSON makes parse throw and fails the test.
std::vector<nlohmann::json> timing_lines(const std::filesystem::path& log_file) {
    std::vector<nlohmann::json> lines;
    for (const auto& text : testing_support::read_lines(log_file)) {
        auto line = nlohmann::json::parse(text);
        if (line["target"] == "halvorn::timing")
            lines.push_back(line);
    }
    return lines;
}

// However a pass ends, its record writes exactly one line when it goes.
void passes_ending_three_ways() {
    {
        // The ordinary end: the record goes at the closing brace.
        PassTiming pass(PassKind::Dictation, 3.0);
        pass.segments = 4;
    }
    try {
        PassTiming pass(PassKind::File, std::nullopt);
        // Stored before the throw, so it must appear in the line written while the stack unwinds.
        pass.prep = 250ms;
        throw std::runtime_error("engine refused");
    } catch (const std::runtime_error&) {
    }
    // A task dropped while it waits: its frame, and the record in it, are destroyed.
    auto io = std::make_unique<asio::io_context>();
    asio::co_spawn(
        *io,
        []() -> asio::awaitable<void> {
            PassTiming pass(PassKind::MeetingChannel, 12.0);
            pass.engine = 1500ms;
            asio::steady_timer never(co_await asio::this_coro::executor,
                                     asio::steady_timer::time_point::max());
            // The timer never expires, so the coroutine stays suspended here. The assignment after
            // it does not run, and the line must show segments=?.
            co_await never.async_wait(asio::use_awaitable);
            pass.segments = 1;
        },
        asio::detached);
    // poll() runs the coroutine up to its wait and returns without blocking. Without it the body
    // would not have started and there would be no record to write. Destroying the context then
    // destroys the waiting handler, the frame it owns and the record inside.
    io->poll();
    io.reset();
}

TEST(PassTimingRecord, WritesOneLineHoweverThePassEnds) {
    testing_support::TempDir dir;
    testing_support::LoggingChild child(dir);
    testing_support::run_logging_child(child, std::nullopt, passes_ending_three_ways);

    auto lines = timing_lines(child.log_file);
    ASSERT_EQ(lines.size(), 3u);
    // The lines are checked by start and end because total_s, and the speed when the audio length
    // is known, depend on the real running time. The second pass has no audio length, so its speed
    // is a fixed question mark and can be part of the ending.
    const char* starts[] = {
        "transcribe-timing pass=dictation audio_s=3.00 prep_s=0.00 engine_s=0.00 total_s=",
        "transcribe-timing pass=file audio_s=? prep_s=0.25 engine_s=0.00 total_s=",
        "transcribe-timing pass=meeting-channel audio_s=12.00 prep_s=0.00 engine_s=1.50 "
        "total_s=",
    };
    const char* ends[] = {" segments=4 prompt_chars=? prompt_tokens=?",
                          " speed=? segments=? prompt_chars=? prompt_tokens=?",
                          " segments=? prompt_chars=? prompt_tokens=?"};
    // The index pairs each line with its expectation, so the lines must also come in the order in
    // which the passes ended.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string message = lines[i]["fields"]["message"];
        EXPECT_EQ(lines[i]["level"], "INFO");
        EXPECT_TRUE(message.starts_with(starts[i])) << message;
        EXPECT_TRUE(message.ends_with(ends[i])) << message;
    }
}

TEST(PassTimingRecord, WritesNothingWhenInfoIsOffForTiming) {
    testing_support::TempDir dir;
    testing_support::LoggingChild child(dir);
    // The more specific entry wins: timing is limited to warnings while the rest stays at debug,
    // so INFO lines from timing are dropped.
    testing_support::run_logging_child(child, "halvorn=debug,halvorn::timing=warn",
                                       passes_ending_three_ways);
    EXPECT_TRUE(timing_lines(child.log_file).empty());
    // The child's standard output is searched too, so the line may not slip out there either.
    EXPECT_EQ(testing_support::read_file(child.stdout_file).find("transcribe-timing"),
              std::string::npos);
}

}  // namespace
