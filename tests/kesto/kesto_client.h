// Drives a real kesto engine on loopback: starting the process, plain HTTP/1.1
// exchanges over a socket, multipart forms and WAV files.
#pragma once

#include "support/build_files.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// A test starts an engine process, waits for its ready line and uses the port parsed from it for
// the requests that follow. Each request is built as one string, with audio going from float
// samples to a WAV string to a form field, and is sent on a connection of its own. The answer is
// decoded in two stages, from raw socket bytes to unframed body bytes, so a caller can take the
// body whole or line by line while it is still arriving. Transport failures throw
// std::runtime_error, while judging the HTTP status is mostly left to the caller.
extern char** environ;

namespace kesto_test {

inline std::string kesto_binary() {
    return testing_support::kKesto.string();
}
inline std::string script_model() {
    return testing_support::kScriptModel.string();
}
inline std::string shared_file(const std::string& name) {
    return testing_support::test_data_dir().string() + "/" + name;
}

// The script model recites, per 30 s window, six segments of five seconds.
inline constexpr double kSegmentSeconds = 5.0;
inline constexpr int kSegmentsPerWindow = 6;

// ---- processes -------------------------------------------------------------

struct Child {
    pid_t pid = -1;
    // The parent's read end of a pipe; whoever spawned the child closes it.
    int out = -1;  // its standard output
    int err = -1;  // its standard error (-1 when it goes to /dev/null)
};

// Starts `program` with `args`; standard input is /dev/null.
inline Child spawn_child(const std::string& program, const std::vector<std::string>& args,
                         bool capture_stderr) {
    int out[2], err[2] = {-1, -1};
    // O_CLOEXEC keeps these descriptors out of programs started later. A stray copy of a write end
    // in another child would keep the reader from ever seeing end of file.
    if (::pipe2(out, O_CLOEXEC) != 0 || (capture_stderr && ::pipe2(err, O_CLOEXEC) != 0)) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The duplicate made by dup2 does not carry the close-on-exec flag, so descriptor 1 survives
    // into the new program while out[1] itself is closed there.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (capture_stderr) {
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    // Owns the strings that argv points into, so it is filled completely before the first pointer
    // is taken and lives until posix_spawn returns. The program's path doubles as argv[0].
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : all) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    Child child;
    // posix_spawn returns the error number itself, which is why rc and not errno goes to strerror.
    // The path is used as given, without a search through PATH.
    int rc = ::posix_spawn(&child.pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // As with out[1] just above, the parent has to drop its copy of the write end, or reading
    // would not end when the child exits.
    if (capture_stderr) {
        ::close(err[1]);
    }
    if (rc != 0) {
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
    }
    child.out = out[0];
    child.err = capture_stderr ? err[0] : -1;
    return child;
}

// Reads `fd` to its end.
inline std::string read_all(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    // A read of 0 means that no write end is open any more, so for a child's pipe this blocks
    // until the child has closed its output. An interrupted read is repeated; another error ends
    // the loop and what was gathered so far is returned.
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        }
    }
    return text;
}

