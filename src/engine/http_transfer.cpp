#include "engine/http_transfer.h"

#include "core/thread_name.h"
#include "engine/curl_transfer.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>

namespace engine::client {

namespace {

using State = HttpTransfer::State;

void push(State& state, TransferEvent event) {
    {
        std::lock_guard lock(state.mutex);
        state.events.push_back(std::move(event));
    }
    state.arrived.notify_all();
}

core::Result<std::string> read_whole_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return core::AppError::from_errno();
    std::string data;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0)
        data.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            auto error = core::AppError::from_errno();
            ::close(fd);
            return error;
        }
        if (n == 0)
            break;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return data;
}

// One request on its thread: the curl handles and what the callbacks share.
class Run {
  public:
    Run(std::shared_ptr<State> state, HttpRequest request)
        : state_(std::move(state)), request_(std::move(request)) {}
    ~Run() {
        if (mime_)
            curl_mime_free(mime_);
        if (headers_)
            curl_slist_free_all(headers_);
        if (easy_)
            curl_easy_cleanup(easy_);
    }

    void perform() {
        if (request_.file) {
            auto data = read_whole_file(request_.file->path);
            if (!data)
                return fail(TransferEvent::Stage::ReadFile, std::move(data).error());
            file_data_ = std::move(data).value();
        }
        easy_ = curl_easy_init();
        if (!easy_)
            return fail(TransferEvent::Stage::Send, core::AppError("curl_easy_init failed"));
        configure();
        CURLcode result = curl_easy_perform(easy_);
        if (state_->abandoned)
            return;
        if (result != CURLE_OK) {
            std::string detail = curl_transfer::failure_detail(result, error_buffer_);
            return fail(status_sent_ ? TransferEvent::Stage::Receive : TransferEvent::Stage::Send,
                        core::AppError(detail));
        }
        send_status();
        push(*state_, TransferEvent(TransferEvent::Kind::End));
    }

  private:
    void configure() {
        curl_transfer::configure(easy_, request_.url.c_str(), this, error_buffer_,
                                 {&Run::on_header, &Run::on_body, &Run::on_progress});
        curl_easy_setopt(easy_, CURLOPT_PROXY, "");
        curl_easy_setopt(easy_, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http");
        curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
        // Large bodies are sent at once, without waiting for "100 Continue".
        headers_ = curl_slist_append(headers_, "Expect:");
        if (request_.json_body) {
            headers_ = curl_slist_append(headers_, "Content-Type: application/json");
            curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, request_.json_body->data());
            curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(request_.json_body->size()));
        } else {
            mime_ = curl_mime_init(easy_);
            if (request_.file) {
                curl_mimepart* part = curl_mime_addpart(mime_);
                curl_mime_name(part, request_.file->name.c_str());
                curl_mime_data(part, file_data_.data(), file_data_.size());
                curl_mime_filename(part, request_.file->file_name.c_str());
                curl_mime_type(part, request_.file->content_type.c_str());
            }
            for (const auto& [name, value] : request_.fields) {
                curl_mimepart* part = curl_mime_addpart(mime_);
                curl_mime_name(part, name.c_str());
                curl_mime_data(part, value.data(), value.size());
            }
            curl_easy_setopt(easy_, CURLOPT_MIMEPOST, mime_);
        }
        curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
    }

    void fail(TransferEvent::Stage stage, core::AppError error) {
        TransferEvent event(TransferEvent::Kind::Failed);
        event.stage = stage;
        event.error.emplace(std::move(error));
        push(*state_, std::move(event));
    }

    void send_status() {
        if (status_sent_)
            return;
        status_sent_ = true;
        long code = 0;
        curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
        TransferEvent event(TransferEvent::Kind::Status);
        event.status = code;
        push(*state_, std::move(event));
    }

    // The blank line that ends a final (not 1xx) header block gives the status.
    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
        auto* run = static_cast<Run*>(user);
        std::size_t length = size * count;
        if (run->state_->abandoned)
            return 0;
        std::string_view line(data, length);
        if (line == "\r\n" || line == "\n") {
            long code = 0;
            curl_easy_getinfo(run->easy_, CURLINFO_RESPONSE_CODE, &code);
            if (code >= 200)
                run->send_status();
        }
        return length;
    }

    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
        auto* run = static_cast<Run*>(user);
        std::size_t length = size * count;
        if (run->state_->abandoned)
            return 0;
        run->send_status();
        TransferEvent event(TransferEvent::Kind::Chunk);
        event.data.assign(data, length);
        push(*run->state_, std::move(event));
        return length;
    }

    static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        return static_cast<Run*>(user)->state_->abandoned ? 1 : 0;
    }

    std::shared_ptr<State> state_;
    HttpRequest request_;
    std::string file_data_;
    CURL* easy_ = nullptr;
    curl_mime* mime_ = nullptr;
    curl_slist* headers_ = nullptr;
    bool status_sent_ = false;
    char error_buffer_[CURL_ERROR_SIZE] = {};
};

}  // namespace

HttpTransfer::HttpTransfer(HttpRequest request) : state_(std::make_shared<State>()) {
    curl_transfer::ensure_initialised();
    std::thread([state = state_, request = std::move(request)]() mutable {
        core::set_thread_name("kesto-http");
        Run(std::move(state), std::move(request)).perform();
    }).detach();
}

HttpTransfer::~HttpTransfer() {
    state_->abandoned = true;
}

asio::awaitable<TransferEvent> HttpTransfer::next() {
    for (;;) {
        auto registration = state_->arrived.register_interest();
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->events.empty()) {
                TransferEvent event = std::move(state_->events.front());
                state_->events.pop_front();
                co_return event;
            }
        }
        co_await registration.wait();
    }
}

}  // namespace engine::client
