#include "api/folder_check_api.h"

#include "core/command_error.h"
#include "core/runtime.h"

#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace api::folder_check_api {

namespace {

namespace fs = std::filesystem;

// The system's reason in parentheses, or nothing when it names no real
// cause: procfs refuses a new entry with "No such file or directory".
std::string errno_note(int error) {
    if (error == ENOENT)
        return "";
    return std::string(" (") + std::strerror(error) + ")";
}

// Creates a folder in `dir` under a free name and removes it again: the test
// that files can be written there, whatever the permission bits say (root
// passes access() on a read-only mount). The errno of a refusal.
std::optional<int> probe_refusal(const fs::path& dir) {
    std::string name = (dir / ".orvel-check-XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr)
        return errno;
    ::rmdir(name.c_str());
    return std::nullopt;
}

}  // namespace

std::optional<std::string> folder_problem(const std::string& path) {
    fs::path folder(path);
    if (path.empty() || !folder.is_absolute())
        return "\"" + path + "\" is not a full path";
    folder = folder.lexically_normal();
    // The folder itself, or the nearest parent that exists.
    for (fs::path at = folder;; at = at.parent_path()) {
        std::error_code ec;
        auto status = fs::status(at, ec);
        if (fs::exists(status)) {
            if (!fs::is_directory(status))
                return at.string() + " is a file, not a folder";
            auto refusal = probe_refusal(at);
            if (!refusal)
                return std::nullopt;
            if (at == folder)
                return at.string() + " can't be written to" + errno_note(*refusal);
            return folder.string() + " does not exist, and it can't be created in " + at.string() +
                   errno_note(*refusal);
        }
        // missing, or below a file: the parent tells which
        if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
            return at.string() + " can't be read (" + ec.message() + ")";
        if (at == at.root_path())
            return at.string() + " does not exist";
    }
}

void add_folder_check_commands(core::CommandTable& table) {
    table.add_async("system_check_folder",
                    [](core::Call& call) -> asio::awaitable<core::CommandResult> {
                        auto path = call.arg<std::string>("path");
                        auto check = [path] { return folder_problem(path); };
                        auto problem = co_await call.app().runtime().run_blocking(std::move(check));
                        if (problem)
                            co_return api::command_error("folder_unusable", *problem);
                        co_return core::Json(nullptr);
                    });
}

}  // namespace api::folder_check_api
