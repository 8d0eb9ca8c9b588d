// The tray: the notification-area icon with its menu ("Open ORVEL", "Start /
// stop dictation", "Start / stop meeting", "Quit ORVEL"), built once at set-up,
// and its two looks, idle and recording a meeting, which capture start and
// stop switch. Log target halvorn::tray.
#pragma once

#include "core/app.h"
#include "core/error.h"
#include "platform/tray/tray_icon.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tray {

inline constexpr const char* kTrayId = "main-tray";
inline constexpr const char* kIdleTooltip = "ORVEL";
inline constexpr const char* kRecordingTooltip = "ORVEL \u00b7 Recording a meeting";
inline constexpr const char* kIdleMeetingText = "Start / stop meeting";
inline constexpr const char* kRecordingMeetingText = "Stop meeting";

inline constexpr std::string_view kOpen = "open";
inline constexpr std::string_view kDictate = "dictate";
inline constexpr std::string_view kMeeting = "meeting";
inline constexpr std::string_view kQuit = "quit";

// What the tray asks of the layers above it.
struct TrayHooks {
    // Show, un-minimise and focus the main window.
    std::function<void()> show_main_window;
    // Sends a shortcut event ("hotkey:dictate", "hotkey:meeting") the way the
    // shortcuts do; emitted as it is when empty.
    std::function<void(std::string_view event, const core::Json& payload)> shortcut;
};

// The images of the two looks (names in one folder); none when they could not
// be made, and the tray then has no image.
struct TrayImages {
    std::optional<std::filesystem::path> folder;
    std::optional<std::string> idle;
    std::optional<std::string> recording;
};

// Created right after the tray icon, kept until exit.
struct TrayState {
    // The icon and its menu, whose "meeting" entry is relabelled in place.
    std::shared_ptr<platform::tray::TrayIcon> icon;
    TrayImages images;
    std::mutex mutex;
    bool recording = false;  // the look the tray wears or is about to wear
};

// The menu, top to bottom (separators have no id).
std::vector<platform::tray::MenuEntry> tray_menu();
platform::tray::TraySpec tray_spec(const TrayImages& images);

// Builds the icon with `make` and manages TrayState. Main thread; a failure
// of `make` is returned.
core::Result<void> create_tray(core::App& app, const TrayImages& images,
                               const platform::tray::TrayFactory& make, TrayHooks hooks);

// A chosen menu entry, by id: "open" shows the main window, "dictate" and
// "meeting" send the shortcut events, "quit" ends the application with 0
// unless the quit check holds it up. Main thread.
void on_tray_menu(core::App& app, const TrayHooks& hooks, std::string_view id);

// Switches the tray to the recording look (true) or the idle look (false).
// Nothing happens when the tray already wears it or does not exist yet. Any
// thread; the icon is changed on the main thread, failures only logged.
void update_tray_recording(core::App& app, bool recording);

}  // namespace tray
