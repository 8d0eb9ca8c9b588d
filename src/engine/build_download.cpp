/*
 * Fetches a build made of several part files into one partial file, resuming from the length
 * already on disk. The length of that file is the only record of progress, so whatever fails a
 * check is cut off or removed before the error is returned; otherwise the next attempt would take
 * it for finished. download_build hands attempt() and a check of the whole file to
 * download_into_place, which puts the result in its final place.
 */
#include "engine/build_download.h"

#include "core/log.h"
#include "engine/file_digest.h"
#include "engine/file_download.h"
#include "engine/model_catalog.h"
#include "engine/model_progress.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>

namespace engine {

namespace {

using namespace download;

constexpr const char* kBuildDownloadLog = "halvorn::engine";
constexpr std::chrono::milliseconds kProgressInterval{500};

// Keeps the build by reference, so the caller's ModelBuild must outlive the object; download_build
// holds it as its own parameter for the whole download.
class BuildDownload {
  public:
    BuildDownload(core::App& app, ModelHosts hosts, const ModelBuild& build,
                  std::filesystem::path partial)
        : app_(app), hosts_(std::move(hosts)), build_(build), partial_(std::move(partial)) {}

    // One attempt: the parts not yet complete in the partial file, in order.
    asio::awaitable<core::Result<void>> attempt() {
        auto length = length_or_zero(partial_);
        if (!length)
            co_return std::move(length).error();
        std::uint64_t present = *length;
        // More bytes than the build has cannot be a valid beginning of it. The file is removed, so
        // the next attempt starts from zero.
        if (present > build_.size) {
            remove_quietly(partial_);
            co_return core::AppError("discarded an oversized partial build download");
        }
        std::uint64_t start = 0;
        for (const BuildPart& part : build_.parts) {
            std::uint64_t end = start + part.size;
            // Parts that end within the present bytes are skipped by length alone. With parts of
            // 100 and 50 bytes and 120 present, the first is skipped and the second is resumed 20
            // bytes in.
            if (end > present) {
                auto fetched = co_await fetch_part(part, start, present);
                if (!fetched)
                    co_return std::move(fetched).error();
                present = end;
            }
            start = end;
        }
        // The events during a transfer are spaced out and may stop short of the end, so the full
        // size is announced here.
        emit_download_progress(app_, build_.size, build_.size);
        co_return core::Ok{};
    }

