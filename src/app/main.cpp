/*
 * Starts the application with its embedded front end and no optional hooks.
 */
#include "app/entry.h"
#include "app/frontend_assets.h"

int main(int argc, char** argv) {
    return app::run(argc, argv,
                    app::EntryOptions{app::frontend_assets(), nullptr, nullptr, nullptr});
}
