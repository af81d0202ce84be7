// Runs the built program and reads the progress it shows on standard
// error: line by line, on a bad standard error, and on a terminal.

#include "process.hpp"
#include "program_harness.hpp"
#include "progress.hpp"
#include "same_bytes.hpp"
#include "scratch.hpp"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using namespace program_harness;

// Long enough for a file or a pipe to have been given a line of progress,
// once the run has begun: the wait for it, and a margin for a slow start.
constexpr auto a_line_logged = casegen::progress::logged_every + std::chrono::milliseconds(1500);

// The lines of what the program wrote on standard error.
std::vector<std::string> lines_of(const std::string& error)
{
    std::vector<std::string> lines;
    for (std::size_t from = 0, end; (end = error.find('\n', from)) != std::string::npos;
         from = end + 1)
        lines.push_back(error.substr(from, end - from));
    return lines;
}

// Progress into a file or a pipe: whole lines, the one that starts as given
// at each moment and the last at the end, never one rewritten over another
// nor padded to cover it.
void expect_logged(const std::string& error, const std::string& line, const std::string& last)
{
    EXPECT_EQ(error.find('\r'), std::string::npos) << error;
    ASSERT_FALSE(error.empty());
    EXPECT_EQ(error.back(), '\n') << error;
    const std::vector<std::string> lines = lines_of(error);
    ASSERT_FALSE(lines.empty()) << error;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        EXPECT_EQ(lines[k].rfind(k + 1 < lines.size() ? line : last, 0), 0u) << error;
        EXPECT_NE(lines[k].back(), ' ') << error;
    }
}

// The last line of what the program wrote on standard error.
std::string last_line(const std::string& error)
{
    const std::string text = error.substr(0, error.size() - 1);
    return text.substr(text.find_last_of("\r\n") + 1);
}

TEST_P(Casegen, ShowsProgressOnStandardErrorAlone)
{
    // Sizes given slowly, so that the line is shown before the end.
    auto argv = GetParam().command;
    argv.emplace_back("--progress");
    process p(argv, dir.path().string());
    p.send("2\n3 70000\n");
    ASSERT_TRUE(appears(dir.path() / ".3.in"));
    (void)p.read_error_until("case 3 of 6: ");
    p.send(chunked_text + " 50000\n40000 9\n");
    const outcome o = p.finish();
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.output, "");
    EXPECT_TRUE(same_files(dir.contents(), expected(2, checked_sizes)));
    std::size_t total = 0;
    for (const auto& [name, bytes] : dir.contents())
        total += bytes.size();
    expect_logged(o.error, "case ", "12 files, " + std::to_string(total) + " bytes (");
    EXPECT_NE(last_line(o.error).find(") written, "), std::string::npos) << o.error;

    // A check tells the same way, and its report is as without it.
    dir.write(".4.in", "x");
    const outcome c = run(checked_input, {"--check", "--progress"});
    EXPECT_EQ(c.status, 1);
    EXPECT_EQ(c.output, ".4.in: differs from byte 1, line 1\n");
    expect_logged(c.error, "case ", "12 files, ");
    EXPECT_NE(last_line(c.error).find(") checked, "), std::string::npos) << c.error;
}

TEST_P(Casegen, WritesNothingOfItsOwnIntoACaseWhenStandardErrorIsClosed)
{
    // A closed standard error is the lowest free descriptor, which the first
    // case's file would take: the progress line shown while its size is
    // awaited must not land in it.
    if (!build().posix)
        GTEST_SKIP() << "a descriptor cannot be closed for this build from a shell";
    const auto& command = build().command;
    const auto program = std::find_if_not(command.begin(), command.end(), is_assignment);
    std::vector<std::string> argv(command.begin(), program);
    argv.insert(argv.end(), {"/bin/sh", "-c", "exec \"$@\" 2>&-", "sh"});
    argv.insert(argv.end(), program, command.end());
    argv.emplace_back("--progress");
    process p(argv, dir.path().string());
    p.send("1\n");
    ASSERT_TRUE(appears(dir.path() / ".1.in"));
    std::this_thread::sleep_for(a_line_logged);
    p.send("3 3 3\n");
    const outcome o = p.finish();
    EXPECT_EQ(o.status, 0);
    EXPECT_TRUE(same_files(dir.contents(), expected(1, {3, 3, 3})));
}

