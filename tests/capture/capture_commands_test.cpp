// The capture commands end to end: the test driver (the back end without
// windows) records from a private sound server.
#include "core/json.h"

#include "capture_testing.h"
#include "driver/driver_process.h"
#include "pulse_server.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace {

using core::Json;
using driver_test::kDriver;
using testing_support::TempDir;

class CaptureCommands : public capture_testing::WithPulseServer {
  protected:
    TempDir tmp;
};

std::string command(const std::string& name, const Json& args) {
    return Json{{"cmd", name}, {"args", args}}.dump();
}

TEST_F(CaptureCommands, DictationThroughTheDriver) {
    auto speech = capture_testing::spoken_phrase(tmp.path(), "speech",
                                                 "Send the report to the whole team by Friday.");
    // Commands go in as the test plays: start, and once the recording has
    // answered that it runs (a slow machine can take seconds), speech into the
    // microphone, then stop.
    const std::string answers_file = (tmp / "answers.jsonl").string();
    std::string script =
        "{ echo '" + command("capture_list_inputs", Json::object()) + "'; echo '" +
        command("capture_pause", Json::object()) + "'; echo '" +
        command("capture_start", {{"profile", "dictation"}}) + "'; echo '" +
        command("capture_start",
                {{"profile", "dictation"}, {"micDeviceId", nullptr}, {"keepAudio", false}}) +
        "'; for i in $(seq 600); do grep -q '\"ok\":1' '" + answers_file +
        "' && break; sleep 0.1; done; /usr/bin/paplay --device=mic_feed '" + speech.string() +
        "'; echo '" + command("capture_stop", Json::object()) + "'; } | " + kDriver + " >'" +
        answers_file + "'; cat '" + answers_file + "'";
    auto result = testing_support::run_child({"/bin/bash", "-c", script}, "",
                                             {{"HOME", tmp.path().string()},
                                              {"XDG_DATA_HOME", (tmp / "data").string()},
                                              {"XDG_RUNTIME_DIR", (tmp / "run").string()},
                                              {"XDG_CACHE_HOME", (tmp / "cache").string()}});
    ASSERT_EQ(result.exit_code, 0) << result.err;

    std::vector<Json> answers;
    Json finished;
    std::istringstream out(result.out);
    for (std::string line; std::getline(out, line);) {
        Json json = Json::parse(line, nullptr, false);
        if (!json.is_object())
            continue;
        if (json.contains("event")) {
            if (json["event"] == "capture:finished")
                finished = json["payload"];
            continue;
        }
        answers.push_back(json);
    }
    ASSERT_EQ(answers.size(), 5u) << result.out;
    EXPECT_EQ(answers[0],
              Json::parse(R"({"ok":[{"id":"2","name":"Test microphone","isDefault":true}]})"));
    EXPECT_EQ(
        answers[1],
        Json::parse(R"({"err":{"code":"internal_error","message":"no recording in progress"}})"));
    EXPECT_TRUE(answers[2]["err"].is_string()) << answers[2];  // the shell refuses the arguments
    EXPECT_EQ(answers[3], (Json{{"ok", 1}}));
    EXPECT_EQ(answers[4], (Json{{"ok", nullptr}}));

    ASSERT_TRUE(finished.is_object()) << result.out;
    EXPECT_EQ(finished["captureId"], 1);
    EXPECT_EQ(finished["hasSpeech"], true);
    EXPECT_EQ(finished["sources"][0]["strongSpeech"], true);
    auto stream = capture_testing::probe_stream(finished["wavPath"].get<std::string>());
    EXPECT_EQ(stream["sample_rate"], "16000");
    EXPECT_EQ(stream["channels"], 1);
    EXPECT_EQ(stream["codec_name"], "pcm_s16le");
}

}  // namespace

