/*
 * Reads the user's preferred language from GLib and, as a separate step, rewrites a POSIX locale
 * into a hyphenated name. The rewriting strips modifier and encoding, checks what is left, then
 * joins language, script and territory in that order.
 */
#include "platform/locale.h"

#include "core/ascii.h"

#include <glib.h>

namespace platform {

namespace {

// Both bounds are inclusive, and only ASCII letters count, whatever the current locale.
bool all_letters(std::string_view text, std::size_t min, std::size_t max) {
    if (text.size() < min || text.size() > max)
        return false;
    for (char c : text) {
        if (!g_ascii_isalpha(c))
            return false;
    }
    return true;
}

std::string lower(std::string_view text) {
    return core::ascii::to_lower(text);
}

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = g_ascii_toupper(c);
    return out;
}

}  // namespace

std::string ui_language() {
    const gchar* const* names = g_get_language_names();
    return names && names[0] ? names[0] : "C";
}

std::string locale_name_from_posix(std::string_view posix) {
    std::string_view rest = posix;
    std::string_view modifier;
    // The modifier comes last, so it is cut first: "sr_RS.UTF-8@latin" loses "latin", then
    // ".UTF-8", leaving "sr_RS".
    if (auto at = rest.find('@'); at != std::string_view::npos) {
        modifier = rest.substr(at + 1);
        rest = rest.substr(0, at);
    }
    if (auto dot = rest.find('.'); dot != std::string_view::npos)
        rest = rest.substr(0, dot);
    std::string_view language = rest, territory;
    if (auto underscore = rest.find('_'); underscore != std::string_view::npos) {
        language = rest.substr(0, underscore);
        territory = rest.substr(underscore + 1);
    }
    if (!all_letters(language, 2, 3))
        return "";  // "C", "POSIX", or garbage
    std::string name = lower(language);
    // Other modifiers, such as "euro", are ignored.
    if (modifier == "latin")
        name += "-Latn";
    if (modifier == "cyrillic")
        name += "-Cyrl";
    if (!territory.empty()) {
        // A territory is two letters or three digits: "es_419" gives "es-419". Anything else voids
        // the whole name.
        bool region = all_letters(territory, 2, 2) ||
                      (territory.size() == 3 && g_ascii_isdigit(territory[0]) &&
                       g_ascii_isdigit(territory[1]) && g_ascii_isdigit(territory[2]));
        if (!region)
            return "";
        name += "-" + upper(territory);
    }
    return name;
}

}  // namespace platform
