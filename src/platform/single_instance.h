// One running instance per user. The first start takes an exclusive lock in a
// private folder of the user's data folder (never the runtime folder, which a
// start without XDG_RUNTIME_DIR would look for elsewhere) and listens on a
// Unix socket beside it; a later start finds
// the lock taken, hands its arguments and working folder to the first over the
// socket and exits. Either side talks only to a peer of its own user id.
#pragma once

#include "core/error.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform {

struct SecondStart {
    std::vector<std::string> args;
    std::string cwd;
};

class SingleInstance {
  public:
    // Another instance took the arguments.
    struct HandedOver {};
    using Outcome = std::variant<std::unique_ptr<SingleInstance>, HandedOver>;

    // <the user's data folder>/<identifier>/instance, created 0700: the same
    // for every start of the user whatever its runtime folder.
    static core::Result<std::filesystem::path> default_folder(std::string_view identifier);

    // Becomes the running instance (bound, not yet answering), or hands `self`
    // to the instance that runs.
    static core::Result<Outcome> acquire(const std::filesystem::path& folder,
                                         const SecondStart& self);

    // Answers later starts on the thread-default main context; the callback
    // runs there, once per start, before the later start is told it may exit.
    void listen(std::function<void(SecondStart)> on_second_start);

    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    const std::filesystem::path& socket_path() const { return socket_path_; }

  private:
    struct Connection;
    SingleInstance(int lock_fd, int listen_fd, std::filesystem::path socket_path);
    static int on_connect(int fd, unsigned condition, void* self);
    static int on_readable(int fd, unsigned condition, void* connection);
    void finish(Connection* connection);

    int lock_fd_;
    int listen_fd_;
    std::filesystem::path socket_path_;
    unsigned listen_watch_ = 0;
    std::function<void(SecondStart)> on_second_start_;
    std::vector<std::unique_ptr<Connection>> connections_;
};

}  // namespace platform
