/*
 * Loads whisper models and turns one request's samples into event lines. transcribe() works in two
 * stages: prepare() checks the request, tokenizes the prompt and readies the voice-activity model
 * while a failure can still be a refusal; then the stream is opened and run() decodes, with
 * failures sent as events. The whisper callbacks reach the request through one RunState, which
 * keeps progress rising and collects the text of the final result. With a voice-activity model,
 * whisper decodes the speech alone and segment times are mapped back to the sent audio. context_
 * and vad_ stay loaded between requests.
 */
#include "whisper_engine.h"

#include "devices.h"
#include "events.h"
#include "model_file.h"
#include "prompt_tail.h"
#include "speech_audio.h"
#include "wav.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace kesto {
namespace {

// What keeps `path` from being read as a file ("file not found", "a folder,
// not a file", "unreadable (...)", ...); none for a regular file.
std::optional<std::string> file_problem(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            // ENOTDIR, where an earlier part of the path is not a folder, counts as a missing file
            // too. load() compares this exact text to choose its message, so the two must change
            // together.
            return std::string("file not found");
        }
        return std::string("unreadable (") + std::strerror(errno) + ")";
    }
    if (S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    if (S_ISDIR(info.st_mode)) {
        return std::string("a folder, not a file");
    }
    if (S_ISFIFO(info.st_mode)) {
        return std::string("a named pipe, not a file");
    }
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) {
        return std::string("a device, not a file");
    }
    if (S_ISSOCK(info.st_mode)) {
        return std::string("a socket, not a file");
    }
    return std::string("not a regular file");
}

// whisper's voice-activity loader trusts the sizes it reads, so only a file
// that starts like a 16 kHz Silero model in the ggml layout is handed to it.
bool starts_like_silero_model(const std::string& path) {
    constexpr std::string_view kName = "silero-16k";
    std::ifstream in(path, std::ios::binary);
    // Two 4-byte words, then the 10 bytes of the name: a file shorter than these 18 bytes fails
    // the read and is turned down.
    unsigned char head[8 + kName.size()];
    if (!in.read(reinterpret_cast<char*>(head), sizeof head)) {
        return false;
    }
    // Puts the bytes together lowest first, whatever the byte order of the machine: 0A 00 00 00
    // gives 10, the length of kName.
    auto word = [&](int at) {
        return static_cast<std::uint32_t>(head[at]) |
               (static_cast<std::uint32_t>(head[at + 1]) << 8) |
               (static_cast<std::uint32_t>(head[at + 2]) << 16) |
               (static_cast<std::uint32_t>(head[at + 3]) << 24);
    };
    return word(0) == 0x67676d6cu && word(4) == kName.size() &&
           std::memcmp(head + 8, kName.data(), kName.size()) == 0;
}

RequestError vad_failure(const std::string& path, const std::string& why) {
    return RequestError(422, "vad_model_failed",
                        "vad model failed to load: " + path + " (" + why + ")");
}

// The speech of `samples` as the voice-activity model finds it.
SpeechAudio cut_to_speech(whisper_vad_context* vad, const std::vector<float>& samples) {
    whisper_vad_segments* found = whisper_vad_segments_from_samples(
        vad, whisper_vad_default_params(), samples.data(), static_cast<int>(samples.size()));
    // The stream is already open when this runs, so the exception reaches the client as an error
    // event through transcribe().
    if (found == nullptr) {
        throw std::runtime_error("vad model failed to run");
    }
    std::vector<SpeechSpan> spans;
    for (int i = 0; i < whisper_vad_segments_n_segments(found); ++i) {
        spans.push_back({whisper_vad_segments_get_segment_t0(found, i),
                         whisper_vad_segments_get_segment_t1(found, i)});
    }
    // The times were copied into spans above, so nothing refers to the segments any more.
    whisper_vad_free_segments(found);
    return SpeechAudio(samples, spans);
}

// What the whisper callbacks of one run share.
struct RunState {
    RunState(Transcription& transcription, double duration, const SpeechAudio* speech)
        : transcription(transcription), duration(duration), speech(speech) {}

    Transcription& transcription;
    double duration;            // seconds of the sent audio
    const SpeechAudio* speech;  // when only the speech is decoded
    // Below the lowest percent, so that the first report, 0, is sent.
    int progress = -1;
    Utf8Joiner joiner;
    std::string text;

    // A time whisper gives (centiseconds of the decoded audio) in seconds of
    // the sent audio, kept inside it.
    double seconds(std::int64_t cs) const {
        // The mapping must come before the clamp, because duration is that of the sent audio.
        // Without cut speech, 1234 gives 12.34 s, or 12.0 s when the audio lasts 12 s.
        if (speech != nullptr) {
            cs = speech->to_recording(cs);
        }
        return std::clamp(static_cast<double>(cs) / 100.0, 0.0, duration);
    }
};

void report_progress(RunState& run, int percent) {
    percent = std::clamp(percent, 0, 100);
    // Only a rise is sent: reports of 0, 5, 5, 3 and 10 give the events 0, 5 and 10. So run() can
    // report 100 at the end even if whisper already did.
    if (percent > run.progress) {
        run.progress = percent;
        run.transcription.emit(progress_event(percent));
    }
}

