#include "capture/live_tap.h"

#include "capture_testing.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

namespace {

namespace fs = std::filesystem;
using capture::live::LiveTap;
using capture::live::TapBacklog;
using testing_support::TempDir;

// Sample k of a test stream: exact in the journal's 16-bit form.
float sample(std::uint64_t k) {
    return static_cast<float>(k % 30000) / 32768.0f;
}

class Taps : public ::testing::Test {
  protected:
    // Pushes the next n samples of the stream and pumps them in.
    void feed(LiveTap& tap, std::uint64_t n) {
        std::vector<float> block;
        for (std::uint64_t i = 0; i < n; ++i)
            block.push_back(sample(heard_++));
        tap.push(block);
        auto backlog = tap.backlog().lock();
        tap.pump(*backlog);
    }
    // Reads and consumes n samples, checking they continue the stream.
    void take(LiveTap& tap, std::uint64_t n) {
        auto backlog = tap.backlog().lock();
        auto got = backlog->read(n);
        ASSERT_TRUE(got.ok()) << got.error().chain();
        ASSERT_EQ(got->size(), n);
        for (float x : *got)
            ASSERT_EQ(x, sample(taken_++));
        backlog->consume(n);
        tap.consumed += n;
    }
    std::vector<fs::path> journal_files() const {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(tmp.path()))
            files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        return files;
    }
    void expect_accounts_for_everything(LiveTap& tap) {
        auto backlog = tap.backlog().lock();
        EXPECT_EQ(tap.consumed + backlog->journal_unread() + backlog->memory.size(), heard_);
    }

    TempDir tmp;
    std::uint64_t heard_ = 0;
    std::uint64_t taken_ = 0;
};

TEST_F(Taps, LimitsFollowTheRate) {
    LiveTap tap("mic", tmp.path(), 0);
    EXPECT_EQ(tap.rate(), 1u);
    EXPECT_FALSE(tap.is_system());
    auto backlog = tap.backlog().lock();
    EXPECT_EQ(backlog->spill_threshold, 30u);
    EXPECT_EQ(backlog->file_capacity, 60u);
    EXPECT_EQ(backlog->memory_cap, 600u);

    LiveTap system("system", tmp.path(), 48000);
    EXPECT_TRUE(system.is_system());
    EXPECT_EQ(system.backlog().lock()->memory_cap, 600u * 48000);
}

