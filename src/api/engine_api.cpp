/*
 * Answers the page's engine commands: it lists devices, prepares, downloads and deletes models,
 * and transcribes dictations. The handlers are coroutines that pass work to the engine or the
 * blocking pool and turn the outcome into JSON or a coded error. The longest path is
 * engine_transcribe: its options become a request in dictation_request, final_pass runs it, and
 * dictation_answer shapes the result. That one answer feeds first the recording's record and then
 * the page, so a change to it reaches both.
 */
#include "api/engine_api.h"

#include "capture/recording_records.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/unicode.h"
#include "engine/build_download.h"
#include "engine/closing_phrases.h"
#include "engine/device_listing.h"
#include "engine/engine_state.h"
#include "engine/faster_build_info.h"
#include "engine/faster_builds.h"
#include "engine/final_pass.h"
#include "engine/kesto_event.h"
#include "engine/model_download.h"
#include "engine/model_files.h"
#include "engine/prepare_model.h"
#include "engine/restart_engine.h"

#include <exception>
#include <filesystem>
#include <optional>
#include <string>

namespace api::engine_api {

namespace {

constexpr const char* kEngineApiLog = "halvorn::api::engine_api";

// The compute devices, listed once per run; an empty array when the listing
// failed.
asio::awaitable<core::CommandResult> engine_list_devices(core::Call& call) {
    try {
        // Kept as a named local, like the job in capture_start: written inside the co_await
        // expression, g++ 12 would copy it bytewise and destroy both copies.
        auto list = [] { return engine::devices::cached_device_list(); };
        auto devices = co_await call.app().runtime().run_blocking(std::move(list));
        co_return engine::devices::devices_json(devices);
    } catch (const std::exception& failure) {
        co_return api::command_error("device_list_failed", failure.what());
    }
}

asio::awaitable<core::CommandResult> engine_prepare_model(core::Call& call) {
    auto state = call.state<engine::EngineState>("engine");
    auto model_id = call.arg<std::string>("modelId");
    auto device = call.optional_arg<std::string>("device").value_or("auto");
    // the catalogue's size of the model file, which tells a damaged file
    auto expected_bytes = call.optional_arg<std::uint64_t>("expectedBytes");
    // the user's "Try again": an engine that failed may be restarted again
    if (call.optional_arg<bool>("tryAgain").value_or(false)) {
        // Awaited before prepare_model, so that the attempt below already runs with restarts
        // allowed again.
        auto fresh = engine::allow_restarts_again(state);
        co_await std::move(fresh);
    }
    auto prepared =
        co_await engine::prepare_model(state, call.app(), model_id, device, expected_bytes);
    if (!prepared) {
        // The specific errors are looked for before the general one. A ModelFileError keeps its
        // own code and message, EngineNotStarted answers with the whole chain as its message, and
        // what is left becomes an internal error.
        if (const auto* damaged = prepared.error().find<engine::ModelFileError>())
            co_return command_error(damaged->code, damaged->message);
        if (prepared.error().find<engine::EngineNotStarted>())
            co_return command_error("engine_not_started", prepared.error().chain());
        co_return internal_error(prepared.error());
    }
    co_return core::Json(nullptr);
}

engine::TranscribeRequest dictation_request(const TranscribeOptions& opts) {
    engine::TranscribeRequest request;
    request.language = opts.language;
    request.prompt = opts.prompt;
    request.temperature = opts.temperature;
    // Strong speech, the default, leaves vad_model as the request was built. On marginal speech
    // the path may still be absent; the dictation then goes on without the model, and the log line
    // shows false.
    if (!opts.strong_speech) {
        request.vad_model = paths::vad_model_path();
        LOG_INFO(kEngineApiLog, "dictation on marginal speech evidence: kesto_vad={}",
                 request.vad_model.has_value());
    }
    return request;
}

// The answer to a finished dictation pass.
core::CommandResult dictation_answer(
    core::Result<std::vector<engine::TranscriptSegment>> segments) {
    if (!segments) {
        // Asked before engine_error, which would otherwise answer with the engine's own code or an
        // internal error instead of engine_busy.
        if (engine::is_busy_error(segments.error())) {
            return command_error(
                "engine_busy",
                "ORVEL is still busy with your meeting's transcript. Try again in a moment.");
        }
        return engine_error(segments.error());
    }
    // Only a lone segment is dropped: a filler phrase next to a second segment stays. The result
    // is still a success with an empty list, so engine_transcribe records an empty text through
    // transcribed and doesn't call transcription_failed.
    if (segments->size() == 1 && engine::is_hallucination_phrase(segments->front().text)) {
        LOG_INFO(kEngineApiLog, "dictation dropped: the whole final output is one filler segment");
        segments->clear();
    }
    return segments_response(*segments);
}

asio::awaitable<core::CommandResult> engine_transcribe(core::Call& call) {
    auto state = call.state<engine::EngineState>("engine");
    auto opts = call.arg<TranscribeOptions>("opts");
    std::filesystem::path wav(opts.wav_path);
    // With the capture id of the dictation, its text goes into the
    // recording's record before the page hears it: it outlives the page.
    auto records = opts.capture_id ? call.app().state<capture::RecordingRecords>() : nullptr;
    // The audio is looked for, and the record's step written, on the
    // blocking pool: both wait on the disk.
    auto begin = [wav, records, capture_id = opts.capture_id] {
        // The overload with an error code doesn't throw on a failed lookup: a path that can't be
        // examined counts as not found, and the page gets invalid_request.
        std::error_code unreadable;
        if (!std::filesystem::exists(wav, unreadable))
            return false;
        // Reached only when the audio exists, so a missing file leaves the record untouched. The
        // id can be dereferenced because records is null without one.
        if (records)
            records->transcribing(*capture_id);
        return true;
    };
    const bool found = co_await call.app().runtime().run_blocking(std::move(begin));
    if (!found)
        co_return command_error("invalid_request", "audio file not found: " + opts.wav_path);
    engine::FinalPassRequest pass;
    pass.wav = wav;
    pass.request = dictation_request(opts);
    pass.kind = timing::PassKind::Dictation;
    auto segments = co_await engine::final_pass(std::move(pass), call.app(), *state);
    auto answer = dictation_answer(std::move(segments));
    if (records) {
        // The record is written on the blocking pool.
        const std::uint64_t capture_id = *opts.capture_id;
        // Stays unset when the pass failed, which is how the job below tells failure from an empty
        // text. Segments are joined as they come, with no separator: "Good" and " morning" give
        // "Good morning", while "Good" and "morning" would give "Goodmorning".
        std::optional<std::string> text;
        if (answer.ok()) {
            text.emplace();
            for (const auto& segment : answer.value()["segments"])
                *text += segment.value("text", "");
        }
        // Captures by reference, and moves the text out: the locals live in this coroutine's
        // frame, so the job has to be awaited here and can't be left to run on its own.
        auto record = [&records, capture_id, &text] {
            if (text)
                records->transcribed(capture_id, std::move(*text));
            else
                // No text comes to the page: the application makes it once
                // the engine can (a busy one is asked again later), or keeps
                // the audio and tells the user.
                records->transcription_failed(capture_id);
        };
        co_await call.app().runtime().run_blocking(std::move(record));
    }
    co_return answer;
}

// Downloads a catalogue model or a faster build unless its file is already
// there (whatever its size).
asio::awaitable<core::CommandResult> engine_download_model(core::Call& call) {
    auto model_id = call.arg<std::string>("modelId");
    auto final_file = paths::model_path(model_id);
    if (!final_file)
        co_return internal_error(final_file.error());
    std::error_code unreadable;
    // Only a path that is known to exist ends the command here. A missing file, and a status that
    // can't be read, both go on to the download.
    auto status = std::filesystem::status(*final_file, unreadable);
    if (!unreadable && std::filesystem::exists(status))
        co_return core::Json(nullptr);
    core::Result<void> downloaded = core::Ok{};
    // The id is tried as a faster build first; one that isn't is taken for a catalogue model.
    if (auto build = engine::faster_build_by_id(model_id)) {
        downloaded = co_await engine::download_build(call.app(), *build, *final_file);
    } else {
        downloaded = co_await engine::download_model(call.app(), model_id, *final_file);
    }
    if (!downloaded)
        co_return internal_error(downloaded.error());
    co_return core::Json(nullptr);
}

asio::awaitable<core::CommandResult> engine_list_downloaded_models(core::Call&) {
    auto ids = engine::list_downloaded_models();
    if (!ids)
        co_return internal_error(ids.error());
    co_return core::Json(*ids);
}

asio::awaitable<core::CommandResult> engine_delete_model(core::Call& call) {
    auto state = call.state<engine::EngineState>("engine");
    auto model_id = call.arg<std::string>("modelId");
    auto deleted = engine::delete_model(*state, model_id);
    if (!deleted) {
        if (const auto* refusal = deleted.error().find<engine::ModelFileError>())
            co_return command_error(refusal->code, refusal->message);
        co_return internal_error(deleted.error());
    }
    co_return core::Json(nullptr);
}

asio::awaitable<core::CommandResult> engine_faster_build(core::Call& call) {
    auto state = call.state<engine::EngineState>("engine");
    auto info = co_await engine::faster_build_info(*state);
    co_return info ? info->to_json() : core::Json(nullptr);
}

}  // namespace

core::Result<TranscribeOptions> TranscribeOptions::from_json(const core::Json& value) {
    auto reader = ORVEL_TRY(core::JsonObjectReader::open(value, "struct TranscribeOptions"));
    // Only wavPath is required, and the first field that can't be read ends the reading with its
    // error. {"wavPath": "a.wav"} gives strong_speech true and leaves the other options unset.
    TranscribeOptions opts;
    opts.wav_path = ORVEL_TRY(reader.required<std::string>("wavPath"));
    opts.language = ORVEL_TRY(reader.optional<std::string>("language"));
    opts.prompt = ORVEL_TRY(reader.optional<std::string>("prompt"));
    opts.temperature = ORVEL_TRY(reader.optional<float>("temperature"));
    opts.capture_id = ORVEL_TRY(reader.optional<std::uint64_t>("captureId"));
    // Absent means true; null is not a boolean.
    if (value.contains("strongSpeech"))
        opts.strong_speech = ORVEL_TRY(reader.required<bool>("strongSpeech"));
    return opts;
}

core::Json segments_response(const std::vector<engine::TranscriptSegment>& segments) {
    core::Json list = core::Json::array();
    for (const auto& segment : segments)
        list.push_back(segment.to_json());
    // engine_transcribe reads the texts back out of this object under the same key, so the name
    // has to change in both places.
    return core::Json{{"segments", std::move(list)}};
}

CommandError engine_error(const core::AppError& error) {
    if (const auto* engine = error.find<engine::client::KestoApiError>())
        return command_error(engine->code, engine->message);
    return internal_error(error);
}

void add_engine_commands(core::CommandTable& table) {
    table.add_async("engine_list_devices", engine_list_devices);
    table.add_async("engine_prepare_model", engine_prepare_model);
    table.add_async("engine_transcribe", engine_transcribe);
    table.add_async("engine_download_model", engine_download_model);
    table.add_async("engine_list_downloaded_models", engine_list_downloaded_models);
    table.add_async("engine_delete_model", engine_delete_model);
    table.add_async("engine_faster_build", engine_faster_build);
}

}  // namespace api::engine_api
