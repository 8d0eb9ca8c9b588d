/*
 * Runs the local server through which the browser extension pairs and reports calls, titles,
 * speakers and log events. ensure_listener fills a context with the slots of MeetState and its
 * callbacks and spawns serve, which binds the port and takes connections one after another.
 * handle_connection gathers head and body, answer_request checks them and picks a handler by path,
 * and the handler parses the body, acts on it and returns the response text. One RateLimit lives
 * in serve, so its counts span connections, and it needs no lock because connections do not
 * overlap.
 */
#include "meet/link_listener.h"

#include "core/log.h"
#include "core/panic.h"
#include "core/unicode.h"
#include "meet/auto_start.h"
#include "meet/link_pairing.h"
#include "meet/link_socket.h"
#include "meet/meet_text.h"
#include "meet/meet_token.h"

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <array>

namespace meet {

namespace {

constexpr const char* kLinkListenerLog = "halvorn::meet::listener";
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Upper-cases the request's letters only, so expected must be given in upper case: "post" matches
// "POST". The size test comes first because std::equal reads as many characters from expected as
// method has.
bool method_is(std::string_view method, std::string_view expected) {
    return method.size() == expected.size() &&
           std::equal(method.begin(), method.end(), expected.begin(), [](char a, char b) {
               return (a >= 'a' && a <= 'z' ? char(a - 'a' + 'A') : a) == b;
           });
}

std::string no_content() {
    return http::text_response(204, "");
}
std::string bad_request() {
    return http::text_response(400, "bad request");
}
std::string forbidden() {
    return http::text_response(403, "forbidden");
}

// Logs a refused pairing unless too many came within the minute.
void log_refused_pairing(RateLimit& rate, std::string_view line) {
    switch (rate.pairing_refused(Clock::now())) {
        case RateLimit::Verdict::Allowed:
            LOG_INFO(kLinkListenerLog, "{}", line);
            break;
        case RateLimit::Verdict::FirstRefusal:
            LOG_INFO(kLinkListenerLog,
                     "meet-ext: refused pairings rate-limited (over {} lines a minute)",
                     kLogLinesPerWindow);
            break;
        case RateLimit::Verdict::LaterRefusal:
            break;
    }
}

// A web page that reached the listener never pairs, and its tries do not
// count against the code the user is about to type.
std::string post_pair(const MeetLinkContext& context, RateLimit& rate,
                      const http::RequestHead& head, std::string_view body) {
    if (http::is_from_web_page(head)) {
        log_refused_pairing(rate, "meet-ext: pairing from a web page refused");
        return forbidden();
    }
    // A body that does not parse is answered here, before the code check, so it does not reach
    // check_pairing_code.
    auto post = http::PairPost::parse(body);
    if (!post)
        return bad_request();
    if (!check_pairing_code(*context.pairing, post->code, Clock::now())) {
        log_refused_pairing(rate, "meet-ext: pairing code refused");
        return http::text_response(403, "code not accepted");
    }
    LOG_INFO(kLinkListenerLog, "meet-ext: paired");
    if (context.on_paired)
        context.on_paired();
    return http::token_response(context.token);
}

std::string post_call(const MeetLinkContext& context, std::string_view body) {
    auto post = http::CallPost::parse(body);
    if (!post)
        return bad_request();
    LOG_INFO(kLinkListenerLog, "{}", http::call_line(*post));
    // Joined and Left drop the stored title, so a title from one call is not carried into the
    // next; a participant count leaves it in place. The slot's lock ends with this block, before
    // on_call runs.
    if (post->state != http::CallState::Participants) {
        auto title = context.title->lock();
        if (!title.poisoned())
            title->reset();
    }
    if (context.on_call)
        context.on_call(*post);
    return no_content();
}

std::string post_log(const MeetLinkContext&, RateLimit& rate, std::string_view body) {
    auto post = http::LogPost::parse(body);
    // Invalid posts are turned away before rate.hit, so they use up none of the minute's lines. A
    // valid post over the limit still gets 204, and the extension sees no difference.
    if (!post || !post->is_valid())
        return bad_request();
    switch (rate.hit(Clock::now())) {
        case RateLimit::Verdict::Allowed:
            LOG_INFO(kLinkListenerLog, "{}", http::log_line(*post));
            break;
        case RateLimit::Verdict::FirstRefusal:
            LOG_INFO(kLinkListenerLog, "meet-ext: rate-limited (over {} lines a minute)",
                     kLogLinesPerWindow);
            break;
        case RateLimit::Verdict::LaterRefusal:
            break;
    }
    return no_content();
}

// Takes the handle out under the slot's lock and releases that lock on return, so callers lock the
// timeline itself without holding the slot. Null means no timeline is set or the slot is poisoned.
TimelineHandle current(const MeetLinkContext& context) {
    auto slot = context.timeline->lock();
    if (slot.poisoned())
        return nullptr;
    return slot->value_or(nullptr);
}

std::string post_title(const MeetLinkContext& context, std::string_view body) {
    auto post = http::TitlePost::parse(body);
    if (!post)
        return bad_request();
    auto title = http::clean_title(post->title);
    if (!title)
        return bad_request();
    // Logs the length and not the title's text.
    LOG_INFO(kLinkListenerLog, "meet-ext: meeting title received ({} chars)",
             core::unicode::code_points(*title));
    {
        auto slot = context.title->lock();
        if (slot.poisoned())
            return no_content();
        *slot = *title;
    }
    // The title is already in its slot here, so it is kept even when there is no timeline yet.
    // on_title runs only if a timeline exists and set_title returns true, and by then both locks
    // are released.
    bool changed = false;
    if (auto timeline = current(context)) {
        auto held = timeline->lock();
        changed = !held.poisoned() && held->set_title(*title);
    }
    if (changed && context.on_title)
        context.on_title(*title);
    return no_content();
}

std::string post_speaker(const MeetLinkContext& context, std::string_view body) {
    // The path serves two body shapes, told apart by parsing: a body that parses as SelfPost is
    // finished in this block, and anything else must parse as SpeakerPost or gets 400.
    if (auto self = http::SelfPost::parse(body)) {
        std::string name = trimmed_name(self->self, kNameChars);
        if (name.empty())
            return no_content();
        auto slot = context.self_name->lock();
        // A repeated name ends here, so the log line and on_self_name happen only when the name
        // changes. The callback runs with this lock held and before the move below, which leaves
        // name without a dependable value.
        if (slot.poisoned() || *slot == name)
            return no_content();
        LOG_INFO(kLinkListenerLog, "meet-ext: self name received");
        if (context.on_self_name)
            context.on_self_name(name);
        *slot = std::move(name);
        return no_content();
    }
    auto speaker = http::SpeakerPost::parse(body);
    if (!speaker)
        return bad_request();
    if (auto timeline = current(context)) {
        auto held = timeline->lock();
        if (!held.poisoned())
            held->push(speaker->name, speaker->ts_ms);
    }
    return no_content();
}

// Reads once into the buffer; false at the end of the stream. An error other
// than the end is thrown as asio::system_error.
asio::awaitable<bool> read_more(tcp::socket& socket, std::string& buffer) {
    std::array<char, http::kReadChunk> chunk;
    // as_tuple hands the error back as a value instead of throwing, so the end of the stream can
    // be told from a real failure. The bytes that arrived are appended before the error is looked
    // at.
    auto [error, n] = co_await socket.async_read_some(
        asio::buffer(chunk), asio::experimental::as_tuple(asio::use_awaitable));
    buffer.append(chunk.data(), n);
    if (error == asio::error::eof)
        co_return false;
    if (error)
        throw asio::system_error(error);
    co_return true;
}

}  // namespace

RateLimit::Verdict RateLimit::Window::hit(Clock::time_point now) {
    // The window starts anew at the first hit 60 whole seconds or more after its start, not on a
    // fixed tick; 59.9 seconds is cut to 59 and still counts in the old one.
    if (now >= start &&
        std::chrono::duration_cast<std::chrono::seconds>(now - start) >= kLogWindow) {
        start = now;
        count = 1;
        return Verdict::Allowed;
    }
    // Stops at the maximum instead of wrapping to 0, which would let lines through again inside
    // the same window.
    if (count < UINT32_MAX)
        ++count;
    if (count <= kLogLinesPerWindow)
        return Verdict::Allowed;
    // With a limit of 30, hits 1 to 30 are Allowed, hit 31 is FirstRefusal, which callers turn
    // into one notice, and hit 32 onwards is LaterRefusal, which they pass over in silence.
    return count == kLogLinesPerWindow + 1 ? Verdict::FirstRefusal : Verdict::LaterRefusal;
}

std::string answer_request(const MeetLinkContext& context, RateLimit& rate,
                           const http::RequestHead& head, std::string_view body) {
    if (!http::is_own_host(head))
        return forbidden();
    // Answered before the path and token checks, so a browser's preflight gets the cross-origin
    // headers without having to carry the token.
    if (method_is(head.method, "OPTIONS"))
        return no_content();
    if (!method_is(head.method, "POST"))
        return http::text_response(405, "method not allowed");
    std::string_view path = http::path_of(head.target);
    // Pairing must come before the token check, since its answer is what hands the token to the
    // extension.
    if (path == "/pair")
        return post_pair(context, rate, head, body);
    if (path != "/call" && path != "/log" && path != "/title" && path != "/speaker")
        return http::text_response(404, "not found");
    if (!http::has_token(head.target, context.token))
        return forbidden();
    if (path == "/call")
        return post_call(context, body);
    if (path == "/log")
        return post_log(context, rate, body);
    if (path == "/title")
        return post_title(context, body);
    return post_speaker(context, body);
}

asio::awaitable<std::optional<std::string>> handle_connection(tcp::socket& socket,
                                                              const MeetLinkContext& context,
                                                              RateLimit& rate) {
    try {
        std::string buffer;
        std::optional<std::size_t> head_end;
        while (!head_end) {
            if (!co_await read_more(socket, buffer))
                co_return std::nullopt;
            // The whole buffer is searched again after each read, so a blank line split across two
            // reads is still found.
            if (buffer.size() >= 4)
                head_end = http::find_head_end(buffer);
            // Tested after the search, so a head completed by the latest read is accepted. Without
            // an end, 8192 bytes may still grow and 8193 close the connection, which keeps the
            // buffer to at most 8192 + 1024 bytes.
            if (!head_end && buffer.size() > http::kHeadLimit)
                co_return std::nullopt;
        }
        auto head = http::parse_head(std::string_view(buffer).substr(0, *head_end));
        if (!head || head->content_length > http::kBodyLimit)
            co_return std::nullopt;
        // Skips the four bytes of the blank line and keeps what was read past it. With head_end at
        // 200 and 1024 bytes buffered, the body starts at 204 and already has 820 bytes.
        std::string body = buffer.substr(*head_end + 4);
        bool open = true;
        // If the peer stops sending early, the loop ends and the short body goes on to the
        // handler's parser. Bytes beyond the declared length are cut off below, as one connection
        // carries one request.
        while (open && body.size() < head->content_length)
            open = co_await read_more(socket, body);
        if (body.size() > head->content_length)
            body.resize(head->content_length);

        std::string response = answer_request(context, rate, *head, body);
        co_await asio::async_write(socket, asio::buffer(response), asio::use_awaitable);
        std::error_code shut;
        socket.shutdown(tcp::socket::shutdown_send, shut);
        // not_connected means the peer has already gone after the answer was written, so it is not
        // reported as an error.
        if (shut && shut != asio::error::not_connected)
            co_return shut.message();
        co_return std::nullopt;
    } catch (const asio::system_error& failure) {
        co_return failure.code().message();
    }
}

// The context is taken by value so that the coroutine's frame keeps it alive for as long as the
// task runs.
asio::awaitable<void> serve(std::shared_ptr<const MeetLinkContext> context) {
    using namespace asio::experimental::awaitable_operators;
    auto executor = co_await asio::this_coro::executor;
    tcp::acceptor acceptor(executor);
    if (auto bound = open_link_acceptor(acceptor, http::kPort)) {
        LOG_WARN(kLinkListenerLog,
                 "meet-link listener could not bind 127.0.0.1:{} (participant names unavailable "
                 "until it can): {}",
                 http::kPort, bound.message());
        co_return;
    }
    LOG_INFO(kLinkListenerLog, "meet-link listener ready on http://127.0.0.1:{}", http::kPort);
    RateLimit rate(Clock::now());
    while (true) {
        auto [accept_error, socket] = co_await accept_link_connection(acceptor);
        if (accept_error) {
            LOG_WARN(kLinkListenerLog, "meet-link accept failed: {}", accept_error.message());
            // Without the pause, an accept error that persists would make this loop spin and flood
            // the log.
            asio::steady_timer pause(executor, kAcceptPause);
            co_await pause.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
            continue;
        }
        asio::steady_timer deadline(executor, kConnectionTime);
        auto handled = handle_connection(socket, *context, rate);
        auto expired = deadline.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
        // Both operations start here, and the first to finish cancels the other. Index 0 is the
        // handler's result and index 1 the timer, so a slow peer holds up the next connection for
        // about five seconds at most.
        auto outcome = co_await (std::move(handled) || std::move(expired));
        if (outcome.index() == 1) {
            LOG_DEBUG(kLinkListenerLog, "meet-link connection timed out");
        } else if (auto error = std::get<0>(outcome)) {
            LOG_DEBUG(kLinkListenerLog, "meet-link connection error: {}", *error);
        }
        std::error_code ignored;
        socket.close(ignored);
    }
}

void ensure_listener(MeetState& state, core::App& app) {
    std::lock_guard held(state.listener_mutex);
    // A listener that has ended, for example because the port could not be bound, is replaced, so
    // calling again is how binding is retried. The mutex keeps two callers from both starting one.
    if (state.listener && !state.listener->finished->load())
        return;
    auto token = link_token();
    if (!token) {
        LOG_WARN(kLinkListenerLog, "meet-link token unavailable, listener not started: {}",
                 token.error().chain());
        return;
    }
    auto context = std::make_shared<MeetLinkContext>();
    context->token = std::move(token).value();
    context->timeline = state.timeline;
    context->pairing = state.pairing;
    context->self_name = state.self_name;
    context->title = state.title;
    // The callbacks hold app by reference, so app must outlive the listener task.
    context->on_paired = [&app] { emit_paired(app); };
    context->on_self_name = [&app](const std::string& name) { emit_self_name(app, name); };
    context->on_call = [&app](const http::CallPost& post) { autostart::on_call(app, post); };
    context->on_title = [&app](const std::string& title) { emit_title(app, title); };

    ListenerTask task;
    // The completion handler needs its own copy of the flag, because task is moved into the state
    // below while the coroutine may already be running on another thread.
    auto finished = task.finished;
    asio::co_spawn(asio::make_strand(app.runtime().io()), serve(std::move(context)),
                   [finished](std::exception_ptr error) {
                       finished->store(true);
                       if (error)
                           core::report_panic_from(error);
                   });
    state.listener = std::move(task);
}

}  // namespace meet
