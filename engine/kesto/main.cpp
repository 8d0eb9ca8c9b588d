// kesto: the speech engine. `kesto serve --port N` serves transcriptions over
// HTTP on 127.0.0.1 (N = 0: a free port), announcing its port with the line
// {"port":N} on standard output; `kesto devices` prints the compute devices as
// a JSON array. Everything else the engine and its libraries print goes to
// standard error.
#include "devices.h"
#include "http_response.h"
#include "parent_watch.h"
#include "server.h"
#include "wait_policy.h"
#include "whisper_worker.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr const char* kUsage = "usage: kesto serve --port PORT | kesto devices\n";

std::optional<std::uint16_t> parse_port(std::string_view text) {
    std::uint16_t port = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return port;
}

int print_devices() {
    std::string listing = kesto::devices_json(kesto::list_devices()) + "\n";
    return kesto::write_all(STDOUT_FILENO, listing) ? 0 : 1;
}

int serve(std::uint16_t port) {
    kesto::exit_with_parent();
    std::signal(SIGPIPE, SIG_IGN);
    // Standard output carries the ready line and nothing else: keep it aside
    // and send whatever else is written there to standard error.
    int ready_fd = ::dup(STDOUT_FILENO);
    if (ready_fd < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        std::perror("kesto: standard output");
        return 1;
    }
    kesto::WhisperWorker worker;
    std::optional<kesto::Server> server;
    try {
        server.emplace(port);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kesto: cannot listen on 127.0.0.1:%u: %s\n", port, error.what());
        return 1;
    }
    std::string ready = "{\"port\":" + std::to_string(server->port()) + "}\n";
    if (!kesto::write_all(ready_fd, ready)) {
        return 1;
    }
    ::close(ready_fd);
    std::fprintf(stderr, "kesto: serving on 127.0.0.1:%u\n", server->port());
    server->run(worker);
}

}  // namespace

int main(int argc, char** argv) {
    std::string_view command = argc > 1 ? argv[1] : "";
    try {
        if (command == "devices" && argc == 2) {
            return print_devices();
        }
        if (command == "serve" && argc == 4 && std::string_view(argv[2]) == "--port") {
            if (auto port = parse_port(argv[3])) {
                // Only a serving engine runs passes: the device listing starts
                // once, as it is.
                kesto::wait_briefly_at_barriers(argv);
                return serve(*port);
            }
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kesto: %s\n", error.what());
        return 1;
    }
    std::fputs(kUsage, stderr);
    return 2;
}
