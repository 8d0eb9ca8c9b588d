/*
 * Cuts, trims and folds UTF-8 text by stepping from one code point to the next with GLib. The
 * input must be valid UTF-8, since the steps rely on lead bytes.
 */
#include "meet/meet_text.h"

#include "core/unicode.h"

#include <glib.h>

namespace meet {

std::string first_chars(std::string_view text, std::size_t max_chars) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    const char* at = begin;
    for (std::size_t i = 0; i < max_chars && at < end; ++i)
        at = g_utf8_next_char(at);
    // A sequence cut short at the end can carry the step past the text, so it is pulled back.
    if (at > end)
        at = end;
    return std::string(begin, at);
}

std::string trimmed_name(std::string_view text, std::size_t max_chars) {
    // Trimming first keeps leading white space from using up the limit; the cut can still leave a
    // space at the end.
    return first_chars(core::unicode::trim(text), max_chars);
}

std::string collapse_white_space(std::string_view text) {
    std::string out;
    const char* at = text.data();
    const char* end = at + text.size();
    bool gap = false;
    while (at < end) {
        const char* next = g_utf8_next_char(at);
        if (next > end)
            next = end;
        if (core::unicode::is_white_space(g_utf8_get_char(at))) {
            gap = true;
        } else {
            // The space is written only once another word follows, so white space at either end
            // leaves nothing.
            if (gap && !out.empty())
                out += ' ';
            gap = false;
            out.append(at, next);
        }
        at = next;
    }
    return out;
}

std::string lowercase(std::string_view text) {
    gchar* lower = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
    std::string out(lower);
    g_free(lower);
    return out;
}

}  // namespace meet
