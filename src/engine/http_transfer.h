// One HTTP request to an engine process, run by libcurl on a thread of its
// own while the task that asked for it awaits the answer piece by piece: the
// status once the headers are in, then the body's chunks as they arrive, then
// the end. Dropping the transfer stops a request still running, which closes
// the connection.
//
// Requests go to the given address only: no proxy (neither configured nor
// from the environment), no redirects, plain HTTP, no time-outs.
#pragma once

#include "core/error.h"
#include "core/notifier.h"

#include <asio/awaitable.hpp>

#include <atomic>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace engine::client {

// A multipart part whose content is a whole file, read when the request starts.
struct FilePart {
    std::string name;
    std::filesystem::path path;
    std::string file_name;
    std::string content_type;
};

struct HttpRequest {
    std::string url;
    // A JSON body, POSTed as application/json.
    std::optional<std::string> json_body;
    // Or a multipart/form-data body: the file part first, then text fields.
    std::optional<FilePart> file;
    std::vector<std::pair<std::string, std::string>> fields;
};

struct TransferEvent {
    enum class Kind { Status, Chunk, End, Failed };
    // Where a failed request stopped.
    enum class Stage {
        ReadFile,  // the file part could not be read; nothing was sent
        Send,      // no answer arrived (not connected, not sent, no headers)
        Receive,   // the answer broke off after its headers
    };

    TransferEvent() = default;
    explicit TransferEvent(Kind kind) : kind(kind) {}

    Kind kind = Kind::End;
    long status = 0;   // Status
    std::string data;  // Chunk
    Stage stage = Stage::Send;
    std::optional<core::AppError> error;  // Failed
};

class HttpTransfer {
  public:
    // Starts the request.
    explicit HttpTransfer(HttpRequest request);
    ~HttpTransfer();
    HttpTransfer(const HttpTransfer&) = delete;
    HttpTransfer& operator=(const HttpTransfer&) = delete;

    // The next piece of the answer: one Status, any number of Chunks, then End;
    // or Failed at any point. Nothing follows End or Failed.
    asio::awaitable<TransferEvent> next();

    struct State {
        std::mutex mutex;
        std::deque<TransferEvent> events;
        core::Notifier arrived;
        std::atomic<bool> abandoned{false};
    };

  private:
    std::shared_ptr<State> state_;
};

}  // namespace engine::client
