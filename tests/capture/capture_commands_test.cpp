// The capture commands end to end: the test driver (the back end without
// windows) records from a private sound server.
#include "core/json.h"

#include "capture_testing.h"
#include "pulse_server.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using core::Json;
using testing_support::TempDir;

const std::string kDriver = std::string(ORVEL_BINARY_DIR) + "/orvel-invoke";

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
    // Commands go in as the test plays: start, speech into the microphone, stop.
    std::string script =
        "{ echo '" + command("capture_list_inputs", Json::object()) + "'; echo '" +
        command("capture_pause", Json::object()) + "'; echo '" +
        command("capture_start", {{"profile", "dictation"}}) + "'; echo '" +
        command("capture_start",
                {{"profile", "dictation"}, {"micDeviceId", nullptr}, {"keepAudio", false}}) +
        "'; sleep 0.3; /usr/bin/paplay --device=mic_feed '" + speech.string() + "'; echo '" +
        command("capture_stop", Json::object()) + "'; } | " + kDriver;
    auto result = testing_support::run_child({"/bin/bash", "-c", script}, "",
                                             {{"HOME", tmp.path().string()},
                                              {"XDG_DATA_HOME", (tmp / "data").string()},
                                              {"XDG_RUNTIME_DIR", (tmp / "run").string()}});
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
