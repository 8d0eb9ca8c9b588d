#include "app/setup.h"

#include "core/paths.h"

#include <algorithm>
#include <filesystem>

namespace app {

namespace {

platform::WindowSpec small_window(std::string label, std::string page) {
    platform::WindowSpec spec;
    spec.label = std::move(label);
    spec.page = std::move(page);
    spec.width = 420;
    spec.height = 92;
    spec.resizable = false;
    spec.decorated = false;
    spec.transparent = true;
    spec.always_on_top = true;
    spec.focusable = false;
    spec.in_taskbar = false;
    return spec;
}

core::Result<void> create_app_data_dir() {
    auto dir = ORVEL_TRY(paths::app_data_dir());
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec)
        return core::AppError::from(ec).context("cannot create " + dir.string());
    return core::Ok{};
}

}  // namespace

bool launched_by_autostart(const std::vector<std::string>& args) {
    return std::find(args.begin(), args.end(), kAutostartArg) != args.end();
}

std::vector<platform::WindowSpec> window_specs() {
    platform::WindowSpec main;
    main.label = "main";
    main.page = "index.html";
    main.title = "ORVEL";
    main.width = 800;
    main.height = 700;
    main.min_size = platform::Size{360, 90};
    main.centred = true;
    return {main, small_window("hud", "index.html?hud=1"),
            small_window("meeting-popup", "index.html?meetingpopup=1")};
}

core::Result<void> setup(core::App&, platform::Shell& shell, const std::vector<std::string>& args) {
    ORVEL_TRY_VOID(create_app_data_dir());
    for (const auto& spec : window_specs())
        ORVEL_TRY_VOID(shell.create_window(spec));
    // Shown only once every window exists: a failed set-up shows none.
    if (!launched_by_autostart(args))
        ORVEL_TRY_VOID(shell.show("main"));
    return core::Ok{};
}

}  // namespace app
