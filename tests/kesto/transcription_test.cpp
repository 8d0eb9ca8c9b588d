// Transcriptions on a real kesto engine running the script model: the event
// stream, the audio formats, the form, one transcription at a time, clients
// that leave, and voice-activity models.
#include "kesto_client.h"
#include "transcribe_options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>

namespace kesto_test {
namespace {

class KestoTranscription : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        engine_ = new Engine();
        Response loaded = load_model_file(engine_->port(), script_model());
        ASSERT_EQ(loaded.status, 200) << loaded.body;
    }
    static void TearDownTestSuite() {
        delete engine_;
        engine_ = nullptr;
    }

    static std::uint16_t port() { return engine_->port(); }

    // One thread keeps the suite light when test programs run side by side.
    static std::vector<Field> form(const std::string& wav, std::vector<Field> more = {}) {
        std::vector<Field> fields{{"file", wav}, {"stream", "true"}, {"n_threads", "1"}};
        fields.insert(fields.end(), more.begin(), more.end());
        return fields;
    }

    static Engine* engine_;
};

Engine* KestoTranscription::engine_ = nullptr;

// [start, end] of each segment event.
std::vector<std::pair<double, double>> times_of(const std::vector<nlohmann::json>& events) {
    std::vector<std::pair<double, double>> times;
    for (const auto& segment : of_type(events, "segment")) {
        times.emplace_back(segment.at("start").get<double>(), segment.at("end").get<double>());
    }
    return times;
}

// The segments the script model gives for `seconds` of audio: five-second
// steps, the last one ending with the audio.
std::vector<std::pair<double, double>> script_times(double seconds) {
    std::vector<std::pair<double, double>> times;
    for (double start = 0; start < seconds - 0.01; start += kSegmentSeconds) {
        times.emplace_back(start, std::min(start + kSegmentSeconds, seconds));
    }
    return times;
}

TEST_F(KestoTranscription, StreamsProgressSegmentsAndTheResultInOrder) {
    // 35 s: two 30-second windows.
    Stream stream(port(), form(wav_pcm16(speech(35.0))));
    ASSERT_EQ(stream.answer().status(), 200);
    EXPECT_EQ(stream.answer().header("content-type"), "application/x-ndjson");
    EXPECT_EQ(stream.answer().header("transfer-encoding"), "chunked");

    std::vector<std::string> types;
    std::vector<nlohmann::json> events;
    while (auto line = stream.answer().next_line()) {
        nlohmann::ordered_json event = nlohmann::ordered_json::parse(*line);
        EXPECT_EQ(event.begin().key(), "type") << *line;
        types.push_back(event.at("type"));
        events.push_back(nlohmann::json::parse(*line));
    }

    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types.front(), "progress");
    EXPECT_EQ(types.back(), "result");
    EXPECT_EQ(std::count(types.begin(), types.end(), "result"), 1);
    EXPECT_EQ(std::count(types.begin(), types.end(), "error"), 0);

    // Progress only grows, ends at 100 before the result, and the second
    // window is announced between the two windows' segments.
    std::vector<int> progress;
    for (const auto& event : of_type(events, "progress")) {
        progress.push_back(event.at("progress"));
    }
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.front(), 0);
    EXPECT_EQ(progress.back(), 100);
    EXPECT_EQ(types[types.size() - 2], "progress");
    auto first_segment = std::find(types.begin(), types.end(), "segment");
    auto middle_progress = std::find(first_segment, types.end(), "progress");
    ASSERT_NE(middle_progress, types.end());
    EXPECT_NE(std::find(middle_progress, types.end(), "segment"), types.end());

    // Times are seconds of the sent audio.
    EXPECT_EQ(times_of(events), script_times(35.0));

    // The script repeats per window; the result is the segments' text.
    std::vector<nlohmann::json> segments = of_type(events, "segment");
    ASSERT_EQ(segments.size(), 7u);
    std::string joined;
    for (const auto& segment : segments) {
        EXPECT_TRUE(segment.at("text").get<std::string>().starts_with(" "));
        joined += segment.at("text").get<std::string>();
    }
    EXPECT_NE(segments[0].at("text"), segments[1].at("text"));
    EXPECT_EQ(segments[6].at("text"), segments[0].at("text"));
    EXPECT_EQ(events.back().at("text"), joined);
}

