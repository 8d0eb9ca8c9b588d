/*
 * Talks to the local kesto engine over HTTP: loads a model, and sends audio while reading the
 * answer as a stream of lines. EngineClient::create admits only loopback hosts, and the requests
 * take their base URL from such a client. Each HttpTransfer is read through next(), whose first
 * event is either a failure or the answer's head, followed by body chunks until the end or a
 * failure. Transcription failures of the connection are typed EngineUnreachable, which keeps them
 * apart from errors the engine itself reports.
 */
#include "engine/client.h"

#include "core/ascii.h"
#include "core/float_format.h"
#include "core/json_dump.h"
#include "core/unicode.h"
#include "engine/http_transfer.h"
#include "engine/stream_lines.h"

#include <curl/curl.h>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <memory>

namespace engine::client {

namespace {

constexpr int kLoadAttempts = 3;

bool is_success(long status) {
    return status >= 200 && status <= 299;
}

// The rest of an answer's body as text; empty when it cannot be read.
asio::awaitable<std::string> read_body(HttpTransfer& transfer) {
    // Collected as raw bytes and made valid UTF-8 only at the end, since a character may be split
    // between two chunks.
    std::string body;
    for (;;) {
        TransferEvent event = co_await transfer.next();
        if (event.kind == TransferEvent::Kind::Chunk) {
            body += event.data;
        } else if (event.kind == TransferEvent::Kind::End) {
            co_return core::unicode::to_valid_utf8(body);
        } else if (event.kind == TransferEvent::Kind::Failed) {
            // What had arrived before the failure is dropped, so a cut-off body is not taken for
            // the engine's full answer.
            co_return std::string();
        }
    }
}

std::optional<std::string> host_of(const std::string& url) {
    // The smart pointer frees the parsed URL on each return path.
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        return std::nullopt;
    }
    char* host = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || !host) {
        return std::nullopt;
    }
    // Lower case lets create() compare exactly, as host names ignore case. The text is copied
    // before curl_free releases libcurl's buffer.
    std::string text = core::ascii::to_lower(host);
    curl_free(host);
    return text;
}

// `cause` under `message`, marked as a request that could not reach the engine.
core::AppError unreachable(core::AppError cause, const char* message) {
    // The added type is what is_engine_unreachable later looks for in the error.
    return std::move(cause).context(core::AppError::typed(EngineUnreachable{message}));
}

}  // namespace

core::Result<EngineClient> EngineClient::create(std::string base_url) {
    auto host = host_of(base_url);
    // Compares the whole parsed host rather than a prefix of the address, so localhost.test is
    // refused. libcurl returns an IPv6 host with its brackets, hence their place in the
    // comparison.
    if (!host || (*host != "127.0.0.1" && *host != "localhost" && *host != "[::1]")) {
        return core::AppError("refusing a kesto address off this machine: " + base_url);
    }
    return EngineClient(std::move(base_url));
}

// The CPU choice wins: with cpu set, a given gpu_device is ignored. With neither, only the path is
// sent and the choice of device is left to the engine.
std::string load_model_body(const std::string& model_path, bool cpu,
                            std::optional<std::uint32_t> gpu_device) {
    core::Json body = core::Json::object();
    if (cpu) {
        body["no_gpu"] = true;
    } else if (gpu_device) {
        body["gpu_device"] = *gpu_device;
    }
    body["path"] = model_path;
    return core::dump_json(body);
}

asio::awaitable<core::Result<void>> load_model(EngineClient client, std::string model_path,
                                               bool cpu, std::optional<std::uint32_t> gpu_device) {
    HttpRequest request;
    request.url = client.base_url() + "/v1/models/load";
    request.json_body = load_model_body(model_path, cpu, gpu_device);

    std::optional<core::AppError> last_error;
    // Only a transfer that fails before an answer is tried again. Any HTTP answer ends the loop,
    // because the engine was reached and has decided.
    for (int attempt = 0; attempt < kLoadAttempts; ++attempt) {
        if (attempt > 0) {
            // The shift doubles the pause: 500 << 1 is 1000 ms before the second attempt, and 500
            // << 2 is 2000 ms before the third.
            asio::steady_timer pause(co_await asio::this_coro::executor,
                                     std::chrono::milliseconds(500 << attempt));
            co_await pause.async_wait(asio::use_awaitable);
        }
        HttpTransfer transfer(request);
        TransferEvent first = co_await transfer.next();
        if (first.kind == TransferEvent::Kind::Failed) {
            last_error = std::move(first.error);
            continue;
        }
        if (is_success(first.head.status))
            co_return core::Ok{};
        std::string body = co_await read_body(transfer);
        // A body that cannot be read as an engine error leaves the code empty, but its text is
        // still kept in the message.
        auto engine_error = parse_error_response(body);
        co_return core::AppError::typed(LoadRefused{engine_error ? engine_error->code : "",
                                                    "kesto load_model failed: " + body});
    }
    // last_error is set here, since the loop runs out only when each attempt has failed.
    co_return std::move(*last_error).context("failed to reach kesto load_model after 3 attempts");
}

