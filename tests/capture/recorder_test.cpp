/*
 * Drives the recorder through a fake input stream, so that tests decide which blocks arrive and
 * when, then compares the reported result with the WAV file left on disk. The fixture's setup
 * builds a stream opener that stores the recorder's data callback in a shared device; deliver
 * calls it on the test's own thread, and the stream's play and pause flip the flag that gates it.
 * A test therefore waits for the device to play before it delivers, and stops the recorder before
 * it reads the samples back. The later tests need no device: they check block arithmetic, the WAV
 * layout of sample formats and the level ticker.
 */
#include "capture/recorder.h"
#include "audio/wav_header_patch.h"
#include "audio/wav_read.h"
#include "capture/hud_level.h"
#include "capture/recorder_block.h"
#include "core/json_dump.h"

#include "capture_testing.h"
#include "support/eventually.h"
#include "support/file_call_seam.h"
#include "support/power_loss.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace {

namespace fs = std::filesystem;
using capture::CaptureSource;
using capture::recorder::RecorderCommand;
using capture::recorder::RecorderSetup;
using platform::audio::SampleBlock;
using platform::audio::SampleFormat;
using platform::audio::StreamConfig;
using testing_support::TempDir;

// A device whose stream the test drives: blocks delivered while the stream
// plays reach the recorder, others are dropped, like a paused stream's.
struct FakeDevice {
    // Guards the callback and the playing and closed flags, which the recorder's stream and the
    // test both touch.
    std::mutex mutex;
    std::condition_variable changed;
    platform::audio::DataCallback on_data;
    bool playing = false;
    bool closed = false;
    // Read by the opener without the mutex, so a test changes it only while no recorder is
    // running.
    bool fail_build = false;

    // The lock is held through the callback, so close cannot clear the callback while a block is
    // inside it. The mutex is not recursive: a callback that called play, pause or close on the
    // stream would deadlock.
    void deliver(const SampleBlock& block) {
        std::lock_guard lock(mutex);
        if (playing && !closed)
            on_data(block);
    }
    // Checks the state before it sleeps, so a change made before the call is not missed. It
    // returns false once the time bound passes, which fails the test instead of hanging it.
    bool wait_until_playing(bool state) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, capture_testing::kHangBound,
                                [&] { return playing == state; });
    }
};

class FakeStream : public platform::audio::InputStream {
  public:
    // Shares ownership of the device, so a test can still look at it after the recorder has
    // destroyed the stream.
    explicit FakeStream(std::shared_ptr<FakeDevice> device) : device_(std::move(device)) {}
    ~FakeStream() override { close(); }
    core::Result<void> play() override { return set_playing(true); }
    core::Result<void> pause() override { return set_playing(false); }
    // May run twice, once by an explicit call and once from the destructor; the second run changes
    // nothing. Clearing the callback also releases whatever it captured.
    void close() override {
        std::lock_guard lock(device_->mutex);
        device_->closed = true;
        device_->on_data = nullptr;
    }

  private:
    core::Result<void> set_playing(bool playing) {
        {
            std::lock_guard lock(device_->mutex);
            device_->playing = playing;
        }
        // Notified after the lock is dropped, so the woken test does not run straight into a held
        // mutex.
        device_->changed.notify_all();
        return core::Ok{};
    }
    std::shared_ptr<FakeDevice> device_;
};

class Recorders : public ::testing::Test {
  protected:
    RecorderSetup setup(StreamConfig config, CaptureSource source = CaptureSource::Microphone) {
        RecorderSetup s;
        // The lambda copies the device pointer at this moment. A test that replaces the device
        // must do so before it calls setup, or the recorder would open the old one.
        s.open_stream = [device = device](const StreamConfig&,
                                          platform::audio::DataCallback on_data,
                                          platform::audio::ErrorCallback)
            -> core::Result<std::unique_ptr<platform::audio::InputStream>> {
            if (device->fail_build)
                return core::AppError("device gone");
            std::lock_guard lock(device->mutex);
            // Storing the callback starts nothing by itself: blocks are dropped until the recorder
            // calls play.
            device->on_data = std::move(on_data);
            return std::unique_ptr<platform::audio::InputStream>(
                std::make_unique<FakeStream>(device));
        };
        s.config = config;
        s.source = source;
        // The same path for every recorder of one test, so a second recorder meets the file of the
        // first unless the test removes it.
        s.wav_path = tmp / "raw.wav";
        return s;
    }

