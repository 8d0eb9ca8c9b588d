/*
 * Drives a JSON settings store through its file on disk. Opening a path gives a handle to the one
 * store for that file; set() changes the entries in memory and leaves the write for later, while
 * save() and flush_all() write without waiting for the delay. The tests then read the file back,
 * or watch its folder, to see what was really written. Because handles to one path share their
 * state, each test works in a folder of its own.
 */
#include "core/settings_store.h"
#include "support/small_tmpfs.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

namespace fs = std::filesystem;
using core::Json;
using core::SettingsStore;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Counts the times a file is put in place in a folder (atomic renames).
class ReplaceCounter {
  public:
    // The watch reports only what happens after it is added, so a counter has to be created before
    // the changes it is meant to count.
    ReplaceCounter(const fs::path& folder, std::string name) : name_(std::move(name)) {
        fd_ = inotify_init1(IN_NONBLOCK);
        // Only names moved into the folder are reported, so writing a temporary file does not
        // count but renaming it over the target does.
        inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO);
    }
    ~ReplaceCounter() { close(fd_); }
    int count() {
        // The buffer is read through inotify_event pointers and so needs that type's alignment.
        alignas(inotify_event) char buffer[4096];
        ssize_t n;
        // The descriptor is non-blocking: once the queue is empty, read returns -1 and the loop
        // ends instead of hanging.
        while ((n = read(fd_, buffer, sizeof buffer)) > 0) {
            for (char* p = buffer; p < buffer + n;) {
                auto* event = reinterpret_cast<inotify_event*>(p);
                // A len of zero means that the event carries no name. Otherwise the name is padded
                // with null bytes, and the comparison stops at the first.
                if (event->len && name_ == event->name)
                    ++count_;
                // Events vary in size. For "settings.json" the 16-byte header is followed by a
                // name field padded to 16 bytes, so the step is 32.
                p += sizeof(inotify_event) + event->len;
            }
        }
        // The count is never reset, so a later call returns the total since the watch began.
        return count_;
    }

  private:
    int fd_;
    std::string name_;
    int count_ = 0;
};

