/*
 * Generates a short tone recording and sends it to the engine once, so that the first real request
 * need not bear the start-up cost. The client is created first, then the temporary file is
 * written, and the transcription runs under a deadline. Each outcome ends in a log line rather
 * than an error for the caller.
 */
#include "engine/warmup.h"

#include "audio/wav_writer.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/unicode.h"
#include "engine/client.h"
#include "engine/deadline.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace engine {

namespace {

constexpr const char* kWarmupLog = "halvorn::engine";
constexpr std::uint32_t kRate = 16000;

}  // namespace

core::Result<void> write_warmup_wav(const std::filesystem::path& path) {
    auto writer = audio::WavWriter::create(path, audio::WavSpec{1, kRate, 16, false});
    if (!writer)
        return std::move(writer).error().context("failed to create warm-up wav at " +
                                                 core::unicode::path_text(path));
    // As many samples as the rate has per second, hence exactly one second.
    std::vector<std::int16_t> samples(kRate);
    constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;
    for (std::uint32_t i = 0; i < kRate; ++i) {
        float t = static_cast<float>(i) / static_cast<float>(kRate);
        // The two amplitudes add up to at most 0.07 of full scale, about 2293 of 32767, so the
        // clamp below acts only if they are raised.
        float s = 0.05f * std::sin(220.0f * kTwoPi * t) + 0.02f * std::sin(440.0f * kTwoPi * t);
        float value = std::clamp(s * 32767.0f, -32768.0f, 32767.0f);
        samples[i] = static_cast<std::int16_t>(value);
    }
    writer->write(std::span<const std::int16_t>(samples));
    auto finished = writer->finalize();
    if (!finished)
        return std::move(finished).error().context("failed to finalize warm-up wav");
    return core::Ok{};
}

namespace {

// The warm-up request, its answer read to the end.
asio::awaitable<core::Result<void>> transcribe_warmup(client::EngineClient client,
                                                      std::filesystem::path wav) {
    TranscribeRequest request;
    // The callback is a local of this coroutine and lives in its frame until the awaited
    // transcription has finished.
    std::function<void(const std::string&)> on_line = client::check_event_line;
    co_return co_await client::send_transcription(std::move(client), std::move(wav),
                                                  std::move(request), on_line);
}

}  // namespace

asio::awaitable<void> warm_up_engine(std::string base_url) {
    auto client = client::EngineClient::create(base_url);
    if (!client) {
        LOG_DEBUG(kWarmupLog, "engine warm-up skipped: {}", client.error().chain());
        co_return;
    }
    std::filesystem::path wav = paths::temp_wav_path();
    if (auto written = write_warmup_wav(wav); !written) {
        LOG_DEBUG(kWarmupLog, "engine warm-up skipped: {}", written.error().chain());
        co_return;
    }
    // Taken after the file is written, so the logged seconds cover the engine call alone.
    auto started = std::chrono::steady_clock::now();
    // There are two layers to the result: an empty outcome means the deadline passed, while a
    // present one holds the call's own success or error. The outer layer must be tested before the
    // inner one is read.
    auto outcome = co_await with_deadline(transcribe_warmup(*client, wav), kWarmUpLimit);
    if (!outcome) {
        LOG_WARN(kWarmupLog, "engine warm-up timed out after {}s", kWarmUpLimit.count());
    } else if (!*outcome) {
        LOG_DEBUG(kWarmupLog, "engine warm-up call failed (harmless): {}",
                  outcome->error().chain());
    } else {
        std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
        LOG_INFO(kWarmupLog, "engine-warmup ok secs={:.2f}", elapsed.count());
    }
    // Success, failure and timeout all reach this removal. The error_code overload keeps a failed
    // removal from throwing out of the warm-up.
    std::error_code ignored;
    std::filesystem::remove(wav, ignored);
}

}  // namespace engine
