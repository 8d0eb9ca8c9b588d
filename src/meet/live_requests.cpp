/*
 * Builds a live session's requests, sends them and keeps the figures that set their time limit. A
 * request that ends in time goes to note_answered, which updates the average that request_timeout
 * reads for later ones; one that does not goes to note_timed_out, which leaves the average alone.
 */
#include "meet/live_requests.h"

#include "audio/wav_writer.h"

#include <algorithm>

namespace engine::live {

std::chrono::steady_clock::duration request_timeout(const meet::LiveSessionStatus& status,
                                                    std::chrono::steady_clock::duration floor) {
    const float avg = status.avg_request_secs.load();
    // Written as a negation so that a NaN average gives the floor too, as 0 (unknown) does.
    if (!(avg > 0.0f))
        return floor;
    // With a floor of 600 s, an average of 100 s allows 800 s, while 60 s gives 480 s and the
    // floor wins.
    const auto scaled = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(8.0 * static_cast<double>(avg)));
    return std::max(scaled, floor);
}

TranscribeRequest live_request(const meet::LiveMeetingOptions& options,
                               std::optional<fs::path> vad_model) {
    TranscribeRequest request;
    request.language = options.language;
    request.prompt = options.prompt;
    request.temperature = options.temperature;
    request.vad_model = std::move(vad_model);
    request.max_text_ctx = 0;
    return request;
}

core::Result<void> write_float_wav(const fs::path& path, std::span<const float> samples,
                                   std::uint32_t rate) {
    audio::WavSpec spec{1, rate, 32, true};
    auto writer = ORVEL_TRY(audio::WavWriter::create(path, spec));
    writer.write(samples);
    return writer.finalize();
}

asio::awaitable<core::Result<void>> send_live_request(RequestContext& ctx, fs::path wav,
                                                      StreamOptions options,
                                                      TranscribeRequest request) {
    options.live = true;
    options.live_session = ctx.session_id;
    // `ctx.words` goes in by address, so the context must outlive the request.
    co_return co_await transcribe_live_chunk(std::move(options), std::move(request), ctx.dedicated,
                                             ctx.app, std::move(wav), &ctx.words);
}

void note_answered(RequestContext& ctx, std::chrono::steady_clock::time_point started) {
    ctx.status.in_flight_secs.store(0.0f);
    const float elapsed =
        std::chrono::duration<float>(std::chrono::steady_clock::now() - started).count();
    const float avg = ctx.status.avg_request_secs.load();
    // The first answer sets the average as it is; later ones weigh 0.3. An average of 10 s and a
    // request of 20 s give 13 s.
    ctx.status.avg_request_secs.store(avg <= 0.0f ? elapsed : 0.7f * avg + 0.3f * elapsed);
    ctx.consecutive_timeouts = 0;
}

void note_timed_out(RequestContext& ctx) {
    ctx.status.in_flight_secs.store(0.0f);
    ++ctx.consecutive_timeouts;
}

}  // namespace engine::live
