// Serves the embedded front end to a web context: the app's scheme is
// registered on it (secure and CORS-enabled), and each request of an app page
// is answered by the asset server; any other URI of the scheme is 404.
#pragma once

typedef struct _WebKitWebContext WebKitWebContext;

namespace platform {

class AssetServer;

// `server` must outlive the context.
void register_app_scheme(WebKitWebContext* context, const AssetServer& server);

}  // namespace platform
