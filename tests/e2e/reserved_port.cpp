/*
 * Reserves a port by trying those just below the system's own range, from a random start, until
 * one can be both locked and bound. The lock is held through the open descriptor, so it ends with
 * the object or with the process, however that ends.
 */
#include "reserved_port.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

namespace e2e {

namespace {

// The first port of the range the system picks from.
int first_picked_port() {
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    int first = 0;
    range >> first;
    return first > 0 ? first : 32768;
}

// The socket is closed again at once: this only tells that the port is free now, and the lock
// keeps other ReservedPort objects off it afterwards.
bool bindable(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    bool free = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return free;
}

}  // namespace

ReservedPort::ReservedPort() {
    const int end = first_picked_port();
    // A range starting at 32768 gives the ports 31768 to 32767. One starting at 1024 gives an end
    // below the beginning, and the check below throws.
    const int begin = std::max(10000, end - 1000);
    if (end - begin < 100)
        throw std::runtime_error("no ports below the system's range to reserve");
    std::random_device seed;
    const int start = static_cast<int>(seed() % static_cast<unsigned>(end - begin));
    for (int i = 0; i < end - begin; ++i) {
        // Wraps round so that each port is tried once: with 1000 ports and a start of 990, the
        // eleventh try is the first port again.
        const int port = begin + (start + i) % (end - begin);
        const std::string lock = "/tmp/.orvel-port-" + std::to_string(port) + ".lock";
        int fd = open(lock.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0)
            continue;
        // The lock comes first, so two tests never probe the same port at once and make it look
        // taken to each other.
        if (flock(fd, LOCK_EX | LOCK_NB) == 0 && bindable(port)) {
            number_ = port;
            lock_fd_ = fd;
            return;
        }
        close(fd);
    }
    throw std::runtime_error("no free port to reserve below " + std::to_string(end));
}

ReservedPort::~ReservedPort() {
    if (lock_fd_ >= 0)
        close(lock_fd_);
}

}  // namespace e2e
