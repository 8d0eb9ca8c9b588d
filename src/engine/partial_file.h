// The partial file a download writes before it is renamed into place.
#pragma once

#include "core/error.h"

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace engine::download {

// The final file's path with its extension replaced by "part".
std::filesystem::path partial_path(const std::filesystem::path& final_file);

// The file's length; 0 when it does not exist.
core::Result<std::uint64_t> length_or_zero(const std::filesystem::path& file);

// Cuts the file to `length` bytes.
core::Result<void> cut_file(const std::filesystem::path& file, std::uint64_t length);

// Deletes the file; a failure is ignored.
void remove_quietly(const std::filesystem::path& file);

// A partial file open for writing at its end.
class PartialWriter {
  public:
    enum class Mode {
        Resume,          // append to the existing file
        AppendOrCreate,  // append, creating the file when missing
        Restart,         // create the file, or empty the existing one
    };

    static core::Result<PartialWriter> open(const std::filesystem::path& file, Mode mode);

    PartialWriter(PartialWriter&& other) noexcept;
    PartialWriter& operator=(PartialWriter&&) = delete;
    ~PartialWriter();

    // Writes all of `bytes`.
    core::Result<void> write(std::string_view bytes);
    // Flushes the file to disk and closes it.
    core::Result<void> close();

  private:
    explicit PartialWriter(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace engine::download
