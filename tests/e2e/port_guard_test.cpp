// The UUCP lock of a device (/var/lock/LCK..NAME): another program's live
// lock refuses the run before the board is reset, BRIMSEL_SHARED_PORT=1
// shares on purpose, a stale lock is removed, and ours names brimsel while
// it has the port and is gone after.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include <climits>
#include <cstdlib>
#include <unistd.h>

#include "support/board.h"
#include "support/process.h"

namespace {

// The lock file of the device at path, as ser2net and minicom name it.
std::string lock_of(const std::string &path)
{
    char real[PATH_MAX];
    std::string device = realpath(path.c_str(), real) != nullptr ? real : path;
    return "/var/lock/LCK.." + device.substr(device.rfind('/') + 1);
}

std::string lock_text(long pid)
{
    char text[16];
    std::snprintf(text, sizeof text, "%10ld\n", pid);
    return text;
}

// A program that holds a lock: sleep, once it runs as itself (its name is
// what the message shows).
struct Holder : Background {
    Holder() : Background({"/bin/sleep", "60"})
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (read_file("/proc/" + std::to_string(pid) + "/comm") != "sleep\n" &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
};

class UucpLock : public testing::Test {
  protected:
    TempDir files;
    std::string image = make_image(files / "prog.binary", 1024);
    Board board;
    std::string lock = lock_of(board.path);

    void TearDown() override
    {
        unlink(lock.c_str());
    }
};

TEST_F(UucpLock, AnotherProgramsLiveLockRefusesTheRun)
{
    Holder holder;
    write_file(lock, lock_text(holder.pid));
    RunResult r = brimsel({"-p", board.path, image});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: port " + board.path + " is locked by sleep (pid " +
                         std::to_string(holder.pid) + ") (" + lock +
                         "): BRIMSEL_SHARED_PORT=1 shares it\n");
    EXPECT_EQ(read_file(lock), lock_text(holder.pid)) << "the lock is the holder's";
    holder.signal(SIGTERM);
    board.stop();
    EXPECT_TRUE(lines_starting(board.events(), "reset").empty());
}

TEST_F(UucpLock, SharedOnPurposeTheRunLoadsAndLeavesTheLock)
{
    Holder holder;
    write_file(lock, lock_text(holder.pid));
    RunResult r = brimsel({"-p", board.path, image}, with_env({"BRIMSEL_SHARED_PORT=1"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(lock), lock_text(holder.pid));
    holder.signal(SIGTERM);
    board.stop();
    EXPECT_EQ(board.record("ram.bin"), read_file(image));
}

TEST_F(UucpLock, AStaleLockIsRemovedAndOursGoesAtTheEnd)
{
    // A pid that has gone: a program that has ended.
    Background gone({"/bin/true"});
    ASSERT_EQ(gone.wait(5000), 0);
    write_file(lock, lock_text(gone.pid));
    RunResult r = brimsel({"-p", board.path, image});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(access(lock.c_str(), F_OK), 0) << read_file(lock);
    board.stop();
    EXPECT_EQ(board.record("ram.bin"), read_file(image));
}

TEST_F(UucpLock, OursNamesTheRunWhileItHasThePort)
{
    RunOptions options;
    options.keep_input_open = true;
    Background run({BRIMSEL_PATH, "-i", "-p", board.path, image}, options);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (read_file(lock) != lock_text(run.pid) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(read_file(lock), lock_text(run.pid)) << run.err();
    run.signal(SIGTERM);
    EXPECT_EQ(run.wait(5000), 1);
    EXPECT_NE(access(lock.c_str(), F_OK), 0) << "removed on the way out";
}

TEST_F(UucpLock, AValueOtherThanZeroOrOneIsRefused)
{
    RunResult r = brimsel({"-p", board.path, image}, with_env({"BRIMSEL_SHARED_PORT=yes"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: BRIMSEL_SHARED_PORT=\"yes\" is not a choice: use 0 or 1\n");
    board.stop();
    EXPECT_EQ(board.events(), std::vector<std::string>{"line in 0 out 0"});
}

} // namespace
