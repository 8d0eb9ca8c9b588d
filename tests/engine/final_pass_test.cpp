// Model preparation and final passes against a fake engine that can refuse
// graphics loads, answer "busy", hold a transcription or fail inside its
// answer stream: the fallback chain, the job gate between two dictations,
// the busy back-off, the request time limit and the commands' answers.
#include "engine/final_pass.h"
#include "engine/prepare_model.h"
#include "engine/thread_choice.h"
#include "engine/thread_probe.h"
#include "engine_commands.h"
#include "engine_fixture.h"
#include "process_support.h"
#include "support/build_files.h"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <fstream>
#include <future>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::Json;
using engine_test::EngineFixture;
using engine_test::ProcessLog;

using testing_support::kSpeech;
// The loads recorded below show that this id resolves to ggml-fake.bin in the models folder, so
// the constant and the link made in the constructor have to change together.
constexpr const char* kModel = "fake";

// The tests steer the engine by writing files into control_ and then check three things: what
// requests.log says the engine was asked, which events the app emitted and what was logged since a
// mark.
class FakeEngineTest : public EngineFixture {
  protected:
    // The member initialisers have run by the time this body does, so control_ is already set.
    // PATH and FAKE_KESTO_DIR are in place before a test starts an engine, which has to find both
    // in its environment.
    FakeEngineTest() {
        fs::create_directories(tmp_ / "bin");
        fs::create_directories(control_);
        fs::copy_file(testing_support::source_dir() / "tests/engine/fixtures/fake_http_kesto.py",
                      tmp_ / "bin" / "kesto");
        // A PATH lookup needs the execute bit, and a copied file just takes over the mode of its
        // source, so the bit is set here.
        fs::permissions(tmp_ / "bin" / "kesto", fs::perms::owner_all);
        put_on_path(tmp_ / "bin");
        env_.set("FAKE_KESTO_DIR", control_.string());
        // Any ggml file will do: the fake engine loads nothing, the vocabulary
        // is read from it.
        fs::create_symlink(testing_support::test_data_dir() / "for-tests-ggml-tiny.en.bin",
                           models_dir() / "ggml-fake.bin");
    }

    // With no content the file is a bare flag, as "hold" is; "busy_count" and "segments.json"
    // carry a value.
    void touch(const std::string& name, const std::string& content = "") {
        testing_support::write_file(control_ / name, content);
    }
    // What the fake engine was asked, in order; loads or transcriptions.
    std::vector<Json> requests(const std::string& path) const {
        std::vector<Json> out;
        // Before the engine has logged anything the file may not exist; the stream then yields no
        // lines and the result is empty, so callers can poll this from the start.
        std::ifstream in(control_ / "requests.log");
        for (std::string line; std::getline(in, line);) {
            Json request = Json::parse(line);
            if (request["path"] == path)
                out.push_back(request);
        }
        return out;
    }
    std::vector<Json> loads() const { return requests("/v1/models/load"); }
    std::vector<Json> transcriptions() const { return requests("/v1/audio/transcriptions"); }

    // The choice is stored under this machine's own fingerprint, so a later CPU load takes it as
    // its thread count; the value 4 comes back as the "n_threads" field of a transcription.
    void store_thread_choice(std::uint32_t threads) {
        engine::threads::keep_thread_choice(
            {engine::threads::machine_fingerprint(engine::threads::hardware_threads()),
             threads,
             {}});
    }
    // Calls the coroutine directly instead of the command, so a test sees the whole error chain
    // and not the command's short answer.
    core::Result<void> prepare(const std::string& device) {
        return run(engine::prepare_model(state_, app_, kModel, device));
    }
    // The model prepared on the CPU with a stored thread count of 4.
    void prepare_on_cpu() {
        // The count must be stored before the load that picks it up. The events of the load are
        // cleared at the end, so a test compares just the ones it causes itself.
        store_thread_choice(4);
        auto prepared = prepare("cpu");
        ASSERT_TRUE(prepared.ok()) << prepared.error().chain();
        events_.clear();
    }
    // Goes through the command layer, so failures come back as the JSON the caller of the command
    // would get.
    core::Answer transcribe(Json opts) {
        return commands_.call("engine_transcribe", Json{{"opts", std::move(opts)}});
    }
    // Needs a started engine and nobody else holding the engine state, since the result of
    // try_lock is used unchecked. The address is returned by value, so it outlives the lock.
    std::string base_url() {
        auto engine = state_->try_lock();
        return (*engine)->process->base_url();
    }

