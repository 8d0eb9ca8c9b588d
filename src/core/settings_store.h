// The user's settings: one key-value store per file per process, shared by
// the back end and the front end, mirrored to "settings.json". Every change
// schedules a save 100 ms later (a burst of changes is written once); save()
// writes at once. Files are replaced atomically with mode 0600.
#pragma once

#include "core/error.h"
#include "core/json.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace core {

class SettingsStore {
  public:
    static constexpr std::chrono::milliseconds kSaveDelay{100};

    // The shared store of this file, opened (and read) on first use. A file
    // that exists but cannot be read or parsed is an error; a missing one
    // starts empty.
    static Result<std::shared_ptr<SettingsStore>> open(const std::filesystem::path& file);

    // A copy of the value under a top-level key.
    std::optional<Json> get(std::string_view key) const;
    // The whole store as one object.
    Json entries() const;
    // Replaces the whole value under a key and schedules a save.
    void set(std::string_view key, Json value);
    // Removes a key and schedules a save; false when it was not there.
    bool remove(std::string_view key);
    // Writes the whole store now.
    Result<void> save();

    const std::filesystem::path& file() const { return file_; }

    // Writes every store with a pending save now (called at exit).
    static void flush_all();

    ~SettingsStore();

  private:
    explicit SettingsStore(std::filesystem::path file, Json entries);
    void schedule_save();
    void saver_loop();
    Result<void> write_file(const Json& snapshot);

    const std::filesystem::path file_;
    mutable std::mutex mutex_;
    Json entries_;
    std::condition_variable wake_;
    std::optional<std::chrono::steady_clock::time_point> save_at_;
    bool stopping_ = false;
    std::thread saver_;
    std::mutex write_mutex_;  // one file write at a time
};

// The application's store: "settings.json" in the application data folder.
Result<std::shared_ptr<SettingsStore>> settings_store();

// Reads the top-level object `key`, lets `change` edit a copy (an empty object
// when missing or not an object), sets it back whole and saves at once.
template <typename F>
Result<void> update_settings_object(SettingsStore& store, std::string_view key, F&& change) {
    Json object = store.get(key).value_or(Json::object());
    if (!object.is_object())
        object = Json::object();
    change(object);
    store.set(key, std::move(object));
    return store.save();
}

}  // namespace core
