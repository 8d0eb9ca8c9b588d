/*
 * Checks WAV recording from both ends: files go out through WavWriter, are probed for codec, rate
 * and channel count, and come back as mono floats through read_wav_mono. Other tests read the raw
 * header bytes, since a size field can be wrong while the samples still decode. Tests that need a
 * recording follow one order: create, write if there are samples, finalize, then inspect the file.
 * The last ones build or damage headers by hand to pin how the patching and reading code treats
 * sizes that do not match the file.
 */
#include "audio/wav_header_patch.h"
#include "audio/wav_read.h"
#include "audio/wav_writer.h"

#include "capture/capture_testing.h"
#include "support/peak_memory.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>

namespace {

using audio::WavSpec;
using audio::WavWriter;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Goes from the highest byte down, so the bytes 00 00 06 00 give 0x00060000, or 393216. The cast
// to unsigned char keeps a byte of 0x80 or more from sign-extending over the others. The caller
// must make sure four bytes exist at the offset.
std::uint32_t le32_at(const std::string& bytes, std::size_t offset) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<unsigned char>(bytes[offset + i]);
    return v;
}

// GoogleTest builds a new fixture for each test, so file names may repeat between tests without
// clashing.
class WavFiles : public ::testing::Test {
  protected:
    TempDir tmp;
};

