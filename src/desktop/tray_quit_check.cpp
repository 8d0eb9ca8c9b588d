#include "desktop/tray_quit_check.h"

namespace tray {

bool request_quit(core::App&, TrayAction) {
    return false;
}

}  // namespace tray
