/*
 * Builds on GLib's UTF-8 functions. Trimming walks whole characters from the ends, which is
 * defined for valid text only, so the text is validated first and returned as it came if that
 * fails.
 */
#include "core/unicode.h"

#include <glib.h>

namespace core::unicode {

bool is_white_space(char32_t c) {
    // GLib leaves out two characters of Unicode's White_Space property.
    return g_unichar_isspace(c) || c == 0x0B || c == 0x85;
}

std::size_t code_points(std::string_view text) {
    std::size_t count = 0;
    // Continuation bytes have the form 10xxxxxx and are skipped: the two bytes C3 A9 count as one.
    for (char c : text)
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

bool is_valid_utf8(std::string_view text) {
    // Given a length, GLib also refuses zero bytes, so trimming leaves text containing one
    // unchanged.
    return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

namespace {

// Trims valid UTF-8 text at the end, and at the start when asked.
std::string trim_valid(std::string_view text, bool start) {
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    while (start && begin < end && is_white_space(g_utf8_get_char(begin))) {
        begin = g_utf8_next_char(begin);
    }
    while (end > begin) {
        // Steps back to the start of the previous character, no further than `begin`, so text that
        // is all white space ends up empty.
        const char* last = g_utf8_find_prev_char(begin, end);
        if (!last || !is_white_space(g_utf8_get_char(last)))
            break;
        end = last;
    }
    return std::string(begin, end);
}

}  // namespace

std::string trim(std::string_view text) {
    if (!is_valid_utf8(text))
        return std::string(text);
    return trim_valid(text, true);
}

std::string trim_end(std::string_view text) {
    if (!is_valid_utf8(text))
        return std::string(text);
    return trim_valid(text, false);
}

std::string to_valid_utf8(std::string_view text) {
    // GLib returns a new string that the caller has to release with g_free.
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string out(valid);
    g_free(valid);
    return out;
}

std::string path_text(const std::filesystem::path& path) {
    return to_valid_utf8(path.native());
}

}  // namespace core::unicode