    std::shared_ptr<FakeDevice> device = std::make_shared<FakeDevice>();
    TempDir tmp;
};

TEST_F(Recorders, RecordsAFloatStereoMicrophoneAsItIs) {
    auto s = setup({48000, 2, SampleFormat::F32});
    auto level = std::make_shared<capture::LevelCell>();
    s.level = level;
    auto handle = capture::recorder::spawn_recorder(std::move(s));
    ASSERT_TRUE(handle.ok());
    ASSERT_TRUE(device->wait_until_playing(true));

    std::vector<float> block(960);
    // Even indexes are the left channel at -0.25 and odd ones the right at 0.5, so a frame
    // averages to 0.125 and a swapped or dropped channel would show.
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = i % 2 ? 0.5f : -0.25f;
    for (int i = 0; i < 3; ++i)
        device->deliver(std::span<const float>(block));
    // The root mean square over both channels, sqrt(0.3125 / 2), about 0.395. It is read without
    // waiting, so the level must be stored before the callback returns.
    EXPECT_FLOAT_EQ(level->load(), std::sqrt((0.25f + 0.0625f) / 2));

    auto result = capture::recorder::stop_recorder(*handle);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result->samples, 2880u);  // a stereo frame counts twice
    EXPECT_EQ(result->source, CaptureSource::Microphone);
    EXPECT_EQ(result->wav_path, tmp / "raw.wav");
    EXPECT_TRUE(device->closed);

    auto stream = capture_testing::probe_stream(result->wav_path);
    EXPECT_EQ(stream["codec_name"], "pcm_f32le");
    EXPECT_EQ(stream["channels"], 2);
    EXPECT_EQ(stream["sample_rate"], "48000");
    auto audio = audio::read_wav_mono(result->wav_path);
    ASSERT_TRUE(audio.ok());
    // Three blocks of 960 samples are 1440 stereo frames, each (-0.25 + 0.5) / 2 in mono.
    EXPECT_EQ(audio->samples, std::vector<float>(1440, 0.125f));
}

// A power loss while a recording grows costs its last seconds, not the
// recording: its samples reach the disk as they come (flushed off the
// device's thread, which delivers nothing more here), and its name with them.
TEST_F(Recorders, ARecordingIsFlushedToDiskAsItGrows) {
    testing_support::PowerLoss power(tmp.path());
    auto handle = capture::recorder::spawn_recorder(setup({16000, 1, SampleFormat::I16}));
    ASSERT_TRUE(handle.ok());
    ASSERT_TRUE(device->wait_until_playing(true));
    const std::vector<std::int16_t> tenth(1600, 1000);
    for (int i = 0; i < 30; ++i)
        device->deliver(std::span<const std::int16_t>(tenth));
    // The 44-byte header and 48000 samples of two bytes, 96044 bytes in all: exactly the thirty
    // blocks of 1600 samples delivered above.
    const std::size_t three_seconds = 44 + 3 * 16000 * 2;
    EXPECT_TRUE(testing_support::eventually([&] {
        return power.last_flushed(tmp / "raw.wav").value_or("").size() >= three_seconds;
    })) << "on disk: "
        << power.last_flushed(tmp / "raw.wav").value_or("").size() << " bytes";

    // Stopped before the flushes are counted, so that any flush the recorder makes at its end is
    // among them.
    ASSERT_TRUE(capture::recorder::stop_recorder(*handle).ok());
    power.stop();
    power.leave_after(power.flushes());
    auto audio = audio::read_wav_mono(tmp / "raw.wav");
    ASSERT_TRUE(audio.ok()) << audio.error().chain();
    EXPECT_EQ(audio->samples, std::vector<float>(48000, 1000.0f / 32768));
}

