/*
 * Tests how ffmpeg is driven to normalise a recording, mix two into one stereo file and convert
 * under a cancel flag. The argument lists are checked first as plain data. After that, fake
 * scripts that record their arguments or misbehave on purpose make failures, cancellation and
 * priority repeatable, while the real ffmpeg converts generated tones whose output is then probed.
 * Results come back as values holding success or an error chain, so the tests look at the outer
 * message, the whole chain or the error's type.
 */
#include "capture/media.h"

#include "capture_testing.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

namespace fs = std::filesystem;
namespace media = capture::media;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Only the tests that convert real audio use this, so they need ffmpeg at exactly this path.
const fs::path kFfmpeg = "/usr/bin/ffmpeg";

// The newline that ends the text adds no extra entry, so indexes match argument positions as long
// as no argument holds a newline itself.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

class Media : public ::testing::Test {
  protected:
    // A stand-in for ffmpeg: records its arguments beside itself, then runs `body`.
    fs::path fake_ffmpeg(const std::string& name, const std::string& body) {
        fs::path path = tmp / name;
        // Quoting "$@" keeps an argument with spaces on one line. Each run overwrites the .args
        // file, and a script that never ran leaves none, which a test can use as proof.
        write_file(path, "#!/bin/bash\nprintf '%s\\n' \"$@\" > \"$0.args\"\n" + body + "\n");
        // A newly written file normally lacks the execute bit, and without it the script could not
        // be started.
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }
    std::vector<std::string> args_of(const fs::path& fake) {
        return lines(read_file(fake.string() + ".args"));
    }
    // The name may include a folder, which is created first. The tone is mono at 44,100 Hz, so
    // finding 16,000 Hz in a result proves that it was resampled.
    fs::path tone_file(const std::string& name, double seconds) {
        fs::path path = tmp / name;
        fs::create_directories(path.parent_path());
        write_file(path, capture_testing::mono16_wav(
                             44100, capture_testing::sine(44100, seconds, 440, 0.3f)));
        return path;
    }

    TempDir tmp;
};

TEST_F(Media, ArgumentListsReadOnlyLocalFiles) {
    auto normalize = media::normalize_args("/in dir/a.wav", "/out/b.wav");
    ASSERT_TRUE(normalize.ok());
    // ffmpeg applies an input option to the next -i, so the whitelist has to stand before it.
    EXPECT_EQ(*normalize,
              (std::vector<std::string>{"-protocol_whitelist", "file", "-i", "file:/in dir/a.wav",
                                        "-af", "loudnorm=I=-16:TP=-1.5:LRA=11", "-ar", "16000",
                                        "-ac", "1", "-c:a", "pcm_s16le", "file:/out/b.wav",
                                        "-hide_banner", "-y", "-loglevel", "error"}));

    auto mix = media::mix_args("/a.wav", "/b.wav", "/m.wav");
    ASSERT_TRUE(mix.ok());
    // The whitelist is repeated because it covers one input only. Each input is folded to mono and
    // placed on its own side, the first left and the second right, with the other side silent.
    // With normalize=0 amix adds them without scaling either down, and duration=longest keeps the
    // tail of the longer one.
    EXPECT_EQ(*mix, (std::vector<std::string>{
                        "-protocol_whitelist", "file", "-i", "file:/a.wav", "-protocol_whitelist",
                        "file", "-i", "file:/b.wav", "-filter_complex",
                        "[0:a]aformat=channel_layouts=mono,pan=stereo|c0=c0[first];"
                        "[1:a]aformat=channel_layouts=mono,pan=stereo|c1=c0[second];"
                        "[first][second]amix=inputs=2:duration=longest:normalize=0",
                        "-ac", "2", "-f", "wav", "file:/m.wav", "-hide_banner", "-y", "-loglevel",
                        "error"}));

    // One channel of a file alone: the second, here.
    auto channel = media::normalize_args("/a.wav", "/b.wav", 1);
    ASSERT_TRUE(channel.ok());
    // Channels count from 0, so 1 selects c1. The pick comes before loudnorm, which keeps the
    // other channel out of the loudness measurement.
    EXPECT_EQ((*channel)[5], "pan=mono|c0=c1,loudnorm=I=-16:TP=-1.5:LRA=11");

    // A relative path is made absolute, so it can never read as a protocol.
    auto relative = media::normalize_args("http:x.wav", "out.wav");
    ASSERT_TRUE(relative.ok());
    EXPECT_EQ((*relative)[3], "file:" + (fs::current_path() / "http:x.wav").string());
}

