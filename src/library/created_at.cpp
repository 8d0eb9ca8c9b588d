/*
 * Parses creation times into whole seconds since 1970 and formats them again as local or UTC text.
 * Both formatting functions start with parse_rfc3339 and give none when it does. The parser reads
 * the fixed-width date and time first, then walks through the optional fraction and the required
 * offset.
 */
#include "library/created_at.h"

#include "core/time_text.h"
#include "library/civil_date.h"

#include <chrono>

namespace library {

namespace {

// Reads exactly `count` ASCII digits at `pos`.
std::optional<int> digits(std::string_view text, std::size_t pos, std::size_t count) {
    // Checking the length first lets the parser ask for any position; a text that is too short
    // gives none.
    if (pos + count > text.size())
        return std::nullopt;
    int value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        char c = text[i];
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

bool at(std::string_view text, std::size_t pos, char c) {
    return pos < text.size() && text[pos] == c;
}

}  // namespace

std::optional<std::time_t> parse_rfc3339(std::string_view text) {
    // These reads also prove that the text has at least 19 bytes, because the seconds end at index
    // 18. The separators between them are checked afterwards.
    auto year = digits(text, 0, 4);
    auto month = digits(text, 5, 2);
    auto day = digits(text, 8, 2);
    auto hour = digits(text, 11, 2);
    auto minute = digits(text, 14, 2);
    auto second = digits(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second)
        return std::nullopt;
    if (!at(text, 4, '-') || !at(text, 7, '-') || !at(text, 13, ':') || !at(text, 16, ':')) {
        return std::nullopt;
    }
    if (!at(text, 10, 'T') && !at(text, 10, 't') && !at(text, 10, ' '))
        return std::nullopt;
    // The date must be checked before days_from_civil, which would silently roll an impossible day
    // into the next month. Second 60 is let through for leap seconds.
    if (!is_valid_date(*year, *month, *day) || *hour > 23 || *minute > 59 || *second > 60) {
        return std::nullopt;
    }

    std::size_t pos = 19;
    // The fraction needs at least one digit and may have any number of them; they are skipped, so
    // the result is in whole seconds.
    if (at(text, pos, '.')) {
        std::size_t start = ++pos;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9')
            ++pos;
        if (pos == start)
            return std::nullopt;
    }
    // Stays 0 for Z. A text with neither Z nor a signed offset is rejected, since its instant
    // would be ambiguous.
    long offset_seconds = 0;
    if (at(text, pos, 'Z') || at(text, pos, 'z')) {
        ++pos;
    } else if (at(text, pos, '+') || at(text, pos, '-')) {
        auto offset_hours = digits(text, pos + 1, 2);
        auto offset_minutes = digits(text, pos + 4, 2);
        if (!offset_hours || !offset_minutes || !at(text, pos + 3, ':') || *offset_hours > 23 ||
            *offset_minutes > 59) {
            return std::nullopt;
        }
        offset_seconds =
            (*offset_hours * 3600L + *offset_minutes * 60L) * (text[pos] == '-' ? -1 : 1);
        pos += 6;
    } else {
        return std::nullopt;
    }
    // Anything left after the offset, even a blank, makes the text invalid.
    if (pos != text.size())
        return std::nullopt;

    // A leap second counts as the last second of its minute.
    int whole_second = *second == 60 ? 59 : *second;
    std::int64_t days = days_from_civil(*year, *month, *day);
    // Local time is ahead of UTC by the offset, so the offset is subtracted: 14:30:00+02:00
    // becomes 12:30:00 UTC.
    return static_cast<std::time_t>(days * 86400 + *hour * 3600L + *minute * 60L + whole_second -
                                    offset_seconds);
}

std::optional<std::string> local_created_at(std::string_view created_at, const char* format) {
    auto instant = parse_rfc3339(created_at);
    if (!instant)
        return std::nullopt;
    std::tm local{};
    if (!localtime_r(&*instant, &local))
        return std::nullopt;
    char text[64];
    // strftime returns 0 when the result and its terminator do not fit in 64 bytes, which gives an
    // empty text rather than none.
    std::size_t size = std::strftime(text, sizeof text, format, &local);
    return std::string(text, size);
}

std::optional<std::string> utc_created_at(std::string_view created_at) {
    auto seconds = parse_rfc3339(created_at);
    if (!seconds)
        return std::nullopt;
    return core::time_text::utc_rfc3339(std::chrono::system_clock::from_time_t(*seconds));
}

}  // namespace library
