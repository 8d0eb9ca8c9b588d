/*
 * Runs the final pass over a job's sources, on engines started for that job where possible and on
 * the main engine otherwise. begin() cancels the slot's job and stores a new one, run() starts the
 * engines, chooses a placement and transcribes, and finish() clears the slot and kills what is
 * left. Copies of a job reach the same cancel flag and engine list through pointers, which is how
 * cancel() acts on a job that is running. The flag must be set before the engines are killed,
 * since start_engines relies on that order.
 */
#include "engine/polish.h"

#include "core/log.h"
#include "engine/closing_phrases.h"
#include "engine/final_pass.h"
#include "engine/live_engine.h"
#include "engine/thread_choice.h"

#include <asio/experimental/awaitable_operators.hpp>

#include <system_error>
#include <tuple>
#include <utility>

namespace engine::polish {

namespace {

constexpr const char* kPolishLog = "halvorn::engine::polish";

bool source_file_exists(const std::filesystem::path& path) {
    std::error_code unreadable;
    auto status = std::filesystem::status(path, unreadable);
    return !unreadable && std::filesystem::is_regular_file(status);
}

asio::awaitable<void> kill_process(core::App& app, sidecar::Sidecar process) {
    // Named first: g++ 12 copies a lambda made inside a co_await expression
    // bytewise and destroys both copies.
    auto kill = [process = std::move(process)]() mutable { process.kill(); };
    co_await app.runtime().run_blocking(std::move(kill));
}

// Starts up to `wanted` dedicated engines one after the other and hands them
// to the job; their base addresses in start order. Stops at the first engine
// that cannot be started, and before any start once the job is cancelled.
asio::awaitable<std::vector<std::string>> start_engines(core::App& app, const PolishJob& job,
                                                        const std::string& model_id,
                                                        std::size_t wanted,
                                                        TranscribeRequest& request) {
    std::vector<std::string> base_urls;
    for (std::size_t i = 0; i < wanted; ++i) {
        if (job.cancel->load())
            break;
        auto started = co_await live::spawn_dedicated_engine(app, model_id);
        if (!started) {
            LOG_WARN(kPolishLog, "[polish] could not spawn a dedicated sidecar; narrowing");
            break;
        }
        // Filled in only when the caller has not set a thread count. The change goes into the
        // caller's request, so it also holds for the passes that run() starts afterwards.
        if (started->cpu && !request.n_threads)
            request.n_threads = threads::load_thread_choice();
        std::optional<sidecar::Sidecar> unwanted;
        {
            // The flag is read again under the engines' mutex. cancel() sets it before
            // kill_sidecars takes that mutex, so either the new engine is already in the list that
            // gets killed, or the flag is seen here. Without the lock an engine could be added
            // after the kill and go on running.
            std::lock_guard held(job.engines->mutex);
            if (job.cancel->load()) {
                unwanted = std::move(started->process);
            } else {
                job.engines->sidecars.push_back(std::move(started->process));
                base_urls.push_back(std::move(started->base_url));
            }
        }
        // Done after the block above has released the mutex, so that it is not held across a
        // co_await.
        if (unwanted) {
            co_await kill_process(app, std::move(*unwanted));
            break;
        }
    }
    co_return base_urls;
}

// Decides by the engines that did start, not by those wanted: two sources with parallel set but a
// single engine run as Serial. Serial therefore has at least one address and Parallel at least
// two, which the indexing in transcribe_placed needs.
PolishPlacement placement_for(std::size_t engines, std::size_t sources, bool parallel) {
    if (engines == 0)
        return PolishPlacement::MainEngine;
    if (!parallel || sources < 2 || engines == 1)
        return PolishPlacement::Serial;
    return PolishPlacement::Parallel;
}

asio::awaitable<core::Result<ChannelResults>> transcribe_placed(
    core::App& app, EngineState& state, PolishPlacement placement,
    const std::vector<std::string>& base_urls, std::vector<PolishSource> sources,
    const TranscribeRequest& request, timing::PassKind kind, const ProgressCallback& progress) {
    switch (placement) {
        case PolishPlacement::MainEngine:
            co_return co_await transcribe_channels(app, state, std::nullopt, std::move(sources),
                                                   request, kind, progress);
        case PolishPlacement::Serial:
            co_return co_await transcribe_channels(app, state, base_urls[0], std::move(sources),
                                                   request, kind, progress);
        case PolishPlacement::Parallel:
            break;
    }
    using namespace asio::experimental::awaitable_operators;
    // The first engine gets the first source and the second engine all the others, so three
    // sources are split into one and two. The others are moved out before the list is cut to one.
    std::vector<PolishSource> rest(std::make_move_iterator(sources.begin() + 1),
                                   std::make_move_iterator(sources.end()));
    sources.resize(1);
    // Both sequences run to their end, even when one fails.
    auto [first, second] = co_await (
        transcribe_channels(app, state, base_urls[0], std::move(sources), request, kind,
                            progress) &&
        transcribe_channels(app, state, base_urls[1], std::move(rest), request, kind, progress));
    // When both sequences fail, the first one's error is returned.
    if (!first)
        co_return std::move(first).error();
    if (!second)
        co_return std::move(second).error();
    // The results are joined in source order, whichever sequence ended first.
    ChannelResults channels = std::move(first).value();
    for (auto& channel : *second)
        channels.push_back(std::move(channel));
    co_return channels;
}

}  // namespace

std::string_view placement_text(PolishPlacement placement) {
    switch (placement) {
        case PolishPlacement::Parallel:
            return "parallel";
        case PolishPlacement::Serial:
            return "serial";
        case PolishPlacement::MainEngine:
            return "main-engine";
    }
    // Reached only by a value outside the enumeration, since each named one returns above.
    return "main-engine";
}

// A job is out of date when its own flag is set or when a later begin() has raised the slot's
// counter: job 4 is superseded once the counter reads 5.
bool superseded(const PolishJob& job, const MeetingPolishState& slot) {
    return job.cancel->load() || slot.next_generation.load() != job.generation;
}

PolishJob begin(MeetingPolishState& slot) {
    // cancel() locks the slot's mutex itself, so it has to run before the lock below is taken.
    cancel(slot);
    PolishJob job;
    // fetch_add returns the value before the addition. With the counter at 4 both the job and the
    // counter end up at 5, the equality that superseded() tests.
    job.generation = slot.next_generation.fetch_add(1) + 1;
    std::lock_guard held(slot.mutex);
    slot.job = job;
    return job;
}

bool cancel(MeetingPolishState& slot) {
    std::optional<PolishJob> job;
    {
        std::lock_guard held(slot.mutex);
        // Taking the job out under the lock means that of two calls only one gets it, and the
        // other returns false.
        job = std::exchange(slot.job, std::nullopt);
    }
    if (!job)
        return false;
    job->cancel->store(true);
    kill_sidecars(*job->engines);
    LOG_INFO(kPolishLog, "[polish] cancelled (generation {})", job->generation);
    return true;
}

// The generation test keeps a late finish of an old job from clearing a newer job out of the slot,
// while the engines passed in are killed either way. The slot's mutex is held while kill_sidecars
// takes the engines' mutex, so code that needs both must lock them in this order.
void finish(MeetingPolishState& slot, JobEngines& engines, std::uint64_t generation) {
    std::lock_guard held(slot.mutex);
    if (slot.job && slot.job->generation == generation)
        slot.job.reset();
    kill_sidecars(engines);
}

void kill_sidecars(JobEngines& engines) {
    std::lock_guard held(engines.mutex);
    // Emptying the list makes a second call harmless, as when finish() follows a cancel().
    std::vector<sidecar::Sidecar> taken = std::exchange(engines.sidecars, {});
    for (auto& process : taken) {
        LOG_DEBUG(kPolishLog, "killing kesto process");
        process.kill();
    }
}

asio::awaitable<PolishOutcome> run(core::App& app, EngineState& state, PolishJob job,
                                   MeetingPolishState& slot, std::vector<PolishSource> sources,
                                   TranscribeRequest request, std::optional<std::string> model_id,
                                   ProgressCallback progress, bool parallel,
                                   timing::PassKind kind) {
    // Stays 0 without a model id or sources, which leads to the main engine. A second engine is
    // wanted only for two or more sources with parallel set.
    std::size_t wanted = 0;
    if (model_id && !sources.empty())
        wanted = (sources.size() >= 2 && parallel) ? 2 : 1;
    std::vector<std::string> base_urls;
    if (wanted > 0)
        base_urls = co_await start_engines(app, job, *model_id, wanted, request);
    // A job cancelled before its engines were ready must not fall back to the
    // main engine process.
    if (superseded(job, slot))
        co_return PolishOutcome::cancelled();

    PolishPlacement placement = placement_for(base_urls.size(), sources.size(), parallel);
    LOG_INFO(kPolishLog, "[polish] {} channel(s), placement={}, dedicated sidecars={}",
             sources.size(), placement_text(placement), base_urls.size());

    auto transcribed = co_await transcribe_placed(app, state, placement, base_urls,
                                                  std::move(sources), request, kind, progress);
    // A cancel kills the dedicated engines, which makes a running pass fail:
    // that failure is the cancel's, not the job's.
    if (superseded(job, slot))
        co_return PolishOutcome::cancelled();
    if (!transcribed)
        co_return PolishOutcome::failed(std::move(transcribed).error());
    co_return PolishOutcome::done(std::move(transcribed).value());
}

// Handles the sources one after the other. The result can be shorter than the list, because
// missing files and filler channels are left out, so positions do not match the sources. The first
// failing pass ends the run and drops the results gathered so far. MainEngine placement comes here
// with no base_url.
asio::awaitable<core::Result<ChannelResults>> transcribe_channels(
    core::App& app, EngineState& state, std::optional<std::string> base_url,
    std::vector<PolishSource> sources, TranscribeRequest request, timing::PassKind kind,
    ProgressCallback progress) {
    ChannelResults channels;
    for (const auto& source : sources) {
        if (!source_file_exists(source.wav_path)) {
            LOG_WARN(kPolishLog, "meeting source missing, skipping: {}", source.wav_path.string());
            continue;
        }
        FinalPassRequest pass;
        pass.wav = source.wav_path;
        // Copied, since the pass is moved away below and the next source needs the request again.
        pass.request = request;
        pass.options.channel_speaker = source.speaker;
        pass.options.progress = progress;
        pass.kind = kind;
        pass.dedicated_base_url = base_url;
        auto segments = co_await final_pass(std::move(pass), app, state);
        if (!segments)
            co_return std::move(segments).error();
        // Only a lone segment is tested. Two filler segments are kept, and so is an empty list,
        // which still adds a channel.
        if (segments->size() == 1 && is_hallucination_phrase(segments->front().text)) {
            LOG_INFO(kPolishLog,
                     "meeting channel {} dropped: whole final output is one filler segment",
                     source.speaker);
            continue;
        }
        channels.push_back(std::move(segments).value());
    }
    co_return channels;
}

}  // namespace engine::polish
