// Runs the built program on sizes of every family and compares the bytes
// it leaves in a fresh directory with the model's: the blocks, their
// numbers, stale files replaced, the same files on every run.

#include "process.hpp"
#include "program_harness.hpp"
#include "same_bytes.hpp"
#include "scratch.hpp"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace program_harness;

TEST_P(Casegen, WritesOneCaseOfEachFamily)
{
    expect_success(run("1 3 3 3"));
    const std::string n = nl();
    EXPECT_EQ(dir.contents(),
              (files{{".1.in", "3" + n + "3 3 3 "},
                     {".1.out", "3" + n},
                     {".2.in", "3" + n + "2 3 1 "},
                     {".2.out", "1" + n},
                     {".3.in", "3" + n + "2 3 2 "},
                     {".3.out", "1" + n}}));
}

TEST_P(Casegen, NumbersTheBlocksFromTheFamilyCount)
{
    const std::vector<std::int64_t> sizes = {1, 2, 5, 40000, 1, 3, 7, 100000, 1, 2, 3, 50000};
    expect_success(run("4\n" + join(sizes)));
    EXPECT_TRUE(same_files(dir.contents(), expected(4, sizes)));
}

TEST_P(Casegen, WritesTheHeaderAloneForSizesOfZeroAndBelow)
{
    expect_success(run("1 -4 0 0"));
    const std::string n = nl();
    EXPECT_EQ(dir.contents(),
              (files{{".1.in", "-4" + n},
                     {".1.out", "-4" + n},
                     {".2.in", "0" + n},
                     {".2.out", "1" + n},
                     {".3.in", "0" + n},
                     {".3.out", "1" + n}}));
    // The single-peak family still takes its draw: case 9 follows from the
    // third draw, 6334, and has its peak at index 3 ("3 3 3 4 ").
    scratch again;
    EXPECT_EQ(
        run_program(GetParam().command, again.path().string(), "3 0 0 0 0 -9 0 -9 0 4").status, 0);
    EXPECT_EQ(again.read(".9.in"), "4" + n + "3 3 3 4 ");
    EXPECT_TRUE(same_files(again.contents(), expected(3, {0, 0, 0, 0, -9, 0, -9, 0, 4})));
}

const input_row no_families[] = {
    {"Zero", "0"},
    {"Negative", "-3"},
    {"Lowest", "-9223372036854775808 1 2 3"},
    {"ZeroAmidWhiteSpace", "  0\n"},
};

class NoFamilies : public build_and_row<input_row> {};

TEST_P(NoFamilies, WriteNothing)
{
    expect_success(run(std::get<1>(GetParam()).input));
    EXPECT_EQ(dir.contents(), files{});
}

INSTANTIATE_ON_EVERY_BUILD(NoFamilies, no_families);

TEST_P(Casegen, IgnoresInputAfterTheLastSize)
{
    // Told, since it was read with the last size, and nothing else.
    const outcome o = run("1 2 2 2 junk 9");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.error, "casegen: warning: -:1: 'junk' is beyond the last size (case 3)\n");
    EXPECT_EQ(o.output, "");
    EXPECT_TRUE(same_files(dir.contents(), expected(1, {2, 2, 2})));
}

TEST_P(Casegen, ReplacesStaleFilesOfTheSameNames)
{
    for (const char* name : {".1.in", ".1.out", ".2.in", ".2.out", ".3.in", ".3.out"})
        dir.write(name, std::string(5000, '#'));
    expect_success(run("1 2 2 2"));
    EXPECT_TRUE(same_files(dir.contents(), expected(1, {2, 2, 2})));
}

TEST_P(Casegen, WritesTheSameFilesOnEveryRun)
{
    const std::vector<std::int64_t> sizes = {9, 200000, 1, 3309470, 0, 70000};
    expect_success(run("2 " + join(sizes)));
    scratch second;
    EXPECT_EQ(run_program(GetParam().command, second.path().string(), "2 " + join(sizes)).status,
              0);
    auto first = dir.contents();
    EXPECT_TRUE(same_files(second.contents(), first));
    EXPECT_TRUE(same_files(first, expected(2, sizes)));
}

// The Casegen tests of every file of the suite: instantiated here alone, since
// a second instantiation would name each of them twice.
INSTANTIATE_TEST_SUITE_P(Builds, Casegen, testing::ValuesIn(programs),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
