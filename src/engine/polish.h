// The polish runner: a meeting's recorded channels (or a file) transcribed
// again with the final pass, over up to two dedicated engine processes of
// its own or the main engine process, with a cancel that kills what the job
// started. The slot's exit-time shutdown is in polish_slot.h.
#pragma once

#include "core/app.h"
#include "core/error.h"
#include "core/timing.h"
#include "engine/client.h"
#include "engine/engine_state.h"
#include "engine/polish_slot.h"
#include "engine/transcript_segment.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine::polish {

// How a run spreads its channels.
enum class PolishPlacement {
    Parallel,    // two dedicated engines: the first channel on one, the rest on the other
    Serial,      // one dedicated engine, the channels one after the other
    MainEngine,  // no dedicated engine: the main engine process, in turn
};

// "parallel", "serial", "main-engine".
std::string_view placement_text(PolishPlacement placement);

// One channel to transcribe.
struct PolishSource {
    std::filesystem::path wav_path;
    std::int32_t speaker = 0;
};

// Each channel's segments, in channel order; dropped and skipped channels
// are left out.
using ChannelResults = std::vector<std::vector<TranscriptSegment>>;

struct PolishOutcome {
    enum class Kind { Done, Cancelled, Failed };
    Kind kind = Kind::Done;
    ChannelResults channels;              // Done
    std::optional<core::AppError> error;  // Failed

    static PolishOutcome done(ChannelResults channels) {
        return {Kind::Done, std::move(channels), std::nullopt};
    }
    static PolishOutcome cancelled() { return {Kind::Cancelled, {}, std::nullopt}; }
    static PolishOutcome failed(core::AppError error) {
        return {Kind::Failed, {}, std::move(error)};
    }
};

// Called with a segment's end (centiseconds) as each pass accepts it. In the
// parallel placement two passes call it, possibly from two threads at once.
using ProgressCallback = std::function<void(std::int64_t stop_cs)>;

// A new job in the slot; a job that owned it is cancelled first.
PolishJob begin(MeetingPolishState& slot);

// Whether the job should stop: it was cancelled, or a newer job took the slot.
bool superseded(const PolishJob& job, const MeetingPolishState& slot);

// Takes the job out of the slot, sets its cancel flag and kills its engines.
// False (and nothing logged) when the slot was empty.
bool cancel(MeetingPolishState& slot);

// After a run, whatever its outcome: empties the slot when the job of that
// generation still owns it, and kills the job's remaining engines.
void finish(MeetingPolishState& slot, JobEngines& engines, std::uint64_t generation);

// Kills and removes every engine in the list.
void kill_sidecars(JobEngines& engines);

// Transcribes the sources: starts the dedicated engines (only with a model
// id; two for two or more sources when `parallel`, else one), decides the
// placement and runs a final pass of `kind` per channel. Cancelled when the
// job was cancelled or a newer job was begun on the slot, also when that
// made a pass on a dedicated engine fail. The caller calls finish afterwards.
asio::awaitable<PolishOutcome> run(core::App& app, EngineState& state, PolishJob job,
                                   MeetingPolishState& slot, std::vector<PolishSource> sources,
                                   TranscribeRequest request, std::optional<std::string> model_id,
                                   ProgressCallback progress, bool parallel, timing::PassKind kind);

// The sources one after the other on the dedicated engine at `base_url` (or
// the main engine process without one). A missing file is skipped; a channel
// whose whole output is one closing phrase is left out; the first failed
// pass ends it with that error.
asio::awaitable<core::Result<ChannelResults>> transcribe_channels(
    core::App& app, EngineState& state, std::optional<std::string> base_url,
    std::vector<PolishSource> sources, TranscribeRequest request, timing::PassKind kind,
    ProgressCallback progress);

}  // namespace engine::polish
