#include "connection.h"

#include "http_request.h"
#include "http_response.h"
#include "load_options.h"
#include "multipart.h"
#include "request_error.h"
#include "text.h"
#include "transcribe_options.h"
#include "transcription.h"
#include "whisper_worker.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace kesto {
namespace {

constexpr RequestLimits kLimits{64 * 1024, (std::size_t{2} << 30) - 1};

// Whether the peer has closed its side (or the connection failed); bytes it
// still sends do not count.
bool peer_closed(int fd) {
    char byte;
    ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) {
        return true;
    }
    return n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
}

// A Host field naming this machine's loopback interface, with or without a
// port, and nothing else. Any other name means the request was aimed at
// another site (a page that rebinds its name to 127.0.0.1).
bool is_loopback_host(std::string_view host) {
    std::string text = ascii_lower(host);
    for (std::string_view name : {"127.0.0.1", "localhost", "[::1]"}) {
        if (!std::string_view(text).starts_with(name)) {
            continue;
        }
        std::string_view rest = std::string_view(text).substr(name.size());
        if (rest.empty()) {
            return true;
        }
        std::string_view port = rest.substr(1);
        return rest.front() == ':' && !port.empty() && port.size() <= 5 &&
               std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
    }
    return false;
}

// Requests from web pages carry an Origin field; this engine serves only the
// local application, whose requests name a loopback host in exactly one Host
// field. Checked on the head, before any body is read.
void check_caller(const HttpRequest& request) {
    if (request.header("origin")) {
        throw RequestError(403, "forbidden", "requests from web pages are refused");
    }
    auto hosts = std::count_if(request.headers.begin(), request.headers.end(),
                               [](const auto& field) { return field.first == "host"; });
    if (hosts != 1) {
        throw RequestError(400, "bad_request", "a request must have exactly one Host field");
    }
    if (!is_loopback_host(*request.header("host"))) {
        throw RequestError(403, "forbidden", "requests for another host are refused");
    }
}

void require_post(const HttpRequest& request) {
    if (request.method != "POST") {
        throw RequestError(405, "method_not_allowed", request.path + " takes POST requests");
    }
}

void handle_load(int fd, const HttpRequest& request, WhisperWorker& worker) {
    worker.load(parse_load_body(request.body));
    write_all(fd, json_response(200, R"({"status":"loaded"})"));
}

// Relays the transcription's events to the client until it finishes or the
// client leaves. Throws the worker's refusal before the stream opens.
void relay(int fd, Transcription& transcription) {
    bool head_sent = false;
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN | POLLRDHUP, 0}, {transcription.wake_fd(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (fds[1].revents != 0) {
            Transcription::Update update = transcription.take();
            if (update.refusal) {
                throw *update.refusal;
            }
            if (update.stream_open && !head_sent) {
                if (!write_all(fd, stream_head())) {
                    return;
                }
                head_sent = true;
            }
            for (const std::string& line : update.lines) {
                if (!write_all(fd, chunk(line))) {
                    return;
                }
            }
            if (update.finished) {
                if (head_sent) {
                    write_all(fd, kLastChunk);
                }
                return;
            }
        }
        if (fds[0].revents != 0) {
            if (peer_closed(fd)) {
                return;
            }
            char scratch[4096];
            [[maybe_unused]] ssize_t n = ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
        }
    }
}

void handle_transcription(int fd, HttpRequest& request, WhisperWorker& worker) {
    auto content_type = request.header("content-type");
    if (!content_type) {
        throw RequestError(415, "unsupported_media_type", "expected a multipart/form-data body");
    }
    TranscribeOptions options =
        parse_transcribe_form(parse_form(request.body, form_boundary(*content_type)));
    std::string().swap(request.body);

    auto transcription =
        std::make_shared<Transcription>(std::move(options), [fd] { return peer_closed(fd); });
    if (!worker.submit(transcription)) {
        throw RequestError(503, "busy", "another transcription is running");
    }
    // However the relay ends, the worker lets go of the transcription before
    // this connection closes its socket.
    struct Release {
        Transcription& transcription;
        ~Release() {
            transcription.cancel();
            transcription.wait_finished();
        }
    } release{*transcription};
    relay(fd, *transcription);
}

// Closes after the peer has read the answer: unread request bytes would
// otherwise make the close reset the connection and lose the answer.
void close_gracefully(int fd) {
    ::shutdown(fd, SHUT_WR);
    timeval timeout{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    char scratch[16 * 1024];
    std::size_t drained = 0;
    while (drained < (std::size_t{1} << 20)) {
        ssize_t n = ::recv(fd, scratch, sizeof scratch, 0);
        if (n <= 0) {
            break;
        }
        drained += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

}  // namespace

void serve_connection(int fd, WhisperWorker& worker, const std::function<void()>& request_read) {
    try {
        HttpRequest request;
        try {
            request = read_request(fd, kLimits, check_caller);
        } catch (...) {
            request_read();
            throw;
        }
        request_read();
        if (request.path == "/v1/models/load") {
            require_post(request);
            handle_load(fd, request, worker);
        } else if (request.path == "/v1/audio/transcriptions") {
            require_post(request);
            handle_transcription(fd, request, worker);
        } else {
            throw RequestError(404, "not_found", "no such endpoint: " + request.path);
        }
    } catch (const RequestError& error) {
        write_all(fd, json_response(error.status(), error_body(error.code(), error.what())));
    } catch (const ConnectionClosed&) {
    } catch (const std::exception& error) {
        write_all(fd, json_response(500, error_body("internal_error", error.what())));
    }
    close_gracefully(fd);
}

}  // namespace kesto
