// multipart/form-data bodies: the boundary of a Content-Type and the parts of
// a body, as views into it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kesto {

struct FormPart {
    std::string name;
    std::string filename;  // empty when the part names no file
    std::string_view data;
};

// The boundary parameter of a multipart/form-data Content-Type. Throws
// RequestError (415) for another media type or a missing boundary.
std::string form_boundary(std::string_view content_type);

// The parts of `body`, in order; they point into `body`. Throws RequestError
// (400) when the body is not well-formed.
std::vector<FormPart> parse_form(std::string_view body, std::string_view boundary);

}  // namespace kesto
