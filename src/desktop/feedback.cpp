/*
 * Prepares what a user writes to the service and sends it. Text is cleaned and measured, an e-mail
 * address is checked for its form, and the system's name is cut down to a short plain line. The
 * body builders copy their arguments as they are, so cleaning and checking have to come before
 * them. post() sends a body and turns the outcome into nothing on success or a command error with
 * a code.
 */
#include "desktop/feedback.h"

#include "core/json_dump.h"
#include "core/unicode.h"
#include "desktop/https_request.h"

#include <cstdlib>
#include <fstream>

namespace feedback {

namespace {

// The control characters that go: below U+0020 but tab and LF, U+007F, and
// U+0080 to U+009F (0xC2 0x80 to 0xC2 0x9F in UTF-8).
std::string without_controls(std::string_view text) {
    std::string kept;
    kept.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        if ((byte < 0x20 && byte != '\t' && byte != '\n') || byte == 0x7F)
            continue;
        if (byte == 0xC2 && i + 1 < text.size()) {
            auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                ++i;
                continue;
            }
        }
        kept.push_back(text[i]);
    }
    return kept;
}

// Takes off one matching pair of quotes, as in os-release values. Within double quotes a backslash
// gives way to the character after it, so "A \"B\"" becomes A "B"; within single quotes it is
// kept. A value without a matching pair comes back unchanged.
std::string unquoted(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        char quote = value.front();
        value = value.substr(1, value.size() - 2);
        std::string out;
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (quote == '"' && value[i] == '\\' && i + 1 < value.size())
                ++i;
            out.push_back(value[i]);
        }
        return out;
    }
    return std::string(value);
}

}  // namespace

std::string service_base_url() {
    const char* value = std::getenv(kServiceVariable);
    // A variable that is set but blank counts as not set.
    if (value && !core::unicode::trim(value).empty())
        return value;
    return kBuiltInService;
}

std::variant<std::string, api::CommandError> clean_feedback_text(std::string_view text,
                                                                 std::string_view empty_code) {
    std::string lf;
    std::string valid = core::unicode::to_valid_utf8(text);
    for (std::size_t i = 0; i < valid.size(); ++i) {
        // CR LF and a lone CR both become one LF. This has to come before without_controls, which
        // drops CR and would join the two lines of "a\rb" into "ab".
        if (valid[i] == '\r') {
            lf.push_back('\n');
            if (i + 1 < valid.size() && valid[i + 1] == '\n')
                ++i;
        } else {
            lf.push_back(valid[i]);
        }
    }
    // Trimmed after the controls are gone, so that white space they stood in front of goes too; a
    // text of nothing but controls and spaces ends up empty.
    std::string cleaned = core::unicode::trim(without_controls(lf));
    if (cleaned.empty())
        return api::command_error(std::string(empty_code), "Write something first.");
    // Counts code points of the cleaned text: an é is one, though it takes two bytes, and removed
    // characters do not count.
    if (core::unicode::code_points(cleaned) > kMaxTextChars)
        return api::command_error("message_too_long", "Keep it under 4,000 characters.");
    return cleaned;
}

bool is_address_part(std::string_view part) {
    constexpr std::string_view kRefused = "@<>()[]\\,;:\"";
    // Made valid first, so that the lead byte can be relied on for the length of each character
    // below.
    std::string valid = core::unicode::to_valid_utf8(part);
    for (std::size_t i = 0; i < valid.size();) {
        auto byte = static_cast<unsigned char>(valid[i]);
        std::size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
        std::string one = valid.substr(i, length);
        // Trimming a single character to nothing is the test for white space, including white
        // space beyond ASCII. An empty part passes this function; is_valid_email rules that out by
        // the positions of the @ and the dot.
        if (kRefused.find(valid[i]) != std::string_view::npos || core::unicode::trim(one).empty())
            return false;
        i += length;
    }
    return true;
}

bool is_ascii_letters(std::string_view text) {
    for (char c : text) {
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
            return false;
    }
    return true;
}

bool is_valid_email(std::string_view address) {
    std::string trimmed = core::unicode::trim(address);
    if (core::unicode::code_points(trimmed) > kMaxEmailChars)
        return false;
    auto at = trimmed.find('@');
    if (at == std::string::npos || at == 0)
        return false;
    std::string_view local = std::string_view(trimmed).substr(0, at);
    std::string_view rest = std::string_view(trimmed).substr(at + 1);
    auto dot = rest.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return false;
    std::string_view domain = rest.substr(0, dot);
    std::string_view top = rest.substr(dot + 1);
    return is_address_part(local) && is_address_part(domain) && top.size() >= 2 &&
           is_ascii_letters(top);
}

std::string os_version_line_from(const std::filesystem::path& os_release) {
    // Stands when the file cannot be read or names nothing. If several lines give a name, the last
    // one that is not blank wins.
    std::string name = "Linux";
    std::ifstream in(os_release);
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with("PRETTY_NAME=")) {
            std::string value = unquoted(core::unicode::trim(line.substr(12)));
            if (!core::unicode::trim(value).empty())
                name = value;
        }
    }
    std::string kept;
    for (char c : name) {
        bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       std::string_view(" .()+_-/").find(c) != std::string_view::npos;
        // The limit counts kept characters only, so refused ones use up none of the 64. Each byte
        // of a non-ASCII letter is refused, so no half of one is left.
        if (allowed && kept.size() < 64)
            kept.push_back(c);
    }
    return kept;
}

std::string os_version_line() {
    std::error_code ec;
    if (std::filesystem::exists("/etc/os-release", ec))
        return os_version_line_from("/etc/os-release");
    return os_version_line_from("/usr/lib/os-release");
}

std::optional<std::string> parse_error_body(std::string_view text) {
    // With exceptions turned off, a body that is not JSON gives a discarded value instead of
    // throwing.
    auto body = core::Json::parse(text, nullptr, false);
    if (body.is_discarded() || !body.is_object())
        return std::nullopt;
    auto error = body.find("error");
    if (error == body.end() || !error->is_string())
        return std::nullopt;
    return error->get<std::string>();
}

core::Json contact_body(const std::string& email, const std::string& message) {
    core::Json body = core::Json::object();
    body["email"] = email;
    body["message"] = message;
    return body;
}

core::Json bug_body(const std::string& description, const std::string& app_version,
                    const std::string& os_line) {
    core::Json body = core::Json::object();
    body["description"] = description;
    body["appVersion"] = app_version;
    body["windowsVersion"] = os_line;
    return body;
}

std::optional<api::CommandError> post(const Service& service, std::string_view path,
                                      const core::Json& body) {
    desktop::https::Request request;
    request.url = service.base_url + std::string(path);
    request.json_body = core::dump_json(body);
    request.timeout = kRequestTimeout;
    request.ca_file = service.ca_file;
    request.abandoned = service.abandoned;
    // A failure here means there is no answer to read a status from, so it gets the code
    // "network".
    auto answer = desktop::https::perform(request);
    if (!answer)
        return api::command_error("network", answer.error().display());
    long status = answer->status;
    if (status >= 200 && status <= 299)
        return std::nullopt;
    std::string message = "the service answered " + std::to_string(status);
    // The service's own code goes before one made from the status: a 429 whose body is {"error":
    // "busy"} gives "busy", and without such a body "too_many_requests".
    if (auto code = parse_error_body(answer->body))
        return api::command_error(*code, message);
    return api::command_error(status == 429 ? "too_many_requests" : "server", message);
}

}  // namespace feedback
