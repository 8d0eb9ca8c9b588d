/*
 * Reads the requests of the browser extension's link and builds the replies, working on text alone
 * and never on a socket. A request goes through find_head_end and parse_head; the host, origin and
 * token tests then work on the parsed head or its target, and the body goes to the parse method of
 * the expected post. The parsers turn JSON into structs, which the line functions turn into log
 * text. No state is kept between calls.
 */
#include "meet/link_http.h"

#include "core/ascii.h"
#include "core/json_read.h"
#include "core/json_strict.h"
#include "core/unicode.h"
#include "meet/meet_text.h"

#include <fmt/format.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <charconv>

namespace meet::http {

namespace {

// Unlike std::isspace, this does not depend on the locale and accepts negative char values.
bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// The result is a view into the argument and lives only as long as that text.
std::string_view trim_ascii(std::string_view text) {
    while (!text.empty() && is_ascii_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_ascii_space(text.back()))
        text.remove_suffix(1);
    return text;
}

// A value that does not read as an unsigned decimal (after an optional "+")
// counts as 0.
std::uint64_t content_length_value(std::string_view value) {
    value = trim_ascii(value);
    if (!value.empty() && value.front() == '+')
        value.remove_prefix(1);
    // " +42 " has become "42" by now and passes; "-1", "4 2" and an empty value give 0.
    if (value.empty() ||
        !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    std::uint64_t n = 0;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), n);
    // Digits alone can still fail here: a number too large for 64 bits gives 0.
    if (error != std::errc() || end != value.data() + value.size())
        return 0;
    return n;
}

core::Result<core::Json> parse_body(std::string_view body) {
    return core::parse_json_strict(body);
}

// The match is exact, case included, and the error quotes the unknown text. The table's length is
// deduced, so a new row needs no change here.
template <typename Enum, std::size_t N>
core::Result<Enum> read_enum(std::string_view text,
                             const std::pair<std::string_view, Enum> (&names)[N],
                             std::string_view what) {
    for (const auto& [name, value] : names) {
        if (text == name)
            return value;
    }
    return core::AppError::format("unknown {} `{}`", what, text);
}

// Used in both directions: read_enum looks up the name and call_state_text the value. A new state
// needs a row here, or its reports are refused and its text is empty.
constexpr std::pair<std::string_view, CallState> kStates[] = {
    {"joined", CallState::Joined},
    {"left", CallState::Left},
    {"participants", CallState::Participants},
};
// The first two get the shorter stop delay in on_call, the other two the longer one.
constexpr std::pair<std::string_view, CallEndReason> kReasons[] = {
    {"explicit", CallEndReason::Explicit},
    {"tab-closed", CallEndReason::TabClosed},
    {"controls-gone", CallEndReason::ControlsGone},
    {"ambiguous", CallEndReason::Ambiguous},
};

std::string_view reason_phrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        // The number is still sent as given, so a status outside this list needs its own case to
        // get a fitting phrase.
        default:
            return "Internal Server Error";
    }
}

// The length counts bytes, as the header requires, not characters. The access headers go out with
// every status, so that a page of the allowed origin can read error replies too. `content_type`
// and `body` are inserted unescaped.
std::string response(int status, std::string_view content_type, std::string_view body) {
    return fmt::format(
        "HTTP/1.1 {} {}\r\n"
        "Access-Control-Allow-Origin: {}\r\n"
        "Access-Control-Allow-Methods: POST, OPTIONS\r\n"
        "Access-Control-Allow-Headers: content-type\r\n"
        "Access-Control-Allow-Private-Network: true\r\n"
        "Content-Type: {}\r\n"
        "Content-Length: {}\r\n"
        "Connection: close\r\n"
        "\r\n"
        "{}",
        status, reason_phrase(status), kMeetOrigin, content_type, body.size(), body);
}

