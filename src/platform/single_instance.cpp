/*
 * Keeps a single running instance by means of a file lock, and passes the arguments of later
 * starts to it over a Unix socket. The lock alone decides the role: whoever gets it binds the
 * socket, and whoever finds it taken connects and sends one JSON message. The end of the sender's
 * stream marks the end of the message, and the reply "ok" confirms it. `acquire` only binds, so
 * `listen` must follow before later starts are answered. From then on the GLib main loop drives
 * `on_connect` and `on_readable`, and each open connection is owned by the instance until `finish`
 * or the destructor closes it.
 */
#include "platform/single_instance.h"

#include "core/json.h"
#include "core/json_dump.h"
#include "core/log.h"
#include "core/paths.h"

#include <errno.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

namespace platform {

namespace {

constexpr const char* kSingleInstanceLog = "halvorn::platform::single_instance";
// 1 MiB (1,048,576 bytes) per connection; a longer message is dropped without an answer.
constexpr std::size_t kMaxMessage = 1 << 20;
constexpr auto kConnectPatience = std::chrono::seconds(5);
constexpr int kAnswerPatienceSeconds = 30;

// Reads `errno`, so it must run before any clean-up call that could change it; callers that close
// a descriptor first save and restore the value.
core::AppError system_error(std::string_view what) {
    return core::AppError::from_errno().context(std::string(what));
}

// The socket's address, whatever the length of its folder's path: a socket
// address holds 107 bytes of path, which a long home's data folder passes,
// so the socket is named through a descriptor of its folder
// (/proc/self/fd/<n>/<name>). The socket stays in the private folder, beside
// the lock, with the folder's permissions guarding it.
class SocketAddress {
  public:
    static core::Result<SocketAddress> of(const std::filesystem::path& socket_path) {
        // `O_PATH` is enough, as the folder is only used to resolve a name. `O_NOFOLLOW` refuses a
        // folder that is itself a symbolic link.
        int folder =
            open(socket_path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
        if (folder < 0)
            return system_error("cannot open " + socket_path.parent_path().string());
        SocketAddress address(folder);
        std::string via =
            "/proc/self/fd/" + std::to_string(folder) + "/" + socket_path.filename().string();
        // Equal is too long as well: the field has 108 bytes and the last is needed for the
        // terminating zero, so 107 characters fit and 108 do not.
        if (via.size() >= sizeof address.address_.sun_path)
            return core::AppError::format("socket name too long: {}", socket_path.string());
        address.address_.sun_family = AF_UNIX;
        std::memcpy(address.address_.sun_path, via.c_str(), via.size() + 1);
        return address;
    }
    // The path inside the address contains the descriptor's number, so the descriptor must stay
    // open, under that number, for as long as the address is used. The moved-from object gets -1
    // so that its destructor does not close it.
    SocketAddress(SocketAddress&& other) noexcept
        : folder_(std::exchange(other.folder_, -1)), address_(other.address_) {}
    SocketAddress(const SocketAddress&) = delete;
    SocketAddress& operator=(const SocketAddress&) = delete;
    SocketAddress& operator=(SocketAddress&&) = delete;
    ~SocketAddress() {
        if (folder_ >= 0)
            close(folder_);
    }

    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address_); }
    socklen_t size() const { return sizeof address_; }

  private:
    explicit SocketAddress(int folder) : folder_(folder) {}
    int folder_;
    sockaddr_un address_{};
};

// The kernel supplies the peer's user id, so it does not depend on anything the peer sends.
bool peer_is_same_user(int fd, uid_t* peer_uid) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    *peer_uid = credentials.uid;
    return credentials.uid == geteuid();
}

// `send` may take only part of the data, so the loop drops what was sent and goes on with the
// rest. `MSG_NOSIGNAL` makes a closed peer an ordinary error instead of a SIGPIPE that would end
// the process.
bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The message looks like {"args":["a","b"],"cwd":"/home"}; `decode` expects these two keys and
// types.
std::string encode(const SecondStart& start) {
    core::Json message = core::Json::object();
    message["args"] = start.args;
    message["cwd"] = start.cwd;
    return core::dump_json(message);
}