TEST_F(Recorders, PausedStretchIsNotRecorded) {
    auto handle = capture::recorder::spawn_recorder(setup({16000, 1, SampleFormat::I16}));
    ASSERT_TRUE(handle.ok());
    ASSERT_TRUE(device->wait_until_playing(true));
    // Each stretch has its own value, so a sample that slips through the pause or lands out of
    // order changes the result.
    std::vector<std::int16_t> before(100, 1000), during(100, -7), after(50, 3000);
    device->deliver(std::span<const std::int16_t>(before));
    capture::recorder::send_command(*handle, RecorderCommand::Pause);
    // The command is carried out on the recorder's thread. Without this wait the next block could
    // arrive while the stream still plays and be recorded.
    ASSERT_TRUE(device->wait_until_playing(false));
    // The fake device itself drops this block, so what is tested is that the recorder really
    // pauses its stream.
    device->deliver(std::span<const std::int16_t>(during));
    capture::recorder::send_command(*handle, RecorderCommand::Resume);
    ASSERT_TRUE(device->wait_until_playing(true));
    device->deliver(std::span<const std::int16_t>(after));
    auto result = capture::recorder::stop_recorder(*handle);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result->samples, 150u);
    auto audio = audio::read_wav_mono(result->wav_path);
    std::vector<float> expected(100, 1000.0f / 32768);
    expected.insert(expected.end(), 50, 3000.0f / 32768);
    EXPECT_EQ(audio->samples, expected);
}

