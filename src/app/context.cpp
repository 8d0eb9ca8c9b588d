/*
 * Builds the shell's context, which holds the identity, updater settings, content policy, page
 * rights and assets, on a thread with a stack of its own size. The caller waits for that thread
 * and gets the finished context by value. A failure on either step ends the process, so a returned
 * context is complete.
 */
#include "app/context.h"

#include "app/fatal.h"
#include "core/paths.h"
#include "platform/stack_thread.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace app {

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' "
    "data:; font-src 'self'; connect-src ipc: http://ipc.localhost; object-src 'none'; "
    "frame-ancestors 'none'; base-uri 'none'";

}  // namespace

platform::ShellContext generated_context(platform::AssetTable assets) {
    platform::ShellContext context;
    context.product_name = kProductName;
    context.version = ORVEL_APP_VERSION;
    context.identifier = std::string(paths::kAppIdentifier);
    context.content_security_policy = kContentSecurityPolicy;
    context.updater_endpoint = ORVEL_UPDATER_ENDPOINT;
    context.updater_pubkey = ORVEL_UPDATER_PUBKEY;
    // The same rights for "main", "hud" and "meeting-popup".
    context.permissions = {
        "app.version",
        "event.emit",
        "clipboard.write_text",
        "dialog.open",
        "dialog.save",
        "dialog.message",
        "opener.open_url",
        "opener.reveal_item_in_dir",
        "store.load",
        "store.get",
        "store.set",
        "store.has",
        "store.save",
        "autostart.is_enabled",
    };
    context.assets = assets;
    return context;
}

platform::ShellContext build_context_on_its_thread(platform::AssetTable assets) {
    std::optional<platform::ShellContext> built;
    auto started = platform::run_on_thread_with_stack(kContextStack, [&] {
        try {
            // An exception leaving a thread's function would terminate the program, so it is
            // dropped here and the empty `built` reports the failure. Capturing by reference
            // relies on the thread being done before the call returns.
            built = generated_context(assets);
        } catch (...) {
        }
    });
    if (!started)
        fatal("unable to create thread with 8MiB stack");
    if (!built) {
        std::fputs("the application context failed during creation\n", stderr);
        std::fflush(stderr);
        // _Exit runs no exit handlers or static destructors and need not flush streams, hence the
        // flush before it.
        std::_Exit(101);
    }
    return std::move(*built);
}

}  // namespace app
