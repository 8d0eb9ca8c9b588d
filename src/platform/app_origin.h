// The origin the embedded pages are served from. Only pages of this origin
// may reach the back end; navigation anywhere else is refused.
#pragma once

#include <string>
#include <string_view>

namespace platform {

inline constexpr std::string_view kAppScheme = "orvel";
inline constexpr std::string_view kAppHost = "app";

// "orvel://app/" followed by the page ("index.html?hud=1").
std::string app_page_url(std::string_view page);

// Whether a URI is an embedded page: scheme orvel, host app, no user info or port.
bool is_app_uri(std::string_view uri);

// Whether a link may be handed to the system's default handler: http, https,
// mailto and tel only.
bool is_external_link(std::string_view uri);

}  // namespace platform