// A header the disk will not let the recorder rewrite at its end costs no
// sample: the recorder counts what it wrote, tries the header once more,
// and says when it is still to be patched; the file then holds every
// sample, which a patch of its header shows.
TEST_F(Recorders, AHeaderTheDiskRefusesCostsNoSample) {
    struct Case {
        const char* name;
        int refused_header_writes;  // of the sizes at the file's start
        int refused_closes;
        bool header_unwritten;
    };
    const Case cases[] = {
        {"a full copy-on-write disk refuses every overwrite", 1000, 0, true},
        {"the first overwrite refused, the second try passes", 1, 0, false},
        {"the close reports a lost write", 0, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path raw = tmp / "raw.wav";
        fs::remove(raw);
        // A closed device stays closed and drops every block, so each case needs a new one, made
        // before setup copies the pointer.
        device = std::make_shared<FakeDevice>();
        // Counts down from the refusals wanted. fetch_sub returns the value before the
        // subtraction: starting at 1, the first write sees 1 and is refused, the second sees 0 and
        // passes.
        std::atomic<int> header_writes{c.refused_header_writes};
        std::atomic<int> closes{c.refused_closes};
        testing_support::refuse_writes([&](const fs::path& file, std::size_t length, long offset) {
            // Matches a four-byte overwrite inside the header, such as the RIFF size at offset 4
            // or the data size at offset 40. Offset 0 is left out so that first writing the header
            // passes, and samples from offset 44 on pass too.
            const bool header = file == raw && offset > 0 && offset < 44 && length == 4;
            return header && header_writes.fetch_sub(1) > 0 ? ENOSPC : 0;
        });
        testing_support::refuse_closes(
            [&](const fs::path& file) { return file == raw && closes.fetch_sub(1) > 0 ? EIO : 0; });
        auto handle = capture::recorder::spawn_recorder(setup({16000, 1, SampleFormat::I16}));
        ASSERT_TRUE(handle.ok());
        ASSERT_TRUE(device->wait_until_playing(true));
        const std::vector<std::int16_t> tenth(1600, 1000);
        for (int i = 0; i < 5; ++i)
            device->deliver(std::span<const std::int16_t>(tenth));
        auto result = capture::recorder::stop_recorder(*handle);
        // Both hooks refer to this round's local counters and must be gone before the round ends.
        // The patch below also has to be able to write the header.
        testing_support::refuse_writes({});
        testing_support::refuse_closes({});
        ASSERT_TRUE(result.ok());
        EXPECT_EQ(result->samples, 8000u);
        EXPECT_EQ(result->lost_sec, 0.0);
        EXPECT_EQ(result->header_unwritten, c.header_unwritten);
        // 8000 samples of two bytes after the header. The size is right even when the header's own
        // sizes are stale, which is what lets the patch recover the length.
        EXPECT_EQ(fs::file_size(raw), 44u + 16000u);
        if (c.header_unwritten) {
            auto patched = audio::patch_wav_header_to_length(raw);
            ASSERT_TRUE(patched.ok()) << patched.error().chain();
        }
        auto audio = audio::read_wav_mono(raw);
        ASSERT_TRUE(audio.ok()) << audio.error().chain();
        EXPECT_EQ(audio->samples, std::vector<float>(8000, 1000.0f / 32768));
    }
}

TEST_F(Recorders, MeetingSourcesFeedTheirTapWithMonoAudio) {
    auto s = setup({44100, 3, SampleFormat::I16}, CaptureSource::SystemLoopback);
    auto tap = std::make_shared<capture::live::LiveTap>("system", tmp.path(), 44100);
    s.tap = tap;
    auto handle = capture::recorder::spawn_recorder(std::move(s));
    ASSERT_TRUE(handle.ok());
    ASSERT_TRUE(device->wait_until_playing(true));
    // Two whole frames of three channels and one sample left over. The means are 18 / 3 = 6 and
    // -18 / 3 = -6, and the lone 12 is averaged over itself alone, giving 12.
    const std::int16_t block[] = {3, 6, 9, -3, -6, -9, 12};
    device->deliver(std::span<const std::int16_t>(block));
    // The recorder pumps its tap whenever it has waited 500 ms for a command.
    ASSERT_TRUE(
        capture_testing::eventually([&] { return !tap->backlog().lock()->memory.empty(); }));
    EXPECT_THAT(tap->backlog().lock()->memory,
                ::testing::ElementsAre(6.0f / 32768, -6.0f / 32768, 12.0f / 32768));
    auto result = capture::recorder::stop_recorder(*handle);
    // The result counts device samples, not mono frames, so the incomplete frame's sample is
    // included.
    EXPECT_EQ(result->samples, 7u);
}

TEST_F(Recorders, AFailedRecorderReportsNoSamplesAtOnce) {
    // U16 is not recorded: the file holds only its header.
    auto unsupported = capture::recorder::spawn_recorder(setup({48000, 2, SampleFormat::U16}));
    // Starting succeeds even for a format that cannot be recorded; the failure shows in the
    // result, as zero samples.
    ASSERT_TRUE(unsupported.ok());
    auto result = capture::recorder::stop_recorder(*unsupported);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result->samples, 0u);
    EXPECT_TRUE(fs::exists(result->wav_path));
    EXPECT_EQ(fs::file_size(result->wav_path), 44u);

    fs::remove(tmp / "raw.wav");
    device->fail_build = true;
    auto no_stream = capture::recorder::spawn_recorder(setup({48000, 2, SampleFormat::F32}));
    EXPECT_EQ(capture::recorder::stop_recorder(*no_stream)->samples, 0u);

    // The file name is taken: the writer cannot be created.
    device->fail_build = false;
    // After the removal above, nothing but the no_stream recorder could have made raw.wav again.
    // The name is taken here only if that recorder creates its file before it finds that the
    // stream cannot open.
    auto taken = capture::recorder::spawn_recorder(setup({48000, 2, SampleFormat::F32}));
    auto refused = capture::recorder::stop_recorder(*taken);
    EXPECT_EQ(refused->samples, 0u);
    EXPECT_EQ(refused->wav_path, tmp / "raw.wav");
}

