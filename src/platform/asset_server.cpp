/*
 * Looks a path up in the table of compressed assets by binary search and unpacks the whole file
 * for the response. The table must be sorted by path, or files in it may not be found.
 */
#include "platform/asset_server.h"

#include "platform/mime_types.h"

#include <brotli/decode.h>

#include <algorithm>

namespace platform {

namespace {

AssetResponse status_only(int status, std::string_view text) {
    AssetResponse response;
    response.status = status;
    response.content_type = "text/plain";
    response.body = std::string(text);
    return response;
}

bool decompress(const EmbeddedAsset& asset, std::string& out) {
    out.assign(asset.size, '\0');
    // The size goes in as the room in the buffer and comes back as the bytes written; a file
    // shorter than its recorded size counts as a failure.
    std::size_t size = out.size();
    auto result = BrotliDecoderDecompress(asset.compressed_size, asset.compressed, &size,
                                          reinterpret_cast<uint8_t*>(out.data()));
    return result == BROTLI_DECODER_RESULT_SUCCESS && size == asset.size;
}

}  // namespace

AssetResponse AssetServer::serve(std::string_view path) const {
    if (path.empty() || path == "/")
        path = "/index.html";
    auto it =
        std::lower_bound(assets_.begin(), assets_.end(), path,
                         [](const EmbeddedAsset& a, std::string_view p) { return a.path < p; });
    // The search gives the first path not below the one asked for: "/b.js" between "/a.js" and
    // "/c.js" lands on "/c.js", hence the comparison.
    if (it == assets_.end() || it->path != path)
        return status_only(404, "Not Found");

    AssetResponse response;
    if (!decompress(*it, response.body))
        return status_only(500, "Internal Server Error");
    response.content_type = std::string(mime_type_for(path));
    // The match is exact: a type with a charset added would go out without the policy.
    if (response.content_type == "text/html") {
        response.headers.emplace_back("Content-Security-Policy", csp_);
    }
    return response;
}

}  // namespace platform
