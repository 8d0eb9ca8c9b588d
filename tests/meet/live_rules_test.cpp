// The rules a live session steers by, with the figures the product promises:
// which window is due, the fill target, when lag is worth an event, the finish
// estimates, the request time-out, the chunk cut and gate, the window graph,
// the speech detector's runs and pieces, and the quit check's summary.
#include "meet/live/chunks.h"
#include "meet/live/commands.h"
#include "meet/live/figures.h"
#include "meet/live/requests.h"
#include "meet/live/windows.h"

#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <deque>

namespace {

using namespace meet::live;
using namespace std::chrono_literals;

constexpr std::uint32_t kRate = 16000;

// Probabilities handed out frame by frame; 0 once they run out.
class ScriptedDetector : public capture::silero::VoiceActivityDetector {
  public:
    explicit ScriptedDetector(std::deque<float> script) : script_(std::move(script)) {}
    float process(std::span<const float>) override {
        if (script_.empty())
            return 0.0f;
        float p = script_.front();
        script_.pop_front();
        return p;
    }
    void reset() override {}

  private:
    std::deque<float> script_;
};

class LiveRules : public ::testing::Test {
  protected:
    LiveChannel channel(std::deque<float> script = {}, std::uint32_t rate = kRate) {
        auto tap = std::make_shared<capture::live::LiveTap>("mic", tmp.path(), rate);
        return LiveChannel(tap, std::make_unique<ScriptedDetector>(std::move(script)));
    }
    // A ready piece of `secs` seconds known at `known` tap seconds.
    static ReadyPiece piece(double secs, double known, float level = 0.5f) {
        ReadyPiece p;
        p.samples.assign(static_cast<std::size_t>(secs * kRate), level);
        p.speech_end_s = known;
        return p;
    }
    testing_support::TempDir tmp;
};

TEST_F(LiveRules, FillTarget) {
    struct Case {
        float share, avg, target;
    };
    for (auto c : {Case{0.0f, 0.0f, 3.0f}, Case{1.0f, 10.0f, 16.666666f}, Case{1.0f, 60.0f, 28.0f},
                   Case{0.05f, 10.0f, 3.3333333f}, Case{1.3f, 3.0f, 6.5f}}) {
        EXPECT_NEAR(fill_target(c.share, c.avg), c.target, 1e-4) << c.share << " " << c.avg;
    }
}

TEST_F(LiveRules, DueRule) {
    // One piece longer than a window is still due, alone.
    {
        std::vector<LiveChannel> channels;
        channels.push_back(channel());
        channels[0].ready.push_back(piece(30.0, 100.0));
        auto due = pick_due_channel(channels, 28.0f, 100.0, false);
        ASSERT_TRUE(due);
        EXPECT_EQ(due->pieces, 1u);
    }
    // Many short pieces that do not fit one window: due at once, below the target.
    {
        std::vector<LiveChannel> channels;
        channels.push_back(channel());
        for (int i = 0; i < 40; ++i)
            channels[0].ready.push_back(piece(0.3, 10.0));
        auto due = pick_due_channel(channels, 28.0f, 10.0, false);
        ASSERT_TRUE(due);
        EXPECT_LT(due->pieces, 40u);
        EXPECT_EQ(due->pieces, 36u);  // 0.3 + 35 x 0.8 = 28.3; one more would be 29.1
        // Due since the piece that did not fit became known.
        channels[0].ready[36].speech_end_s = 10.5;
        EXPECT_DOUBLE_EQ(pick_due_channel(channels, 28.0f, 12.0, false)->due_at, 10.5);
    }
    // Target 5 s, 3 s + 1.5 s of speech: due once the first is 8 s old; a
    // third piece of 1 s makes it due at once.
    {
        std::vector<LiveChannel> channels;
        channels.push_back(channel());
        channels[0].ready.push_back(piece(3.0, 10.0));
        channels[0].ready.push_back(piece(1.5, 12.0));
        EXPECT_FALSE(pick_due_channel(channels, 5.0f, 17.99, false));
        // Due since the first piece grew old, however late it is taken.
        EXPECT_DOUBLE_EQ(pick_due_channel(channels, 5.0f, 18.0, false)->due_at, 18.0);
        EXPECT_DOUBLE_EQ(pick_due_channel(channels, 5.0f, 30.0, false)->due_at, 18.0);
        // The stop alone sends it: due when stopped.
        EXPECT_DOUBLE_EQ(pick_due_channel(channels, 5.0f, 11.0, true)->due_at, 11.0);
        // Due since the piece that filled the target became known.
        channels[0].ready.push_back(piece(1.0, 13.0));
        EXPECT_DOUBLE_EQ(pick_due_channel(channels, 5.0f, 13.0, false)->due_at, 13.0);
        EXPECT_DOUBLE_EQ(pick_due_channel(channels, 5.0f, 16.0, false)->due_at, 13.0);
    }
    // Two channels due: the one whose first piece became known first.
    {
        std::vector<LiveChannel> channels;
        channels.push_back(channel());
        channels.push_back(channel());
        channels[0].ready.push_back(piece(6.0, 20.0));
        channels[1].ready.push_back(piece(6.0, 15.0));
        EXPECT_EQ(pick_due_channel(channels, 5.0f, 21.0, false)->channel, 1u);
        EXPECT_FALSE(pick_due_channel({}, 5.0f, 21.0, true));
    }
}

TEST_F(LiveRules, LagIsReportedOnlyWhenItsBucketOrLossChanges) {
    LagReporter lag;
    auto first = lag.update(3.0f, 0.0f);  // the first report always goes out
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->behind);
    EXPECT_FALSE(first->log);
    EXPECT_FALSE(lag.update(11.99f, 0.0f));
    auto behind = lag.update(12.0f, 0.0f);
    ASSERT_TRUE(behind);
    EXPECT_TRUE(behind->behind);
    EXPECT_TRUE(behind->log);
    EXPECT_FALSE(lag.update(14.9f, 0.0f));  // bucket 2 still
    EXPECT_TRUE(lag.update(16.0f, 0.0f));   // bucket 3
    EXPECT_TRUE(lag.update(16.0f, 1.2f));   // a whole second lost
    EXPECT_FALSE(lag.update(16.0f, 1.9f));
    auto caught_up = lag.update(2.0f, 1.9f);
    ASSERT_TRUE(caught_up);
    EXPECT_FALSE(caught_up->behind);
    EXPECT_TRUE(caught_up->log);
    EXPECT_EQ(saturating_int(NAN), 0);
    EXPECT_EQ(saturating_int(1e20f), 2147483647);
}

