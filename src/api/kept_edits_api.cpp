/*
 * Passes the page's unsaved edits to the shared KeptEdits store and reads them back. Each handler
 * builds a job that holds the store and its input, then awaits it on the blocking pool, so the
 * store's work does not hold up the calling thread. Failures are logged with their whole error
 * chain and answered as command errors.
 */
#include "api/kept_edits_api.h"

#include "core/log.h"
#include "library/kept_edits.h"

#include <fmt/format.h>

namespace api::kept_edits_api {

namespace {

constexpr const char* kKeptEditsApiLog = "halvorn::api::kept_edits_api";

asio::awaitable<core::CommandResult> keep_edits(core::Call& call) {
    // The arguments are read before the job is queued and captured by value, so the job itself
    // never touches `call` from the pool's thread.
    auto keep = [kept = call.state<library::KeptEdits>("kept"),
                 edits =
                     call.arg<std::vector<library::KeptEdit>>("edits")]() -> core::CommandResult {
        if (auto replaced = kept->replace(edits); !replaced) {
            LOG_WARN(kKeptEditsApiLog, "{} unsaved edit(s) could not be kept: {}", edits.size(),
                     replaced.error().chain());
            return api::command_error(
                "edits_not_kept",
                fmt::format("ORVEL couldn't keep your changes for the next start: {}",
                            replaced.error().message()));
        }
        return core::Json(nullptr);
    };
    // The job is a named variable moved in, not a lambda written inside the co_await expression,
    // for the g++ 12 reason noted in library_api.cpp.
    co_return co_await call.app().runtime().run_blocking(std::move(keep));
}

asio::awaitable<core::CommandResult> kept_edits(core::Call& call) {
    auto read = [kept = call.state<library::KeptEdits>("kept")]() -> core::CommandResult {
        auto edits = kept->read();
        if (!edits) {
            LOG_WARN(kKeptEditsApiLog, "the unsaved edits could not be read: {}",
                     edits.error().chain());
            return api::internal_error(edits.error());
        }
        // Made an array up front, so that no kept edits answers [] and not null.
        core::Json list = core::Json::array();
        for (const auto& edit : *edits)
            list.push_back(edit.to_json());
        if (!edits->empty())
            LOG_INFO(kKeptEditsApiLog, "{} unsaved edit(s) kept from before handed to the page",
                     edits->size());
        return list;
    };
    co_return co_await call.app().runtime().run_blocking(std::move(read));
}

}  // namespace

void add_kept_edits_commands(core::CommandTable& table) {
    table.add_async("library_keep_edits", keep_edits);
    table.add_async("library_kept_edits", kept_edits);
}

}  // namespace api::kept_edits_api
