// A small HTTPS/1.1 server on 127.0.0.1 for tests of model downloads. Its
// certificate is made fresh for each server and trusted only by clients that
// are handed its file. Each connection is served on a thread of its own by
// the test's handler, which reads the request and writes whatever answer (or
// broken answer) the test needs; every request is recorded.
#pragma once

#include "support/temp_dir.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace engine_test {

// One request as serve read it. The server keeps a copy for requests() and hands the original to
// the handler.
struct SeenRequest {
    std::string method;
    std::string target;
    std::string body;                            // as much as Content-Length announced
    std::map<std::string, std::string> headers;  // names in lower case

    // The name must be given in lower case, as the keys are stored that way. An absent header
    // gives nullopt, which differs from a header with an empty value.
    std::optional<std::string> header(const std::string& name) const {
        auto it = headers.find(name);
        if (it == headers.end())
            return std::nullopt;
        return it->second;
    }
};

// Works on the TLS session and descriptor that serve owns and frees after the handler returns. The
// reference to the server's stopping flag is what lets stall() end when the server is destroyed.
class TlsConnection {
  public:
    TlsConnection(SSL* ssl, int fd, const std::atomic<bool>& stopping)
        : ssl_(ssl), fd_(fd), stopping_(stopping) {}

    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            int n = SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
            if (n <= 0)
                return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    // A status line and headers; the body (if any) follows with send().
    bool head(int status, const std::vector<std::string>& headers) {
        // Each header is given without its line end, which is added here. With no Content-Length
        // among them, the client learns where the body ends from the close of the connection.
        std::string text = "HTTP/1.1 " + std::to_string(status) + " X\r\n";
        for (const auto& header : headers)
            text += header + "\r\n";
        return send(text + "Connection: close\r\n\r\n");
    }
    // A whole answer with its Content-Length.
    bool answer(int status, std::string_view body, std::vector<std::string> headers = {}) {
        headers.push_back("Content-Length: " + std::to_string(body.size()));
        return head(status, headers) && send(body);
    }
    // Closes the connection without the TLS closing message: the answer
    // breaks off.
    void drop() { dropped_ = true; }
    bool dropped() const { return dropped_; }
    // Sends nothing more until the client closes the connection.
    void stall() {
        // Without the check of the flag, a client that stays connected would keep this thread
        // going and the server's destructor would wait for it forever.
        while (!stopping_) {
            pollfd watch{fd_, POLLIN, 0};
            if (::poll(&watch, 1, 50) > 0) {
                char byte;
                // Peeking leaves the byte in the socket. Taking it here would tear a piece out of
                // a TLS record and spoil the SSL_read that follows.
                if (::recv(fd_, &byte, 1, MSG_PEEK) <= 0)
                    return;
                // Readable data can also be the client's TLS closing message; SSL_read then
                // returns no byte and the stall ends.
                if (SSL_read(ssl_, &byte, 1) <= 0)
                    return;
            }
        }
    }

  private:
    SSL* ssl_;
    int fd_;
    const std::atomic<bool>& stopping_;
    // Set by the handler and read by serve after it on the same thread, so it needs no lock.
    bool dropped_ = false;
};

class LoopbackHttpsServer {
  public:
    using Handler = std::function<void(const SeenRequest&, TlsConnection&)>;