TEST_F(LiveRules, FinishEstimate) {
    meet::LiveSessionStatus status;
    // Chunk mode, average unknown: no eta.
    auto unknown =
        estimate_finish({{kRate * 10, kRate * 60, 0}, {kRate * 4, kRate * 60, 1}}, kRate, status);
    EXPECT_FLOAT_EQ(unknown.pending_secs, 10.0f);
    EXPECT_FALSE(unknown.eta_secs);
    // Chunk mode: 10 s owed, 2 s in flight, 1 s carried, all the
    // microphone's; chunks of 27.99 s: 60 s owed on one tap make 3 chunks,
    // 10 s one.
    status.avg_request_secs = 4.0f;
    status.in_flight_secs = 2.0f;
    status.carried_secs[0] = 1.0f;
    auto chunks =
        estimate_finish({{kRate * 60, kRate * 90, 0}, {kRate * 10, kRate * 90, 1}}, kRate, status);
    EXPECT_FLOAT_EQ(chunks.pending_secs, 63.0f);
    EXPECT_FLOAT_EQ(*chunks.eta_secs, 2.0f + 4 * 4.0f);
    // Window mode: untranscribed 5 s, queued 6 s, fraction 0.5 on tap 0;
    // tap 1 has no figures (0, 0, 1).
    *status.fill.lock() = meet::LiveFillFigures{{5.0f}, {6.0f}, {0.5f}};
    auto windows =
        estimate_finish({{kRate * 44, kRate * 90, 0}, {kRate * 30, kRate * 90, 1}}, kRate, status);
    EXPECT_FLOAT_EQ(windows.pending_secs, 49.0f + 2.0f);
    // ceil((44 x 0.5 + 6) / 28) = 1, ceil(30 / 28) = 2
    EXPECT_FLOAT_EQ(*windows.eta_secs, 2.0f + 3 * 4.0f);
    // A finish sends its windows as the session's full windows were: pieces
    // are whole, so one holds less than its limit (20 s: ceil(28 / 20) = 2
    // and ceil(30 / 20) = 2 windows), each taking what a full one took, never
    // less than the average request; a figure past the limit counts as 28 s.
    struct Full {
        float held;
        float took;
        float eta;
    };
    for (const Full full : {Full{20.0f, 5.0f, 2.0f + 4 * 5.0f}, Full{28.0f, 3.0f, 2.0f + 3 * 4.0f},
                            Full{60.0f, 6.0f, 2.0f + 3 * 6.0f}}) {
        status.avg_full_window_secs = full.held;
        status.avg_full_window_request_secs = full.took;
        auto sent = estimate_finish({{kRate * 44, kRate * 90, 0}, {kRate * 30, kRate * 90, 1}},
                                    kRate, status);
        EXPECT_FLOAT_EQ(*sent.eta_secs, full.eta) << full.held << " s held";
    }
    status.avg_full_window_secs = 0.0f;
    status.avg_full_window_request_secs = 0.0f;
    // No full window sent yet (the session kept up, its requests small): a
    // window the finish fills takes the average request scaled to 28 s from
    // the 7 s requests carried, 4 x 28 / 7 = 16 s each; requests larger than
    // that are counted at their average.
    for (const Full small :
         {Full{7.0f, 0.0f, 2.0f + 3 * 16.0f}, Full{40.0f, 0.0f, 2.0f + 3 * 4.0f}}) {
        status.avg_request_audio_secs = small.held;
        auto sent = estimate_finish({{kRate * 44, kRate * 90, 0}, {kRate * 30, kRate * 90, 1}},
                                    kRate, status);
        EXPECT_FLOAT_EQ(*sent.eta_secs, small.eta) << small.held << " s a request";
    }
    status.avg_request_audio_secs = 0.0f;
    // Nothing owed and nothing in flight.
    meet::LiveSessionStatus idle;
    idle.avg_request_secs = 3.0f;
    auto none = estimate_finish({}, 0, idle);
    EXPECT_FLOAT_EQ(none.pending_secs, 0.0f);
    EXPECT_FLOAT_EQ(*none.eta_secs, 0.0f);
}

