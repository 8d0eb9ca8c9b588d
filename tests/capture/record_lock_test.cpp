// One holder of a recording's record among processes: of processes racing
// for one record exactly one holds it, whatever the order; a holder's death
// lets the record go, even while a program it started lives on; a holder
// that lets it go removes the lock file, and the next process holds it.
#include "capture/record_lock.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// A forked process that tries to hold the record once told to go, says
// whether it does ('1', '0', or 'e' for an error), and holds on until it is
// told to end.
class Contender {
  public:
    explicit Contender(const fs::path& record) {
        if (::pipe(go_) != 0 || ::pipe(said_) != 0)
            throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only its own pipe ends: an end of another contender's pipe
            // held here would keep that contender from ever hearing its end.
            for (int fd = 3; fd < 1024; ++fd) {
                if (fd != go_[0] && fd != said_[1])
                    ::close(fd);
            }
            char c = 0;
            if (::read(go_[0], &c, 1) != 1)
                ::_exit(2);
            auto held = capture::hold_record(record);
            const char answer = held ? (*held ? '1' : '0') : 'e';
            if (::write(said_[1], &answer, 1) != 1)
                ::_exit(2);
            // The end: the other end of the pipe closed.
            while (::read(go_[0], &c, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(go_[0]);
        ::close(said_[1]);
    }
    ~Contender() { end(); }
    Contender(const Contender&) = delete;
    Contender& operator=(const Contender&) = delete;

    void go() { EXPECT_EQ(::write(go_[1], "g", 1), 1); }
    char answer() {
        char c = 0;
        EXPECT_EQ(::read(said_[0], &c, 1), 1);
        return c;
    }
    void end() {
        if (pid_ <= 0)
            return;
        ::close(go_[1]);
        ::close(said_[0]);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    int go_[2] = {-1, -1};
    int said_[2] = {-1, -1};
    pid_t pid_ = -1;
};

fs::path new_record(const fs::path& folder, const std::string& name) {
    const fs::path record = folder / ("record-" + name + ".json");
    testing_support::write_file(record, "{}");
    return record;
}

TEST(RecordLock, OfProcessesRacingForOneRecordExactlyOneHoldsIt) {
    testing_support::TempDir tmp;
    // Several rounds: the race goes another way each time.
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const fs::path record = new_record(tmp.path(), std::to_string(round));
        std::vector<std::unique_ptr<Contender>> contenders;
        for (int i = 0; i < 4; ++i)
            contenders.push_back(std::make_unique<Contender>(record));
        for (auto& contender : contenders)
            contender->go();
        std::string answers;
        for (auto& contender : contenders)
            answers += contender->answer();
        std::sort(answers.begin(), answers.end());
        EXPECT_EQ(answers, "0001") << "one holder, the others left out";

        // The holder ends without letting go: its death does.
        contenders.clear();
        auto held = capture::hold_record(record);
        ASSERT_TRUE(held.ok()) << held.error().chain();
        EXPECT_TRUE(*held) << "the dead holder's lock outlived it";
        EXPECT_TRUE(*capture::hold_record(record)) << "held again by its holder";

        // Let go, its lock file goes, and the next process holds it.
        capture::release_record(record);
        EXPECT_FALSE(fs::exists(capture::record_lock_path(record)));
        Contender next(record);
        next.go();
        EXPECT_EQ(next.answer(), '1');
    }
}

TEST(RecordLock, AHoldersDeathLetsItGoThoughAProgramItStartedLivesOn) {
    testing_support::TempDir tmp;
    const fs::path record = new_record(tmp.path(), "started");
    int said[2];
    ASSERT_EQ(::pipe(said), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        ::close(said[0]);
        auto held = capture::hold_record(record);
        if (!held || !*held)
            ::_exit(1);
        // A program it starts (an engine, an encoder) outlives it.
        pid_t program = -1;
        char sleep_path[] = "/bin/sleep";
        char seconds[] = "60";
        char* argv[] = {sleep_path, seconds, nullptr};
        if (::posix_spawn(&program, sleep_path, nullptr, nullptr, argv, environ) != 0)
            ::_exit(1);
        if (::write(said[1], &program, sizeof program) != sizeof program)
            ::_exit(1);
        ::_exit(0);
    }
    ::close(said[1]);
    pid_t program = -1;
    ASSERT_EQ(::read(said[0], &program, sizeof program), static_cast<ssize_t>(sizeof program));
    ::close(said[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(::kill(program, 0), 0) << "the program it started still runs";

    auto held = capture::hold_record(record);
    EXPECT_TRUE(held.ok() && *held) << "the program its holder started kept the record held";
    capture::release_record(record);
    ::kill(program, SIGKILL);
}

}  // namespace
