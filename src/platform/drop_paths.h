// Local file paths of a dropped URI list; other URIs are left out.
#pragma once

#include <string>
#include <vector>

namespace platform {

std::vector<std::string> local_paths_from_uris(const std::vector<std::string>& uris);

}  // namespace platform
