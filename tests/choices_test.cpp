// Runs the built program with a seed and with chosen cases, and looks at
// what it tells of its input: what stands after the last size, and a
// terminal that the sizes come from.

#include "draws.hpp"
#include "process.hpp"
#include "program_harness.hpp"
#include "reference.hpp"
#include "same_bytes.hpp"
#include "scratch.hpp"

#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace program_harness;

// A run of every family: a random case of several megabytes, and a
// single-peak case with its peak.
const std::int64_t large = (std::int64_t{1} << 21) + 100003;
const std::vector<std::int64_t> seeded_sizes = {3, 70000, large, 50000, 40000, 9};
const std::string seeded_input = "2\n3 70000\n" + std::to_string(large) + " 50000\n40000 9\n";

struct seed_row {
    const char* name;
    std::uint32_t seed;
};

void PrintTo(const seed_row& r, std::ostream* os) { *os << r.name; }

// The ends of the range, and the original's own seed.
const seed_row seed_rows[] = {
    {"Zero", 0}, {"One", 1}, {"Typical", 20260401}, {"Largest", 4294967295u}};

class Seed : public build_and_row<seed_row> {};

TEST_P(Seed, WritesAndChecksTheModelsFilesForIt)
{
    const seed_row& r = std::get<1>(GetParam());
    const std::string option = "--seed=" + std::to_string(r.seed);
    expect_success(run(seeded_input, {option}));
    const files written = dir.contents();
    EXPECT_TRUE(same_files(written, reference::files(2, seeded_sizes, nl(), r.seed)));
    expect_success(run(seeded_input, {"--check", option}));
    // Without it, the original's draws: its own seed's files, no other.
    const outcome unseeded = run(seeded_input, {"--check"});
    EXPECT_EQ(unseeded.status, r.seed == casegen::draws::unseeded ? 0 : 1) << unseeded.output;
    EXPECT_TRUE(same_files(dir.contents(), written));
}

INSTANTIATE_ON_EVERY_BUILD(Seed, seed_rows);

// Cases chosen from a set: the list, and the set's count and sizes.
struct chosen_row {
    const char* name;
    std::string list;
    std::vector<std::int64_t> chosen; // the cases it names, in order
    std::int64_t n;
    std::vector<std::int64_t> sizes;
    std::uint32_t seed = 1;
};

void PrintTo(const chosen_row& r, std::ostream* os) { *os << r.name; }

