// An interruption that lands in the middle of opening or closing a file sees
// the step either done or not begun, never half of it. Each run here raises
// its row's signals (SIGTERM first) from inside a system call of the writer,
// through its seam, in a child process that the first ends; the files it
// leaves are then checked. And an interruption runs the clean-up that was
// registered with the platform's handling, which knows no files itself.

#include "replaced.hpp"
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
#include <vector>

namespace {

using namespace casegen;

file_calls real = writer_calls;

// The file whose call raises the signals, the signals it raises in turn,
// and the writer's descriptors' names.
const char* target = nullptr;
std::vector<int> raised;
std::map<int, std::string> names;

void raise_all()
{
    for (const int sig : raised)
        (void)std::raise(sig);
}

// Runs the generation on "1 3 3 3" in dir with the given calls; only the
// signal may end it.
void run_interrupted(const scratch& dir, const file_calls& calls)
{
    handle_interrupts();
    const replaced in_use(writer_calls, calls);
    dir.write("sizes", "1 3 3 3");
    const int fd = ::open(dir.file("sizes").c_str(), O_RDONLY);
    if (fd < 0 || ::unlink(dir.file("sizes").c_str()) != 0 || ::chdir(dir.path().c_str()) != 0)
        std::abort();
    run_options how;
    how.cores = 1; // the calls in the order this suite expects them
    run(fd, "\n", how);
    std::exit(0);
}

// The calls that raise the signals, in place of the writer's own.
int create_failing(const char* name, casegen::sys::created& found)
{
    if (std::string(name) == target) {
        raise_all();
        errno = EACCES;
        return -1;
    }
    return real.create(name, found);
}

int create_then_raising(const char* name, casegen::sys::created& found)
{
    const int fd = real.create(name, found);
    if (std::string(name) == target)
        raise_all();
    return fd;
}

int create_noting(const char* name, casegen::sys::created& found)
{
    const int fd = real.create(name, found);
    names[fd] = name;
    return fd;
}

int close_then_raising(int fd)
{
    const int r = real.close(fd);
    if (names[fd] == target)
        raise_all();
    return r;
}

using files = std::map<std::string, std::string>;
const files first_case = {{".1.in", "3\n3 3 3 "}, {".1.out", "3\n"}};

struct interruption {
    const char* name;
    const char* target;       // the file whose call raises the signals
    std::vector<int> signals; // raised in turn; the first ends the run
    int (*create)(const char*, casegen::sys::created&);
    int (*close)(int);
    files before; // what stands in the directory at the start
    files after;  // what must be left there
};

void PrintTo(const interruption& i, std::ostream* os) { *os << i.name; }

const interruption interruptions[] = {
    // A file not the run's own stands at the name; the signal comes while the
    // create that is to fail on it is under way.
    {"LeavesAloneAFileWhoseCreateFailed",
     ".1.in",
     {SIGTERM},
     create_failing,
     real.close,
     {{".1.in", "not casegen's"}},
     {{".1.in", "not casegen's"}}},
    // The signal comes just after the create: the file, new or truncated, is
    // the run's own and goes. The complete first case stays.
    {"RemovesAnInputFileWhoseCreateSucceeded",
     ".2.in",
     {SIGTERM},
     create_then_raising,
     real.close,
     {{".2.in", "stale"}},
     first_case},
    {"RemovesAnAnswerFileWhoseCreateSucceeded",
     ".2.out",
     {SIGTERM},
     create_then_raising,
     real.close,
     {{".2.in", "stale"}},
     first_case},
    // Two signals while the create is under way: the run ends as the first
    // would have ended it, and removes the file it created.
    {"EndsAsTheFirstOfTwoThatCameDuringOneStep",
     ".2.in",
     {SIGTERM, SIGINT},
     create_then_raising,
     real.close,
     {},
     first_case},
    // The signal comes during the close of case 1's answer file: the case is
    // complete and stays.
    {"KeepsACaseWhoseLastCloseWasUnderWay",
     ".1.out",
     {SIGTERM},
     create_noting,
     close_then_raising,
     {},
     first_case},
};

class Interruptions : public testing::TestWithParam<interruption> {};

TEST_P(Interruptions, SeeAStepDoneOrNotBegun)
{
    const interruption& i = GetParam();
    scratch dir;
    for (const auto& [name, bytes] : i.before)
        dir.write(name, bytes);
    target = i.target;
    raised = i.signals;
    file_calls calls = real;
    calls.create = i.create;
    calls.close = i.close;
    EXPECT_EXIT(run_interrupted(dir, calls), testing::KilledBySignal(SIGTERM), "");
    EXPECT_EQ(dir.contents(), i.after);
}

INSTANTIATE_TEST_SUITE_P(Calls, Interruptions, testing::ValuesIn(interruptions),
                         [](const auto& info) { return std::string(info.param.name); });

// The platform's handling knows nothing of the program's files: an
// interruption runs the clean-up registered, once, whether it comes outside
// a step or is held for the step's end (the first of two deciding), and then
// ends the process as the signal would. A second signal during the clean-up
// changes neither what it does nor how the run ends.
struct clean_up_row {
    const char* name;
    bool held;  // the signal comes inside a step
    int second; // raised by the clean-up halfway through; 0 for none
};

void PrintTo(const clean_up_row& r, std::ostream* os) { *os << r.name; }

const clean_up_row clean_up_rows[] = {
    {"OutsideAStep", false, 0},
    {"InsideAStep", true, 0},
    {"OutsideAStepWithAHangupDuringIt", false, SIGHUP},
    {"InsideAStepWithAHangupDuringIt", true, SIGHUP},
    {"InsideAStepWithAUserSignalDuringIt", true, SIGUSR1},
};

const char* clean_up_mark = nullptr;
int second_signal = 0;

void note(const char* what)
{
    // Async-signal-safe: open, write and close alone.
    const int fd = ::open(clean_up_mark, O_WRONLY | O_CREAT | O_APPEND, 0600);
    (void)::write(fd, what, 1);
    (void)::close(fd);
}

void noting_clean_up()
{
    note("x");
    if (second_signal != 0) {
        (void)std::raise(second_signal);
        note("y");
    }
}

class CleanUp : public testing::TestWithParam<clean_up_row> {};

TEST_P(CleanUp, RunsTheRegisteredOneOnceThenEndsAsTheSignal)
{
    scratch dir;
    const std::string mark = dir.file("cleaned");
    clean_up_mark = mark.c_str();
    second_signal = GetParam().second;
    const auto interrupted = [&] {
        handle_interrupts();
        on_interruption(noting_clean_up);
        if (GetParam().held) {
            const interrupts_held held;
            (void)std::raise(SIGTERM);
            (void)std::raise(SIGINT);
        } else {
            (void)std::raise(SIGTERM);
        }
        std::exit(0);
    };
    EXPECT_EXIT(interrupted(), testing::KilledBySignal(SIGTERM), "");
    EXPECT_EQ(dir.read("cleaned"), second_signal != 0 ? "xy" : "x");
}

INSTANTIATE_TEST_SUITE_P(Interruptions, CleanUp, testing::ValuesIn(clean_up_rows),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