// Options that are unset, empty or zero are left out of the form instead of being sent as such.
std::vector<std::pair<std::string, std::string>> transcription_fields(
    const TranscribeRequest& request) {
    std::vector<std::pair<std::string, std::string>> fields;
    fields.emplace_back("stream", "true");
    if (request.language && !request.language->empty()) {
        fields.emplace_back("language", *request.language);
    }
    if (request.prompt && !request.prompt->empty())
        fields.emplace_back("prompt", *request.prompt);
    // A negative temperature or NaN fails this comparison too and is not sent.
    if (request.temperature && *request.temperature > 0) {
        fields.emplace_back("temperature", core::format_float_fixed(*request.temperature));
    }
    if (request.max_text_ctx && *request.max_text_ctx != 0) {
        fields.emplace_back("max_text_ctx", std::to_string(*request.max_text_ctx));
    }
    if (request.n_threads && *request.n_threads != 0) {
        fields.emplace_back("n_threads", std::to_string(*request.n_threads));
    }
    // Stable timestamps are asked for only together with a voice detection model.
    if (request.vad_model && !request.vad_model->empty()) {
        fields.emplace_back("vad_model", core::unicode::path_text(*request.vad_model));
        fields.emplace_back("stable_timestamps", "true");
    }
    return fields;
}

bool is_engine_unreachable(const core::AppError& error) {
    return error.find<EngineUnreachable>() != nullptr;
}

// A path ending in a separator has no file name, and the upload then goes out as "audio.wav".
std::string audio_file_name(const std::filesystem::path& wav_path) {
    std::string name = core::unicode::path_text(wav_path.filename());
    return name.empty() ? "audio.wav" : name;
}

// on_line is held by reference across suspensions, so the caller must keep it alive until this
// coroutine finishes. It is called once per line, in order of arrival.
asio::awaitable<core::Result<void>> send_transcription(
    EngineClient client, std::filesystem::path wav_path, TranscribeRequest request,
    const std::function<void(const std::string& line)>& on_line) {
    HttpRequest http;
    http.url = client.base_url() + "/v1/audio/transcriptions";
    http.file = FilePart{"file", wav_path, audio_file_name(wav_path), "application/octet-stream"};
    http.fields = transcription_fields(request);
    HttpTransfer transfer(std::move(http));

    TransferEvent first = co_await transfer.next();
    if (first.kind == TransferEvent::Kind::Failed) {
        // Failing at this stage means the audio file could not be read, so the error is not marked
        // as an unreachable engine.
        if (first.stage == TransferEvent::Stage::Prepare) {
            co_return std::move(*first.error)
                .context("failed to read audio file " + core::unicode::path_text(wav_path));
        }
        co_return unreachable(std::move(*first.error),
                              "failed to send transcribe request to kesto");
    }
    if (!is_success(first.head.status)) {
        std::string body = co_await read_body(transfer);
        // An error the engine describes keeps its type for the caller; other bodies become plain
        // text.
        if (auto engine_error = parse_error_response(body)) {
            co_return core::AppError::typed(std::move(*engine_error));
        }
        co_return core::AppError("kesto transcribe failed: " + body);
    }

    // Holds the unfinished end of a chunk until the rest of its line arrives, as chunks need not
    // end at line breaks.
    std::string pending;
    for (;;) {
        TransferEvent event = co_await transfer.next();
        if (event.kind == TransferEvent::Kind::Chunk) {
            for (const auto& line : split_lines(pending, event.data))
                on_line(line);
        } else if (event.kind == TransferEvent::Kind::End) {
            // The last line may lack a line break and would otherwise be lost.
            if (auto last = split_lines(pending))
                on_line(*last);
            co_return core::Ok{};
        } else if (event.kind == TransferEvent::Kind::Failed) {
            // Lines passed on before the break are not taken back; the caller decides what to do
            // with them.
            co_return unreachable(std::move(*event.error), "error reading kesto stream chunk");
        }
    }
}

asio::awaitable<core::Result<std::vector<StreamSegment>>> transcribe(EngineClient client,
                                                                     std::filesystem::path wav_path,
                                                                     TranscribeRequest request,
                                                                     StreamOptions options,
                                                                     core::App& app) {
    std::vector<StreamSegment> segments;
    std::optional<KestoApiError> engine_error;
    // Kept as a named variable because send_transcription stores only a reference to it.
    std::function<void(const std::string&)> on_line = [&](const std::string& line) {
        handle_event_line(line, options, app, segments, engine_error);
    };
    auto sent = co_await send_transcription(client, wav_path, request, on_line);
    // A failed transfer is reported ahead of an engine error found in the stream, and the segments
    // gathered so far are dropped.
    if (!sent)
        co_return std::move(sent).error();
    // The engine can report an error within a stream that began with a success status, so a
    // completed transfer alone does not mean success.
    if (engine_error)
        co_return core::AppError::typed(std::move(*engine_error));
    co_return segments;
}

// Runs the parser only for the warning it may give; the parsed event is discarded.
void check_event_line(std::string_view line) {
    (void)parse_event_or_warn(line);
}

}  // namespace engine::client
