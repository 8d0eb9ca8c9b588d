/*
 * Judges by a WAV's header whether the engine can read a source directly, and otherwise has ffmpeg
 * write a scratch copy. channels_apart compares the samples themselves, which shows whether taking
 * one channel through engine_copy would give something different from the other. Both tests give
 * false for a file they cannot open or parse, so engine_copy sends such a source to ffmpeg.
 */
#include "meet/engine_copy.h"

#include "audio/wav_format.h"
#include "audio/wav_read.h"
#include "capture/media.h"
#include "core/paths.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <system_error>
#include <vector>

namespace meet {

namespace fs = std::filesystem;

bool engine_takes_as_is(const fs::path& wav) {
    std::ifstream in(wav, std::ios::binary);
    if (!in)
        return false;
    auto header = audio::read_wav_header(in);
    if (!header)
        return false;
    bool pcm16 = header->format_tag == audio::wav_format::kPcm && header->bits == 16;
    bool float32 = header->format_tag == audio::wav_format::kFloat && header->bits == 32;
    return header->channels == 1 && header->sample_rate == 16000 && (pcm16 || float32);
}

bool channels_apart(const fs::path& wav) {
    std::ifstream in(wav, std::ios::binary);
    if (!in)
        return false;
    auto header = audio::read_wav_header(in);
    if (!header || header->channels != 2 || header->block_align == 0 ||
        header->block_align % 2 != 0)
        return false;
    // A 16-bit stereo frame has 4 bytes, 2 for each channel. Comparing bytes works for any sample
    // format, and a block of whole frames keeps a frame from straddling two full reads.
    const std::size_t frame = header->block_align;
    const std::size_t half = frame / 2;
    std::vector<char> block(frame * 4096);
    std::uint64_t left = header->data_bytes;
    while (left > 0 && in) {
        // Bounded by the data size, so chunks that follow the samples are not compared as sound.
        in.read(block.data(),
                static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), left)));
        const auto got = static_cast<std::size_t>(in.gcount());
        left -= std::min<std::uint64_t>(left, got);
        // An incomplete frame at the end of a short read is left out.
        for (std::size_t at = 0; at + frame <= got; at += frame) {
            if (std::memcmp(block.data() + at, block.data() + at + half, half) != 0)
                return true;
        }
        if (got == 0)
            break;
    }
    return false;
}

core::Result<engine::ScratchFile> engine_copy(const fs::path& source, std::optional<int> channel) {
    std::error_code ec;
    // A requested channel always needs a copy, even from a file the engine could read. A failed
    // existence query counts as missing.
    if (!fs::exists(source, ec) || (!channel && engine_takes_as_is(source)))
        return engine::ScratchFile();
    auto ffmpeg = paths::find_executable("ffmpeg");
    if (!ffmpeg)
        return core::AppError("ffmpeg binary not found");
    // Owns the path before ffmpeg runs, so an error return also removes whatever was written
    // there.
    engine::ScratchFile copy(paths::temp_wav_path());
    auto normalized =
        channel ? capture::media::normalize_channel(*ffmpeg, source, *channel, copy.path())
                : capture::media::normalize(*ffmpeg, source, copy.path());
    if (!normalized) {
        return std::move(normalized)
            .error()
            .context("cannot bring " + source.string() + " to 16 kHz mono for the engine");
    }
    return copy;
}

}  // namespace meet
