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
        core::AppError failure(error ? std::string(error->message) : "no application to open it");
        g_clear_error(&error);
        return failure;
    }
    return core::Ok{};
}

std::string file_uri(const std::filesystem::path& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(file);
    std::string text(uri);
    g_free(uri);
    g_object_unref(file);
    return text;
}

void open_containing_folder(const std::filesystem::path& item) {
    auto folder = item.parent_path();
    if (auto opened = launch_default(file_uri(folder)); !opened) {
        LOG_WARN(kOpenerLog, "opening the folder {} failed: {}", folder.string(),
                 opened.error().message());
    }
}

struct ShowItemCall {
    std::filesystem::path item;
};

void on_show_items_done(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<ShowItemCall> call(static_cast<ShowItemCall*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply) {
        g_variant_unref(reply);
        return;
    }
    LOG_DEBUG(kOpenerLog, "the file manager could not show {}: {}", call->item.string(),
              error ? error->message : "unknown error");
    g_clear_error(&error);
    open_containing_folder(call->item);
}

}  // namespace

core::Result<void> SystemOpener::open_folder(const std::filesystem::path& folder) {
    return launch_default(file_uri(folder));
}

void SystemOpener::show_item(const std::filesystem::path& item) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        LOG_DEBUG(kOpenerLog, "no session bus: {}", error ? error->message : "unknown error");
        g_clear_error(&error);
        open_containing_folder(item);
        return;
    }
    std::string uri = file_uri(item);
    const char* uris[] = {uri.c_str(), nullptr};
    g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems",
                           g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                           nullptr, on_show_items_done, new ShowItemCall{item});
    g_object_unref(bus);
}

core::Result<void> SystemOpener::open_url(std::string_view url) {
    if (!is_external_link(url)) {
        return core::AppError::format("Not allowed to open url {}", url);
    }
    return launch_default(std::string(url));
}

}  // namespace platform
