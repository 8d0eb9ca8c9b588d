// The meeting link's listener: one task on 127.0.0.1:43117 that serves the
// browser extension one connection at a time (read one request, answer it,
// close), within a fixed time per connection and fixed sizes.
#pragma once

#include "core/app.h"
#include "meet/link_http.h"
#include "meet/meet_state.h"

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace meet {

inline constexpr std::chrono::seconds kConnectionTime{5};
inline constexpr std::uint32_t kLogLinesPerWindow = 30;
inline constexpr std::chrono::seconds kLogWindow{60};

// What the listener task reads and writes: the token, MeetState's slots (the
// same objects) and what it calls on the way.
struct MeetLinkContext {
    std::string token;
    SharedSlot<TimelineHandle> timeline;
    SharedSlot<PairingCode> pairing;
    SharedSlot<std::string> self_name;
    SharedSlot<std::string> title;
    std::function<void()> on_paired;
    std::function<void(const std::string& name)> on_self_name;
    std::function<void(const http::CallPost& post)> on_call;
    std::function<void(const std::string& title)> on_title;
};

// At most 30 /log lines a minute reach the log, and apart from them at most
// 30 lines a minute about refused pairings.
class RateLimit {
  public:
    enum class Verdict { Allowed, FirstRefusal, LaterRefusal };
    explicit RateLimit(std::chrono::steady_clock::time_point now) : log_{now}, pairing_{now} {}
    // A /log line.
    Verdict hit(std::chrono::steady_clock::time_point now) { return log_.hit(now); }
    // A line about a refused pairing.
    Verdict pairing_refused(std::chrono::steady_clock::time_point now) { return pairing_.hit(now); }

  private:
    struct Window {
        std::chrono::steady_clock::time_point start;
        std::uint32_t count = 0;
        Verdict hit(std::chrono::steady_clock::time_point now);
    };
    Window log_;
    Window pairing_;
};

// The answer to one complete request (head and body); empty when the
// connection is to be closed without one.
std::string answer_request(const MeetLinkContext& context, RateLimit& rate,
                           const http::RequestHead& head, std::string_view body);

// Reads one request from the connection and answers it. An I/O error comes
// back as its text.
asio::awaitable<std::optional<std::string>> handle_connection(asio::ip::tcp::socket& socket,
                                                              const MeetLinkContext& context,
                                                              RateLimit& rate);

// The task: binds the port and serves for ever; ends when binding fails.
asio::awaitable<void> serve(std::shared_ptr<const MeetLinkContext> context);

// Starts the listener task unless one runs; without a token it logs why and
// starts nothing.
void ensure_listener(MeetState& state, core::App& app);

}  // namespace meet
