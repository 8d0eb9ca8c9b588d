/*
 * Builds comparison keys from UTF-8 text and cuts text into words, using ICU for the character
 * data. There are two ways to lower case: normalize_line converts the whole line to UTF-16 and
 * lowers it in one go, so rules that look at neighbours apply, while word_key and squeeze_word
 * pass single characters through append_lower. The functions that work on UTF-8 directly step
 * through it with decode_char, and nothing is kept between calls.
 */
#include "engine/text_keys.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <optional>
#include <vector>

namespace engine {

namespace {

// A UTF-8 byte never yields more than one UTF-16 unit (three bytes give one, four give two), so
// the byte count plus one for the terminator is enough room. A failed conversion gives an empty
// string.
std::u16string to_utf16(std::string_view text) {
    std::u16string out(text.size() + 1, u'\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                         &length, text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr,
                         &status);
    out.resize(U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0);
    return out;
}

std::u16string to_lower(const std::u16string& text) {
    // Lower-casing may lengthen the text; ICU reports the size it needs.
    std::u16string out(text.size() + 16, u'\0');
    // The second attempt runs with exactly the length the first one reported. That leaves no room
    // for a terminator, which ICU reports as a warning and not as a failure. If lower-casing
    // fails, the text comes back unchanged.
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        int32_t length =
            u_strToLower(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                         reinterpret_cast<const UChar*>(text.data()),
                         static_cast<int32_t>(text.size()), "", &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<std::size_t>(length), u'\0');
            continue;
        }
        if (U_FAILURE(status))
            return text;
        out.resize(static_cast<std::size_t>(length));
        return out;
    }
    return text;
}

// The character's own lower-case mapping, in UTF-8.
void append_lower(std::string& out, char32_t c) {
    // One code point takes at most two UTF-16 units. Since to_lower sees it alone, a capital sigma
    // becomes the ordinary small sigma even where it ended a word.
    UChar one[2];
    int32_t length = 0;
    U16_APPEND_UNSAFE(one, length, static_cast<UChar32>(c));
    std::u16string lower = to_lower(std::u16string(reinterpret_cast<char16_t*>(one), length));
    for (std::size_t i = 0; i < lower.size();) {
        UChar32 mapped;
        U16_NEXT(lower.data(), i, lower.size(), mapped);
        append_utf8(out, static_cast<char32_t>(mapped));
    }
}

}  // namespace

// The size of the code point picks one to four bytes, each after the first carrying six bits.
// U+00E9 takes the second branch: 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The offset must lie below text.size(), because U8_NEXT reads a byte before it checks the end. It
// moves on by at least one byte even over invalid input, so the loops built on this function come
// to an end.
DecodedChar decode_char(std::string_view text, std::size_t offset) {
    auto i = static_cast<int32_t>(offset);
    UChar32 c;
    U8_NEXT(text.data(), i, static_cast<int32_t>(text.size()), c);
    return {c < 0 ? U'\uFFFD' : static_cast<char32_t>(c), static_cast<std::size_t>(i)};
}

bool is_alphanumeric(char32_t c) {
    if (c < 0x80)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    auto code = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(code, UCHAR_ALPHABETIC))
        return true;
    // Decimal digits lack the Alphabetic property, so numbers need this second test; it also
    // admits characters such as the superscript two.
    auto category = u_charType(code);
    return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER ||
           category == U_OTHER_NUMBER;
}

bool is_white_space(char32_t c) {
    return u_isUWhiteSpace(static_cast<UChar32>(c));
}

std::string normalize_line(std::string_view text) {
    std::u16string lower = to_lower(to_utf16(text));
    std::string out;
    bool pending_space = false;
    for (std::size_t i = 0; i < lower.size();) {
        UChar32 c;
        U16_NEXT(lower.data(), i, lower.size(), c);
        auto code = static_cast<char32_t>(c);
        if (!is_alphanumeric(code)) {
            // The space is only noted here and written before the next alphanumeric character, so
            // none can lead or trail: "Don't  STOP!" becomes "don t stop".
            pending_space = !out.empty();
            continue;
        }
        if (pending_space)
            out += ' ';
        pending_space = false;
        append_utf8(out, code);
    }
    return out;
}

std::string word_key(std::string_view word) {
    std::string key;
    for (std::size_t i = 0; i < word.size();) {
        auto [c, next] = decode_char(word, i);
        i = next;
        // The test looks at the character as written, so everything its lower-case mapping yields
        // is kept. "Don't" becomes "dont", where normalize_line would give "don t".
        if (is_alphanumeric(c))
            append_lower(key, c);
    }
    return key;
}

std::string squeeze_word(std::string_view word) {
    // Lower-casing comes first so that runs of mixed case collapse too: "UhhH" becomes "uhhh" and
    // then "uh".
    std::string lower;
    for (std::size_t i = 0; i < word.size();) {
        auto [c, next] = decode_char(word, i);
        i = next;
        append_lower(lower, c);
    }
    std::string squeezed;
    std::optional<char32_t> previous;
    for (std::size_t i = 0; i < lower.size();) {
        auto [c, next] = decode_char(lower, i);
        if (c != previous)
            squeezed.append(lower, i, next - i);
        previous = c;
        i = next;
    }
    return squeezed;
}

// The views point into the caller's text, which must outlive them.
std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t start = 0;
    bool in_word = false;
    for (std::size_t i = 0; i < text.size();) {
        auto [c, next] = decode_char(text, i);
        if (is_white_space(c)) {
            if (in_word)
                words.push_back(text.substr(start, i - start));
            in_word = false;
        } else if (!in_word) {
            start = i;
            in_word = true;
        }
        i = next;
    }
    // A word that runs to the end of the text has no white space after it to close it in the loop.
    if (in_word)
        words.push_back(text.substr(start));
    return words;
}

std::size_t leading_white_space(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto [c, next] = decode_char(text, i);
        if (!is_white_space(c))
            break;
        i = next;
    }
    return i;
}

}  // namespace engine
