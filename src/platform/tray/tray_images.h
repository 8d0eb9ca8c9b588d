// The tray's two images, drawn at start into a folder of their own: the
// application's icon (the microphone mark on its green disc) and the
// recording icon (the mark on a dark rounded square with a red dot in the
// top-right corner, 16 x 16).
#pragma once

#include "core/error.h"

#include <cairo.h>

#include <filesystem>

namespace platform::tray {

// Image names (files "<name>.png" in the folder).
inline constexpr const char* kAppImage = "orvel-tray";
inline constexpr const char* kRecordingImage = "orvel-tray-recording";

inline constexpr int kAppImageSize = 64;
inline constexpr int kRecordingImageSize = 16;

// Draws the application's icon in a 32 x 32 design space (scale `cr` for
// other sizes). It is also the windows' icon and the installed icons.
void draw_app_icon(cairo_t* cr);

// Writes the application's icon as a `size` x `size` PNG file.
core::Result<void> write_app_icon(const std::filesystem::path& file, int size);

// Writes both images into `folder` (created when missing).
core::Result<void> write_tray_images(const std::filesystem::path& folder);

}  // namespace platform::tray
