/*
 * Converts pending-work items between JSON and PendingWork, and keeps the current list of each
 * window. The registry's methods take the same mutex, so set, drop and all may be called from
 * different threads.
 */
#include "desktop/pending_work.h"

#include "core/json_read.h"

#include <array>
#include <string_view>

namespace tray {

namespace {

constexpr std::array<std::string_view, 4> kPendingWorkKinds{"meeting-lines", "meeting-save",
                                                            "dictation-save", "library-edit"};

}  // namespace

core::Result<PendingWork> PendingWork::from_json(const core::Json& value) {
    auto reader = ORVEL_TRY(core::JsonObjectReader::open(value, "pending work"));
    PendingWork work;
    work.kind = ORVEL_TRY(reader.required<std::string>("kind"));
    work.label = ORVEL_TRY(reader.required<std::string>("label"));
    // Runs after both reads, so that any key left over is one this format does not know.
    ORVEL_TRY_VOID(reader.finish_no_unknown_keys());
    bool known = false;
    for (auto kind : kPendingWorkKinds)
        known |= work.kind == kind;
    if (!known)
        return core::AppError::format("pending work: unknown kind \"{}\"", work.kind);
    return work;
}

core::Json PendingWork::to_json() const {
    core::Json json = core::Json::object();
    json["kind"] = kind;
    json["label"] = label;
    return json;
}

void PendingWorkRegistry::set(const std::string& window, std::vector<PendingWork> items) {
    std::lock_guard lock(mutex_);
    // An empty list is erased rather than stored, so the map holds only windows with work.
    if (items.empty())
        by_window_.erase(window);
    else
        by_window_[window] = std::move(items);
}

void PendingWorkRegistry::drop(const std::string& window) {
    std::lock_guard lock(mutex_);
    by_window_.erase(window);
}

std::vector<PendingWork> PendingWorkRegistry::all() const {
    std::lock_guard lock(mutex_);
    // Items are copied under the lock, so the caller's result is unaffected by later changes;
    // within a window they keep the order given to set.
    std::vector<PendingWork> out;
    for (const auto& [window, items] : by_window_)
        out.insert(out.end(), items.begin(), items.end());
    return out;
}

}  // namespace tray