// A standard error that takes no line (a pipe nobody reads, full from the
// start) or that breaks on the first (a pipe whose reader is gone): the run
// ends as it would have, its files whole and its status as without them,
// after lines of progress or (a short run) the last line alone.
struct error_end {
    const char* name;
    error_pipe error;
    bool slowly; // long enough for the progress thread to have lines to write
};

void PrintTo(const error_end& e, std::ostream* os) { *os << e.name; }

const error_end error_ends[] = {
    {"FullPipeNobodyReads", error_pipe::full, true},
    {"ClosedPipe", error_pipe::closed, true},
    {"FullPipeAndAShortRun", error_pipe::full, false},
};

class ProgressToABadStandardError : public build_and_row<error_end> {};

TEST_P(ProgressToABadStandardError, NeitherHoldsNorEndsTheRun)
{
    const error_end& e = std::get<1>(GetParam());
    conditions how;
    how.error = e.error;
    auto write = build().command;
    write.emplace_back("--progress");
    auto check = check_command();
    check.emplace_back("--progress");
    if (!e.slowly) {
        for (const bool checking : {false, true}) {
            const outcome o =
                run_program(checking ? check : write, dir.path().string(), "1 3 3 3\n", how);
            EXPECT_EQ(o.status, 0) << (checking ? "check" : "run");
            EXPECT_EQ(o.output, "");
            EXPECT_TRUE(same_files(dir.contents(), expected(1, {3, 3, 3})));
        }
        return;
    }
    // A run, and beside it a check of the set it writes, each given its
    // sizes slowly, so that the progress thread has lines to write too, and
    // not only the last line.
    scratch checked;
    const files set = expected(1, {3, chunked, 3});
    for (const auto& [name, bytes] : set)
        checked.write(name, bytes);
    process w(write, dir.path().string(), how);
    process c(check, checked.path().string(), how);
    for (const process* p : {&w, &c})
        p->send("1\n3 ");
    ASSERT_TRUE(appears(dir.path() / ".2.in"));
    std::this_thread::sleep_for(a_line_logged);
    for (const process* p : {&w, &c})
        p->send(chunked_text + " 3\n");
    const outcome written = w.finish();
    const outcome compared = c.finish();
    EXPECT_EQ(written.status, 0);
    EXPECT_EQ(written.output, "");
    EXPECT_TRUE(same_files(dir.contents(), set));
    EXPECT_EQ(compared.status, 0);
    EXPECT_EQ(compared.output, "");
    EXPECT_TRUE(same_files(checked.contents(), set));
}

INSTANTIATE_ON_EVERY_BUILD(ProgressToABadStandardError, error_ends);

// What a terminal shows of the text written to it: a carriage return goes
// back to the start of the line, and what follows overwrites it; a line
// feed starts a new line. Trailing blanks are not seen.
std::vector<std::string> screen(const std::string& shown)
{
    std::vector<std::string> lines(1);
    std::size_t column = 0;
    for (const char c : shown) {
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            lines.emplace_back();
            column = 0;
        } else {
            std::string& line = lines.back();
            if (column < line.size())
                line[column] = c;
            else
                line += c;
            ++column;
        }
    }
    for (std::string& line : lines)
        line.erase(line.find_last_not_of(' ') + 1);
    if (lines.back().empty())
        lines.pop_back();
    return lines;
}

// Line by line as it comes, on Windows too, where the C runtime would keep
// standard error to a file (or a pipe) until the end, and lose it to Ctrl-C:
// into a file or a pipe, in whole lines; at a terminal, in one line
// rewritten in place.
enum class place { pipe, file, terminal };

struct progress_place {
    const char* name;
    place at;
};

void PrintTo(const progress_place& p, std::ostream* os) { *os << p.name; }

const progress_place progress_places[] = {
    {"ThroughAPipe", place::pipe}, {"IntoAFile", place::file}, {"OnATerminal", place::terminal}};

class ProgressShown : public build_and_row<progress_place> {};

