/*
 * Connects WebKit's custom scheme to the asset server. Registration hands WebKit a callback with
 * the server as its data; for a request, the callback picks a response, wraps its body in a memory
 * stream and finishes the request before it returns. Both run on the main thread.
 */
#include "platform/app_scheme.h"

#include "core/main_thread.h"
#include "platform/app_origin.h"
#include "platform/asset_server.h"

#include <webkit2/webkit2.h>

#include <string>

namespace platform {

namespace {

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    core::require_main_thread();
    const auto* server = static_cast<const AssetServer*>(data);
    AssetResponse response;
    if (is_app_uri(webkit_uri_scheme_request_get_uri(request))) {
        response = server->serve(webkit_uri_scheme_request_get_path(request));
    } else {
        response = AssetResponse{404, "text/plain", "Not Found", {}};
    }
    // The bytes are a copy of the body, because WebKit may read the stream after this function has
    // returned and the response is gone.
    GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* reply =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
    webkit_uri_scheme_response_set_status(reply, static_cast<guint>(response.status), nullptr);
    webkit_uri_scheme_response_set_content_type(reply, response.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : response.headers) {
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    // The reply takes over the headers, so they are not released below.
    webkit_uri_scheme_response_set_http_headers(reply, headers);
    webkit_uri_scheme_request_finish_with_response(request, reply);
    // The request, the reply and the stream hold references of their own to what they still need;
    // these calls drop the local ones.
    g_object_unref(reply);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

}  // namespace

void register_app_scheme(WebKitWebContext* context, const AssetServer& server) {
    core::require_main_thread();
    std::string scheme(kAppScheme);
    // The cast only fits the server into the untyped data pointer; the callback turns it back to
    // const. No destroy function is given, as WebKit does not own the server.
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), &on_scheme_request,
                                           const_cast<AssetServer*>(&server), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace platform
