/*
 * Runs one file job as a coroutine, from the source file to a saved meeting. The file is converted
 * to a scratch WAV, passed through the engine, cleaned, kept as audio if asked, and saved; a step
 * that cannot go on ends the job early with an Outcome. Cancelling works through one shared atomic
 * flag, which is handed to the converter, polled during the engine pass and read again before the
 * save. Clean-up comes before the final event, so whoever reacts to that event finds the scratch
 * file gone and the job's claims released.
 */
#include "file_job/job_run.h"

#include "capture/media.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/time_text.h"
#include "core/unicode.h"
#include "engine/engine_state.h"
#include "engine/polish.h"
#include "engine/transcript_cleanup.h"
#include "file_job/job_events.h"
#include "file_job/kept_audio.h"
#include "file_job/progress.h"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>
#include <variant>

namespace file_job {

namespace {

namespace fs = std::filesystem;

// How often the flag is read during the engine pass. A plain atomic cannot wake a coroutine, so a
// cancel is noticed after up to about 50 ms.
constexpr auto kCancelPoll = std::chrono::milliseconds(50);

const std::string kNoConverter =
    "ORVEL could not find its audio converter. Reinstalling puts it back.";
const std::string kConversionTaskFailed = "ORVEL couldn't run the conversion. ";
const std::string kTranscriptionFailed = "ORVEL couldn't transcribe this file. Nothing was saved.";
const std::string kNoSpeech = "No speech was found in this file. Nothing was saved.";
const std::string kSaveFailed = "ORVEL couldn't save this transcript. ";
const std::string kStopped = "Stopped. Nothing was saved.";

struct Saved {
    std::string meeting_id;
};
struct Failed {
    std::string message;
};
// Kept apart from Failed so that the final event can carry cancelled = true with its own message.
struct Cancelled {};
using Outcome = std::variant<Saved, Failed, Cancelled>;

bool cancelled(const FileJob& job) {
    return job.polish.cancel->load();
}

// The converted WAV at `scratch`, or how the job ends.
asio::awaitable<std::optional<Outcome>> convert(core::App& app, const FileJob& job,
                                                const fs::path& scratch) {
    auto ffmpeg = paths::find_executable("ffmpeg");
    if (!ffmpeg)
        co_return Failed{kNoConverter};
    // The lambda owns copies of the paths and a share of the cancel flag, so the blocking task
    // holds no reference into this coroutine's frame.
    auto run = [ffmpeg = *ffmpeg, input = fs::path(job.opts.path), scratch,
                cancel = job.polish.cancel] {
        return capture::media::run_ffmpeg_blocking(ffmpeg, input, scratch, cancel);
    };
    // Three results are told apart: still empty when the task itself threw, an error when the
    // conversion reported one, and a value when the WAV was made.
    std::optional<core::Result<void>> converted;
    std::string task_failure;
    try {
        converted = co_await app.runtime().run_blocking(std::move(run));
    } catch (const std::exception& failure) {
        task_failure = failure.what();
    }
    if (!converted)
        co_return Failed{kConversionTaskFailed + task_failure};
    if (!*converted) {
        // Asked before the general case, since a cancelled conversion also arrives as an error and
        // would otherwise be reported as an unreadable file.
        if (converted->error().find<capture::media::ConversionCancelled>())
            co_return Cancelled{};
        LOG_WARN(kLogTarget, "[file] conversion failed: {}", converted->error().chain());
        co_return Failed{kUnreadableFile};
    }
    // A cancel that arrives just as the conversion ends can leave a success behind; without this
    // check the engine pass would still be started.
    if (cancelled(job))
        co_return Cancelled{};
    co_return std::nullopt;
}

// Ends when the job's cancel flag is set.
asio::awaitable<void> wait_for_cancel(std::shared_ptr<std::atomic<bool>> cancel) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (!cancel->load()) {
        timer.expires_after(kCancelPoll);
        co_await timer.async_wait(asio::use_awaitable);
    }
}

// The runner's outcome; an exception out of the pass is its failure.
asio::awaitable<engine::polish::PolishOutcome> guarded(
    asio::awaitable<engine::polish::PolishOutcome> pass) {
    // asio's || waits for the first operation that succeeds, and one that throws does not count.
    // An exception let out of the pass would therefore leave the job waiting on the cancel
    // watcher; returned as a failed outcome, it ends the wait.
    try {
        co_return co_await std::move(pass);
    } catch (const std::exception& failure) {
        co_return engine::polish::PolishOutcome::failed(core::AppError(failure.what()));
    }
}

// The engine pass over the converted audio. A cancel ends it at once, even
// on the main engine process: the pass is dropped, which closes its request
// and hands the engine back to the next job in line.
asio::awaitable<engine::polish::PolishOutcome> engine_pass(
    core::App& app, const FileJob& job, const fs::path& scratch,
    std::shared_ptr<ProgressTracker> tracker) {
    auto engine = app.state<engine::EngineState>();
    if (!engine)
        co_return engine::polish::PolishOutcome::failed(core::AppError("no engine state"));
    // Holds its own share of the tracker and copies of the id and title. The app is held by
    // reference and must outlive the pass.
    engine::polish::ProgressCallback progress = [&app, tracker, id = job.id,
                                                 title = job.title](std::int64_t position) {
        tracker->report(position, [&](std::int64_t processed) {
            emit_file_progress(app, id, "transcribing", processed, tracker->total(), title);
        });
    };
    std::vector<engine::polish::PolishSource> sources{{scratch, 0}};
    engine::TranscribeRequest request;
    request.language = job.opts.language;
    request.prompt = job.opts.prompt;
    request.temperature = job.opts.temperature;
    request.max_text_ctx = 1;
    auto pass = guarded(engine::polish::run(
        app, *engine, job.polish, job.files->job_slot, std::move(sources), std::move(request),
        job.opts.model_id, std::move(progress), false, timing::PassKind::File));
    auto watch = wait_for_cancel(job.polish.cancel);
    using namespace asio::experimental::awaitable_operators;
    // The first to finish wins and asio cancels the other. Index 0 is the pass with its outcome,
    // index 1 the watcher, which returns only once the flag is set.
    auto first = co_await (std::move(pass) || std::move(watch));
    if (first.index() == 1)
        co_return engine::polish::PolishOutcome::cancelled();
    co_return std::move(std::get<0>(first));
}

// The lines worth keeping: none blank, no one-word run found nowhere else.
std::vector<engine::TranscriptSegment> cleaned_lines(std::vector<engine::TranscriptSegment> lines) {
    // Blank lines go first, so that the search for isolated word runs sees only lines with text.
    std::erase_if(lines, [](const engine::TranscriptSegment& line) {
        return core::unicode::trim(line.text).empty();
    });
    std::size_t cut = engine::cut_isolated_word_runs(lines);
    if (cut > 0)
        LOG_INFO(kLogTarget, "[file] cut a one-word run found nowhere else in {} line(s)", cut);
    return lines;
}

// Language and model are copied as the user gave them and stay unset when none was chosen; the
// audio path is set only when a copy was really kept.
library::MeetingInput meeting_of(const FileJob& job, const std::string& created_at,
                                 std::int64_t duration_sec,
                                 const std::optional<fs::path>& kept_audio,
                                 const std::vector<engine::TranscriptSegment>& lines) {
    library::MeetingInput meeting;
    meeting.title = job.title;
    meeting.created_at = created_at;
    meeting.duration_sec = duration_sec;
    meeting.language = job.opts.language;
    meeting.model_id = job.opts.model_id;
    if (kept_audio)
        meeting.audio_path = kept_audio->string();
    for (const auto& line : lines)
        meeting.segments.push_back({line.start_cs, line.stop_cs, 0, line.text});
    meeting.source = "file";
    return meeting;
}

// Each early co_return is the job's outcome, and the meeting is saved only after every check has
// passed. Exceptions are left to run_file_job.
asio::awaitable<Outcome> transcribe_file(core::App& app, const FileJob& job,
                                         const fs::path& scratch, const std::string& created_at) {
    // Sent as 0 of 0, because the length is not known until the converted WAV exists.
    emit_file_progress(app, job.id, "preparing", 0, 0, job.title);
    if (auto ended = co_await convert(app, job, scratch))
        co_return std::move(*ended);

    // The length comes from the converted WAV, not from the source file. Whole seconds are kept
    // for the meeting and the rest is dropped: 12345 cs gives 123 s.
    auto tracker = std::make_shared<ProgressTracker>(wav_total_cs(scratch));
    std::int64_t duration_sec = tracker->total() / 100;
    emit_file_progress(app, job.id, "transcribing", 0, tracker->total(), job.title);
    LOG_INFO(kLogTarget, "[file] job {} converted: {}s of audio", job.id, duration_sec);

    auto outcome = co_await engine_pass(app, job, scratch, tracker);
    if (outcome.kind == engine::polish::PolishOutcome::Kind::Cancelled)
        co_return Cancelled{};
    if (outcome.kind == engine::polish::PolishOutcome::Kind::Failed) {
        LOG_WARN(kLogTarget, "[file] transcription failed: {}",
                 outcome.error ? outcome.error->chain() : "unknown");
        co_return Failed{kTranscriptionFailed};
    }
    auto merged = engine::merge_segments(std::move(outcome.channels));
    LOG_INFO(kLogTarget, "[file] job {} transcribed: {} segment(s), reached {}cs of {}cs", job.id,
             merged.size(), tracker->highest(), tracker->total());
    auto lines = cleaned_lines(std::move(merged));
    // Checked after the cleaning, so a file whose lines were all blank or cut counts as having no
    // speech, and no audio copy is made for it.
    if (lines.empty()) {
        LOG_INFO(kLogTarget, "[file] job {} found no speech; nothing saved", job.id);
        co_return Failed{kNoSpeech};
    }

    // The copy is made once there are lines to save, yet before the save, because the meeting
    // stores its path. It stays empty when no copy was asked for or none could be made, and the
    // transcript is saved all the same.
    std::optional<fs::path> kept;
    if (job.opts.keep_audio) {
        auto keep = [scratch, title = job.title, created_at] {
            return keep_converted_audio(scratch, title, created_at);
        };
        kept = co_await app.runtime().run_blocking(std::move(keep));
    }
    // A copy made for a transcript that is never saved goes too.
    auto drop_kept = [&app, &kept]() -> asio::awaitable<void> {
        // The captured references hold because this coroutine is awaited only inside the frame
        // that owns both it and `kept`.
        if (!kept)
            co_return;
        auto drop = [copy = *kept] { drop_kept_audio(copy); };
        co_await app.runtime().run_blocking(std::move(drop));
    };
    // The flag is not read here again after this point: a cancel that comes during the save does
    // not turn a saved meeting into a cancelled one.
    if (cancelled(job)) {
        co_await drop_kept();
        co_return Cancelled{};
    }
    auto meeting = meeting_of(job, created_at, duration_sec, kept, lines);
    auto saved = co_await job.services.save(std::move(meeting));
    if (!saved.ok()) {
        co_await drop_kept();
        co_return Failed{kSaveFailed + saved.error().message};
    }
    // The save answers with the new meeting's id as a JSON string; naming the speaker needs that
    // id and so has to follow.
    std::string meeting_id = saved.value().get<std::string>();
    co_await job.services.name_speaker(meeting_id);
    co_return Saved{std::move(meeting_id)};
}

// Runs after every outcome. The error code keeps a scratch file that cannot be removed from
// throwing, which would skip the releases below and the final event.
void clean_up(FileJob& job, const fs::path& scratch) {
    std::error_code ignored;
    fs::remove(scratch, ignored);
    {
        // The id and the slot are released under one lock, so code that takes the same mutex never
        // sees one without the other. The id is cleared only while it is still this job's, which
        // spares a newer job's id; the generation tells finish whose claim is meant.
        std::lock_guard held(job.files->mutex);
        if (job.files->job_id == job.id)
            job.files->job_id.reset();
        engine::polish::finish(job.files->job_slot, *job.polish.engines, job.polish.generation);
    }
    // Let go last, so that the activity is not free while the slot is still claimed.
    job.activity.reset();
}

}  // namespace

