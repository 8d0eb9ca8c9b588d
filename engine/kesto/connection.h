// One accepted connection: one request, its answer, then the connection is
// closed.
#pragma once

namespace kesto {

class WhisperWorker;

// Serves the request on `fd` and closes it.
void serve_connection(int fd, WhisperWorker& worker);

}  // namespace kesto
