// Speech-packed windows: which channel's ready pieces are due, how they are
// joined (each piece loudness-normalised, half a second of silence between
// them) into one 16 kHz file, and the request that sends it and places its
// lines back on the meeting's time line piece by piece.
#pragma once

#include "meet/live/channel.h"
#include "meet/live/requests.h"

#include <asio/awaitable.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace meet::live {

inline constexpr float kWindowAgeFactor = 1.6f;

struct DueChannel {
    std::size_t channel = 0;
    std::size_t pieces = 0;
    // The detector second at which the rule made the window due: its pieces
    // reached the fill target or the window's limit, or its oldest piece
    // grew old enough; `now` when only the stop sends it.
    double due_at = 0.0;
};

// The channel whose window should go now, and how many of its pieces fit.
std::optional<DueChannel> pick_due_channel(const std::vector<LiveChannel>& channels,
                                           float fill_target, double now, bool stopping);

// The ffmpeg filter graph joining pieces of these lengths (samples, in order).
std::string window_graph(const std::vector<std::size_t>& piece_samples);

// The ffmpeg arguments turning the float WAV into the 16 kHz window file.
core::Result<std::vector<std::string>> window_args(const fs::path& input, const std::string& graph,
                                                   const fs::path& output);

// Sends a due window, split into smaller ones while the engine is quick
// (short pieces alone, runs of longer ones together); false once the engine
// has stopped answering.
asio::awaitable<bool> send_window(RequestContext& ctx, LiveWindow window, float fill_target);

// The groups send_window makes: piece counts, in order.
std::vector<std::size_t> window_groups(const LiveWindow& window);

}  // namespace meet::live
