// The error of every library store operation and export. It travels inside a
// core::AppError as a typed value, so callers can turn it into the command
// error with its own code.
#pragma once

#include "core/error.h"

#include <string>
#include <string_view>

namespace library {

struct LibraryError {
    enum class Kind { Sqlite, MeetingNotFound, Io };

    Kind kind;
    // The database layer's text, the carried meeting id (with any
    // explanation), or the file system's text.
    std::string detail;

    // "database error: ...", "meeting not found: ..." or "io error: ...".
    std::string to_string() const;
    // "storage_error" or "meeting_not_found".
    std::string_view code() const;
};

core::AppError sqlite_error(const core::AppError& cause);
core::AppError meeting_not_found(std::string carried);
core::AppError io_error(const core::AppError& cause);

// The library error inside `error`, or none for an error of another kind.
const LibraryError* find_library_error(const core::AppError& error);

// A failure that is not already a library error becomes a database error: the
// store's statements are its only other source of failures.
template <typename T>
core::Result<T> as_library_result(core::Result<T> result) {
    if (result || find_library_error(result.error()))
        return result;
    return sqlite_error(result.error());
}

}  // namespace library