TEST_F(WavFiles, EachRecordedFormatReadsBackAsWritten) {
    struct Case {
        const char* name;
        WavSpec spec;
        std::function<void(WavWriter&)> write;
        const char* codec;
        // The mean of each frame's channels, scaled to full range. For I16 stereo, 16384 and
        // -16384 cancel to 0, and (0 + 8192) / 2 / 32768 is 0.125. The inputs are chosen to be
        // exact in binary, so the samples can be compared with == and no tolerance.
        std::vector<float> mono;
    };
    // The write lambdas capture these arrays by reference, so they must outlive the cases. WAV
    // stores 8-bit samples unsigned, hence signed input here and pcm_u8 as the expected codec.
    const std::int8_t i8[] = {0, 64, -128};
    const std::int16_t i16[] = {16384, -16384, 0, 8192};
    const std::int32_t i32[] = {1 << 30, -(1 << 30)};
    const float f32[] = {0.25f, -0.75f, 0.5f, 0.0f, 1.0f, -1.0f};
    const Case cases[] = {
        {"I8 mono",
         {1, 8000, 8, false},
         [&](WavWriter& w) { w.write(std::span(i8)); },
         "pcm_u8",
         {0.0f, 0.5f, -1.0f}},
        {"I16 stereo",
         {2, 44100, 16, false},
         [&](WavWriter& w) { w.write(std::span(i16)); },
         "pcm_s16le",
         {0.0f, 0.125f}},
        {"I32 mono",
         {1, 48000, 32, false},
         [&](WavWriter& w) { w.write(std::span(i32)); },
         "pcm_s32le",
         {0.5f, -0.5f}},
        {"F32 three channels",
         {3, 48000, 32, true},
         [&](WavWriter& w) { w.write(std::span(f32)); },
         "pcm_f32le",
         {0.0f, 0.0f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto path = tmp / (std::string(c.name) + ".wav");
        auto writer = WavWriter::create(path, c.spec);
        ASSERT_TRUE(writer.ok()) << writer.error().chain();
        c.write(*writer);
        ASSERT_TRUE(writer->finalize().ok());

        auto stream = capture_testing::probe_stream(path);
        ASSERT_FALSE(stream.is_null());
        EXPECT_EQ(stream["codec_name"], c.codec);
        EXPECT_EQ(stream["channels"], c.spec.channels);
        EXPECT_EQ(stream["sample_rate"], std::to_string(c.spec.sample_rate));
        auto audio = audio::read_wav_mono(path);
        ASSERT_TRUE(audio.ok());
        EXPECT_EQ(audio->samples, c.mono);
    }
}

TEST_F(WavFiles, RecordingsAreNewPrivateFiles) {
    auto path = tmp / "take.wav";
    ASSERT_TRUE(WavWriter::create(path, {1, 16000, 16, false}).ok());
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits. An exact match means group and others get no access at
    // all.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // An existing file is never taken over, nor is a link followed.
    write_file(tmp / "existing.wav", "keep");
    EXPECT_FALSE(WavWriter::create(tmp / "existing.wav", {1, 16000, 16, false}).ok());
    EXPECT_EQ(read_file(tmp / "existing.wav"), "keep");
    write_file(tmp / "target", "keep");
    std::filesystem::create_symlink(tmp / "target", tmp / "link.wav");
    EXPECT_FALSE(WavWriter::create(tmp / "link.wav", {1, 16000, 16, false}).ok());
    // Refusing the link is not enough: the target must also not have been truncated on the way to
    // the error.
    EXPECT_EQ(read_file(tmp / "target"), "keep");
}

using capture_testing::FileSizeLimit;

TEST_F(WavFiles, ARefusedWriteLosesThoseSamplesAndKeepsTheHeaderTrue) {
    auto path = tmp / "full.wav";
    std::vector<std::int16_t> block(64 * 1024, 1000);  // 128 KiB per block
    {
        // Room for the 44-byte header and three blocks (393,260 of 409,600 bytes), but not for a
        // fourth, which would need 524,332. The limit is declared before the writer, so it
        // outlives it, and both are gone before the file is read back.
        FileSizeLimit limit(400 * 1024);
        auto writer = WavWriter::create(path, {1, 16000, 16, false});
        ASSERT_TRUE(writer.ok());
        for (int i = 0; i < 6; ++i)
            writer->write(std::span<const std::int16_t>(block));
        EXPECT_TRUE(writer->finalize().ok());
    }
    std::string bytes = read_file(path);
    std::uint32_t data_size = le32_at(bytes, 40);
    // Each block (over a second of audio) is written out on its own: the
    // first three got in, the rest did not.
    EXPECT_EQ(data_size, 3u * 128 * 1024);
    // The limit falls inside the fourth block, so a partly written block would show here as bytes
    // beyond what the header counts.
    EXPECT_EQ(bytes.size(), 44 + data_size);
    // The RIFF size at offset 4 leaves out its own tag and field, the first 8 bytes of the file.
    EXPECT_EQ(le32_at(bytes, 4), bytes.size() - 8);
    auto audio = audio::read_wav_mono(path);
    ASSERT_TRUE(audio.ok());
    EXPECT_EQ(audio->samples.size(), data_size / 2);
}

TEST(WavHeaderPatch, StartsAtTheLargestDataSizeAHeaderCanHold) {
    // 0xFFFFFFBB plus 68 is 0xFFFFFFFF, the most a 32-bit field holds; one byte more of data
    // already needs the patch.
    EXPECT_FALSE(audio::wav_needs_header_patch(0xFFFFFFBBull));
    EXPECT_TRUE(audio::wav_needs_header_patch(0xFFFFFFBCull));
}

TEST_F(WavFiles, OversizedFileGetsTheLargestWholeFrameSizes) {
    // A stereo 16-bit recording past 4 GiB, its data sparse on disk.
    auto path = tmp / "long.wav";
    auto writer = WavWriter::create(path, {2, 48000, 16, false});
    ASSERT_TRUE(writer.ok());
    std::uint32_t p = writer->data_chunk_offset();
    ASSERT_TRUE(writer->finalize().ok());
    // Just too large for the 32-bit size field, where it would wrap to 1000.
    std::uint64_t data_bytes = (1ull << 32) + 1000;
    // Extends the bare header to the full length; p is where the data chunk starts, and its tag
    // and size take 8 bytes.
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(p + 8 + data_bytes)), 0);

    ASSERT_TRUE(audio::patch_oversized_wav_header(path, 4, data_bytes).ok());
    std::ifstream in(path, std::ios::binary);
    std::string head(p + 8, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    std::uint32_t data_size = le32_at(head, p + 4);
    EXPECT_EQ(data_size % 4, 0u);
    // The RIFF size is the data size plus p, so that sum sets the limit. With p at 36, the largest
    // multiple of 4 is 0xFFFFFFD8, giving a RIFF size of 0xFFFFFFFC. The sums are 64-bit because
    // in 32 bits they could wrap and pass.
    EXPECT_LE(std::uint64_t{data_size} + p, 0xFFFFFFFFull);
    EXPECT_GT(std::uint64_t{data_size} + p + 4, 0xFFFFFFFFull);  // no larger multiple of 4 fits
    EXPECT_EQ(le32_at(head, 4), data_size + p);
}

TEST_F(WavFiles, HeaderPatchLeavesFittingFilesAloneAndNamesBadOnes) {
    auto fits = tmp / "fits.wav";
    write_file(fits, capture_testing::wav_bytes({1, 1, 16000, 16, 2, 1}, std::string(100, '\0')));
    std::string before = read_file(fits);
    ASSERT_TRUE(audio::patch_oversized_wav_header(fits, 2, 100).ok());
    EXPECT_EQ(read_file(fits), before);

    write_file(tmp / "not.wav", "RIFX....WAVEdata");
    auto not_wav = audio::patch_oversized_wav_header(tmp / "not.wav", 2, 0);
    ASSERT_FALSE(not_wav.ok());
    EXPECT_EQ(not_wav.error().message(), (tmp / "not.wav").string() + " is not a RIFF/WAVE file");

    // The explicit length of 24 keeps the embedded zero bytes; without it the string would end
    // after "RIFF". The 4-byte format chunk ends exactly at the end of the file, so no data chunk
    // follows it.
    write_file(tmp / "nodata.wav", std::string("RIFF\0\0\0\0WAVEfmt \x04\0\0\0abcd", 24));
    auto no_data = audio::patch_oversized_wav_header(tmp / "nodata.wav", 2, 0);
    ASSERT_FALSE(no_data.ok());
    EXPECT_EQ(no_data.error().message(), "no data chunk");

    auto missing = audio::patch_oversized_wav_header(tmp / "missing.wav", 2, 0);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), "failed to reopen " + (tmp / "missing.wav").string());
}

