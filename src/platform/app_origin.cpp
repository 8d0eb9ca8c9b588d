/*
 * Builds the addresses of embedded pages and sorts URIs by their parsed parts, so that a host
 * which merely begins with the app's host does not match.
 */
#include "platform/app_origin.h"

#include <glib.h>

namespace platform {

std::string app_page_url(std::string_view page) {
    return std::string(kAppScheme) + "://" + std::string(kAppHost) + "/" + std::string(page);
}

bool is_app_uri(std::string_view uri) {
    GUri* parsed = g_uri_parse(std::string(uri).c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!parsed)
        return false;
    // The host is null for a URI without one, so it is tested before it is compared.
    const char* host = g_uri_get_host(parsed);
    bool ok = g_uri_get_scheme(parsed) == kAppScheme && host && host == kAppHost &&
              g_uri_get_userinfo(parsed) == nullptr && g_uri_get_port(parsed) == -1;
    g_uri_unref(parsed);
    return ok;
}

bool is_external_link(std::string_view uri) {
    char* scheme = g_uri_parse_scheme(std::string(uri).c_str());
    if (!scheme)
        return false;
    std::string_view s(scheme);
    // The view points into scheme, so the answer is worked out before the text is freed.
    bool ok = s == "http" || s == "https" || s == "mailto" || s == "tel";
    g_free(scheme);
    return ok;
}

}  // namespace platform
