/*
 * Turns directive text into per-target minimum levels and decides whether an event passes them.
 * Levels are plain ints that grow with severity, so one >= comparison settles a match. parse()
 * splits, checks and sorts once; allows() then relies on the longest-first order and on the
 * precomputed most verbose level.
 */
#include "core/log_filter.h"

#include "core/ascii.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace core::log {

namespace {

std::string_view trim(std::string_view text) {
    // The cast matters: std::isspace is undefined for a negative char, which a non-ASCII byte can
    // be.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    return text;
}

// The lowest level passed, with `off` as one above ERROR.
std::optional<int> parse_level(std::string_view text, int off) {
    // The index found here is compared with Level as a number, so these names must stay in Level's
    // numeric order.
    static constexpr std::string_view kNames[] = {"trace", "debug", "info", "warn", "error"};
    for (int i = 0; i < 5; ++i) {
        if (core::ascii::equals_ignoring_case(text, kNames[i]))
            return i;
    }
    if (core::ascii::equals_ignoring_case(text, "off"))
        return off;
    // Digits count verbosity: 0 off, 1 error, ... 5 trace.
    if (text.size() == 1 && text[0] >= '0' && text[0] <= '5')
        return off - (text[0] - '0');
    return std::nullopt;
}

bool is_word_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// A module path: words of letters, digits and "_" joined by "::".
bool is_module_path(std::string_view text) {
    if (text.empty())
        return false;
    bool word_started = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (is_word_char(text[i])) {
            word_started = true;
        } else if (text.substr(i, 2) == "::" && word_started) {
            word_started = false;
            ++i;
        } else {
            return false;
        }
    }
    return word_started;
}

bool covers(std::string_view directive_target, std::string_view target) {
    if (!target.starts_with(directive_target))
        return false;
    // What follows the prefix must be empty or start a new path segment.
    return target.size() == directive_target.size() ||
           target.substr(directive_target.size()).starts_with("::");
}

}  // namespace

Filter Filter::parse(std::string_view directives) {
    Filter filter;
    bool any_valid = false;
    std::size_t start = 0;
    // `<=` lets empty text and the piece after a trailing comma run once as an empty directive;
    // start then passes size() and the loop ends.
    while (start <= directives.size()) {
        std::size_t comma = std::min(directives.find(',', start), directives.size());
        std::string_view directive = trim(directives.substr(start, comma - start));
        start = comma + 1;

        std::size_t eq = directive.find('=');
        if (eq == std::string_view::npos) {
            if (auto lowest = parse_level(directive, kOff)) {
                // A later bare level replaces an earlier one.
                filter.everywhere_ = *lowest;
                any_valid = true;
            }
            continue;
        }
        std::string_view target = trim(directive.substr(0, eq));
        auto lowest = parse_level(trim(directive.substr(eq + 1)), kOff);
        if (!lowest || !is_module_path(target))
            continue;
        auto same = std::find_if(filter.targeted_.begin(), filter.targeted_.end(),
                                 [&](const Directive& d) { return d.target == target; });
        if (same != filter.targeted_.end()) {
            same->lowest = *lowest;
        } else {
            filter.targeted_.push_back(Directive{std::string(target), *lowest});
        }
        any_valid = true;
    }

    if (!any_valid)
        filter.everywhere_ = static_cast<int>(Level::Error);
    // allows() stops at the first match, so longer targets must come first. Equal lengths cannot
    // conflict: two prefixes of the same length are the same text, and duplicates were merged
    // above.
    std::stable_sort(
        filter.targeted_.begin(), filter.targeted_.end(),
        [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
    filter.most_verbose_ = filter.everywhere_;
    for (const Directive& d : filter.targeted_) {
        filter.most_verbose_ = std::min(filter.most_verbose_, d.lowest);
    }
    return filter;
}

bool Filter::allows(Level level, std::string_view target) const {
    int wanted = static_cast<int>(level);
    // Below the minimum of all levels no directive can pass the event, so the search is skipped.
    if (wanted < most_verbose_)
        return false;
    for (const Directive& d : targeted_) {
        if (covers(d.target, target))
            return wanted >= d.lowest;
    }
    return wanted >= everywhere_;
}

}  // namespace core::log
