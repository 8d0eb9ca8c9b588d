// Answers requests for the embedded front end: the file at the request's path,
// decompressed, with the exact content type of its extension; HTML pages carry
// the content security policy as a response header; anything else is 404.
#pragma once

#include "platform/embedded_assets.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

struct AssetResponse {
    int status = 200;
    std::string content_type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

class AssetServer {
  public:
    AssetServer(AssetTable assets, std::string content_security_policy)
        : assets_(assets), csp_(std::move(content_security_policy)) {}

    // `path` is the request path without query or fragment; "/" is the index page.
    AssetResponse serve(std::string_view path) const;

  private:
    AssetTable assets_;
    std::string csp_;
};

}  // namespace platform