TEST_F(Media, NormaliseRunsFfmpegWithTheRecordingArgumentsAndChecksTheOutput) {
    // Exit status 0 is not enough for success: this fake creates no file, and the run must still
    // fail.
    auto fake = fake_ffmpeg("succeeds-without-output", "exit 0");
    auto done = media::normalize(fake, "/rec/raw.wav", tmp / "out.wav");
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().message(), "ffmpeg normalize failed");
    EXPECT_EQ(done.error().chain(), "ffmpeg normalize failed: ffmpeg reported success but " +
                                        (tmp / "out.wav").string() + " does not exist");
    auto args = args_of(fake);
    // The 17 arguments of normalize_args plus the leading -ignore_length pair, which moves the
    // input from index 3 to 5. The pair must precede -i, as it tells the WAV reader to disregard
    // the data length in the header.
    ASSERT_EQ(args.size(), 19u);
    EXPECT_EQ(args[0], "-ignore_length");
    EXPECT_EQ(args[1], "1");
    EXPECT_EQ(args[5], "file:/rec/raw.wav");
}

TEST_F(Media, FailuresCarryTheirMessages) {
    // The format x%.0s prints one x per number and nothing of the number itself, giving 3,000 of
    // them. The leading spaces and the final newline are there to be trimmed, and the length shows
    // that long output is kept whole.
    auto loud = fake_ffmpeg(
        "loud", "printf '  first line\\n%s\\n' \"$(printf 'x%.0s' {1..3000})\" >&2; exit 1");
    auto failed = media::run_ffmpeg(loud, {"-i", "x"}, tmp / "out.wav");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message(),
              "ffmpeg exited with failure: first line\n" + std::string(3000, 'x'));

    auto through_normalize = media::normalize(loud, "/a.wav", tmp / "out.wav");
    EXPECT_EQ(through_normalize.error().message(), "ffmpeg normalize failed");

    auto missing = media::run_ffmpeg(tmp / "no-ffmpeg", {}, tmp / "out.wav");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), "failed to run ffmpeg");

    // A path that is not UTF-8 never reaches ffmpeg.
    auto recorder = fake_ffmpeg("never", "exit 0");
    // The byte FF cannot occur in UTF-8, so the message shows the replacement character U+FFFD (EF
    // BF BD) in its place.
    auto bad = media::normalize(recorder, fs::path("/tmp/bad\xff.wav"), tmp / "out.wav");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message(), "path is not valid UTF-8: /tmp/bad\xEF\xBF\xBD.wav");
    EXPECT_FALSE(fs::exists(recorder.string() + ".args"));
}

TEST_F(Media, NormalisesAndMixesRealAudioWithAwkwardNames) {
    auto first = tone_file("folder with spaces/-äöü input.wav", 1.0);
    auto second = tone_file("zweite Datei.wav", 2.0);
    auto normalized_a = tmp / "-a out.wav";
    auto normalized_b = tmp / "b out.wav";
    ASSERT_TRUE(media::normalize(kFfmpeg, first, normalized_a).ok());
    ASSERT_TRUE(media::normalize(kFfmpeg, second, normalized_b).ok());
    auto stream = capture_testing::probe_stream(normalized_a);
    EXPECT_EQ(stream["codec_name"], "pcm_s16le");
    EXPECT_EQ(stream["sample_rate"], "16000");
    EXPECT_EQ(stream["channels"], 1);

    auto mixed = tmp / "mix.wav";
    auto args = media::mix_args(normalized_a, normalized_b, mixed);
    ASSERT_TRUE(args.ok());
    ASSERT_TRUE(media::run_ffmpeg(kFfmpeg, *args, mixed).ok());
    auto mix = capture_testing::probe_stream(mixed);
    EXPECT_EQ(mix["channels"], 2);
    EXPECT_EQ(mix["sample_rate"], "16000");
    // The inputs last 1 s and 2 s, so 2.0 shows that the shorter one did not end the mix. The
    // probe gives the duration as text, hence the conversion.
    EXPECT_NEAR(std::stod(mix["duration"].get<std::string>()), 2.0, 0.05);
}

TEST_F(Media, InterruptibleRunConvertsAndRemovesItsLog) {
    auto input = tone_file("clip.wav", 0.5);
    auto output = tmp / "job.wav";
    // The caller and the run share this flag; while it stays false the run goes on to its natural
    // end.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    ASSERT_TRUE(media::run_ffmpeg_blocking(kFfmpeg, input, output, cancel).ok());
    EXPECT_EQ(capture_testing::probe_stream(output)["sample_rate"], "16000");
    EXPECT_FALSE(fs::exists(tmp / "job.ffmpeg-stderr.txt"));

    write_file(tmp / "not-audio.wav", "this is not audio");
    // The log must go after a failure too, so its text has to reach the error message before the
    // file is deleted.
    auto failed = media::run_ffmpeg_blocking(kFfmpeg, tmp / "not-audio.wav", tmp / "bad", cancel);
    ASSERT_FALSE(failed.ok());
    EXPECT_TRUE(failed.error().message().starts_with("ffmpeg exited with failure: "));
    EXPECT_NE(failed.error().message().back(), '\n');
    EXPECT_FALSE(fs::exists(tmp / "bad.ffmpeg-stderr.txt"));
}

