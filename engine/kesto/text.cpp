/*
 * Lower-cases and trims text independently of the locale: ascii_lower returns a changed copy,
 * while trim returns a view into its argument.
 */
#include "text.h"

namespace kesto {

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

std::string_view trim(std::string_view text, std::string_view blanks) {
    std::size_t first = text.find_first_not_of(blanks);
    // Past this check the search from the back always finds something.
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace kesto
