/*
 * Reads one request in stages from a socket: buffer until the empty line, parse the head, let the
 * caller refuse it, settle how the body is framed, then read the body. SocketReader holds bytes
 * that arrive past the head, so the body must be taken through the same reader. A process-wide
 * atomic counter limits the body bytes being read by all connections. Failures leave as
 * exceptions: RequestError where the client can be given an answer, ConnectionClosed where the
 * connection is of no more use.
 */
#include "http_request.h"

#include "http_response.h"
#include "request_error.h"
#include "text.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

namespace kesto {
namespace {

constexpr std::size_t kMaxChunkLine = 4096;

bool is_token_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

RequestError bad_request(const std::string& message) {
    return RequestError(400, "bad_request", message);
}

// Splits off the next line (without its CRLF or bare LF).
std::string_view next_line(std::string_view& text) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a line feed takes all that is left, so loops over the head come to an
    // end.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    return line;
}

// Body bytes held by all connections still reading their requests.
std::atomic<std::size_t> buffered_body_bytes{0};

RequestError too_large() {
    return RequestError(413, "payload_too_large", "the request body is too large");
}

// This request's share of the body budget, given back when it is read (the
// request then owns its body) or given up.
class BodyReservation {
  public:
    explicit BodyReservation(std::size_t budget) : budget_(budget) {}
    ~BodyReservation() { buffered_body_bytes.fetch_sub(held_); }
    BodyReservation(const BodyReservation&) = delete;
    BodyReservation& operator=(const BodyReservation&) = delete;

    void reserve(std::size_t bytes) {
        // Added first and checked afterwards, so two connections cannot both pass on the same
        // remaining room. On refusal the bytes go back here and `held_` stays as it was, so the
        // destructor does not return them a second time.
        std::size_t before = buffered_body_bytes.fetch_add(bytes);
        if (before + bytes > budget_) {
            buffered_body_bytes.fetch_sub(bytes);
            throw RequestError(503, "busy", "other requests hold too much data; try again later");
        }
        held_ += bytes;
    }

  private:
    std::size_t budget_;
    std::size_t held_ = 0;
};

// Buffered reads from a socket; a read error, a stall or the request's
// deadline ends the request.
class SocketReader {
  public:
    SocketReader(int fd, std::chrono::steady_clock::time_point deadline)
        : fd_(fd), deadline_(deadline) {}

    // Appends at least one byte to the buffer; false at end of stream.
    bool fill() {
        char chunk[64 * 1024];
        for (;;) {
            // The deadline is a fixed point in time and is checked again on each round, so a
            // client that sends a few bytes now and then cannot extend it.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline_ - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                throw ConnectionClosed();
            }
            pollfd watch{fd_, POLLIN, 0};
            // Capping the wait at a minute keeps the value within poll's int; a longer deadline
            // just takes more rounds.
            int ready =
                ::poll(&watch, 1, static_cast<int>(std::min<long long>(left.count(), 60000)));
            if (ready < 0 && errno != EINTR) {
                throw ConnectionClosed();
            }
            // Zero is a timeout and a negative value here is an interrupted call; both go back to
            // the deadline check.
            if (ready <= 0) {
                continue;
            }
            ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n > 0) {
                buffer_.append(chunk, static_cast<std::size_t>(n));
                return true;
            }
            if (n == 0) {
                return false;
            }
            if (errno != EINTR) {
                throw ConnectionClosed();
            }
        }
    }

    std::string& buffer() { return buffer_; }

    // Takes `count` bytes from the front of the buffer, reading as needed.
    void take(std::size_t count, std::string& out) {
        // Moves out whatever is buffered, then refills. With 10 bytes unread and a count of 25, 10
        // are appended, 15 remain, and fill runs until the buffer has at least 15. Clearing the
        // buffer each time keeps a large body from being held twice. The stream ending early means
        // an incomplete body, hence the exception.
        while (buffer_.size() - pos_ < count) {
            out.append(buffer_, pos_, std::string::npos);
            count -= buffer_.size() - pos_;
            buffer_.clear();
            pos_ = 0;
            if (!fill()) {
                throw ConnectionClosed();
            }
        }
        out.append(buffer_, pos_, count);
        pos_ += count;
    }

    // Takes one CRLF- or LF-terminated line of at most `max` bytes.
    std::string take_line(std::size_t max) {
        for (;;) {
            std::size_t end = buffer_.find('\n', pos_);
            if (end != std::string::npos) {
                std::string line = buffer_.substr(pos_, end - pos_);
                pos_ = end + 1;
                if (!line.empty() && line.back() == '\r') {
                    line.pop_back();
                }
                return line;
            }
            // Reached only while no line feed is buffered, so it stops a line that never ends from
            // growing the buffer.
            if (buffer_.size() - pos_ > max) {
                throw bad_request("chunk framing line too long");
            }
            if (!fill()) {
                throw ConnectionClosed();
            }
        }
    }

    // Moves past bytes that were examined through buffer(); `count` must not exceed what is
    // unread, because the size subtractions in the other methods rely on pos_ staying within the
    // buffer.
    void skip(std::size_t count) { pos_ += count; }

  private:
    int fd_;
    std::chrono::steady_clock::time_point deadline_;
    std::string buffer_;
    std::size_t pos_ = 0;
};