// Equal texts, in a time that does not tell where they differ.
bool constant_time_equal(std::string_view given, std::string_view token) {
    // An empty token matches nothing, not even an empty text. The sizes must agree before
    // CRYPTO_memcmp, which reads the same number of bytes from both.
    return !token.empty() && given.size() == token.size() &&
           CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

// Knows lower case only, so callers lower the text first. An empty text passes; is_call_code fixes
// the lengths itself.
bool is_letters(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// "abc-defg-hij" in any case: the code of a call as its address shows it.
bool is_call_code(std::string_view lower) {
    // Three, four and three letters with two hyphens make 12 characters, the hyphens at 3 and 8.
    // The size is tested first because the indexing relies on it.
    if (lower.size() != 12 || lower[3] != '-' || lower[8] != '-')
        return false;
    return is_letters(lower.substr(0, 3)) && is_letters(lower.substr(4, 4)) &&
           is_letters(lower.substr(9, 3));
}

}  // namespace

// Gives where the blank line's separator starts: the head is everything before it and the body
// begins 4 bytes later. None means that the head is not complete yet.
std::optional<std::size_t> find_head_end(std::string_view buffer) {
    auto at = buffer.find("\r\n\r\n");
    if (at == std::string_view::npos)
        return std::nullopt;
    return at;
}

std::optional<RequestHead> parse_head(std::string_view head_bytes) {
    // The lines and words below are views into this string, so it must stay unchanged until the
    // function returns.
    std::string head = core::unicode::to_valid_utf8(head_bytes);
    std::vector<std::string_view> lines;
    std::string_view rest = head;
    while (true) {
        // A bare line feed ends a line as well; a carriage return before it is dropped. At least
        // one line is always stored, so lines.front() is valid even for an empty head.
        auto lf = rest.find('\n');
        std::string_view line = rest.substr(0, lf);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (lf == std::string_view::npos)
            break;
        rest.remove_prefix(lf + 1);
    }

    std::vector<std::string_view> words;
    std::string_view request_line = lines.front();
    for (std::size_t at = 0; at < request_line.size();) {
        while (at < request_line.size() && is_ascii_space(request_line[at]))
            ++at;
        std::size_t end = at;
        while (end < request_line.size() && !is_ascii_space(request_line[end]))
            ++end;
        // Fails only when white space ends the line, which leaves no further word.
        if (end > at)
            words.push_back(request_line.substr(at, end - at));
        at = end;
    }
    // "POST /call HTTP/1.1" passes. A target that is a full address instead of a path is refused,
    // and words after the third are ignored.
    if (words.size() < 3 || !words[1].starts_with('/') || !words[2].starts_with("HTTP/"))
        return std::nullopt;

    RequestHead out;
    out.method = words[0];
    out.target = words[1];
    out.version = words[2];
    bool length_seen = false;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        auto colon = lines[i].find(':');
        // A line without a colon is skipped; it does not make the request invalid.
        if (colon == std::string_view::npos)
            continue;
        std::string_view name = lines[i].substr(0, colon);
        std::string_view value = lines[i].substr(colon + 1);
        // The first Content-Length decides, even when its value reads as 0. Names are compared
        // untrimmed, so a space before the colon keeps a header from being recognised.
        if (!length_seen && core::ascii::equals_ignoring_case(name, "content-length")) {
            out.content_length = content_length_value(value);
            length_seen = true;
        } else if (core::ascii::equals_ignoring_case(name, "host")) {
            // Each Host is kept, not just the last, because is_own_host has to see whether there
            // were several.
            out.hosts.emplace_back(trim_ascii(value));
        } else if (core::ascii::equals_ignoring_case(name, "origin")) {
            out.origins.emplace_back(trim_ascii(value));
        }
    }
    return out;
}

bool is_own_host(const RequestHead& head) {
    // With no Host, or more than one, it is not clear which host was meant, so the request is not
    // taken as ours.
    if (head.hosts.size() != 1)
        return false;
    // The port must be written out: "localhost" alone fails, as does any other name that leads to
    // this machine.
    const std::string own_port = fmt::format(":{}", kPort);
    const std::string& host = head.hosts.front();
    return core::ascii::equals_ignoring_case(host, "127.0.0.1" + own_port) ||
           core::ascii::equals_ignoring_case(host, "localhost" + own_port);
}

bool is_from_web_page(const RequestHead& head) {
    // One web origin among several is enough. A request without an Origin gives false, and so does
    // an origin with another scheme, such as an extension's own.
    return std::any_of(head.origins.begin(), head.origins.end(), [](std::string_view origin) {
        auto colon = origin.find(':');
        std::string_view scheme = origin.substr(0, colon);
        // Browsers send "null" for a page whose origin they withhold, such as a sandboxed frame,
        // so it counts as a web page.
        if (colon == std::string_view::npos)
            return core::ascii::equals_ignoring_case(origin, "null");
        return core::ascii::equals_ignoring_case(scheme, "http") ||
               core::ascii::equals_ignoring_case(scheme, "https") ||
               core::ascii::equals_ignoring_case(scheme, "file");
    });
}