    fs::path control_ = tmp_ / "control";
    engine_test::EngineCommands commands_{app_};
};

// One prepare leads to two loads: card 0 is refused, then the same model file is loaded with
// no_gpu in a fresh process. The events and the log must tell of the fall-back once.
TEST_F(FakeEngineTest, ARefusedGraphicsLoadFallsBackToTheCpuInANewProcess) {
    touch("refuse_gpu");
    store_thread_choice(4);
    auto mark = ProcessLog::get().mark();
    auto prepared = prepare("auto");  // the first discrete card of the listing
    ASSERT_TRUE(prepared.ok()) << prepared.error().chain();

    auto tried = loads();
    ASSERT_EQ(tried.size(), 2u);
    EXPECT_EQ(tried[0]["load"],
              (Json{{"gpu_device", 0}, {"path", (models_dir() / "ggml-fake.bin").string()}}));
    EXPECT_EQ(tried[1]["load"],
              (Json{{"no_gpu", true}, {"path", (models_dir() / "ggml-fake.bin").string()}}));
    EXPECT_NE(tried[0]["pid"], tried[1]["pid"]);  // the process was replaced
    EXPECT_TRUE(transcriptions().empty());        // no warm-up after a fall-back

    // The list is compared whole: the refused card announces no device, and the second attempt
    // does not start the progress at 0 again.
    EXPECT_EQ(events_.lines(), (std::vector<std::string>{
                                   R"(engine:model-progress {"phase":"load","pct":0.0})",
                                   R"(engine:device {"kind":"cpu","fallback":true})",
                                   R"(engine:model-progress {"phase":"load","pct":100.0})",
                               }));
    auto warnings = ProcessLog::get().messages(mark, "WARN");
    ASSERT_EQ(warnings.size(), 1u);
    // Just the start of the message is compared, as the engine's own error text follows.
    // "alive=true" shows that the process was replaced after a refusal, not because it had died.
    EXPECT_TRUE(warnings[0].starts_with(
        "model load failed (GPU, own file, kesto alive=true), trying the next way: kesto "
        "load_model failed: {\"error\": {\"code\": \"gpu_unavailable\""))
        << warnings[0];
    auto info = ProcessLog::get().messages(mark, "INFO");
    EXPECT_NE(std::find(info.begin(), info.end(), "engine-device kind=cpu index=- fallback=true"),
              info.end());

    // The same choice again keeps the CPU load while the process lives.
    events_.clear();
    ASSERT_TRUE(prepare("auto").ok());
    EXPECT_EQ(loads().size(), 2u);
    EXPECT_TRUE(events_.lines().empty());
}

TEST_F(FakeEngineTest, ANamedCardIsWarmedUpAndAChangeToTheCpuReloadsInPlace) {
    auto mark = ProcessLog::get().mark();
    ASSERT_TRUE(prepare("fake card").ok());  // the description, case aside
    EXPECT_EQ(events_.payloads("engine:device"),
              (std::vector<Json>{{{"kind", "gpu"}, {"name", "Fake Card"}, {"fallback", false}}}));
    ASSERT_EQ(transcriptions().size(), 1u);  // the warm-up
    // The warm-up sends no "n_threads" field, which matches the unset count checked below: a
    // graphics load pins no thread number.
    EXPECT_EQ(transcriptions()[0]["fields"], (Json{{"stream", "true"}}));
    auto info = ProcessLog::get().messages(mark, "INFO");
    EXPECT_NE(std::find(info.begin(), info.end(), "engine-device kind=gpu index=0 fallback=false"),
              info.end());
    EXPECT_NE(
        std::find_if(info.begin(), info.end(),
                     [](const std::string& m) { return m.starts_with("engine-warmup ok secs="); }),
        info.end());
    {
        // The inner scope gives the engine state back before the next prepare, which has to change
        // that same state.
        auto engine = state_->try_lock();
        EXPECT_FALSE((*engine)->cpu_only);
        EXPECT_EQ((*engine)->n_threads, std::nullopt);
    }

    events_.clear();
    store_thread_choice(4);
    ASSERT_TRUE(prepare("cpu").ok());
    auto tried = loads();
    ASSERT_EQ(tried.size(), 2u);
    EXPECT_EQ(tried[0]["pid"], tried[1]["pid"]);  // the first attempt reuses the process
    // "fallback" is false here because the CPU was asked for; the same device after a refused card
    // reports true.
    EXPECT_EQ(events_.payloads("engine:device"),
              (std::vector<Json>{{{"kind", "cpu"}, {"fallback", false}}}));
}

