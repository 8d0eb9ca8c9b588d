/*
 * Downloads one catalogue model as a single transfer that can be continued. download_model finds
 * the address and hands attempt() to download_into_place as a step. Each attempt asks for the
 * bytes after those already in the partial file, checks the answer's status and range, opens the
 * file to match and receives the body. The file's length on disk is the only thing one attempt
 * leaves for the next, and it also decides at the end whether the download is whole.
 */
#include "engine/model_download.h"

#include "core/log.h"
#include "core/unicode.h"
#include "engine/file_download.h"
#include "engine/model_catalog.h"
#include "engine/model_progress.h"

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <optional>

namespace engine {

namespace {

using namespace download;

constexpr const char* kModelDownloadLog = "halvorn::engine";
constexpr std::uint64_t kProgressBytes = 2 * 1024 * 1024;
constexpr std::chrono::milliseconds kProgressInterval{500};

// Progress of a single file: whenever 2 MiB more have arrived or 500 ms have
// passed since the last event.
class ProgressPace {
  public:
    explicit ProgressPace(core::App& app) : app_(app) {}

    // Sends without asking whether an event is due, and starts both the byte and the time count
    // afresh from here.
    void send(std::uint64_t present, std::optional<std::uint64_t> total) {
        emit_download_progress(app_, present, total);
        last_bytes_ = present;
        last_time_ = std::chrono::steady_clock::now();
    }
    // After an event at 1 MiB the next is due at 3 MiB, or at the first call 500 ms later.
    void consider(std::uint64_t present, std::optional<std::uint64_t> total) {
        if (present >= last_bytes_ + kProgressBytes ||
            std::chrono::steady_clock::now() - last_time_ >= kProgressInterval)
            send(present, total);
    }

  private:
    core::App& app_;
    std::uint64_t last_bytes_ = 0;
    std::chrono::steady_clock::time_point last_time_;
};

// Where the body of an answer goes in the file, and the file's whole length
// when the answer tells it.
struct BodyPlace {
    std::uint64_t start = 0;
    std::optional<std::uint64_t> total;
};

class SingleFileDownload {
  public:
    SingleFileDownload(core::App& app, ModelHosts hosts, std::string url,
                       std::filesystem::path partial)
        : app_(app), hosts_(std::move(hosts)), url_(std::move(url)), partial_(std::move(partial)) {}

    // One attempt: continues from the partial file's length.
    asio::awaitable<core::Result<void>> attempt() {
        // Read anew on each attempt, since an earlier one may have added bytes or removed the
        // file.
        auto length = length_or_zero(partial_);
        if (!length)
            co_return std::move(length).error();
        std::uint64_t offset = *length;
        if (offset > 0)
            LOG_INFO(kModelDownloadLog, "resuming model download at {} bytes", offset);
        Fetch fetch(hosts_, url_, offset);
        auto head = co_await answer_head(fetch, "failed to start model download");
        if (!head)
            co_return std::move(head).error();
        // Checked before the file is opened, because Restart empties it: an answer refused for its
        // status must not cost the bytes already there.
        auto place = body_place(*head, offset);
        if (!place)
            co_return std::move(place).error();
        // A server may ignore the range and send the whole file with status 200. The file is then
        // emptied and the body starts at 0, as appending would repeat its beginning. An offset of
        // 0 restarts too, since Resume does not create a missing file.
        bool resumed = offset > 0 && head->status == 206;
        auto writer = PartialWriter::open(
            partial_, resumed ? PartialWriter::Mode::Resume : PartialWriter::Mode::Restart);
        if (!writer) {
            std::string what =
                resumed ? fmt::format("failed to reopen {} for resume",
                                      core::unicode::path_text(partial_))
                        : fmt::format("failed to create {}", core::unicode::path_text(partial_));
            co_return std::move(writer).error().context(std::move(what));
        }
        co_return co_await receive(fetch, *writer, *place);
    }

