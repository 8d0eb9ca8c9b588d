// The notification-area icon as the application sees it: an id, a tooltip,
// an image, a menu of text entries and separators, and the three things that
// change while it runs. Main thread only.
#pragma once

#include "core/error.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::tray {

// One menu entry; an empty id is a separator.
struct MenuEntry {
    std::string id;
    std::string text;
};

// Images are named files (".png") in one folder.
struct TraySpec {
    std::string id;
    std::string tooltip;
    std::optional<std::filesystem::path> image_folder;
    std::optional<std::string> image;  // none: no image
    std::vector<MenuEntry> menu;
    // The entry a middle click on the icon chooses.
    std::string secondary_entry;
};

// Called with the id of the chosen entry.
using MenuHandler = std::function<void(std::string_view id)>;

class TrayIcon {
  public:
    virtual ~TrayIcon() = default;

    virtual core::Result<void> set_image(std::string_view image) = 0;
    virtual core::Result<void> set_tooltip(std::string_view text) = 0;
    virtual core::Result<void> set_entry_text(std::string_view id, std::string_view text) = 0;
};

using TrayFactory =
    std::function<core::Result<std::unique_ptr<TrayIcon>>(const TraySpec&, MenuHandler)>;

}  // namespace platform::tray
