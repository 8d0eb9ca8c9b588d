// Reading a child's JSON-lines output from a non-blocking pipe.
#pragma once

#include "core/json.h"

#include <unistd.h>

#include <cstddef>
#include <string>
#include <utility>

namespace testing_support {

// Reads what `fd` holds now and hands each whole line that is a JSON object
// to `take`; a line not yet ended waits in `pending` for the next read.
template <typename Take>
void take_json_lines(int fd, std::string& pending, Take&& take) {
    char chunk[4096];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0)
        pending.append(chunk, static_cast<std::size_t>(n));
    std::size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
        core::Json line = core::Json::parse(pending.substr(0, end), nullptr, false);
        pending.erase(0, end + 1);
        if (line.is_object())
            take(std::move(line));
    }
}

}  // namespace testing_support
