// The content type of a served file, from its extension.
#pragma once

#include <string_view>

namespace platform {

// An exact MIME type ("text/javascript" for scripts: module scripts served
// under another type are refused); "application/octet-stream" when unknown.
std::string_view mime_type_for(std::string_view path);

}  // namespace platform