TEST(StopRecorder, AThreadThatEndsWithoutAResultIsAnError) {
    // The command receiver stays alive to the end of the test, so the stop command does not meet a
    // closed channel and the missing result is the one thing wrong.
    auto [commands, command_receiver] = capture::make_channel<RecorderCommand>();
    auto [result_sender, results] = capture::make_channel<capture::recorder::RecorderResult>();
    capture::recorder::RecorderHandle handle;
    handle.commands = std::move(commands);
    handle.results = std::move(results);
    // The thread owns the only result sender and returns at once. The sender dies with it, which
    // closes the channel with nothing in it.
    handle.thread = std::thread([sender = std::move(result_sender)] {});
    auto stopped = capture::recorder::stop_recorder(handle);
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error().message(), "recorder thread did not return a result");
}

TEST(RecorderBlocks, LevelAndMonoCopy) {
    using capture::recorder::block_level;
    using capture::recorder::mono_block;
    // An empty block is silence; dividing by its zero length would give NaN.
    EXPECT_EQ(block_level(std::span<const float>()), 0.0f);
    // Signed samples are scaled by the size of their lowest value, so -128 / 128 is exactly 1.
    const std::int8_t full_i8[] = {-128, -128};
    EXPECT_EQ(block_level<std::int8_t>(full_i8), 1.0f);
    // The mean here would be 2, so the level is capped at 1.
    const float loud[] = {2.0f, -2.0f};
    EXPECT_EQ(block_level<float>(loud), 1.0f);
    const std::int32_t half_i32[] = {1 << 30, -(1 << 30)};
    EXPECT_FLOAT_EQ(block_level<std::int32_t>(half_i32), 0.5f);

    // With two channels the first frame is (64 + 0) / 2 = 32, and 32 / 128 = 0.25. The trailing
    // -64 forms a short frame of its own, -0.5.
    const std::int8_t stereo[] = {64, 0, -64};
    EXPECT_THAT(mono_block<std::int8_t>(stereo, 2), ::testing::ElementsAre(0.25f, -0.5f));
    // A channel count of 0 is handled as one channel, so it does not divide by zero.
    EXPECT_THAT(mono_block<std::int8_t>(stereo, 0), ::testing::ElementsAre(0.5f, 0.0f, -0.5f));
}

TEST(RecorderFormats, WavLayoutFollowsTheDeviceFormat) {
    using capture::recorder::is_recordable;
    using capture::recorder::wav_spec_for;
    struct Case {
        SampleFormat format;
        std::uint16_t bits;
        bool is_float;
        bool recorded;
    };
    // The layout is filled in for formats that are not recorded as well, with 24-bit samples
    // taking 32 bits. A caller has to ask is_recordable and cannot judge by the layout.
    const Case cases[] = {
        {SampleFormat::I8, 8, false, true},    {SampleFormat::I16, 16, false, true},
        {SampleFormat::I32, 32, false, true},  {SampleFormat::F32, 32, true, true},
        {SampleFormat::I24, 32, false, false}, {SampleFormat::U24, 32, false, false},
        {SampleFormat::I64, 64, false, false}, {SampleFormat::U64, 64, false, false},
        {SampleFormat::U8, 8, false, false},   {SampleFormat::U16, 16, false, false},
        {SampleFormat::U32, 32, false, false}, {SampleFormat::F64, 64, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::audio::sample_format_name(c.format));
        auto spec = wav_spec_for({44100, 2, c.format});
        EXPECT_EQ(spec.bits_per_sample, c.bits);
        EXPECT_EQ(spec.is_float, c.is_float);
        EXPECT_EQ(spec.block_align(), 2 * c.bits / 8);
        EXPECT_EQ(is_recordable(c.format), c.recorded);
    }
}

