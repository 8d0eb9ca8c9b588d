// The tray icon on a StatusNotifier host through libayatana-appindicator (a
// plain X11 tray icon when the session has no such host). The library offers
// no left-click signal: a middle click chooses the secondary entry, and
// the menu opens on the host's own click. The tooltip text becomes the
// indicator's title, which hosts show in its place.
#pragma once

#include "platform/tray/tray_icon.h"

namespace platform::tray {

// Builds the menu and the indicator; `on_menu` runs on the main thread.
core::Result<std::unique_ptr<TrayIcon>> create_indicator(const TraySpec& spec, MenuHandler on_menu);

}  // namespace platform::tray
