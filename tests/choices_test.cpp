// Runs the built program with a seed.

#include "draws.hpp"
#include "families.hpp"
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

// A run of every family: a random case large enough to be formatted in
// chunks, and a single-peak case with its peak.
const std::int64_t chunked = casegen::chunked_from + 100003;
const std::vector<std::int64_t> seeded_sizes = {3, 70000, chunked, 50000, 40000, 9};
const std::string seeded_input = "2\n3 70000\n" + std::to_string(chunked) + " 50000\n40000 9\n";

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

INSTANTIATE_TEST_SUITE_P(Builds, Seed,
                         testing::Combine(testing::ValuesIn(programs),
                                          testing::ValuesIn(seed_rows)),
                         build_and_row_name<Seed::ParamType>);

} // namespace
