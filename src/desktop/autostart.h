// Start with the desktop session: an XDG autostart entry whose Exec line
// starts this executable with "--autostart". At every start the entry is
// brought in line with the user's setting system.startWithWindows.
#pragma once

#include "core/error.h"

#include <filesystem>
#include <optional>
#include <string>

namespace autostart {

// $XDG_CONFIG_HOME/autostart/com.orvel.app.desktop
core::Result<std::filesystem::path> entry_path();

// The full path of the running executable.
core::Result<std::string> current_exe_string();

// The command line of the entry (its Exec value, unescaped); none when there
// is no entry.
core::Result<std::optional<std::string>> read_run_entry();

// Writes the entry with `command_line` as its Exec value.
core::Result<void> write_run_entry(const std::string& command_line);

// Turns start with the session on: the entry starts this executable, quoted,
// with "--autostart".
core::Result<void> register_run_entry();

// Turns it off: the entry is removed (a missing one is fine).
core::Result<void> remove_run_entry();

// "<exe>" --autostart, quoted for an Exec line.
std::string quoted_command_line(const std::string& exe);

struct AutostartEntrySync {
    enum class Outcome {
        AlreadyRegistered,
        Requoted,
        Registered,
        Removed,
        AlreadyAbsent,
        SyncFailed
    };
    Outcome outcome;
    std::string error;  // SyncFailed only

    std::string display() const;
};

// Whether the user wants start with the session: off only when
// system.startWithWindows is the JSON value false.
bool start_with_session_setting();

// The start-up check: repairs, registers or removes the entry to match `on`.
AutostartEntrySync sync_run_entry(bool on);
// The same for a given executable path.
AutostartEntrySync sync_run_entry(bool on, const std::string& exe);

}  // namespace autostart
