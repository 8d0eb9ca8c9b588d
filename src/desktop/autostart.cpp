/*
 * Keeps one desktop entry file in step with the user's choice to start with the session.
 * sync_run_entry reads the entry's command line, decides whether it already starts this
 * executable, and then leaves, rewrites or removes the file. Two layers of escaping are involved:
 * quoted_argument quotes the path for the command line, and escape_value escapes the whole line
 * for the file. Reading undoes only the second, so a command line that was read still has its
 * quotes.
 */
#include "desktop/autostart.h"

#include "core/atomic_file.h"
#include "core/paths.h"
#include "core/unicode.h"

#include <glib.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace autostart {

namespace {

namespace fs = std::filesystem;

// Desktop Entry string values escape these with a backslash.
std::string escape_value(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Undoes escape_value, and also reads \s as a space. An unknown escape loses its backslash and
// keeps its character; a lone backslash at the end stays.
std::string unescape_value(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        char next = text[++i];
        switch (next) {
            case 's':
                out += ' ';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            default:
                out += next;
        }
    }
    return out;
}

// The pieces of a command line split at Unicode white space.
std::vector<std::string> split_at_white_space(const std::string& text) {
    std::vector<std::string> pieces;
    std::string current;
    for (const char* p = text.c_str(); *p; p = g_utf8_next_char(p)) {
        gunichar c = g_utf8_get_char(p);
        if (g_unichar_isspace(c)) {
            if (!current.empty())
                pieces.push_back(std::move(current));
            // A moved-from string has no specified content, so it is emptied before the next
            // piece.
            current.clear();
        } else {
            current.append(p, g_utf8_next_char(p) - p);
        }
    }
    if (!current.empty())
        pieces.push_back(std::move(current));
    return pieces;
}

// Lets a flag written as "--autostart", with its quotes, compare equal to the bare one.
std::string strip_quotes(std::string piece) {
    while (!piece.empty() && piece.front() == '"')
        piece.erase(0, 1);
    while (!piece.empty() && piece.back() == '"')
        piece.pop_back();
    return piece;
}

std::string lower(const std::string& text) {
    // GLib returns a new string that must be given back with g_free, hence the copy into `out`.
    gchar* folded = g_utf8_strdown(text.c_str(), static_cast<gssize>(text.size()));
    std::string out = folded ? folded : "";
    g_free(folded);
    return out;
}

bool starts_with_space(std::string_view text) {
    return !text.empty() && g_unichar_isspace(g_utf8_get_char(text.data()));
}

}  // namespace

core::Result<fs::path> entry_path() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    fs::path base;
    // A relative or empty XDG_CONFIG_HOME is ignored, as the XDG base directory rules ask, and
    // HOME decides instead; HOME must be absolute too.
    if (config && config[0] == '/') {
        base = config;
    } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
        base = fs::path(home) / ".config";
    } else {
        return core::AppError("no configuration folder for the autostart entry");
    }
    return base / "autostart" / "com.orvel.app.desktop";
}

core::Result<std::string> current_exe_string() {
    std::error_code ec;
    // The kernel's link names the running file itself, however the program was called (by a
    // relative name or through PATH).
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return core::AppError::from(ec).context("finding the running executable");
    return exe.string();
}

namespace {

// The path as one quoted Exec argument: inside double quotes these four
// characters are escaped.
std::string quoted_argument(const std::string& exe) {
    // /opt/a$b becomes "/opt/a\$b" here; escape_value later doubles that backslash in the file.
    std::string quoted = "\"";
    for (char c : exe) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

}  // namespace

std::string quoted_command_line(const std::string& exe) {
    return quoted_argument(exe) + " --autostart";
}

core::Result<std::optional<std::string>> read_run_entry() {
    auto path = ORVEL_TRY(entry_path());
    std::error_code ec;
    // symlink_status does not follow links, so a link whose target is gone still counts as an
    // entry; opening it then fails and is reported as an error, not as a missing entry.
    if (!fs::exists(fs::symlink_status(path, ec)))
        return std::optional<std::string>{};
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return core::AppError::from_errno().context("reading " + path.string());
    bool in_main_group = false;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("[")) {
            // Other groups, such as those of desktop actions, may have an Exec key of their own.
            // Only the main group's counts, and the first one found there is returned.
            in_main_group = line == "[Desktop Entry]";
            continue;
        }
        if (in_main_group && line.starts_with("Exec=")) {
            return std::optional<std::string>(unescape_value(line.substr(5)));
        }
    }
    return std::optional<std::string>(std::string());  // an entry without a command line
}

