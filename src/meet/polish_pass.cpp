#include "meet/polish_pass.h"

#include "core/json_read.h"
#include "core/log.h"
#include "engine/polish.h"
#include "engine/transcript_cleanup.h"
#include "meet/engine_copy.h"

namespace meet {

namespace {

constexpr const char* kPolishPassLog = "halvorn::meet::polish";

// The speaker the pass gives the lines of a mix whose channels cannot be
// told apart; they leave the pass with none.
constexpr std::int32_t kNoSpeaker = -1;

// One file the engine transcribes: a source, or one channel of it.
struct PassFile {
    std::filesystem::path wav;
    std::optional<int> channel;
    std::int32_t speaker = 0;
};

// The files of the pass: each source as it is, a kept recording channel by
// channel where it keeps them apart, else as one file of no speaker.
// Blocking (it reads kept recordings).
std::vector<PassFile> pass_files(const std::vector<MeetingSource>& sources) {
    std::vector<PassFile> files;
    for (const auto& source : sources) {
        std::filesystem::path wav(source.wav_path);
        if (!source.kept) {
            files.push_back({wav, std::nullopt, source.speaker});
        } else if (channels_apart(wav)) {
            files.push_back({wav, 0, 0});
            files.push_back({wav, 1, 1});
        } else {
            LOG_INFO(kPolishPassLog,
                     "polish: the kept recording holds its channels mixed; its lines take no "
                     "speaker");
            files.push_back({wav, std::nullopt, kNoSpeaker});
        }
    }
    return files;
}

}  // namespace

core::Result<MeetingSource> MeetingSource::from_json(const core::Json& value) {
    auto reader = ORVEL_TRY(core::JsonObjectReader::open(value, "struct MeetingSource"));
    MeetingSource source;
    source.speaker = ORVEL_TRY(reader.required<std::int32_t>("speaker"));
    source.wav_path = ORVEL_TRY(reader.required<std::string>("wavPath"));
    source.strong_speech = ORVEL_TRY(reader.required<bool>("strongSpeech"));
    source.kept = ORVEL_TRY(reader.optional<bool>("kept")).value_or(false);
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
    // Each file in the engine's format: a kept recording may be the
    // channels' two-channel file or a capture at the device's rate. The
    // copies live until the pass is over.
    struct Copies {
        std::vector<PassFile> files;
        std::vector<engine::ScratchFile> copies;
    };
    auto copy_task = [sources = options.sources] {
        Copies out{pass_files(sources), {}};
        for (const auto& file : out.files) {
            auto copy = engine_copy(file.wav, file.channel);
            if (!copy)
                return core::Result<Copies>(std::move(copy).error());
            out.copies.push_back(std::move(copy).value());
        }
        return core::Result<Copies>(std::move(out));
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
    for (std::size_t i = 0; i < copies->files.size(); ++i) {
        const auto& copy = copies->copies[i].path();
        const auto& file = copies->files[i];
        sources.push_back({copy.empty() ? file.wav : copy, file.speaker});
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
    for (auto& segment : segments) {
        if (segment.speaker == kNoSpeaker)
            segment.speaker.reset();
    }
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
