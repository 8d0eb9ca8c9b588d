// One GET of a model file (or a part of one) from a public host, run by
// libcurl on a thread of its own while the downloading task reads the answer
// piece by piece: the head, then the body's chunks, then the end. At most a
// few MiB wait between the two sides: a task that reads slowly slows the
// transfer down. Dropping the fetch stops it.
//
// HTTPS only, redirects followed (to HTTPS only); proxies as the
// environment sets them. A transfer that moves no byte for the hosts' stall
// time fails.
#pragma once

#include "core/error.h"
#include "core/notifier.h"
#include "engine/model_catalog.h"

#include <asio/awaitable.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace engine::download {

// What the final answer (after any redirects) says of its body.
struct FetchHead {
    long status = 0;
    std::optional<std::uint64_t> content_length;
    std::optional<std::string> content_range;
};

struct FetchEvent {
    enum class Kind { Head, Chunk, End, Failed };

    Kind kind = Kind::End;
    FetchHead head;                       // Head
    std::string data;                     // Chunk
    std::optional<core::AppError> error;  // Failed
};

class Fetch {
  public:
    // Starts the GET; with an offset above 0 it asks for the bytes from there
    // on ("Range: bytes={offset}-").
    Fetch(const ModelHosts& hosts, std::string url, std::uint64_t offset);
    ~Fetch();
    Fetch(const Fetch&) = delete;
    Fetch& operator=(const Fetch&) = delete;

    // The next piece of the answer: Head, any number of Chunks, then End; or
    // Failed at any point. Nothing follows End or Failed.
    asio::awaitable<FetchEvent> next();

    struct State {
        std::mutex mutex;
        std::deque<FetchEvent> events;
        std::size_t buffered = 0;  // bytes of the chunks waiting
        core::Notifier arrived;
        std::condition_variable drained;
        std::atomic<bool> abandoned{false};
    };

  private:
    std::shared_ptr<State> state_;
};

// A client-error status with its standard reason phrase ("404 Not Found"),
// or with "<unknown status code>" when it has none.
std::string status_text(long status);

// A Content-Range value "bytes {first}-{last}/{complete}" (complete may be
// "*"); none when the value is not of that form.
struct ContentRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::optional<std::uint64_t> complete;
};
std::optional<ContentRange> parse_content_range(std::string_view value);

}  // namespace engine::download
