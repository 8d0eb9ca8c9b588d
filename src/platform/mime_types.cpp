/*
 * Looks up a path's last extension in a small fixed table, ignoring case, and falls back to a
 * generic binary type.
 */
#include "platform/mime_types.h"

#include "core/ascii.h"

#include <array>
#include <utility>

namespace platform {

std::string_view mime_type_for(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kTypes{{
        {".html", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".ttf", "font/ttf"},
        {".wasm", "application/wasm"},
        {".txt", "text/plain"},
    }};
    auto slash = path.rfind('/');
    auto dot = path.rfind('.');
    // A dot before the last slash belongs to a directory: in "/v1.2/readme" the dot is at 3 and
    // the slash at 5, so the file has no extension.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
        return "application/octet-stream";
    }
    // The dot is kept, as in the table's keys. Just the last suffix counts: "app.js.map" is looked
    // up as ".map".
    std::string_view extension = path.substr(dot);
    for (const auto& [ext, type] : kTypes) {
        if (core::ascii::equals_ignoring_case(extension, ext))
            return type;
    }
    return "application/octet-stream";
}

}  // namespace platform