// Polls every 10 ms and gives up with false after 500 tries, about five seconds.
bool wait_for(const std::function<bool()>& condition) {
    for (int i = 0; i < 500; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(SettingsStore, OneStorePerFileSharedByEveryHandle) {
    TempDir tmp;
    auto a = *SettingsStore::open(tmp / "settings.json");
    auto b = *SettingsStore::open(tmp / "settings.json");
    // Compares the pointers: both handles must lead to the same object, not to equal copies.
    EXPECT_EQ(a.get(), b.get());
    a->set("engine", Json{{"modelId", "base"}});
    EXPECT_EQ(b->get("engine"), (Json{{"modelId", "base"}}));
    EXPECT_FALSE(b->get("capture").has_value());
}

TEST(SettingsStore, BurstOfChangesIsWrittenOnceAfterTheQuietTime) {
    TempDir tmp;
    auto store = *SettingsStore::open(tmp / "settings.json");
    ReplaceCounter writes(tmp.path(), "settings.json");
    for (int i = 0; i < 5; ++i)
        store->set("typing", Json{{"n", i}});
    ASSERT_TRUE(wait_for([&] { return fs::exists(tmp / "settings.json"); }));
    // The file's appearance proves only the first write. Waiting three more delays gives a second
    // write, had the burst scheduled one, time to be counted.
    std::this_thread::sleep_for(SettingsStore::kSaveDelay * 3);
    EXPECT_EQ(writes.count(), 1);
    // The five changes replace each other under one key, so only the last, n = 4, reaches the
    // disk.
    EXPECT_EQ(Json::parse(read_file(tmp / "settings.json")), (Json{{"typing", {{"n", 4}}}}));
}

TEST(SettingsStore, SavedFileIsPrivateAndLeavesNoTemporaryFiles) {
    TempDir tmp;
    write_file(tmp / "settings.json", R"({"profile": {"name": "Ada"}})");
    // The file starts out readable by everyone, so the 0600 checked below must come from the save
    // and not from the file as it was.
    chmod((tmp / "settings.json").c_str(), 0644);
    auto store = *SettingsStore::open(tmp / "settings.json");
    store->set("meet", Json{{"token", "secret"}});
    ASSERT_TRUE(store->save().ok());
    struct stat st {};
    ASSERT_EQ(stat((tmp / "settings.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    int entries = 0;
    for (auto& entry : fs::directory_iterator(tmp.path())) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 1);
}

TEST(SettingsStore, ObjectWriteKeepsMembersAndKeysItDoesNotKnow) {
    TempDir tmp;
    write_file(tmp / "settings.json",
               R"({"ui": {"theme": "dark"}, "storage": {"exportDir": "/e", "future": 1}})");
    auto store = *SettingsStore::open(tmp / "settings.json");
    // The callback edits the stored object in place and adds one member. Both "future" beside it
    // and the "ui" key must survive. The file is read straight afterwards, so the update has to be
    // on disk when the call returns.
    ASSERT_TRUE(core::update_settings_object(*store, "storage", [](Json& storage) {
                    storage["mirrorDir"] = "/m";
                }).ok());
    Json saved = Json::parse(read_file(tmp / "settings.json"));
    EXPECT_EQ(saved["ui"], (Json{{"theme", "dark"}}));
    EXPECT_EQ(saved["storage"], (Json{{"exportDir", "/e"}, {"future", 1}, {"mirrorDir", "/m"}}));
}

TEST(SettingsStore, UnreadableFilesAreErrorsAndMissingFilesStartEmpty) {
    TempDir tmp;
    // Neither the file nor its folder exists, and that still counts as an empty store.
    auto empty = SettingsStore::open(tmp / "missing" / "settings.json");
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ((*empty)->entries(), Json::object());

    // The closing brace is left out, so parsing fails.
    write_file(tmp / "broken.json", R"({"a": 1)");
    auto broken = SettingsStore::open(tmp / "broken.json");
    ASSERT_FALSE(broken.ok());
    EXPECT_TRUE(broken.error().display().starts_with("Failed to deserialize store. "));

    write_file(tmp / "array.json", "[1, 2]");
    // Valid JSON, but a store needs an object at the top level.
    EXPECT_FALSE(SettingsStore::open(tmp / "array.json").ok());

    // Once the file is mended, opening works.
    write_file(tmp / "broken.json", R"({"a": 1})");
    EXPECT_TRUE(SettingsStore::open(tmp / "broken.json").ok());
}

TEST(SettingsStore, PendingSavesAreFlushedOnRequest) {
    TempDir tmp;
    auto store = *SettingsStore::open(tmp / "settings.json");
    store->set("system", Json{{"startWithWindows", false}});
    // Called without a handle, this reaches the pending save of the store opened above; the read
    // below does not wait for the save delay.
    SettingsStore::flush_all();
    EXPECT_EQ(Json::parse(read_file(tmp / "settings.json")),
              (Json{{"system", {{"startWithWindows", false}}}}));
}

// A save on a full disk says why it failed, in the message itself, and
// leaves the saved file and no temporary file behind.
TEST(SettingsStoreDisk, SaveOnAFullDiskCarriesTheSystemsReason) {
    testing_support::SmallTmpfs disk(256 * 1024);
    ORVEL_REQUIRE_TMPFS(disk);
    auto file = disk / "settings.json";
    write_file(file, "{\"a\": 1}");
    auto store = SettingsStore::open(file);
    ASSERT_TRUE(store.ok());
    // The disk is filled after opening, so that it is the save that fails and not the open.
    testing_support::fill_up(disk.path());
    (*store)->set("b", std::string(10000, 'x'));
    auto saved = (*store)->save();
    ASSERT_FALSE(saved.ok());
    std::string message(saved.error().message());
    EXPECT_NE(message.find("No space left on device"), std::string::npos) << message;
    // The failed save must not have touched the earlier contents.
    EXPECT_EQ(read_file(file), "{\"a\": 1}");
    for (const auto& entry : fs::directory_iterator(disk.path()))
        EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
}

}  // namespace
