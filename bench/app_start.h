// What the benchmarks of the real application share: its engine's thread
// count, its start up to "Ready", and the lines of its log.
#pragma once

#include "e2e/app_steps.h"
#include "e2e/model_host.h"
#include "e2e/process_tree.h"
#include "e2e/webdriver.h"
#include "engine/thread_choice.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace bench {

// Whether a display is set for the app; says how to run `bench` when none is.
inline bool has_display(const char* bench) {
    if (std::getenv("DISPLAY"))
        return true;
    std::fprintf(stderr, "%s: needs a display (run it under tests/e2e/with_display.sh)\n", bench);
    return false;
}

// The app started from `home` runs its engine on `threads` threads, as after
// a thread probe.
inline void keep_engine_threads(const e2e::DesktopHome& home, int threads) {
    for (const auto& [name, value] : home.env())
        ::setenv(name.c_str(), value.c_str(), 1);
    engine::threads::keep_thread_choice(
        {engine::threads::machine_fingerprint(engine::threads::hardware_threads()),
         static_cast<std::uint32_t>(threads),
         {}});
}

// Onboards the app `driver` started and waits until it is ready; the process
// id of the program showing its window.
inline pid_t ready_app(e2e::WebDriver& driver) {
    e2e::onboard(driver);
    if (!driver.wait_for_text("Ready"))
        throw std::runtime_error("the app did not become ready: " + driver.page_text());
    const std::string app_window = e2e::visible_window("ORVEL");
    if (app_window.empty())
        throw std::runtime_error("the app shows no window");
    return std::stoi(e2e::run_tool({"/usr/bin/xdotool", "getwindowpid", app_window}));
}

// Calls `visit` with every line of the app's daily logs in `app_data_dir`.
template <typename Visit>
void for_each_log_line(const std::filesystem::path& app_data_dir, Visit&& visit) {
    for (const auto& entry : std::filesystem::directory_iterator(app_data_dir)) {
        if (entry.path().filename().string().rfind("log_", 0) != 0)
            continue;
        std::ifstream log(entry.path());
        for (std::string line; std::getline(log, line);)
            visit(line);
    }
}

}  // namespace bench
