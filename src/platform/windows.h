// The application's windows as commands see them: looked up by label, shown,
// hidden and placed. Sizes and positions are physical pixels. Main thread only.
#pragma once

#include "core/error.h"

#include <optional>
#include <string_view>

namespace platform {

struct Monitor {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    double scale = 1.0;
};

struct Size {
    int width = 0;
    int height = 0;
};

class Windows {
  public:
    virtual ~Windows() = default;

    virtual bool exists(std::string_view label) const = 0;
    virtual core::Result<void> show(std::string_view label) = 0;
    virtual core::Result<void> hide(std::string_view label) = 0;
    virtual core::Result<void> unminimize(std::string_view label) = 0;
    virtual core::Result<void> focus(std::string_view label) = 0;
    // The monitor a window is on; none when it cannot be told.
    virtual std::optional<Monitor> monitor_of(std::string_view label) const = 0;
    virtual std::optional<Monitor> primary_monitor() const = 0;
    // The size with the frame, when there is one.
    virtual std::optional<Size> outer_size(std::string_view label) const = 0;
    // Moves the window's outer top-left corner.
    virtual core::Result<void> move(std::string_view label, int x, int y) = 0;
    // The X11 window id of a window that has one.
    virtual std::optional<unsigned long> native_id(std::string_view label) const = 0;
};

}  // namespace platform
