// The polish runner against the fake engine: how channels are spread over
// dedicated engines (or the main engine), narrowing when an engine cannot
// start, skipped and dropped channels, and cancels at every stage, after
// which no engine process of the job is left.
#include "engine/polish.h"
#include "support/build_files.h"

#include "engine/prepare_model.h"
#include "fake_http_engine.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <future>
#include <map>

namespace {

namespace fs = std::filesystem;
using core::Json;
using engine::polish::PolishOutcome;
using engine::polish::PolishSource;
using engine_test::FakeHttpEngineTest;
using engine_test::ProcessLog;

using testing_support::kSpeech;

// Drives the runner against an engine steered by files in the control folder: touch and remove set
// or lift a behaviour, and the logs there tell which processes started and what they served. Jobs
// run either to the end in run_job or in the background through start_job, both on the one slot.
class PolishTest : public FakeHttpEngineTest {
  protected:
    // `count` channels, speakers 0, 1, 2, ..., each its own copy of the
    // recording.
    std::vector<PolishSource> sources(int count) {
        std::vector<PolishSource> out;
        for (int i = 0; i < count; ++i) {
            fs::path wav = tmp_ / ("channel-" + std::to_string(i) + ".wav");
            // Overwrites because a test may ask for sources several times, and the names
            // channel-0.wav, channel-1.wav and so on repeat.
            fs::copy_file(kSpeech, wav, fs::copy_options::overwrite_existing);
            out.push_back({wav, i});
        }
        return out;
    }
    // Only passes on the runner's awaitable, so the work starts when it is awaited. State and slot
    // go in by reference and must outlive the job.
    asio::awaitable<PolishOutcome> polish(engine::polish::PolishJob job,
                                          std::vector<PolishSource> channels,
                                          std::optional<std::string> model_id, bool parallel) {
        return engine::polish::run(app_, *state_, std::move(job), slot_, std::move(channels), {},
                                   std::move(model_id), nullptr, parallel,
                                   timing::PassKind::MeetingChannel);
    }
    // begin, run, finish, as the commands do.
    PolishOutcome run_job(std::vector<PolishSource> channels, std::optional<std::string> model_id,
                          bool parallel) {
        auto job = engine::polish::begin(slot_);
        // Blocks until the run is over. The job is copied into it, since finish still needs the
        // engines and the generation.
        auto outcome = run(polish(job, std::move(channels), std::move(model_id), parallel));
        engine::polish::finish(slot_, *job.engines, job.generation);
        return outcome;
    }
    // The same in the background; the future answers when finish has run.
    std::future<PolishOutcome> start_job(engine::polish::PolishJob job,
                                         std::vector<PolishSource> channels, bool parallel) {
        // Owned by the coroutine as well, which outlives this call.
        auto done = std::make_shared<std::promise<PolishOutcome>>();
        auto answered = done->get_future();
        // Takes its data as parameters rather than captures, because the lambda object is
        // destroyed before the coroutine is done.
        auto task = [](PolishTest* test, engine::polish::PolishJob job,
                       std::vector<PolishSource> channels, bool parallel,
                       std::shared_ptr<std::promise<PolishOutcome>> done) -> asio::awaitable<void> {
            auto outcome = co_await test->polish(job, std::move(channels), "fake", parallel);
            // Runs before the promise is set. Otherwise a test could see the slot still taken
            // after it has the outcome.
            engine::polish::finish(test->slot_, *job.engines, job.generation);
            done->set_value(std::move(outcome));
        };
        asio::co_spawn(runtime_.executor(),
                       task(this, std::move(job), std::move(channels), parallel, done),
                       asio::detached);
        return answered;
    }
    // Loads the fake model into the main engine and then clears the logs, so that later counts
    // hold only what the job under test does. The pid is kept to recognise passes served by the
    // main engine.
    void prepare_main_engine() {
        auto prepared = run(engine::prepare_model(state_, app_, "fake", "cpu"));
        ASSERT_TRUE(prepared.ok()) << prepared.error().chain();
        // Removing a log that does not exist is no error for fs::remove.
        fs::remove(control_ / "requests.log");
        fs::remove(control_ / "pids.log");
        fs::remove(control_ / "starts.log");
        main_pid_ = engine_test::engine_pid(*state_);
    }
    // The speaker of every channel's segments, in result order.
    static std::vector<std::int32_t> speakers(const PolishOutcome& outcome) {
        // Gives one entry per channel, read from its first segment. A missing speaker becomes -1,
        // which no source uses, and an empty channel fails the test and adds nothing.
        std::vector<std::int32_t> out;
        for (const auto& channel : outcome.channels) {
            EXPECT_FALSE(channel.empty());
            if (!channel.empty())
                out.push_back(channel.front().speaker.value_or(-1));
        }
        return out;
    }
    // Transcriptions per serving process.
    std::map<pid_t, int> passes_per_process() const {
        // Counts start at zero on first use. A process that served nothing has no entry at all.
        std::map<pid_t, int> out;
        for (const auto& request : transcriptions())
            ++out[request["pid"].get<pid_t>()];
        return out;
    }
    // Takes each INFO line with the polish prefix, so a cancel line shows up here as well as a
    // placement line. Comparing the whole result thus also proves that no other such line was
    // written.
    std::vector<std::string> placement_lines(std::size_t mark) const {
        std::vector<std::string> out;
        for (const auto& m : ProcessLog::get().messages(mark, "INFO")) {
            if (m.starts_with("[polish] "))
                out.push_back(m);
        }
        return out;
    }

