// Runs the built program and interrupts it: the case in progress is
// removed, a wait ends, and a signal ignored at its start stays ignored.

#include "process.hpp"
#include "program_harness.hpp"
#include "same_bytes.hpp"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using namespace program_harness;

TEST_P(Casegen, EndsAWaitForALeaseWhenInterrupted)
{
    if (!GetParam().posix)
        GTEST_SKIP() << "leases are a Linux service";
    // The holder does not let go: the system would wait for it up to its
    // lease-break time (45 s by default), but an interruption must not wait
    // that long, and the file it never opened stays as it was. A run that
    // waited would at last open, truncate and then remove it.
    dir.write(".2.in", "stale");
    process holder({LEASE_HOLDER, ".2.in", "read", "keep"}, dir.path().string());
    const std::string held = holder.read_line();
    if (held != "held")
        GTEST_SKIP() << "this file system or user may not take a lease: " << held;
    process p(GetParam().command, dir.path().string());
    p.send("1 3\n");
    ASSERT_TRUE(appears(dir.path() / ".1.out"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    p.signal(SIGTERM);
    EXPECT_EQ(p.finish(false).status, 128 + SIGTERM);
    EXPECT_EQ(holder.finish().output, "asked\n");
    files left = expected(1, {3, 3, 3}, 1);
    left[".2.in"] = "stale";
    EXPECT_EQ(dir.contents(), left);
}

// Cases side by side, from a sizes file: the worker that opens the leased
// file waits where an interruption must end the wait too, though it takes
// no interruption itself. Case 1 is written at its names at once, by a
// worker, as the heaviest cases are; the later cases, whose names hold
// nothing, are created at them meanwhile, large or light, and go again.
struct leased_lanes {
    const char* name;
    const char* lanes; // -j
    std::string sizes;
    const char* ahead; // a later case's file created meanwhile
};

void PrintTo(const leased_lanes& l, std::ostream* os) { *os << l.name; }

std::string light_cases(int n)
{
    std::string sizes = std::to_string(n) + "\n";
    for (int k = 0; k < 3 * n; ++k)
        sizes += "5 ";
    return sizes;
}

const leased_lanes leased_lane_rows[] = {
    {"TwoLanes", "2", "1\n3000000 1000000 6000000\n", ".2.in"},
    {"FourLanes", "4", "1\n3000000 1000000 6000000\n", ".3.in"},
    {"FourLanesLightCases", "4", light_cases(20), ".20.out"},
};

class LeaseSideBySide : public build_and_row<leased_lanes> {};

TEST_P(LeaseSideBySide, EndsTheWorkersWaitWhenInterrupted)
{
    const leased_lanes& l = std::get<1>(GetParam());
    if (!build().posix)
        GTEST_SKIP() << "leases are a Linux service";
    dir.write("sizes.txt", l.sizes);
    dir.write(".1.in", "stale");
    process holder({LEASE_HOLDER, ".1.in", "read", "keep"}, dir.path().string());
    const std::string held = holder.read_line();
    if (held != "held")
        GTEST_SKIP() << "this file system or user may not take a lease: " << held;
    auto argv = build().command;
    argv.insert(argv.end(), {"-j", l.lanes, "sizes.txt"});
    process p(argv, dir.path().string());
    EXPECT_TRUE(appears(dir.path() / l.ahead));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    p.signal(SIGINT);
    // Before the lease-break time: a run that waited for it would at last
    // open the file and write it.
    EXPECT_EQ(p.finish(false).status, 128 + SIGINT);
    EXPECT_EQ(holder.finish().output, "asked\n");
    EXPECT_EQ(dir.contents(), (files{{"sizes.txt", l.sizes}, {".1.in", "stale"}}));
}

INSTANTIATE_ON_EVERY_BUILD(LeaseSideBySide, leased_lane_rows);

// The exit status of a run ended by the signal, as its parent sees it.
int interrupted(const program& p, int sig)
{
    // Windows ends a program on Ctrl-C with STATUS_CONTROL_C_EXIT, whose low
    // byte is what a POSIX parent sees.
    return p.posix ? 128 + sig : static_cast<int>(0xC000013Au & 0xFFu);
}

std::uintmax_t size_of(const std::filesystem::path& file)
{
    std::error_code ec;
    auto n = std::filesystem::file_size(file, ec);
    return ec ? 0 : n;
}

// An interruption: a signal that ends a process by default and may come
// from outside (SIGABRT, like the faults, is the runtime's own and is left
// alone), while the run waits for the size of case 2 or in the middle of a
// large case.
struct interruption {
    std::string name;
    int sig;
    bool realtime; // qemu-user keeps some real-time signals for itself
    bool large;
};

void PrintTo(const interruption& i, std::ostream* os) { *os << i.name; }

std::vector<interruption> interruptions()
{
    const std::pair<const char*, int> signals[] = {{"Sigint", SIGINT},
                                                   {"Sigterm", SIGTERM},
                                                   {"Sighup", SIGHUP},
                                                   {"Sigquit", SIGQUIT},
                                                   {"Sigpipe", SIGPIPE},
                                                   {"Sigalrm", SIGALRM},
                                                   {"Sigusr1", SIGUSR1},
                                                   {"Sigusr2", SIGUSR2},
                                                   {"Sigxcpu", SIGXCPU},
                                                   // SIGXFSZ is one when another process sends it.
                                                   {"Sigxfsz", SIGXFSZ},
                                                   {"Sigvtalrm", SIGVTALRM},
                                                   {"Sigprof", SIGPROF},
                                                   {"Sigio", SIGIO},
                                                   {"Sigpwr", SIGPWR},
                                                   {"Sigstkflt", SIGSTKFLT},
                                                   {"Sigrtmin", SIGRTMIN},
                                                   {"Sigrtmax", SIGRTMAX}};
    std::vector<interruption> all;
    for (const auto& [name, sig] : signals)
        for (bool large : {false, true})
            all.push_back({std::string(name) + (large ? "InALargeCase" : "WhileWaitingForASize"),
                           sig, sig >= SIGRTMIN, large});
    return all;
}

class Interrupted : public build_and_row<interruption> {};

TEST_P(Interrupted, RemovesTheCaseInProgress)
{
    const interruption& i = std::get<1>(GetParam());
    // Windows has Ctrl-C alone; wine turns SIGINT into it.
    if (!build().posix && i.sig != SIGINT)
        GTEST_SKIP() << "Windows has Ctrl-C alone, which SIGINT stands for";
    if (!build().native && i.realtime)
        GTEST_SKIP() << "qemu-user keeps some real-time signals for itself";
    // A lost interruption would let the large case run on: its size, about
    // 230 MB, bounds it, and a file-size limit a little above that where one
    // can be set. Not much lower: a loaded machine may see the case pass
    // 4 MB only well after, and a limit met first would end the run itself.
    conditions bounded;
    bounded.file_size_limit = i.large && build().posix ? 256ul << 20 : 0;
    process p(build().command, dir.path().string(), bounded);
    if (i.large) {
        p.send("1 3 30000000\n");
        for (int k = 0; k < 3000 && size_of(dir.path() / ".2.in") < 4000000; ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } else {
        p.send("1 3\n");
        ASSERT_TRUE(appears(dir.path() / ".2.in"));
    }
    p.signal(i.sig);
    // Its input stays open: on Windows the interruption is handled on a
    // thread of its own, and an end of input could overtake it.
    outcome o = p.finish(false);
    EXPECT_EQ(o.status, interrupted(build(), i.sig));
    EXPECT_TRUE(same_files(dir.contents(), expected(1, {3, 3, 3}, 1)));
}

INSTANTIATE_ON_EVERY_BUILD(Interrupted, interruptions());

// A set stopped by Ctrl-C as it waits for the size of case 3 is gone on
// with by --repair from the sizes file: the cases not written are, each
// told, and the two complete ones are left as they are.
TEST_P(Casegen, RepairGoesOnWithASetInterrupted)
{
    const std::vector<std::int64_t> sizes = {3, 4, 70000, 50000, 40000, 9};
    process p(GetParam().command, dir.path().string());
    p.send("2\n3 4\n");
    ASSERT_TRUE(appears(dir.path() / ".3.in"));
    p.signal(SIGINT);
    EXPECT_EQ(p.finish(false).status, interrupted(GetParam(), SIGINT));
    ASSERT_TRUE(same_files(dir.contents(), expected(2, sizes, 2)));
    const std::string input = "2\n" + join(sizes);
    // Read twice, so never from a pipe.
    const outcome piped = run(input, {"--repair"});
    EXPECT_EQ(piped.status, 1);
    EXPECT_EQ(piped.error,
              "casegen: --repair reads the sizes twice: it takes a sizes file, not "
              "standard input from a pipe or a terminal\n");
    dir.write("sizes.txt", input);
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    for (const char* name : {".1.in", ".1.out", ".2.in", ".2.out"})
        std::filesystem::last_write_time(dir.path() / name, old);
    const outcome o = run("", {"--repair", "sizes.txt"});
    EXPECT_EQ(o.status, 0) << o.error;
    EXPECT_EQ(o.output, "case 3: written\ncase 4: written\ncase 5: written\ncase 6: written\n");
    EXPECT_EQ(o.error, "");
    files want = expected(2, sizes);
    want["sizes.txt"] = input;
    EXPECT_TRUE(same_files(dir.contents(), want));
    for (const char* name : {".1.in", ".1.out", ".2.in", ".2.out"})
        EXPECT_EQ(std::filesystem::last_write_time(dir.path() / name), old) << name;
}

TEST_P(Casegen, KeepsASignalIgnoredThatWasIgnoredAtItsStart)
{
    if (!GetParam().posix)
        GTEST_SKIP() << "POSIX signals cannot be sent to this build";
    // As under nohup: the hang-up goes unheard and the run completes.
    conditions how;
    how.ignored = {SIGHUP, SIGUSR1};
    process p(GetParam().command, dir.path().string(), how);
    p.send("1 3\n");
    ASSERT_TRUE(appears(dir.path() / ".2.in"));
    p.signal(SIGHUP);
    p.signal(SIGUSR1);
    p.send("3 3\n");
    expect_success(p.finish());
    EXPECT_TRUE(same_files(dir.contents(), expected(1, {3, 3, 3})));
}

} // namespace
