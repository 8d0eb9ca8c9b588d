// Recordings longer than a RIFF header can describe (4 GiB): after the writer
// has finished, the header is rewritten to the largest whole number of frames
// that fits, so readers see a valid file; the rest stays after the data. And
// recordings whose writer never finished: the header is made to describe the
// frames the file holds.
#pragma once

#include "core/error.h"

#include <cstdint>
#include <filesystem>

namespace audio {

// Whether a recording of this many data bytes needs the patch.
bool wav_needs_header_patch(std::uint64_t data_bytes);

// Rewrites the RIFF and data sizes of an oversized file in place; a file
// whose length fits is left unchanged. Logs INFO with `data_bytes` when it
// patched.
core::Result<void> patch_oversized_wav_header(const std::filesystem::path& path,
                                              std::uint16_t block_align, std::uint64_t data_bytes);

// Rewrites the RIFF and data sizes of a file whose writer never finished (a
// killed recording's header still says 0) to the whole frames that follow
// the header, capped as above. Gives the data size now written.
core::Result<std::uint64_t> patch_wav_header_to_length(const std::filesystem::path& path);

// The bytes of the whole frames a file holds after its header, whatever its
// header says (a killed recorder never wrote its sizes): 0 for a recording
// that holds no sample. Reads the file only.
core::Result<std::uint64_t> wav_data_bytes_held(const std::filesystem::path& path);

}  // namespace audio
