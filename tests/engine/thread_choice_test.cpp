// The thread count measured once per machine: candidates, the choice, and the
// stored file.
#include "engine/thread_choice.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using engine::threads::ThreadChoice;
using engine::threads::Timing;

// The lists run from 4 to a top count, with the midpoint rounded up between them: for 12 the top
// is 9 and the middle 6.5 becomes 7. For 7 the midpoint 4.5 rounds to the top count 5, which is
// listed once. At 6 or fewer, as tested here, there is nothing to compare and the list is empty.
TEST(ProbeCandidates, LeaveAReserveAndStopAtSixteen) {
    struct Case {
        std::uint32_t hardware;
        std::vector<std::uint32_t> candidates;
    };
    const Case cases[] = {
        {12, {4, 7, 9}},   {9, {4, 6, 7}},    {7, {4, 5}}, {6, {}},
        {32, {4, 10, 16}}, {64, {4, 10, 16}}, {1, {}},     {8, {4, 5, 6}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(engine::threads::probe_candidates(c.hardware), c.candidates) << c.hardware;
}

// The limit is the fastest time plus five percent. With 8.0 as the fastest it is 8.4, so 7 and 9
// threads qualify and 7 wins, while 10.0 is out. In the second case 7.9 allows 8.295, so 4 threads
// at 8.2 beat the faster 16.
TEST(ChooseThreads, SmallestCountWithinFivePercentOfTheFastest) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        std::vector<Timing> timings;
        std::optional<std::uint32_t> choice;
    };
    // Unusable times are left out before the fastest is sought; a NaN or a zero taken as the
    // minimum would spoil the comparison for the others.
    const Case cases[] = {
        {{{4, 10.0f}, {7, 8.0f}, {9, 8.3f}}, 7},
        {{{4, 8.2f}, {10, 8.0f}, {16, 7.9f}}, 4},
        {{{16, 7.9f}, {4, 8.2f}}, 4},  // run order does not matter
        {{{4, nan}, {7, 9.0f}}, 7},
        {{{4, 0.0f}, {7, inf}}, std::nullopt},  // no finite, positive time
        {{}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(engine::threads::choose_threads(c.timings), c.choice);
}

// The exact layout is pinned, including the missing newline at the end. A whole number keeps its
// ".0", and 8.3 is written with the fewest digits that identify the float, not as the longer
// decimal value it has as a double.
TEST(ThreadChoiceFile, IsPrettyJsonWithShortestFloats) {
    ThreadChoice choice{"8 logical / Test CPU", 7, {{4, 10.0f}, {7, 8.3f}}};
    EXPECT_EQ(engine::threads::thread_choice_text(choice),
              "{\n"
              "  \"machine\": \"8 logical / Test CPU\",\n"
              "  \"threads\": 7,\n"
              "  \"timings\": [\n"
              "    [\n"
              "      4,\n"
              "      10.0\n"
              "    ],\n"
              "    [\n"
              "      7,\n"
              "      8.3\n"
              "    ]\n"
              "  ]\n"
              "}");
    EXPECT_EQ(engine::threads::timings_text(choice.timings), "[(4, 10.0), (7, 8.3)]");
    auto back = engine::threads::parse_thread_choice(engine::threads::thread_choice_text(choice));
    ASSERT_TRUE(back.has_value());
    // Exact float equality is intended: the shortest digits must read back to the very same value.
    EXPECT_EQ(back->timings, choice.timings);
}

TEST(ThreadChoiceFile, ReadsOnlyWellFormedChoices) {
    struct Case {
        const char* text;
        std::optional<std::uint32_t> threads;
    };
    // An object may list its keys in any order and carry unknown ones, while an array is read by
    // position: machine, threads, timings. Missing or doubled keys, negative or fractional counts,
    // timings that are not pairs of numbers, and text after the end refuse the whole file. Zero
    // threads does parse; it is load_thread_choice that turns it down.
    const Case cases[] = {
        {R"({"timings": [[4, 1.5]], "extra": 1, "threads": 4, "machine": "m"})", 4},
        {R"(["m", 6, [[6, 2]]])", 6},
        {R"({"machine": "m", "threads": 0, "timings": []})", 0},
        {R"({"machine": "m", "threads": 4})", std::nullopt},
        {R"({"machine": "m", "threads": 4, "threads": 5, "timings": []})", std::nullopt},
        {R"({"machine": "m", "threads": -4, "timings": []})", std::nullopt},
        {R"({"machine": "m", "threads": 4.5, "timings": []})", std::nullopt},
        {R"({"machine": "m", "threads": 4, "timings": [[4, null]]})", std::nullopt},
        {R"({"machine": "m", "threads": 4, "timings": [[4, 1.0, 2]]})", std::nullopt},
        {R"({"machine": "m", "threads": 4, "timings": []} x)", std::nullopt},
        {R"(["m", 6])", std::nullopt},
    };
    for (const auto& c : cases) {
        auto parsed = engine::threads::parse_thread_choice(c.text);
        EXPECT_EQ(parsed ? std::optional<std::uint32_t>(parsed->threads) : std::nullopt, c.threads)
            << c.text;
    }
}

TEST(MachineFingerprint, CountAndProcessorName) {
    // The first "model name" line wins and the blanks around its value are trimmed. Processor
    // descriptions without such a line give an empty name.
    EXPECT_EQ(engine::threads::cpu_model_name("processor\t: 0\n"
                                              "model name\t:  Some CPU @ 2.0GHz \n"
                                              "model name\t: second\n"),
              "Some CPU @ 2.0GHz");
    EXPECT_EQ(engine::threads::cpu_model_name("processor\t: 0\nfeatures\t: fp\n"), "");
    // The thread count is part of the fingerprint, so the same processor with a different count is
    // another machine.
    auto fingerprint = engine::threads::machine_fingerprint(12);
    EXPECT_TRUE(fingerprint.starts_with("12 logical / ")) << fingerprint;
    EXPECT_GE(engine::threads::hardware_threads(), 1u);
}

// Stores choices with keep_thread_choice and reads them back through load_thread_choice, which
// yields a count when the stored fingerprint matches this machine and the count is not zero.
TEST(StoredThreadChoice, AppliesOnlyToThisMachine) {
    testing_support::TempDir tmp;
    testing_support::EnvGuard env;
    // Points the data folder at an empty temporary one, so the test neither reads nor overwrites
    // the choice stored for the real user. It has to come before the first load.
    env.set("XDG_DATA_HOME", tmp.path().string());
    EXPECT_EQ(engine::threads::load_thread_choice(), std::nullopt);  // no file

    std::uint32_t count = engine::threads::hardware_threads();
    std::string here = engine::threads::machine_fingerprint(count);
    // The application's folder does not exist yet, so storing has to create it as well.
    engine::threads::keep_thread_choice({here, 6, {{4, 2.0f}, {6, 1.5f}}});
    EXPECT_EQ(engine::threads::load_thread_choice(), 6u);
    auto file = tmp / "com.orvel.app" / "cpu-threads.json";
    EXPECT_TRUE(testing_support::read_file(file).starts_with("{\n  \"machine\": "));

    // One fingerprint differs in the thread count, the other in the processor name. Both entries
    // are well formed with a usable count of 6, so the mismatch alone makes the load come back
    // empty.
    for (const auto& other :
         {engine::threads::machine_fingerprint(count + 1), here + " (another model)"}) {
        engine::threads::keep_thread_choice({other, 6, {}});
        EXPECT_EQ(engine::threads::load_thread_choice(), std::nullopt) << other;
    }
    // A matching machine is not enough: zero threads could not run anything and counts as no
    // choice.
    engine::threads::keep_thread_choice({here, 0, {}});
    EXPECT_EQ(engine::threads::load_thread_choice(), std::nullopt);
    // A damaged file reads like an absent one, so the caller gets no choice and no error.
    testing_support::write_file(file, "not json");
    EXPECT_EQ(engine::threads::load_thread_choice(), std::nullopt);
}

}  // namespace