TEST_F(KestoTranscription, SixteenBitAndFloatWavGiveTheSameSegments) {
    std::vector<float> jfk = jfk_samples();
    double seconds = static_cast<double>(jfk.size()) / kRate;
    std::vector<nlohmann::json> pcm = transcribe(port(), form(wav_pcm16(jfk)));
    std::vector<nlohmann::json> floats = transcribe(port(), form(wav_float(jfk)));

    EXPECT_EQ(times_of(pcm), script_times(seconds));
    EXPECT_EQ(of_type(pcm, "segment"), of_type(floats, "segment"));
    EXPECT_EQ(of_type(pcm, "result"), of_type(floats, "result"));
}

TEST_F(KestoTranscription, TheSharedJfkFileIsTranscribedAsSent) {
    std::ifstream in(shared_file("jfk.wav"), std::ios::binary);
    std::string wav((std::istreambuf_iterator<char>(in)), {});
    std::vector<nlohmann::json> events = transcribe(port(), form(wav));
    EXPECT_EQ(times_of(events).size(), 3u);
    EXPECT_EQ(of_type(events, "result").size(), 1u);
}

TEST_F(KestoTranscription, EveryFormFieldIsAccepted) {
    std::vector<float> audio = speech(6.0);
    std::vector<nlohmann::json> plain = transcribe(port(), form(wav_pcm16(audio)));
    // Whisper's own thread count when none is given; a prompt kept in every
    // window with one token of carried text, as the file job sends it.
    std::vector<nlohmann::json> full = transcribe(port(), {{"file", wav_pcm16(audio)},
                                                           {"stream", "true"},
                                                           {"language", "en"},
                                                           {"prompt", "Kesto, Orvel, whisper.cpp"},
                                                           {"temperature", "0.2"},
                                                           {"max_text_ctx", "1"}});
    EXPECT_EQ(of_type(full, "segment"), of_type(plain, "segment"));
    EXPECT_EQ(times_of(full), script_times(6.0));
}

TEST_F(KestoTranscription, APromptAtTheSizeLimitCostsLittleMoreThanNone) {
    // Whisper keeps only a prompt's last tokens; the prompts that are slowest
    // to tokenise whole (one unbroken word, random letters) must not hold the
    // engine for long. The bound is loose against a loaded machine and far
    // below the tens of seconds a whole tokenisation of these takes.
    const std::string wav = wav_pcm16(speech(2.0));
    auto seconds_for = [&](std::vector<Field> more) {
        auto started = std::chrono::steady_clock::now();
        std::vector<nlohmann::json> events = transcribe(port(), form(wav, std::move(more)));
        EXPECT_EQ(of_type(events, "result").size(), 1u);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };
    std::string random_letters(kesto::kMaxPromptBytes, 'a');
    std::uint32_t seed = 31;
    for (char& c : random_letters) {
        seed = seed * 1'103'515'245u + 12'345u;
        c = static_cast<char>('a' + (seed >> 16) % 26);
    }
    std::string random_words = random_letters;
    for (std::size_t at = 7; at < random_words.size(); at += 11)
        random_words[at] = ' ';
    const std::pair<const char*, std::string> prompts[] = {
        {"one repeated letter", std::string(kesto::kMaxPromptBytes, 'w')},
        {"random letters", random_letters},
        {"random words", random_words},
    };
    const double none = seconds_for({});
    for (const auto& [what, prompt] : prompts) {
        SCOPED_TRACE(what);
        EXPECT_LT(seconds_for({{"prompt", prompt}}), none + 8.0) << "without a prompt: " << none;
    }
}

TEST_F(KestoTranscription, EmptyAudioGivesAnEmptyResultNotTheLastRequestsText) {
    transcribe(port(), form(wav_pcm16(speech(3.0))));
    std::vector<nlohmann::json> events = transcribe(port(), form(wav_pcm16({})));
    EXPECT_TRUE(of_type(events, "segment").empty());
    ASSERT_EQ(of_type(events, "result").size(), 1u);
    EXPECT_EQ(of_type(events, "result")[0].at("text"), "");
}

