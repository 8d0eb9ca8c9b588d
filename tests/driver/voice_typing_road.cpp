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
#include "input/x_desktop.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <deque>
#include <map>

namespace {

using core::Json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kDriver = std::string(ORVEL_BINARY_DIR) + "/orvel-invoke";
const fs::path kScriptModel = fs::path(ORVEL_BINARY_DIR) / "testdata" / "ggml-script-tiny.bin";

// The driver as a child: lines in, JSON lines out.
class DriverProcess {
  public:
    explicit DriverProcess(const std::map<std::string, std::string>& env) {
        std::vector<std::string> vars;
        for (char** at = environ; *at; ++at) {
            std::string var = *at;
            std::string name = var.substr(0, var.find('='));
            if (!env.contains(name))
                vars.push_back(var);
        }
        for (const auto& [name, value] : env)
            vars.push_back(name + "=" + value);
        std::vector<gchar*> envp;
        for (auto& var : vars)
            envp.push_back(var.data());
        envp.push_back(nullptr);
        gchar* argv[] = {const_cast<gchar*>(kDriver.c_str()), nullptr};
        GError* error = nullptr;
        bool spawned =
            g_spawn_async_with_pipes(nullptr, argv, envp.data(), G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                                     nullptr, &pid_, &in_, &out_, nullptr, &error);
        EXPECT_TRUE(spawned) << (error ? error->message : "");
        if (error)
            g_error_free(error);
        if (spawned)
            fcntl(out_, F_SETFL, fcntl(out_, F_GETFL) | O_NONBLOCK);
    }
    ~DriverProcess() {
        end_input();
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0)
            close(out_);
    }

    void send(const std::string& name, const Json& args) {
        std::string line = Json{{"cmd", name}, {"args", args}}.dump() + "\n";
        ASSERT_EQ(write(in_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
    // The next answer, skipping events (kept for `event`).
    Json answer(std::chrono::milliseconds bound = 120s) {
        Json found;
        input_test::run_loop_until(
            [&] {
                read_lines();
                while (!lines_.empty() && !found.is_object()) {
                    Json line = std::move(lines_.front());
                    lines_.pop_front();
                    if (line.contains("event"))
                        events_.push_back(std::move(line));
                    else
                        found = std::move(line);
                }
                return found.is_object();
            },
            bound);
        return found;
    }
    Json call(const std::string& name, const Json& args) {
        send(name, args);
        return answer();
    }
    // The payload of the first event of that name, waiting for it.
    Json event(const std::string& name, std::chrono::milliseconds bound = 30s) {
        Json found;
        input_test::run_loop_until(
            [&] {
                read_lines();
                for (auto it = lines_.begin(); it != lines_.end();) {
                    if (it->contains("event")) {
                        events_.push_back(std::move(*it));
                        it = lines_.erase(it);
                    } else {
                        ++it;
                    }
                }
                for (const auto& e : events_) {
                    if (e["event"] == name) {
                        found = e["payload"];
                        return true;
                    }
                }
                return false;
            },
            bound);
        return found;
    }
    void end_input() {
        if (in_ >= 0)
            close(in_);
        in_ = -1;
    }
    // The exit code once the driver has ended by itself.
    std::optional<int> wait_exit(std::chrono::milliseconds bound = 60s) {
        std::optional<int> code;
        input_test::run_loop_until(
            [&] {
                int status = 0;
                if (waitpid(pid_, &status, WNOHANG) != pid_)
                    return false;
                pid_ = 0;
                code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                return true;
            },
            bound);
        return code;
    }

  private:
    void read_lines() {
        char chunk[4096];
        ssize_t n;
        while ((n = read(out_, chunk, sizeof chunk)) > 0)
            pending_.append(chunk, static_cast<std::size_t>(n));
        std::size_t end;
        while ((end = pending_.find('\n')) != std::string::npos) {
            Json line = Json::parse(pending_.substr(0, end), nullptr, false);
            pending_.erase(0, end + 1);
            if (line.is_object())
                lines_.push_back(std::move(line));
        }
    }

    GPid pid_ = 0;
    int in_ = -1;
    int out_ = -1;
    std::string pending_;
    std::deque<Json> lines_;
    std::vector<Json> events_;
};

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
    };
    fs::create_directories(tmp / "data" / "com.orvel.app" / "models");
    fs::create_symlink(kScriptModel,
                       tmp / "data" / "com.orvel.app" / "models" / "ggml-script-tiny.bin");
    auto speech = capture_testing::spoken_phrase(tmp.path(), "speech",
                                                 "Send the report to the whole team by Friday.");
    input_test::TextWindow text_window;
    input_test::XClient x;

    DriverProcess driver(env);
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