std::optional<SecondStart> decode(const std::string& text) {
    // With exceptions turned off, unreadable text gives a discarded value, which is checked next.
    core::Json message = core::Json::parse(text, nullptr, false);
    if (message.is_discarded() || !message.is_object())
        return std::nullopt;
    auto args = message.find("args");
    auto cwd = message.find("cwd");
    if (args == message.end() || !args->is_array() || cwd == message.end() || !cwd->is_string()) {
        return std::nullopt;
    }
    SecondStart start;
    for (const auto& arg : *args) {
        // One argument that is not a string rejects the whole message, so the callback does not
        // see a shortened list.
        if (!arg.is_string())
            return std::nullopt;
        start.args.push_back(arg.get<std::string>());
    }
    start.cwd = cwd->get<std::string>();
    return start;
}

// The later start: hand the arguments over and wait for the running instance
// to confirm that it took them.
core::Result<void> hand_over(const std::filesystem::path& socket_path, const SecondStart& self) {
    auto address = ORVEL_TRY(SocketAddress::of(socket_path));
    auto deadline = std::chrono::steady_clock::now() + kConnectPatience;
    int fd = -1;
    while (true) {
        // Each attempt gets a fresh socket, as one whose `connect` failed is not reused.
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return system_error("cannot create a socket");
        if (connect(fd, address.get(), address.size()) == 0)
            break;
        // `close` may overwrite `errno`, and the error below should tell why connecting failed.
        int saved = errno;
        close(fd);
        // The running instance may hold the lock but not be listening yet.
        if (std::chrono::steady_clock::now() >= deadline) {
            errno = saved;
            return system_error("the running instance does not answer");
        }
        // At 50 ms a try, the 5 seconds allow up to about 100 attempts.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    uid_t peer = 0;
    if (!peer_is_same_user(fd, &peer)) {
        close(fd);
        return core::AppError::format("the running instance belongs to user {}", peer);
    }
    timeval patience{kAnswerPatienceSeconds, 0};
    // Bounds the wait for the answer; when it runs out, `recv` returns -1 and the hand-over counts
    // as failed.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    // Shutting down the sending side is what tells `on_readable` that the message is complete;
    // without it both sides would wait for each other. The receiving side stays open for the
    // answer.
    bool sent = write_all(fd, encode(self)) && shutdown(fd, SHUT_WR) == 0;
    char answer[8] = {};
    // One byte of the buffer stays zero, so the answer is a terminated string for the comparison
    // below.
    ssize_t n = sent ? recv(fd, answer, sizeof answer - 1, 0) : -1;
    close(fd);
    if (!sent || n < 2 || std::strncmp(answer, "ok", 2) != 0) {
        return core::AppError("the running instance did not take the arguments");
    }
    return core::Ok{};
}

}  // namespace

// GLib holds the raw address of a connection while its watch is active, so connections are kept
// behind `unique_ptr` and do not move when the vector grows.
struct SingleInstance::Connection {
    SingleInstance* owner;
    int fd;
    unsigned watch = 0;
    std::string received;
};

SingleInstance::SingleInstance(int lock_fd, int listen_fd, std::filesystem::path socket_path)
    : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)) {}

// The data folder itself is created with ordinary permissions; only the "instance" folder inside
// it is made private.
core::Result<std::filesystem::path> SingleInstance::default_folder(std::string_view identifier) {
    std::filesystem::path base = g_get_user_data_dir();
    if (!base.is_absolute())
        return core::AppError("no data folder for the single-instance lock");
    auto data = base / std::string(identifier);
    std::error_code ec;
    std::filesystem::create_directories(data, ec);
    if (ec)
        return core::AppError::from(ec).context("cannot create " + data.string());
    auto folder = data / "instance";
    ORVEL_TRY_VOID(paths::ensure_private_dir(folder));
    return folder;
}

