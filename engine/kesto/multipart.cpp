/*
 * Splits a multipart/form-data body into its named parts. form_boundary takes the boundary out of
 * the Content-Type, and parse_form uses it to walk the body from delimiter to delimiter, giving
 * each header block to parse_part_head. Names and filenames are copied into the part, while its
 * data stays a view. Malformed input leaves through a thrown RequestError, so no partial list of
 * parts is returned.
 */
#include "multipart.h"

#include "request_error.h"
#include "text.h"

#include <optional>
#include <utility>

namespace kesto {
namespace {

RequestError malformed(const std::string& what) {
    return RequestError(400, "bad_request", "malformed multipart body: " + what);
}

// The parameters after the first ';' of a header value ("a; k=v; k2=\"v 2\""),
// names in lower case, quoted values unquoted.
std::vector<std::pair<std::string, std::string>> header_parameters(std::string_view value) {
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t pos = value.find(';');
    // At the top of each turn pos is on a ';', or npos when none is left.
    while (pos != std::string_view::npos && pos < value.size()) {
        ++pos;
        while (pos < value.size() && (value[pos] == ' ' || value[pos] == '\t')) {
            ++pos;
        }
        std::size_t eq = value.find('=', pos);
        std::size_t semi = value.find(';', pos);
        // A parameter with no '=' before the next ';' is dropped: in "a; flag; k=v" only k is
        // kept.
        if (eq == std::string_view::npos || (semi != std::string_view::npos && semi < eq)) {
            pos = semi;
            continue;
        }
        std::string name = ascii_lower(trim(value.substr(pos, eq - pos)));
        pos = eq + 1;
        std::string text;
        if (pos < value.size() && value[pos] == '"') {
            ++pos;
            bool closed = false;
            while (pos < value.size()) {
                char c = value[pos++];
                // A backslash makes the next character literal, so \" adds a quote to the value
                // instead of ending it.
                if (c == '\\' && pos < value.size()) {
                    text += value[pos++];
                } else if (c == '"') {
                    closed = true;
                    break;
                } else {
                    text += c;
                }
            }
            if (!closed) {
                throw malformed("unterminated quoted parameter");
            }
            // Searching from behind the closing quote means a ';' inside the quotes separates
            // nothing. Text between that quote and the next ';' is ignored.
            pos = value.find(';', pos);
        } else {
            semi = value.find(';', pos);
            text = std::string(trim(value.substr(
                pos, semi == std::string_view::npos ? std::string_view::npos : semi - pos)));
            pos = semi;
        }
        out.emplace_back(std::move(name), std::move(text));
    }
    return out;
}

// The name must be given in lower case, as header_parameters stores it. When a parameter is
// repeated, the first one counts.
std::optional<std::string> parameter(std::string_view value, std::string_view name) {
    for (auto& [key, text] : header_parameters(value)) {
        if (key == name) {
            return text;
        }
    }
    return std::nullopt;
}

FormPart parse_part_head(std::string_view head) {
    FormPart part;
    bool named = false;
    while (!head.empty()) {
        std::size_t end = head.find("\r\n");
        std::string_view line = head.substr(0, end);
        // The last line has no line break, because parse_form cuts the block off before the blank
        // line; it then takes all that remains.
        head.remove_prefix(end == std::string_view::npos ? head.size() : end + 2);
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            throw malformed("bad part header");
        }
        // Other headers need only a colon to pass. If Content-Disposition is repeated, the last
        // one sets both name and filename.
        if (ascii_lower(trim(line.substr(0, colon))) != "content-disposition") {
            continue;
        }
        std::string_view value = trim(line.substr(colon + 1));
        if (ascii_lower(trim(value.substr(0, value.find(';')))) != "form-data") {
            throw malformed("a part is not form-data");
        }
        auto name = parameter(value, "name");
        if (!name || name->empty()) {
            throw malformed("a part has no name");
        }
        part.name = *name;
        part.filename = parameter(value, "filename").value_or("");
        named = true;
    }
    if (!named) {
        throw malformed("a part has no Content-Disposition");
    }
    return part;
}

}  // namespace

std::string form_boundary(std::string_view content_type) {
    std::string_view type = trim(content_type.substr(0, content_type.find(';')));
    if (ascii_lower(type) != "multipart/form-data") {
        throw RequestError(415, "unsupported_media_type", "expected a multipart/form-data body");
    }
    auto boundary = parameter(content_type, "boundary");
    // A missing, empty or overlong boundary answers 400, while 415 is kept for other media types.
    // RFC 2046 allows at most 70 characters, counted here after unquoting.
    if (!boundary || boundary->empty() || boundary->size() > 70) {
        throw RequestError(400, "bad_request", "the multipart boundary is missing or invalid");
    }
    return *boundary;
}

std::vector<FormPart> parse_form(std::string_view body, std::string_view boundary) {
    const std::string delimiter = "--" + std::string(boundary);
    // The line break before a boundary belongs to the delimiter and not to the data: "abc\r\n--X"
    // with boundary X yields "abc".
    const std::string inner_delimiter = "\r\n" + delimiter;

    // The first delimiter starts the body or follows a preamble line.
    std::size_t pos;
    if (body.substr(0, delimiter.size()) == delimiter) {
        pos = delimiter.size();
    } else {
        pos = body.find(inner_delimiter);
        if (pos == std::string_view::npos) {
            throw malformed("no opening boundary");
        }
        pos += inner_delimiter.size();
    }

    std::vector<FormPart> parts;
    for (;;) {
        // Here pos is just behind a boundary, and never past the end of the body. Two dashes mark
        // the closing one; whatever follows them is ignored, and a body that opens with it has no
        // parts.
        if (body.substr(pos, 2) == "--") {
            return parts;
        }
        while (pos < body.size() && (body[pos] == ' ' || body[pos] == '\t')) {
            ++pos;
        }
        if (body.substr(pos, 2) != "\r\n") {
            throw malformed("bad boundary line");
        }
        pos += 2;
        std::size_t head_end = body.find("\r\n\r\n", pos);
        std::size_t data_start;
        std::string_view head;
        // A blank line straight after the boundary means no headers. This is tested before
        // head_end is used, since that search would find a later blank line, perhaps inside the
        // data. The head stays empty and parse_part_head rejects it.
        if (body.substr(pos, 2) == "\r\n") {
            data_start = pos + 2;
        } else if (head_end == std::string_view::npos) {
            throw malformed("unterminated part headers");
        } else {
            head = body.substr(pos, head_end - pos);
            data_start = head_end + 4;
        }
        FormPart part = parse_part_head(head);
        std::size_t data_end = body.find(inner_delimiter, data_start);
        if (data_end == std::string_view::npos) {
            throw malformed("unterminated part");
        }
        part.data = body.substr(data_start, data_end - data_start);
        parts.push_back(std::move(part));
        // The next turn decides whether this delimiter closes the form or opens another part.
        pos = data_end + inner_delimiter.size();
    }
}

}  // namespace kesto