    explicit LoopbackHttpsServer(Handler handler) : handler_(std::move(handler)) {
        ::signal(SIGPIPE, SIG_IGN);
        // The TLS context must exist before the acceptor thread starts, because serve creates its
        // sessions from it. The certificate file is therefore also in place as soon as the
        // constructor returns.
        make_certificate();
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 16) != 0)
            throw std::runtime_error("cannot listen on loopback");
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { accept_loop(); });
    }
    ~LoopbackHttpsServer() {
        // The flag comes first, as it ends both the accept loop and any stall(). The acceptor is
        // joined before the workers so that none is added meanwhile, and the context is freed last
        // because a worker may still be creating a session from it.
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        for (auto& worker : workers_)
            worker.join();
        ::close(listener_);
        SSL_CTX_free(context_);
    }

    std::string base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }
    // The server's certificate, to be trusted by the client under test.
    std::filesystem::path ca_file() const { return dir_ / "server.pem"; }
    std::vector<SeenRequest> requests() const {
        // Workers add requests while a test looks at them, so the list is copied under the lock
        // and the caller gets a snapshot.
        std::lock_guard lock(mutex_);
        return requests_;
    }

  private:
    void make_certificate() {
        EVP_PKEY* key = EVP_EC_gen("P-256");
        X509* cert = X509_new();
        // Versions count from zero in the certificate, so 2 means X.509 version 3, the one that
        // allows extensions such as the address below.
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        // Both times are seconds relative to now: valid since an hour ago and for one day more.
        // The hour back keeps the certificate from being not yet valid.
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
        // Issuer and subject are the same, which makes the certificate self-signed: a client that
        // trusts the file needs no further authority.
        X509_set_issuer_name(cert, name);
        X509V3_CTX v3;
        X509V3_set_ctx_nodb(&v3);
        X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
        // A client that connects to an IP address compares it with the addresses in this
        // extension, so the common name alone would not do. X509_add_ext stores a copy, which is
        // why the extension is freed afterwards.
        X509_EXTENSION* san =
            X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, "IP:127.0.0.1");
        X509_add_ext(cert, san, -1);
        X509_EXTENSION_free(san);
        // The signature covers the fields set above, so signing has to come after the last change.
        X509_sign(cert, key, EVP_sha256());

        // Only the certificate is written; the private key stays in memory.
        FILE* out = std::fopen(ca_file().c_str(), "w");
        PEM_write_X509(out, cert);
        std::fclose(out);

        context_ = SSL_CTX_new(TLS_server_method());
        if (SSL_CTX_use_certificate(context_, cert) != 1 ||
            SSL_CTX_use_PrivateKey(context_, key) != 1)
            throw std::runtime_error("cannot set up the test certificate");
        // The context holds its own references to certificate and key, so the local ones are
        // released here.
        X509_free(cert);
        EVP_PKEY_free(key);
    }

    void accept_loop() {
        while (!stopping_) {
            int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (stopping_)
                    return;
                continue;
            }
            std::lock_guard lock(mutex_);
            workers_.emplace_back([this, fd] { serve(fd); });
        }
    }

    void serve(int fd) {
        SSL* ssl = SSL_new(context_);
        SSL_set_fd(ssl, fd);
        SeenRequest request;
        // A client that rejects the certificate fails in the handshake. Such a connection is
        // neither recorded nor passed to the handler, so requests() stays empty for it.
        if (SSL_accept(ssl) == 1 && read_request(ssl, request)) {
            {
                // Recorded before the handler runs, so a test can see a request whose answer is
                // still being held back. The lock ends with this block; held during the handler,
                // it would block requests() and new connections.
                std::lock_guard lock(mutex_);
                requests_.push_back(request);
            }
            TlsConnection connection(ssl, fd, stopping_);
            handler_(request, connection);
            // SSL_shutdown sends the TLS closing message, which tells the client that the body
            // ended on purpose. After drop() it is left out, and the client sees the connection
            // cut off.
            if (!connection.dropped())
                SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        ::close(fd);
    }

    static bool read_request(SSL* ssl, SeenRequest& request) {
        std::string data;
        std::size_t head_end;
        while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
            char buffer[4096];
            int n = SSL_read(ssl, buffer, sizeof buffer);
            if (n <= 0)
                return false;
            data.append(buffer, static_cast<std::size_t>(n));
        }
        std::string head = data.substr(0, head_end);
        std::size_t line_end = head.find("\r\n");
        std::string first = head.substr(0, line_end);
        request.method = first.substr(0, first.find(' '));
        request.target = first.substr(first.find(' ') + 1);
        request.target = request.target.substr(0, request.target.find(' '));
        while (line_end != std::string::npos) {
            std::size_t next = head.find("\r\n", line_end + 2);
            std::string line = head.substr(line_end + 2, next - line_end - 2);
            line_end = next;
            auto colon = line.find(':');
            if (colon == std::string::npos)
                continue;
            std::string name = line.substr(0, colon);
            for (char& c : name)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            request.headers[name] = value;
        }
        // Bytes that came in together with the head are already the start of the body, so the loop
        // below reads just what is still missing.
        request.body = data.substr(head_end + 4);
        if (auto length = request.header("content-length")) {
            std::size_t want = std::stoull(*length);
            while (request.body.size() < want) {
                char buffer[4096];
                // If the client leaves before the announced length has arrived, the request counts
                // as failed and is not recorded.
                int n = SSL_read(ssl, buffer, sizeof buffer);
                if (n <= 0)
                    return false;
                request.body.append(buffer, static_cast<std::size_t>(n));
            }
        }
        return true;
    }

    Handler handler_;
    testing_support::TempDir dir_;
    SSL_CTX* context_ = nullptr;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::vector<std::thread> workers_;
    std::vector<SeenRequest> requests_;
};

// The first byte asked for by "Range: bytes={n}-"; 0 without a Range header.
inline std::uint64_t range_start(const SeenRequest& request) {
    auto range = request.header("range");
    if (!range || !range->starts_with("bytes="))
        return 0;
    // The 6 skips "bytes=", and the conversion stops at the dash: "bytes=300-" gives 300. An end
    // after the dash is ignored.
    return std::stoull(range->substr(6));
}

// Answers with `content`: 206 from the asked byte on when a Range came,
// else 200 with all of it.
inline void serve_content(const SeenRequest& request, TlsConnection& connection,
                          std::string_view content) {
    if (!request.header("range")) {
        connection.answer(200, content);
        return;
    }
    std::uint64_t from = range_start(request);
    // The last position in Content-Range is inclusive. For 100000 bytes asked from 300 on, the
    // header reads "bytes 300-99999/100000" and the body has 99700 bytes. The start must not lie
    // beyond the content, or substr throws.
    connection.answer(206, content.substr(from),
                      {"Content-Range: bytes " + std::to_string(from) + "-" +
                       std::to_string(content.size() - 1) + "/" + std::to_string(content.size())});
}

// Bytes that differ from position to position, the same for the same seed.
inline std::string pattern_bytes(std::size_t size, unsigned seed = 1) {
    std::string bytes(size, '\0');
    std::uint32_t state = seed * 2654435761u + 1;
    for (auto& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        // The top byte is used because the low bits of such a generator repeat after a few steps.
        // A piece written at the wrong offset would then be hard to notice in a comparison.
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

}  // namespace engine_test
