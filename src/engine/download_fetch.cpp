#include "engine/download_fetch.h"

#include "core/ascii.h"
#include "core/thread_name.h"
#include "engine/curl_transfer.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <array>
#include <cctype>
#include <charconv>
#include <thread>
#include <utility>

namespace engine::download {

namespace {

using State = Fetch::State;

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

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

// A header line's value when its name is `name` (any case).
std::optional<std::string_view> header_value(std::string_view line, std::string_view name) {
    if (line.size() <= name.size() || line[name.size()] != ':' ||
        !core::ascii::starts_with_ignoring_case(line, name))
        return std::nullopt;
    return trimmed(line.substr(name.size() + 1));
}

// One GET on its thread: the curl handle and what its callbacks share.
class Run {
  public:
    Run(std::shared_ptr<State> state, const ModelHosts& hosts, std::string url,
        std::uint64_t offset)
        : state_(std::move(state)),
          url_(std::move(url)),
          range_(offset > 0 ? std::to_string(offset) + "-" : ""),
          ca_file_(hosts.ca_file ? hosts.ca_file->string() : ""),
          stall_seconds_(static_cast<long>(hosts.stall_time.count())) {}
    ~Run() {
        if (easy_)
            curl_easy_cleanup(easy_);
    }

    void perform() {
        easy_ = curl_easy_init();
        if (!easy_)
            return fail(core::AppError("curl_easy_init failed"));
        configure();
        CURLcode result = curl_easy_perform(easy_);
        if (state_->abandoned)
            return;
        if (result != CURLE_OK) {
            std::string detail = curl_transfer::failure_detail(result, error_buffer_);
            return fail(core::AppError(detail));
        }
        // A body that only the end of the connection ends is whole only when
        // the server said so with TLS's closing message; a connection that
        // merely broke off would otherwise pass for the end of the file.
        if (!framed_ && !closed_cleanly_)
            return fail(core::AppError("the connection broke off before the end of the answer"));
        send_head();
        push(FetchEvent{FetchEvent::Kind::End, {}, {}, std::nullopt});
    }

  private:
    void configure() {
        curl_transfer::configure(easy_, url_.c_str(), this, error_buffer_,
                                 {&Run::on_header, &Run::on_body, &Run::on_progress});
        curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, kMaxRedirects);
        if (!range_.empty())
            curl_easy_setopt(easy_, CURLOPT_RANGE, range_.c_str());
        if (!ca_file_.empty())
            curl_easy_setopt(easy_, CURLOPT_CAINFO, ca_file_.c_str());
        // Less than a byte a second over the stall time ends the transfer.
        curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_TIME, stall_seconds_);
        curl_easy_setopt(easy_, CURLOPT_SSL_CTX_FUNCTION, &Run::on_ssl_context);
        curl_easy_setopt(easy_, CURLOPT_SSL_CTX_DATA, this);
    }

    void push(FetchEvent event) {
        {
            std::lock_guard lock(state_->mutex);
            state_->buffered += event.data.size();
            state_->events.push_back(std::move(event));
        }
        state_->arrived.notify_all();
    }

    void fail(core::AppError error) {
        push(FetchEvent{FetchEvent::Kind::Failed, {}, {}, std::move(error)});
    }