std::size_t parse_content_length(std::string_view text) {
    // Eighteen decimal digits stay below 10^18, so the sum below cannot overflow a 64-bit size.
    // Signs and blanks are refused along with other non-digits.
    if (text.empty() || text.size() > 18) {
        throw bad_request("invalid Content-Length");
    }
    std::size_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            throw bad_request("invalid Content-Length");
        }
        value = value * 10 + static_cast<std::size_t>(c - '0');
    }
    return value;
}

std::size_t parse_chunk_size(std::string_view line) {
    // Drops chunk extensions: "1a;name=x" is read as "1a", which is 26.
    line = trim(line.substr(0, line.find(';')));
    // Fifteen hex digits are 60 bits, which fit a 64-bit size without an overflow check in the
    // loop.
    if (line.empty() || line.size() > 15) {
        throw bad_request("invalid chunk size");
    }
    std::size_t value = 0;
    for (char c : line) {
        int digit = (c >= '0' && c <= '9')   ? c - '0'
                    : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                    : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                             : -1;
        if (digit < 0) {
            throw bad_request("invalid chunk size");
        }
        value = value * 16 + static_cast<std::size_t>(digit);
    }
    return value;
}

void read_chunked_body(SocketReader& reader, const RequestLimits& limits,
                       BodyReservation& reservation, std::string& body) {
    for (;;) {
        std::size_t size = parse_chunk_size(reader.take_line(kMaxChunkLine));
        if (size == 0) {
            break;
        }
        // Compared by subtraction so that a huge size cannot wrap a sum. It cannot go below zero,
        // as each earlier chunk passed this same check: with a limit of 100 and 90 bytes read, 10
        // more are accepted and 11 refused.
        if (size > limits.max_body_bytes - body.size()) {
            throw too_large();
        }
        reservation.reserve(size);
        reader.take(size, body);
        // The line end after the data belongs to the framing. Anything before it means the stated
        // size was wrong and the next size line could not be found reliably.
        if (!reader.take_line(kMaxChunkLine).empty()) {
            throw bad_request("chunk data longer than its size");
        }
    }
    // Trailer fields are read and ignored.
    while (!reader.take_line(kMaxChunkLine).empty()) {
    }
}

}  // namespace

std::optional<std::string_view> HttpRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (key == name) {
            return std::string_view(value);
        }
    }
    return std::nullopt;
}

HttpRequest parse_request_head(std::string_view head) {
    HttpRequest request;
    std::string_view line = next_line(head);
    std::size_t first = line.find(' ');
    std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    // Exactly two spaces are allowed. "GET /a?b HTTP/1.1" has them at 3 and 8, giving the target
    // "/a?b" and, further down, the path "/a".
    if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos) {
        throw bad_request("malformed request line");
    }
    request.method = std::string(line.substr(0, first));
    std::string_view target = line.substr(first + 1, second - first - 1);
    request.version = std::string(line.substr(second + 1));
    if (request.method.empty() || target.empty() || target.front() != '/') {
        throw bad_request("malformed request line");
    }
    for (char c : request.method) {
        if (!is_token_char(c)) {
            throw bad_request("malformed request line");
        }
    }
    if (request.version != "HTTP/1.1" && request.version != "HTTP/1.0") {
        throw RequestError(505, "http_version_not_supported", "only HTTP/1.0 and 1.1 are served");
    }
    request.path = std::string(target.substr(0, target.find('?')));

    while (!head.empty()) {
        line = next_line(head);
        if (line.empty()) {
            continue;
        }
        if (line.front() == ' ' || line.front() == '\t') {
            throw bad_request("folded header lines are not accepted");
        }
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) {
            throw bad_request("malformed header line");
        }
        std::string_view name = line.substr(0, colon);
        // A blank before the colon is refused here too, since a space is no token character.
        for (char c : name) {
            if (!is_token_char(c)) {
                throw bad_request("malformed header line");
            }
        }
        // Names are lowered here because header() compares them exactly. Repeated fields are all
        // kept, in order.
        request.headers.emplace_back(ascii_lower(name), std::string(trim(line.substr(colon + 1))));
    }
    return request;
}

