// What every libcurl transfer of the engine sets up the same way: the one
// global initialisation, the handle's callbacks and the failure text.
#pragma once

#include <curl/curl.h>

#include <string>

namespace engine::curl_transfer {

struct Callbacks {
    curl_write_callback on_header;
    curl_write_callback on_body;
    curl_xferinfo_callback on_progress;
};

// Initialises libcurl once per process.
void ensure_initialised();

// Sets the URL, turns signals off, points curl's error text at
// `error_buffer`, and hands the header lines, body chunks and progress
// reports to `callbacks`, each given `owner`.
void configure(CURL* easy, const char* url, void* owner, char (&error_buffer)[CURL_ERROR_SIZE],
               const Callbacks& callbacks);

// A failed transfer's message: curl's error text when it wrote one, else the
// description of `result`.
std::string failure_detail(CURLcode result, const char (&error_buffer)[CURL_ERROR_SIZE]);

}  // namespace engine::curl_transfer