core::Result<void> write_run_entry(const std::string& command_line) {
    auto path = ORVEL_TRY(entry_path());
    std::string entry =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Orvel\n"
        "Comment=Private, on-device speech to text\n"
        "Exec=" +
        escape_value(command_line) +
        "\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n";
    // Mode 0644: the owner may write the entry, everyone may read it.
    return core::replace_file_atomically(path, entry, 0644).context("writing the autostart entry");
}

core::Result<void> register_run_entry() {
    auto exe = ORVEL_TRY(current_exe_string());
    return write_run_entry(quoted_command_line(exe));
}

core::Result<void> remove_run_entry() {
    auto path = ORVEL_TRY(entry_path());
    std::error_code ec;
    // Removing a missing file is not an error for this overload: it returns false and leaves `ec`
    // clear.
    fs::remove(path, ec);
    if (ec)
        return core::AppError::from(ec).context("removing the autostart entry");
    return core::Ok{};
}

std::string AutostartEntrySync::display() const {
    switch (outcome) {
        case Outcome::AlreadyRegistered:
            return "already registered";
        case Outcome::Requoted:
            return "requoted";
        case Outcome::Registered:
            return "registered";
        case Outcome::Removed:
            return "removed";
        case Outcome::AlreadyAbsent:
            return "already absent";
        case Outcome::SyncFailed:
            return "sync FAILED: " + error;
    }
    return "";
}

bool start_with_session_setting() {
    return paths::settings_flag("system", "startWithWindows", true);
}

AutostartEntrySync sync_run_entry(bool on) {
    // Without the executable's path there is nothing to compare or write, so the failure is
    // returned before the entry is touched, even when `on` is false.
    auto exe = current_exe_string();
    if (!exe)
        return AutostartEntrySync{AutostartEntrySync::Outcome::SyncFailed, exe.error().display()};
    return sync_run_entry(on, *exe);
}

AutostartEntrySync sync_run_entry(bool on, const std::string& exe) {
    using Outcome = AutostartEntrySync::Outcome;
    auto failed = [](const core::AppError& e) {
        return AutostartEntrySync{Outcome::SyncFailed, e.display()};
    };
    // Turns the result of a finished write or removal into an outcome: the given one on success,
    // SyncFailed with the error's text otherwise.
    auto with = [&](core::Result<void> done, Outcome outcome) {
        return done ? AutostartEntrySync{outcome, {}} : failed(done.error());
    };

    auto register_exe = [&] { return write_run_entry(quoted_command_line(exe)); };
    auto entry = read_run_entry();
    if (!entry)
        return failed(entry.error());

    // The outer result tells whether reading worked, the inner optional whether there is an entry.
    // An entry without a command line is an empty string, not none: it has no flag, so it is
    // registered anew when `on` and removed when not.
    if (!*entry) {
        return on ? with(register_exe(), Outcome::Registered)
                  : AutostartEntrySync{Outcome::AlreadyAbsent, {}};
    }
    bool has_flag = false;
    // The flag is looked for as a whole piece, so --autostart-later does not count.
    for (const auto& piece : split_at_white_space(**entry)) {
        if (strip_quotes(piece) == "--autostart")
            has_flag = true;
    }
    if (!on)
        return with(remove_run_entry(), Outcome::Removed);
    if (!has_flag)
        return with(register_exe(), Outcome::Registered);

    // The entry as read has been through the value escaping of the file;
    // the path is compared in the form the same round trip gives it.
    std::string value = lower(core::unicode::trim(**entry));
    std::string path = lower(exe);
    // For /opt/orvel, `quoted` is "/opt/orvel" with its quotes, and the value "/opt/orvel"
    // --autostart matches it, followed by a space: nothing is written.
    std::string quoted = lower(unescape_value(escape_value(quoted_argument(exe))));
    if (value.starts_with(quoted) &&
        starts_with_space(std::string_view(value).substr(quoted.size()))) {
        return {Outcome::AlreadyRegistered, {}};
    }
    // The same path without quotes, as in /opt/orvel --autostart, is written again with them. The
    // space asked for after the path keeps /opt/orvel-old from passing as /opt/orvel.
    if (value.starts_with(path) && starts_with_space(std::string_view(value).substr(path.size()))) {
        return with(register_exe(), Outcome::Requoted);
    }
    // The entry has the flag but starts something else, for instance this program at an earlier
    // place; it is pointed at the running executable.
    return with(register_exe(), Outcome::Registered);
}

}  // namespace autostart
