// Hands folders and links to the desktop's default applications. A file is
// never handed to an opener (that would run or open it): it is shown selected
// in its folder by the file manager, or its folder is opened.
#pragma once

#include "core/error.h"

#include <filesystem>
#include <string_view>

namespace platform {

class Opener {
  public:
    virtual ~Opener() = default;
    // Opens a folder in the default file manager.
    virtual core::Result<void> open_folder(const std::filesystem::path& folder) = 0;
    // Shows an item selected in its folder (org.freedesktop.FileManager1), else
    // opens the folder that holds it. Answers once the file manager or the
    // folder's opener has: it blocks, so never on the GTK thread. Fails when
    // neither could show it.
    virtual core::Result<void> show_item(const std::filesystem::path& item) = 0;
    // Opens an http, https, mailto or tel link with its default handler;
    // any other link is refused.
    virtual core::Result<void> open_url(std::string_view url) = 0;
};

// The desktop's opener (GIO and the session bus).
class SystemOpener : public Opener {
  public:
    core::Result<void> open_folder(const std::filesystem::path& folder) override;
    core::Result<void> show_item(const std::filesystem::path& item) override;
    core::Result<void> open_url(std::string_view url) override;
};

}  // namespace platform
