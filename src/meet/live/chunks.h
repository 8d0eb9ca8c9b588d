// Fixed chunks, the live session's way without the in-app detector: each
// tap's audio is cut into chunks of about 28 s, preferably at a pause; a
// speech gate lets through what holds speech, carrying a doubtful chunk over
// once to be judged together with the next one.
#pragma once

#include "meet/live/requests.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace meet::live {

struct LiveChunk {
    std::vector<float> samples;
    std::int64_t start = 0;  // centiseconds of meeting time
    std::uint32_t speaker = 0;
    std::uint32_t rate = 1;
    bool weak = false;
};

enum class GateVerdict { Speech, Silence, Borderline };
std::string_view verdict_name(GateVerdict verdict);

struct ChunkGateState {
    struct Carried {
        std::vector<float> samples;
        std::int64_t start = 0;
    };
    std::map<std::uint32_t, Carried> carried;
    std::map<std::uint32_t, float> reference;
    std::uint64_t silence_dropped = 0;
    std::uint32_t rate = 1;
};

std::optional<LiveChunk> gate_chunk(ChunkGateState& state, std::uint32_t speaker,
                                    std::uint32_t rate, std::span<const float> samples,
                                    std::int64_t start_cs);

// Seconds of audio the gate holds back of one speaker's.
float carried_secs(const ChunkGateState& state, std::uint32_t speaker);

// The same into the status, for both speakers.
void publish_carried(const ChunkGateState& state, LiveSessionStatus& status);

// Where to cut `got` samples read from a tap holding `available`: at the last
// pause when there is one, 12 s without one, nothing under 2 s.
std::optional<std::size_t> chunk_cut(std::span<const float> got, std::uint64_t available,
                                     std::uint64_t chunk, std::uint32_t rate);

// Sends one chunk; false once the engine has stopped answering.
asio::awaitable<bool> transcribe_chunk(RequestContext& ctx, LiveChunk chunk);

}  // namespace meet::live
