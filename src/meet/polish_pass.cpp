#include "meet/polish_pass.h"

#include "core/json_read.h"
#include "core/log.h"
#include "engine/polish.h"
#include "engine/transcript_cleanup.h"
#include "meet/engine_copy.h"

namespace meet {

namespace {

constexpr const char* kPolishPassLog = "halvorn::meet::polish";

}  // namespace

core::Result<MeetingSource> MeetingSource::from_json(const core::Json& value) {
    auto reader = ORVEL_TRY(core::JsonObjectReader::open(value, "struct MeetingSource"));
    MeetingSource source;
    source.speaker = ORVEL_TRY(reader.required<std::int32_t>("speaker"));
    source.wav_path = ORVEL_TRY(reader.required<std::string>("wavPath"));
    source.strong_speech = ORVEL_TRY(reader.required<bool>("strongSpeech"));
    return source;
}

core::Result<MeetingTranscribeOptions> MeetingTranscribeOptions::from_json(
    const core::Json& value) {
    auto reader = ORVEL_TRY(core::JsonObjectReader::open(value, "struct MeetingTranscribeOptions"));
    MeetingTranscribeOptions options;
    options.sources = ORVEL_TRY(reader.required<std::vector<MeetingSource>>("sources"));
    options.language = ORVEL_TRY(reader.optional<std::string>("language"));
    options.prompt = ORVEL_TRY(reader.optional<std::string>("prompt"));
    options.temperature = ORVEL_TRY(reader.optional<float>("temperature"));
    options.model_id = ORVEL_TRY(reader.optional<std::string>("modelId"));
    options.parallel = ORVEL_TRY(reader.optional<bool>("parallel")).value_or(true);
    return options;
}

void name_system_lines(SpeakerTimeline& timeline,
                       std::vector<engine::TranscriptSegment>& segments) {
    for (auto& segment : segments) {
        if (segment.speaker != 1)
            continue;
        if (auto who = timeline.dominant_speaker(segment.start_cs, segment.stop_cs)) {
            segment.speaker = who->first;
            segment.speaker_name = std::move(who->second);
        }
    }
}

asio::awaitable<core::Result<std::optional<std::vector<engine::TranscriptSegment>>>> polish_meeting(
    core::App& app, engine::EngineState& engine, engine::polish::MeetingPolishState& slot,
    MeetState& meet, MeetingTranscribeOptions options) {
    engine::TranscribeRequest request;
    request.language = options.language;
    request.prompt = options.prompt;
    request.temperature = options.temperature;
    request.max_text_ctx = 1;
    std::vector<std::filesystem::path> files;
    for (const auto& source : options.sources)
        files.emplace_back(source.wav_path);

    auto job = engine::polish::begin(slot);
    // Each source in the engine's format: a kept recording may be the
    // channels' two-channel mix or a capture at the device's rate. The
    // copies live until the pass is over.
    auto copy_task = [files] {
        std::vector<engine::ScratchFile> copies;
        for (const auto& file : files) {
            auto copy = engine_copy(file);
            if (!copy)
                return core::Result<std::vector<engine::ScratchFile>>(std::move(copy).error());
            copies.push_back(std::move(copy).value());
        }
        return core::Result<std::vector<engine::ScratchFile>>(std::move(copies));
    };
    auto copies = co_await app.runtime().run_blocking(std::move(copy_task));
    // A cancel, or a newer pass, while the copies were made wins over their error.
    const bool superseded = engine::polish::superseded(job, slot);
    if (superseded || !copies) {
        engine::polish::finish(slot, *job.engines, job.generation);
        if (superseded)
            co_return std::optional<std::vector<engine::TranscriptSegment>>();
        co_return std::move(copies).error();
    }
    std::vector<engine::polish::PolishSource> sources;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto& copy = (*copies)[i].path();
        sources.push_back({copy.empty() ? files[i] : copy, options.sources[i].speaker});
    }

    auto outcome = co_await engine::polish::run(app, engine, job, slot, std::move(sources),
                                                std::move(request), options.model_id, nullptr,
                                                options.parallel, timing::PassKind::MeetingChannel);
    engine::polish::finish(slot, *job.engines, job.generation);
    if (outcome.kind == engine::polish::PolishOutcome::Kind::Cancelled)
        co_return std::optional<std::vector<engine::TranscriptSegment>>();
    if (outcome.kind == engine::polish::PolishOutcome::Kind::Failed)
        co_return std::move(*outcome.error);

    auto segments = engine::merge_segments(std::move(outcome.channels));
    if (std::size_t cut = engine::cut_isolated_word_runs(segments); cut > 0) {
        LOG_INFO(kPolishPassLog,
                 "polish: cut a one-word run found nowhere else in the meeting in {} line(s)", cut);
    }
    // The meeting's own timeline, found by the files its capture handed on:
    // never the timeline of a meeting that started since.
    if (auto timeline = timeline_of_files(meet, files)) {
        auto held = timeline->lock();
        if (!held.poisoned())
            name_system_lines(*held, segments);
    } else {
        LOG_DEBUG(kPolishPassLog,
                  "[polish] no speaker timeline for these sources; lines keep their channel");
    }
    co_return std::optional(std::move(segments));
}

}  // namespace meet