// The job is taken by value and lives in this coroutine's frame, which lets the steps above borrow
// it by reference.
asio::awaitable<void> run_file_job(core::App& app, FileJob job) {
    fs::path scratch = paths::temp_wav_path();
    // Taken before the conversion, so the meeting is dated from the start of the job. The same
    // text goes into the kept audio's file name.
    std::string created_at = core::time_text::utc_rfc3339(std::chrono::system_clock::now());
    // Stands when transcribe_file throws: the user gets this general message, and the exception's
    // text goes to the log only.
    Outcome outcome = Failed{kTranscriptionFailed};
    try {
        outcome = co_await transcribe_file(app, job, scratch, created_at);
    } catch (const std::exception& failure) {
        LOG_WARN(kLogTarget, "[file] job {} stopped by an error: {}", job.id, failure.what());
    }
    clean_up(job, scratch);
    if (const auto* saved = std::get_if<Saved>(&outcome)) {
        LOG_INFO(kLogTarget, "[file] job {} saved as meeting {}", job.id, saved->meeting_id);
        emit_file_finished(app, job.id, saved->meeting_id);
    } else if (const auto* failed = std::get_if<Failed>(&outcome)) {
        LOG_WARN(kLogTarget, "[file] job {} failed: {}", job.id, failed->message);
        emit_file_failed(app, job.id, failed->message, false);
    } else {
        LOG_INFO(kLogTarget, "[file] job {} cancelled; nothing saved", job.id);
        emit_file_failed(app, job.id, kStopped, true);
    }
}

}  // namespace file_job
