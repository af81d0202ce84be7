// Runs the built program where its warnings or its one report of a failure
// find nobody to read them: a pipe whose reader is gone, or one that is full
// and that nobody reads. The run still ends, in time, with its own status.

#include "program_harness.hpp"

#include <filesystem>

namespace {

using namespace program_harness;

struct told_run {
    const char* name;
    error_pipe error;
    const char* input;
    const char* before; // a directory there where it ends in '/', else a file
    int status;
};

void PrintTo(const told_run& t, std::ostream* os) { *os << t.name; }

const told_run told_runs[] = {
    {"ClosedPipeBadSize", error_pipe::closed, "1\nx\n", nullptr, 1},
    {"ClosedPipeCannotCreate", error_pipe::closed, "1\n3 3 3\n", ".1.out/", 1},
    {"ClosedPipeTrailingInput", error_pipe::closed, "1\n3 3 3\n4\n", nullptr, 0},
    {"ClosedPipeFilesBeyondTheSet", error_pipe::closed, "1\n3 3 3\n", ".7.in", 0},
    {"FullPipeBadSize", error_pipe::full, "1\nx\n", nullptr, 1},
    {"FullPipeCannotCreate", error_pipe::full, "1\n3 3 3\n", ".1.out/", 1},
    {"FullPipeTrailingInput", error_pipe::full, "1\n3 3 3\n4\n", nullptr, 0},
    {"FullPipeFilesBeyondTheSet", error_pipe::full, "1\n3 3 3\n", ".7.in", 0},
};

class ReportToABadStandardError : public build_and_row<told_run> {};

TEST_P(ReportToABadStandardError, NeverHoldsTheRunNorChangesItsStatus)
{
    const told_run& t = std::get<1>(GetParam());
    if (t.before != nullptr) {
        const std::string name = t.before;
        if (name.back() == '/')
            std::filesystem::create_directory(dir.path() / name.substr(0, name.size() - 1));
        else
            dir.write(name, "stale");
    }
    conditions how;
    how.error = t.error;
    process p(build().command, dir.path().string(), how);
    p.send(t.input);
    // Within the process's deadline: a report that waited for a reader
    // would hold the run for ever. Not 128 + SIGPIPE either.
    const outcome o = p.finish();
    EXPECT_EQ(o.status, t.status);
    EXPECT_EQ(o.output, "");
}

INSTANTIATE_ON_EVERY_BUILD(ReportToABadStandardError, told_runs);

} // namespace