  private:
    // Brings the part from `present` (inside it) to its end and checks it.
    asio::awaitable<core::Result<void>> fetch_part(const BuildPart& part, std::uint64_t start,
                                                   std::uint64_t present) {
        std::uint64_t end = start + part.size;
        // Each part has its own URL, so the offset asked for counts from the start of the part:
        // 120 bytes present and a part starting at 100 give 20.
        std::uint64_t already = present - start;
        Fetch fetch(hosts_, build_part_url(hosts_, part.file), already);
        auto head = co_await answer_head(fetch, "failed to start the build download");
        if (!head)
            co_return std::move(head).error();
        long status = head->status;
        const std::string detail = fmt::format(" for {}", part.file);
        if (auto accepted = accepted_status("build download", status, detail); !accepted)
            co_return std::move(accepted).error();
        // Appending bytes from another offset would misplace them. The part is cut back to its
        // start, so the next attempt asks for it whole.
        if (status == 206 && !starts_at(*head, already)) {
            auto cut = cut_file(partial_, start);
            if (!cut)
                co_return std::move(cut).error();
            co_return core::AppError::format(
                "{} answered from the wrong place: asked for the bytes from {} on, got "
                "Content-Range \"{}\"",
                part.file, already, head->content_range.value_or(""));
        }
        if (already > 0 && status != 206) {
            // The server sent the whole part: it replaces what was there.
            auto cut = cut_file(partial_, start);
            if (!cut)
                co_return std::move(cut).error();
            present = start;
        }
        // Opened after any cut, so that appending begins at the new end of the file.
        auto writer = PartialWriter::open(partial_, PartialWriter::Mode::AppendOrCreate);
        if (!writer)
            co_return std::move(writer).error();

        // Starting from now holds back the first event for at least one interval.
        auto last_event = std::chrono::steady_clock::now();
        const std::function<void(std::uint64_t)> progress = [&](std::uint64_t now_present) {
            auto now = std::chrono::steady_clock::now();
            if (now - last_event >= kProgressInterval) {
                emit_download_progress(app_, now_present, build_.size);
                last_event = now;
            }
        };
        const BodyWords words{"error while downloading the build", "error writing the build"};
        // Positions here count within the joined file, not the part, which lets progress be
        // reported against the size of the whole build.
        auto received = co_await receive_body(fetch, *writer, present, end, progress, words);
        if (!received)
            co_return std::move(received).error();
        present = *received;

        // A part that is too short keeps its bytes and is resumed by the next attempt; one that is
        // too long is cut back to its start.
        if (present != end) {
            if (present > end) {
                auto cut = cut_file(partial_, start);
                if (!cut)
                    co_return std::move(cut).error();
            }
            co_return core::AppError::format("{} incomplete: {}/{} bytes", part.file, present, end);
        }
        // Covers the part from its first byte, including bytes left by an earlier run.
        auto digest = co_await hash_file_range(app_.runtime(), partial_, start, part.size);
        if (!digest)
            co_return std::move(digest).error();
        // Without the cut the part would have its full length and be skipped next time. Parts
        // before it are kept.
        if (*digest != part.sha256) {
            auto cut = cut_file(partial_, start);
            if (!cut)
                co_return std::move(cut).error();
            co_return core::AppError::format("{} did not match its checksum; downloading it again",
                                             part.file);
        }
        co_return core::Ok{};
    }

    // Whether a partial answer starts at the byte of the part asked for.
    static bool starts_at(const FetchHead& head, std::uint64_t offset) {
        // A 206 answer without a readable Content-Range counts as starting in the wrong place.
        if (!head.content_range)
            return false;
        auto range = parse_content_range(*head.content_range);
        return range && range->first == offset;
    }

    core::App& app_;
    ModelHosts hosts_;
    const ModelBuild& build_;
    std::filesystem::path partial_;
};

}  // namespace

asio::awaitable<core::Result<void>> download_build(core::App& app, ModelBuild build,
                                                   std::filesystem::path final_file) {
    if (!has_digests(build)) {
        co_return core::AppError::format(
            "the {} build cannot be verified: this program was built without its checksums",
            build.id);
    }
    LOG_INFO(kBuildDownloadLog, "downloading the {} build ({} parts)", build.id,
             build.parts.size());
    std::filesystem::path partial = partial_path(final_file);
    BuildDownload download(app, model_hosts(app), build, partial);
    // Filled by the check below and read only after the file was placed, for the closing log line.
    std::string verified;
    const FileDownload steps{
        "build download", [&download] { return download.attempt(); },
        [&]() -> asio::awaitable<core::Result<void>> {
            // Needed even though parts are checked singly, because attempt() does not hash the
            // parts it skips.
            auto digest = co_await hash_file_range(app.runtime(), partial, 0, build.size);
            if (!digest)
                co_return std::move(digest).error();
            if (*digest != build.sha256) {
                // At full length no part would be fetched again, so a bad file left here would
                // fail every later try.
                remove_quietly(partial);
                co_return core::AppError::format(
                    "the downloaded {} does not match its checksum; nothing was installed",
                    build.id);
            }
            verified = std::move(*digest);
            co_return core::Ok{};
        },
        "failed to finalise the downloaded build"};
    auto placed = co_await download_into_place(final_file, steps);
    if (!placed)
        co_return std::move(placed).error();
    LOG_INFO(kBuildDownloadLog, "{} downloaded and verified ({})", build.id,
             verified.substr(0, 12));
    co_return core::Ok{};
}

}  // namespace engine
