/*
 * Runs a blocking libcurl transfer on a detached thread and turns its callbacks into a queue of
 * events that a coroutine reads. The Run pushes events under a mutex and signals the notifier;
 * Transfer::next pops them and wakes a callback held back by the byte limit. Both sides own the
 * shared state jointly, so it lives until the later of them is done. Destroying the Transfer sets
 * a flag that makes the callbacks abort curl.
 */
#include "engine/curl_runner.h"

#include "core/ascii.h"
#include "core/notifier.h"
#include "core/thread_name.h"
#include "engine/curl_transfer.h"

#include <atomic>
#include <cctype>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace engine::curl_transfer {

// What a transfer's thread and its reader share.
struct Shared {
    std::mutex mutex;
    std::deque<Event> events;
    std::size_t buffered = 0;  // bytes of the chunks waiting
    // Set before the thread starts and not changed afterwards, so on_body reads it without the
    // lock.
    std::optional<std::size_t> max_buffered;
    core::Notifier arrived;
    std::condition_variable drained;
    // Atomic because the curl callbacks read it without taking the mutex.
    std::atomic<bool> abandoned{false};
};

namespace {

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

std::optional<std::uint64_t> parse_length(std::string_view text) {
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // "12, 12" parses as 12 but stops at the comma, so the end check refuses it; a number too
    // large for 64 bits sets the error.
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::string_view> header_value(std::string_view line, std::string_view name) {
    // The size check keeps the index in range. The colon must follow directly: for
    // "content-length" that is index 14, so a longer name with the same start does not match.
    if (line.size() <= name.size() || line[name.size()] != ':' ||
        !core::ascii::starts_with_ignoring_case(line, name))
        return std::nullopt;
    return trimmed(line.substr(name.size() + 1));
}

Run::Run(std::string url) : url_(std::move(url)) {}

Run::~Run() {
    if (easy_)
        curl_easy_cleanup(easy_);
}

void Run::on_header_line(CURL*, std::string_view line) {
    // Without this reset, a redirect's length would remain when the final answer states none.
    if (line.starts_with("HTTP/"))
        head_ = Head{};
    else if (auto value = header_value(line, "content-length"))
        head_.content_length = parse_length(*value);
    else if (auto value = header_value(line, "content-range"))
        head_.content_range = std::string(*value);
}

void Run::perform(std::shared_ptr<Shared> shared) {
    shared_ = std::move(shared);
    if (auto prepared = prepare(); !prepared)
        return fail(Event::Stage::Prepare, std::move(prepared).error());
    easy_ = curl_easy_init();
    if (!easy_)
        return fail(Event::Stage::Send, core::AppError("curl_easy_init failed"));
    curl_transfer::configure(easy_, url_.c_str(), this, error_buffer_,
                             {&Run::on_header, &Run::on_body, &Run::on_progress});
    configure(easy_);
    CURLcode result = curl_easy_perform(easy_);
    // The reader is gone, so the error from the deliberate abort is not reported.
    if (shared_->abandoned)
        return;
    if (result != CURLE_OK) {
        return fail(head_sent_ ? Event::Stage::Receive : Event::Stage::Send,
                    core::AppError(failure_detail(result, error_buffer_)));
    }
    if (auto incomplete = incomplete_body())
        return fail(Event::Stage::Receive, std::move(*incomplete));
    // Does nothing if the head already went out. It covers an answer that is_final_answer turned
    // down and that had no body, so End still follows a Head.
    send_head();
    push(Event{Event::Kind::End, {}, {}, Event::Stage::Send, std::nullopt});
}

void Run::push(Event event) {
    {
        std::lock_guard lock(shared_->mutex);
        // Counted before the move below empties the event; events without data add 0.
        shared_->buffered += event.data.size();
        shared_->events.push_back(std::move(event));
    }
    shared_->arrived.notify_all();
}

void Run::fail(Event::Stage stage, core::AppError error) {
    push(Event{Event::Kind::Failed, {}, {}, stage, std::move(error)});
}

void Run::send_head() {
    // head_ is moved into the event below, so it can be sent only once.
    if (head_sent_)
        return;
    head_sent_ = true;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &head_.status);
    push(Event{Event::Kind::Head, std::move(head_), {}, Event::Stage::Send, std::nullopt});
}

std::size_t Run::on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* run = static_cast<Run*>(user);
    std::size_t length = size * count;
    // Taking fewer bytes than curl offered makes it abort the transfer.
    if (run->shared_->abandoned)
        return 0;
    std::string_view line(data, length);
    // A line of only "\r\n" trims to nothing and marks the end of one answer's headers.
    if (!trimmed(line).empty()) {
        run->on_header_line(run->easy_, line);
        return length;
    }
    long code = 0;
    curl_easy_getinfo(run->easy_, CURLINFO_RESPONSE_CODE, &code);
    if (run->is_final_answer(code))
        run->send_head();
    return length;
}

std::size_t Run::on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* run = static_cast<Run*>(user);
    std::size_t length = size * count;
    Shared& shared = *run->shared_;
    if (shared.abandoned)
        return 0;
    // Puts the Head before the first Chunk even if is_final_answer refused this answer.
    run->send_head();
    run->push(
        Event{Event::Kind::Chunk, {}, std::string(data, length), Event::Stage::Send, std::nullopt});
    if (!shared.max_buffered)
        return length;
    // Blocking here stops curl from reading more. The chunk is already queued, so the limit can be
    // overshot by one: with a limit of 100 and two chunks of 60, the second waits at 120 until the
    // reader takes the first.
    std::unique_lock lock(shared.mutex);
    shared.drained.wait(
        lock, [&] { return shared.buffered <= *shared.max_buffered || shared.abandoned; });
    return shared.abandoned ? 0 : length;
}

int Run::on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // curl calls this even while no data arrives, so an abandoned transfer to a silent server
    // still ends; a non-zero answer aborts it.
    return static_cast<Run*>(user)->shared_->abandoned ? 1 : 0;
}

Transfer::Transfer(std::unique_ptr<Run> run, const char* thread_name,
                   std::optional<std::size_t> max_buffered)
    : shared_(std::make_shared<Shared>()) {
    shared_->max_buffered = max_buffered;
    ensure_initialised();
    // The lambda owns the run, so the curl handle is cleaned up on this thread. thread_name is
    // kept as a bare pointer and must stay valid until the thread has used it, as a string literal
    // does.
    std::thread([shared = shared_, run = std::move(run), thread_name]() mutable {
        core::set_thread_name(thread_name);
        run->perform(std::move(shared));
    }).detach();
}

Transfer::~Transfer() {
    {
        // Without the lock the flag could change between on_body's check and its sleep, and the
        // wake-up would be lost.
        std::lock_guard lock(shared_->mutex);
        shared_->abandoned = true;
    }
    shared_->drained.notify_all();
}

asio::awaitable<Event> Transfer::next() {
    for (;;) {
        // Registered before looking at the queue, so an event pushed between the look and the wait
        // is not missed. The lock is released before the coroutine suspends.
        auto registration = shared_->arrived.register_interest();
        {
            std::lock_guard lock(shared_->mutex);
            if (!shared_->events.empty()) {
                Event event = std::move(shared_->events.front());
                shared_->events.pop_front();
                shared_->buffered -= event.data.size();
                shared_->drained.notify_all();
                co_return event;
            }
        }
        co_await registration.wait();
    }
}

}  // namespace engine::curl_transfer
