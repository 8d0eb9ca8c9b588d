// A finished dictation's scratch audio in every order its events can come:
// the save of its text, the end of its stop, and the loss of the page that
// was to save it. Audio whose text is saved goes; audio whose page is lost
// first is kept in Recordings and the user is told once; nothing is dropped
// silently and nothing is kept twice.
#include "capture/dictation_audio.h"

#include "support/env_guard.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

class DictationAudioOrders : public ::testing::Test {
  protected:
    void SetUp() override {
        env.set("HOME", tmp.path().string());
        env.set("XDG_DATA_HOME", (tmp / "data").string());
        fs::create_directories(tmp / "data/com.orvel.app");
        std::ofstream(tmp / "data/com.orvel.app/settings.json")
            << R"({"storage":{"exportDir":")" << (tmp / "export").string() << R"("}})";
        fs::create_directories(tmp / "scratch");
    }
    fs::path scratch_wav(const std::string& name) {
        fs::path wav = tmp / "scratch" / (name + ".wav");
        std::ofstream(wav, std::ios::binary) << "RIFF" << name;
        return wav;
    }
    std::vector<fs::path> kept() const {
        return testing_support::files_in(tmp / "export/Recordings");
    }

    TempDir tmp;
    testing_support::EnvGuard env;
};

TEST_F(DictationAudioOrders, SavedAudioGoesAndALostPagesAudioIsKeptWithOneNotice) {
    // The steps, as the page and the stop deliver them: "started" (capture
    // start), "asked" (the page asks for the stop: its generation is noted),
    // "finished" (the stop ends), "committed" (the text's row is saved),
    // "lost" (the page's web process ends or it loads again), or the loss in
    // its halves, "ended" (its generation) and "keep" (its audio).
    struct Case {
        std::string name;
        std::vector<std::string> steps;
        bool has_speech = true;
        bool kept = false;
    };
    const Case cases[] = {
        {"saved after the stop", {"started", "asked", "finished", "committed"}},
        {"saved before the stop ended", {"started", "asked", "committed", "finished"}},
        {"saved, then the page lost", {"started", "asked", "finished", "committed", "lost"}},
        {"no speech: no text will come", {"started", "asked", "finished"}, false},
        {"page lost while its text was awaited",
         {"started", "asked", "finished", "lost"},
         true,
         true},
        {"page lost while the stop ran", {"started", "asked", "lost", "finished"}, true, true},
        {"page lost, then a late save",
         {"started", "asked", "finished", "lost", "committed"},
         true,
         true},
        {"page lost before the stop was asked: the new page waits for the text",
         {"started", "lost", "asked", "finished", "committed"}},
        // The loss in its two halves: the generation ends at once, the
        // keeping follows on another thread.
        {"the lost page's save commits before its audio is kept",
         {"started", "asked", "finished", "ended", "committed", "keep"}},
        {"the lost page's audio kept in two halves",
         {"started", "asked", "finished", "ended", "keep", "committed"},
         true,
         true},
        {"the next page asks for the stop before the keeping",
         {"started", "ended", "asked", "keep", "finished", "committed"}},
    };
    std::uint64_t id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++id;
        std::vector<std::string> told;
        capture::DictationAudio audio([&told](std::string text) { told.push_back(text); });
        const fs::path wav = scratch_wav("dictation" + std::to_string(id));
        const auto kept_before = kept().size();
        std::uint64_t asked_in = 0;
        for (const auto& step : c.steps) {
            if (step == "started")
                audio.started(id);
            else if (step == "asked")
                asked_in = audio.generation();
            else if (step == "finished")
                audio.finished(id, {wav}, c.has_speech, asked_in);
            else if (step == "committed")
                audio.committed(id);
            else if (step == "lost")
                audio.page_lost();
            else if (step == "ended")
                audio.end_generation();
            else if (step == "keep")
                audio.keep_lost();
        }
        EXPECT_FALSE(fs::exists(wav)) << "left in scratch";
        EXPECT_EQ(kept().size(), kept_before + (c.kept ? 1 : 0));
        if (c.kept) {
            EXPECT_EQ(told, std::vector<std::string>{
                                "A dictation was interrupted: its recording is in Recordings"});
        } else {
            EXPECT_TRUE(told.empty()) << told.front();
        }
    }
    for (const auto& file : kept())
        EXPECT_THAT(file.filename().string(), ::testing::StartsWith("Dictation"));
}

TEST_F(DictationAudioOrders, SeveralDictationsWaitingForAPageThatIsLostAreToldInOneNotice) {
    std::vector<std::string> told;
    capture::DictationAudio audio([&told](std::string text) { told.push_back(text); });
    const fs::path first = scratch_wav("first");
    const fs::path second = scratch_wav("second");
    const fs::path meeting = scratch_wav("meeting");
    audio.started(1);
    audio.started(2);
    audio.finished(1, {first}, true, audio.generation());
    audio.finished(2, {second}, true, audio.generation());
    // A capture that was no dictation is not this registry's.
    audio.finished(3, {meeting}, true, audio.generation());
    audio.page_lost();
    EXPECT_EQ(told, std::vector<std::string>{
                        "2 dictations were interrupted: their recordings are in Recordings"});
    EXPECT_EQ(kept().size(), 2u);
    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(fs::exists(second));
    EXPECT_TRUE(fs::exists(meeting));
}

// Keeping can fail (no export folder can be made): the audio then stays
// where it is rather than being removed, and no notice claims otherwise.
TEST_F(DictationAudioOrders, AudioThatCannotBeKeptStaysInScratch) {
    std::ofstream(tmp / "export") << "a file where the folder should be";
    std::vector<std::string> told;
    capture::DictationAudio audio([&told](std::string text) { told.push_back(text); });
    const fs::path wav = scratch_wav("unkept");
    audio.started(1);
    audio.finished(1, {wav}, true, audio.generation());
    audio.page_lost();
    EXPECT_TRUE(fs::exists(wav));
    EXPECT_TRUE(told.empty());
}

}  // namespace
