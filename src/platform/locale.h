// The user's interface language, as a locale name.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The first language the user asked for (LANGUAGE, LC_ALL, LC_MESSAGES, LANG),
// as the environment spells it ("de_AT.UTF-8"); "C" when none is set.
std::string ui_language();

// A POSIX locale ("de_AT.UTF-8", "sr_RS@latin") as a locale name ("de-AT",
// "sr-Latn-RS"); empty for "C", "POSIX" and anything that is not a language.
std::string locale_name_from_posix(std::string_view posix);

}  // namespace platform
