// The steps every download of a file into the models folder takes: its turn,
// attempts on the partial file with retries, a check of the whole file, the
// rename into place; and within an attempt, the answer's head and status
// checked and its body written to the partial file.
#pragma once

#include "core/error.h"
#include "engine/download_attempts.h"
#include "engine/download_fetch.h"
#include "engine/partial_file.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace engine::download {

// Checks the whole partial file before it is put in place.
using WholeFileCheck = std::function<asio::awaitable<core::Result<void>>()>;

struct FileDownload {
    std::string_view what;              // "model download": retries are logged under it
    Attempt attempt;                    // one attempt on the partial file
    WholeFileCheck check;               // may be empty
    std::string_view finalise_failure;  // the context of a failed rename
};

// Waits for the turn of `final_file`'s partial file (done at once when a
// download that ran meanwhile put `final_file` in place), runs the attempts
// with retries, checks the whole file and renames it to `final_file`.
asio::awaitable<core::Result<void>> download_into_place(const std::filesystem::path& final_file,
                                                        const FileDownload& download);

// The head of the fetch's answer, or its failure with `failure` as context.
asio::awaitable<core::Result<FetchHead>> answer_head(Fetch& fetch, std::string_view failure);

// A client-error status ends the download ("{what} rejected: HTTP 404 Not
// Found{detail}", a FatalDownloadError); any other but 200 and 206 ends the
// attempt ("{what} returned an error status: HTTP {status}").
core::Result<void> accepted_status(std::string_view what, long status,
                                   std::string_view detail = "");

// What a body's errors say: "error while downloading model", "error writing
// model file".
struct BodyWords {
    std::string_view downloading;
    std::string_view writing;
};

// Writes the answer's chunks to `writer` up to its end, or until more than
// `limit` bytes are present; calls `progress` with the bytes present after
// each chunk; closes the writer. The bytes present at the end (`present` at
// the start).
asio::awaitable<core::Result<std::uint64_t>> receive_body(
    Fetch& fetch, PartialWriter& writer, std::uint64_t present, std::optional<std::uint64_t> limit,
    const std::function<void(std::uint64_t)>& progress, BodyWords words);

}  // namespace engine::download
