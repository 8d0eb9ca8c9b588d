// Another process holding a recording's record lock, as a second instance
// completing it would: flock(1) holds it until killed.
#pragma once

#include "capture/record_lock.h"
#include "support/eventually.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace testing_support {

class RecordHolder {
  public:
    // Holds the lock of `record` once `ready` exists.
    RecordHolder(const std::filesystem::path& record, const std::filesystem::path& ready) {
        const std::string lock = capture::record_lock_path(record).string();
        // The shell runs only once flock has the lock, so ready appearing proves it is held; ready
        // must not exist beforehand. The path may hold no single quote, which would end the
        // quoting.
        const std::string command = "touch '" + ready.string() + "' && exec sleep 600";
        // --nonblock makes flock give up at once when the lock is taken, and --close keeps the
        // lock's descriptor out of the command, so flock alone holds it.
        std::vector<std::string> argv = {"/usr/bin/flock", "--nonblock", "--close", lock,
                                         "/bin/sh",        "-c",         command};
        std::vector<char*> args;
        for (auto& arg : argv)
            args.push_back(arg.data());
        args.push_back(nullptr);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        // Group 0 makes the child lead a group numbered by its own pid, so end can kill flock and
        // its command together.
        posix_spawnattr_setpgroup(&attributes, 0);
        EXPECT_EQ(posix_spawn(&pid_, argv[0].c_str(), nullptr, &attributes, args.data(), environ),
                  0);
        posix_spawnattr_destroy(&attributes);
        EXPECT_TRUE(eventually([&] { return std::filesystem::exists(ready); }))
            << "flock never held " << lock;
    }
    ~RecordHolder() { end(); }
    RecordHolder(const RecordHolder&) = delete;
    RecordHolder& operator=(const RecordHolder&) = delete;

    // The holder dies.
    void end() {
        // Without this, a pid_ of -1 would signal process 1, and 0 the caller's own group.
        if (pid_ <= 0)
            return;
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
};

}  // namespace testing_support