void on_new_segments(whisper_context*, whisper_state* state, int n_new, void* data) {
    auto& run = *static_cast<RunState*>(data);
    int count = whisper_full_n_segments_from_state(state);
    // The new segments are the last ones: with 7 in the state and 2 of them new, these are 5 and
    // 6.
    for (int i = count - n_new; i < count; ++i) {
        double end = run.seconds(whisper_full_get_segment_t1_from_state(state, i));
        // A segment must not start after its end: a start of 3.2 s with an end of 3.0 s is sent as
        // 3.0.
        double start = std::min(run.seconds(whisper_full_get_segment_t0_from_state(state, i)), end);
        std::string text = run.joiner.take(whisper_full_get_segment_text_from_state(state, i));
        run.text += text;
        run.transcription.emit(segment_event(start, end, text));
    }
}

void on_progress(whisper_context*, whisper_state*, int progress, void* data) {
    report_progress(*static_cast<RunState*>(data), progress);
}

bool on_encoder_begin(whisper_context*, whisper_state*, void* data) {
    // False stops whisper here, while should_abort() below stops it with true.
    return !static_cast<RunState*>(data)->transcription.cancelled();
}

bool should_abort(void* data) {
    return static_cast<RunState*>(data)->transcription.cancelled();
}

}  // namespace

struct WhisperEngine::Settings {
    // Not owned: it points at a literal or into the request's options, which must outlive the
    // settings. The default stays for a model that is not multilingual.
    const char* language = "en";
    // The prompt's last tokens that whisper keeps (half its text context).
    std::vector<whisper_token> prompt_tokens;
};

WhisperEngine::~WhisperEngine() {
    if (vad_ != nullptr) {
        whisper_vad_free(vad_);
    }
    if (context_ != nullptr) {
        whisper_free(context_);
    }
}

void WhisperEngine::load(const LoadOptions& options) {
    if (context_ != nullptr) {
        whisper_free(context_);
        // Cleared at once because the steps below can throw: the destructor would otherwise free
        // the model again, and prepare() would take a freed model for a loaded one.
        context_ = nullptr;
    }
    if (auto problem = file_problem(options.path)) {
        std::string message = *problem == "file not found"
                                  ? "model file not found: " + options.path
                                  : "model path is " + *problem + ": " + options.path;
        throw RequestError(422, "model_load_failed", message);
    }
    if (auto problem = whisper_model_problem(options.path)) {
        throw RequestError(422, "model_load_failed",
                           "failed to load model " + options.path + ": " + *problem);
    }
    whisper_context_params params = whisper_context_default_params();
    switch (options.placement) {
        case LoadOptions::Placement::Cpu:
            params.use_gpu = false;
            break;
        case LoadOptions::Placement::Gpu: {
            // The requested device number is translated to the one whisper is given. Without a
            // match the load fails; it does not fall back to the CPU as Auto may.
            auto ordinal = usable_gpu(options.gpu_device);
            if (!ordinal) {
                throw RequestError(422, "gpu_unavailable",
                                   "compute device " + std::to_string(options.gpu_device) +
                                       " is not a GPU this engine can use");
            }
            params.use_gpu = true;
            params.gpu_device = *ordinal;
            break;
        }
        case LoadOptions::Placement::Auto:
            // whisper takes the first GPU when there is one, else the CPU.
            params.use_gpu = true;
            params.gpu_device = 0;
            break;
    }
    try {
        context_ = whisper_init_from_file_with_params(options.path.c_str(), params);
    } catch (const std::exception&) {
        context_ = nullptr;
    }
    // An exception from whisper and a null result both end here, so the caller sees one kind of
    // error.
    if (context_ == nullptr) {
        throw RequestError(422, "model_load_failed", "failed to load model " + options.path);
    }
}

void WhisperEngine::use_vad_model(const std::string& path) {
    if (vad_ != nullptr && path == vad_path_) {
        return;
    }
    if (auto problem = file_problem(path)) {
        throw vad_failure(path, *problem);
    }
    if (!starts_like_silero_model(path)) {
        throw vad_failure(path, "not a Silero voice-activity model");
    }
    // The new model is loaded before the old one is freed: if that fails, vad_ and vad_path_ still
    // belong together, and a later request for the old path needs no reload.
    whisper_vad_context* loaded = nullptr;
    try {
        loaded = whisper_vad_init_from_file_with_params(path.c_str(),
                                                        whisper_vad_default_context_params());
    } catch (const std::exception&) {
        loaded = nullptr;
    }
    if (loaded == nullptr) {
        throw vad_failure(path, "whisper refused it");
    }
    if (vad_ != nullptr) {
        whisper_vad_free(vad_);
    }
    vad_ = loaded;
    vad_path_ = path;
}

