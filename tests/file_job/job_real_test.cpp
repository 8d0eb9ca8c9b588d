// File transcription end to end: real media made with espeak-ng and ffmpeg,
// jobs started and cancelled through the command table, the real engine with
// the script model, a real library file and its exports.
#include "file_job_fixture.h"
#include "support/build_files.h"

#include <unistd.h>

#include <cstring>

namespace {

namespace fs = std::filesystem;
using core::Answer;
using core::Json;
using namespace file_job_test;

using testing_support::kKesto;
using testing_support::kScriptModel;

// Drives whole file jobs through the command table and checks each one by its events, its library
// record and the files it leaves. SetUp readies the engine and model through start_app. The tests
// then make media, start a job, wait for progress where the timing matters, and read the final
// event before looking at the leftovers. That order matters because a job runs on after its start
// is answered, so folders and library are settled only once wait_end returns. Scratch folder,
// export folder and library belong to the fixture and are shared by the jobs of one test.
class FileJobRealTest : public FileJobFixture<engine_test::EngineFixture> {
  protected:
    // A skip here leaves dispatcher_ empty, which TearDown allows for before it sends its cancel.
    void SetUp() override {
        if (!fs::exists(kKesto) || !fs::exists(kScriptModel))
            GTEST_SKIP() << "the engine or its script model is not built";
        if (!on_path("ffmpeg") || !on_path("espeak-ng"))
            GTEST_SKIP() << "ffmpeg or espeak-ng is missing";
        put_on_path(testing_support::binary_dir());
        // start_app prepares the model and fails the test if that fails, so the link must exist
        // first. Its file name carries the id passed to start_app: "script-tiny" in
        // ggml-script-tiny.bin.
        fs::create_symlink(kScriptModel, models_dir() / "ggml-script-tiny.bin");
        start_app("script-tiny");
    }
};

TEST_F(FileJobRealTest, EveryMediaKindBecomesAFileMeetingWithItsExport) {
    auto& speech = Media::get();
    fs::create_directories(media(""));
    struct Case {
        std::string name;
        std::vector<std::string> args;
        // The file name without its last extension, letter case and spaces kept.
        std::string title;
        bool keep_audio;
    };
    // The cases vary container, extension case and file name, including one that begins like an
    // ffmpeg option and has non-ASCII letters. The colour source of the video case has no end of
    // its own, so -shortest is what stops that file with the speech.
    const Case cases[] = {
        {"Board Call.mp3", {"-i", speech.speech().string()}, "Board Call", true},
        {"talk.m4a", {"-i", speech.speech().string()}, "talk", false},
        {"talk.opus", {"-i", speech.speech().string()}, "talk", false},
        {"Team Demo.MP4",
         {"-f", "lavfi", "-i", "color=c=blue:s=160x120:r=10", "-i", speech.speech().string(),
          "-shortest", "-f", "mp4"},
         "Team Demo",
         false},
        {"-i Ünïcode näme.mp3",
         {"-i", speech.speech().string(), "-f", "mp3"},
         "-i Ünïcode näme",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ffmpeg(c.args, media(c.name));
        std::string job = start_ok(media(c.name), Json{{"keepAudio", c.keep_audio}});
        auto [event, payload] = wait_end(job);
        ASSERT_EQ(event, "file-transcribe:finished") << payload.dump();
        // The two fields are jobId, by which events_of found the event, and meetingId, read below.
        // One more field in the payload fails the test.
        EXPECT_EQ(payload.size(), 2u);

        auto progress = events_of("file-transcribe:progress", job);
        // One event for preparing, one for transcribing at 0, and at least one that shows
        // movement. It also guards the fixed indexes used next.
        ASSERT_GE(progress.size(), 3u);
        EXPECT_EQ(progress[0], (Json{{"jobId", job},
                                     {"stage", "preparing"},
                                     {"processedCs", 0},
                                     {"totalCs", 0},
                                     {"title", c.title}}));
        // Positions and totals are in hundredths of a second, so the check for more than 300 asks
        // for over three seconds of audio.
        std::int64_t total = progress[1]["totalCs"];
        EXPECT_GT(total, 300);
        EXPECT_EQ(progress[1]["stage"], "transcribing");
        EXPECT_EQ(progress[1]["processedCs"], 0);
        std::int64_t last = 0;
        // Starts at 1 because the preparing event has a total of 0. Equal neighbours are accepted;
        // a step back or past the total is not.
        for (std::size_t i = 1; i < progress.size(); ++i) {
            EXPECT_EQ(progress[i]["stage"], "transcribing");
            EXPECT_EQ(progress[i]["totalCs"], total);
            std::int64_t processed = progress[i]["processedCs"];
            EXPECT_GE(processed, last);
            EXPECT_LE(processed, total);
            last = processed;
        }

        auto record = call("library_get_meeting", Json{{"id", payload["meetingId"]}});
        ASSERT_TRUE(record.ok) << record.value.dump();
        const Json& meeting = record.value;
        EXPECT_EQ(meeting["source"], "file");
        EXPECT_EQ(meeting["title"], c.title);
        // Whole-number division drops the fraction: a total of 754 gives a duration of 7 seconds.
        EXPECT_EQ(meeting["durationSec"], total / 100);
        EXPECT_EQ(meeting["summary"], nullptr);
        EXPECT_EQ(meeting["actionItems"], Json::array());
        // Without this, an empty transcript would pass the speaker loop below unnoticed.
        ASSERT_FALSE(meeting["segments"].empty());
        for (const auto& segment : meeting["segments"])
            EXPECT_EQ(segment["speaker"], 0);
        EXPECT_EQ(meeting["speakerNames"],
                  Json::array({Json{{"speaker", 0}, {"name", "Speaker 1"}}}));

        fs::path exported = meeting["exportedPath"].get<std::string>();
        EXPECT_EQ(exported.parent_path(), export_dir() / "Transcripts");
        // rfind with position 0 can match only at the start, so this tests a prefix: the title and
        // a space. What follows in the name is left open.
        EXPECT_EQ(exported.filename().string().rfind(c.title + " ", 0), 0u) << exported;
        EXPECT_NE(read_text(exported).find("Speaker 1"), std::string::npos);

        if (c.keep_audio) {
            fs::path kept = meeting["audioPath"].get<std::string>();
            EXPECT_EQ(kept.parent_path(), export_dir() / "Recordings");
            EXPECT_EQ(kept.filename().string().rfind(c.title + " ", 0), 0u) << kept;
            // The kept copy is a WAV although this case's source is an MP3.
            EXPECT_EQ(kept.extension(), ".wav");
            EXPECT_TRUE(fs::is_regular_file(kept));
        } else {
            EXPECT_EQ(meeting["audioPath"], nullptr);
        }
        // Checked by itself, since expect_nothing_left would trip over the meeting a successful
        // job has just saved.
        EXPECT_EQ(files_in(scratch_), std::vector<fs::path>{});
    }
}

TEST_F(FileJobRealTest, BadInputIsRefusedAndLeavesNothingBehind) {
    auto& speech = Media::get();
    fs::create_directories(media("folder.mp3"));
    std::ofstream(media("notes.txt")) << "not media";
    std::ofstream(media("noext")) << "not media";
    {
        // The last extension is judged before the file is looked for: gone.mp3.txt does not exist,
        // yet it is refused as unsupported. A folder with a media extension counts as a missing
        // file.
        const struct {
            std::string name;
            const char* code;
            const char* message;
        } refusals[] = {
            {"notes.txt", "unsupported_file", kUnreadable},
            {"noext", "unsupported_file", kUnreadable},
            {"gone.mp3.txt", "unsupported_file", kUnreadable},
            {"folder.mp3", "file_not_found", "That file isn't there any more. Pick it again."},
            {"gone.mp3", "file_not_found", "That file isn't there any more. Pick it again."},
        };
        for (const auto& r : refusals) {
            auto answer = start(media(r.name));
            EXPECT_FALSE(answer.ok) << r.name;
            EXPECT_EQ(answer.value, (Json{{"code", r.code}, {"message", r.message}})) << r.name;
        }
    }

    // Files that are there but are not media ffmpeg may read: each job fails
    // with the same text.
    std::ofstream(media("empty.mp3")).flush();
    {
        std::ofstream noise(media("noise.mp3"), std::ios::binary);
        // A fixed seed gives the same 65536 bytes on each run. The unsigned arithmetic wraps at 32
        // bits, and the top byte is taken because the low bits of such a generator repeat quickly.
        std::uint32_t state = 12345;
        for (int i = 0; i < 65536; ++i) {
            state = state * 1664525u + 1013904223u;
            noise.put(static_cast<char>(state >> 24));
        }
    }
    ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=160x120:r=10:d=3", "-f", "mp4"},
           media("silent video.mp4"));
    // A playlist under a media name, naming another local recording.
    fs::path other = speech.long_mp3(20);
    // The recording named here really exists, so the expected failure cannot come from a missing
    // target. Following the playlist would transcribe a file the user did not pick.
    std::ofstream(media("playlist.mp3")) << "#EXTM3U\n#EXT-X-TARGETDURATION:20\n#EXTINF:20,\n"
                                         << other.string() << "\n#EXT-X-ENDLIST\n";
    std::vector<std::string> failing = {"empty.mp3", "noise.mp3", "silent video.mp4",
                                        "playlist.mp3"};
    // Root can read a file whatever its mode bits say, so the locked case would not fail there.
    // The bits are cleared after ffmpeg has written the file.
    if (::geteuid() != 0) {
        ffmpeg({"-i", speech.speech().string()}, media("locked.mp3"));
        fs::permissions(media("locked.mp3"), fs::perms::none);
        failing.push_back("locked.mp3");
    }
    for (const auto& name : failing) {
        SCOPED_TRACE(name);
        // These starts are accepted, and the trouble shows only in the final event. Audio is asked
        // for so that a copy left behind would be seen in Recordings.
        std::string job = start_ok(media(name), Json{{"keepAudio", true}});
        auto [event, payload] = wait_end(job);
        EXPECT_EQ(event, "file-transcribe:failed");
        EXPECT_EQ(payload, (Json{{"jobId", job}, {"message", kUnreadable}, {"cancelled", false}}));
    }
    expect_nothing_left();
}

TEST_F(FileJobRealTest, CancelDuringALongConversionStopsItAndSavesNothing) {
    // Long enough that the conversion should still be running while the refused starts and the
    // cancel below are made.
    fs::path twenty_minutes = Media::get().long_mp3(20 * 60);
    std::string job = start_ok(twenty_minutes, Json{{"keepAudio", true}});
    wait_progress(job, [](const Json& p) { return p["stage"] == "preparing"; });

    // One job at a time, and no meeting while it runs.
    auto second = start(twenty_minutes);
    EXPECT_FALSE(second.ok);
    EXPECT_EQ(second.value["code"], "file_job_running");
    EXPECT_EQ(second.value["message"],
              "ORVEL is already transcribing a file. Let that one finish, or stop it first.");
    auto meeting = call("capture_start", Json{{"profile", "meeting"}, {"keepAudio", false}});
    EXPECT_FALSE(meeting.ok);
    EXPECT_EQ(meeting.value["code"], "file_transcribe_in_progress");

    auto cancelled = call("file_transcribe_cancel", Json::object());
    ASSERT_TRUE(cancelled.ok);
    EXPECT_EQ(cancelled.value, true);
    // The first cancel uses up the job: a repeat answers false straight away, without waiting for
    // the final event.
    EXPECT_EQ(call("file_transcribe_cancel", Json::object()).value, false);

    auto [event, payload] = wait_end(job);
    EXPECT_EQ(event, "file-transcribe:failed");
    EXPECT_EQ(
        payload,
        (Json{{"jobId", job}, {"message", "Stopped. Nothing was saved."}, {"cancelled", true}}));
    // The conversion never finished.
    for (const auto& progress : events_of("file-transcribe:progress", job))
        EXPECT_EQ(progress["stage"], "preparing");
    expect_nothing_left();
}

TEST_F(FileJobRealTest, CancelDuringTranscriptionFreesTheEngineAtOnce) {
    fs::path long_file = Media::get().long_mp3(10 * 60);
    std::string job = start_ok(long_file);
    // A position above 0 shows that the engine is already at work, so the cancel lands in the pass
    // and not in the conversion.
    wait_progress(job, [](const Json& p) { return p["processedCs"].get<std::int64_t>() > 0; });
    EXPECT_EQ(call("file_transcribe_cancel", Json::object()).value, true);
    auto [event, payload] = wait_end(job);
    EXPECT_EQ(payload["cancelled"], true) << payload.dump();
    // The pass stopped where it was: it did not run on to the end first.
    auto progress = events_of("file-transcribe:progress", job);
    ASSERT_FALSE(progress.empty());
    // Ten minutes is a total of about 60000, so the last reported position must lie below about
    // 30000.
    EXPECT_LT(progress.back()["processedCs"].get<std::int64_t>(),
              progress.back()["totalCs"].get<std::int64_t>() / 2);

    // The main engine takes the next dictation, and a new job may start.
    auto dictation =
        call("engine_transcribe", Json{{"opts", {{"wavPath", Media::get().dictation().string()}}}});
    ASSERT_TRUE(dictation.ok) << dictation.value.dump();
    EXPECT_FALSE(dictation.value["segments"].empty());
    // This also shows that the dictation just made adds no meeting to the library.
    expect_nothing_left();
}

TEST_F(FileJobRealTest, ARecordingMeetingRefusesANewJob) {
    auto capture = app_.state<capture::CaptureState>();
    // The recording state is built by hand, so no sound device is needed. The hold is moved into
    // the capture, and the capture into the shared state, which then owns the claim.
    capture::ActiveCapture meeting;
    meeting.is_meeting = true;
    auto claimed = capture->activity.claim(capture::Activity::Meeting);
    ASSERT_TRUE(std::holds_alternative<capture::ActivityHold>(claimed));
    meeting.activity = std::get<capture::ActivityHold>(std::move(claimed));
    capture->active.lock()->emplace(std::move(meeting));
    auto answer = start(Media::get().speech());
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, (Json{{"code", "meeting_in_progress"},
                                  {"message",
                                   "ORVEL is recording a meeting right now. Stop the "
                                   "meeting first."}}));
    // A refused start leaves no job behind to cancel.
    EXPECT_EQ(call("file_transcribe_cancel", Json::object()).value, false);
    capture->active.lock()->reset();
}

