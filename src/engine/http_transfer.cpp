/*
 * Turns an HttpRequest into a libcurl POST, with either a JSON body or a multipart form. HttpRun
 * holds what the request needs while it runs: prepare reads the file part into memory, and
 * configure then points libcurl at that data, so it relies on prepare having succeeded. The
 * strings, the form and the header list stay members because libcurl borrows some of them instead
 * of copying. HttpTransfer only wraps such a run and hands it to its base class.
 */
#include "engine/http_transfer.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace engine::client {

namespace {

core::Result<std::string> read_whole_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return core::AppError::from_errno();
    std::string data;
    struct stat st {};
    // The size only saves reallocations. When fstat fails or reports 0, the loop below still reads
    // up to the end of the file.
    if (::fstat(fd, &st) == 0 && st.st_size > 0)
        data.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal may interrupt the read before any data came; that is no failure, so the read is
        // repeated.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // The error is taken before close, which may overwrite errno.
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

// One request on its thread: its body and headers.
class HttpRun final : public curl_transfer::Run {
  public:
    explicit HttpRun(HttpRequest request) : Run(request.url), request_(std::move(request)) {}
    ~HttpRun() override {
        // Both stay null until configure has run, so a run that ended in prepare has nothing to
        // free.
        if (mime_)
            curl_mime_free(mime_);
        if (headers_)
            curl_slist_free_all(headers_);
    }

  private:
    core::Result<void> prepare() override {
        if (request_.file)
            file_data_ = ORVEL_TRY(read_whole_file(request_.file->path));
        return core::Ok{};
    }

    void configure(CURL* easy) override {
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
        curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http");
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        // Large bodies are sent at once, without waiting for "100 Continue".
        headers_ = curl_slist_append(headers_, "Expect:");
        // A JSON body wins: file and fields are then not sent, though prepare still reads a file
        // that is set.
        if (request_.json_body) {
            headers_ = curl_slist_append(headers_, "Content-Type: application/json");
            // libcurl keeps this pointer without copying, so request_ must stay unchanged until
            // the transfer ends. The explicit size lets the body contain zero bytes.
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request_.json_body->data());
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(request_.json_body->size()));
        } else {
            mime_ = curl_mime_init(easy);
            if (request_.file) {
                curl_mimepart* part = curl_mime_addpart(mime_);
                curl_mime_name(part, request_.file->name.c_str());
                // curl_mime_data copies the bytes, so a file is in memory twice while it is sent.
                curl_mime_data(part, file_data_.data(), file_data_.size());
                curl_mime_filename(part, request_.file->file_name.c_str());
                curl_mime_type(part, request_.file->content_type.c_str());
            }
            for (const auto& [name, value] : request_.fields) {
                curl_mimepart* part = curl_mime_addpart(mime_);
                curl_mime_name(part, name.c_str());
                curl_mime_data(part, value.data(), value.size());
            }
            curl_easy_setopt(easy, CURLOPT_MIMEPOST, mime_);
        }
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers_);
    }

    HttpRequest request_;
    std::string file_data_;
    curl_mime* mime_ = nullptr;
    curl_slist* headers_ = nullptr;
};

}  // namespace

HttpTransfer::HttpTransfer(HttpRequest request)
    : Transfer(std::make_unique<HttpRun>(std::move(request)), "kesto-http") {}

}  // namespace engine::client
