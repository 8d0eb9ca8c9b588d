/*
 * Cuts a byte stream into lines, with the caller's buffer carrying the unfinished rest from one
 * chunk to the next.
 */
#include "engine/stream_lines.h"

#include "core/unicode.h"

namespace engine::client {

namespace {

std::optional<std::string> clean(std::string_view raw) {
    std::string line = core::unicode::trim(core::unicode::to_valid_utf8(raw));
    if (line.empty())
        return std::nullopt;
    return line;
}

}  // namespace

std::vector<std::string> split_lines(std::string& pending, std::string_view chunk) {
    // The old rest holds no line feed, so the search starts at the new bytes: "ab" plus "c\nd"
    // gives "abc" and leaves "d".
    std::size_t searched = pending.size();
    pending.append(chunk);
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t feed; (feed = pending.find('\n', searched)) != std::string::npos;) {
        // Decoding waits for the whole line, so a character split between chunks is joined first.
        if (auto line = clean(std::string_view(pending).substr(start, feed + 1 - start))) {
            lines.push_back(std::move(*line));
        }
        start = searched = feed + 1;
    }
    pending.erase(0, start);
    return lines;
}

std::optional<std::string> split_lines(std::string& pending) {
    auto line = clean(pending);
    pending.clear();
    return line;
}

}  // namespace engine::client