std::string_view path_of(std::string_view target) {
    // Without a "?" find gives npos, and substr then returns the whole target.
    return target.substr(0, target.find('?'));
}

bool has_token(std::string_view target, std::string_view token) {
    auto question = target.find('?');
    if (question == std::string_view::npos)
        return false;
    std::string_view query = target.substr(question + 1);
    while (true) {
        auto amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        auto eq = pair.find('=');
        // The first "token" pair settles it, right or wrong; later ones are not read. For
        // "/call?a=1&token=abc" the text compared is "abc", taken as it stands with no
        // percent-decoding. A pair without "=" is passed over.
        if (eq != std::string_view::npos && pair.substr(0, eq) == "token")
            return constant_time_equal(pair.substr(eq + 1), token);
        if (amp == std::string_view::npos)
            return false;
        query.remove_prefix(amp + 1);
    }
}

std::string_view call_state_text(CallState state) {
    for (const auto& [name, value] : kStates) {
        if (value == state)
            return name;
    }
    // Reached only for a value that has no row in the table.
    return "";
}

std::string_view reason_text(CallEndReason reason) {
    for (const auto& [name, value] : kReasons) {
        if (value == reason)
            return name;
    }
    return "";
}

core::Result<PairPost> PairPost::parse(std::string_view body) {
    auto json = ORVEL_TRY(parse_body(body));
    auto reader = ORVEL_TRY(core::JsonObjectReader::open(json, "pairing"));
    return PairPost{ORVEL_TRY(reader.required<std::string>("code"))};
}

core::Result<CallPost> CallPost::parse(std::string_view body) {
    auto json = ORVEL_TRY(parse_body(body));
    auto reader = ORVEL_TRY(core::JsonObjectReader::open(json, "call report"));
    CallPost post;
    auto state = ORVEL_TRY(reader.required<std::string>("state"));
    post.state = ORVEL_TRY(read_enum(state, kStates, "call state"));
    post.ts_ms = ORVEL_TRY(reader.required<std::int64_t>("tsMs"));
    if (auto reason = ORVEL_TRY(reader.optional<std::string>("reason")))
        post.reason = ORVEL_TRY(read_enum(*reason, kReasons, "call end reason"));
    post.count = ORVEL_TRY(reader.optional<std::uint32_t>("count"));
    // Must follow the last read, because a key that no read has asked for counts as unknown. A new
    // field has to be read above this line.
    ORVEL_TRY_VOID(reader.finish_no_unknown_keys());

    // A join carries neither extra, a leave may carry a reason, and a people report may carry a
    // count of at least 1, where no count means that it is unknown. So "left" with a count of 2 is
    // refused. on_call relies on this when it takes a count below 2 as 1. Starting from false
    // refuses a state without a case.
    bool accepted = false;
    switch (post.state) {
        case CallState::Joined:
            accepted = !post.count && !post.reason;
            break;
        case CallState::Left:
            accepted = !post.count;
            break;
        case CallState::Participants:
            accepted = !post.reason && (!post.count || *post.count > 0);
            break;
    }
    if (!accepted)
        return core::AppError("call report: this state does not go with that reason or count");
    return post;
}

// Checks only the shape of the report: which keys it has and their types. What the texts may
// contain is for is_valid to judge.
core::Result<LogPost> LogPost::parse(std::string_view body) {
    auto json = ORVEL_TRY(parse_body(body));
    auto reader = ORVEL_TRY(core::JsonObjectReader::open(json, "log report"));
    LogPost post;
    post.event = ORVEL_TRY(reader.required<std::string>("event"));
    post.strategy = ORVEL_TRY(reader.optional<std::string>("strategy"));
    post.participants = ORVEL_TRY(reader.optional<std::uint32_t>("participants"));
    post.seconds = ORVEL_TRY(reader.optional<std::uint32_t>("seconds"));
    post.version = ORVEL_TRY(reader.optional<std::string>("version"));
    ORVEL_TRY_VOID(reader.finish_no_unknown_keys());
    return post;
}

