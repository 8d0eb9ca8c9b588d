// Feedback to the maker's service: the checks and cleaning of what the user
// wrote, the system line of a bug report, the JSON bodies, the service's
// address and the sending of one message. Log target
// halvorn::api::feedback_api.
#pragma once

#include "core/command_error.h"
#include "core/json.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace feedback {

// The environment variable that points the commands at another service.
inline constexpr const char* kServiceVariable = "ORVEL_SERVICE_URL";
inline constexpr const char* kBuiltInService = "https://api.orvel.app";
inline constexpr std::size_t kMaxTextChars = 4'000;
inline constexpr std::size_t kMaxEmailChars = 254;
inline constexpr std::chrono::seconds kRequestTimeout{10};

// The override when it is set and not blank (used as it stands), else the
// built-in address.
std::string service_base_url();

// CR LF and lone CR become LF; control characters other than tab and LF
// (and U+007F to U+009F) go; white space is trimmed at both ends. Empty: the
// given code with "Write something first."; over 4,000 code points:
// "message_too_long".
std::variant<std::string, api::CommandError> clean_feedback_text(std::string_view text,
                                                                 std::string_view empty_code);

// local@domain.tld, at most 254 characters after trimming, no white space or
// special characters in either part, a top-level label of 2+ ASCII letters.
bool is_valid_email(std::string_view address);
bool is_address_part(std::string_view part);
bool is_ascii_letters(std::string_view text);

// The system's name and version: PRETTY_NAME of the os-release file
// ("Debian GNU/Linux 12 (bookworm)"), "Linux" when there is none; only
// ASCII letters, digits, space and . ( ) + _ - / kept, at most 64.
std::string os_version_line();
std::string os_version_line_from(const std::filesystem::path& os_release);

// The `error` of a service's failure body {"error": ...}; none otherwise.
std::optional<std::string> parse_error_body(std::string_view text);

// {"email", "message"} and {"description", "appVersion", "windowsVersion"}.
core::Json contact_body(const std::string& email, const std::string& message);
core::Json bug_body(const std::string& description, const std::string& app_version,
                    const std::string& os_line);

// Where and how a message goes; tests trust their own certificate.
struct Service {
    std::string base_url;
    std::optional<std::filesystem::path> ca_file;
    // True once the message is to be given up (the application quits).
    std::function<bool()> abandoned;
};

// POSTs `body` to base + path and turns the answer into success or the
// command error: "network" with the client's text, the service's own code,
// "too_many_requests" or "server" with "the service answered {status}".
// Blocking: run it on the blocking pool.
std::optional<api::CommandError> post(const Service& service, std::string_view path,
                                      const core::Json& body);

}  // namespace feedback
