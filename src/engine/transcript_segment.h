// One transcribed line as the front end and the command results see it.
#pragma once

#include "core/json.h"

#include <cstdint>
#include <optional>
#include <string>

namespace engine {

struct TranscriptSegment {
    std::int64_t start_cs = 0;
    std::int64_t stop_cs = 0;
    std::string text;
    std::optional<std::int32_t> speaker;
    std::optional<std::string> speaker_name;
    bool provisional = false;
    std::optional<std::uint64_t> live_session;

    bool operator==(const TranscriptSegment&) const = default;

    // {startCs, stopCs, text, speaker?, speakerName?, provisional?, liveSession?}:
    // absent members are left out (never null), provisional only when true.
    core::Json to_json() const;
};

}  // namespace engine