    void send_head() {
        if (head_sent_)
            return;
        head_sent_ = true;
        curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &head_.status);
        push(FetchEvent{FetchEvent::Kind::Head, std::move(head_), {}, std::nullopt});
    }

    // Each answer's headers (a redirect's too) start with its status line;
    // the blank line ends them. The head is sent for the answer that is not
    // an informational one and not a redirect that curl goes on to follow.
    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
        auto* run = static_cast<Run*>(user);
        std::size_t length = size * count;
        if (run->state_->abandoned)
            return 0;
        std::string_view line(data, length);
        if (line.starts_with("HTTP/")) {
            run->head_ = FetchHead{};
            run->redirect_ = false;
            // HTTP/2 and later frame every body.
            run->framed_ = !line.starts_with("HTTP/1");
            run->closed_cleanly_ = false;
            run->answer_tls_ = current_tls(run->easy_);
        } else if (auto value = header_value(line, "content-length")) {
            run->head_.content_length = parse_number(*value);
            run->framed_ = true;
        } else if (auto value = header_value(line, "transfer-encoding")) {
            run->framed_ = run->framed_ || value->find("chunked") != std::string_view::npos;
        } else if (auto value = header_value(line, "content-range")) {
            run->head_.content_range = std::string(*value);
        } else if (header_value(line, "location")) {
            run->redirect_ = true;
        } else if (trimmed(line).empty()) {
            long code = 0;
            curl_easy_getinfo(run->easy_, CURLINFO_RESPONSE_CODE, &code);
            bool followed = code >= 300 && code < 400 && run->redirect_;
            if (code >= 200 && !followed)
                run->send_head();
        }
        return length;
    }

    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
        auto* run = static_cast<Run*>(user);
        std::size_t length = size * count;
        if (run->state_->abandoned)
            return 0;
        run->send_head();
        run->push(FetchEvent{FetchEvent::Kind::Chunk, {}, std::string(data, length), std::nullopt});
        std::unique_lock lock(run->state_->mutex);
        run->state_->drained.wait(
            lock, [&] { return run->state_->buffered <= kMaxBuffered || run->state_->abandoned; });
        return run->state_->abandoned ? 0 : length;
    }

    // Each connection's TLS context reports to this run when the server
    // closes the connection with TLS's closing message.
    static CURLcode on_ssl_context(CURL*, void* context, void* user) {
        auto* tls = static_cast<SSL_CTX*>(context);
        SSL_CTX_set_app_data(tls, user);
        SSL_CTX_set_info_callback(tls, &Run::on_tls_info);
        return CURLE_OK;
    }
    static void on_tls_info(const SSL* ssl, int where, int alert) {
        bool received = (where & SSL_CB_READ_ALERT) == SSL_CB_READ_ALERT;
        if (!received || (alert & 0xff) != SSL_AD_CLOSE_NOTIFY)
            return;
        auto* run = static_cast<Run*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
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

    static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        return static_cast<Run*>(user)->state_->abandoned ? 1 : 0;
    }

    std::shared_ptr<State> state_;
    std::string url_;
    std::string range_;
    std::string ca_file_;
    long stall_seconds_;
    CURL* easy_ = nullptr;
    FetchHead head_;
    bool redirect_ = false;
    bool head_sent_ = false;
    bool framed_ = false;              // the answer's body has a stated length or chunks
    const SSL* answer_tls_ = nullptr;  // the connection of the answer being read
    bool closed_cleanly_ = false;      // it ended with TLS's closing message
    char error_buffer_[CURL_ERROR_SIZE] = {};
};

}  // namespace

Fetch::Fetch(const ModelHosts& hosts, std::string url, std::uint64_t offset)
    : state_(std::make_shared<State>()) {
    curl_transfer::ensure_initialised();
    auto run = std::make_unique<Run>(state_, hosts, std::move(url), offset);
    std::thread([run = std::move(run)] {
        core::set_thread_name("model-download");
        run->perform();
    }).detach();
}

Fetch::~Fetch() {
    {
        std::lock_guard lock(state_->mutex);
        state_->abandoned = true;
    }
    state_->drained.notify_all();
}

asio::awaitable<FetchEvent> Fetch::next() {
    for (;;) {
        auto registration = state_->arrived.register_interest();
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->events.empty()) {
                FetchEvent event = std::move(state_->events.front());
                state_->events.pop_front();
                state_->buffered -= event.data.size();
                state_->drained.notify_all();
                co_return event;
            }
        }
        co_await registration.wait();
    }
}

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