    engine::polish::MeetingPolishState slot_;
    // Stays -1 until prepare_main_engine has succeeded.
    pid_t main_pid_ = -1;
};

TEST_F(PolishTest, SpreadsChannelsOverTheEnginesItStarts) {
    struct Case {
        const char* name;
        int channels;
        bool parallel;
        // How many engines may start; with no value the control file is absent and nothing is
        // limited.
        std::optional<std::string> serve_limit;
        std::string line;
        std::vector<int> passes;  // per dedicated engine, in start order
    };
    // Two dedicated engines are the most these cases expect: three channels give passes of 1 and
    // 2, not a third engine. One channel is placed serially even when parallel is asked for. With
    // a limit of 1 the second start fails, and the first engine serves both channels.
    const Case cases[] = {
        {"two in parallel",
         2,
         true,
         std::nullopt,
         "[polish] 2 channel(s), placement=parallel, dedicated sidecars=2",
         {1, 1}},
        {"three in parallel",
         3,
         true,
         std::nullopt,
         "[polish] 3 channel(s), placement=parallel, dedicated sidecars=2",
         {1, 2}},
        {"two in series",
         2,
         false,
         std::nullopt,
         "[polish] 2 channel(s), placement=serial, dedicated sidecars=1",
         {2}},
        {"one channel",
         1,
         true,
         std::nullopt,
         "[polish] 1 channel(s), placement=serial, dedicated sidecars=1",
         {1}},
        {"second engine cannot start",
         2,
         true,
         "1",
         "[polish] 2 channel(s), placement=serial, dedicated sidecars=1",
         {2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The logs and the limit live in the control folder across cases, so they are cleared to
        // make the counts start over.
        for (const char* name : {"requests.log", "pids.log", "starts.log", "serve_limit"})
            fs::remove(control_ / name);
        if (c.serve_limit)
            touch("serve_limit", *c.serve_limit);
        auto mark = ProcessLog::get().mark();

        auto outcome = run_job(sources(c.channels), "fake", c.parallel);

        ASSERT_EQ(outcome.kind, PolishOutcome::Kind::Done)
            << (outcome.error ? outcome.error->chain() : "");
        // For three channels this is 0, 1, 2.
        std::vector<std::int32_t> expected_speakers;
        for (int i = 0; i < c.channels; ++i)
            expected_speakers.push_back(i);
        EXPECT_EQ(speakers(outcome), expected_speakers);  // channel order, whatever ran where
        EXPECT_EQ(placement_lines(mark), std::vector<std::string>{c.line});
        auto per_process = passes_per_process();
        std::vector<int> passes;
        // Follows start order, so the counts line up with the case's passes. An engine that
        // started but served nothing would add a 0 here and fail the comparison.
        for (pid_t pid : serving_pids())
            passes.push_back(per_process[pid]);
        EXPECT_EQ(passes, c.passes);
        // Narrowing has to warn exactly once in the limited case and not at all in the others.
        auto warnings = ProcessLog::get().messages(mark, "WARN");
        EXPECT_EQ(std::count(warnings.begin(), warnings.end(),
                             "[polish] could not spawn a dedicated sidecar; narrowing"),
                  c.serve_limit ? 1 : 0);
        // Polled, as the processes may need a moment to end.
        EXPECT_TRUE(engine_test::eventually([&] { return all_serving_ended(); }));
        EXPECT_FALSE(slot_.job.has_value());
    }
}

// Without a model id, with no engine able to start, or with nothing to do, the job is placed on
// the main engine and no dedicated engine is counted.
TEST_F(PolishTest, MainEngineServesWithoutAModelIdOrWhenNoEngineStarts) {
    prepare_main_engine();
    struct Case {
        const char* name;
        std::optional<std::string> model_id;
        bool engines_start;
        int channels;
    };
    // The second case names a model but may start no engine, so it must fall back. The third could
    // start engines but has no channels to serve.
    const Case cases[] = {
        {"no model id", std::nullopt, true, 2},
        {"no engine starts", "fake", false, 2},
        {"no sources", "fake", true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(control_ / "requests.log");
        fs::remove(control_ / "starts.log");
        // 9 is more than any case needs, so it works as no limit; 0 stops the first start already.
        touch("serve_limit", c.engines_start ? "9" : "0");
        auto mark = ProcessLog::get().mark();

        auto outcome = run_job(sources(c.channels), c.model_id, true);

        ASSERT_EQ(outcome.kind, PolishOutcome::Kind::Done);
        EXPECT_EQ(outcome.channels.size(), static_cast<std::size_t>(c.channels));
        EXPECT_EQ(placement_lines(mark),
                  std::vector<std::string>{"[polish] " + std::to_string(c.channels) +
                                           " channel(s), placement=main-engine, "
                                           "dedicated sidecars=0"});
        // Every pass must be on the main engine's pid: two channels give one entry with the value
        // 2. Without channels the map stays empty, since no process served anything.
        std::map<pid_t, int> expected;
        if (c.channels > 0)
            expected[main_pid_] = c.channels;
        EXPECT_EQ(passes_per_process(), expected);
        // Only the middle case attempts a start. It is one attempt for two channels, so a failed
        // first start is not followed by a second.
        EXPECT_EQ(starts(), c.model_id && c.channels > 0 ? 1u : 0u);
    }
}

TEST_F(PolishTest, SkipsAMissingChannelAndDropsAFillerOnlyChannel) {
    auto channels = sources(2);
    // The source keeps its path while the file is gone.
    fs::remove(channels[0].wav_path);
    auto mark = ProcessLog::get().mark();
    auto outcome = run_job(channels, "fake", true);
    ASSERT_EQ(outcome.kind, PolishOutcome::Kind::Done);
    // A skipped channel leaves no empty place in the result. Speaker 1 is now at index 0, so the
    // speaker has to be read from the segments and not from the index.
    EXPECT_EQ(speakers(outcome), std::vector<std::int32_t>{1});
    EXPECT_EQ(ProcessLog::get().messages(mark, "WARN"),
              std::vector<std::string>{"meeting source missing, skipping: " +
                                       channels[0].wav_path.string()});

    // Each transcription now answers with this single segment. A channel made up of one such
    // filler is dropped whole, and the run is still Done, with no channels.
    touch("segments.json", R"([[0.0, 2.0, " Thank you for watching."]])");
    // Taken again so that the first run's lines stay out of the counts below.
    mark = ProcessLog::get().mark();
    outcome = run_job(sources(2), "fake", false);
    ASSERT_EQ(outcome.kind, PolishOutcome::Kind::Done);
    EXPECT_TRUE(outcome.channels.empty());
    auto info = ProcessLog::get().messages(mark, "INFO");
    for (const char* line : {"meeting channel 0 dropped: whole final output is one filler segment",
                             "meeting channel 1 dropped: whole final output is one filler segment"})
        EXPECT_EQ(std::count(info.begin(), info.end(), line), 1) << line;
}

TEST_F(PolishTest, AFailedPassFailsTheRunWithItsError) {
    // Stays in place for both rounds, so the failure is tried with two engines and with one.
    touch("stream_error");
    for (bool parallel : {true, false}) {
        SCOPED_TRACE(parallel);
        auto outcome = run_job(sources(2), "fake", parallel);
        ASSERT_EQ(outcome.kind, PolishOutcome::Kind::Failed);
        ASSERT_TRUE(outcome.error.has_value());
        // The engine's own error must survive in the chain, whatever context is put around it.
        EXPECT_NE(outcome.error->chain().find("decoding failed"), std::string::npos)
            << outcome.error->chain();
        EXPECT_TRUE(engine_test::eventually([&] { return all_serving_ended(); }));
    }
}

TEST_F(PolishTest, CancelWhileEnginesStartEndsTheJobWithoutAnyTranscription) {
    prepare_main_engine();  // a job must not fall back to it after a cancel
    // Keeps a starting engine from becoming ready until the file is removed, which leaves time to
    // cancel in the middle of a start.
    touch("hold_start");
    auto job = engine::polish::begin(slot_);
    auto answered = start_job(job, sources(2), true);
    // Exactly one start although two engines are wanted: the second is attempted only after the
    // first is up.
    ASSERT_TRUE(engine_test::eventually([&] { return starts() == 1; }));

    // Taken before the cancel, so that its log line falls inside the range checked below.
    auto mark = ProcessLog::get().mark();
    EXPECT_TRUE(engine::polish::cancel(slot_));
    remove("hold_start");  // the engine finishes starting after the cancel

    // Must follow the release above, because the job is still waiting for its engine to start.
    auto outcome = answered.get();
    EXPECT_EQ(outcome.kind, PolishOutcome::Kind::Cancelled);
    EXPECT_EQ(starts(), 1u);  // the second start was not attempted
    EXPECT_TRUE(transcriptions().empty());
    // No placement: the job ended before it placed anything.
    EXPECT_EQ(placement_lines(mark), std::vector<std::string>{"[polish] cancelled (generation 1)"});
    EXPECT_TRUE(engine_test::eventually([&] { return all_serving_ended(); }));
    EXPECT_FALSE(slot_.job.has_value());
}

TEST_F(PolishTest, CancelDuringAPassOnADedicatedEngineAnswersCancelled) {
    // Keeps each pass open, so both are under way when the cancel comes.
    touch("hold");
    auto job = engine::polish::begin(slot_);
    auto answered = start_job(job, sources(2), true);
    ASSERT_TRUE(engine_test::eventually([&] { return transcriptions().size() == 2; }));

    auto mark = ProcessLog::get().mark();
    EXPECT_TRUE(engine::polish::cancel(slot_));
    // The engines are gone at once, which fails the passes that ran on them.
    EXPECT_TRUE(all_serving_ended());
    EXPECT_EQ(placement_lines(mark), std::vector<std::string>{"[polish] cancelled (generation 1)"});

    auto outcome = answered.get();
    // The broken passes would otherwise read as Failed. A job that was cancelled has to answer
    // Cancelled whatever error its passes ended with.
    EXPECT_EQ(outcome.kind, PolishOutcome::Kind::Cancelled)
        << (outcome.error ? outcome.error->chain() : "");
    EXPECT_FALSE(slot_.job.has_value());
    remove("hold");
}

TEST_F(PolishTest, ANewerJobCancelsTheRunningOneAndKeepsTheSlot) {
    touch("hold");
    auto first = engine::polish::begin(slot_);
    auto first_answered = start_job(first, sources(1), false);
    ASSERT_TRUE(engine_test::eventually([&] { return transcriptions().size() == 1; }));
    // Read now, because later the log will also hold the second job's engine.
    pid_t first_engine = serving_pids().at(0);

    // Beginning takes the slot and cancels the first job before it returns. The generation goes
    // from 1 to 2.
    auto second = engine::polish::begin(slot_);
    EXPECT_EQ(second.generation, 2u);
    // The test's copy of the job shares the flag with the running one, so the change is seen here.
    EXPECT_TRUE(first.cancel->load());
    EXPECT_TRUE(engine_test::process_ended(first_engine));
    auto outcome = first_answered.get();
    EXPECT_EQ(outcome.kind, PolishOutcome::Kind::Cancelled);
    // The first job's finish left the second job in the slot.
    ASSERT_TRUE(slot_.job.has_value());
    EXPECT_EQ(slot_.job->generation, 2u);

    remove("hold");
    // Started only now, long after its begin. The first job's end must not have cancelled it or
    // freed its slot in between.
    auto second_answered = start_job(second, sources(1), false);
    EXPECT_EQ(second_answered.get().kind, PolishOutcome::Kind::Done);
    EXPECT_FALSE(slot_.job.has_value());
    EXPECT_TRUE(engine_test::eventually([&] { return all_serving_ended(); }));
}

TEST_F(PolishTest, ShutdownKillsTheEnginesAndLeavesTheJob) {
    touch("hold");
    auto job = engine::polish::begin(slot_);
    auto answered = start_job(job, sources(2), true);
    ASSERT_TRUE(engine_test::eventually([&] { return transcriptions().size() == 2; }));

    // Unlike the cancel tests, this one makes no check that the slot is empty right after the
    // call. What counts is that the engines are gone and the flag is set.
    engine::polish::shutdown(slot_);
    EXPECT_TRUE(all_serving_ended());
    EXPECT_TRUE(job.cancel->load());
    // The flag turns the failed passes into a cancelled outcome, and waiting here also lets the
    // coroutine end before the fixture goes.
    EXPECT_EQ(answered.get().kind, PolishOutcome::Kind::Cancelled);
    remove("hold");
}

TEST_F(PolishTest, CancelOnAnEmptySlotAnswersFalseQuietly) {
    auto mark = ProcessLog::get().mark();
    EXPECT_FALSE(engine::polish::cancel(slot_));
    // Looks at lines of every level, so a cancel with nothing to do must log nothing at all.
    EXPECT_TRUE(ProcessLog::get().lines(mark).empty());

    auto job = engine::polish::begin(slot_);
    // The cancel on the empty slot used up no generation, so the first job still gets 1.
    EXPECT_EQ(job.generation, 1u);
    // Finishing a job that was never run frees the slot too, and the next cancel finds nothing.
    engine::polish::finish(slot_, *job.engines, job.generation);
    EXPECT_FALSE(slot_.job.has_value());
    EXPECT_FALSE(engine::polish::cancel(slot_));
}

}  // namespace
