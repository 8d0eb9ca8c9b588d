// Windows and an opener that record what commands ask of them.
#pragma once

#include "platform/opener.h"
#include "platform/windows.h"

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace app_test {

// Stands in for the desktop in tests: a test fills in windows, monitors and failures, runs a
// command, then reads back the call log and the changed state. Window operations that can fail go
// through one private helper, which logs, checks and only then changes the window, while the plain
// queries leave no trace in the log. The opener logs in the same way but keeps no state of what it
// opened.
class FakeWindows : public platform::Windows {
  public:
    struct Window {
        std::optional<platform::Monitor> monitor;
        platform::Size size{420, 92};
        bool visible = false;
        std::optional<std::pair<int, int>> position;
    };

    // A window exists only once the test adds it here. The transparent comparator lets a
    // string_view label be looked up without building a string.
    std::map<std::string, Window, std::less<>> windows;
    std::optional<platform::Monitor> primary;
    std::vector<std::string> calls;  // "show main", "focus main", ...
    // Entries must match the logged text exactly: with "show hud" here, show("hud") is logged,
    // answers "show hud failed" and leaves visible false, while hide("hud") still succeeds.
    std::set<std::string> failing;   // operations that fail: "show hud"

    bool exists(std::string_view label) const override { return windows.contains(label); }
    core::Result<void> show(std::string_view label) override {
        return op("show", label, [&](Window& w) { w.visible = true; });
    }
    core::Result<void> hide(std::string_view label) override {
        return op("hide", label, [&](Window& w) { w.visible = false; });
    }
    core::Result<void> unminimize(std::string_view label) override {
        return op("unminimize", label, [](Window&) {});
    }
    core::Result<void> focus(std::string_view label) override {
        return op("focus", label, [](Window&) {});
    }
    std::optional<platform::Monitor> monitor_of(std::string_view label) const override {
        auto it = windows.find(label);
        // Empty both for an unknown label and for a known window with no monitor set.
        return it == windows.end() ? std::nullopt : it->second.monitor;
    }
    std::optional<platform::Monitor> primary_monitor() const override { return primary; }
    std::optional<platform::Size> outer_size(std::string_view label) const override {
        auto it = windows.find(label);
        if (it == windows.end())
            return std::nullopt;
        return it->second.size;
    }
    core::Result<void> move(std::string_view label, int x, int y) override {
        return op("move", label, [&](Window& w) { w.position = std::make_pair(x, y); });
    }
    std::optional<unsigned long> native_id(std::string_view) const override { return std::nullopt; }

  private:
    template <typename F>
    core::Result<void> op(std::string_view name, std::string_view label, F change) {
        std::string call = std::string(name) + " " + std::string(label);
        // Logged before the checks, so refused calls and calls on unknown windows also count in
        // the order a test compares.
        calls.push_back(call);
        auto it = windows.find(label);
        if (it == windows.end())
            return core::AppError("no such window");
        if (failing.contains(call))
            return core::AppError::format("{} failed", call);
        change(it->second);
        return core::Ok{};
    }
};

class FakeOpener : public platform::Opener {
  public:
    std::vector<std::string> calls;  // "folder <path>", "item <path>", "url <url>"
    // Fails folders and items only; open_url succeeds regardless.
    bool fail = false;
    // Runs as a folder is opened (a file manager slow to answer).
    std::function<void()> while_opening;

    core::Result<void> open_folder(const std::filesystem::path& folder) override {
        // Runs before the call is logged, so while this hook blocks, the folder is not yet in
        // calls.
        if (while_opening)
            while_opening();
        calls.push_back("folder " + folder.string());
        if (fail)
            return core::AppError("no file manager");
        return core::Ok{};
    }
    core::Result<void> show_item(const std::filesystem::path& item) override {
        calls.push_back("item " + item.string());
        if (fail)
            return core::AppError("no file manager");
        return core::Ok{};
    }
    core::Result<void> open_url(std::string_view url) override {
        calls.push_back("url " + std::string(url));
        return core::Ok{};
    }
};

}  // namespace app_test
