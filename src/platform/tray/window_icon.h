// The windows' icon: the tray's idle image, drawn at the sizes window
// managers and task bars ask for.
#pragma once

namespace platform::tray {

// Sets the application's icon as the default of every window, those that
// exist already and those made later. Needs GTK initialised.
void set_default_window_icon();

}  // namespace platform::tray
