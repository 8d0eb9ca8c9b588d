/*
 * Turns wall-clock speaker reports into marks in meeting time and works out who spoke longest in a
 * stretch of it. Pauses are taken out as a mark is stored, so push, pause and resume must come in
 * the order things happened. A mark lasts until the next one by time, or to the end of the
 * stretch.
 */
#include "meet/meet_timeline.h"

#include "meet/meet_text.h"

#include <algorithm>
#include <functional>

namespace meet {

void SpeakerTimeline::push(std::string_view name, std::int64_t ts_ms) {
    if (!open_ || entries_.size() >= kTimelineCapacity)
        return;
    std::int64_t t = ts_ms;
    if (paused_since_)
        t = std::min(ts_ms, *paused_since_);
    // Reports from the extension's clock may be far from ours: no overflow.
    std::int64_t offset_ms = 0;
    // Started at 1,000 with 2,000 paused, a report at 8,000 gives 5,000 ms, stored as 500 cs.
    if (__builtin_sub_overflow(t, start_ms_, &offset_ms) ||
        __builtin_sub_overflow(offset_ms, paused_ms_, &offset_ms)) {
        offset_ms = t < start_ms_ ? 0 : INT64_MAX;
    }
    entries_.push_back({trimmed_name(name, kNameChars), std::max<std::int64_t>(offset_ms / 10, 0)});
}

bool SpeakerTimeline::set_title(const std::string& title) {
    if (!open_ || title_ == title)
        return false;
    title_ = title;
    return true;
}

std::optional<std::pair<std::int32_t, std::string>> SpeakerTimeline::dominant_speaker(
    std::int64_t from_cs, std::int64_t to_cs) {
    if (entries_.empty() || to_cs <= from_cs)
        return std::nullopt;
    std::vector<std::reference_wrapper<const TimelineEntry>> order(entries_.begin(),
                                                                   entries_.end());
    // Of marks at the same time, the last stored keeps the stretch, as those before it get zero
    // length.
    std::stable_sort(
        order.begin(), order.end(),
        [](const TimelineEntry& a, const TimelineEntry& b) { return a.at_cs < b.at_cs; });

    std::vector<std::pair<const std::string*, std::int64_t>> totals;
    for (std::size_t k = 0; k < order.size(); ++k) {
        const TimelineEntry& entry = order[k];
        std::int64_t end = k + 1 < order.size() ? order[k + 1].get().at_cs : to_cs;
        // For 100 to 300, a mark at 50 followed by one at 180 counts 180 - 100 = 80.
        std::int64_t overlap = std::min(to_cs, end) - std::max(from_cs, entry.at_cs);
        // An unnamed mark still ends the turn before it, but counts for nobody.
        if (overlap <= 0 || entry.name.empty())
            continue;
        auto found = std::find_if(totals.begin(), totals.end(),
                                  [&](const auto& total) { return *total.first == entry.name; });
        if (found == totals.end())
            totals.emplace_back(&entry.name, overlap);
        else
            found->second += overlap;
    }
    if (totals.empty())
        return std::nullopt;
    auto winner = totals.begin();
    for (auto it = totals.begin(); it != totals.end(); ++it) {
        // On a tie the name heard first in the stretch wins.
        if (it->second > winner->second)
            winner = it;
    }
    const std::string& name = *winner->first;
    auto known = std::find(names_.begin(), names_.end(), name);
    if (known == names_.end())
        known = names_.insert(names_.end(), name);
    // Names are only appended to the table, so an id once given keeps its name.
    return std::pair{static_cast<std::int32_t>(known - names_.begin()) + 2, name};
}

void SpeakerTimeline::pause(std::int64_t now_ms) {
    if (!paused_since_)
        paused_since_ = now_ms;
}

void SpeakerTimeline::resume(std::int64_t now_ms) {
    if (paused_since_ && now_ms > *paused_since_)
        paused_ms_ += now_ms - *paused_since_;
    paused_since_.reset();
}

}  // namespace meet