// A null device still tries a card first and the CPU second, hence two loads. The answer names the
// last attempt, the CPU one, and not the refusal that came before it.
TEST_F(FakeEngineTest, WhenEveryLoadFailsTheCommandSaysTheCpuLoadFailed) {
    touch("refuse_all");
    auto answer =
        commands_.call("engine_prepare_model", Json{{"modelId", kModel}, {"device", nullptr}});
    ASSERT_FALSE(answer.ok);
    EXPECT_EQ(answer.value,
              (Json{{"code", "internal_error"}, {"message", "CPU model load failed"}}));
    EXPECT_EQ(loads().size(), 2u);
    auto engine = state_->try_lock();
    EXPECT_TRUE((*engine)->process);  // the last attempt's process stays
    // A running process and a loaded model are tracked apart: after the failure the process is
    // there but no model id is recorded.
    EXPECT_EQ((*engine)->model_id, std::nullopt);
    // The progress stops at 0, with no device event and no 100, so a listener cannot take the
    // failed load for a finished one.
    EXPECT_EQ(events_.lines(),
              (std::vector<std::string>{R"(engine:model-progress {"phase":"load","pct":0.0})"}));
}

// No model is prepared here on purpose, because the order of the checks shows in the answers:
// arguments first, then the audio file, then the model. The absent file is reported although no
// model is loaded either.
TEST_F(FakeEngineTest, CommandsRefuseBadArgumentsAndMissingPieces) {
    auto no_id = commands_.call("engine_prepare_model", Json::object());
    EXPECT_FALSE(no_id.ok);
    EXPECT_EQ(no_id.value,
              "invalid args `modelId` for command `engine_prepare_model`: missing required key "
              "modelId");
    // Three ways to be wrong: not an object at all, a path of the wrong type, and an explicit null
    // for strongSpeech, which may be left out but not be null.
    for (const Json& opts : {Json("x.wav"), Json{{"wavPath", 5}},
                             Json{{"wavPath", "x.wav"}, {"strongSpeech", nullptr}}}) {
        auto bad = transcribe(opts);
        EXPECT_FALSE(bad.ok);
        ASSERT_TRUE(bad.value.is_string()) << bad.value;
        EXPECT_TRUE(bad.value.get<std::string>().starts_with(
            "invalid args `opts` for command `engine_transcribe`: "))
            << bad.value;
    }
    EXPECT_NE(transcribe(Json("x.wav")).value.get<std::string>().find("struct TranscribeOptions"),
              std::string::npos);

    auto missing = transcribe(Json{{"wavPath", (tmp_ / "absent.wav").string()}});
    EXPECT_EQ(missing.value,
              (Json{{"code", "invalid_request"},
                    {"message", "audio file not found: " + (tmp_ / "absent.wav").string()}}));
    auto unloaded = transcribe(Json{{"wavPath", kSpeech.string()}});
    EXPECT_EQ(unloaded.value,
              (Json{{"code", "internal_error"},
                    {"message", "no model loaded — call engine_prepare_model first"}}));
}

// Both dictations use the same engine, so the job gate has to line them up. "hold" keeps the first
// one inside the engine long enough for the second to report that it waits.
TEST_F(FakeEngineTest, ASecondDictationWaitsItsTurnAndSaysSo) {
    prepare_on_cpu();
    touch("hold");
    auto first =
        commands_.start("engine_transcribe", Json{{"opts", {{"wavPath", kSpeech.string()}}}});
    // The second dictation may start only once the first has reached the engine; otherwise either
    // of them could get the gate first.
    ASSERT_TRUE(engine_test::eventually([&] { return transcriptions().size() == 1; }));
    auto second =
        commands_.start("engine_transcribe", Json{{"opts", {{"wavPath", kSpeech.string()}}}});

    // After three seconds in line the second one says why it waits; the
    // engine has not been asked twice (so it never answered "busy").
    ASSERT_TRUE(engine_test::eventually(
        [&] { return !events_.payloads("engine:dictation-waiting").empty(); }));
    EXPECT_EQ(events_.payloads("engine:dictation-waiting"),
              (std::vector<Json>{{{"waiting", true}, {"reason", "other"}}}));
    EXPECT_EQ(transcriptions().size(), 1u);
    // A wait of zero just polls: the second dictation must still be pending while the first is
    // held.
    EXPECT_EQ(second.wait_for(0s), std::future_status::timeout);

    fs::remove(control_ / "hold");
    auto first_answer = async_test::await_future(first);
    auto second_answer = async_test::await_future(second);
    ASSERT_TRUE(first_answer.ok) << first_answer.value;
    ASSERT_TRUE(second_answer.ok) << second_answer.value;
    EXPECT_EQ(second_answer.value["segments"].size(), 1u);
    // The waiting notice is taken back with a second event whose reason is null, so a listener can
    // clear what it showed.
    EXPECT_EQ(events_.payloads("engine:dictation-waiting"),
              (std::vector<Json>{{{"waiting", true}, {"reason", "other"}},
                                 {{"waiting", false}, {"reason", nullptr}}}));
    ASSERT_EQ(transcriptions().size(), 2u);
    EXPECT_EQ(transcriptions()[1]["fields"]["n_threads"], "4");  // the pinned count
}

