#include "desktop/installer_start.h"

#include "core/atomic_file.h"
#include "core/uuid.h"
#include "platform/process/detached.h"

#include <sys/stat.h>

namespace updater {

namespace fs = std::filesystem;

std::string installer_file_name(std::string_view url) {
    url = url.substr(0, url.find_first_of("?#"));
    auto slash = url.rfind('/');
    std::string_view last = slash == std::string_view::npos ? url : url.substr(slash + 1);
    std::string name;
    for (char c : last) {
        bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '-';
        if (kept && name.size() < 100)
            name.push_back(c);
    }
    if (name.empty() || name.front() == '.')
        return "orvel-installer";
    return name;
}

core::Result<fs::path> start_installer(const fs::path& parent, std::string_view file_name,
                                       std::string_view bytes) {
    fs::path folder = parent / ("update-" + core::uuid_v4());
    if (::mkdir(folder.c_str(), 0700) != 0)
        return core::AppError::from_errno().context("cannot create " + folder.string());
    fs::path installer = folder / std::string(file_name);
    auto started = [&]() -> core::Result<void> {
        ORVEL_TRY_VOID(core::create_file_exclusive(installer, bytes, 0600)
                           .context("cannot write " + installer.string()));
        if (::chmod(installer.c_str(), 0700) != 0)
            return core::AppError::from_errno().context("cannot make " + installer.string() +
                                                        " executable");
        ORVEL_TRY(platform::process::spawn_detached(installer, {})
                      .context("cannot start " + installer.string()));
        return core::Ok{};
    }();
    if (!started) {
        std::error_code ec;
        fs::remove_all(folder, ec);
        return std::move(started).error();
    }
    return installer;
}

}  // namespace updater