  private:
    // The answer's status and range checked: where its body goes, or the
    // attempt's error.
    core::Result<BodyPlace> body_place(const FetchHead& head, std::uint64_t offset) {
        long status = head.status;
        // The server has no bytes from this offset on, as when the partial file is already as long
        // as the one offered. Asking again from there would get the same answer, so the file is
        // removed and the next attempt starts from 0.
        if (status == 416) {
            remove_quietly(partial_);
            return core::AppError("discarded a stale partial download (HTTP 416)");
        }
        ORVEL_TRY_VOID(accepted_status("model download", status));
        BodyPlace place;
        if (status == 206) {
            // A part of the file must start exactly where the file ends.
            std::optional<ContentRange> range;
            if (head.content_range)
                range = parse_content_range(*head.content_range);
            // With 1000 bytes on disk, a body starting at 900 would be appended in the wrong place
            // and spoil the file. A missing or unreadable Content-Range is refused as well.
            if (!range || range->first != offset) {
                remove_quietly(partial_);
                return core::AppError::format(
                    "discarded a partial download: asked for the bytes from {} on, got "
                    "Content-Range \"{}\"",
                    offset, head.content_range.value_or(""));
            }
            place.start = offset;
            place.total = range->complete;
        }
        // Content-Length counts this answer's bytes only, so the start is added: 1000 bytes
        // present and 500 announced make a total of 1500. A sum of 0 leaves the total unknown.
        if (!place.total && head.content_length && place.start + *head.content_length != 0)
            place.total = place.start + *head.content_length;
        return place;
    }

    // Reports the starting length, lets receive_body fill the file, then judges the result by the
    // file's length on disk.
    asio::awaitable<core::Result<void>> receive(Fetch& fetch, PartialWriter& writer,
                                                const BodyPlace& place) {
        ProgressPace pace(app_);
        pace.send(place.start, place.total);
        // Refers to locals of this coroutine, which stay alive while receive_body is awaited.
        const std::function<void(std::uint64_t)> progress = [&](std::uint64_t present) {
            pace.consider(present, place.total);
        };
        const BodyWords words{"error while downloading model", "error writing model file"};
        auto received =
            co_await receive_body(fetch, writer, place.start, place.total, progress, words);
        if (!received)
            co_return std::move(received).error();
        auto length = length_or_zero(partial_);
        if (!length)
            co_return std::move(length).error();
        // A short file is kept, so that a later attempt can continue it.
        if (place.total && *length < *place.total)
            co_return core::AppError::format("model download incomplete: {}/{} bytes", *length,
                                             *place.total);
        // Appending cannot mend a file that is too long, so it is removed.
        if (place.total && *length > *place.total) {
            remove_quietly(partial_);
            co_return core::AppError::format("model download oversized: {}/{} bytes", *length,
                                             *place.total);
        }
        // Without a known total the two checks above do not apply, and an empty file would pass as
        // a model.
        if (*length == 0)
            co_return core::AppError("model download received no data");
        // Sent past the pace, so the last event shows the final length. With no known total the
        // length stands in for it, which makes the percentage 100.
        pace.send(*length, place.total.value_or(*length));
        co_return core::Ok{};
    }

    core::App& app_;
    ModelHosts hosts_;
    std::string url_;
    std::filesystem::path partial_;
};

}  // namespace

asio::awaitable<core::Result<void>> download_model(core::App& app, std::string model_id,
                                                   std::filesystem::path final_file) {
    ModelHosts hosts = model_hosts(app);
    // Has to come before `hosts` is moved into the download below.
    auto url = catalogue_url(hosts, model_id);
    if (!url)
        co_return core::AppError(model_id + " is not a model Orvel offers");
    LOG_INFO(kModelDownloadLog, "downloading model {} from {}", model_id, *url);
    SingleFileDownload download(app, std::move(hosts), std::move(*url), partial_path(final_file));
    // The step refers to `download`, which lives in this coroutine's frame until
    // download_into_place is done.
    const FileDownload steps{"model download",
                             [&download] { return download.attempt(); },
                             {},
                             "failed to finalise downloaded model"};
    auto placed = co_await download_into_place(final_file, steps);
    if (!placed)
        co_return std::move(placed).error();
    LOG_INFO(kModelDownloadLog, "model {} downloaded to {}", model_id,
             core::unicode::path_text(final_file));
    co_return core::Ok{};
}

}  // namespace engine
