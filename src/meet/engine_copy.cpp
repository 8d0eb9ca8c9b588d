#include "meet/engine_copy.h"

#include "audio/wav_format.h"
#include "audio/wav_read.h"
#include "capture/media.h"
#include "core/paths.h"

#include <fstream>
#include <system_error>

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

core::Result<engine::ScratchFile> engine_copy(const fs::path& source) {
    std::error_code ec;
    if (!fs::exists(source, ec) || engine_takes_as_is(source))
        return engine::ScratchFile();
    auto ffmpeg = paths::find_executable("ffmpeg");
    if (!ffmpeg)
        return core::AppError("ffmpeg binary not found");
    engine::ScratchFile copy(paths::temp_wav_path());
    auto normalized = capture::media::normalize(*ffmpeg, source, copy.path());
    if (!normalized) {
        return std::move(normalized)
            .error()
            .context("cannot bring " + source.string() + " to 16 kHz mono for the engine");
    }
    return copy;
}

}  // namespace meet
