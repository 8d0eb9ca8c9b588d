/*
 * The event goes out even when the window stays hidden, so a later autostart launch is still
 * announced.
 */
#include "app/second_instance.h"

#include "api/system_api.h"
#include "app/start_flags.h"

namespace app {

void on_second_instance(core::App& app, const std::vector<std::string>& args, const std::string&) {
    if (!launched_by_autostart(args))
        api::system_api::show_main_window(app);
    app.emit("single-instance", core::Json(args));
}

}  // namespace app