TEST_F(Taps, SpillsPastThirtySecondsAndReadsBackInOrder) {
    LiveTap tap("mic", tmp.path(), 1);
    feed(tap, 30);  // exactly at the threshold: stays in memory
    EXPECT_TRUE(journal_files().empty());
    EXPECT_EQ(tap.backlog().lock()->memory.size(), 30u);

    feed(tap, 1);  // one more: the whole memory goes to the journal
    auto files = journal_files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(std::regex_match(files[0].filename().string(),
                                 std::regex("orvel-live-mic-[0-9a-f-]{36}\\.pcm")));
    struct stat st {};
    ASSERT_EQ(::stat(files[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(fs::file_size(files[0]), 62u);  // 16-bit samples
    EXPECT_TRUE(tap.backlog().lock()->memory.empty());

    // While the journal holds unread audio, new audio joins it; a write
    // crossing the file capacity fills the file to 60 samples and goes on in
    // a new one.
    feed(tap, 40);
    files = journal_files();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(tap.backlog().lock()->journal_unread(), 71u);
    EXPECT_TRUE(tap.backlog().lock()->memory.empty());
    expect_accounts_for_everything(tap);

    // A read never mixes journal and memory, and gives what the journal has.
    {
        auto backlog = tap.backlog().lock();
        EXPECT_EQ(backlog->read(1000)->size(), 71u);
    }
    take(tap, 50);
    EXPECT_EQ(journal_files().size(), 2u);
    take(tap, 10);  // the first file is used up and deleted
    EXPECT_EQ(journal_files().size(), 1u);
    take(tap, 11);  // so is the newest
    EXPECT_TRUE(journal_files().empty());
    expect_accounts_for_everything(tap);

    // With the journal empty, audio lives in memory again, and a new spill
    // opens a file with a new name.
    feed(tap, 10);
    EXPECT_EQ(tap.backlog().lock()->memory.size(), 10u);
    EXPECT_TRUE(journal_files().empty());
    feed(tap, 25);
    ASSERT_EQ(journal_files().size(), 1u);
    EXPECT_NE(journal_files()[0], files[0]);
    EXPECT_NE(journal_files()[0], files[1]);
    take(tap, 35);
    EXPECT_EQ(tap.drain_pending(), heard_);
}

TEST_F(Taps, JournalStoresRoundedClampedSixteenBitSamples) {
    LiveTap tap("mic", tmp.path(), 1);
    std::vector<float> block(31, 0.0f);
    block[0] = 1.0f;
    block[1] = -1.0f;
    block[2] = 1.5f;
    block[3] = 0.5f / 32768.0f;  // half a step rounds away from zero
    block[4] = -0.5f / 32768.0f;
    block[5] = 0.4f / 32768.0f;
    tap.push(block);
    auto backlog = tap.backlog().lock();
    tap.pump(*backlog);
    ASSERT_EQ(backlog->journal_unread(), 31u);
    auto back = backlog->read(6);
    ASSERT_TRUE(back.ok());
    EXPECT_THAT(*back, ::testing::ElementsAre(32767.0f / 32768, -1.0f, 32767.0f / 32768,
                                              1.0f / 32768, -1.0f / 32768, 0.0f));
}

TEST_F(Taps, PushAfterCloseIsDroppedButQueuedAudioStillArrives) {
    LiveTap tap("system", tmp.path(), 1);
    tap.push(std::vector<float>{0.1f, 0.2f});
    tap.close();
    tap.push(std::vector<float>{0.3f});
    EXPECT_EQ(tap.pending_samples(), 2u);
    auto backlog = tap.backlog().lock();
    tap.pump(*backlog);
    EXPECT_EQ(backlog->memory, (std::vector<float>{0.1f, 0.2f}));
}

using capture_testing::FileSizeLimit;

TEST_F(Taps, RefusedJournalWriteMovesEverythingBackIntoMemoryInOrder) {
    LiveTap tap("mic", tmp.path(), 1);
    feed(tap, 31);  // 62 bytes in the journal
    {
        FileSizeLimit limit(100);
        feed(tap, 30);  // would reach 122 bytes
    }
    EXPECT_TRUE(journal_files().empty());
    {
        auto backlog = tap.backlog().lock();
        EXPECT_TRUE(backlog->memory_only);
        EXPECT_EQ(backlog->journal_unread(), 0u);
        EXPECT_EQ(backlog->memory.size(), 61u);
    }
    take(tap, 61);
    EXPECT_EQ(tap.lost, 0u);

    // Memory-only for good: past the threshold nothing goes to disk again.
    feed(tap, 40);
    EXPECT_TRUE(journal_files().empty());
    expect_accounts_for_everything(tap);
}

TEST_F(Taps, AudioTheJournalCannotGiveBackIsCountedAsLost) {
    LiveTap tap("mic", tmp.path(), 1);
    feed(tap, 31);
    auto files = journal_files();
    ASSERT_EQ(files.size(), 1u);
    ASSERT_EQ(::truncate(files[0].c_str(), 10), 0);  // the journal lost its data
    {
        FileSizeLimit limit(10);
        feed(tap, 5);
    }
    EXPECT_EQ(tap.lost, 31u);
    EXPECT_EQ(tap.consumed, 31u);
    taken_ = 31;  // those are gone; the rest of the block follows
    take(tap, 5);
    EXPECT_TRUE(journal_files().empty());
    expect_accounts_for_everything(tap);
}

TEST_F(Taps, MemoryOnlyKeepsTenMinutesAndReportsDropsEveryTenSeconds) {
    // No folder to spill into: the first spill fails and the tap keeps to memory.
    LiveTap tap("system", tmp / "missing", 16000);
    // The log goes to standard error, or to standard output once a test in this
    // program has opened a log file: read both.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    feed(tap, 16000 * 31);
    {
        auto backlog = tap.backlog().lock();
        EXPECT_TRUE(backlog->memory_only);
    }
    feed(tap, 9'600'000 - 16000 * 31 + 1000);  // 1,000 past the cap
    EXPECT_EQ(tap.lost, 1000u);
    feed(tap, 100'000);  // 101,000 lost: still within the first 10 s
    feed(tap, 100'000);  // 201,000: crossed 160,000
    feed(tap, 50'000);   // 251,000
    std::string log = testing::internal::GetCapturedStderr();
    log += testing::internal::GetCapturedStdout();
    EXPECT_EQ(tap.lost, 251'000u);
    EXPECT_EQ(tap.backlog().lock()->memory.size(), 9'600'000u);
    std::regex drop("disk refused the backlog and memory is full; (\\d+)s of the meeting");
    std::vector<std::string> seconds;
    for (std::sregex_iterator it(log.begin(), log.end(), drop), end; it != end; ++it) {
        seconds.push_back((*it)[1]);
    }
    EXPECT_EQ(seconds, (std::vector<std::string>{"0", "13"}));
    expect_accounts_for_everything(tap);
}

TEST_F(Taps, ReleasingTheLastHolderDeletesTheJournal) {
    auto tap = std::make_shared<LiveTap>("mic", tmp.path(), 1);
    auto second_holder = tap;
    feed(*tap, 100);
    EXPECT_EQ(journal_files().size(), 2u);
    tap.reset();
    EXPECT_EQ(journal_files().size(), 2u);
    second_holder.reset();
    EXPECT_TRUE(journal_files().empty());
}

}  // namespace