// A user dictates many times a day: every start and stop in one process must
// be answered, and the state must survive each stop. Each command waits for
// the answer to the one before, as the front end does.
TEST_F(CaptureCommands, TenDictationsInOneProcess) {
    constexpr int kDictations = 10;
    auto with_id = [](const std::string& name, const Json& args, const std::string& id) {
        return Json{{"cmd", name}, {"args", args}, {"id", id}}.dump();
    };
    Json start_args = {{"profile", "dictation"}, {"micDeviceId", nullptr}, {"keepAudio", false}};
    // A hang shows as missing answers rather than a stuck test.
    std::string script =
        "coproc D { timeout 120 " + kDriver +
        "; }\n"
        "ask() { echo \"$1\" >&\"${D[1]}\"; "
        "while read -r -t 60 line <&\"${D[0]}\"; do echo \"$line\"; "
        "[[ $line == *\"\\\"id\\\":\\\"$2\\\"\"* ]] && return 0; done; return 1; }\n";
    for (int i = 1; i <= kDictations; ++i) {
        std::string n = std::to_string(i);
        script += "ask '" + with_id("capture_start", start_args, "start" + n) + "' start" + n +
                  " || exit 1\nsleep 0.2\n";
        script += "ask '" + with_id("capture_stop", Json::object(), "stop" + n) + "' stop" + n +
                  " || exit 1\n";
    }
    script += "eval \"exec ${D[1]}>&-\"\ncat <&\"${D[0]}\"\nwait\n";
    auto result = testing_support::run_child({"/bin/bash", "-c", script}, "",
                                             {{"HOME", tmp.path().string()},
                                              {"XDG_DATA_HOME", (tmp / "data").string()},
                                              {"XDG_RUNTIME_DIR", (tmp / "run").string()},
                                              {"XDG_CACHE_HOME", (tmp / "cache").string()}});
    std::map<std::string, Json> answers;
    int finished = 0;
    std::istringstream out(result.out);
    for (std::string line; std::getline(out, line);) {
        Json json = Json::parse(line, nullptr, false);
        if (!json.is_object())
            continue;
        if (json.contains("event")) {
            finished += json["event"] == "capture:finished";
            continue;
        }
        if (json.contains("id"))
            answers[json["id"].get<std::string>()] = json;
    }
    EXPECT_EQ(result.exit_code, 0) << result.err;
    for (int i = 1; i <= kDictations; ++i) {
        std::string n = std::to_string(i);
        EXPECT_EQ(answers["start" + n], (Json{{"ok", i}, {"id", "start" + n}})) << result.out;
        EXPECT_EQ(answers["stop" + n], (Json{{"ok", nullptr}, {"id", "stop" + n}}));
    }
    EXPECT_EQ(finished, kDictations);
}

// A file job and a meeting started at the same instant: exactly one of them
// runs, every time, and the other is refused for it. Both requests reach the
// driver in one write. Whichever started is then ended (the job cancelled,
// the meeting stopped) before the next pair.
TEST_F(CaptureCommands, AFileJobAndAMeetingStartedTogetherNeverBothRun) {
    constexpr int kPairs = 50;
    // Ten minutes of sound: converting it takes seconds, so a job that
    // started is still running when the meeting's start is decided; the
    // cancel ends it at once.
    std::filesystem::path media = tmp / "ten minutes.wav";
    auto made = testing_support::run_child(
        {"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
         "sine=frequency=440:duration=600", "-ar", "16000", "-ac", "1", media.string()},
        "");
    ASSERT_EQ(made.exit_code, 0) << made.err;
    const Json job_args = {{"opts", {{"path", media.string()}}}};
    const Json meeting_args = {
        {"profile", "meeting"}, {"micDeviceId", nullptr}, {"keepAudio", false}};
    driver_test::DriverProcess driver({{"HOME", tmp.path().string()},
                                       {"XDG_DATA_HOME", (tmp / "data").string()},
                                       {"XDG_RUNTIME_DIR", (tmp / "run").string()},
                                       {"XDG_CACHE_HOME", (tmp / "cache").string()}});
    int both = 0;
    for (int pair = 1; pair <= kPairs; ++pair) {
        SCOPED_TRACE("pair " + std::to_string(pair));
        const std::string job_id = "job" + std::to_string(pair);
        const std::string meeting_id = "meeting" + std::to_string(pair);
        driver.send_together({driver_test::request("file_transcribe_start", job_args, job_id),
                              driver_test::request("capture_start", meeting_args, meeting_id)});
        std::map<std::string, Json> answers;
        for (int i = 0; i < 2; ++i) {
            Json answer = driver.answer();
            ASSERT_TRUE(answer.contains("id")) << "no answer: " << answer;
            answers[answer["id"].get<std::string>()] = answer;
        }
        const Json& job = answers[job_id];
        const Json& meeting = answers[meeting_id];
        bool job_runs = job.contains("ok");
        bool meeting_runs = meeting.contains("ok");
        // Neither running means the last pair left a job or a capture behind.
        ASSERT_TRUE(job_runs || meeting_runs) << job << "\n" << meeting;
        both += job_runs && meeting_runs;
        if (!meeting_runs) {
            EXPECT_EQ(meeting["err"]["code"], "file_transcribe_in_progress") << meeting;
        }
        if (!job_runs) {
            EXPECT_EQ(job["err"]["code"], "meeting_in_progress") << job;
        }
        // A step left unanswered ends the test: what follows would wait on it.
        if (job_runs) {
            ASSERT_EQ(driver.call("file_transcribe_cancel", Json::object()), (Json{{"ok", true}}));
            Json ended = driver.event("file-transcribe:failed");
            ASSERT_EQ(ended["jobId"], job["ok"]) << ended;
            EXPECT_EQ(ended["cancelled"], true) << ended;
        }
        if (meeting_runs) {
            ASSERT_EQ(driver.call("capture_stop", Json::object()), (Json{{"ok", nullptr}}));
            ASSERT_TRUE(driver.event("capture:finished").is_object());
        }
    }
    EXPECT_EQ(both, 0) << "of " << kPairs << " pairs both started";
}