TEST(HudLevel, MapsDecibelsOntoTheMeter) {
    // The meter is full at 0.5, about -6 dBFS, and empty at 0.003, about -50 dBFS. Zero and
    // negative levels, which have no logarithm, show as empty.
    const std::pair<float, float> cases[] = {
        {1.0f, 1.0f}, {0.5f, 1.0f}, {0.01f, 0.4227f}, {0.003f, 0.0f}, {0.0f, 0.0f}, {-0.5f, 0.0f},
    };
    for (auto [level, shown] : cases) {
        EXPECT_NEAR(capture::hud_display_level(level), shown, 1e-4f) << level;
    }
}

struct Events {
    std::mutex mutex;
    std::vector<core::Json> levels;
    std::size_t count() {
        std::lock_guard lock(mutex);
        return levels.size();
    }
};

// The hook shares ownership of the events, so one sent late still has somewhere to go. It takes
// the mutex because it may run on the ticker's thread while the test reads.
core::App::Hooks hooks_recording(std::shared_ptr<Events> events) {
    core::App::Hooks hooks;
    hooks.emit = [events](std::string_view name, const core::Json& payload) {
        EXPECT_EQ(name, "hud:level");
        std::lock_guard lock(events->mutex);
        events->levels.push_back(payload);
    };
    return hooks;
}

// An application handle whose events are recorded, and a level of -40 dBFS.
struct TickerRig {
    // Members are built in the order declared: the application needs the runtime and the events,
    // so both come before it.
    core::Runtime runtime{1, 1};
    std::shared_ptr<Events> events = std::make_shared<Events>();
    core::App app{runtime, hooks_recording(events)};
    std::shared_ptr<capture::LevelCell> level = std::make_shared<capture::LevelCell>();

    TickerRig() { level->store(0.01f); }
    // Runs before the members are destroyed, so the runtime shuts down while the application and
    // the events still exist.
    ~TickerRig() { runtime.shutdown(); }
};

TEST(HudLevel, TicksUntilStoppedThenShowsZero) {
    TickerRig rig;
    auto& events = rig.events;
    auto ticker = capture::spawn_hud_ticker(rig.app, rig.level);
    ASSERT_TRUE(ticker.ok());
    ASSERT_TRUE(capture_testing::eventually([&] { return events->count() >= 3; }));
    // The stop waits for the final 0: nothing comes after it.
    capture::stop_hud_ticker(*ticker);
    EXPECT_FALSE(ticker->joinable());
    std::lock_guard lock(events->mutex);
    // The lowest tick the rig's level gives is well above 0, so a 0 can come only from the stop.
    EXPECT_EQ(events->levels.back(), (core::Json{{"level", 0}}));
    // 0.01 is -40 dBFS; the value goes out in its shortest 32-bit form.
    EXPECT_EQ(core::dump_json(events->levels.front()), R"({"level":0.4227177})");
}

// Stopped at once, or dropped by its owner without a stop: either way it has
// sent one final 0, and nothing after it, by the time its owner goes on.
TEST(HudLevel, AnEarlyStopOrADropStillEndsWithOneZero) {
    for (bool dropped : {false, true}) {
        SCOPED_TRACE(dropped ? "dropped" : "stopped");
        TickerRig rig;
        auto& events = rig.events;
        {
            // The inner scope ends the ticker's life before the checks, so in the dropped case its
            // destructor alone has to send the final 0.
            auto ticker = capture::spawn_hud_ticker(rig.app, rig.level);
            ASSERT_TRUE(ticker.ok());
            if (!dropped)
                capture::stop_hud_ticker(*ticker);
        }
        std::lock_guard lock(events->mutex);
        ASSERT_FALSE(events->levels.empty());
        EXPECT_EQ(events->levels.back(), (core::Json{{"level", 0}}));
        // In the stopped case the ticker is destroyed after its stop, and that must not send a
        // second 0.
        EXPECT_EQ(
            std::count(events->levels.begin(), events->levels.end(), core::Json{{"level", 0}}), 1);
    }
}

}  // namespace
