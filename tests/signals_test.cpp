// An interruption that lands in the middle of opening or closing a file sees
// the step either done or not begun, never half of it. Each run here raises
// SIGTERM from inside a system call of the writer, through its seam, in a
// child process that the signal ends; the files it leaves are then checked.

#include "run.hpp"
#include "scratch.hpp"
#include "signals.hpp"
#include "writer.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <unistd.h>

namespace {

using namespace casegen;

file_calls real = writer_calls;

// The file whose call raises the signal, and the writer's descriptors' names.
const char* target = nullptr;
std::map<int, std::string> names;

// Runs the generation on "1 3 3 3" in dir with the given calls; only the
// signal may end it.
void run_interrupted(const scratch& dir, const file_calls& calls)
{
    handle_interrupts();
    writer_calls = calls;
    dir.write("sizes", "1 3 3 3");
    const int fd = ::open(dir.file("sizes").c_str(), O_RDONLY);
    if (fd < 0 || ::unlink(dir.file("sizes").c_str()) != 0 || ::chdir(dir.path().c_str()) != 0)
        std::abort();
    run(fd, "\n");
    std::exit(0);
}

TEST(interruptions, leave_alone_a_file_whose_create_failed)
{
    // A file not the run's own stands at the name; the signal comes while
    // the create that is to fail on it is under way.
    scratch dir;
    dir.write(".1.in", "not casegen's");
    target = ".1.in";
    file_calls calls = real;
    calls.create = [](const char* name) {
        if (std::string(name) == target) {
            (void)std::raise(SIGTERM);
            errno = EACCES;
            return -1;
        }
        return real.create(name);
    };
    EXPECT_EXIT(run_interrupted(dir, calls), testing::KilledBySignal(SIGTERM), "");
    EXPECT_EQ(dir.contents(), (std::map<std::string, std::string>{{".1.in", "not casegen's"}}));
}

TEST(interruptions, remove_a_file_whose_create_succeeded)
{
    // The signal comes just after the create: the file, new or truncated,
    // is the run's own and goes. The complete first case stays.
    for (const char* name : {".2.in", ".2.out"}) {
        SCOPED_TRACE(name);
        scratch dir;
        dir.write(".2.in", "stale");
        target = name;
        file_calls calls = real;
        calls.create = [](const char* file) {
            const int fd = real.create(file);
            if (std::string(file) == target)
                (void)std::raise(SIGTERM);
            return fd;
        };
        EXPECT_EXIT(run_interrupted(dir, calls), testing::KilledBySignal(SIGTERM), "");
        EXPECT_EQ(dir.contents(),
                  (std::map<std::string, std::string>{{".1.in", "3\n3 3 3 "}, {".1.out", "3\n"}}));
    }
}

TEST(interruptions, end_as_the_first_of_two_that_came_during_one_step)
{
    // Two signals while the create is under way: the run ends as the first
    // would have ended it, and removes the file it created.
    scratch dir;
    target = ".2.in";
    file_calls calls = real;
    calls.create = [](const char* file) {
        const int fd = real.create(file);
        if (std::string(file) == target) {
            (void)std::raise(SIGTERM);
            (void)std::raise(SIGINT);
        }
        return fd;
    };
    EXPECT_EXIT(run_interrupted(dir, calls), testing::KilledBySignal(SIGTERM), "");
    EXPECT_EQ(dir.contents(),
              (std::map<std::string, std::string>{{".1.in", "3\n3 3 3 "}, {".1.out", "3\n"}}));
}

TEST(interruptions, keep_a_case_whose_last_close_was_under_way)
{
    // The signal comes during the close of case 1's answer file: the case
    // is complete and stays.
    scratch dir;
    file_calls calls = real;
    calls.create = [](const char* file) {
        const int fd = real.create(file);
        names[fd] = file;
        return fd;
    };
    calls.close = [](int fd) {
        const int r = real.close(fd);
        if (names[fd] == ".1.out")
            (void)std::raise(SIGTERM);
        return r;
    };
    EXPECT_EXIT(run_interrupted(dir, calls), testing::KilledBySignal(SIGTERM), "");
    EXPECT_EQ(dir.contents(),
              (std::map<std::string, std::string>{{".1.in", "3\n3 3 3 "}, {".1.out", "3\n"}}));
}

} // namespace