// Belongs before log_line, which inserts these texts unescaped. The two counts are numbers and
// need no test.
bool LogPost::is_valid() const {
    if (!is_ident(event) || (strategy && !is_ident(*strategy)))
        return false;
    if (version) {
        // "1.2.10" passes, while "1.2b", an empty text or one above 16 bytes does not. A report
        // without a version is fine.
        return !version->empty() && version->size() <= 16 &&
               std::all_of(version->begin(), version->end(),
                           [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
    }
    return true;
}

core::Result<TitlePost> TitlePost::parse(std::string_view body) {
    auto json = ORVEL_TRY(parse_body(body));
    auto reader = ORVEL_TRY(core::JsonObjectReader::open(json, "title report"));
    // The title is kept as sent; clean_title later rejects or shortens it.
    TitlePost post{ORVEL_TRY(reader.required<std::string>("title"))};
    ORVEL_TRY_VOID(reader.finish_no_unknown_keys());
    return post;
}

core::Result<SelfPost> SelfPost::parse(std::string_view body) {
    auto json = ORVEL_TRY(parse_body(body));
    auto reader = ORVEL_TRY(core::JsonObjectReader::open(json, "own name report"));
    SelfPost post{ORVEL_TRY(reader.required<std::string>("self"))};
    ORVEL_TRY_VOID(reader.finish_no_unknown_keys());
    return post;
}

core::Result<SpeakerPost> SpeakerPost::parse(std::string_view body) {
    auto json = ORVEL_TRY(parse_body(body));
    auto reader = ORVEL_TRY(core::JsonObjectReader::open(json, "speaker report"));
    SpeakerPost post;
    post.name = ORVEL_TRY(reader.required<std::string>("name"));
    post.ts_ms = ORVEL_TRY(reader.required<std::int64_t>("tsMs"));
    return post;
}

bool is_ident(std::string_view text) {
    // "tab-closed" passes; "Tab" and "2nd" do not, because the first character must be a
    // lower-case letter. Spaces and line breaks are ruled out as well, so an accepted text cannot
    // split a log line.
    if (text.empty() || text.size() > 32 || text.front() < 'a' || text.front() > 'z')
        return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

std::string log_line(const LogPost& post) {
    // Absent fields leave no trace: the event "joined" with 12 seconds gives "meet-ext: joined
    // seconds=12".
    std::string line = "meet-ext: " + post.event;
    if (post.strategy)
        line += " strategy=" + *post.strategy;
    if (post.participants)
        line += fmt::format(" participants={}", *post.participants);
    if (post.seconds)
        line += fmt::format(" seconds={}", *post.seconds);
    if (post.version)
        line += " v=" + *post.version;
    return line;
}

std::string call_line(const CallPost& post) {
    if (post.state == CallState::Participants) {
        if (!post.count)
            return "meet-ext: call participants=unknown";
        return fmt::format("meet-ext: call participants={}", *post.count);
    }
    if (!post.reason)
        return fmt::format("meet-ext: call {}", call_state_text(post.state));
    // Both words come from the name tables, not from text in the request.
    return fmt::format("meet-ext: call {} reason={}", call_state_text(post.state),
                       reason_text(*post.reason));
}

std::optional<std::string> clean_title(std::string_view title) {
    std::string collapsed = collapse_white_space(title);
    std::string lower = lowercase(collapsed);
    // Tested on the lowered copy, so "Google Meet" and "ABC-defg-hij" are dropped in any case,
    // while the result keeps the capitals it came with. None means that the page showed no title
    // of the meeting's own.
    if (collapsed.empty() || lower == "meet" || lower == "google meet" || is_call_code(lower))
        return std::nullopt;
    std::string kept = first_chars(collapsed, kTitleChars);
    // The cut can fall right after a word and leave its space at the end.
    while (!kept.empty() && kept.back() == ' ')
        kept.pop_back();
    return kept;
}

std::string text_response(int status, std::string_view body) {
    return response(status, "text/plain", body);
}

std::string token_response(const std::string& token) {
    // dump() escapes quotes and backslashes, so the body stays valid JSON whatever ASCII text the
    // token holds.
    return response(200, "application/json", core::Json{{"token", token}}.dump());
}

}  // namespace meet::http
