// One accepted connection: one request, its answer, then the connection is
// closed.
#pragma once

#include <functional>

namespace kesto {

class WhisperWorker;

// Serves the request on `fd` and closes it. `request_read` is called once the
// request has been read, or its reading has failed, before anything else.
void serve_connection(int fd, WhisperWorker& worker, const std::function<void()>& request_read);

}  // namespace kesto
