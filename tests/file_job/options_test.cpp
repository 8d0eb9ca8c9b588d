// What a file job is asked and how it names and measures its work: the file
// types it takes, the transcript's title, the start options, the audio length
// and the progress that never runs backwards or past the end.
#include "file_job/file_options.h"
#include "file_job/progress.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

using core::Json;
using file_job::FileTranscribeOptions;

// Letter case is folded for plain ASCII letters only: MP3 passes, while the full-width ＭＰ3 is
// refused. Only the last extension counts, so talk.mp3.txt is refused, and a name that is nothing
// but .mp3 has no extension. Bytes that are not valid UTF-8 must give false.
TEST(FileJobOptions, TakesTheMediaTypesInAnyLetterCaseAndNothingElse) {
    struct Case {
        const char* path;
        bool accepted;
    };
    const Case cases[] = {
        {"/a/talk.mp3", true},       {"/a/talk.MP3", true},      {"/a/b c/Talk.M4a", true},
        {"/a/talk.opus", true},      {"/a/clip.webm", true},     {"/a/clip.M4V", true},
        {"/a/-i.wav", true},         {"/a/talk.mp3.txt", false}, {"/a/talk", false},
        {"/a/.mp3", false},          {"/a/talk.", false},        {"/a/talk.mp4a", false},
        {"/a/talk.\xff\xfe", false}, {"/a/talk.ＭＰ3", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(file_job::accepted_extension(c.path), c.accepted) << c.path;
}

TEST(FileJobOptions, TitleIsTheTrimmedNameWithoutItsLastExtension) {
    struct Case {
        const char* path;
        const char* title;
    };
    // Only the last extension goes, so talk.final.mp4 keeps talk.final. When nothing but white
    // space stands before the extension, the title falls back to the whole trimmed name, here
    // .mp3. A name that is blank throughout or not valid UTF-8 gives Recording.
    const Case cases[] = {
        {"/x/Board call.mp3", "Board call"},
        {"/x/  Board call  .MP3", "Board call"},
        {"/x/talk.final.mp4", "talk.final"},
        {"/x/Ünïcode Talk.opus", "Ünïcode Talk"},
        {"/x/   .mp3", ".mp3"},
        {"/x/\xff\xfe.mp3", "Recording"},
        {"/x/ \t .wav", ".wav"},
        {"/x/ \t ", "Recording"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(file_job::job_title(c.path), c.title) << c.path;
}

TEST(FileJobOptions, ReadsAnObjectOrAnArrayInFieldOrder) {
    // An unknown key such as extra is ignored, a missing keepAudio reads as false, and an integer
    // temperature is taken as a float.
    auto object = FileTranscribeOptions::from_json(
        Json{{"modelId", "base"}, {"path", "/x/a.mp3"}, {"temperature", 1}, {"extra", true}});
    ASSERT_TRUE(object.ok()) << object.error().chain();
    EXPECT_EQ(object->path, "/x/a.mp3");
    EXPECT_FALSE(object->keep_audio);
    EXPECT_EQ(object->model_id, "base");
    EXPECT_EQ(object->temperature, 1.0f);
    EXPECT_FALSE(object->language);

    // Array elements go by position: path, keepAudio, language, prompt, temperature. A null leaves
    // its optional field empty, and the array may end early.
    auto array =
        FileTranscribeOptions::from_json(Json::array({"/x/a.mp3", true, "de", nullptr, 0.2}));
    ASSERT_TRUE(array.ok()) << array.error().chain();
    EXPECT_TRUE(array->keep_audio);
    EXPECT_EQ(array->language, "de");
    EXPECT_FALSE(array->prompt);
    EXPECT_EQ(array->temperature, 0.2f);

    // Refused are a missing path, a path or keepAudio of the wrong type, and a bare string.
    for (const Json& bad : {Json{{"keepAudio", true}}, Json{{"path", 3}},
                            Json{{"path", "/x/a.mp3"}, {"keepAudio", "yes"}}, Json("x.mp3")}) {
        EXPECT_FALSE(FileTranscribeOptions::from_json(bad).ok()) << bad.dump();
    }
}

TEST(FileJobProgress, TotalComesFromTheDurationElseFromTheSize) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    // Seconds become centiseconds, rounded to the nearest: 6123.4 gives 6123, and 0.5 gives 1.
    EXPECT_EQ(file_job::total_cs(61.234, std::nullopt), 6123);
    EXPECT_EQ(file_job::total_cs(0.005, std::nullopt), 1);
    EXPECT_EQ(file_job::total_cs(-2.0, std::nullopt), 0);
    EXPECT_EQ(file_job::total_cs(std::numeric_limits<double>::quiet_NaN(), std::nullopt), 0);
    // A length too large for the integer stops at its maximum instead of overflowing.
    EXPECT_EQ(file_job::total_cs(1e300, std::nullopt), kMax);
    // At 32000 bytes a second, 96000 + 16000 bytes last 3.5 s, so 350; the 44 extra bytes add
    // nothing.
    EXPECT_EQ(file_job::total_cs(std::nullopt, 44 + 32000 * 3 + 16000), 350);
    EXPECT_EQ(file_job::total_cs(std::nullopt, 20), 0);
    EXPECT_EQ(file_job::total_cs(std::nullopt, std::nullopt), 0);
    // No overflow on the largest size.
    EXPECT_GT(file_job::total_cs(std::nullopt, std::numeric_limits<std::uintmax_t>::max()), 0);
}

TEST(FileJobProgress, PositionsOutOfOrderNeverGoBackOrPassTheEnd) {
    file_job::ProgressTracker tracker(600);
    std::vector<std::int64_t> emitted;
    // Each report emits the highest position so far, capped at the total: 300 repeats 500, 800
    // becomes 600, and -5 leaves it there.
    for (std::int64_t position : {500, 300, 800, -5, 600})
        tracker.report(position, [&](std::int64_t v) { emitted.push_back(v); });
    EXPECT_EQ(emitted, (std::vector<std::int64_t>{500, 500, 600, 600, 600}));
    EXPECT_EQ(tracker.highest(), 600);

    // A negative total counts as zero, so a report of 40 is capped to 0.
    file_job::ProgressTracker empty(-10);
    empty.report(40, [&](std::int64_t v) { EXPECT_EQ(v, 0); });
}

}  // namespace
