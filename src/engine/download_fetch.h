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

#include "engine/curl_runner.h"
#include "engine/model_catalog.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace engine::download {

using FetchHead = curl_transfer::Head;
using FetchEvent = curl_transfer::Event;

// The answer comes as the transfer's events: Head, any number of Chunks, then
// End; or Failed at any point.
class Fetch : public curl_transfer::Transfer {
  public:
    // Starts the GET; with an offset above 0 it asks for the bytes from there
    // on ("Range: bytes={offset}-").
    Fetch(const ModelHosts& hosts, std::string url, std::uint64_t offset);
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
