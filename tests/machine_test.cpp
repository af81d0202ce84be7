// Runs the built program on what the machine gives it: the cores it may
// use, and the paths of the random family that its processor has.

#include "process.hpp"
#include "program_harness.hpp"
#include "scratch.hpp"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using namespace program_harness;

// An affinity narrowed as a container's cpuset or Windows' start /affinity
// narrows it: the process may use those cores alone, however many the
// machine has. Under wine, the affinity it starts with is the Windows
// process's.
struct affinity {
    const char* name;
    const char* cores; // taskset's list
    const char* told;  // what the probe must print
};

void PrintTo(const affinity& a, std::ostream* os) { *os << a.name; }

const affinity affinities[] = {
    {"OneCore", "0", "1\n"},
    {"TwoCores", "0,1", "2\n"},
};

class Affinity : public build_and_row<affinity> {};

TEST_P(Affinity, DecidesTheUsableCores)
{
    const affinity& a = std::get<1>(GetParam());
    if (build().cores.empty())
        GTEST_SKIP() << "no probe of the usable cores is built for this build";
    if (!std::filesystem::exists("/usr/bin/taskset"))
        GTEST_SKIP() << "taskset (util-linux) is not on this machine";
    if (std::thread::hardware_concurrency() < 2)
        GTEST_SKIP() << "this machine has one core";
    auto argv = build().cores;
    argv.insert(argv.begin(), {"/usr/bin/taskset", "-c", a.cores});
    const outcome o = run_program(argv, dir.path().string(), "");
    EXPECT_EQ(o.status, 0) << o.error;
    EXPECT_EQ(o.output, a.told);
}

INSTANTIATE_ON_EVERY_BUILD(Affinity, affinities);

// CASEGEN_FORCE_IMPLEMENTATION's values: each path's name, one that no
// build has, and the empty value, which forces nothing; a long one, cut in
// its message as a token of the input is; and one refused before the sizes
// file is opened, when that is a FIFO that no writer ever opens.
struct forced_row {
    const char* name;
    std::string value;
    std::string told = value; // as a message tells it
    bool sizes_in_fifo = false;
};

void PrintTo(const forced_row& r, std::ostream* os) { *os << r.name; }

const forced_row forced_rows[] = {
    {"Avx512", "avx512"},
    {"Avx2", "avx2"},
    {"Neon", "neon"},
    {"Scalar", "scalar"},
    {"Unknown", "sse9"},
    {"Empty", ""},
    {"ControlBytes", "\x1b[2J\nx", "'\\x{1B}[2J\\x{0A}x'"},
    {"Long", std::string(1000, 'x'), std::string(40, 'x') + "..."},
    {"UnknownBeforeAFifo", "sse9", "sse9", true},
};

class ForcedPath : public build_and_row<forced_row> {
protected:
    static std::vector<std::string> forced(std::vector<std::string> argv, const std::string& value)
    {
        argv.insert(argv.begin(), "CASEGEN_FORCE_IMPLEMENTATION=" + value);
        return argv;
    }
};

TEST_P(ForcedPath, IsTakenWhereThisProcessorHasItAndRefusedElsewhere)
{
    const program& b = build();
    if (b.probe.empty())
        GTEST_SKIP() << b.name << " has no probe of its paths";
    if (forces_path())
        GTEST_SKIP() << b.name << " forces a path of its own";
    const std::string value = std::get<1>(GetParam()).value;
    const bool sizes_in_fifo = std::get<1>(GetParam()).sizes_in_fifo;
    if (sizes_in_fifo && !b.posix)
        GTEST_SKIP() << "a FIFO cannot be made for this build";

    // This build's paths, narrowest first, and the widest this processor has.
    std::vector<std::string> paths;
    std::istringstream words(first_line(probe({"--paths"}).output));
    for (std::string w; words >> w;)
        paths.push_back(w);
    const std::string widest = first_line(probe().output);
    const auto top = std::find(paths.begin(), paths.end(), widest);
    ASSERT_NE(top, paths.end()) << widest;
    const auto at = std::find(paths.begin(), paths.end(), value);

    for (const char* name : {".1.in", ".1.out", ".2.in", ".2.out", ".3.in", ".3.out"})
        dir.write(name, "stale");
    const files before = dir.contents();
    // The sizes from standard input, or from a FIFO as the operand.
    scratch elsewhere;
    std::vector<std::string> operand;
    if (sizes_in_fifo) {
        const auto fifo = elsewhere.path() / "sizes";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        operand.push_back(fifo.string());
    }
    const auto with_operand = [&](std::vector<std::string> argv) {
        argv.insert(argv.end(), operand.begin(), operand.end());
        return argv;
    };
    const outcome o =
        run_program(with_operand(forced(b.command, value)), dir.path().string(), "1 3 70 3");
    if (value.empty() || at <= top) {
        expect_success(o);
        EXPECT_EQ(dir.contents(), expected(1, {3, 70, 3}));
        scratch here;
        EXPECT_EQ(first_line(run_program(forced(b.probe, value), here.path().string(), "").output),
                  value.empty() ? widest : value);
        return;
    }

    std::string why;
    const std::vector<std::string> known = {"avx512", "avx2", "neon", "scalar"};
    if (std::find(known.begin(), known.end(), value) == known.end()) {
        why = "unknown path (the known ones: avx512, avx2, neon, scalar)";
    } else {
        why = at != paths.end() ? "this processor lacks that path (it has "
                                : "this build lacks that path (this processor has ";
        for (auto w = top;; --w) {
            why += *w + (w == paths.begin() ? ")" : ", ");
            if (w == paths.begin())
                break;
        }
    }
    const std::string message =
        "casegen: CASEGEN_FORCE_IMPLEMENTATION=" + std::get<1>(GetParam()).told + ": " + why;
    expect_failure(o, message);
    EXPECT_EQ(o.error, message + "\n");
    EXPECT_EQ(dir.contents(), before);
    // A check refuses it too, as trouble.
    const outcome c =
        run_program(with_operand(forced(check_command(), value)), dir.path().string(), "1 3 70 3");
    EXPECT_EQ(c.status, 2);
    EXPECT_EQ(c.error, message + "\n");
    EXPECT_EQ(c.output, "");
}

INSTANTIATE_ON_EVERY_BUILD(ForcedPath, forced_rows);

} // namespace
