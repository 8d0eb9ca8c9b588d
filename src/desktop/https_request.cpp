/*
 * Runs one blocking HTTPS transfer with libcurl and turns it into a response or a single error.
 * perform builds a temporary Run, which owns the curl handle and the header list; libcurl calls
 * back into its static callbacks during curl_easy_perform, and they find it through the user
 * pointer. When on_body ends the transfer, it leaves the reason in stopped_by_, which outranks
 * libcurl's own result.
 */
#include "desktop/https_request.h"

#include "engine/curl_transfer.h"

#include <curl/curl.h>

#include <memory>

namespace desktop::https {

namespace {

core::AppError abandoned_error() {
    return core::AppError("the transfer was abandoned: the application is quitting");
}

// What the callbacks of one transfer share.
class Run {
  public:
    explicit Run(const Request& request) : request_(request) {}
    ~Run() {
        if (headers_)
            curl_slist_free_all(headers_);
        if (easy_)
            curl_easy_cleanup(easy_);
    }

    core::Result<Response> perform() {
        engine::curl_transfer::ensure_initialised();
        easy_ = curl_easy_init();
        if (!easy_)
            return core::AppError("curl_easy_init failed");
        configure();
        CURLcode result = curl_easy_perform(easy_);
        // Must come before the result checks: libcurl would report only a failed write, and the
        // error from on_chunk would be lost.
        if (stopped_by_)
            return std::move(*stopped_by_);
        // on_progress stores no reason, so its abort is recognised by the result code alone.
        if (result == CURLE_ABORTED_BY_CALLBACK)
            return abandoned_error();
        if (result != CURLE_OK)
            return core::AppError(engine::curl_transfer::failure_detail(result, error_buffer_));
        curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &response_.status);
        return std::move(response_);
    }

  private:
    void configure() {
        engine::curl_transfer::configure(easy_, request_.url.c_str(), this, error_buffer_,
                                         {&Run::on_header, &Run::on_body, &Run::on_progress});
        curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, request_.max_redirects);
        // Independent of the total timeout, which is set below only when above zero: with the
        // default stall_time, 30 seconds under 1 byte a second end a transfer that has no time
        // limit.
        curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_TIME,
                         static_cast<long>(request_.stall_time.count()));
        if (request_.timeout.count() > 0)
            curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS,
                             static_cast<long>(request_.timeout.count()));
        if (request_.ca_file)
            curl_easy_setopt(easy_, CURLOPT_CAINFO, request_.ca_file->c_str());
        if (request_.json_body) {
            headers_ = curl_slist_append(headers_, "Content-Type: application/json");
            // An empty Expect entry removes the header, so libcurl does not hold a larger body
            // back waiting for a 100 Continue.
            headers_ = curl_slist_append(headers_, "Expect:");
            curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
            // libcurl keeps this pointer without copying, so the request's body must stay
            // unchanged until the transfer ends; setting it also makes the request a POST.
            curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, request_.json_body->data());
            curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(request_.json_body->size()));
        }
    }

    static std::size_t on_header(char*, std::size_t size, std::size_t count, void*) {
        return size * count;
    }

    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
        auto* run = static_cast<Run*>(user);
        std::size_t length = size * count;
        std::string_view chunk(data, length);
        if (run->request_.abandoned && run->request_.abandoned()) {
            run->stopped_by_.emplace(abandoned_error());
            return CURL_WRITEFUNC_ERROR;
        }
        long status = 0;
        curl_easy_getinfo(run->easy_, CURLINFO_RESPONSE_CODE, &status);
        // The body of an answer outside 2xx is collected even when on_chunk is set, so an error
        // page never reaches the consumer as download data.
        if (!run->request_.on_chunk || status < 200 || status > 299) {
            run->response_.body.append(chunk);
            return length;
        }
        if (!run->length_read_) {
            run->length_read_ = true;
            // libcurl reports -1 when no length was announced; content_length then stays empty.
            curl_off_t announced = -1;
            if (curl_easy_getinfo(run->easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) ==
                    CURLE_OK &&
                announced >= 0)
                run->response_.content_length = static_cast<std::uint64_t>(announced);
        }
        if (auto taken = run->request_.on_chunk(chunk, run->response_.content_length); !taken) {
            run->stopped_by_.emplace(std::move(taken).error());
            return CURL_WRITEFUNC_ERROR;
        }
        return length;
    }

    // Covers the times when no body data arrives, such as connecting or a stall; a non-zero return
    // makes libcurl abort.
    static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        const auto* run = static_cast<Run*>(user);
        return run->request_.abandoned && run->request_.abandoned() ? 1 : 0;
    }

    const Request& request_;
    CURL* easy_ = nullptr;
    curl_slist* headers_ = nullptr;
    Response response_;
    bool length_read_ = false;
    std::optional<core::AppError> stopped_by_;
    char error_buffer_[CURL_ERROR_SIZE] = {};
};

}  // namespace

// The runtime is captured by reference, so it must outlive the returned function.
std::function<bool()> abandoned_at_quit(core::App& app) {
    return [&runtime = app.runtime()] { return runtime.stopping(); };
}

core::Result<Response> perform(const Request& request) {
    return Run(request).perform();
}

}  // namespace desktop::https