// Waits for a child (that may already have been killed) and returns its
// wait status.
inline int wait_child(pid_t pid) {
    int status = 0;
    // Only an interrupted wait is repeated. On another failure status keeps its initial 0.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// A `kesto serve --port 0` process, killed when this goes away.
class Engine {
  public:
    // Returns only once the ready line is complete and its port is known, so a constructed Engine
    // can be sent requests at once.
    Engine() {
        child_ = spawn_child(kesto_binary(), {"serve", "--port", "0"}, true);
        // Standard error is drained all the time, because a full pipe would block the engine in
        // its next write. The thread starts before the wait below so that a failed start can quote
        // the text, and in the constructor's body because mutex_ and stderr_ are declared after
        // the thread member.
        stderr_reader_ = std::thread([this] {
            char buffer[4096];
            ssize_t n;
            while ((n = ::read(child_.err, buffer, sizeof buffer)) > 0 ||
                   (n < 0 && errno == EINTR)) {
                if (n > 0) {
                    std::lock_guard lock(mutex_);
                    stderr_.append(buffer, static_cast<std::size_t>(n));
                }
            }
        });
        // The line is there within moments; the deadline only stops a hang.
        while (ready_line_.empty() || ready_line_.back() != '\n') {
            // Reads one byte at a time so that nothing after the line feed is consumed; later
            // output stays in the pipe for rest_of_stdout(). The 60 seconds apply to each byte. If
            // the engine exits early, poll reports the hang-up and the read of 0 bytes leads to
            // the exception.
            pollfd watch{child_.out, POLLIN, 0};
            char byte;
            if (::poll(&watch, 1, 60000) <= 0 || ::read(child_.out, &byte, 1) != 1) {
                throw std::runtime_error("kesto gave no ready line; stderr:\n" + stderr_text());
            }
            ready_line_ += byte;
        }
        port_ = nlohmann::json::parse(ready_line_).at("port").get<std::uint16_t>();
    }

    // The order matters: the reader thread ends when the engine's end of the stderr pipe closes,
    // so the process is killed before the join. child_.err stays open until the thread that reads
    // it has finished.
    ~Engine() {
        ::kill(child_.pid, SIGKILL);
        wait_child(child_.pid);
        stderr_reader_.join();
        ::close(child_.out);
        ::close(child_.err);
    }

    // The reader thread holds this object's address, and the destructor kills the process and
    // closes its pipes, so there must be exactly one owner that stays in place.
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    std::uint16_t port() const { return port_; }
    pid_t pid() const { return child_.pid; }
    const std::string& ready_line() const { return ready_line_; }
    // Standard output after the ready line, to its end.
    std::string rest_of_stdout() { return read_all(child_.out); }
    // Returns a copy made under the lock, since the reader thread may append at any moment.
    std::string stderr_text() {
        std::lock_guard lock(mutex_);
        return stderr_;
    }
    // Whether standard error shows `text` within a generous while.
    bool stderr_shows(const std::string& text) {
        // Up to 200 looks 50 ms apart, so about 10 seconds before giving up. Each look searches
        // everything received so far, so text printed before the call counts, as does text that
        // arrived in two reads.
        for (int i = 0; i < 200; ++i) {
            if (stderr_text().find(text) != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

  private:
    Child child_;
    std::uint16_t port_ = 0;
    std::string ready_line_;
    std::thread stderr_reader_;
    std::mutex mutex_;
    std::string stderr_;
};

// ---- HTTP ------------------------------------------------------------------

inline int connect_to(std::uint16_t port) {
    // The connected descriptor belongs to the caller, who has to close it.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("cannot connect to kesto");
    }
    return fd;
}

inline void send_text(int fd, const std::string& text) {
    std::size_t sent = 0;
    while (sent < text.size()) {
        // send may accept only part of the text, so the loop goes on from where it stopped.
        // MSG_NOSIGNAL turns a connection closed by the engine into an error return; otherwise
        // SIGPIPE would end the test process.
        ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            throw std::runtime_error("send failed");
        }
        sent += static_cast<std::size_t>(n);
    }
}

// A request with a Content-Length body; `extra` holds whole header lines.
inline std::string http_request(const std::string& method, const std::string& path,
                                std::uint16_t port, const std::string& content_type,
                                const std::string& body, const std::string& extra = "") {
    // Each line in `extra` must bring its own \r\n, because the next header follows it directly.
    std::string text = method + " " + path +
                       " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + extra;
    if (!content_type.empty()) {
        text += "Content-Type: " + content_type + "\r\n";
    }
    // Counts bytes, not characters, and is sent as 0 for an empty body.
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return text;
}

// Reads one answer from a socket: status and header fields at once, the body
// as it arrives (chunked or of a known length, else to the end).
class Answer {
  public:
    // Blocks until the head is complete. The descriptor is only borrowed: it must stay open while
    // the body is read, and it is not closed here.
    explicit Answer(int fd) : fd_(fd) {
        std::size_t end;
        while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
            if (!fill()) {
                throw std::runtime_error("connection closed before the answer's head");
            }
        }
        std::string head = buffer_.substr(0, end);
        // Bytes received beyond the blank line already belong to the body and stay in buffer_; the
        // 4 is the length of \r\n\r\n.
        buffer_.erase(0, end + 4);
        std::size_t line_end = head.find("\r\n");
        std::string status_line = head.substr(0, line_end);
        // In "HTTP/1.1 200 OK" the first space is at index 8, so the three characters from index 9
        // give 200.
        status_ = std::stoi(status_line.substr(status_line.find(' ') + 1, 3));
        // pos stays on the \r\n in front of a header line, so the line starts at pos + 2. With
        // "HTTP/1.1 200 OK\r\nA: b" it starts at 15 and the line at 17. The last line has no \r\n
        // left after the cut, so next is npos, the line runs to the end of the head and the loop
        // stops.
        std::size_t pos = line_end;
        while (pos != std::string::npos && pos < head.size()) {
            std::size_t next = head.find("\r\n", pos + 2);
            std::string line = head.substr(
                pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
            std::size_t colon = line.find(':');
            std::string name = line.substr(0, colon);
            // HTTP field names are case-insensitive; they are stored in lower case, so header()
            // has to be asked in lower case.
            for (char& c : name) {
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            std::size_t value = line.find_first_not_of(' ', colon + 1);
            // A repeated field overwrites the earlier one.
            headers_[name] = value == std::string::npos ? "" : line.substr(value);
            pos = next;
        }
        chunked_ = header("transfer-encoding") == "chunked";
        // Chunked framing takes precedence over a length. With neither, remaining_ stays empty and
        // the body lasts until the connection closes.
        if (!chunked_ && headers_.count("content-length")) {
            remaining_ = std::stoull(headers_["content-length"]);
        }
    }

    int status() const { return status_; }
    // A missing field and an empty one both give "".
    std::string header(const std::string& name) const {
        auto it = headers_.find(name);
        return it == headers_.end() ? "" : it->second;
    }

    // The next line of the body (without its line feed); none at its end.
    std::optional<std::string> next_line() {
        // Looks in the decoded bytes first and touches the socket only when they hold no full
        // line, so an event is handed out as soon as its line feed has arrived.
        for (;;) {
            std::size_t end = body_.find('\n');
            if (end != std::string::npos) {
                std::string line = body_.substr(0, end);
                body_.erase(0, end + 1);
                return line;
            }
            if (!more_body()) {
                if (body_.empty()) {
                    return std::nullopt;
                }
                // Last text without a line feed is still returned once; the exchange empties
                // body_, so the next call reports the end.
                return std::exchange(body_, {});
            }
        }
    }

    // Leaves out the lines that next_line() has already handed out.
    std::string rest_of_body() {
        while (more_body()) {
        }
        return std::exchange(body_, {});
    }

  private:
    bool fill() {
        char data[65536];
        ssize_t n;
        do {
            n = ::recv(fd_, data, sizeof data, 0);
        } while (n < 0 && errno == EINTR);
        // Treats a closed connection and a receive error alike; the caller decides whether that is
        // the end of the body or a failure.
        if (n <= 0) {
            return false;
        }
        buffer_.append(data, static_cast<std::size_t>(n));
        return true;
    }

    // Moves more decoded body bytes into body_; false at the body's end.
    bool more_body() {
        // Once the end has been seen the socket is not read again, which could block on a
        // connection that stays open.
        if (done_) {
            return false;
        }
        if (!chunked_) {
            // Checked before fill() for the same reason: after the last counted byte a connection
            // kept open may send nothing more.
            if (remaining_ && *remaining_ == 0) {
                done_ = true;
                return false;
            }
            if (buffer_.empty() && !fill()) {
                // Closing is the normal end for a body of unknown length, but an error while
                // counted bytes are still due.
                if (remaining_) {
                    throw std::runtime_error("body cut short");
                }
                done_ = true;
                return false;
            }
            // Takes no more than the declared length. With 10 bytes due and 4 buffered it takes 4
            // and leaves 6 due.
            std::size_t take =
                remaining_ ? std::min<std::size_t>(*remaining_, buffer_.size()) : buffer_.size();
            body_ += buffer_.substr(0, take);
            buffer_.erase(0, take);
            if (remaining_) {
                *remaining_ -= take;
            }
            return true;
        }
        std::size_t line_end;
        while ((line_end = buffer_.find("\r\n")) == std::string::npos) {
            if (!fill()) {
                throw std::runtime_error("chunked body cut short");
            }
        }
        // The size is hexadecimal, so "1a" means 26. stoul stops at the first character that is no
        // hex digit, which skips a chunk extension.
        std::size_t size = std::stoul(buffer_.substr(0, line_end), nullptr, 16);
        // Waits for the size line, its \r\n, the data and the closing \r\n. For "5\r\nhello\r\n"
        // line_end is 1, so 1 + 2 + 5 + 2 = 10 bytes are needed and the data starts at index 3.
        while (buffer_.size() < line_end + 2 + size + 2) {
            if (!fill()) {
                throw std::runtime_error("chunk cut short");
            }
        }
        body_ += buffer_.substr(line_end + 2, size);
        buffer_.erase(0, line_end + 2 + size + 2);
        // A chunk of size 0 marks the end of the body; its bytes have been removed from buffer_ by
        // now.
        if (size == 0) {
            done_ = true;
            return false;
        }
        return true;
    }

    int fd_;
    int status_ = 0;
    std::map<std::string, std::string> headers_;
    bool chunked_ = false;
    // Body bytes still due; empty when no length was used.
    std::optional<std::uint64_t> remaining_;
    bool done_ = false;
    // Bytes as received, with any chunk framing still in them.
    std::string buffer_;
    // Body bytes without framing that have not been handed out yet.
    std::string body_;
};

struct Response {
    int status = 0;
    std::string content_type;
    std::string body;
};

// Sends a whole request on a new connection and reads the whole answer.
inline Response round_trip(std::uint16_t port, const std::string& request) {
    int fd = connect_to(port);
    send_text(fd, request);
    Answer answer(fd);
    Response response{answer.status(), answer.header("content-type"), answer.rest_of_body()};
    ::close(fd);
    return response;
}

inline Response load_model(std::uint16_t port, const std::string& body) {
    return round_trip(port,
                      http_request("POST", "/v1/models/load", port, "application/json", body));
}

inline Response load_model_file(std::uint16_t port, const std::string& path) {
    // Asks for the CPU; a test that needs other options writes its own body for load_model. dump()
    // takes care of escaping the path.
    return load_model(port, nlohmann::json{{"path", path}, {"no_gpu", true}}.dump());
}

// The error object of an error answer.
inline nlohmann::json error_of(const Response& response) {
    // Throws when the body is not JSON or has no "error", so the calling test fails instead of
    // going on.
    return nlohmann::json::parse(response.body).at("error");
}

// ---- forms -----------------------------------------------------------------

struct Field {
    std::string name;
    std::string value;
};

// Field values go into the form unescaped, so this text must not occur in any of them. The
// request's Content-Type header has to name the same boundary.
inline constexpr const char* kBoundary = "kesto-test-boundary-7f3a";

// A multipart/form-data body; the field named "file" is sent as a file part.
inline std::string form_body(const std::vector<Field>& fields) {
    std::string body;
    for (const Field& field : fields) {
        body += std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"" +
                field.name + "\"";
        if (field.name == "file") {
            body += "; filename=\"audio.wav\"\r\nContent-Type: application/octet-stream";
        }
        body += "\r\n\r\n" + field.value + "\r\n";
    }
    // The two dashes after the last boundary close the form; without fields this line is the whole
    // body.
    return body + "--" + kBoundary + "--\r\n";
}

inline std::string transcription_request(std::uint16_t port, const std::vector<Field>& fields) {
    return http_request("POST", "/v1/audio/transcriptions", port,
                        std::string("multipart/form-data; boundary=") + kBoundary,
                        form_body(fields));
}

// A transcription whose answer is read as it streams.
class Stream {
  public:
    Stream(std::uint16_t port, const std::vector<Field>& fields) : fd_(connect_to(port)) {
        send_text(fd_, transcription_request(port, fields));
        // Reading the head happens in Answer's constructor, so it can only be created once the
        // request has been sent. That is why answer_ is optional.
        answer_.emplace(fd_);
    }
    ~Stream() { close(); }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    Answer& answer() { return *answer_; }
    // The next event; none at the end of the stream.
    std::optional<nlohmann::json> next_event() {
        auto line = answer_->next_line();
        if (!line) {
            return std::nullopt;
        }
        // Each line has to be a complete JSON value; an empty or broken one throws.
        return nlohmann::json::parse(*line);
    }
    std::vector<nlohmann::json> rest() {
        std::vector<nlohmann::json> events;
        while (auto event = next_event()) {
            events.push_back(std::move(*event));
        }
        return events;
    }
    void close() {
        // A test may close early to drop the connection in mid-stream. Setting fd_ to -1 keeps the
        // destructor from closing a descriptor number that may have been reused.
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

  private:
    int fd_;
    std::optional<Answer> answer_;
};

// The whole event stream of one transcription; fails the test when the
// answer is not a 200 stream.
inline std::vector<nlohmann::json> transcribe(std::uint16_t port,
                                              const std::vector<Field>& fields) {
    Stream stream(port, fields);
    // The message is evaluated only when the check fails, so on a 200 the body is left untouched
    // for rest(). After a failure the body is used up and the result is empty.
    EXPECT_EQ(stream.answer().status(), 200) << stream.answer().rest_of_body();
    return stream.rest();
}

inline std::vector<nlohmann::json> of_type(const std::vector<nlohmann::json>& events,
                                           const std::string& type) {
    std::vector<nlohmann::json> out;
    for (const auto& event : events) {
        if (event.at("type") == type) {
            out.push_back(event);
        }
    }
    return out;
}

// ---- audio -----------------------------------------------------------------

inline constexpr int kRate = 16000;

// The samples of a 16-bit PCM WAV file, as floats.
inline std::vector<float> read_pcm16_wav(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::size_t data = bytes.find("data");
    if (data == std::string::npos) {
        throw std::runtime_error("no data chunk in " + path);
    }
    // The 8 covers the "data" tag and its four-byte size. With the tag at offset 36, a file of 64
    // bytes gives (64 - 36 - 8) / 2 = 10 samples.
    std::vector<float> samples((bytes.size() - data - 8) / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        std::int16_t value;
        // memcpy avoids a misaligned read. The bytes are taken in host order, which fits WAV's
        // little-endian samples on a little-endian machine.
        std::memcpy(&value, bytes.data() + data + 8 + 2 * i, 2);
        samples[i] = static_cast<float>(value) / 32768.0f;
    }
    return samples;
}

inline std::vector<float> jfk_samples() {
    return read_pcm16_wav(shared_file("jfk.wav"));
}

// `seconds` of speech: jfk.wav over and over.
inline std::vector<float> speech(double seconds) {
    std::vector<float> jfk = jfk_samples();
    // 3.0 seconds give 48000 samples.
    std::vector<float> samples(static_cast<std::size_t>(seconds * kRate));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = jfk[i % jfk.size()];
    }
    return samples;
}

// Low byte first, as WAV requires: 0x1234 becomes 34 12.
inline void put16(std::string& out, std::uint16_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8);
}

inline void put32(std::string& out, std::uint32_t value) {
    put16(out, static_cast<std::uint16_t>(value & 0xFFFF));
    put16(out, static_cast<std::uint16_t>(value >> 16));
}

// A WAV file with a plain format chunk and the given data bytes.
inline std::string wav_file(std::uint16_t format, std::uint16_t channels, std::uint32_t rate,
                            std::uint16_t bits, const std::string& data) {
    std::string out = "RIFF";
    // The RIFF size leaves out the first 8 bytes of the file: 8 for "WAVEfmt ", 4 + 16 for the
    // format chunk and 8 for the data header make 36.
    put32(out, static_cast<std::uint32_t>(36 + data.size()));
    out += "WAVEfmt ";
    put32(out, 16);
    put16(out, format);
    put16(out, channels);
    put32(out, rate);
    // Bytes per second, then bytes per frame: 16000 Hz mono at 16 bits gives 32000 and 2.
    put32(out, rate * channels * bits / 8);
    put16(out, static_cast<std::uint16_t>(channels * bits / 8));
    put16(out, bits);
    out += "data";
    put32(out, static_cast<std::uint32_t>(data.size()));
    return out + data;
}

inline std::string wav_pcm16(const std::vector<float>& samples) {
    std::string data;
    for (float sample : samples) {
        // Clamping comes first because a value beyond the 16-bit range would wrap in the cast. 1.0
        // becomes 32767, -1.0 becomes -32767 and 0.5 becomes 16384.
        long value = std::lround(std::clamp(sample, -1.0f, 1.0f) * 32767.0f);
        put16(data, static_cast<std::uint16_t>(static_cast<std::int16_t>(value)));
    }
    return wav_file(1, 1, kRate, 16, data);
}

inline std::string wav_float(const std::vector<float>& samples) {
    std::string data(samples.size() * 4, '\0');
    std::memcpy(data.data(), samples.data(), data.size());
    // Format 3 is IEEE float, where wav_pcm16 uses 1 for integer PCM. The samples are copied bit
    // for bit, without clamping.
    return wav_file(3, 1, kRate, 32, data);
}

}  // namespace kesto_test
