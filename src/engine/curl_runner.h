// One libcurl transfer run on a thread of its own while the task that asked
// for it awaits the answer piece by piece: the head once the final answer's
// headers are in, then the body's chunks as they arrive, then the end.
// Dropping the reading side stops a transfer still running. What differs
// between transfers (their options, what their header lines mean, when a
// body that ended is whole) comes from the run they start.
#pragma once

#include "core/error.h"

#include <curl/curl.h>

#include <asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace engine::curl_transfer {

// What the final answer (after any redirects followed) says of its body.
struct Head {
    long status = 0;
    std::optional<std::uint64_t> content_length;
    std::optional<std::string> content_range;
};

struct Event {
    enum class Kind { Head, Chunk, End, Failed };
    // Where a failed transfer stopped.
    enum class Stage {
        Prepare,  // what it sends could not be made ready; nothing was sent
        Send,     // no answer arrived (not connected, not sent, no headers)
        Receive,  // the answer broke off after its headers
    };

    Kind kind = Kind::End;
    Head head;                            // Head
    std::string data;                     // Chunk
    Stage stage = Stage::Send;            // Failed
    std::optional<core::AppError> error;  // Failed
};

struct Shared;

// One transfer on its thread: the handle and what its callbacks share.
class Run {
  public:
    virtual ~Run();
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

  protected:
    explicit Run(std::string url);

    // Before the handle is made; a failure ends the transfer at the
    // Prepare stage.
    virtual core::Result<void> prepare() { return core::Ok{}; }
    // The options beyond the URL, the callbacks and the error text.
    virtual void configure(CURL* easy) = 0;
    // Each header line of each answer (a redirect's too) but the blank one
    // that ends them; a status line ("HTTP/...") starts an answer.
    virtual void on_header_line(CURL* easy, std::string_view line);
    // At the blank line that ends an answer's headers: whether that answer
    // is the one whose head goes to the reader (by default any that is not
    // informational).
    virtual bool is_final_answer(long status) { return status >= 200; }
    // After curl ended the transfer without an error: an error when the
    // body is not whole after all.
    virtual std::optional<core::AppError> incomplete_body() { return std::nullopt; }

    // The head being read: the status line and the length and range headers
    // fill it; a new status line empties it.
    Head head_;

  private:
    friend class Transfer;
    void perform(std::shared_ptr<Shared> shared);
    void push(Event event);
    void fail(Event::Stage stage, core::AppError error);
    void send_head();
    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user);
    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user);
    static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

    std::shared_ptr<Shared> shared_;
    std::string url_;
    CURL* easy_ = nullptr;
    bool head_sent_ = false;
    char error_buffer_[CURL_ERROR_SIZE] = {};
};

// The reading side of a transfer.
class Transfer {
  public:
    // Starts `run` on a thread of its own named `thread_name`. With
    // `max_buffered`, chunks waiting beyond that many bytes hold the
    // transfer until the reader catches up.
    Transfer(std::unique_ptr<Run> run, const char* thread_name,
             std::optional<std::size_t> max_buffered = std::nullopt);
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // The next piece of the answer: one Head, any number of Chunks, then
    // End; or Failed at any point. Nothing follows End or Failed.
    asio::awaitable<Event> next();

  private:
    std::shared_ptr<Shared> shared_;
};

// A header line's value when its name is `name` (any case), trimmed.
std::optional<std::string_view> header_value(std::string_view line, std::string_view name);

}  // namespace engine::curl_transfer
