/*
 * Converts each URI with GLib and keeps the input order, so the result may be shorter than the
 * list.
 */
#include "platform/drop_paths.h"

#include <glib.h>

namespace platform {

std::vector<std::string> local_paths_from_uris(const std::vector<std::string>& uris) {
    std::vector<std::string> paths;
    for (const auto& uri : uris) {
        char* host = nullptr;
        char* path = g_filename_from_uri(uri.c_str(), &host, nullptr);
        bool local = path && (!host || host[0] == '\0' || g_strcmp0(host, "localhost") == 0);
        if (local)
            paths.emplace_back(path);
        g_free(path);
        g_free(host);
    }
    return paths;
}

}  // namespace platform
