// Files built into the executable: each stored Brotli-compressed under its
// URL path ("/index.html", "/assets/index-1a2b.js"). The tables are generated
// at build time by tools/embed_assets.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace platform {

struct EmbeddedAsset {
    std::string_view path;
    const unsigned char* compressed;
    std::size_t compressed_size;
    std::size_t size;  // after decompression
};

using AssetTable = std::span<const EmbeddedAsset>;

}  // namespace platform