TEST_P(ProgressShown, BeforeTheRunEnds)
{
    const place at = std::get<1>(GetParam()).at;
    if (at == place::terminal && !build().posix)
        GTEST_SKIP() << "a pseudo-terminal is no console to the Windows build";
    auto argv = build().command;
    argv.emplace_back("--progress");
    scratch elsewhere;
    conditions how;
    if (at == place::file)
        how.error_file = elsewhere.file("error");
    how.terminal = at == place::terminal;
    process p(argv, dir.path().string(), how);
    p.send("1\n");
    const std::string line = "case 1 of 3: ";
    std::string first;
    if (at == place::file) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::seconds(process::deadline_seconds);
        while ((first = elsewhere.read("error")).find(line) == std::string::npos) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline)
                << "no progress line in the file while the run waits for a size";
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    } else {
        first = p.read_error_until(line);
    }
    // Seen as it is written: the first line alone, or a few more where the
    // machine kept the test from looking, and not a buffer's worth at once.
    std::size_t lines = 0;
    for (std::size_t k = first.find(line); k != std::string::npos; k = first.find(line, k + 1))
        ++lines;
    EXPECT_LT(lines, 10u) << first;
    EXPECT_NE(first.find(") written, "), std::string::npos) << first;
    // A terminal's line comes again, over the one shown.
    if (at == place::terminal)
        (void)p.read_error_until("\r" + line);
    p.send("3 3 3\n");
    const outcome o = p.finish();
    EXPECT_EQ(o.status, 0);
    EXPECT_TRUE(same_files(dir.contents(), expected(1, {3, 3, 3})));
    if (at == place::terminal) {
        // The last line over it, alone on the screen.
        const std::vector<std::string> seen = screen(o.output);
        ASSERT_EQ(seen.size(), 1u) << o.output;
        EXPECT_EQ(seen[0].rfind("6 files, ", 0), 0u) << o.output;
        return;
    }
    std::string error = at == place::file ? elsewhere.read("error") : o.error;
    // A Windows program ends its lines in a file with CR LF, as the process
    // helper takes them from a pipe.
    if (!build().posix)
        for (std::size_t crlf; (crlf = error.find("\r\n")) != std::string::npos;)
            error.erase(crlf, 1);
    expect_logged(error, line, "6 files, ");
}

INSTANTIATE_ON_EVERY_BUILD(ProgressShown, progress_places);

TEST_P(Casegen, ClearsTheProgressLineForAReportOnOneTerminal)
{
    if (!GetParam().posix)
        GTEST_SKIP() << "a pseudo-terminal is no console to the Windows build";
    expect_success(run(checked_input));
    dir.write(".4.in", "x");
    conditions on_terminal;
    on_terminal.terminal = true;
    {
        // The report line comes while the progress line is shown.
        auto argv = check_command();
        argv.emplace_back("--progress");
        process p(argv, dir.path().string(), on_terminal);
        p.send("2\n3 70000\n");
        (void)p.read_error_until("case 3 of 6: ");
        p.send(chunked_text + " 50000\n40000 9\n");
        const outcome o = p.finish();
        EXPECT_EQ(o.status, 1);
        const std::vector<std::string> seen = screen(o.output);
        ASSERT_EQ(seen.size(), 2u) << o.output;
        EXPECT_EQ(seen[0], ".4.in: differs from byte 1, line 1");
        EXPECT_EQ(seen[1].rfind("12 files, ", 0), 0u) << seen[1];
    }
    {
        // So does a failure's message, alone on the screen.
        auto argv = GetParam().command;
        argv.emplace_back("--progress");
        process p(argv, dir.path().string(), on_terminal);
        p.send("1\n3\n");
        (void)p.read_error_until("case 2 of 3: ");
        p.send("x 3\n");
        const outcome o = p.finish();
        EXPECT_EQ(o.status, 1);
        // With the answer file of the case from before, which goes too.
        EXPECT_EQ(screen(o.output),
                  (std::vector<std::string>{
                      "casegen: -:3: cannot read the size of case 2: 'x' is not a number",
                      "casegen: removed .2.out too, which stood from before: its input file was "
                      "replaced"}))
            << o.output;
    }
}

} // namespace
