// The bodies of an engine process's two pipe readers. Each reads its pipe to
// the end whatever bytes arrive (invalid UTF-8 is replaced, never a reason to
// stop): a reader that stopped early would leave the engine blocked on a full
// pipe or killed by a broken one.
#pragma once

#include "engine/process_end.h"
#include "engine/stderr_tail.h"
#include "platform/process/line_reader.h"

#include <memory>
#include <string>
#include <string_view>

namespace engine::sidecar {

// Logs each standard-error line at DEBUG and keeps it in the tail; closes the
// tail and marks its end at the end of the pipe.
void read_stderr(platform::process::LineReader reader, std::shared_ptr<StderrTail> tail,
                 std::shared_ptr<ProcessEnd> end);

// Logs each standard-output line at TRACE; keeps nothing. Marks its end at
// the end of the pipe.
void read_stdout(platform::process::LineReader reader, std::shared_ptr<ProcessEnd> end);

// The line as valid UTF-8 without trailing white space (line feed, carriage
// return and any other Unicode white space).
std::string clean_line(std::string_view raw);

}  // namespace engine::sidecar
