// Runs the built program where its one report of a failure finds nobody to
// read it: the status must still tell the failure.

#include "program_harness.hpp"

#include <filesystem>

namespace {

using namespace program_harness;

struct failed_run {
    const char* name;
    const char* input;
    bool directory_at_first_case; // a directory stands where case 1 goes
};

void PrintTo(const failed_run& f, std::ostream* os) { *os << f.name; }

const failed_run failed_runs[] = {
    {"BadSize", "1\nx\n", false},
    {"CannotCreate", "1\n3 3 3\n", true},
};

class ReportToAClosedPipe : public build_and_row<failed_run> {};

TEST_P(ReportToAClosedPipe, StillEndsWithStatusOne)
{
    const failed_run& f = std::get<1>(GetParam());
    if (f.directory_at_first_case)
        std::filesystem::create_directory(dir.path() / ".1.in");
    conditions how;
    how.error = error_pipe::closed;
    process p(build().command, dir.path().string(), how);
    p.send(f.input);
    const outcome o = p.finish();
    // Not 128 + SIGPIPE: the report's write fails and is let go.
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.output, "");
}

INSTANTIATE_TEST_SUITE_P(Builds, ReportToAClosedPipe,
                         testing::Combine(testing::ValuesIn(programs),
                                          testing::ValuesIn(failed_runs)),
                         build_and_row_name<ReportToAClosedPipe::ParamType>);

} // namespace