HttpRequest read_request(int fd, const RequestLimits& limits,
                         const std::function<void(const HttpRequest&)>& check_head) {
    SocketReader reader(fd, std::chrono::steady_clock::now() + limits.deadline);
    std::string& buffer = reader.buffer();
    std::size_t head_end = std::string::npos;
    std::size_t body_start = 0;
    for (;;) {
        std::size_t crlf = buffer.find("\r\n\r\n");
        std::size_t lf = buffer.find("\n\n");
        // The earlier of the two endings wins, because the other may be part of the body.
        if (crlf != std::string::npos && (lf == std::string::npos || crlf < lf)) {
            head_end = crlf;
            body_start = crlf + 4;
            break;
        }
        if (lf != std::string::npos) {
            head_end = lf;
            body_start = lf + 2;
            break;
        }
        if (buffer.size() > limits.max_head_bytes) {
            throw RequestError(431, "header_too_large", "the request head is too large");
        }
        if (!reader.fill()) {
            throw ConnectionClosed();
        }
    }
    // The check in the loop is skipped once the ending is found, and one fill may bring up to 64
    // KiB. With the default limit of 65536, a buffer of 65000 bytes may grow to reveal a head of
    // 70000, which is refused here.
    if (head_end > limits.max_head_bytes) {
        throw RequestError(431, "header_too_large", "the request head is too large");
    }

    HttpRequest request = parse_request_head(std::string_view(buffer).substr(0, head_end));
    reader.skip(body_start);
    // A caller to refuse is refused before its body is read.
    if (check_head) {
        check_head(request);
    }

    auto transfer_encoding = request.header("transfer-encoding");
    auto content_length = request.header("content-length");
    // Repeated lengths are accepted only when their text is identical: "5" twice passes, "5" and
    // "05" do not.
    for (const auto& [name, value] : request.headers) {
        if (name == "content-length" && content_length && value != *content_length) {
            throw bad_request("conflicting Content-Length fields");
        }
    }
    // Each field gives its own answer to where the body ends, so the pair is refused rather than
    // ranked.
    if (transfer_encoding && content_length) {
        throw bad_request("both Transfer-Encoding and Content-Length given");
    }
    if (transfer_encoding && ascii_lower(*transfer_encoding) != "chunked") {
        throw RequestError(501, "not_implemented", "only the chunked transfer coding is accepted");
    }
    std::size_t length = content_length ? parse_content_length(*content_length) : 0;
    if (length > limits.max_body_bytes) {
        throw too_large();
    }

    // Lives until the function returns or throws, so the share is given back either way. A stated
    // length is reserved whole before any "100 Continue", so a busy server refuses before inviting
    // the body; chunked bodies reserve chunk by chunk.
    BodyReservation reservation(limits.buffered_budget);
    if (!transfer_encoding) {
        reservation.reserve(length);
    }
    auto expect = request.header("expect");
    if (expect && ascii_lower(*expect) == "100-continue" && (transfer_encoding || length > 0)) {
        write_all(fd, "HTTP/1.1 100 Continue\r\n\r\n");
    }
    if (transfer_encoding) {
        read_chunked_body(reader, limits, reservation, request.body);
    } else {
        // Grown as bytes arrive beyond this, not on the word of the header.
        request.body.reserve(std::min<std::size_t>(length, 64 << 20));
        reader.take(length, request.body);
    }
    return request;
}

}  // namespace kesto