core::Result<SingleInstance::Outcome> SingleInstance::acquire(const std::filesystem::path& folder,
                                                              const SecondStart& self) {
    auto lock_path = folder / "instance.lock";
    auto socket_path = folder / "instance.sock";
    // The lock belongs to this open descriptor, so the system releases it when the process ends,
    // even by a crash. The file itself is left in place, and its presence alone means nothing.
    int lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd < 0)
        return system_error("cannot open " + lock_path.string());
    // `LOCK_NB` makes a held lock return `EWOULDBLOCK` at once. Only that error means that another
    // instance runs; any other is a real failure.
    if (flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        int saved = errno;
        close(lock_fd);
        if (saved != EWOULDBLOCK) {
            errno = saved;
            return system_error("cannot lock " + lock_path.string());
        }
        ORVEL_TRY_VOID(hand_over(socket_path, self));
        return Outcome(HandedOver{});
    }

    auto address = SocketAddress::of(socket_path);
    if (!address) {
        close(lock_fd);
        return std::move(address).error();
    }
    // `bind` fails when the name already exists. Removing it is right only here, with the lock
    // held, as otherwise it could be the socket of a running instance.
    unlink(socket_path.c_str());  // left by an instance that ended without cleaning up
    int listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // Until `::listen` succeeds, a later start's `connect` is refused, and `hand_over` tries
    // again. The socket does not block, so the accept loop in `on_connect` can end when nobody is
    // waiting.
    if (listen_fd < 0 || bind(listen_fd, address->get(), address->size()) != 0 ||
        chmod(socket_path.c_str(), 0600) != 0 || ::listen(listen_fd, 8) != 0) {
        auto error = system_error("cannot listen on " + socket_path.string());
        if (listen_fd >= 0)
            close(listen_fd);
        close(lock_fd);
        return error;
    }
    return Outcome(std::unique_ptr<SingleInstance>(
        new SingleInstance(lock_fd, listen_fd, std::move(socket_path))));
}

// Starts that connected after `acquire` wait in the socket's queue and are taken up once the watch
// runs. The watch holds a raw `this`, which the destructor removes.
void SingleInstance::listen(std::function<void(SecondStart)> on_second_start) {
    on_second_start_ = std::move(on_second_start);
    listen_watch_ =
        g_unix_fd_add(listen_fd_, G_IO_IN,
                      reinterpret_cast<GUnixFDSourceFunc>(&SingleInstance::on_connect), this);
}

// Accepts until no client is waiting, then keeps the watch for the next ones.
int SingleInstance::on_connect(int fd, unsigned, void* data) {
    auto* self = static_cast<SingleInstance*>(data);
    while (true) {
        int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client < 0)
            break;
        uid_t peer = 0;
        if (!peer_is_same_user(client, &peer)) {
            LOG_WARN(kSingleInstanceLog, "refused a single-instance message from user {}", peer);
            close(client);
            continue;
        }
        auto connection = std::make_unique<Connection>(Connection{self, client, 0, {}});
        // Hang-up and error are watched too, so that a client that goes away is also noticed and
        // its connection released.
        connection->watch = g_unix_fd_add(
            client, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
            reinterpret_cast<GUnixFDSourceFunc>(&SingleInstance::on_readable), connection.get());
        self->connections_.push_back(std::move(connection));
    }
    return G_SOURCE_CONTINUE;
}

// Collects bytes until the client ends its stream. When nothing more is there for now, it keeps
// the watch and returns, so a slow client does not hold up the main loop.
int SingleInstance::on_readable(int fd, unsigned, void* data) {
    auto* connection = static_cast<Connection*>(data);
    char buffer[4096];
    while (true) {
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            connection->received.append(buffer, static_cast<std::size_t>(n));
            if (connection->received.size() > kMaxMessage)
                break;  // drop it
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return G_SOURCE_CONTINUE;
        if (n == 0) {
            // The "ok" goes out after the callback has returned. A malformed message gets none, so
            // the later start sees the connection close and reports a failure.
            if (auto start = decode(connection->received)) {
                if (connection->owner->on_second_start_) {
                    connection->owner->on_second_start_(std::move(*start));
                }
                write_all(fd, "ok\n");
            } else {
                LOG_WARN(kSingleInstanceLog, "ignored a malformed single-instance message");
            }
        }
        break;
    }
    // This frees `connection`, which must not be touched afterwards. The watch is ended by the
    // return value, so `finish` does not remove it itself.
    connection->owner->finish(connection);
    return G_SOURCE_REMOVE;
}

void SingleInstance::finish(Connection* connection) {
    close(connection->fd);
    std::erase_if(connections_, [connection](const auto& c) { return c.get() == connection; });
}

// Watches go before their descriptors are closed, so that GLib does not poll a closed one. The
// socket is unlinked before the lock is released: the other way round, a new instance could bind
// its own socket in between and have it deleted here.
SingleInstance::~SingleInstance() {
    for (auto& connection : connections_) {
        g_source_remove(connection->watch);
        close(connection->fd);
    }
    if (listen_watch_ != 0)
        g_source_remove(listen_watch_);
    close(listen_fd_);
    unlink(socket_path_.c_str());
    close(lock_fd_);
}

}  // namespace platform
