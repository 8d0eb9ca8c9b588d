/*
 * Gives a curl handle the settings that route its callbacks to one owner object, and words a
 * failed transfer's error.
 */
#include "engine/curl_transfer.h"

#include <mutex>

namespace engine::curl_transfer {

void ensure_initialised() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void configure(CURL* easy, const char* url, void* owner, char (&error_buffer)[CURL_ERROR_SIZE],
               const Callbacks& callbacks) {
    curl_easy_setopt(easy, CURLOPT_URL, url);
    // Transfers run on threads of their own, where curl's signal-based time-outs are unsafe.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // curl keeps this pointer, so the buffer must stay valid while the handle is in use.
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, callbacks.on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, owner);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, callbacks.on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, owner);
    // Progress reports are off by default; without this on_progress would not be called.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, callbacks.on_progress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, owner);
}

std::string failure_detail(CURLcode result, const char (&error_buffer)[CURL_ERROR_SIZE]) {
    return error_buffer[0] ? error_buffer : curl_easy_strerror(result);
}

}  // namespace engine::curl_transfer
