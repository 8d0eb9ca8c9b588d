// The meeting link's token: the secret the paired browser extension presents
// on every report, kept in "settings.json" as meet.token.
#pragma once

#include "core/error.h"

#include <string>
#include <string_view>

namespace meet {

// The stored token, or a new one stored in its place when there is none, or
// when the stored one holds anything but ASCII letters, digits and "-" (it
// travels unencoded in a URL query).
core::Result<std::string> link_token();

// Whether the token can be used as stored.
bool is_usable_token(std::string_view token);

}  // namespace meet
