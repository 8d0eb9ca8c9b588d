#include "engine/wav_duration.h"
#include "engine/final_pass.h"

#include "capture/capture_testing.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace {

using capture_testing::wav_bytes;
using capture_testing::WavLayout;
using testing_support::TempDir;

// A WAV header whose data chunk claims `claimed` bytes, followed by `real`
// data bytes; `sparse` more bytes of zeros after them, without writing them.
std::filesystem::path wav_file(const TempDir& dir, const std::string& name, const WavLayout& layout,
                               std::uint32_t claimed, std::uint64_t real,
                               std::uint64_t sparse = 0) {
    std::string bytes = wav_bytes(layout, std::string(real, '\0'));
    // The data chunk's size is the last field before the data.
    const std::size_t size_at = bytes.size() - real - 4;
    for (int k = 0; k < 4; ++k)
        bytes[size_at + k] = static_cast<char>((claimed >> (8 * k)) & 0xFF);
    auto path = dir / name;
    testing_support::write_file(path, bytes);
    if (sparse)
        std::filesystem::resize_file(path, bytes.size() + sparse);
    return path;
}

// The length counts only the data the file holds, whatever its header claims,
// and no header makes it absurd: the time limit of a transcription stays
// within reason.
TEST(WavDuration, CountsTheDataTheFileHoldsAndNoMore) {
    TempDir dir;
    const WavLayout mono16{1, 1, 16000, 16, 2, 1};
    const WavLayout stereo24{1, 2, 48000, 24, 3, 1};
    const WavLayout one_hz{1, 1, 1, 8, 1, 1};
    const struct {
        const char* name;
        std::filesystem::path file;
        std::optional<double> seconds;
    } cases[] = {
        {"honest header", wav_file(dir, "a.wav", mono16, 48000, 48000), 1.5},
        {"stereo 24-bit", wav_file(dir, "b.wav", stereo24, 288000, 288000), 1.0},
        {"a chunk after the data", wav_file(dir, "c.wav", mono16, 32000, 48000), 1.0},
        {"a short file claiming 4 GiB", wav_file(dir, "d.wav", mono16, 0xFFFFFFF0u, 148),
         74.0 / 16000},
        {"data cut inside a sample", wav_file(dir, "e.wav", mono16, 0xFFFFFFF0u, 3), 1.0 / 16000},
        {"1 Hz with a short file", wav_file(dir, "f.wav", one_hz, 0xFFFFFFFFu, 148), 148.0},
        {"1 Hz with more than a year of data",
         wav_file(dir, "g.wav", one_hz, 0xFFFFFFFFu, 0, 40'000'000), std::nullopt},
        {"0 Hz", wav_file(dir, "h.wav", {1, 1, 0, 16, 2, 1}, 100, 100), std::nullopt},
        {"no channels", wav_file(dir, "i.wav", {1, 0, 16000, 16, 2, 1}, 100, 100), std::nullopt},
        {"no data chunk",
         [&] {
             testing_support::write_file(dir / "j.wav", std::string("RIFF\x04\0\0\0WAVE", 12));
             return dir / "j.wav";
         }(),
         std::nullopt},
        {"missing file", dir / "missing.wav", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto seconds = engine::wav_duration_secs(c.file);
        ASSERT_EQ(seconds.has_value(), c.seconds.has_value());
        if (seconds) {
            EXPECT_DOUBLE_EQ(*seconds, *c.seconds);
        }
        // What a transcription of the file may take stays under a day.
        EXPECT_LE(engine::request_limit(seconds), std::chrono::hours(24));
    }
}

}  // namespace