TEST_F(FileJobRealTest, AFailedSaveRemovesTheKeptCopy) {
    // query_only makes SQLite refuse writes on this connection while reads go on. The application
    // shares db_, so the job gets through its transcription and fails at the save.
    ASSERT_TRUE(db_->lock()->exec("PRAGMA query_only = ON").ok());
    std::string job = start_ok(Media::get().speech(), Json{{"keepAudio", true}});
    auto [event, payload] = wait_end(job);
    EXPECT_EQ(event, "file-transcribe:failed");
    EXPECT_EQ(
        payload["message"].get<std::string>().rfind("ORVEL couldn't save this transcript. ", 0), 0u)
        << payload.dump();
    EXPECT_EQ(payload["cancelled"], false);
    ASSERT_TRUE(db_->lock()->exec("PRAGMA query_only = OFF").ok());
    expect_nothing_left();
}

// A cancel that comes once the transcript is done and its audio copy is being
// written: the copy's creation is held (a fanotify permission check on the
// Recordings folder) until the cancel has been answered. Nothing is saved and
// the copy goes too.
TEST_F(FileJobRealTest, ACancelWhileTheAudioCopyIsWrittenRemovesTheCopy) {
    // Must exist before the job starts: its constructor creates the folder and sets the watch, and
    // an earlier open would slip past.
    HeldOpen copy(export_dir() / "Recordings");
    if (!copy.available())
        GTEST_SKIP() << "fanotify is not available: " << std::strerror(errno);
    std::string job = start_ok(Media::get().speech(), Json{{"keepAudio", true}});
    ASSERT_TRUE(copy.wait()) << "the job never opened its audio copy";
    auto cancelled = call("file_transcribe_cancel", Json::object());
    // The cancel was answered while the open was still blocked. The release must come before
    // wait_end, or the job would stay stuck in that open until the wait gives up.
    copy.release();
    EXPECT_EQ(cancelled.value, true);

    auto [event, payload] = wait_end(job);
    EXPECT_EQ(event, "file-transcribe:failed");
    EXPECT_EQ(
        payload,
        (Json{{"jobId", job}, {"message", "Stopped. Nothing was saved."}, {"cancelled", true}}));
    expect_nothing_left();
}

}  // namespace
