/*
 * Takes a download from its turn to the finished file. download_into_place runs the attempts, the
 * optional check and the rename in that order, and the first failure ends it, so a file that fails
 * its check never gets the final name here. The other functions serve a single attempt and are
 * called in the order head, status, body.
 */
#include "engine/file_download.h"

#include "engine/download_turn.h"

#include <fmt/format.h>

#include <system_error>

namespace engine::download {

asio::awaitable<core::Result<void>> download_into_place(const std::filesystem::path& final_file,
                                                        const FileDownload& download) {
    auto turn = co_await wait_for_download_turn(final_file);
    if (!turn)
        co_return std::move(turn).error();
    if (!*turn)
        co_return core::Ok{};  // a download that ran meanwhile put it in place
    auto downloaded = co_await with_retries(download.what, download.attempt);
    if (!downloaded)
        co_return std::move(downloaded).error();
    // Calling an empty std::function would throw, so a download without a check skips this step.
    if (download.check) {
        auto checked = co_await download.check();
        if (!checked)
            co_return std::move(checked).error();
    }
    std::error_code error;
    std::filesystem::rename(partial_path(final_file), final_file, error);
    if (error)
        co_return core::AppError::from(error).context(std::string(download.finalise_failure));
    co_return core::Ok{};
}

asio::awaitable<core::Result<FetchHead>> answer_head(Fetch& fetch, std::string_view failure) {
    // This consumes the first event of the fetch, so it has to run once, before receive_body reads
    // the rest.
    FetchEvent first = co_await fetch.next();
    if (first.kind == FetchEvent::Kind::Failed)
        co_return std::move(*first.error).context(std::string(failure));
    co_return std::move(first.head);
}

core::Result<void> accepted_status(std::string_view what, long status, std::string_view detail) {
    // The whole 4xx range is fatal, 429 included; a 503 or an unexpected 304 gives the plain error
    // below.
    if (status >= 400 && status < 500) {
        return core::AppError::typed(FatalDownloadError{
            fmt::format("{} rejected: HTTP {}{}", what, status_text(status), detail)});
    }
    if (status != 200 && status != 206)
        return core::AppError::format("{} returned an error status: HTTP {}", what, status);
    return core::Ok{};
}

asio::awaitable<core::Result<std::uint64_t>> receive_body(
    Fetch& fetch, PartialWriter& writer, std::uint64_t present, std::optional<std::uint64_t> limit,
    const std::function<void(std::uint64_t)>& progress, BodyWords words) {
    for (;;) {
        FetchEvent event = co_await fetch.next();
        if (event.kind == FetchEvent::Kind::Failed)
            co_return std::move(*event.error).context(std::string(words.downloading));
        if (event.kind == FetchEvent::Kind::End)
            break;
        auto written = writer.write(event.data);
        if (!written)
            co_return std::move(written).error().context(std::string(words.writing));
        present += event.data.size();
        progress(present);
        // The chunk is already written and counted when the limit is tested, so the result can
        // exceed it: with a limit of 100, 90 bytes present and a chunk of 20, the caller gets 110
        // and can tell that the body was too long.
        if (limit && present > *limit)
            break;  // too long already: no use reading on
    }
    // Closing can report a failure of its own, so the count is returned only after it succeeded.
    auto closed = writer.close();
    if (!closed)
        co_return std::move(closed).error();
    co_return present;
}

}  // namespace engine::download
