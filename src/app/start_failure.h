// A start that cannot go on says why in a window: the reason in the user's
// words, the data folder it concerns and what to do. Nothing is removed on
// the way: "Try again" starts the application afresh (a record an earlier
// run left is completed then), "Quit" ends it with status 101. Without a
// display only the log and standard error tell it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// What a start that failed with `reason` tells the user about `data_folder`
// (empty when unknown), by what the folder allows now: a full disk, a folder
// that cannot be written, or else the reason itself.
std::string start_failure_text(std::string_view reason, const std::filesystem::path& data_folder);

// Logs `reason`, shows the window and acts on its answer; returns only by
// starting the process afresh.
[[noreturn]] void start_cannot_go_on(std::string_view reason, const std::vector<std::string>& args);

}  // namespace app
