/*
 * Keeps settings as JSON entries in memory, with one store per file path in a process-wide
 * registry, and writes them back after a delay. set() and remove() change the entries and put a
 * due time in save_at_; a background thread started by the first change waits for it and calls
 * save(). flush_all() takes over the saves still due and runs them at once. save() takes
 * write_mutex_ before mutex_, so neither may be held by its caller.
 */
#include "core/settings_store.h"

#include "core/atomic_file.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/thread_name.h"

#include <fstream>
#include <map>
#include <sstream>

namespace core {

namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::filesystem::path, std::shared_ptr<SettingsStore>> stores;
};

// Lives for the whole process: stores are never closed.
Registry& registry() {
    static Registry* instance = new Registry;
    return *instance;
}

Result<Json> read_store_file(const std::filesystem::path& file) {
    std::error_code ec;
    // A missing file gives an empty store. When the check itself fails, the code goes on to open
    // the file, so that the failure is reported.
    if (!std::filesystem::exists(file, ec) && !ec)
        return Json::object();
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return AppError::from_errno().context(
            AppError::format("Failed to read store file {}.", file.string()));
    }
    std::ostringstream text;
    text << in.rdbuf();
    Json entries;
    try {
        entries = Json::parse(text.str());
    } catch (const std::exception& e) {
        return AppError(std::string("Failed to deserialize store. ") + e.what());
    }
    // Entries are looked up by key, so valid JSON such as [1] is refused too.
    if (!entries.is_object()) {
        return AppError("Failed to deserialize store. the file does not hold a JSON object");
    }
    return entries;
}

}  // namespace

Result<std::shared_ptr<SettingsStore>> SettingsStore::open(const std::filesystem::path& file) {
    auto& reg = registry();
    // Held while the file is read, so two first calls for one path end up with the same store. A
    // failed read registers nothing, and the next call tries again.
    std::lock_guard lock(reg.mutex);
    if (auto it = reg.stores.find(file); it != reg.stores.end())
        return it->second;
    auto entries = ORVEL_TRY(read_store_file(file));
    std::shared_ptr<SettingsStore> store(new SettingsStore(file, std::move(entries)));
    reg.stores.emplace(file, store);
    return store;
}

SettingsStore::SettingsStore(std::filesystem::path file, Json entries)
    : file_(std::move(file)), entries_(std::move(entries)) {}

SettingsStore::~SettingsStore() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so that the saver cannot miss it between testing stopping_ and
        // starting to wait.
        stopping_ = true;
    }
    wake_.notify_all();
    if (saver_.joinable())
        saver_.join();
}

std::optional<Json> SettingsStore::get(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end())
        return std::nullopt;
    return *it;
}

Json SettingsStore::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

void SettingsStore::set(std::string_view key, Json value) {
    {
        std::lock_guard lock(mutex_);
        entries_[std::string(key)] = std::move(value);
    }
    schedule_save();
}

bool SettingsStore::remove(std::string_view key) {
    bool removed;
    {
        std::lock_guard lock(mutex_);
        removed = entries_.erase(std::string(key)) > 0;
    }
    if (removed)
        schedule_save();
    return removed;
}

Result<void> SettingsStore::save() {
    // The snapshot is taken under the write lock, so a later write never
    // carries older values than an earlier one.
    std::lock_guard write_lock(write_mutex_);
    Json snapshot;
    {
        // Copying under mutex_ lets readers and writers of the entries go on during the slow file
        // write.
        std::lock_guard lock(mutex_);
        snapshot = entries_;
    }
    return write_file(snapshot);
}

Result<void> SettingsStore::write_file(const Json& snapshot) {
    std::string text;
    try {
        text = snapshot.dump(2);
    } catch (const std::exception& e) {
        // Returned as an error because an exception escaping the saver thread would end the
        // process.
        return AppError(std::string("Failed to serialize store. ") + e.what());
    }
    return replace_file_atomically(file_, text, 0600);
}

void SettingsStore::schedule_save() {
    std::lock_guard lock(mutex_);
    // Each change pushes the due time back, so a burst becomes one write: with a delay of D,
    // changes at 0 and D/2 are saved together at 3D/2.
    save_at_ = std::chrono::steady_clock::now() + kSaveDelay;
    if (!saver_.joinable()) {
        saver_ = std::thread([this] {
            set_thread_name("settings-save");
            saver_loop();
        });
    }
    wake_.notify_all();
}

void SettingsStore::saver_loop() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (!save_at_) {
            wake_.wait(lock);
            continue;
        }
        // A copy, since save_at_ may be moved or cleared while the wait has the mutex released.
        // After each wake the loop looks at save_at_ afresh.
        auto due = *save_at_;
        if (std::chrono::steady_clock::now() < due) {
            wake_.wait_until(lock, due);
            continue;
        }
        // Cleared before the save, so a change made during the write sets a new due time that is
        // not lost.
        save_at_.reset();
        lock.unlock();
        if (auto saved = save(); !saved) {
            LOG_WARN("halvorn::settings", "settings save failed: {}", saved.error().chain());
        }
        lock.lock();
    }
}

void SettingsStore::flush_all() {
    std::vector<std::shared_ptr<SettingsStore>> pending;
    {
        auto& reg = registry();
        std::lock_guard lock(reg.mutex);
        for (auto& [file, store] : reg.stores) {
            // The registry's mutex is taken before a store's; keep that order to avoid a deadlock.
            std::lock_guard store_lock(store->mutex_);
            if (store->save_at_) {
                // Claims the save, so the saver thread does not repeat it when the time comes.
                store->save_at_.reset();
                pending.push_back(store);
            }
        }
    }
    // Saving waits until the locks are released, because save() locks the store's mutex itself.
    for (auto& store : pending) {
        if (auto saved = store->save(); !saved) {
            LOG_WARN("halvorn::settings", "settings save failed: {}", saved.error().chain());
        }
    }
}

Result<std::shared_ptr<SettingsStore>> settings_store() {
    auto dir = ORVEL_TRY(paths::app_data_dir());
    return SettingsStore::open(dir / "settings.json");
}

}  // namespace core