// The channels of a meeting run side by side: what the finish still owes is
// the most any one channel owes, its own request in flight and its own audio
// held back included, and never more than the meeting has lasted.
TEST_F(LiveRules, TheFinishOwesTheMostAnyChannelOwesNeverMoreThanTheMeeting) {
    struct Case {
        const char* name;
        std::optional<meet::LiveFillFigures> fill;
        float in_flight;
        std::uint32_t in_flight_speaker;
        std::array<float, 2> carried;
        std::vector<TapOwed> taps;  // in seconds at 1 Hz
        float pending;
    };
    const Case cases[] = {
        {"a window in flight of the channel owing less",
         meet::LiveFillFigures{{40.0f, 0.0f}, {}, {}},
         28.0f,
         1,
         {0, 0},
         {{2, 50, 0}, {2, 50, 1}},
         42.0f},
        {"a window in flight of the channel owing more",
         meet::LiveFillFigures{{40.0f, 0.0f}, {}, {}},
         6.0f,
         0,
         {0, 0},
         {{2, 50, 0}, {2, 50, 1}},
         48.0f},
        {"more than the meeting lasted",
         meet::LiveFillFigures{{40.0f, 0.0f}, {}, {}},
         28.0f,
         0,
         {0, 0},
         {{2, 50, 0}, {2, 50, 1}},
         50.0f},
        {"chunks held back on both channels",
         std::nullopt,
         0.0f,
         0,
         {8, 9},
         {{5, 57, 0}, {4, 57, 1}},
         13.0f},
        {"a chunk in flight of the other channel",
         std::nullopt,
         20.0f,
         1,
         {0, 0},
         {{30, 57, 0}, {5, 57, 1}},
         30.0f},
        {"only the system's channel", std::nullopt, 10.0f, 1, {0, 3}, {{20, 40, 1}}, 33.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        meet::LiveSessionStatus status;
        *status.fill.lock() = c.fill;
        status.in_flight_secs = c.in_flight;
        status.in_flight_speaker = c.in_flight_speaker;
        status.carried_secs[0] = c.carried[0];
        status.carried_secs[1] = c.carried[1];
        EXPECT_FLOAT_EQ(estimate_finish(c.taps, 1, status).pending_secs, c.pending);
    }
}

TEST_F(LiveRules, RequestTimeout) {
    meet::LiveSessionStatus status;
    EXPECT_EQ(request_timeout(status), 600s);
    status.avg_request_secs = 50.0f;
    EXPECT_EQ(request_timeout(status), 600s);
    status.avg_request_secs = 100.0f;
    EXPECT_EQ(request_timeout(status), 800s);
    EXPECT_EQ(request_timeout(status, 1000s), 1000s);
}

TEST_F(LiveRules, ChunkCut) {
    const std::uint32_t rate = 16000;
    const std::uint64_t chunk = chunk_samples(rate);
    EXPECT_EQ(chunk, 480u * 933u);
    // A loud tone after a quiet opening of 1.9 s (the noise floor), with one more
    // quiet half second ending at `quiet_end` seconds.
    auto audio = [&](double secs, std::optional<double> quiet_end) {
        std::vector<float> s(static_cast<std::size_t>(secs * rate));
        for (std::size_t i = rate * 19 / 10; i < s.size(); ++i)
            s[i] = 0.5f * std::sin(static_cast<float>(i) * 0.3f);
        if (quiet_end) {
            auto end = static_cast<std::size_t>(*quiet_end * rate);
            for (std::size_t i = end - rate / 2; i < end; ++i)
                s[i] = 0.0f;
        }
        return s;
    };
    EXPECT_FALSE(chunk_cut(audio(1.9, std::nullopt), 30'000, chunk, rate));
    EXPECT_FALSE(chunk_cut(audio(6.0, std::nullopt), 96'000, chunk, rate));
    auto twelve = audio(12.5, std::nullopt);
    EXPECT_EQ(chunk_cut(twelve, twelve.size(), chunk, rate), 480u * 400u);
    auto paused = audio(5.0, 3.0);
    EXPECT_EQ(chunk_cut(paused, paused.size(), chunk, rate), 3u * rate);
    auto full = audio(27.99, std::nullopt);
    EXPECT_EQ(chunk_cut(full, chunk * 2, chunk, rate), chunk);
}

TEST_F(LiveRules, ChunkGateCarriesDoubtfulSpeechOnce) {
    const std::uint32_t rate = 16000;
    // Near-silence with `speech_ms` of a loud tone in the middle.
    auto chunk = [&](std::uint32_t speech_ms) {
        std::vector<float> s(rate * 4, 0.0005f);
        std::size_t n = rate * speech_ms / 1000;
        for (std::size_t i = 0; i < n; ++i)
            s[rate + i] = 0.5f * std::sin(static_cast<float>(i) * 0.3f);
        return s;
    };
    ChunkGateState gate;
    EXPECT_FALSE(gate_chunk(gate, 0, rate, chunk(400), 100));  // borderline: carried
    EXPECT_NEAR(carried_secs(gate, 0), 4.0f, 1e-6);
    EXPECT_FLOAT_EQ(carried_secs(gate, 1), 0.0f);
    auto joined = gate_chunk(gate, 0, rate, chunk(2000), 500);  // speech: sent with the carry
    ASSERT_TRUE(joined);
    EXPECT_EQ(joined->start, 100);
    EXPECT_FALSE(joined->weak);
    EXPECT_EQ(joined->samples.size(), rate * 8u);
    EXPECT_FALSE(gate_chunk(gate, 1, rate, chunk(400), 900));
    // Still borderline with the next chunk: sent, flagged weak.
    auto weak = gate_chunk(gate, 1, rate, std::vector<float>(rate * 4, 0.0005f), 1300);
    ASSERT_TRUE(weak);
    EXPECT_TRUE(weak->weak);
    EXPECT_EQ(weak->start, 900);
    EXPECT_FALSE(gate_chunk(gate, 2, rate, std::vector<float>(rate * 4, 0.0f), 2100));  // silence
    EXPECT_EQ(gate.silence_dropped, rate * 4u);
    EXPECT_FLOAT_EQ(carried_secs(gate, 0) + carried_secs(gate, 1), 0.0f);
}

TEST_F(LiveRules, WindowGraph) {
    const std::string f = "aformat=sample_fmts=s16:sample_rates=16000:channel_layouts=mono";
    const std::string chain =
        ",asetpts=PTS-STARTPTS,loudnorm=I=-16:TP=-1.5:LRA=11,aresample=16000,";
    EXPECT_EQ(window_graph({16000}), "[0:a]atrim=start_sample=0:end_sample=16000" + chain + f +
                                         "[p0];[p0]concat=n=1:v=0:a=1[out]");
    EXPECT_EQ(window_graph({16000, 8000}),
              "[0:a]atrim=start_sample=0:end_sample=16000" + chain + f +
                  "[p0];aevalsrc=0:d=0.5:s=16000," + f +
                  "[s0];[0:a]atrim=start_sample=16000:end_sample=24000" + chain + f +
                  "[p1];[p0][s0][p1]concat=n=3:v=0:a=1[out]");
    auto args = window_args("/tmp/a.wav", "G", "/tmp/b.wav");
    ASSERT_TRUE(args.ok());
    EXPECT_EQ(args->size(), 17u);
}

TEST_F(LiveRules, WindowGroupsWhileTheEngineIsQuick) {
    LiveWindow window{{piece(2, 0), piece(3, 0), piece(1, 0), piece(2, 0), piece(1.2, 0),
                       piece(4, 0), piece(5, 0)},
                      0,
                      kRate};
    EXPECT_EQ(window_groups(window), (std::vector<std::size_t>{2, 1, 1, 1, 2}));
}

// Frames of 32 ms: probabilities for `n` frames.
std::deque<float> frames(std::initializer_list<std::pair<float, int>> runs) {
    std::deque<float> out;
    for (auto [p, n] : runs)
        out.insert(out.end(), static_cast<std::size_t>(n), p);
    return out;
}

TEST_F(LiveRules, SpeechRunsBecomePaddedPieces) {
    // 0.224 s (7 frames) of speech then silence: no piece; 0.256 s (8 frames): one.
    for (auto [speech, pieces] : {std::pair{7, 0u}, std::pair{8, 1u}}) {
        auto c = channel(frames({{0.0f, 20}, {0.9f, speech}, {0.1f, 40}}));
        c.raw.assign(16000 * 3, 0.3f);
        c.detect_speech(std::vector<float>(512 * 60, 0.0f));
        ASSERT_EQ(c.finished.size(), pieces) << speech;
        if (pieces) {
            EXPECT_NEAR(c.finished[0].start_s, 20 * 0.032 - 0.25, 1e-9);
            EXPECT_NEAR(c.finished[0].end_s, 28 * 0.032 + 0.25, 1e-9);
        }
    }
    // Between 0.35 and 0.5 neither starts nor ends a run; 0.5 starts one.
    auto c = channel(frames({{0.49f, 30}, {0.5f, 20}, {0.4f, 40}, {0.1f, 20}}));
    c.detect_speech(std::vector<float>(512 * 110, 0.0f));
    ASSERT_EQ(c.finished.size(), 1u);
    EXPECT_NEAR(c.finished[0].start_s, 30 * 0.032 - 0.25, 1e-9);
    EXPECT_NEAR(c.finished[0].end_s, 90 * 0.032 + 0.25, 1e-9);
}

TEST_F(LiveRules, PiecesAreCutOnceTheirAudioHasArrived) {
    auto c = channel(frames({{0.9f, 20}, {0.1f, 30}}));
    c.detect_speech(std::vector<float>(512 * 50, 0.0f));
    ASSERT_EQ(c.finished.size(), 1u);  // ends at 0.89 s
    c.raw.assign(static_cast<std::size_t>(0.5 * kRate), 0.3f);
    c.cut_ready_pieces();
    EXPECT_TRUE(c.ready.empty());  // its audio is not all there yet
    c.raw.assign(static_cast<std::size_t>(1.0 * kRate), 0.3f);
    c.cut_ready_pieces();
    ASSERT_EQ(c.ready.size(), 1u);
    EXPECT_EQ(c.ready[0].samples.size(), static_cast<std::size_t>(std::round(0.89 * kRate)));
    EXPECT_FLOAT_EQ(c.lag(), static_cast<float>(1.0 - 0.0));
}

TEST_F(LiveRules, FaintPiecesAreDroppedAndQuietOnesFlagged) {
    struct Case {
        float reference, peak_level;
        bool kept, quiet;
        float new_reference;
    };
    // Peaks in dBFS of a constant level: 20 log10(level).
    auto level = [](float db) { return std::pow(10.0f, db / 20.0f); };
    for (auto c :
         {Case{-20.0f, -36.0f, true, true, -20.0f}, Case{-20.0f, -30.0f, true, false, -23.0f},
          Case{-20.0f, -10.0f, true, false, -10.0f}, Case{-20.0f, -66.0f, false, false, -20.0f}}) {
        auto ch = channel();
        ch.reference_db = c.reference;
        ch.raw.assign(kRate, level(c.peak_level));
        ch.finished.push_back({0.0, 1.0, 1.0});
        ch.cut_ready_pieces();
        ASSERT_EQ(ch.ready.size(), c.kept ? 1u : 0u) << c.peak_level;
        if (c.kept) {
            EXPECT_EQ(ch.ready[0].quiet, c.quiet) << c.peak_level;
        }
        EXPECT_NEAR(*ch.reference_db, c.new_reference, 0.1) << c.peak_level;
        EXPECT_EQ(ch.skipped, c.kept ? 0u : kRate);
    }
    auto empty = channel();
    EXPECT_FLOAT_EQ(empty.lag(), 0.0f);
    EXPECT_FLOAT_EQ(empty.buffered_speech_secs(), 0.0f);
}

TEST_F(LiveRules, FinishingSummaryDropsEndedSessionsAndSumsTheRest) {
    meet::LiveMeetingState state;
    auto tap = std::make_shared<capture::live::LiveTap>("mic", tmp.path(), kRate);
    tap->push(std::vector<float>(kRate * 10, 0.1f));
    auto with_eta = std::make_shared<meet::LiveSessionStatus>();
    with_eta->avg_request_secs = 2.0f;
    auto without_eta = std::make_shared<meet::LiveSessionStatus>();
    auto ended = std::make_shared<meet::LiveSessionStatus>();
    ended->running = false;
    state.finishing.lock()->push_back({{tap}, with_eta, 3});
    state.finishing.lock()->push_back({{}, ended, 4});
    state.finishing.lock()->push_back({{tap}, with_eta, 5});
    auto both = meet::live::finishing_summary(state);
    EXPECT_FLOAT_EQ(both.pending_secs, 20.0f);
    EXPECT_FLOAT_EQ(*both.eta_secs, 4.0f);
    EXPECT_EQ(both.sessions, (std::vector<std::uint64_t>{3, 5}));
    EXPECT_EQ(state.finishing.lock()->size(), 2u);
    state.finishing.lock()->push_back({{tap}, without_eta, 6});
    auto mixed = meet::live::finishing_summary(state);
    EXPECT_FLOAT_EQ(mixed.pending_secs, 30.0f);
    EXPECT_FALSE(mixed.eta_secs);
    EXPECT_EQ(mixed.sessions, (std::vector<std::uint64_t>{3, 5, 6}));
}

}  // namespace
