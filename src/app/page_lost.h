// What the back end lets go of when a window's page is lost (its web process
// ended, or it loaded again): the unsaved work that page had listed and, for
// the main window, the dictations whose text it was to save, whose audio is
// then kept for the user.
#pragma once

#include "core/app.h"

#include <string>

namespace app {

// Main thread, once per page lost: the main page's generation ends at once
// and the shortcuts wait for the next page to ask what records.
void on_page_lost(core::App& app, const std::string& window);

}  // namespace app
