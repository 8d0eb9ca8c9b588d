// The application's side of the engine's HTTP protocol on 127.0.0.1: loading
// a model, and the transcription request (a multipart form answered by a
// stream of newline-delimited JSON events).
//
// The requests are coroutines and take their arguments by value, so that a
// temporary argument cannot dangle while a request runs. What they take by
// reference (the application handle, a line handler, the pieces a
// StreamOptions points to) must outlive the request: pass it within the
// co_await expression or keep it in the awaiting task.
#pragma once

#include "core/app.h"
#include "core/error.h"
#include "engine/event_line.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace engine {

// What a transcription asks of the engine besides the audio.
struct TranscribeRequest {
    std::optional<std::string> language;
    std::optional<std::string> prompt;
    std::optional<std::filesystem::path> vad_model;
    std::optional<float> temperature;
    std::optional<std::uint32_t> max_text_ctx;
    std::optional<std::uint32_t> n_threads;
};

}  // namespace engine

namespace engine::client {

// A client for one engine's base URL ("http://127.0.0.1:" + port). It keeps
// nothing between requests.
class EngineClient {
  public:
    // Refuses any host other than "127.0.0.1", "localhost" and "[::1]" with
    // "refusing a kesto address off this machine: " + the URL.
    static core::Result<EngineClient> create(std::string base_url);

    const std::string& base_url() const { return base_url_; }

  private:
    explicit EngineClient(std::string base_url) : base_url_(std::move(base_url)) {}
    std::string base_url_;
};

// The load body: {"gpu_device": n, "path": p}, {"no_gpu": true, "path": p} or
// {"path": p}. The CPU flag wins over a GPU index.
std::string load_model_body(const std::string& model_path, bool cpu,
                            std::optional<std::uint32_t> gpu_device);

// The engine ran and refused a load: its answer was outside 200 to 299.
// `code` is the engine's error code when the body is an error object.
struct LoadRefused {
    std::string code;
    std::string message;
    std::string to_string() const { return message; }
};

// POSTs the load body to /v1/models/load. Transport failures are tried three
// times (waiting 1 s, then 2 s); an answer outside 200 to 299 fails at once
// with a LoadRefused whose message is "kesto load_model failed: " + the body.
asio::awaitable<core::Result<void>> load_model(EngineClient client, std::string model_path,
                                               bool cpu, std::optional<std::uint32_t> gpu_device);

// The text fields of the transcription form, in order, after the file part.
std::vector<std::pair<std::string, std::string>> transcription_fields(
    const TranscribeRequest& request);

// What a transcription failed with when it could not reach the engine (not
// connected, not sent, no answer) or the answer broke off: the engine process
// is taken to have ended. Carried by the error of that stage.
struct EngineUnreachable {
    std::string message;
    std::string to_string() const { return message; }
};

bool is_engine_unreachable(const core::AppError& error);

// The file name the WAV file is sent under: its final path component, or
// "audio.wav" when it has none.
std::string audio_file_name(const std::filesystem::path& wav_path);

// POSTs the WAV file and the request's fields to /v1/audio/transcriptions and
// hands every line of the answer stream, in order, to `on_line` as it
// arrives. An answer outside 200 to 299 fails with the engine's KestoApiError
// when its body is an error object, else with "kesto transcribe failed: " +
// the body; a request that cannot reach the engine, or whose answer breaks
// off, with EngineUnreachable.
asio::awaitable<core::Result<void>> send_transcription(
    EngineClient client, std::filesystem::path wav_path, TranscribeRequest request,
    const std::function<void(const std::string& line)>& on_line);

// The whole transcription request: every line goes to handle_event_line. After
// the stream the request fails with the last error event's KestoApiError, or
// answers its segments in the engine's order.
asio::awaitable<core::Result<std::vector<StreamSegment>>> transcribe(EngineClient client,
                                                                     std::filesystem::path wav_path,
                                                                     TranscribeRequest request,
                                                                     StreamOptions options,
                                                                     core::App& app);

// Parses an event line and discards it; an unparsable line is logged. For
// requests that read the stream only to its end (warm-up, thread probe).
void check_event_line(std::string_view line);

}  // namespace engine::client
