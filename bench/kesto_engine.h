// A kesto engine process driven over HTTP, for the engine benchmarks.
#pragma once

#include "support/beside_self.h"
#include "whisper_baseline.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Launches the engine binary as a child process, learns its port from the first line it prints,
// and has it load a model before construction ends. After that, each transcription is one blocking
// multipart POST to the same process, so the load cost stays out of the measured times.
// Construction must succeed before any request, because the base URL it builds is used by the
// later calls. Failures at any step surface as exceptions, and destruction ends the child.
extern char** environ;

namespace bench {

// libcurl may call this several times per response, so pieces are appended. Returning fewer bytes
// than were offered would make libcurl abort the transfer.
inline size_t collect_body(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// A kesto engine started for the run, with its model loaded. `environment`
// adds or replaces variables of this process's environment for the engine
// ("NAME=VALUE").
class KestoEngine {
  public:
    KestoEngine(const std::string& model, int threads,
                const std::vector<std::string>& environment = {})
        : threads_(threads) {
        int out[2];
        // Close-on-exec keeps both original pipe ends out of the engine. The duplicate made on
        // descriptor 1 doesn't inherit the flag, so it survives the exec as standard output.
        if (::pipe2(out, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::string binary = KESTO_BINARY;
        char* argv[] = {binary.data(), const_cast<char*>("serve"), const_cast<char*>("--port"),
                        const_cast<char*>("0"), nullptr};
        std::vector<std::string> variables = environment;
        for (char** variable = environ; *variable != nullptr; ++variable) {
            std::string_view entry(*variable);
            bool replaced = std::any_of(variables.begin(), variables.end(), [&](const auto& own) {
                // Compares names including the equals sign: "PATH=/usr/bin" gives "PATH=", which
                // can't match "PATHEXT=". Caller entries come first in the list, and an inherited
                // variable of the same name is dropped.
                return entry.substr(0, entry.find('=') + 1) == own.substr(0, own.find('=') + 1);
            });
            if (!replaced) {
                variables.emplace_back(entry);
            }
        }
        // These pointers refer into the strings of `variables`, which must not change until the
        // spawn call returns.
        std::vector<char*> envp;
        for (std::string& variable : variables) {
            envp.push_back(variable.data());
        }
        envp.push_back(nullptr);
        int rc = ::posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (rc != 0) {
            throw std::runtime_error("cannot start " + binary);
        }
        std::string line;
        char byte;
        // Stops at the newline, or at end of file if the engine exits early. That end is only seen
        // because the parent has closed its own write end.
        while (::read(out[0], &byte, 1) == 1 && byte != '\n') {
            line += byte;
        }
        ::close(out[0]);
        base_ =
            "http://127.0.0.1:" + std::to_string(nlohmann::json::parse(line).at("port").get<int>());
        std::string body = nlohmann::json{{"no_gpu", true}, {"path", model}}.dump();
        CURL* curl = curl_easy_init();
        std::string answer;
        curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
        curl_easy_setopt(curl, CURLOPT_URL, (base_ + "/v1/models/load").c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        // libcurl doesn't copy this buffer, so `body` has to outlive the request. Setting it also
        // makes the request a POST.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
        // Stays 0 when the transfer itself fails, so the single check for 200 covers both
        // connection errors and HTTP errors.
        long status = 0;
        if (curl_easy_perform(curl) == CURLE_OK) {
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        }
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
        if (status != 200) {
            throw std::runtime_error("kesto could not load the model: " + answer);
        }
    }
    ~KestoEngine() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }

    // One transcription request, its stream read to the end.
    double transcribe(const std::string& wav) {
        // The time covers building the form, a new connection and reading the whole reply.
        Clock::time_point start = Clock::now();
        CURL* curl = curl_easy_init();
        curl_mime* form = curl_mime_init(curl);
        curl_mimepart* part = curl_mime_addpart(form);
        curl_mime_name(part, "file");
        curl_mime_filename(part, "audio.wav");
        curl_mime_type(part, "application/octet-stream");
        curl_mime_data(part, wav.data(), wav.size());
        std::string threads = std::to_string(threads_);
        for (auto [name, value] : {std::pair<const char*, const char*>{"stream", "true"},
                                   {"n_threads", threads.c_str()}}) {
            part = curl_mime_addpart(form);
            curl_mime_name(part, name);
            curl_mime_data(part, value, CURL_ZERO_TERMINATED);
        }
        std::string events;
        curl_easy_setopt(curl, CURLOPT_URL, (base_ + "/v1/audio/transcriptions").c_str());
        curl_easy_setopt(curl, CURLOPT_MIMEPOST, form);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &events);
        CURLcode result = curl_easy_perform(curl);
        curl_mime_free(form);
        curl_easy_cleanup(curl);
        // An HTTP error status still yields CURLE_OK here, so success also requires a result event
        // in the collected stream.
        if (result != CURLE_OK || events.find("\"type\":\"result\"") == std::string::npos) {
            throw std::runtime_error("kesto transcription failed: " + events);
        }
        return seconds_since(start);
    }

    // A copy would kill and reap the same process twice.
    KestoEngine(const KestoEngine&) = delete;
    KestoEngine& operator=(const KestoEngine&) = delete;

  private:
    pid_t pid_ = -1;
    std::string base_;
    int threads_;
};

}  // namespace bench
