#include "engine/build_download.h"

#include "core/log.h"
#include "engine/download_attempts.h"
#include "engine/download_fetch.h"
#include "engine/download_turn.h"
#include "engine/file_digest.h"
#include "engine/model_catalog.h"
#include "engine/model_progress.h"
#include "engine/partial_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <system_error>

namespace engine {

namespace {

using namespace download;

constexpr const char* kBuildDownloadLog = "halvorn::engine";
constexpr std::chrono::milliseconds kProgressInterval{500};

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
        if (present > build_.size) {
            remove_quietly(partial_);
            co_return core::AppError("discarded an oversized partial build download");
        }
        std::uint64_t start = 0;
        for (const BuildPart& part : build_.parts) {
            std::uint64_t end = start + part.size;
            if (end > present) {
                auto fetched = co_await fetch_part(part, start, present);
                if (!fetched)
                    co_return std::move(fetched).error();
                present = end;
            }
            start = end;
        }
        emit_download_progress(app_, build_.size, build_.size);
        co_return core::Ok{};
    }

  private:
    // Brings the part from `present` (inside it) to its end and checks it.
    asio::awaitable<core::Result<void>> fetch_part(const BuildPart& part, std::uint64_t start,
                                                   std::uint64_t present) {
        std::uint64_t end = start + part.size;
        std::uint64_t already = present - start;
        Fetch fetch(hosts_, build_part_url(hosts_, part.file), already);
        FetchEvent first = co_await fetch.next();
        if (first.kind == FetchEvent::Kind::Failed)
            co_return std::move(*first.error).context("failed to start the build download");
        long status = first.head.status;
        if (status >= 400 && status < 500) {
            co_return core::AppError::typed(FatalDownloadError{fmt::format(
                "build download rejected: HTTP {} for {}", status_text(status), part.file)});
        }
        if (status != 200 && status != 206)
            co_return core::AppError::format("build download returned an error status: HTTP {}",
                                             status);
        if (status == 206 && !starts_at(first.head, already)) {
            auto cut = cut_file(partial_, start);
            if (!cut)
                co_return std::move(cut).error();
            co_return core::AppError::format(
                "{} answered from the wrong place: asked for the bytes from {} on, got "
                "Content-Range \"{}\"",
                part.file, already, first.head.content_range.value_or(""));
        }
        if (already > 0 && status != 206) {
            // The server sent the whole part: it replaces what was there.
            auto cut = cut_file(partial_, start);
            if (!cut)
                co_return std::move(cut).error();
            present = start;
        }
        auto writer = PartialWriter::open(partial_, PartialWriter::Mode::AppendOrCreate);
        if (!writer)
            co_return std::move(writer).error();

        auto last_event = std::chrono::steady_clock::now();
        for (;;) {
            FetchEvent event = co_await fetch.next();
            if (event.kind == FetchEvent::Kind::Failed)
                co_return std::move(*event.error).context("error while downloading the build");
            if (event.kind == FetchEvent::Kind::End)
                break;
            auto written = writer->write(event.data);
            if (!written)
                co_return std::move(written).error().context("error writing the build");
            present += event.data.size();
            auto now = std::chrono::steady_clock::now();
            if (now - last_event >= kProgressInterval) {
                emit_download_progress(app_, present, build_.size);
                last_event = now;
            }
            if (present > end)
                break;  // too long already: no use reading on
        }
        auto closed = writer->close();
        if (!closed)
            co_return std::move(closed).error();

        if (present != end) {
            if (present > end) {
                auto cut = cut_file(partial_, start);
                if (!cut)
                    co_return std::move(cut).error();
            }
            co_return core::AppError::format("{} incomplete: {}/{} bytes", part.file, present, end);
        }
        auto digest = co_await hash_file_range(app_.runtime(), partial_, start, part.size);
        if (!digest)
            co_return std::move(digest).error();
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
    auto turn = co_await wait_for_download_turn(final_file);
    if (!turn)
        co_return std::move(turn).error();
    if (!*turn)
        co_return core::Ok{};  // a download that ran meanwhile put it in place
    std::filesystem::path partial = partial_path(final_file);
    std::error_code error;
    BuildDownload download(app, model_hosts(app), build, partial);
    Attempt attempt = [&download] { return download.attempt(); };
    auto downloaded = co_await with_retries("build download", std::move(attempt));
    if (!downloaded)
        co_return std::move(downloaded).error();

    auto digest = co_await hash_file_range(app.runtime(), partial, 0, build.size);
    if (!digest)
        co_return std::move(digest).error();
    if (*digest != build.sha256) {
        remove_quietly(partial);
        co_return core::AppError::format(
            "the downloaded {} does not match its checksum; nothing was installed", build.id);
    }
    std::filesystem::rename(partial, final_file, error);
    if (error)
        co_return core::AppError::from(error).context("failed to finalise the downloaded build");
    LOG_INFO(kBuildDownloadLog, "{} downloaded and verified ({})", build.id, digest->substr(0, 12));
    co_return core::Ok{};
}

}  // namespace engine