// A meeting's stop goes on after its capture is taken away, in its ffmpeg
// runs: a file job is refused until the stop has finished, then accepted. The
// stop is held in its first ffmpeg run by a stand-in that waits for a file
// before it runs the real one.
TEST_F(CaptureCommands, AFileJobWaitsForAStoppingMeetingsAudio) {
    std::filesystem::path media = tmp / "one second.wav";
    auto made = testing_support::run_child(
        {"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
         "sine=frequency=440:duration=1", "-ar", "16000", "-ac", "1", media.string()},
        "");
    ASSERT_EQ(made.exit_code, 0) << made.err;
    const auto bin = tmp / "bin";
    testing_support::write_file(bin / "ffmpeg",
                                "#!/bin/sh\ntouch '" + (tmp / "ffmpeg waits").string() +
                                    "'\nwhile [ ! -e '" + (tmp / "release").string() +
                                    "' ]; do sleep 0.02; done\nexec /usr/bin/ffmpeg \"$@\"\n");
    std::filesystem::permissions(bin / "ffmpeg", std::filesystem::perms::owner_all);
    driver_test::DriverProcess driver({{"HOME", tmp.path().string()},
                                       {"XDG_DATA_HOME", (tmp / "data").string()},
                                       {"XDG_RUNTIME_DIR", (tmp / "run").string()},
                                       {"PATH", bin.string() + ":" + std::getenv("PATH")}});
    const Json job_args = {{"opts", {{"path", media.string()}}}};
    ASSERT_EQ(driver.call("capture_start",
                          {{"profile", "meeting"}, {"micDeviceId", nullptr}, {"keepAudio", false}}),
              (Json{{"ok", 1}}));
    // Some sound recorded, so the stop has audio to finish.
    ASSERT_TRUE(driver.event("hud:level").is_object());
    ASSERT_TRUE(driver.event("hud:level").is_object());

    driver.send("capture_stop", Json::object());
    ASSERT_TRUE(testing_support::run_loop_until(
        [&] { return std::filesystem::exists(tmp / "ffmpeg waits"); }, std::chrono::minutes(2)));
    Json during_stop = driver.call("file_transcribe_start", job_args);
    EXPECT_EQ(during_stop["err"]["code"], "meeting_in_progress") << during_stop;

    testing_support::write_file(tmp / "release", "");
    EXPECT_EQ(driver.answer(), (Json{{"ok", nullptr}}));
    ASSERT_TRUE(driver.event("capture:finished").is_object());
    Json after_stop = driver.call("file_transcribe_start", job_args);
    ASSERT_TRUE(after_stop["ok"].is_string()) << after_stop;
    EXPECT_EQ(driver.call("file_transcribe_cancel", Json::object()), (Json{{"ok", true}}));
    EXPECT_TRUE(driver.event("file-transcribe:failed").is_object());
}