WhisperEngine::Settings WhisperEngine::prepare(const TranscribeOptions& options) {
    if (context_ == nullptr) {
        throw RequestError(409, "no_model_loaded", "no model is loaded");
    }
    Settings settings;
    // Checked whatever the model is: an unknown language is refused even by a model that is not
    // multilingual, which goes on to ignore a known one.
    if (!options.language.empty() && whisper_lang_id(options.language.c_str()) < 0) {
        throw RequestError(400, "bad_request", "unknown language " + options.language);
    }
    if (whisper_is_multilingual(context_)) {
        settings.language = options.language.empty() ? "auto" : options.language.c_str();
    }
    if (!options.prompt.empty()) {
        // The limit is half the text context less one, so a context of 448 leaves 223 tokens; max
        // keeps it at 1 or more for a tiny context.
        settings.prompt_tokens = last_prompt_tokens(
            options.prompt,
            static_cast<std::size_t>(std::max(1, whisper_n_text_ctx(context_) / 2 - 1)),
            [this](const std::string& piece) {
                // A piece never has more tokens than bytes.
                std::vector<whisper_token> tokens(piece.size() + 1);
                int n = whisper_tokenize(context_, piece.c_str(), tokens.data(),
                                         static_cast<int>(tokens.size()));
                // whisper_tokenize returns a negative count when the buffer is too small.
                // Converted to a size that would be huge, so it is taken as no tokens.
                tokens.resize(static_cast<std::size_t>(std::max(0, n)));
                return std::vector<int>(tokens.begin(), tokens.end());
            });
    }
    // Comes last, so that a request refused above does not replace the voice-activity model in
    // memory.
    if (!options.vad_model.empty()) {
        use_vad_model(options.vad_model);
    }
    return settings;
}

void WhisperEngine::transcribe(Transcription& transcription) {
    Settings settings;
    try {
        settings = prepare(transcription.options());
    } catch (const RequestError& error) {
        transcription.refuse(error);
        return;
    } catch (const std::exception& error) {
        transcription.refuse(RequestError(500, "internal_error", error.what()));
        return;
    }
    transcription.open_stream();
    try {
        run(transcription, settings);
    } catch (const std::exception& error) {
        transcription.emit(error_event("transcription_failed", error.what()));
    }
}

void WhisperEngine::run(Transcription& transcription, const Settings& settings) {
    const TranscribeOptions& options = transcription.options();
    std::optional<SpeechAudio> speech;
    if (!options.vad_model.empty()) {
        speech.emplace(cut_to_speech(vad_, options.samples));
    }
    // speech must live until whisper_full returns, since audio refers to its samples and state
    // points at it.
    const std::vector<float>& audio = speech ? speech->samples() : options.samples;
    // The length is that of the sent audio, not of the cut one: 48,000 samples give 3.0 s even
    // when one second of them is speech.
    RunState state(transcription, static_cast<double>(options.samples.size()) / kSampleRate,
                   speech ? &*speech : nullptr);
    report_progress(state, 0);
    if (audio.empty()) {
        // No speech (or no audio): whisper would decode the previous
        // request's audio again.
        report_progress(state, 100);
        transcription.emit(result_event(""));
        return;
    }

    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;
    params.print_special = false;
    // The same context serves one request after another; this keeps the text of the previous one
    // from prompting this one.
    params.no_context = true;
    if (options.n_threads) {
        params.n_threads = static_cast<int>(*options.n_threads);
    }
    params.language = settings.language;
    params.temperature = options.temperature;
    if (!settings.prompt_tokens.empty()) {
        // whisper gets a pointer here, as it does for the language, so settings must stay alive
        // and unchanged during the run.
        params.prompt_tokens = settings.prompt_tokens.data();
        params.prompt_n_tokens = static_cast<int>(settings.prompt_tokens.size());
        params.carry_initial_prompt = true;
    }
    params.n_max_text_ctx =
        text_context_budget(static_cast<int>(settings.prompt_tokens.size()), options.max_text_ctx);
    // The callbacks are called within whisper_full, so they can be given the address of a local.
    params.new_segment_callback = on_new_segments;
    params.new_segment_callback_user_data = &state;
    params.progress_callback = on_progress;
    params.progress_callback_user_data = &state;
    params.encoder_begin_callback = on_encoder_begin;
    params.encoder_begin_callback_user_data = &state;
    params.abort_callback = should_abort;
    params.abort_callback_user_data = &state;

    int status = whisper_full(context_, params, audio.data(), static_cast<int>(audio.size()));
    // Tested before the status, because an abort makes whisper_full fail too: a cancelled request
    // gets neither an error nor a result event, even if its decoding had just ended.
    if (transcription.cancelled()) {
        std::fprintf(stderr, "kesto: a transcription was abandoned by its client at %d%%\n",
                     state.progress);
        return;
    }
    if (status != 0) {
        transcription.emit(error_event(
            "transcription_failed",
            "whisper could not transcribe the audio (status " + std::to_string(status) + ")"));
        return;
    }
    report_progress(state, 100);
    // What the joiner still holds after the last segment goes into the result alone; the segment
    // events have been sent by now.
    state.text += state.joiner.rest();
    transcription.emit(result_event(state.text));
}

}  // namespace kesto