struct RefusedForm {
    const char* what;
    std::vector<Field> fields;
    int status;
    const char* code;
    const char* message_part;
};

TEST_F(KestoTranscription, RefusesFormsAndAudioItCannotUse) {
    const std::string wav = wav_pcm16(speech(1.0));
    const std::string pcm(32000, '\0');
    const std::vector<RefusedForm> cases = {
        {"no file", {{"stream", "true"}}, 400, "bad_request", "file"},
        {"an unknown field", {{"file", wav}, {"beam", "5"}}, 400, "bad_request", "beam"},
        {"a repeated field",
         {{"file", wav}, {"prompt", "a"}, {"prompt", "b"}},
         400,
         "bad_request",
         "prompt"},
        {"a temperature above 1",
         {{"file", wav}, {"temperature", "1.5"}},
         400,
         "bad_request",
         "temperature"},
        {"a thread count that is no number",
         {{"file", wav}, {"n_threads", "four"}},
         400,
         "bad_request",
         "n_threads"},
        {"a negative text context",
         {{"file", wav}, {"max_text_ctx", "-1"}},
         400,
         "bad_request",
         "max_text_ctx"},
        {"an unstreamed answer",
         {{"file", wav}, {"stream", "false"}},
         400,
         "bad_request",
         "stream"},
        {"an unknown language",
         {{"file", wav}, {"language", "klingon"}},
         400,
         "bad_request",
         "language"},
        {"not a WAV file", {{"file", "ID3 not a wav"}}, 415, "unsupported_audio", "16 kHz"},
        {"44.1 kHz audio",
         {{"file", wav_file(1, 1, 44100, 16, pcm)}},
         415,
         "unsupported_audio",
         "44100 Hz"},
        {"stereo audio",
         {{"file", wav_file(1, 2, 16000, 16, pcm)}},
         415,
         "unsupported_audio",
         "2 channel"},
        {"8-bit samples",
         {{"file", wav_file(1, 1, 16000, 8, pcm)}},
         415,
         "unsupported_audio",
         "8-bit PCM"},
        {"64-bit float samples",
         {{"file", wav_file(3, 1, 16000, 64, pcm)}},
         415,
         "unsupported_audio",
         "64-bit float"},
    };
    for (const RefusedForm& refused : cases) {
        SCOPED_TRACE(refused.what);
        Response response = round_trip(port(), transcription_request(port(), refused.fields));
        EXPECT_EQ(response.status, refused.status) << response.body;
        nlohmann::json error = error_of(response);
        EXPECT_EQ(error.at("code"), refused.code);
        EXPECT_NE(error.at("message").get<std::string>().find(refused.message_part),
                  std::string::npos)
            << error;
    }

    Response not_a_form = round_trip(
        port(), http_request("POST", "/v1/audio/transcriptions", port(), "application/json", "{}"));
    EXPECT_EQ(not_a_form.status, 415);
}

TEST_F(KestoTranscription, ASecondTranscriptionIsBusyWhileOneRuns) {
    Stream first(port(), form(wav_pcm16(speech(40.0))));
    ASSERT_EQ(first.answer().status(), 200);
    ASSERT_TRUE(first.next_event());  // it has started

    Response second =
        round_trip(port(), transcription_request(port(), form(wav_pcm16(speech(2.0)))));
    EXPECT_EQ(second.status, 503);
    EXPECT_EQ(second.content_type, "application/json");
    nlohmann::json error = error_of(second);
    EXPECT_EQ(error.at("code"), "busy");
    EXPECT_TRUE(error.at("message").is_string());

    // The running one is not disturbed.
    std::vector<nlohmann::json> rest = first.rest();
    ASSERT_FALSE(rest.empty());
    EXPECT_EQ(rest.back().at("type"), "result");
    EXPECT_EQ(of_type(rest, "error").size(), 0u);
}

