/*
 * Builds the library's typed errors and gives them their text and code. The three builders put a
 * LibraryError into a core::AppError, and find_library_error gets it back out.
 */
#include "library/library_error.h"

namespace library {

std::string LibraryError::to_string() const {
    switch (kind) {
        case Kind::Sqlite:
            return "database error: " + detail;
        case Kind::MeetingNotFound:
            return "meeting not found: " + detail;
        case Kind::Io:
            return "io error: " + detail;
    }
    return detail;
}

std::string_view LibraryError::code() const {
    // Database and file system failures share one code; only an unknown meeting can be told apart
    // by it.
    return kind == Kind::MeetingNotFound ? "meeting_not_found" : "storage_error";
}

core::AppError sqlite_error(const core::AppError& cause) {
    // The cause survives only as the text of its chain.
    return core::AppError::typed(LibraryError{LibraryError::Kind::Sqlite, cause.chain()});
}

core::AppError meeting_not_found(std::string carried) {
    return core::AppError::typed(
        LibraryError{LibraryError::Kind::MeetingNotFound, std::move(carried)});
}

core::AppError io_error(const core::AppError& cause) {
    return core::AppError::typed(LibraryError{LibraryError::Kind::Io, cause.chain()});
}

const LibraryError* find_library_error(const core::AppError& error) {
    return error.find<LibraryError>();
}

}  // namespace library
