// One HTTP request to an engine process, run by libcurl on a thread of its
// own while the task that asked for it awaits the answer piece by piece: the
// status once the headers are in, then the body's chunks as they arrive, then
// the end. Dropping the transfer stops a request still running, which closes
// the connection.
//
// Requests go to the given address only: no proxy (neither configured nor
// from the environment), no redirects, plain HTTP, no time-outs.
#pragma once

#include "engine/curl_runner.h"

#include <filesystem>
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

// Its Head carries the status; a failure says at which stage it stopped
// (Prepare: the file part could not be read).
using TransferEvent = curl_transfer::Event;

// The answer comes as the transfer's events: Head, any number of Chunks, then
// End; or Failed at any point.
class HttpTransfer : public curl_transfer::Transfer {
  public:
    // Starts the request.
    explicit HttpTransfer(HttpRequest request);
};

}  // namespace engine::client
