/*
 * Builds file names from titles and creation times and finds one that is not taken. Stems pass
 * through sanitize_file_name, long ones are cut by cap_utf8, and unique_file_path tries numbered
 * candidates against the folder. The search only looks, so a name can be taken between the answer
 * and the file's creation.
 */
#include "library/file_names.h"

#include "core/uuid.h"
#include "library/created_at.h"

#include <fmt/format.h>
#include <glib.h>

#include <system_error>

namespace library {

namespace {

bool is_forbidden_in_names(gunichar c) {
    switch (c) {
        case '<':
        case '>':
        case ':':
        case '"':
        case '/':
        case '\\':
        case '|':
        case '?':
        case '*':
            return true;
        default:
            return false;
    }
}

bool is_control(gunichar c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

}  // namespace

std::string sanitize_file_name(std::string_view text) {
    // Forbidden characters become "-" and controls blanks; white space (all
    // controls are blanks by then) splits the text into words joined by one
    // blank. An invalid byte reads as U+FFFD.
    std::string out;
    // White space is only noted here and written before the next visible character, so runs shrink
    // to one blank and leading or trailing ones vanish. "a: b?." becomes "a- b-".
    bool pending_space = false;
    const char* p = text.data();
    const char* end = text.data() + text.size();
    while (p < end) {
        gunichar c = 0;
        const char* next = p + 1;
        // A NUL byte skips the decoder and leaves c at 0, which counts as a control character and
        // separates words.
        if (*p != '\0') {
            c = g_utf8_get_char_validated(p, end - p);
            // The decoder returns -1 for an invalid and -2 for an incomplete sequence. In both
            // cases `next` stays one byte ahead, so reading resumes at the following byte.
            if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
                c = 0xFFFD;
            } else {
                next = g_utf8_next_char(p);
            }
        }
        if (is_control(c) || g_unichar_isspace(c)) {
            pending_space = true;
        } else {
            if (pending_space && !out.empty())
                out += ' ';
            pending_space = false;
            if (is_forbidden_in_names(c)) {
                out += '-';
            } else {
                // g_unichar_to_utf8 needs room for up to six bytes and returns the number written;
                // it adds no terminator.
                char encoded[6];
                out.append(encoded, static_cast<std::size_t>(g_unichar_to_utf8(c, encoded)));
            }
        }
        p = next;
    }
    while (!out.empty() && (out.back() == '.' || out.back() == ' '))
        out.pop_back();
    return out;
}

std::string cap_utf8(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes)
        return std::string(text);
    // text[cut] is the first byte left out. If it continues a character, that whole character must
    // go: a two-byte character with max_bytes 1 gives an empty text.
    std::size_t cut = max_bytes;
    // Back up over continuation bytes (10xxxxxx) to the start of a character.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return std::string(text.substr(0, cut));
}

std::string stem_date(std::string_view created_at) {
    // The time uses "-" between hour and minute because the cleaner would replace a colon anyway.
    return local_created_at(created_at, "%Y-%m-%d %H-%M").value_or("undated");
}

std::string dated_file_stem(StemKind kind, std::string_view created_at) {
    std::string_view word = kind == StemKind::Meeting ? "Meeting" : "Dictation";
    return sanitize_file_name(fmt::format("{} {}", word, stem_date(created_at)));
}

std::string meeting_file_stem(std::string_view source, std::string_view title,
                              std::string_view created_at) {
    std::string clean_title = sanitize_file_name(title);
    if (source != "file" || clean_title.empty()) {
        return dated_file_stem(StemKind::Meeting, created_at);
    }
    std::string date = stem_date(created_at);
    // Only the title is shortened, so the date survives. A 16-byte date leaves 200 - 1 - 16 = 183
    // bytes for the title.
    std::string capped = cap_utf8(clean_title, kMaxStemBytes - 1 - date.size());
    // Cleaned again because the cut can leave a blank at the title's end, which would double the
    // one added here.
    return sanitize_file_name(capped + " " + date);
}

bool path_is_free(const fs::path& path) {
    std::error_code ec;
    // symlink_status does not follow links, so a link whose target is gone still occupies its
    // name.
    fs::file_status status = fs::symlink_status(path, ec);
    if (ec)
        return true;
    return status.type() == fs::file_type::not_found;
}

std::string first_free_stem(std::string_view stem,
                            const std::function<bool(std::string_view)>& is_free) {
    std::string base = cap_utf8(stem, kMaxStemBytes);
    if (is_free(base))
        return base;
    // Numbering starts at 2 because the plain stem counts as the first. The suffix comes on top of
    // the cap, which leaves room for it.
    for (int n = 2; n <= 9999; ++n) {
        std::string numbered = fmt::format("{} ({})", base, n);
        if (is_free(numbered))
            return numbered;
    }
    return base + " " + core::uuid_v4();
}

// Expects a cleaned stem, since a slash in it would act as a path separator. The extension is part
// of each test, so the same stem with another extension does not count as taken.
fs::path unique_file_path(const fs::path& folder, std::string_view stem,
                          std::string_view extension) {
    auto name = [&](std::string_view candidate) {
        return fmt::format("{}.{}", candidate, extension);
    };
    std::string free = first_free_stem(
        stem, [&](std::string_view candidate) { return path_is_free(folder / name(candidate)); });
    return folder / name(free);
}

}  // namespace library
