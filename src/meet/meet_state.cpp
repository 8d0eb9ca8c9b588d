/*
 * Keeps one speaker timeline per meeting and finds it again by current slot, capture id or file.
 * open_timeline puts the same handle in the current slot and in a bounded list, so a pause or
 * close made through the slot also shows in the list. Lookups copy the handle out under the slot's
 * or list's lock; the timeline's own lock is taken afterwards, so the two are not held together.
 */
#include "meet/meet_state.h"

#include "core/log.h"
#include "meet/link_listener.h"

#include <algorithm>

namespace meet {

namespace {

constexpr const char* kMeetStateLog = "halvorn::meet";

}  // namespace

std::int64_t now_ms() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : ms;
}

std::optional<std::string> self_name(MeetState& state) {
    auto name = state.self_name->lock();
    return *name;
}

void emit_title(const core::App& app, const std::string& title) {
    app.emit("meet:title", core::Json{{"title", title}});
}

void emit_paired(const core::App& app) {
    app.emit("meet:paired", core::Json::object());
}

void emit_self_name(const core::App& app, const std::string& name) {
    app.emit("meet:self-name", core::Json{{"name", name}});
}

void open_timeline(MeetState& state, core::App& app, std::uint64_t capture_id, bool auto_start) {
    std::int64_t now = now_ms();
    // The temporary lock ends with this statement, so the rest works on a copy of the title.
    std::optional<std::string> title = *state.title->lock();

    // The title is set before the timeline is published, so a reader of the current slot cannot
    // find it still missing a known title.
    auto timeline = std::make_shared<core::PoisonMutex<SpeakerTimeline>>(SpeakerTimeline(now));
    if (title)
        (*timeline->lock()).set_title(*title);
    *state.timeline->lock() = timeline;
    {
        auto meetings = state.meetings.lock();
        meetings->push_back({capture_id, timeline, {}});
        // Drops the oldest meeting once a ninth is added. Its timeline lives on for as long as
        // someone still holds the handle.
        while (meetings->size() > kKeptMeetingTimelines)
            meetings->pop_front();
    }
    state.auto_started.store(auto_start);

    if (auto_start)
        LOG_INFO(kMeetStateLog, "meet: auto-start → started");
    bool name_known = self_name(state).has_value();
    LOG_INFO(kMeetStateLog, "meet: meeting timeline opened (user's own name {}, meeting title {})",
             name_known ? "known" : "not known yet", title ? "known" : "not known yet");
    if (title)
        emit_title(app, *title);
    // Runs last, after the locks taken above have been released.
    ensure_listener(state, app);
}

void close_timeline(MeetState& state) {
    state.auto_started.store(false);
    if (auto timeline = current_timeline(state))
        timeline->lock()->close();
}

void remember_meeting_files(MeetState& state, std::uint64_t capture_id,
                            std::vector<std::filesystem::path> files) {
    auto meetings = state.meetings.lock();
    // A capture that was never opened here, or has already been dropped from the list, matches
    // nothing, and its files are not kept.
    for (auto& meeting : *meetings) {
        if (meeting.capture_id == capture_id)
            meeting.files = std::move(files);
    }
}

void pause_timeline(MeetState& state) {
    if (auto timeline = current_timeline(state))
        timeline->lock()->pause(now_ms());
}

void resume_timeline(MeetState& state) {
    if (auto timeline = current_timeline(state))
        timeline->lock()->resume(now_ms());
}

TimelineHandle current_timeline(MeetState& state) {
    auto slot = state.timeline->lock();
    // An empty slot becomes a null handle, so callers test one thing before locking.
    return slot->value_or(nullptr);
}

TimelineHandle timeline_of_capture(MeetState& state, std::uint64_t capture_id) {
    auto meetings = state.meetings.lock();
    for (const auto& meeting : *meetings) {
        if (meeting.capture_id == capture_id)
            return meeting.timeline;
    }
    return nullptr;
}

TimelineHandle timeline_of_files(MeetState& state,
                                 const std::vector<std::filesystem::path>& files) {
    auto meetings = state.meetings.lock();
    // Newest first.
    for (auto meeting = meetings->rbegin(); meeting != meetings->rend(); ++meeting) {
        for (const auto& file : files) {
            // Paths are compared by their spelling, without asking the file system: a/b and a/./b
            // do not match.
            if (std::find(meeting->files.begin(), meeting->files.end(), file) !=
                meeting->files.end())
                return meeting->timeline;
        }
    }
    return nullptr;
}

std::optional<std::pair<std::int32_t, std::string>> dominant_speaker(const TimelineHandle& timeline,
                                                                     std::int64_t from_cs,
                                                                     std::int64_t to_cs) {
    if (!timeline)
        return std::nullopt;
    auto held = timeline->lock();
    if (held.poisoned())
        return std::nullopt;
    return held->dominant_speaker(from_cs, to_cs);
}

}  // namespace meet