TEST_F(FakeEngineTest, ABusyEngineIsAskedAgainAfterGrowingPauses) {
    prepare_on_cpu();
    touch("busy_count", "3");
    auto mark = ProcessLog::get().mark();
    auto answer = transcribe(Json{{"wavPath", kSpeech.string()}});
    ASSERT_TRUE(answer.ok) << answer.value;
    // Three busy answers and the one that succeeds make four requests.
    EXPECT_EQ(transcriptions().size(), 4u);
    auto info = ProcessLog::get().messages(mark, "INFO");
    // Counts messages by their start, because the rest varies with the time waited. Three refusals
    // must still give a single "is busy" line.
    auto count = [&](std::string_view prefix) {
        return std::count_if(info.begin(), info.end(),
                             [&](const std::string& m) { return m.starts_with(prefix); });
    };
    EXPECT_EQ(count("transcription: kesto is busy with another transcription, waiting for it"), 1);
    EXPECT_EQ(count("transcription: went through after waiting "), 1);

    // Past its deadline the loop gives up with the engine's own answer.
    touch("busy_count", "1000");
    // A new mark keeps the messages of the successful round out of the warnings checked below.
    mark = ProcessLog::get().mark();
    engine::Transcription job;
    job.wav = kSpeech;
    // The job is handed to the retry loop directly so that its deadline can be this short; 1000
    // busy answers are far more than fit into it.
    job.busy_deadline = 600ms;
    auto result = run(engine::retry_while_busy(base_url(), job, app_));
    ASSERT_FALSE(result.ok());
    // The caller gets the engine's busy error back, not a separate time-out error, and can still
    // recognise it as such.
    EXPECT_TRUE(engine::is_busy_error(result.error()));
    auto warnings = ProcessLog::get().messages(mark, "WARN");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with("transcription: kesto was still busy after "))
        << warnings[0];
    EXPECT_TRUE(warnings[0].ends_with(" tries); giving up")) << warnings[0];
}

TEST_F(FakeEngineTest, ARequestThatOutlivesItsLimitIsGivenUp) {
    prepare_on_cpu();
    touch("hold");
    engine::Transcription job;
    job.wav = kSpeech;
    job.limit = 300ms;
    auto result = run(engine::transcribe_once(base_url(), job, app_));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().chain(), "kesto did not finish the transcription within 300ms");
    // Lifts the hold once the limit has been seen to work, since the engine may still be sitting
    // on the request that was given up.
    fs::remove(control_ / "hold");

    // An unknown length gets one hour. The known ones both fit five minutes plus ten times the
    // audio: 60 s gives 300 + 600 = 900 s, which is 15 minutes, and 3600 s gives 300 + 36000 s.
    EXPECT_EQ(engine::request_limit(std::nullopt), std::chrono::hours(1));
    EXPECT_EQ(engine::request_limit(60.0), std::chrono::minutes(15));
    EXPECT_EQ(engine::request_limit(3600.0), std::chrono::minutes(5) + std::chrono::hours(10));
}

// The error arrives inside the answer stream, after the request was accepted. Its code and message
// reach the caller unchanged, not wrapped as an internal_error.
TEST_F(FakeEngineTest, AnErrorInsideTheAnswerFailsTheDictationWithTheEnginesCode) {
    prepare_on_cpu();
    touch("stream_error");
    auto answer = transcribe(Json{{"wavPath", kSpeech.string()}});
    EXPECT_EQ(answer.value, (Json{{"code", "decode_failed"}, {"message", "decoding failed"}}));
}

