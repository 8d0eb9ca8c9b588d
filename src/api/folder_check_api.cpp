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

// Creates a folder in `dir` under a free name and removes it again: the test
// that files can be written there, whatever the permission bits say (root
// passes access() on a read-only mount).
std::optional<std::string> probe(const fs::path& dir) {
    std::string name = (dir / ".orvel-check-XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr)
        return dir.string() + " can't be written to (" + std::strerror(errno) + ")";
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
            return probe(at);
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