// The fake takes the argument after pcm_s16le as its output and strips the file: prefix. It writes
// to the log before creating the output, so once the output exists the log has been used. The exec
// replaces the shell with sleep, so the kill hits the sleeping process itself and leaves no child
// behind.
TEST_F(Media, CancelKillsFfmpegAndRemovesTheLogAndTheOutput) {
    // Creates its output, says something, then runs until killed.
    auto slow =
        fake_ffmpeg("slow",
                    "prev=; for a in \"$@\"; do [ \"$prev\" = pcm_s16le ] && out=${a#file:}; "
                    "prev=$a; done\necho working >&2\n: > \"$out\"\nexec sleep 60");
    auto output = tmp / "job.wav";
    auto log = tmp / "job.ffmpeg-stderr.txt";
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    // The call blocks until ffmpeg ends, so it needs its own thread while the test sets the flag.
    auto run = std::async(std::launch::async, [&] {
        return media::run_ffmpeg_blocking(slow, "/in.wav", output, cancel);
    });
    ASSERT_TRUE(capture_testing::eventually([&] { return fs::exists(output); }));
    EXPECT_TRUE(fs::exists(log));
    cancel->store(true);
    auto cancelled = run.get();
    ASSERT_FALSE(cancelled.ok());
    // Finding the error by type lets a caller tell a cancellation from a failed conversion without
    // comparing text.
    EXPECT_NE(cancelled.error().find<media::ConversionCancelled>(), nullptr);
    EXPECT_EQ(cancelled.error().message(), "the conversion was cancelled");
    EXPECT_FALSE(fs::exists(output));
    EXPECT_FALSE(fs::exists(log));

    // Cancelled before the first check: started and killed at once, same clean-up.
    auto already = media::run_ffmpeg_blocking(slow, "/in.wav", output, cancel);
    EXPECT_NE(already.error().find<media::ConversionCancelled>(), nullptr);
    EXPECT_FALSE(fs::exists(output));
    EXPECT_FALSE(fs::exists(log));

    // An output without an extension gets the log's name appended.
    cancel->store(false);
    // The flag is still set from the runs above; left so, this run would be cancelled at once.
    auto plain = tmp / "job";
    auto run2 = std::async(std::launch::async, [&] {
        return media::run_ffmpeg_blocking(slow, "/in.wav", plain, cancel);
    });
    ASSERT_TRUE(capture_testing::eventually([&] { return fs::exists(plain); }));
    EXPECT_TRUE(fs::exists(tmp / "job.ffmpeg-stderr.txt"));
    cancel->store(true);
    (void)run2.get();
}

// A meeting's stop work (its ffmpeg runs and its own reading and measuring)
// runs ten nice steps below the caller, and leaves the caller's priority as
// it was: a thread once niced cannot come back up.
TEST_F(Media, BackgroundWorkRunsBelowTheCallersPriorityAndLeavesItAlone) {
    // On Linux the nice value belongs to a thread, and 0 means the calling one, so this is the
    // base for both cases.
    const int caller = getpriority(PRIO_PROCESS, 0);
    // The fake ffmpeg writes its own nice value (field 19 of its stat line).
    auto fake =
        fake_ffmpeg("ffmpeg", "cut -d' ' -f19 /proc/$$/stat > \"$0.nice\"\ntouch \"${@: -1}\"");
    const std::pair<media::RunPriority, int> cases[] = {{media::RunPriority::Normal, 0},
                                                        {media::RunPriority::Background, 10}};
    for (const auto& [priority, added] : cases) {
        SCOPED_TRACE(added);
        // The fake creates whatever its last argument names, because a run without an output file
        // counts as failed. The list therefore ends in the output path, unlike the real ones,
        // which end in options.
        ASSERT_TRUE(media::run_ffmpeg(fake, {"-i", "in.wav", (tmp / "out.wav").string()},
                                      tmp / "out.wav", priority));
        EXPECT_EQ(std::stoi(read_file(fake.string() + ".nice")), caller + added);

        // The lambda writes these locals by reference, so run_at has to finish the work before it
        // returns.
        int inside = 0;
        std::thread::id ran_on;
        media::run_at(priority, [&] {
            inside = getpriority(PRIO_PROCESS, 0);
            ran_on = std::this_thread::get_id();
        });
        EXPECT_EQ(inside, caller + added);
        // Normal work stays on the calling thread, while background work must run on another.
        EXPECT_EQ(ran_on == std::this_thread::get_id(), added == 0);
        EXPECT_EQ(getpriority(PRIO_PROCESS, 0), caller);

        // An exception has to reach the caller even when the work ran on another thread, where an
        // uncaught one would end the program.
        EXPECT_THROW(media::run_at(priority, [] { throw std::runtime_error("measuring failed"); }),
                     std::runtime_error);
    }
}

}  // namespace