// A lone closing phrase is dropped and the answer is still a success with an empty list. The same
// phrase next to another segment stays, so both segments of the second round are kept.
TEST_F(FakeEngineTest, ADictationOfOnlyAClosingPhraseIsEmpty) {
    prepare_on_cpu();
    touch("segments.json", R"([[0.0, 1.0, " Thank you."]])");
    EXPECT_EQ(transcribe(Json{{"wavPath", kSpeech.string()}}).value,
              (Json{{"segments", Json::array()}}));
    touch("segments.json", R"([[0.0, 1.0, " Thank you."], [1.0, 2.0, " Bye."]])");
    EXPECT_EQ(transcribe(Json{{"wavPath", kSpeech.string()}}).value["segments"].size(), 2u);
}

TEST_F(FakeEngineTest, APassOnADedicatedEngineNeverWaitsForTheGate) {
    prepare_on_cpu();
    // The test itself holds the gate until it ends, so a pass that asked for it would never return
    // from run below.
    auto held = run(state_->job_gate.acquire_final());
    engine::FinalPassRequest pass;
    pass.wav = kSpeech;
    // This is the address of the shared engine; setting the field is what lets the pass go round
    // the gate, not which engine it names.
    pass.dedicated_base_url = base_url();
    auto segments = run(engine::final_pass(pass, app_, *state_));
    ASSERT_TRUE(segments.ok()) << segments.error().chain();
    EXPECT_EQ(segments->size(), 1u);
    EXPECT_TRUE(events_.payloads("engine:dictation-waiting").empty());
    EXPECT_EQ(state_->job_gate.waiting_final_passes(), 0u);
}

TEST_F(FakeEngineTest, TheProbeCountsAnErrorInsideTheAnswerAsAFailedRun) {
    prepare_on_cpu();
    // Removes the choice prepare_on_cpu stored, so the check for the file at the end proves that
    // the failed probe wrote none.
    fs::remove(tmp_ / "data" / "com.orvel.app" / "cpu-threads.json");
    touch("stream_error");
    auto mark = ProcessLog::get().mark();
    // The flag is raised by hand because the probe is called directly; the probe lowers it when it
    // ends, on failure too.
    state_->thread_probe_running = true;
    run(engine::threads::probe_threads(state_, {4, 5}, 0s));
    EXPECT_EQ(ProcessLog::get().messages(mark, "INFO"),
              (std::vector<std::string>{"thread probe stopped: [decode_failed] decoding failed",
                                        "thread probe not finished; it runs again next launch"}));
    EXPECT_EQ(transcriptions().size(), 1u);  // it stopped at the first failure
    EXPECT_FALSE(fs::exists(tmp_ / "data" / "com.orvel.app" / "cpu-threads.json"));
    EXPECT_FALSE(state_->thread_probe_running.load());
    auto engine = state_->try_lock();
    EXPECT_EQ((*engine)->n_threads, 4u);  // still the stored count it had
}

// The probe holds the job gate during a run, so a run that hangs would block dictations. The
// one-second answer limit passed as the last argument bounds that.
TEST_F(FakeEngineTest, AProbeRunTheEngineNeverAnswersGivesTheGateBack) {
    prepare_on_cpu();
    fs::remove(tmp_ / "data" / "com.orvel.app" / "cpu-threads.json");
    touch("hold");
    auto mark = ProcessLog::get().mark();
    state_->thread_probe_running = true;
    auto probe = engine::threads::probe_threads(state_, {4, 5}, 0s, 1s);
    // Spawned rather than run to its end, because the test has to queue a dictation while the
    // probe is still stuck.
    auto probing = asio::co_spawn(runtime_.executor(), std::move(probe), asio::use_future);
    // Waits until the probe's run is inside the engine, and so holds the gate, before the
    // dictation asks for it.
    ASSERT_TRUE(engine_test::eventually([&] { return transcriptions().size() == 1; }));
    // A dictation asking now gets the gate once the run is given up.
    auto final_pass =
        asio::co_spawn(runtime_.executor(), state_->job_gate.acquire_final(), asio::use_future);
    ASSERT_EQ(final_pass.wait_for(30s), std::future_status::ready);
    final_pass.get().release();
    ASSERT_EQ(probing.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(ProcessLog::get().messages(mark, "INFO"),
              (std::vector<std::string>{"thread probe stopped: kesto did not answer within 1s",
                                        "thread probe not finished; it runs again next launch"}));
    // Of the two thread counts just the first was tried: a run without an answer ends the probe
    // instead of moving on to 5.
    EXPECT_EQ(transcriptions().size(), 1u);
    EXPECT_FALSE(state_->thread_probe_running.load());
    fs::remove(control_ / "hold");
}

}  // namespace
