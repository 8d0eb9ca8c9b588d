#include "engine/download_fetch.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <array>
#include <charconv>
#include <memory>
#include <utility>

namespace engine::download {

namespace {

// Chunks waiting beyond this hold the transfer until the reader catches up.
constexpr std::size_t kMaxBuffered = 4 * 1024 * 1024;
constexpr long kMaxRedirects = 10;

std::optional<std::uint64_t> parse_number(std::string_view text) {
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

// One GET on its thread: what its answers' headers and TLS say of the body.
class FetchRun final : public curl_transfer::Run {
  public:
    FetchRun(const ModelHosts& hosts, std::string url, std::uint64_t offset)
        : Run(std::move(url)),
          range_(offset > 0 ? std::to_string(offset) + "-" : ""),
          ca_file_(hosts.ca_file ? hosts.ca_file->string() : ""),
          stall_seconds_(static_cast<long>(hosts.stall_time.count())) {}

  private:
    void configure(CURL* easy) override {
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
        if (!range_.empty())
            curl_easy_setopt(easy, CURLOPT_RANGE, range_.c_str());
        if (!ca_file_.empty())
            curl_easy_setopt(easy, CURLOPT_CAINFO, ca_file_.c_str());
        // Less than a byte a second over the stall time ends the transfer.
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, stall_seconds_);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &FetchRun::on_ssl_context);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, this);
    }

    // Each answer's headers (a redirect's too) start with its status line.
    void on_header_line(CURL* easy, std::string_view line) override {
        Run::on_header_line(easy, line);
        if (line.starts_with("HTTP/")) {
            redirect_ = false;
            // HTTP/2 and later frame every body.
            framed_ = !line.starts_with("HTTP/1");
            closed_cleanly_ = false;
            answer_tls_ = current_tls(easy);
        } else if (curl_transfer::header_value(line, "content-length")) {
            framed_ = true;
        } else if (auto value = curl_transfer::header_value(line, "transfer-encoding")) {
            framed_ = framed_ || value->find("chunked") != std::string_view::npos;
        } else if (curl_transfer::header_value(line, "location")) {
            redirect_ = true;
        }
    }

    // The head is sent for the answer that is not an informational one and
    // not a redirect that curl goes on to follow.
    bool is_final_answer(long status) override {
        bool followed = status >= 300 && status < 400 && redirect_;
        return status >= 200 && !followed;
    }

    // A body that only the end of the connection ends is whole only when the
    // server said so with TLS's closing message; a connection that merely
    // broke off would otherwise pass for the end of the file.
    std::optional<core::AppError> incomplete_body() override {
        if (!framed_ && !closed_cleanly_)
            return core::AppError("the connection broke off before the end of the answer");
        return std::nullopt;
    }

    // Each connection's TLS context reports to this run when the server
    // closes the connection with TLS's closing message.
    static CURLcode on_ssl_context(CURL*, void* context, void* user) {
        auto* tls = static_cast<SSL_CTX*>(context);
        SSL_CTX_set_app_data(tls, user);
        SSL_CTX_set_info_callback(tls, &FetchRun::on_tls_info);
        return CURLE_OK;
    }
    static void on_tls_info(const SSL* ssl, int where, int alert) {
        bool received = (where & SSL_CB_READ_ALERT) == SSL_CB_READ_ALERT;
        if (!received || (alert & 0xff) != SSL_AD_CLOSE_NOTIFY)
            return;
        auto* run = static_cast<FetchRun*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
        // Only the connection of the answer being read counts, not that of
        // a redirect closed meanwhile.
        if (ssl == run->answer_tls_)
            run->closed_cleanly_ = true;
    }
    static const SSL* current_tls(CURL* easy) {
        curl_tlssessioninfo* info = nullptr;
        if (curl_easy_getinfo(easy, CURLINFO_TLS_SSL_PTR, &info) != CURLE_OK || !info ||
            info->backend != CURLSSLBACKEND_OPENSSL)
            return nullptr;
        return static_cast<const SSL*>(info->internals);
    }

    std::string range_;
    std::string ca_file_;
    long stall_seconds_;
    bool redirect_ = false;
    bool framed_ = false;              // the answer's body has a stated length or chunks
    const SSL* answer_tls_ = nullptr;  // the connection of the answer being read
    bool closed_cleanly_ = false;      // it ended with TLS's closing message
};

}  // namespace

Fetch::Fetch(const ModelHosts& hosts, std::string url, std::uint64_t offset)
    : Transfer(std::make_unique<FetchRun>(hosts, std::move(url), offset), "model-download",
               kMaxBuffered) {}

std::string status_text(long status) {
    static constexpr std::array<std::pair<long, std::string_view>, 28> kReasons = {{
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Entity"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
    }};
    for (const auto& [code, reason] : kReasons) {
        if (code == status)
            return std::to_string(status) + " " + std::string(reason);
    }
    return std::to_string(status) + " <unknown status code>";
}

std::optional<ContentRange> parse_content_range(std::string_view value) {
    constexpr std::string_view prefix = "bytes ";
    if (!value.starts_with(prefix))
        return std::nullopt;
    value.remove_prefix(prefix.size());
    auto dash = value.find('-');
    auto slash = value.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
        return std::nullopt;
    auto first = parse_number(value.substr(0, dash));
    auto last = parse_number(value.substr(dash + 1, slash - dash - 1));
    if (!first || !last || *last < *first)
        return std::nullopt;
    ContentRange range{*first, *last, std::nullopt};
    std::string_view complete = value.substr(slash + 1);
    if (complete != "*") {
        range.complete = parse_number(complete);
        if (!range.complete || *range.complete <= *last)
            return std::nullopt;
    }
    return range;
}

}  // namespace engine::download