const chosen_row chosen_rows[] = {
    {"OneConstant", "2", {2}, 2, {3, 4, 5, 6, 7, 8}},
    {"LastOnly", "9", {9}, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
    // Across the three families, with the draws of the random case before
    // and of single-peak cases among them skipped.
    {"AcrossTheFamilies", "2-3,5", {2, 3, 5}, 2, {3, 70000, 5, 4000, 0, 9}},
    {"RandomAfterSkippedOnes", "4,6", {4, 6}, 2, {1, 700, 0, 900, 8, 9}},
    // In any order, overlapping, and seeded.
    {"UnorderedAndOverlapping", "6,1-2,2,5-6", {1, 2, 5, 6}, 2, {3, 50, 0, 7, 5, 9}, 12345},
    // Sizes of zero and below, whose single-peak cases still take a draw.
    {"AfterSizesOfZeroAndBelow", "9", {9}, 3, {0, -2, 3, 0, -5, 7, 0, -1, 10}},
    // Open ranges: to the set's last case, and from its first.
    {"OpenToTheLast", "5-", {5, 6}, 2, {3, 50, 0, 7, 5, 9}},
    {"OpenFromTheFirst", "-2", {1, 2}, 2, {3, 50, 0, 7, 5, 9}},
    {"OpenAtBothSidesOfOthers", "4-,3,-1", {1, 3, 4, 5, 6}, 2, {3, 50, 0, 7, 5, 9}, 99},
    {"OpenFromItsLastCase", "9-", {9}, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
};

class ChosenCases : public build_and_row<chosen_row> {};

TEST_P(ChosenCases, AreWrittenAsAWholeRunWritesThemAndNothingElseIsTouched)
{
    const chosen_row& r = std::get<1>(GetParam());
    const files whole = reference::files(r.n, r.sizes, nl(), r.seed);
    // A decoy at every name, and one beyond the set.
    for (const auto& [name, bytes] : whole)
        dir.write(name, "decoy " + name);
    dir.write("." + std::to_string(3 * r.n + 1) + ".in", "decoy");
    files want = dir.contents();
    for (std::int64_t i : r.chosen)
        for (const char* ending : {".in", ".out"}) {
            const std::string name = "." + std::to_string(i) + ending;
            want[name] = whole.at(name);
        }
    const std::string input = std::to_string(r.n) + "\n" + join(r.sizes);
    const std::vector<std::string> args = {"--cases=" + r.list, "--seed=" + std::to_string(r.seed)};
    expect_success(run(input, args));
    EXPECT_TRUE(same_files(dir.contents(), want));
    // A check of the same cases looks at them alone: the decoys around
    // them are not told.
    std::vector<std::string> check_args = args;
    check_args.emplace_back("--check");
    expect_success(run(input, check_args));
    // Damaged, a chosen case is told by the check.
    const std::string first = "." + std::to_string(r.chosen.front()) + ".out";
    dir.write(first, "damaged");
    const outcome o = run(input, check_args);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.output, first + ": differs from byte 1, line 1\n");
}

INSTANTIATE_ON_EVERY_BUILD(ChosenCases, chosen_rows);

class Chosen : public casegen_base, public testing::WithParamInterface<program> {
protected:
    const program& build() const override { return GetParam(); }
};

TEST_P(Chosen, SkipTheDrawsOfAGiantCaseBeforeThemWithoutMakingIt)
{
    // 10^15 values would take days to make; their draws are skipped at
    // once. The single-peak case after them draws from where they end.
    const std::int64_t giant = 1000000000000000;
    expect_success(run("1\n3\n" + std::to_string(giant) + "\n7\n", {"--cases=3"}));
    casegen::draws skipped;
    skipped.skip(2 * static_cast<std::uint64_t>(giant));
    reference::generator g{skipped.state()};
    EXPECT_EQ(dir.contents(),
              (files{{".3.in", "7" + nl() + reference::values(reference::kind::single_peak, 7, g)},
                     {".3.out", "1" + nl()}}));
}

TEST_P(Chosen, BeyondTheSetAreAFailureBeforeAnyFileIsTouched)
{
    dir.write(".1.in", "stale");
    const files before = dir.contents();
    const std::string told = "casegen: case 7 is not in the set: a family count of 2 gives cases "
                             "1 to 6\n";
    outcome o = run("2 1 2 3 4 5 6", {"--cases=1,5-8"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.error, told);
    o = run("2 1 2 3 4 5 6", {"--cases=1,5-8", "--check"});
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.error, told);
    EXPECT_EQ(o.output, "");
    // A range open at its end runs to the last case, but begins in the set.
    o = run("2 1 2 3 4 5 6", {"--cases=7-"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.error, told);
    o = run("0", {"--cases=1"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.error, "casegen: case 1 is not in the set: a family count of 0 gives no case\n");
    EXPECT_TRUE(same_files(dir.contents(), before));
}

TEST_P(Chosen, AreCreatedBeforeTheirSizesAreReadAndTheRestIsNotWaitedFor)
{
    // Fed one size at a time: a case that is not chosen is not created,
    // each chosen one stands before its size is asked for, and once the
    // last chosen case is written no more is read, the pipe still open.
    std::vector<std::string> argv = build().command;
    argv.emplace_back("--cases=2-3");
    process p(argv, dir.path().string());
    p.send("2\n");
    p.send("3\n");
    const std::vector<std::string> sizes = {"2\n", "4\n"};
    for (int i = 2; i <= 3; ++i) {
        const std::string stem = "." + std::to_string(i);
        ASSERT_TRUE(appears(dir.path() / (stem + ".in"))) << stem;
        EXPECT_FALSE(std::filesystem::exists(dir.path() / (stem + ".out"))) << stem;
        p.send(sizes[static_cast<std::size_t>(i - 2)]);
        ASSERT_TRUE(appears(dir.path() / (stem + ".out"))) << stem;
    }
    expect_success(p.finish(false));
    files want = reference::files(2, {3, 2, 4, 1, 1, 1}, nl());
    std::erase_if(want, [](const auto& f) { return f.first[1] != '2' && f.first[1] != '3'; });
    EXPECT_TRUE(same_files(dir.contents(), want));
}

TEST_P(Chosen, AreWrittenFromASizesFileToo)
{
    dir.write("sizes.txt", "1 3 3 3");
    expect_success(run("", {"--cases=1", "sizes.txt"}));
    files want = reference::files(1, {3, 3, 3}, nl());
    std::erase_if(want, [](const auto& f) { return f.first[1] != '1'; });
    want["sizes.txt"] = "1 3 3 3";
    EXPECT_TRUE(same_files(dir.contents(), want));
    // An open range is planned to the last case, and told so by a dry run.
    const outcome planned = run("", {"--cases=3-", "-n", "sizes.txt"});
    EXPECT_EQ(planned.status, 0) << planned.error;
    EXPECT_EQ(first_line(planned.output), "cases: 3 of 3 (2 files)");
    expect_success(run("", {"--cases=3-", "sizes.txt"}));
    want = reference::files(1, {3, 3, 3}, nl());
    want.erase(".2.in");
    want.erase(".2.out");
    want["sizes.txt"] = "1 3 3 3";
    EXPECT_TRUE(same_files(dir.contents(), want));
    expect_success(run("", {"--cases=3-", "--check", "sizes.txt"}));
}

INSTANTIATE_TEST_SUITE_P(Builds, Chosen, testing::ValuesIn(programs),
                         [](const auto& info) { return std::string(info.param.name); });

// Input that stands after the last size: from a file, from a pipe that is
// closed or that stays open.
struct trailing_row {
    const char* name;
    std::string input;
    bool from_file;     // else a pipe
    bool kept_open;     // the pipe, once the input is sent
    std::string warned; // "" when nothing is to be told
};

void PrintTo(const trailing_row& r, std::ostream* os) { *os << r.name; }

const std::string sizes = "2\n1 2 3\n4 5 6\n";

const trailing_row trailing_rows[] = {
    {"FileLine", sizes + "7\n", true, false,
     "casegen: warning: sizes.txt:4: '7' is beyond the last size (case 6)\n"},
    // Beyond the reader's first buffer: a regular file is read on.
    {"FileFarOn", sizes + std::string(10000, '\n') + "x7 8", true, false,
     "casegen: warning: sizes.txt:10004: 'x7' is beyond the last size (case 6)\n"},
    {"FileLongToken", sizes + std::string(60, '9'), true, false,
     "casegen: warning: sizes.txt:4: '" + std::string(40, '9') +
         "'... is beyond the last size (case 6)\n"},
    {"FileSpacesAlone", sizes + "  \n\t\n", true, false, ""},
    // A Ctrl-Z ends the input: what follows it is no input.
    {"FileAfterCtrlZ", sizes + "\x1a" + "7", true, false, ""},
    // Read with the last size, so told without a wait.
    {"PipeInTheSameRead", sizes + "7 8\n", false, false,
     "casegen: warning: -:4: '7' is beyond the last size (case 6)\n"},
    {"PipeKeptOpen", sizes, false, true, ""},
    {"PipeKeptOpenInTheSameRead", sizes + "7\n", false, true,
     "casegen: warning: -:4: '7' is beyond the last size (case 6)\n"},
};

class TrailingInput : public build_and_row<trailing_row> {};

TEST_P(TrailingInput, IsToldWhereItCanBeSeenWithoutAWait)
{
    const trailing_row& r = std::get<1>(GetParam());
    const files want = reference::files(2, {1, 2, 3, 4, 5, 6}, nl());
    for (const bool checking : {false, true}) {
        SCOPED_TRACE(checking ? "check" : "run");
        std::vector<std::string> argv = checking ? check_command() : build().command;
        if (r.from_file) {
            dir.write("sizes.txt", r.input);
            argv.emplace_back("sizes.txt");
        }
        process p(argv, dir.path().string());
        if (!r.from_file)
            p.send(r.input);
        // A pipe kept open: the run ends all the same.
        const outcome o = p.finish(!r.kept_open);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.error, r.warned);
        EXPECT_EQ(o.output, "");
        files got = dir.contents();
        got.erase("sizes.txt");
        EXPECT_TRUE(same_files(got, want));
    }
}

INSTANTIATE_ON_EVERY_BUILD(TrailingInput, trailing_rows);

class TerminalInput : public casegen_base, public testing::WithParamInterface<program> {
protected:
    const program& build() const override { return GetParam(); }

    std::string hint() const
    {
        return std::string("casegen: reading the family count and the case sizes from the "
                           "terminal; end them with ") +
            (build().posix ? "Ctrl-D" : "Ctrl-Z then Enter");
    }
};

const char wine_terminal[] = "wine's console on a pseudo-terminal drops the keys typed before it "
                             "is ready, and starts the program only once keys come: a test "
                             "cannot time its input there";

TEST_P(TerminalInput, IsToldBeforeAnythingIsTyped)
{
    if (!build().posix)
        GTEST_SKIP() << wine_terminal;
    conditions how;
    how.terminal_input = true;
    process p(build().command, dir.path().string(), how);
    EXPECT_EQ(p.read_error_until("\n"), hint() + "\n");
    EXPECT_EQ(dir.contents(), files{});
    p.send("1 3 3 3\n");
    const outcome o = p.finish(false);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.error, hint() + "\n");
}

TEST_P(TerminalInput, IsToldOnceWithTheKeysThatEndIt)
{
    if (!build().posix)
        GTEST_SKIP() << wine_terminal;
    conditions how;
    how.terminal_input = true;
    process p(build().command, dir.path().string(), how);
    // Typed as at a terminal, Enter and all; no more is waited for.
    p.send("1 3 3 3\r");
    const outcome o = p.finish(false);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.error, hint() + "\n");
    EXPECT_EQ(o.output, "");
    EXPECT_TRUE(same_files(dir.contents(), reference::files(1, {3, 3, 3}, nl())));
}

TEST_P(TerminalInput, IsNotToldForAPipeOrAFile)
{
    expect_success(run("1 3 3 3"));
    dir.write("sizes.txt", "1 3 3 3");
    expect_success(run("", {"sizes.txt"}));
}

INSTANTIATE_TEST_SUITE_P(Builds, TerminalInput, testing::ValuesIn(programs),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
