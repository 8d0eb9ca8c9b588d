// The meeting link's small HTTP/1.1 protocol with the browser extension: the
// request head, the report bodies (strict JSON), their checks and log texts,
// and the answers with their cross-origin headers.
#pragma once

#include "core/error.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace meet::http {

inline constexpr std::uint16_t kPort = 43117;
inline constexpr std::size_t kReadChunk = 1'024;
inline constexpr std::size_t kHeadLimit = 8'192;
inline constexpr std::size_t kBodyLimit = 16'384;
inline constexpr std::size_t kTitleChars = 120;
// The web origin of the call pages the extension reports from.
inline constexpr std::string_view kMeetOrigin = "https://meet.google.com";

// --- Request head ---------------------------------------------------------

struct RequestHead {
    std::string method;
    std::string target;
    std::string version;
    std::uint64_t content_length = 0;
    // Every Host header's value, trimmed; the request is served only with
    // exactly one naming the listener.
    std::vector<std::string> hosts;
    // Every Origin header's value, trimmed.
    std::vector<std::string> origins;
};

// Where the blank line that ends the head starts, once the buffer holds it.
std::optional<std::size_t> find_head_end(std::string_view buffer);

// The head (the bytes before the blank line); none for a malformed request
// line, which is closed without an answer.
std::optional<RequestHead> parse_head(std::string_view head);

// Whether the request names the listener itself as its host, so a page that
// reached 127.0.0.1 through a name of its own (DNS rebinding) is refused.
bool is_own_host(const RequestHead& head);

// Whether the request comes from a web page the browser shows: an Origin of
// the schemes http, https or file, or the opaque "null" of a sandboxed or
// local page. The browser extension's requests carry its own extension
// origin (or none), which a page cannot send.
bool is_from_web_page(const RequestHead& head);

// The target up to its first "?".
std::string_view path_of(std::string_view target);

// Whether the query's first pair named "token" carries exactly this token
// (no percent-decoding), compared in constant time.
bool has_token(std::string_view target, std::string_view token);

// --- Report bodies ----------------------------------------------------------

enum class CallState { Joined, Left, Participants };
enum class CallEndReason { Explicit, TabClosed, ControlsGone, Ambiguous };

std::string_view call_state_text(CallState state);
std::string_view reason_text(CallEndReason reason);

struct PairPost {
    std::string code;
    static core::Result<PairPost> parse(std::string_view body);
};

struct CallPost {
    CallState state = CallState::Joined;
    std::int64_t ts_ms = 0;
    std::optional<CallEndReason> reason;
    std::optional<std::uint32_t> count;
    // Also refuses the combinations of state, reason and count that mean
    // nothing.
    static core::Result<CallPost> parse(std::string_view body);
};

struct LogPost {
    std::string event;
    std::optional<std::string> strategy;
    std::optional<std::uint32_t> participants;
    std::optional<std::uint32_t> seconds;
    std::optional<std::string> version;
    static core::Result<LogPost> parse(std::string_view body);
    bool is_valid() const;
};

struct TitlePost {
    std::string title;
    static core::Result<TitlePost> parse(std::string_view body);
};

struct SelfPost {
    std::string self;
    static core::Result<SelfPost> parse(std::string_view body);
};

struct SpeakerPost {
    std::string name;
    std::int64_t ts_ms = 0;
    static core::Result<SpeakerPost> parse(std::string_view body);
};

// 1 to 32 characters: a-z first, then a-z, 0-9 or "-".
bool is_ident(std::string_view text);

std::string log_line(const LogPost& post);
std::string call_line(const CallPost& post);

// The title as kept (white space collapsed, at most 120 characters), or none
// when it is empty or only names the call service or the call's code.
std::optional<std::string> clean_title(std::string_view title);

// --- Answers ---------------------------------------------------------------------

// The whole answer: status line, the cross-origin headers, Content-Type,
// Content-Length, "Connection: close", a blank line and the body. Statuses
// 204, 400, 403, 404 and 405 are text/plain.
std::string text_response(int status, std::string_view body);
// 200 with {"token": ...}.
std::string token_response(const std::string& token);

}  // namespace meet::http
