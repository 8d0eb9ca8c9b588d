// The Voice Typing road through the test driver, as a user walks it: the
// dictation shortcut pressed (xdotool), the recording started, speech from the
// microphone (espeak-ng into a private sound server), the recording stopped,
// the real engine with the generated test model, the text typed into another
// program's window, and the dictation saved in the library. The driver gets
// no environment beyond HOME and the XDG folders (and the display and sound
// server the test runs on).
#include "capture/capture_testing.h"
#include "capture/pulse_server.h"
#include "core/json.h"
#include "driver/driver_process.h"
#include "input/x_desktop.h"
#include "support/build_files.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using core::Json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

using testing_support::kScriptModel;

class VoiceTypingRoad : public capture_testing::WithPulseServer {
  protected:
    testing_support::TempDir tmp;
};

TEST_F(VoiceTypingRoad, FromTheShortcutToTheLibrary) {
    ASSERT_TRUE(fs::exists(kScriptModel)) << kScriptModel;
    std::map<std::string, std::string> env = {
        {"HOME", tmp.path().string()},
        {"XDG_DATA_HOME", (tmp / "data").string()},
        {"XDG_CONFIG_HOME", (tmp / "config").string()},
        {"XDG_RUNTIME_DIR", (tmp / "run").string()},
        {"XDG_CACHE_HOME", (tmp / "cache").string()},
    };
    fs::create_directories(tmp / "data" / "com.orvel.app" / "models");
    fs::create_symlink(kScriptModel,
                       tmp / "data" / "com.orvel.app" / "models" / "ggml-script-tiny.bin");
    auto speech = capture_testing::spoken_phrase(tmp.path(), "speech",
                                                 "Send the report to the whole team by Friday.");
    input_test::TextWindow text_window;
    input_test::XClient x;

    driver_test::DriverProcess driver(env);
    EXPECT_EQ(driver.call("engine_prepare_model", {{"modelId", "script-tiny"}, {"device", "cpu"}}),
              (Json{{"ok", nullptr}}));
    Json hotkeys =
        driver.call("system_set_hotkeys",
                    {{"dictate", "ctrl+alt+d"}, {"meeting", "ctrl+alt+m"}, {"holdMode", false}});
    ASSERT_TRUE(hotkeys.contains("ok")) << hotkeys;

    input_test::xdotool({"key", "ctrl+alt+d"});
    ASSERT_TRUE(driver.event("hotkey:dictate").is_object()) << "no shortcut press arrived";

    EXPECT_EQ(
        driver.call("capture_start",
                    {{"profile", "dictation"}, {"micDeviceId", nullptr}, {"keepAudio", false}}),
        (Json{{"ok", 1}}));
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(
        testing_support::run_child({"/usr/bin/paplay", "--device=mic_feed", speech.string()}, "")
            .exit_code,
        0);
    EXPECT_EQ(driver.call("capture_stop", Json::object()), (Json{{"ok", nullptr}}));
    Json finished = driver.event("capture:finished");
    ASSERT_EQ(finished["hasSpeech"], true) << finished;

    Json transcribed =
        driver.call("engine_transcribe", {{"opts", {{"wavPath", finished["wavPath"]}}}});
    ASSERT_TRUE(transcribed.contains("ok")) << transcribed;
    std::string text;
    for (const auto& segment : transcribed["ok"]["segments"])
        text += segment["text"].get<std::string>();
    ASSERT_FALSE(text.empty()) << transcribed;

    x.focus_and_wait(text_window.window());
    Json typed = driver.call("type_text", {{"text", text}});
    ASSERT_TRUE(typed.contains("ok")) << typed;
    EXPECT_EQ(text_window.wait_text(text), text);

    // The last command is still running when input ends: the driver answers
    // it before it exits.
    driver.send("library_save_dictation", {{"text", text}});
    driver.end_input();
    Json saved = driver.answer();
    EXPECT_TRUE(saved.contains("ok")) << saved;
    EXPECT_EQ(driver.wait_exit(), 0);
}

}  // namespace
