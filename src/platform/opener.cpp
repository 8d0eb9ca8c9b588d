/*
 * Turns paths into file URIs and passes them to GIO's default handler or, to show a single item,
 * to the file manager over the session bus. Showing an item tries the bus first and falls back to
 * opening the parent folder, so an error comes back only when both fail. GLib errors are copied
 * into the returned result and then freed here.
 */
#include "platform/opener.h"

#include "core/log.h"
#include "platform/app_origin.h"

#include <gio/gio.h>

#include <string>

namespace platform {

namespace {

constexpr const char* kOpenerLog = "halvorn::platform::opener";

core::Result<void> launch_default(const std::string& uri) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
        // The message is copied before the GError that owns it is cleared.
        core::AppError failure(error ? std::string(error->message) : "no application to open it");
        g_clear_error(&error);
        return failure;
    }
    return core::Ok{};
}

// GIO escapes the path for the URI, so a space becomes %20. Both the GFile and the returned string
// are owned here and released once the text is copied.
std::string file_uri(const std::filesystem::path& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(file);
    std::string text(uri);
    g_free(uri);
    g_object_unref(file);
    return text;
}

// How long the file manager has to answer before its folder is opened instead.
constexpr int kShowItemsTimeoutMs = 5000;

core::Result<void> ask_file_manager(const std::filesystem::path& item) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        core::AppError failure("no session bus: " +
                               std::string(error ? error->message : "unknown error"));
        g_clear_error(&error);
        return failure;
    }
    std::string uri = file_uri(item);
    // The "^as" format reads a C array up to its null entry. The empty string fills the method's
    // second argument, the startup id.
    const char* uris[] = {uri.c_str(), nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs, nullptr, &error);
    // Drops this function's reference to the shared bus connection before the reply is looked at,
    // so both outcomes release it.
    g_object_unref(bus);
    if (!reply) {
        core::AppError failure(error ? std::string(error->message) : "no answer");
        g_clear_error(&error);
        return failure;
    }
    g_variant_unref(reply);
    return core::Ok{};
}

}  // namespace

core::Result<void> SystemOpener::open_folder(const std::filesystem::path& folder) {
    return launch_default(file_uri(folder));
}

core::Result<void> SystemOpener::show_item(const std::filesystem::path& item) {
    auto shown = ask_file_manager(item);
    if (shown)
        return core::Ok{};
    LOG_DEBUG(kOpenerLog, "the file manager could not show {}: {}", item.string(),
              shown.error().message());
    // The folder is opened, not the item: launching the item's own URI would open the file itself.
    auto folder = item.parent_path();
    if (auto opened = launch_default(file_uri(folder)); !opened) {
        return core::AppError::format(
            "no file manager could show {} ({}), nor open its folder ({})", item.string(),
            shown.error().message(), opened.error().message());
    }
    return core::Ok{};
}

core::Result<void> SystemOpener::open_url(std::string_view url) {
    // Checked before anything reaches GIO, which would also launch handlers for other schemes.
    if (!is_external_link(url)) {
        return core::AppError::format("Not allowed to open url {}", url);
    }
    return launch_default(std::string(url));
}

}  // namespace platform
