// One HTTPS request to an outside host (the update feed and installer, the
// maker's feedback service), run by libcurl on the calling thread: callers
// run it on the runtime's blocking pool. HTTPS only, redirects too; proxies
// as the environment sets them; the system's certificate store unless a
// certificate file is given (tests trust their own that way).
#pragma once

#include "core/app.h"
#include "core/error.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace desktop::https {

struct Request {
    std::string url;
    // POSTed as application/json when set; a GET otherwise.
    std::optional<std::string> json_body;
    // The whole request, connection to last byte; zero: no limit.
    std::chrono::milliseconds timeout{0};
    // Less than one byte a second for this long ends the transfer.
    std::chrono::seconds stall_time{30};
    long max_redirects = 10;
    std::optional<std::filesystem::path> ca_file;
    // Each chunk of a successful (2xx) answer's body with the announced
    // length, if any; an error stops the transfer with that error. Without
    // it the body is collected into Response::body.
    std::function<core::Result<void>(std::string_view chunk, std::optional<std::uint64_t> length)>
        on_chunk;
    // Asked about once a second and with every chunk; true ends the transfer
    // with an error.
    std::function<bool()> abandoned;
};

// Whether the application is quitting: its runtime has begun to stop. Every
// request of the desktop services is abandoned then.
std::function<bool()> abandoned_at_quit(core::App& app);

// The certificates trusted beyond the system's store: managed on the
// application handle by tests only, which trust their own loopback server.
struct Trust {
    std::optional<std::filesystem::path> ca_file;
};

struct Response {
    long status = 0;
    std::optional<std::uint64_t> content_length;
    std::string body;
};

// The final answer (after redirects). A transfer that fails (no connection,
// time-out, TLS, a redirect loop, an answer cut short) is an error with
// libcurl's text, or the on_chunk error that stopped it, or says that it was
// abandoned.
core::Result<Response> perform(const Request& request);

}  // namespace desktop::https