TEST_F(KestoTranscription, AClientThatLeavesFreesTheEngineAtOnce) {
    {
        // Ten minutes of audio; the client leaves after the first segment.
        Stream leaving(port(), form(wav_pcm16(speech(600.0))));
        ASSERT_EQ(leaving.answer().status(), 200);
        std::optional<nlohmann::json> event;
        do {
            event = leaving.next_event();
            ASSERT_TRUE(event);
        } while (event->at("type") != "segment");
    }
    // The very next request is served, not answered "busy".
    std::vector<nlohmann::json> events = transcribe(port(), form(wav_pcm16(speech(4.0))));
    EXPECT_EQ(times_of(events), script_times(4.0));
    // Decoding stopped early instead of running on to the end of the audio.
    const std::string abandoned = "kesto: a transcription was abandoned by its client at ";
    ASSERT_TRUE(engine_->stderr_shows(abandoned));
    std::string log = engine_->stderr_text();
    int percent = std::stoi(log.substr(log.find(abandoned) + abandoned.size()));
    EXPECT_LT(percent, 50);
}

TEST_F(KestoTranscription, AVadModelThatCannotLoadIsReportedAsSuch) {
    for (const std::string& path : {std::string("/nonexistent/ggml-silero-v5.1.2.bin"),
                                    shared_file("jfk.wav"), script_model()}) {
        SCOPED_TRACE(path);
        Response response = round_trip(
            port(), transcription_request(
                        port(), form(wav_pcm16(speech(2.0)),
                                     {{"vad_model", path}, {"stable_timestamps", "true"}})));
        EXPECT_GE(response.status, 400);
        std::string message = error_of(response).at("message");
        std::transform(message.begin(), message.end(), message.begin(), ::tolower);
        EXPECT_NE(message.find("vad model"), std::string::npos) << message;
        EXPECT_NE(message.find("failed to load"), std::string::npos) << message;
    }
    // Without it, the same audio goes through.
    EXPECT_EQ(times_of(transcribe(port(), form(wav_pcm16(speech(2.0))))), script_times(2.0));
}

TEST_F(KestoTranscription, VadModelsPassOnlySpeechAndKeepTimesOfTheSentAudio) {
    // Three seconds of silence, the jfk speech, three more of silence.
    std::vector<float> jfk = jfk_samples();
    std::vector<float> audio(3 * kRate, 0.0f);
    audio.insert(audio.end(), jfk.begin(), jfk.end());
    audio.resize(audio.size() + 3 * kRate, 0.0f);
    const double seconds = static_cast<double>(audio.size()) / kRate;

    // Two models in turn: the second must replace the first.
    for (const char* model : {"ggml-silero-v5.1.2.bin", "ggml-silero-v6.2.0.bin"}) {
        SCOPED_TRACE(model);
        std::vector<nlohmann::json> events = transcribe(
            port(), form(wav_pcm16(audio),
                         {{"vad_model", shared_file(model)}, {"stable_timestamps", "true"}}));
        auto times = times_of(events);
        ASSERT_FALSE(times.empty());
        EXPECT_EQ(of_type(events, "result").size(), 1u);
        double previous = 0;
        for (auto [start, end] : times) {
            EXPECT_LE(previous, start);
            EXPECT_LE(start, end);
            EXPECT_LE(end, seconds);
            previous = start;
        }
        // The leading silence was cut before decoding and put back after.
        EXPECT_GE(times.front().first, 2.0);
    }
    // A request without a model decodes all of the audio again.
    EXPECT_EQ(times_of(transcribe(port(), form(wav_pcm16(audio)))), script_times(seconds));
}

TEST_F(KestoTranscription, ALoadArrivingDuringATranscriptionWaitsForIt) {
    Stream running(port(), form(wav_pcm16(speech(35.0))));
    ASSERT_EQ(running.answer().status(), 200);
    std::vector<nlohmann::json> events;
    do {
        auto event = running.next_event();
        ASSERT_TRUE(event);
        events.push_back(*event);
    } while (events.back().at("type") != "segment");

    // The load replaces the model the transcription is using: it must not
    // start before the transcription has ended, nor be refused.
    auto load =
        std::async(std::launch::async, [&] { return load_model_file(port(), script_model()); });
    for (auto& event : running.rest()) {
        events.push_back(std::move(event));
    }
    EXPECT_EQ(times_of(events), script_times(35.0));
    EXPECT_EQ(events.back().at("type"), "result");
    EXPECT_TRUE(of_type(events, "error").empty());
    Response loaded = load.get();
    EXPECT_EQ(loaded.status, 200) << loaded.body;
}

}  // namespace
}  // namespace kesto_test