// Small files whose headers claim what the file does not hold: each is read
// at the cost of its real size, not of what its header claims.
TEST_F(WavFiles, HostileHeadersCostWhatTheFileHolds) {
    // Offsets in a wav_bytes file with a 16-byte format chunk.
    constexpr std::size_t kBlockAlign = 44;
    // The format chunk's content starts at 32, with the block alignment 12 bytes in. It ends at
    // 48, where the "data" tag stands, followed by this size.
    constexpr std::size_t kDataSize = 52;
    struct Case {
        const char* name;
        capture_testing::WavLayout layout;
        std::size_t data_bytes;
        std::optional<std::uint16_t> block_align;  // none: as the layout makes it
        std::uint32_t claimed_data;
        std::size_t samples;  // none for a layout that does not decode
    };
    // Where samples are expected, the count comes from the bytes present: 100 bytes of 16-bit mono
    // make 50. With 32,767 channels a frame takes 65,534 bytes, so 160 bytes are only part of one,
    // yet count as one sample.
    const Case cases[] = {
        {"block alignment of 52,738 for 16-bit mono",
         {1, 1, 16000, 16, 2, 1},
         160,
         52738,
         0xFFFFFFF0u,
         0},
        {"32,767 channels of 16 bits",
         {1, 32767, 16000, 16, 2, 1},
         160,
         std::nullopt,
         0xFFFFFFF0u,
         1},
        {"4 GB of data claimed, 100 bytes there",
         {1, 1, 16000, 16, 2, 1},
         100,
         std::nullopt,
         0xFFFFFFF0u,
         50},
        {"64-bit floats", {3, 1, 16000, 64, 8, 1}, 160, std::nullopt, 0xFFFFFFF0u, 0},
        {"12 bits in one byte", {1, 1, 16000, 12, 1, 1}, 160, std::nullopt, 160, 0},
        {"samples of 65,535 bytes", {1, 1, 16000, 16, 2, 1}, 160, 65535, 160, 0},
    };
    // The peak is reset before the baseline is read, so memory used by earlier tests cannot hide
    // growth in the loop below.
    const std::uint64_t memory_before = [] {
        testing_support::reset_peak_memory();
        return testing_support::peak_memory_kib();
    }();
    const auto cpu_before = testing_support::thread_cpu_time();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = capture_testing::wav_bytes(c.layout, std::string(c.data_bytes, '\x11'));
        // Guards the fixed offsets: if the layout moved, the patches below would hit other fields.
        ASSERT_EQ(bytes.compare(kDataSize - 4, 4, "data"), 0);
        if (c.block_align) {
            // Low byte first: 52,738 is 0xCE02, stored as 02 CE.
            bytes[kBlockAlign] = static_cast<char>(*c.block_align & 0xFF);
            bytes[kBlockAlign + 1] = static_cast<char>(*c.block_align >> 8);
        }
        for (int i = 0; i < 4; ++i)
            bytes[kDataSize + i] = static_cast<char>(c.claimed_data >> (8 * i) & 0xFF);
        write_file(tmp / "hostile.wav", bytes);
        auto audio = audio::read_wav_mono(tmp / "hostile.wav");
        // A layout that cannot be decoded is still a successful read, with no samples, rather than
        // an error.
        ASSERT_TRUE(audio.ok()) << audio.error().chain();
        EXPECT_EQ(audio->samples.size(), c.samples);
    }
    // Both bounds cover all cases together. Reserving and filling what a claim of 0xFFFFFFF0 bytes
    // asks for would take almost 4 GiB, far beyond these 64 MiB.
    EXPECT_LT(testing_support::peak_memory_kib() - memory_before, 64u * 1024)
        << "KiB more at the peak";
    EXPECT_LT(testing_support::thread_cpu_time() - cpu_before, std::chrono::seconds(1));
}

}  // namespace
