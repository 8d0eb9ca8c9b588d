/*
 * Joins the speech spans of a recording into one shorter buffer and notes which cut time belongs
 * to which recording time. The constructor fills samples_ and map_ side by side, and to_recording
 * then interpolates between neighbouring points of map_. Spans must come in time order for the
 * recording times to ascend along with the cut ones.
 */
#include "speech_audio.h"

#include "wav.h"

#include <algorithm>
#include <cmath>

namespace kesto {
namespace {

constexpr double kOverlapSeconds = 0.1;  // audio kept after a span
constexpr double kGapSeconds = 0.1;      // silence between spans

// Rounds to the nearest sample and keeps the result from 0 to limit; negative values are caught
// before the unsigned cast. At 16000 samples a second, 12.5 cs is sample 2000.
std::size_t to_samples(double cs, std::size_t limit) {
    double samples = std::floor(cs / 100.0 * kSampleRate + 0.5);
    return samples <= 0 ? 0 : std::min(limit, static_cast<std::size_t>(samples));
}

std::int64_t to_cs(std::size_t samples) {
    return static_cast<std::int64_t>(
        std::floor(static_cast<double>(samples) * 100.0 / kSampleRate + 0.5));
}

}  // namespace

SpeechAudio::SpeechAudio(const std::vector<float>& recording,
                         const std::vector<SpeechSpan>& spans) {
    const std::size_t total = recording.size();
    const auto overlap = static_cast<std::size_t>(kOverlapSeconds * kSampleRate);
    const auto gap = static_cast<std::size_t>(kGapSeconds * kSampleRate);
    for (std::size_t i = 0; i < spans.size(); ++i) {
        const bool last = i + 1 == spans.size();
        std::size_t begin = to_samples(spans[i].start_cs, total);
        std::size_t end = to_samples(spans[i].end_cs, total);
        // A span that is empty or lies beyond the recording adds neither audio nor points.
        if (end <= begin) {
            continue;
        }
        std::size_t copy_end = last ? end : std::min(total, end + overlap);
        auto recording_start = static_cast<std::int64_t>(std::llround(spans[i].start_cs));
        auto recording_end = static_cast<std::int64_t>(std::llround(spans[i].end_cs));
        map_.emplace_back(to_cs(samples_.size()), recording_start);
        map_.emplace_back(to_cs(samples_.size() + (end - begin)), recording_end);
        samples_.insert(samples_.end(), recording.begin() + static_cast<std::ptrdiff_t>(begin),
                        recording.begin() + static_cast<std::ptrdiff_t>(copy_end));
        // The overlap lies between two points with the same recording time, so it maps to the
        // span's end. Spans 100-200 and 500-600 give (0,100), (100,200), (110,200), (120,500) and
        // (220,600); cut time 115, halfway through the silence, becomes 350.
        if (!last) {
            auto next_start = static_cast<std::int64_t>(std::llround(spans[i + 1].start_cs));
            map_.emplace_back(to_cs(samples_.size()), recording_end);
            map_.emplace_back(to_cs(samples_.size() + gap), next_start);
            samples_.resize(samples_.size() + gap, 0.0f);
        }
    }
    std::stable_sort(map_.begin(), map_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // A silence's end and the next span's start share a cut time. One of them must go, or
    // to_recording could divide by a zero distance.
    map_.erase(std::unique(map_.begin(), map_.end(),
                           [](const auto& a, const auto& b) { return a.first == b.first; }),
               map_.end());
}

std::int64_t SpeechAudio::to_recording(std::int64_t cut_cs) const {
    if (map_.empty()) {
        return cut_cs;
    }
    if (cut_cs <= map_.front().first) {
        return map_.front().second;
    }
    if (cut_cs >= map_.back().first) {
        return map_.back().second;
    }
    // The checks above leave a time strictly between the first and last point, so upper is a real
    // point and has one before it.
    auto upper =
        std::lower_bound(map_.begin(), map_.end(), cut_cs,
                         [](const auto& point, std::int64_t t) { return point.first < t; });
    if (upper->first == cut_cs) {
        return upper->second;
    }
    auto lower = upper - 1;
    return lower->second + (cut_cs - lower->first) * (upper->second - lower->second) /
                               (upper->first - lower->first);
}

}  // namespace kesto
