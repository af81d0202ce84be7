// Runs the built program in a fresh directory and compares the bytes it
// leaves there. Each build of the program under test is one parameter: how
// to start it and the line break it should write.

#include "process.hpp"
#include "program_harness.hpp"
#include "reference.hpp"
#include "same_bytes.hpp"
#include "scratch.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <unistd.h>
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

// A row that is an input alone.
struct input_row {
    const char* name;
    std::string input;
};

void PrintTo(const input_row& r, std::ostream* os) { *os << r.name; }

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

INSTANTIATE_TEST_SUITE_P(Builds, NoFamilies,
                         testing::Combine(testing::ValuesIn(programs),
                                          testing::ValuesIn(no_families)),
                         build_and_row_name<NoFamilies::ParamType>);

TEST_P(Casegen, IgnoresInputAfterTheLastSize)
{
    // Told, since it was read with the last size, and nothing else.
    const outcome o = run("1 2 2 2 junk 9");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.error, "casegen: warning: -:1: 'junk' is beyond the last size (case 3)\n");
    EXPECT_EQ(o.output, "");
    EXPECT_TRUE(same_files(dir.contents(), expected(1, {2, 2, 2})));
}

struct bad_line {
    const char* name;
    std::vector<std::string> args;
    std::string message;
};

void PrintTo(const bad_line& b, std::ostream* os) { *os << b.name; }

const bad_line bad_lines[] = {
    {"MistypedOption", {"--chek"}, "unrecognized option '--chek'"},
    {"SecondOperand", {"sizes.txt", "more.txt"}, "extra operand 'more.txt'"},
    {"SecondOperandAfterCheck", {"--check", "-", "sizes.txt"}, "extra operand 'sizes.txt'"},
    {"ShortOption", {"-c"}, "invalid option -- 'c'"},
    {"CheckWithAnArgument", {"--check=yes"}, "option '--check' doesn't allow an argument"},
    {"CheckAfterTheEndOfOptions", {"-", "--", "--check"}, "extra operand '--check'"},
    // A mistake before --help is told: the options are read in turn.
    {"MistakeBeforeHelp", {"--bogus", "--help"}, "unrecognized option '--bogus'"},
    // Quoted and escaped, so that the message is one line and a terminal
    // acts on none of its bytes.
    {"LineBreakInAnOption", {"--help\n"}, "unrecognized option '--help\\012'"},
    {"EscapesInAnArgument",
     {"--progress=\x1b[2J"},
     "option '--progress' doesn't allow an argument"},
    {"EscapesInAnOperand", {"\x1b[2J", "\x1b]0;x\x07"}, "extra operand '\\033]0;x\\007'"},
    {"DirectoryMissing", {"-C"}, "option requires an argument -- 'C'"},
    {"DirectoryMissingAbbreviated", {"--dir"}, "option '--directory' requires an argument"},
    {"NewlineUnknown", {"--newline=cr"}, "invalid argument 'cr' for '--newline' (lf or crlf)"},
    {"NamesWithOnePattern",
     {"--names=%d.in"},
     "invalid argument '%d.in' for '--names': two patterns, IN,OUT, with one comma between them"},
    {"NamesWithoutANumber",
     {"--names=in,%d.out"},
     "invalid argument 'in,%d.out' for '--names': 'in' holds no %d for the case number"},
    {"NamesWithTwoNumbers",
     {"--names=%d.%d,%d.out"},
     "invalid argument '%d.%d,%d.out' for '--names': '%d.%d' holds more than one %d"},
    {"NamesWithAnotherConversion",
     {"--names=%s.in,%d.out"},
     "invalid argument '%s.in,%d.out' for '--names': '%s' in '%s.in' is not %d, %0Nd (N from 1 "
     "to 19) or %%"},
    {"NamesPaddedWithSpaces",
     {"--names=%3d.in,%d.out"},
     "invalid argument '%3d.in,%d.out' for '--names': '%3d' in '%3d.in' is not %d, %0Nd (N from 1 "
     "to 19) or %%"},
    {"NamesPaddedBeyondTheLargestCase",
     {"--names=%020d.in,%d.out"},
     "invalid argument '%020d.in,%d.out' for '--names': '%020d' in '%020d.in' is not %d, %0Nd (N "
     "from 1 to 19) or %%"},
    {"NamesNumberingADirectory",
     {"--names=%d/in,%d.out"},
     "invalid argument '%d/in,%d.out' for '--names': '%d/in' has the case number in a "
     "directory's name, not the file's"},
    {"NamesOfOneFile",
     {"--names=%d,%d"},
     "invalid argument '%d,%d' for '--names': the two patterns could name the same file"},
    // Case 10's input file would be case 10's answer file.
    {"NamesThatMeetFromCaseTen",
     {"--names=%d.in,%02d.in"},
     "invalid argument '%d.in,%02d.in' for '--names': the two patterns could name the same file"},
    // Case 15's answer file would be case 1's input file.
    {"NamesThatMeetAcrossCases",
     {"--names=%d5,%d"},
     "invalid argument '%d5,%d' for '--names': the two patterns could name the same file"},
    {"NamesOfOneFileSpelledTwoWays",
     {"--names=./%d.in,sub/../%d.in"},
     "invalid argument './%d.in,sub/../%d.in' for '--names': the two patterns could name the "
     "same file"},
    {"NamesMissing", {"--names"}, "option '--names' requires an argument"},
    {"SeedNegative",
     {"--seed=-1"},
     "invalid argument '-1' for '--seed' (a whole number from 0 to 4294967295)"},
    // srand() takes 32 bits: a larger seed would be cut, not taken.
    {"SeedBeyond32Bits",
     {"--seed=4294967296"},
     "invalid argument '4294967296' for '--seed' (a whole number from 0 to 4294967295)"},
    {"SeedWithASign",
     {"--seed=+7"},
     "invalid argument '+7' for '--seed' (a whole number from 0 to 4294967295)"},
    {"SeedMissing", {"--seed"}, "option '--seed' requires an argument"},
    {"CasesZero",
     {"--cases=0"},
     "invalid argument '0' for '--cases' (case numbers from 1 and ranges, such as 4-6,9)"},
    {"CasesBackwards",
     {"--cases=6-4"},
     "invalid argument '6-4' for '--cases' (case numbers from 1 and ranges, such as 4-6,9)"},
    {"CasesOpenRange",
     {"--cases=4-"},
     "invalid argument '4-' for '--cases' (case numbers from 1 and ranges, such as 4-6,9)"},
    {"CasesEmptyItem",
     {"--cases=4,,6"},
     "invalid argument '4,,6' for '--cases' (case numbers from 1 and ranges, such as 4-6,9)"},
    {"CasesWithASpace",
     {"--cases=4, 6"},
     "invalid argument '4, 6' for '--cases' (case numbers from 1 and ranges, such as 4-6,9)"},
    {"CasesBeyond64Bits",
     {"--cases=9223372036854775808"},
     "invalid argument '9223372036854775808' for '--cases' (case numbers from 1 and ranges, "
     "such as 4-6,9)"},
};

class BadCommandLine : public build_and_row<bad_line> {};

TEST_P(BadCommandLine, IsRefusedAndTouchesNothing)
{
    // A mistyped --check must not fall through to a run that replaces the
    // files it was to check: the stale files stay as they were.
    const bad_line& b = std::get<1>(GetParam());
    for (const char* name : {".1.in", ".1.out", ".2.in", ".2.out", ".3.in", ".3.out"})
        dir.write(name, "stale");
    const files before = dir.contents();
    outcome o = run("1 3 3 3", b.args);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.error, "casegen: " + b.message + "\nTry 'casegen --help' for more information.\n");
    EXPECT_EQ(o.output, "");
    EXPECT_TRUE(same_files(dir.contents(), before));
}

INSTANTIATE_TEST_SUITE_P(Builds, BadCommandLine,
                         testing::Combine(testing::ValuesIn(programs),
                                          testing::ValuesIn(bad_lines)),
                         build_and_row_name<BadCommandLine::ParamType>);

// An option that tells about the program, and no run with it, whatever the
// input. --help and --version end the command line where they stand: what
// follows them is not looked at.
struct telling {
    const char* name;
    std::vector<std::string> args;
    bool version; // else the help
};

void PrintTo(const telling& t, std::ostream* os) { *os << t.name; }

const telling tellings[] = {
    {"Help", {"--help"}, false},
    {"HelpAbbreviated", {"--he"}, false},
    {"HelpShort", {"-h"}, false},
    {"HelpShortAfterAnOption", {"--progress", "-h", "--bogus"}, false},
    {"HelpBeforeCheck", {"--help", "--check"}, false},
    {"HelpBeforeAMistake", {"--help", "--bogus"}, false},
    {"HelpAmidOperands", {"-C", "missing", "--help", "a", "b"}, false},
    {"Version", {"--version"}, true},
    {"VersionAbbreviated", {"--ver"}, true},
    {"VersionBeforeAMistake", {"--version", "--bogus"}, true},
};

class UsageAndVersion : public build_and_row<telling> {};

TEST_P(UsageAndVersion, AreToldAndNothingIsWritten)
{
    // Each names the build's own line break, and the help the manual that
    // comes with the build.
    const telling& t = std::get<1>(GetParam());
    const std::string newline = nl() == "\n" ? "lf" : "crlf";
    outcome o = run("1 3 3 3", t.args);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.error, "");
    if (t.version) {
        EXPECT_EQ(o.output,
                  "casegen " CASEGEN_VERSION "\n"
                  "Copyright (c) 2026 The casegen developers\n"
                  "License MIT: <https://opensource.org/licenses/MIT>.\n"
                  "Lines end in " +
                      newline + " unless --newline says otherwise (crlf: the original's bytes).\n");
    } else {
        EXPECT_TRUE(o.output.starts_with("Usage: casegen [OPTION]... [FILE]\n"
                                         "Write the test data of one judging problem.\n"))
            << o.output;
        EXPECT_TRUE(o.output.ends_with(build().posix
                                           ? "The manual: man casegen.\n"
                                           : "The manual: casegen.txt, beside casegen.exe.\n"))
            << o.output;
        EXPECT_NE(o.output.find("(this build: " + newline + ")"), std::string::npos) << o.output;
    }
    EXPECT_EQ(dir.contents(), files{});
}

INSTANTIATE_TEST_SUITE_P(Builds, UsageAndVersion,
                         testing::Combine(testing::ValuesIn(programs), testing::ValuesIn(tellings)),
                         build_and_row_name<UsageAndVersion::ParamType>);

// A random case of many of the writer's blocks.
const std::int64_t chunked = (std::int64_t{1} << 21) + 100003;
const std::string chunked_text = std::to_string(chunked);

// A set written by the build itself, to check: every family, a random case
// of many blocks, a single-peak case with its peak.
const std::vector<std::int64_t> checked_sizes = {3, 70000, chunked, 50000, 40000, 9};
const std::string checked_input = "2\n3 70000\n" + chunked_text + " 50000\n40000 9\n";

TEST_P(Casegen, ChecksCleanASetItWroteAndWritesNothing)
{
    expect_success(run(checked_input));
    const files before = dir.contents();
    ASSERT_TRUE(same_files(before, expected(2, checked_sizes)));
    // Fed at once, and a size at a time as at a terminal.
    outcome o = run(checked_input, {"--check"});
    expect_success(o);
    process p(check_command(), dir.path().string());
    for (const std::string& size : std::vector<std::string>{
             "2\n", "3\n", "70000\n", chunked_text + "\n", "50000\n", "40000\n", "9\n"}) {
        p.send(size);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    expect_success(p.finish());
    EXPECT_TRUE(same_files(dir.contents(), before));
}

struct damage {
    const char* name;
    const char* file;
    void (*harm)(const scratch& dir, const damage& d, const std::string& newline);
    const char* told;  // after the file's name
    bool posix;        // a FIFO can be made only for a POSIX build
    std::size_t at{0}; // the byte that change_byte changes
};

void change_byte(const scratch& dir, const damage& d, const std::string& /*newline*/)
{
    std::string bytes = dir.read(d.file);
    bytes[d.at] = bytes[d.at] == '1' ? '2' : '1';
    dir.write(d.file, bytes);
}

const damage damages[] = {
    // In the middle of the chunked random case: its formatting stops there,
    // and the cases after it still check clean, since its draws were skipped.
    {"ByteChanged", ".3.in", change_byte, "differs from byte 1000001, line 2", false, 1000000},
    // Near the start of a random case written in blocks by one thread: the
    // rest of it is not made, and its draws are skipped.
    {"RandomByteChanged", ".4.in", change_byte, "differs from byte 101, line 2", false, 100},
    {"CutShort", ".5.in",
     [](const scratch& dir, const damage& d, const std::string& nl) {
         dir.write(d.file, dir.read(d.file).substr(0, 10 + nl.size()));
     },
     "shorter: ends after byte {10+nl}, in line 2", false},
    // Right after a line break, the line is the one that break ends, as
    // cmp counts: the partial case that a stopped run leaves.
    {"CutAfterItsFirstLine", ".5.in",
     [](const scratch& dir, const damage& d, const std::string& nl) {
         dir.write(d.file, dir.read(d.file).substr(0, 5 + nl.size()));
     },
     "shorter: ends after byte {5+nl}, in line 1", false},
    {"Emptied", ".3.out",
     [](const scratch& dir, const damage& d, const std::string&) { dir.write(d.file, ""); },
     "shorter: ends after byte 0, in line 1", false},
    {"GrownByAByte", ".1.out",
     [](const scratch& dir, const damage& d, const std::string&) {
         dir.write(d.file, dir.read(d.file) + "x");
     },
     "longer: goes on after byte {1+nl}, in line 1", false},
    {"AnswerMissing", ".4.out",
     [](const scratch& dir, const damage& d, const std::string&) {
         std::filesystem::remove(dir.path() / d.file);
     },
     "missing", false},
    {"DirectoryAtTheName", ".6.in",
     [](const scratch& dir, const damage& d, const std::string&) {
         std::filesystem::remove(dir.path() / d.file);
         std::filesystem::create_directory(dir.path() / d.file);
     },
     "not a regular file", false},
    {"FifoAtTheName", ".2.out",
     [](const scratch& dir, const damage& d, const std::string&) {
         std::filesystem::remove(dir.path() / d.file);
         ASSERT_EQ(::mkfifo((dir.path() / d.file).c_str(), 0600), 0);
     },
     "not a regular file", true},
    {"OtherNewline", ".2.in",
     [](const scratch& dir, const damage& d, const std::string& nl) {
         std::string bytes = dir.read(d.file);
         const std::string other = nl == "\n" ? "\r\n" : "\n";
         dir.write(d.file, "70000" + other + bytes.substr(5 + nl.size()));
     },
     "differs from byte 6, line 1{hint}", false},
    // A CR that is no CR LF is no other line break, and a CR before the
    // CR LF's own is none either: no hint.
    {"LoneCarriageReturn", ".1.in",
     [](const scratch& dir, const damage& d, const std::string& nl) {
         std::string bytes = dir.read(d.file);
         dir.write(d.file, bytes.replace(bytes.find(nl), nl.size(), "\r"));
     },
     "differs from byte {1+nl}, line 1", false},
    {"DoubledCarriageReturn", ".1.in",
     [](const scratch& dir, const damage& d, const std::string& nl) {
         std::string bytes = dir.read(d.file);
         dir.write(d.file, bytes.replace(bytes.find(nl), nl.size(), "\r\r"));
     },
     "differs from byte {1+nl}, line 1", false},
};

void PrintTo(const damage& d, std::ostream* os) { *os << d.name; }

class CheckDamage : public build_and_row<damage> {};

TEST_P(CheckDamage, TellsTheFileAndHowItDiffers)
{
    const damage& d = std::get<1>(GetParam());
    if (d.posix && !build().posix)
        GTEST_SKIP() << "a FIFO cannot be made for this build";
    ASSERT_EQ(run_program(build().command, dir.path().string(), checked_input).status, 0);
    d.harm(dir, d, build().newline);
    const files before = dir.contents();
    outcome o = run_program(check_command(), dir.path().string(), checked_input);
    std::string told = d.told;
    const auto nl = static_cast<std::int64_t>(build().newline.size());
    for (auto [mark, value] :
         {std::pair{"{10+nl}", 10 + nl}, {"{5+nl}", 5 + nl}, {"{1+nl}", 1 + nl}})
        if (const auto at = told.find(mark); at != std::string::npos)
            told.replace(at, std::strlen(mark), std::to_string(value));
    // The file holds the other line break: the line names the option that
    // checks it.
    if (const auto at = told.find("{hint}"); at != std::string::npos)
        told.replace(at, 6,
                     nl == 1 ? " (its line breaks are CR LF: try --newline=crlf)"
                             : " (its line breaks are LF: try --newline=lf)");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.output, std::string(d.file) + ": " + told + "\n");
    EXPECT_EQ(o.error, "");
    EXPECT_TRUE(same_files(dir.contents(), before));
}

INSTANTIATE_TEST_SUITE_P(Builds, CheckDamage,
                         testing::Combine(testing::ValuesIn(programs), testing::ValuesIn(damages)),
                         build_and_row_name<CheckDamage::ParamType>);

TEST_P(Casegen, ChecksAReadOnlyDirectory)
{
    if (!GetParam().posix)
        GTEST_SKIP() << "a directory's mode cannot be set for this build";
    expect_success(run(checked_input));
    std::filesystem::permissions(
        dir.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    struct stat before;
    ASSERT_EQ(::stat(dir.path().c_str(), &before), 0);
    outcome o = run(checked_input, {"--check"});
    struct stat after;
    ASSERT_EQ(::stat(dir.path().c_str(), &after), 0);
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
    expect_success(o);
    EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    EXPECT_TRUE(same_files(dir.contents(), expected(2, checked_sizes)));
}

TEST_P(Casegen, CheckLeavesAFifosWaitingWriterWaiting)
{
    if (!GetParam().posix)
        GTEST_SKIP() << "a FIFO cannot be made for this build";
    // A writer waits in its open of the FIFO for a reader. A check that
    // opened the FIFO would release it, and its close would then leave the
    // writer's bytes unread, or kill it with SIGPIPE.
    expect_success(run(checked_input));
    const auto fifo = dir.path() / ".2.out";
    std::filesystem::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    process writer({"/bin/sh", "-c", "printf waited > .2.out && echo written"},
                   dir.path().string());
    const outcome o = run(checked_input, {"--check"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.output, ".2.out: not a regular file\n");
    EXPECT_EQ(o.error, "");
    // Still waiting: this open releases it, and its bytes come here.
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    std::string got;
    for (int k = 0; k < 500 && got.size() < 6; ++k) {
        pollfd p = {fd, POLLIN, 0};
        char buf[16];
        if (::poll(&p, 1, 10) > 0) {
            const auto n = ::read(fd, buf, sizeof buf);
            if (n <= 0)
                break;
            got.append(buf, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    EXPECT_EQ(got, "waited");
    const outcome w = writer.finish();
    EXPECT_EQ(w.status, 0);
    EXPECT_EQ(w.output, "written\n");
}

TEST_P(Casegen, CheckEndsAsASignalEndsIt)
{
    if (!GetParam().posix)
        GTEST_SKIP() << "POSIX signals cannot be sent to this build";
    expect_success(run(checked_input));
    process p(check_command(), dir.path().string());
    p.send("2 3 70000\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    p.signal(SIGTERM);
    EXPECT_EQ(p.finish(false).status, 128 + SIGTERM);
    EXPECT_TRUE(same_files(dir.contents(), expected(2, checked_sizes)));
}

struct check_trouble {
    const char* name;
    std::string input;
    const char* message;
};

void PrintTo(const check_trouble& t, std::ostream* os) { *os << t.name; }

const check_trouble check_troubles[] = {
    {"CountNotANumber", "x", "-:1: cannot read the family count: 'x' is not a number"},
    {"InputEnded", "2 3 70000", "-:1: cannot read the size of case 3: input ended"},
    {"SizeNotANumber", "2 3 70000 " + chunked_text + " 50000 40000 -",
     "-:1: cannot read the size of case 6: '-' is not a number"},
};

class CheckTrouble : public build_and_row<check_trouble> {};

TEST_P(CheckTrouble, OnBadInputAndTouchesNothing)
{
    const check_trouble& t = std::get<1>(GetParam());
    expect_success(run(checked_input));
    outcome o = run(t.input, {"--check"});
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.error, std::string("casegen: ") + t.message + "\n");
    EXPECT_EQ(o.output, "");
    EXPECT_TRUE(same_files(dir.contents(), expected(2, checked_sizes)));
}

INSTANTIATE_TEST_SUITE_P(Builds, CheckTrouble,
                         testing::Combine(testing::ValuesIn(programs),
                                          testing::ValuesIn(check_troubles)),
                         build_and_row_name<CheckTrouble::ParamType>);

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

struct bad_input {
    const char* name;
    std::string input;
    std::string message;
    std::int64_t n;                     // the family count, where it was read
    std::vector<std::int64_t> complete; // the sizes of the cases left on disk
};

const bad_input bad_inputs[] = {
    {"Empty", "", "casegen: -:1: cannot read the family count: input ended\n", 0, {}},
    {"WhiteSpace", " \r\n\t ", "casegen: -:2: cannot read the family count: input ended\n", 0, {}},
    {"CountNotANumber",
     "abc 1 2 3",
     "casegen: -:1: cannot read the family count: 'abc' is not a number\n",
     0,
     {}},
    {"CountHexadecimal",
     "0x1 1 2 3",
     "casegen: -:1: cannot read the family count: '0x1' is not a number\n",
     0,
     {}},
    {"CountBeyond64Bits",
     "99999999999999999999 1 2 3",
     "casegen: -:1: cannot read the family count: '99999999999999999999' is out of the signed "
     "64-bit range\n",
     0,
     {}},
    {"CountWhoseCasesDoNotFit",
     "3074457345618258603 1 2 3",
     "casegen: -:1: family count 3074457345618258603 is too large: its 3n case numbers do not fit "
     "in 64 "
     "bits\n",
     0,
     {}},
    {"InputEndsBeforeTheFirstCase",
     "2",
     "casegen: -:1: cannot read the size of case 1: input ended\n",
     2,
     {}},
    {"InputEndsBeforeACase",
     "1 3 3",
     "casegen: -:1: cannot read the size of case 3: input ended\n",
     1,
     {3, 3}},
    {"SizeNotANumber",
     "1 3 x 3",
     "casegen: -:1: cannot read the size of case 2: 'x' is not a number\n",
     1,
     {3}},
    {"SizeWithASignAlone",
     "1 3 3 -",
     "casegen: -:1: cannot read the size of case 3: '-' is not a number\n",
     1,
     {3, 3}},
    {"SizeBeyond64Bits",
     "2 1 1 1 -99999999999999999999 1 1",
     "casegen: -:1: cannot read the size of case 4: '-99999999999999999999' is out of the signed "
     "64-bit range\n",
     2,
     {1, 1, 1}},
    {"SizeOfThousandsOfDigits",
     "1 3 " + std::string(5000, '7') + " 3",
     "casegen: -:1: cannot read the size of case 2: '" + std::string(40, '7') +
         "'... is out of the signed 64-bit range\n",
     1,
     {3}},
    {"SizeWithSignsRepeated",
     "1 3 --3 3",
     "casegen: -:1: cannot read the size of case 2: '--3' is not a number\n",
     1,
     {3}},
    {"SizeWithAnExponent",
     "1 3 3 2e1",
     "casegen: -:1: cannot read the size of case 3: '2e1' is not a number\n",
     1,
     {3, 3}},
    {"SizeInAnotherScript",
     "1 3 \xd9\xa3 3",
     "casegen: -:1: cannot read the size of case 2: '\\331\\243' is not a number\n",
     1,
     {3}},
    {"InputEndedByCtrlZ",
     "1 3 3\x1a 3",
     "casegen: -:1: cannot read the size of case 3: input ended\n",
     1,
     {3, 3}},
    {"SizeWithANulByte",
     std::string("1 3\0 3 3", 8),
     "casegen: -:1: cannot read the size of case 1: '3\\000' is not a number\n",
     1,
     {}},
    {"CountWithAControlByte",
     "\x1b"
     "1 3 3 3",
     "casegen: -:1: cannot read the family count: '\\0331' is not a number\n",
     0,
     {}},
};

void PrintTo(const bad_input& b, std::ostream* os) { *os << b.name; }

class BadInput : public build_and_row<bad_input> {};

TEST_P(BadInput, StopsTheRunAndKeepsOnlyCompleteCases)
{
    const bad_input& b = std::get<1>(GetParam());
    outcome o = run(b.input);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.error, b.message);
    EXPECT_EQ(o.output, "");
    // The complete cases hold what a run with good sizes writes for them.
    auto sizes = b.complete;
    sizes.resize(static_cast<std::size_t>(3 * b.n), 0);
    EXPECT_TRUE(same_files(dir.contents(),
                           expected(b.n, sizes, static_cast<std::int64_t>(b.complete.size()))));
}

INSTANTIATE_TEST_SUITE_P(Builds, BadInput,
                         testing::Combine(testing::ValuesIn(programs),
                                          testing::ValuesIn(bad_inputs)),
                         build_and_row_name<BadInput::ParamType>);

// "1 3 2 3" written other ways. A Ctrl-Z byte ends the input on every
// build, as at a Windows console.
struct spelling {
    const char* name;
    std::string input;
    std::vector<std::int64_t> sizes;
    std::string warned{}; // on standard error, for what follows the last size
};

void PrintTo(const spelling& r, std::ostream* os) { *os << r.name; }

const spelling spellings[] = {
    {"PlusSigns", "+1 +3 +2 +3", {3, 2, 3}},
    {"LeadingZerosAndMinusZero", "0001 03 -0 0000000000000000000000000000003", {3, 0, 3}},
    {"CrLf", "1\r\n3\r\n2\r\n3\r\n", {3, 2, 3}},
    {"OtherWhiteSpaceAndWordsAfter",
     "\t1\v3\f2\r3 trailing words",
     {3, 2, 3},
     "casegen: warning: -:1: 'trailing' is beyond the last size (case 3)\n"},
    {"CtrlZ", "1 3 2 3\x1a", {3, 2, 3}},
    {"CtrlZAfterCrLf", "1 3 2 3\r\n\x1a", {3, 2, 3}},
    {"CtrlZBeforeJunk", "1 3 2 3\x1a junk x", {3, 2, 3}},
};

class OtherSpelling : public build_and_row<spelling> {};

TEST_P(OtherSpelling, IsReadAsTheNumber)
{
    const spelling& r = std::get<1>(GetParam());
    const outcome o = run(r.input);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.error, r.warned);
    EXPECT_EQ(o.output, "");
    EXPECT_TRUE(same_files(dir.contents(), expected(1, r.sizes)));
}

INSTANTIATE_TEST_SUITE_P(Builds, OtherSpelling,
                         testing::Combine(testing::ValuesIn(programs),
                                          testing::ValuesIn(spellings)),
                         build_and_row_name<OtherSpelling::ParamType>);

// "1 3 3 3" cut off before one of its numbers, or with that number spoiled.
struct cut {
    std::string name;
    int before; // the numbers read in full, from 0 to 3
    bool spoiled;
};

void PrintTo(const cut& c, std::ostream* os) { *os << c.name; }

std::vector<cut> cuts()
{
    std::vector<cut> all;
    for (int k = 0; k < 4; ++k)
        for (bool spoiled : {false, true})
            all.push_back(
                {(spoiled ? "SpoiledAtNumber" : "EndsBeforeNumber") + std::to_string(k + 1), k,
                 spoiled});
    return all;
}

class InputCut : public build_and_row<cut> {};

TEST_P(InputCut, StopsTheRunThere)
{
    const cut& c = std::get<1>(GetParam());
    std::string input;
    for (int j = 0; j < c.before; ++j)
        input += std::string(j == 0 ? "1" : "3") + "\n";
    if (c.spoiled)
        input += "3x 3 3 3";
    outcome o = run(input);
    const std::string what =
        c.before == 0 ? "the family count" : "the size of case " + std::to_string(c.before);
    EXPECT_EQ(o.status, 1);
    // The line of the spoiled number, or of the last byte where the input
    // ended: each number is on a line of its own.
    const int line = c.spoiled ? c.before + 1 : std::max(c.before, 1);
    EXPECT_EQ(o.error,
              "casegen: -:" + std::to_string(line) + ": cannot read " + what + ": " +
                  (c.spoiled ? "'3x' is not a number" : "input ended") + "\n");
    EXPECT_TRUE(
        same_files(dir.contents(), expected(1, {3, 3, 3}, c.before > 0 ? c.before - 1 : 0)));
}

INSTANTIATE_TEST_SUITE_P(Builds, InputCut,
                         testing::Combine(testing::ValuesIn(programs), testing::ValuesIn(cuts())),
                         build_and_row_name<InputCut::ParamType>);

// Case 2 is written in blocks of a few hundred kilobytes: a file-size limit
// stops it in an early block (just above the least that its values can
// take, two bytes each, below which it is refused before its first byte), a
// middle or its last block.
struct size_limit {
    const char* name;
    unsigned long (*limit)(unsigned long size); // from the file's full size
};

void PrintTo(const size_limit& l, std::ostream* os) { *os << l.name; }

const size_limit size_limits[] = {
    {"InAnEarlyBlock",
     [](unsigned long) { return 2ul * static_cast<unsigned long>(chunked) + 1000ul; }},
    {"InAMiddleBlock", [](unsigned long size) { return size / 2; }},
    {"InTheLastBlock", [](unsigned long size) { return size - 10; }},
};

class SizeLimit : public build_and_row<size_limit> {};

TEST_P(SizeLimit, StopsTheRunAtTheFileThatReachesIt)
{
    if (!build().posix)
        GTEST_SKIP() << "a file-size limit kills wine itself with SIGXFSZ before the write "
                        "can fail";
    // casegen itself must keep SIGXFSZ from killing it, so the limit alone
    // is set here.
    const std::vector<std::int64_t> sizes = {3, chunked, 3};
    conditions how;
    how.file_size_limit = std::get<1>(GetParam()).limit(expected(1, sizes)[".2.in"].size());
    outcome o =
        run_program(build().command, dir.path().string(), "1 3 " + chunked_text + " 3", how);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.error, "casegen: cannot write .2.in: File too large\n");
    EXPECT_TRUE(same_files(dir.contents(), expected(1, sizes, 1)));
}

INSTANTIATE_TEST_SUITE_P(Builds, SizeLimit,
                         testing::Combine(testing::ValuesIn(programs),
                                          testing::ValuesIn(size_limits)),
                         build_and_row_name<SizeLimit::ParamType>);

// Sizes whose byte count wraps 64 bits, for each token length that can wrap
// (19 and 20 bytes): the count of copies times the token's length lands just
// past 2^64 or just under a block past it, and the largest sizes. Each is
// refused before its first byte, with what it needs told as it is, not as
// a count wrapped to a few bytes would have it; the file-size limit is the
// bound should it be written after all.
struct giant {
    const char* name;
    const char* input;
    int failing;       // the case that is refused
    const char* needs; // what it needs, as told
};

void PrintTo(const giant& g, std::ostream* os) { *os << g.name; }

const giant giants[] = {
    {"NineteenBytesWrappingToUnderABlock", "1 970881267037399799 1 1", 1, "18.4 EB"},
    {"NineteenBytesWrappingToAFewBlocks", "1 970881267037662952 1 1", 1, "18.4 EB"},
    {"NineteenBytesFirstToWrap", "1 970881267037344822 1 1", 1, "18.4 EB"},
    {"TwentyBytesWrapping", "1 1000000000000000000 1 1", 1, "20.0 EB"},
    {"LargestConstant", "1 9223372036854775807 1 1", 1, "184.5 EB"},
    // 19 bytes a copy of m / 2 + 1, wrapping twice.
    {"PeakNineteenBytesWrappingTwice", "1 1 1 1941762534074689644", 3, "36.9 EB"},
    {"PeakTwentyBytesWrappingToUnderABlock", "1 1 1 4611686018427440130", 3, "92.2 EB"},
    {"PeakTwentyBytesWrapping", "1 1 1 4611686018427540128", 3, "92.2 EB"},
    {"LargestSinglePeak", "1 1 1 9223372036854775807", 3, "184.5 EB"},
    // A count of chunks that would overflow.
    {"LargestRandom", "1 1 9223372036854775807 1", 2, "at least 18.4 EB"},
};

class GiantCase : public build_and_row<giant> {};

TEST_P(GiantCase, IsRefusedBeforeItsFirstByte)
{
    if (!build().posix)
        GTEST_SKIP() << "a file-size limit kills wine itself with SIGXFSZ before the write "
                        "can fail";
    const giant& g = std::get<1>(GetParam());
    conditions how;
    how.file_size_limit = 3ul << 20;
    outcome o = run_program(build().command, dir.path().string(), g.input, how);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.error,
              "casegen: case " + std::to_string(g.failing) + " needs " + g.needs +
                  "; the file-size limit is 3.1 MB\n");
    EXPECT_TRUE(same_files(dir.contents(), expected(1, {1, 1, 1}, g.failing - 1)));
}

INSTANTIATE_TEST_SUITE_P(Builds, GiantCase,
                         testing::Combine(testing::ValuesIn(programs), testing::ValuesIn(giants)),
                         build_and_row_name<GiantCase::ParamType>);

// A directory stands at a file's name, so that it cannot be created.
struct blocked_file {
    const char* name;
    const char* file;
    std::int64_t kept; // the complete cases before it
};

void PrintTo(const blocked_file& b, std::ostream* os) { *os << b.name; }

const blocked_file blocked_files[] = {
    {"InputFile", ".2.in", 1},
    // The answer file fails: the input file of the same case goes too.
    {"AnswerFile", ".3.out", 2},
};

class BlockedFile : public build_and_row<blocked_file> {};

TEST_P(BlockedFile, RemovesItsCase)
{
    const blocked_file& b = std::get<1>(GetParam());
    std::filesystem::create_directory(dir.path() / b.file);
    expect_failure(run("1 3 3 3"), std::string("casegen: cannot create ") + b.file + ": ");
    files left = expected(1, {3, 3, 3}, b.kept);
    left[b.file] = "<directory>";
    EXPECT_TRUE(same_files(dir.contents(), left));
}

INSTANTIATE_TEST_SUITE_P(Builds, BlockedFile,
                         testing::Combine(testing::ValuesIn(programs),
                                          testing::ValuesIn(blocked_files)),
                         build_and_row_name<BlockedFile::ParamType>);

// Whatever would have come next (a size, a bad one, a large case), the run
// stops at a file that another program holds open.
const input_row after_held[] = {
    {"Size", "1 3 3 3"},
    {"BadSize", "1 3 x 3"},
    {"LargeCase", "1 3 30000000 3"},
};

class HeldOpen : public build_and_row<input_row> {};

TEST_P(HeldOpen, LeavesTheFileUntouched)
{
    if (build().holder.empty())
        GTEST_SKIP() << "only Windows keeps a file that another program holds open from "
                        "being removed";
    // Another program holds a stale .2.in open without sharing its deletion,
    // as the C runtime's fopen does: casegen could not remove it once it had
    // truncated it, so it must not truncate it at all.
    dir.write(".2.in", "stale bytes");
    auto argv = build().holder;
    argv.push_back(".2.in");
    process holder(argv, dir.path().string());
    ASSERT_EQ(holder.read_line(), "held");
    outcome o = run(std::get<1>(GetParam()).input);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.error, "casegen: cannot create .2.in: it is open in another program\n");
    EXPECT_EQ(holder.finish().status, 0);
    files left = expected(1, {3, 3, 3}, 1);
    left[".2.in"] = "stale bytes";
    EXPECT_TRUE(same_files(dir.contents(), left));
}

INSTANTIATE_TEST_SUITE_P(Builds, HeldOpen,
                         testing::Combine(testing::ValuesIn(programs),
                                          testing::ValuesIn(after_held)),
                         build_and_row_name<HeldOpen::ParamType>);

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

INSTANTIATE_TEST_SUITE_P(Builds, Affinity,
                         testing::Combine(testing::ValuesIn(programs),
                                          testing::ValuesIn(affinities)),
                         build_and_row_name<Affinity::ParamType>);

// A lease that another program holds on a file of the set (an NFS
// server's delegation, Samba's oplock): a read lease stands in the way of a
// run's writing, a write lease in the way of a check's reading.
struct lease {
    const char* name;
    const char* kind; // the holder's argument
    bool check;       // a check, not a run
};

const lease leases[] = {
    {"ReadLeaseOnARunsFile", "read", false},
    {"WriteLeaseOnACheckedFile", "write", true},
};

void PrintTo(const lease& l, std::ostream* os) { *os << l.name; }

class Leases : public build_and_row<lease> {};

TEST_P(Leases, WaitForTheHolderToLetGo)
{
    const lease& l = std::get<1>(GetParam());
    if (!build().posix)
        GTEST_SKIP() << "leases are a Linux service";
    expect_success(run("1 3 3 3"));
    process holder({LEASE_HOLDER, ".2.in", l.kind}, dir.path().string());
    const std::string held = holder.read_line();
    if (held != "held")
        GTEST_SKIP() << "this file system or user may not take a lease: " << held;
    // The holder lets go when the system asks it to; a plain open waits
    // until then, and so must casegen.
    expect_success(
        run("1 3 3 3", l.check ? std::vector<std::string>{"--check"} : std::vector<std::string>{}));
    const outcome h = holder.finish();
    EXPECT_EQ(h.output, "asked\n");
    EXPECT_EQ(dir.contents(), expected(1, {3, 3, 3}));
}

INSTANTIATE_TEST_SUITE_P(Builds, Leases,
                         testing::Combine(testing::ValuesIn(programs), testing::ValuesIn(leases)),
                         build_and_row_name<Leases::ParamType>);

// Why a file of another user in a sticky directory cannot be shown to stay,
// or empty when it can.
std::string no_second_user()
{
    if (::geteuid() != 0)
        return "only root can run casegen as a second user";
    if (!std::filesystem::exists("/usr/bin/setpriv"))
        return "setpriv (util-linux) is not on this machine";
    std::ifstream protected_regular("/proc/sys/fs/protected_regular");
    int level = 0;
    if (protected_regular >> level && level != 0)
        return "fs.protected_regular keeps a second user from opening the file at all";
    return "";
}

// Whether a user who is neither the owner nor in the group can reach the
// file: every directory on its way lets others search it, and the file
// lets them read it.
bool others_can_reach(const std::filesystem::path& file)
{
    struct stat st;
    std::filesystem::path at = std::filesystem::absolute(file);
    if (::stat(at.c_str(), &st) != 0 || (st.st_mode & S_IROTH) == 0)
        return false;
    for (at = at.parent_path();; at = at.parent_path()) {
        if (::stat(at.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0)
            return false;
        if (at == at.root_path())
            return true;
    }
}

TEST_P(Casegen, TellsAFileOfTheCaseThatCannotBeRemoved)
{
    if (!GetParam().posix)
        GTEST_SKIP() << "a second user cannot run this build";
    if (const std::string why = no_second_user(); !why.empty())
        GTEST_SKIP() << why;
    // In a sticky directory, as the system's temporary one is, a stale
    // world-writable file of another user's may be truncated but not
    // removed: it is told, after the failure that stopped the run.
    std::filesystem::permissions(dir.path(),
                                 std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
    dir.write(".2.in", "stale");
    ASSERT_EQ(::chmod(dir.file(".2.in").c_str(), 0666), 0);
    ASSERT_EQ(::chown(dir.file(".2.in").c_str(), 65534, 65534), 0);
    // The second user reaches what it runs and where it runs only through
    // directories that others may enter: a clone in a private directory (a
    // home of mode 0700, what mktemp -d makes) is not one, so the files the
    // command names are run from a copy in a place of the test's own.
    if (!others_can_reach(dir.path()))
        GTEST_SKIP() << "the temporary directory " << dir.path().parent_path()
                     << " is not reachable by other users";
    scratch reachable;
    std::filesystem::permissions(
        reachable.path(),
        std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
            std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
            std::filesystem::perms::others_exec);
    auto argv = GetParam().command;
    for (std::string& word : argv) {
        const std::filesystem::path file(word);
        if (is_assignment(word) || !file.is_absolute() || !std::filesystem::is_regular_file(file) ||
            others_can_reach(file))
            continue;
        const std::filesystem::path copy = reachable.path() / file.filename();
        std::filesystem::copy_file(file, copy);
        word = copy.string();
    }
    // After the words that set its environment, which the helper takes.
    const auto program = std::find_if_not(argv.begin(), argv.end(), is_assignment);
    argv.insert(program, {"/usr/bin/setpriv", "--reuid=65533", "--regid=65533", "--clear-groups"});
    const outcome o = run_program(argv, dir.path().string(), "1 3 x 3");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.error,
              "casegen: -:1: cannot read the size of case 2: 'x' is not a number\n"
              "casegen: cannot remove .2.in: Operation not permitted\n");
    files left = expected(1, {3, 3, 3}, 1);
    left[".2.in"] = "";
    EXPECT_EQ(dir.contents(), left);
}

// A large case fails in its middle, a small answer file at its close,
// after its input file is complete; a small input file that the disk has no
// room for at all is refused before its first byte. Beyond the files before
// it, the disk has `room` bytes.
struct full_file {
    const char* name;
    const char* file;
    std::vector<std::int64_t> sizes;
    std::uintmax_t room;
    const char* told; // how the message starts
};

void PrintTo(const full_file& f, std::ostream* os) { *os << f.name; }

const full_file full_files[] = {
    {"SmallInputFile", ".2.in", {3, 3, 3}, 0, "casegen: case 2 needs "},
    // More than the least that its values take, less than they do take.
    {"LargeInputFile",
     ".2.in",
     {3, 300000, 3},
     std::uintmax_t{1} << 20,
     "casegen: cannot write .2.in: No space left on device"},
    {"SmallCaseAnswerFile",
     ".2.out",
     {3, 3, 3},
     0,
     "casegen: cannot write .2.out: No space left on device"},
    {"LargeCaseAnswerFile",
     ".2.out",
     {3, 300000, 3},
     0,
     "casegen: cannot write .2.out: No space left on device"},
};

class FullDisk : public build_and_row<full_file> {};

// A small file system of its own, mounted for one test, removed with it.
class small_file_system {
public:
    explicit small_file_system(const std::filesystem::path& at, const char* size = "1m") : at_(at)
    {
        std::filesystem::create_directory(at_);
        if (::geteuid() != 0)
            why_ = "only root can mount a small file system";
        else if (::mount("casegen-test", at_.c_str(), "tmpfs", 0,
                         (std::string("size=") + size).c_str()) != 0)
            why_ = std::string("a tmpfs cannot be mounted here: ") + std::strerror(errno);
    }
    small_file_system(const small_file_system&) = delete;
    small_file_system& operator=(const small_file_system&) = delete;
    ~small_file_system()
    {
        if (why_.empty())
            (void)::umount(at_.c_str());
    }
    // Why it could not be mounted; empty when it is there.
    const std::string& missing() const { return why_; }

private:
    std::filesystem::path at_;
    std::string why_;
};

// Fills the file system at `at` with a file of its own but for `room`
// bytes, in whole pages, which is how tmpfs counts them.
void fill_but(const std::filesystem::path& at, std::uintmax_t room)
{
    const auto filler = at / "filler";
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string page(4096, 'f');
    off_t size = 0;
    while (::write(fd, page.data(), page.size()) == static_cast<ssize_t>(page.size()))
        size += static_cast<off_t>(page.size());
    ::close(fd);
    ASSERT_GE(static_cast<std::uintmax_t>(size), room);
    std::filesystem::resize_file(filler, static_cast<std::uintmax_t>(size) - room);
}

TEST_P(FullDisk, StopsTheRunAndRemovesItsCase)
{
    // A disk that is full at the file, with room for the files before it.
    const full_file& f = std::get<1>(GetParam());
    const auto at = dir.path() / "full";
    const small_file_system full(at, "4m");
    if (!full.missing().empty())
        GTEST_SKIP() << full.missing();
    const files all = expected(1, f.sizes);
    std::uintmax_t room = f.room;
    for (const char* before : {".1.in", ".1.out", ".2.in"}) {
        if (f.file == std::string(before))
            break;
        room += (all.at(before).size() + 4095) / 4096 * 4096;
    }
    fill_but(at, room);
    const outcome o = run_program(build().command, at.string(), join(f.sizes).insert(0, "1\n"));
    expect_failure(o, f.told);
    std::filesystem::remove(at / "filler");
    files left;
    for (const auto& e : std::filesystem::directory_iterator(at))
        left[e.path().filename().string()] = dir.read("full/" + e.path().filename().string());
    EXPECT_EQ(left, expected(1, f.sizes, 1));
}

INSTANTIATE_TEST_SUITE_P(Builds, FullDisk,
                         testing::Combine(testing::ValuesIn(programs),
                                          testing::ValuesIn(full_files)),
                         build_and_row_name<FullDisk::ParamType>);

TEST_P(Casegen, StopsOnAFullFileSystem)
{
    // A disk that fills in the middle of a large case, on every build: the
    // Windows build must tell it as Windows gives it. The least that its
    // values can take (two bytes each) fits, so it is written.
    const small_file_system full(dir.path() / "full");
    if (!full.missing().empty())
        GTEST_SKIP() << full.missing();
    const std::string at = (dir.path() / "full").string();
    outcome o = run_program(GetParam().command, at, "1 3 300000 3");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.error, "casegen: cannot write .2.in: No space left on device\n");
    files left;
    for (const auto& e : std::filesystem::directory_iterator(at))
        left[e.path().filename().string()] = dir.read("full/" + e.path().filename().string());
    EXPECT_EQ(left, expected(1, {3, 300000, 3}, 1));
}

// A case that cannot fit the small file system is refused before its first
// byte, whatever family it is of, with what it needs and what there is;
// the cases before it stay. The names may put the files on that file
// system from a directory on another.
struct no_room {
    const char* name;
    std::string input;
    int refused;
    std::string message;
};

void PrintTo(const no_room& r, std::ostream* os) { *os << r.name; }

const no_room no_rooms[] = {
    {"Constant", "1 1000000000000 3 3", 1,
     "case 1 needs 14.0 TB; the file system of 'full' has 1.0 MB free"},
    // Two bytes a value at least, more than the file system has.
    {"Random", "1 3 600000 3", 2,
     "case 2 needs at least 1.2 MB; the file system of 'full' has 1.0 MB free"},
    {"SinglePeak", "1 3 3 200000", 3,
     "case 3 needs 1.4 MB; the file system of 'full' has 1.0 MB free"},
};

class NoRoom : public build_and_row<no_room> {};

TEST_P(NoRoom, IsRefusedBeforeTheCaseIsWritten)
{
    const small_file_system full(dir.path() / "full");
    if (!full.missing().empty())
        GTEST_SKIP() << full.missing();
    const no_room& r = std::get<1>(GetParam());
    const outcome o = run(r.input, {"--names=full/%d.in,full/%d.out"});
    expect_failure(o, "casegen: " + r.message + "\n");
    EXPECT_EQ(o.error, "casegen: " + r.message + "\n");
    files left;
    for (const auto& e : std::filesystem::directory_iterator(dir.path() / "full"))
        left["." + e.path().filename().string()] = dir.read("full/" + e.path().filename().string());
    std::istringstream in(r.input);
    std::int64_t n;
    std::vector<std::int64_t> sizes(3);
    in >> n >> sizes[0] >> sizes[1] >> sizes[2];
    // The cases before the refused one are all there is: the model makes
    // none of its bytes.
    for (std::size_t k = static_cast<std::size_t>(r.refused - 1); k < sizes.size(); ++k)
        sizes[k] = 0;
    EXPECT_TRUE(same_files(left, expected(1, sizes, r.refused - 1)));
}

INSTANTIATE_TEST_SUITE_P(Builds, NoRoom,
                         testing::Combine(testing::ValuesIn(programs), testing::ValuesIn(no_rooms)),
                         build_and_row_name<NoRoom::ParamType>);

// Under a file-size limit, a case is held against it with its exact size
// (constant and single-peak, the peak's place from its draw; where the
// draw puts it past the end, none) or the least its values can take
// (random): at that size it is written, a byte less is refused before its
// first byte. A random case at its least goes on, and meets the limit.
struct fit {
    const char* name;
    std::vector<std::int64_t> sizes;
    int at; // the case held against the limit
    bool least;
    int below; // the limit's bytes under that size
    std::string error;
};

void PrintTo(const fit& f, std::ostream* os) { *os << f.name; }

const fit fits[] = {
    {"ConstantAtItsSize", {1000, 3, 3}, 1, false, 0, ""},
    {"ConstantAByteOver", {1000, 3, 3}, 1, false, 1, "casegen: case 1 needs 5.0 kB;"},
    {"SinglePeakAtItsSize", {3, 3, 1000}, 3, false, 0, ""},
    {"SinglePeakAByteOver", {3, 3, 1000}, 3, false, 1, "casegen: case 3 needs 4.0 kB;"},
    // The draw puts the peak past the end: m/2 + 1 everywhere.
    {"PeaklessAtItsSize", {3, 3, 13}, 3, false, 0, ""},
    {"PeaklessAByteOver", {3, 3, 13}, 3, false, 1, "casegen: case 3 needs "},
    {"RandomAtItsLeast", {3, 1000, 3}, 2, true, 0, "casegen: cannot write .2.in: File too large"},
    {"RandomUnderItsLeast", {3, 1000, 3}, 2, true, 1, "casegen: case 2 needs at least 2.0 kB;"},
    // Far under: the limit that once stopped this case in its first block.
    {"ChunkedRandomFarUnderItsLeast",
     {3, chunked, 3},
     2,
     true,
     -1,
     "casegen: case 2 needs at least 4.4 MB; the file-size limit is 1.0 kB"},
};

class FileSizeLimit : public build_and_row<fit> {};

TEST_P(FileSizeLimit, RefusesACaseThatCannotFitBeforeItsFirstByte)
{
    if (!build().posix)
        GTEST_SKIP() << "a file-size limit kills wine itself with SIGXFSZ before the write "
                        "can fail";
    const fit& f = std::get<1>(GetParam());
    const files all = expected(1, f.sizes);
    const std::string input_file = "." + std::to_string(f.at) + ".in";
    const std::int64_t m = f.sizes.at(static_cast<std::size_t>(f.at - 1));
    const std::string header = std::to_string(m) + nl();
    const unsigned long size =
        f.least ? header.size() + 2 * static_cast<unsigned long>(m) : all.at(input_file).size();
    conditions how;
    how.file_size_limit = f.below < 0 ? 1000 : size - static_cast<unsigned long>(f.below);
    std::string input = "1";
    for (auto m : f.sizes)
        input += " " + std::to_string(m);
    const outcome o = run_program(build().command, dir.path().string(), input, how);
    if (f.error.empty()) {
        expect_success(o);
        EXPECT_TRUE(same_files(dir.contents(), all));
        return;
    }
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.error.rfind(f.error, 0), 0u) << o.error;
    EXPECT_EQ(std::count(o.error.begin(), o.error.end(), '\n'), 1) << o.error;
    EXPECT_TRUE(same_files(dir.contents(), expected(1, f.sizes, f.at - 1)));
}

INSTANTIATE_TEST_SUITE_P(Builds, FileSizeLimit,
                         testing::Combine(testing::ValuesIn(programs), testing::ValuesIn(fits)),
                         build_and_row_name<FileSizeLimit::ParamType>);

// Fed one number at a time through a pipe, as an operator types them; some
// launchers make that pipe non-blocking, which must not matter.
struct feed {
    const char* name;
    bool nonblocking;
};

void PrintTo(const feed& f, std::ostream* os) { *os << f.name; }

const feed feeds[] = {{"Blocking", false}, {"NonBlocking", true}};

class SlowInput : public build_and_row<feed> {};

TEST_P(SlowInput, CreatesEachInputFileBeforeReadingItsSize)
{
    const feed& f = std::get<1>(GetParam());
    if (f.nonblocking && !build().posix)
        GTEST_SKIP() << "a pipe cannot be made non-blocking for this build";
    conditions how;
    how.nonblocking_input = f.nonblocking;
    process p(build().command, dir.path().string(), how);
    p.send("1\n");
    const std::vector<std::string> sizes = {"3\n", "2\n", "4\n"};
    for (int i = 1; i <= 3; ++i) {
        const std::string stem = "." + std::to_string(i);
        ASSERT_TRUE(appears(dir.path() / (stem + ".in"))) << stem;
        EXPECT_FALSE(std::filesystem::exists(dir.path() / (stem + ".out"))) << stem;
        p.send(sizes[static_cast<std::size_t>(i - 1)]);
        ASSERT_TRUE(appears(dir.path() / (stem + ".out"))) << stem;
    }
    expect_success(p.finish());
    EXPECT_TRUE(same_files(dir.contents(), expected(1, {3, 2, 4})));
}

INSTANTIATE_TEST_SUITE_P(Builds, SlowInput,
                         testing::Combine(testing::ValuesIn(programs), testing::ValuesIn(feeds)),
                         build_and_row_name<SlowInput::ParamType>);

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
    // A lost interruption would let the large case run on: a file-size limit
    // stops it at 64 MiB where one can be set (above the 60 MB that its
    // values take at least, so that it is not refused), and elsewhere its
    // size, about 230 MB, bounds it.
    conditions bounded;
    bounded.file_size_limit = i.large && build().posix ? 64ul << 20 : 0;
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

INSTANTIATE_TEST_SUITE_P(Builds, Interrupted,
                         testing::Combine(testing::ValuesIn(programs),
                                          testing::ValuesIn(interruptions())),
                         build_and_row_name<Interrupted::ParamType>);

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

TEST_P(Casegen, FailsCleanlyAtAnyMemoryLimit)
{
    if (under_address_sanitizer)
        GTEST_SKIP()
            << "AddressSanitizer's shadow memory does not fit under an address-space limit";
    if (!GetParam().native)
        GTEST_SKIP() << "an emulator's own memory would be limited as well";
    if (forces_path())
        GTEST_SKIP() << "a path allocates nothing of its own: the row of the build's own path "
                        "tries the limits";
    // At every limit the run either writes all of it, or stops with one
    // line and leaves complete cases, or cannot start at all.
    const auto run_within = [&](unsigned long kib, const std::vector<std::int64_t>& sizes) {
        SCOPED_TRACE(std::to_string(kib) + " KiB");
        scratch here;
        conditions how;
        how.address_space_limit = kib << 10;
        outcome o = run_program(GetParam().command, here.path().string(), "1\n" + join(sizes), how);
        const files left = here.contents();
        if (o.status == 0) {
            EXPECT_TRUE(same_files(left, expected(1, sizes)));
        } else if (o.status == 1) {
            EXPECT_TRUE(o.error.starts_with("casegen: ") && o.error.ends_with("out of memory\n"))
                << o.error;
            EXPECT_EQ(std::count(o.error.begin(), o.error.end(), '\n'), 1) << o.error;
            const auto cases = static_cast<std::int64_t>(left.size() / 2);
            EXPECT_TRUE(same_files(left, expected(1, sizes, cases)));
        } else {
            // The loader could not map the program or its libraries.
            EXPECT_EQ(o.status, 127) << o.error;
            EXPECT_EQ(left, files{});
        }
        return o.status;
    };
    // Small cases, in steps of a page's worth across the place where the
    // run starts to fit and a little beyond: just below it, the C++ runtime
    // itself may have found no memory at its start.
    unsigned long fits = 0;
    for (unsigned long kib = 1024; kib <= 65536 && (fits == 0 || kib < fits + 256); kib += 4)
        if (run_within(kib, {3, 3, 3}) == 0 && fits == 0)
            fits = kib;
    EXPECT_NE(fits, 0u) << "the small run did not fit under 64 MiB";
    // A large random case between small ones: finely where it starts to
    // fit, coarsely above.
    for (unsigned long kib = 1024; kib <= 65536; kib += kib < 16384 ? 512 : 4096)
        run_within(kib, {3, chunked, 3});
}

// The files in a folder of the scratch directory.
files files_in(const std::filesystem::path& folder)
{
    files all;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(e.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        all[e.path().filename().string()] = bytes.str();
    }
    return all;
}

// A line break asked for on the command line, whatever the build's default.
struct newline_row {
    const char* name;
    const char* option;
    std::string bytes;
    std::string other_hint; // a check with the other line break ends its lines so
};

const newline_row newline_rows[] = {
    {"Lf", "--newline=lf", "\n", " (its line breaks are LF: try --newline=lf)"},
    {"Crlf", "--newline=crlf", "\r\n", " (its line breaks are CR LF: try --newline=crlf)"},
    // As a user may type them.
    {"CrlfUpper", "--newline=CRLF", "\r\n", " (its line breaks are CR LF: try --newline=crlf)"},
    {"LfMixed", "--newline=Lf", "\n", " (its line breaks are LF: try --newline=lf)"},
};

void PrintTo(const newline_row& r, std::ostream* os) { *os << r.name; }

class NewlineOption : public build_and_row<newline_row> {};

TEST_P(NewlineOption, WritesAndChecksTheLineBreakAskedFor)
{
    // With --newline=crlf every build writes the Windows program's bytes.
    const newline_row& r = std::get<1>(GetParam());
    expect_success(run(checked_input, {r.option}));
    EXPECT_TRUE(same_files(dir.contents(), reference::files(2, checked_sizes, r.bytes)));
    expect_success(run(checked_input, {"--check", r.option}));
    // Checked with the other line break, every file differs, and the first
    // one's line, alone, names the option that would check them.
    const char* other = r.bytes == "\n" ? "--newline=crlf" : "--newline=lf";
    outcome o = run(checked_input, {"--check", other});
    EXPECT_EQ(o.status, 1);
    std::string told;
    for (const auto& [name, bytes] : dir.contents())
        told += name + ": differs from byte " + std::to_string(bytes.find(r.bytes[0]) + 1) +
            ", line 1" + (told.empty() ? r.other_hint : "") + "\n";
    // Six cases: their names sort in case order, as the report has them.
    EXPECT_EQ(o.output, told);
    EXPECT_EQ(o.error, "");
}

INSTANTIATE_TEST_SUITE_P(Builds, NewlineOption,
                         testing::Combine(testing::ValuesIn(programs),
                                          testing::ValuesIn(newline_rows)),
                         build_and_row_name<NewlineOption::ParamType>);

TEST_P(Casegen, ChecksWithoutAHintWhenTheLineBreaksAgree)
{
    // The other line break is told only where it is the first difference.
    expect_success(run("1 3 3 3"));
    dir.write(".1.out", "4" + nl());
    outcome o = run("1 3 3 3", {"--check"});
    EXPECT_EQ(o.output, ".1.out: differs from byte 1, line 1\n");
}

TEST_P(Casegen, TellsTheOtherLineBreakOnceOnTheFirstFileItAppliesTo)
{
    expect_success(run("1 3 3 3"));
    const bool lf = nl() == "\n";
    dir.write(".1.in", "x");
    for (const char* name : {".2.in", ".3.in"}) {
        std::string bytes = dir.read(name);
        dir.write(name, bytes.replace(bytes.find(nl()), nl().size(), lf ? "\r\n" : "\n"));
    }
    const outcome o = run("1 3 3 3", {"--check"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.output,
              std::string(".1.in: differs from byte 1, line 1\n"
                          ".2.in: differs from byte 2, line 1") +
                  (lf ? " (its line breaks are CR LF: try --newline=crlf)"
                      : " (its line breaks are LF: try --newline=lf)") +
                  "\n.3.in: differs from byte 2, line 1\n");
}

// Names asked for: each case's files under the patterns' names, checked
// under them, and cases of an earlier, larger set told by them.
struct naming {
    const char* name;
    std::string option;
    std::string directory;                            // made first, where not empty
    std::string (*file)(std::int64_t i, bool answer); // case i's file under these names
    std::string other;                                // a name of no case under them
};

void PrintTo(const naming& n, std::ostream* os) { *os << n.name; }

std::string padded(std::int64_t i, std::size_t width)
{
    const std::string digits = std::to_string(i);
    return std::string(digits.size() < width ? width - digits.size() : 0, '0') + digits;
}

const naming namings[] = {
    {"Original", "--names=.%d.in,.%d.out", "",
     [](std::int64_t i, bool answer) {
         return "." + std::to_string(i) + (answer ? ".out" : ".in");
     },
     ".013.in"},
    {"JudgeAnswers", "--names=%d.in,%d.ans", "",
     [](std::int64_t i, bool answer) { return std::to_string(i) + (answer ? ".ans" : ".in"); },
     "013.in"},
    {"ZeroPadded", "--names=%02d.in,%02d.out", "",
     [](std::int64_t i, bool answer) { return padded(i, 2) + (answer ? ".out" : ".in"); }, "4.in"},
    {"InADirectory", "--names=data/secret/%d.in,data/secret/%d.ans", "data/secret",
     [](std::int64_t i, bool answer) {
         return "data/secret/" + std::to_string(i) + (answer ? ".ans" : ".in");
     },
     "data/secret/13.out"},
    {"WithAPercentSign", "--names=%%%d.in,%%%d.out", "",
     [](std::int64_t i, bool answer) {
         return "%" + std::to_string(i) + (answer ? ".out" : ".in");
     },
     "%%4.in"},
};

class NamesAskedFor : public build_and_row<naming> {
protected:
    // The model's files under these names.
    files renamed(std::int64_t n, const std::vector<std::int64_t>& sizes) const
    {
        files all;
        const naming& names = std::get<1>(GetParam());
        for (const auto& [file, bytes] : expected(n, sizes))
            all[names.file(std::stoll(file.substr(1)), file.ends_with(".out"))] = bytes;
        return all;
    }

    // Every regular file in the directory and in the patterns' directory.
    files found() const
    {
        files all;
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
            if (e.is_regular_file())
                all[e.path().lexically_relative(dir.path()).generic_string()] =
                    dir.read(e.path().lexically_relative(dir.path()).string());
        return all;
    }

    void SetUp() override
    {
        casegen_base::SetUp();
        if (!std::get<1>(GetParam()).directory.empty())
            std::filesystem::create_directories(dir.path() / std::get<1>(GetParam()).directory);
    }
};

const std::vector<std::int64_t> named_sizes = {1, 2, 5, 40000, 1, 3, 7, 100000, 1, 2, 3, 50000};
const std::string named_input = "4\n" + join(named_sizes);

TEST_P(NamesAskedFor, WritesAndChecksEachCaseUnderThem)
{
    const naming& names = std::get<1>(GetParam());
    expect_success(run(named_input, {names.option}));
    EXPECT_TRUE(same_files(found(), renamed(4, named_sizes)));
    expect_success(run(named_input, {"--check", names.option}));
    // A file damaged is told by its name under them.
    dir.write(names.file(11, false), "3");
    const outcome o = run(named_input, {"--check", names.option});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.output, names.file(11, false) + ": shorter: ends after byte 1, in line 1\n");
}

TEST_P(NamesAskedFor, TellsTheCasesOfALargerSetThatStayAndLeavesThem)
{
    const naming& names = std::get<1>(GetParam());
    expect_success(run(named_input, {names.option}));
    // A name of no case under these names is never told.
    dir.write(names.other, "other");
    const files before = found();
    // A run of a smaller set writes its own cases and tells the rest once,
    // status unchanged; it removes none.
    const outcome o = run("1 7 8 9", {names.option});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.error,
              "casegen: files of cases 4-12 stand beside this set, which ends at case 3\n");
    EXPECT_EQ(o.output, "");
    files now = before;
    for (const auto& [file, bytes] : renamed(1, {7, 8, 9}))
        now[file] = bytes;
    EXPECT_TRUE(same_files(found(), now));
    // A check tells each file as not in the set, in case order.
    const outcome c = run("1 7 8 9", {"--check", names.option});
    EXPECT_EQ(c.status, 1);
    std::string told;
    for (std::int64_t i = 4; i <= 12; ++i)
        for (bool answer : {false, true})
            told += names.file(i, answer) + ": not in the set\n";
    EXPECT_EQ(c.output, told);
    EXPECT_EQ(c.error, "");
    // One stale case is told as one; an unbroken set beside none, not at all.
    std::filesystem::remove(dir.path() / names.file(4, false));
    std::filesystem::remove(dir.path() / names.file(4, true));
    for (std::int64_t i = 6; i <= 11; ++i)
        for (bool answer : {false, true})
            std::filesystem::remove(dir.path() / names.file(i, answer));
    EXPECT_EQ(run("1 7 8 9", {names.option}).error,
              "casegen: files of cases 5,12 stand beside this set, which ends at case 3\n");
    std::filesystem::remove(dir.path() / names.file(12, false));
    std::filesystem::remove(dir.path() / names.file(12, true));
    std::filesystem::remove(dir.path() / names.file(5, false));
    EXPECT_EQ(run("1 7 8 9", {names.option}).error,
              "casegen: files of case 5 stand beside this set, which ends at case 3\n");
    std::filesystem::remove(dir.path() / names.file(5, true));
    expect_success(run("1 7 8 9", {names.option}));
    expect_success(run("1 7 8 9", {"--check", names.option}));
}

INSTANTIATE_TEST_SUITE_P(Builds, NamesAskedFor,
                         testing::Combine(testing::ValuesIn(programs), testing::ValuesIn(namings)),
                         build_and_row_name<NamesAskedFor::ParamType>);

TEST_P(Casegen, RefusesNamesThatTheFileSystemOpensAsOne)
{
    // Windows drops a name's trailing dots and spaces and tells no case
    // apart: there, each pair names one file; elsewhere, two.
    for (const char* names :
         {"--names=%d.in,%d.in.", "--names=%d.in,%d.in ", "--names=%d.in,%d.IN"}) {
        SCOPED_TRACE(names);
        scratch here;
        auto argv = build().command;
        argv.emplace_back(names);
        const outcome o = run_program(argv, here.path().string(), "1 3 3 3");
        if (build().posix) {
            expect_success(o);
            EXPECT_EQ(here.contents().size(), 6u);
        } else {
            EXPECT_EQ(o.status, 2);
            EXPECT_NE(o.error.find("the two patterns could name the same file"), std::string::npos)
                << o.error;
            EXPECT_EQ(here.contents(), files{});
        }
    }
}

TEST_P(Casegen, WritesAndChecksInTheDirectoryGiven)
{
    // The sizes file is named from where the command is given, not from -C.
    std::filesystem::create_directories(dir.path() / "a" / "b");
    dir.write("sizes.txt", "1 3 3 3");
    expect_success(run("", {"-C", "a", "--directory=b", "sizes.txt"}));
    EXPECT_TRUE(same_files(files_in(dir.path() / "a" / "b"), expected(1, {3, 3, 3})));
    expect_success(run("", {"--check", "--dir=a/b", "sizes.txt"}));
    dir.write("a/b/.2.in", "x");
    outcome o = run("", {"sizes.txt", "-C", "a/b", "--check"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.output, ".2.in: differs from byte 1, line 1\n");
    EXPECT_EQ(dir.read("sizes.txt"), "1 3 3 3");
}

struct bad_directory {
    const char* name;
    const char* dir; // "file" stands where it is named
    bool check;
};

const bad_directory bad_directories[] = {
    {"Missing", "missing", false},
    {"MissingChecking", "missing", true},
    {"AFile", "file", false},
    {"AFileChecking", "file", true},
    {"MissingBelowAFile", "file/sub", false},
};

void PrintTo(const bad_directory& b, std::ostream* os) { *os << b.name; }

class BadDirectory : public build_and_row<bad_directory> {};

TEST_P(BadDirectory, IsAnErrorThatTouchesNothing)
{
    const bad_directory& b = std::get<1>(GetParam());
    dir.write("file", "stale");
    dir.write(".1.in", "stale");
    const files before = dir.contents();
    std::vector<std::string> args = {"-C", b.dir};
    if (b.check)
        args.emplace_back("--check");
    outcome o = run("1 3 3 3", args);
    EXPECT_EQ(o.status, b.check ? 2 : 1);
    const std::string start = "casegen: cannot change to directory '" + std::string(b.dir) + "': ";
    EXPECT_EQ(o.error.rfind(start, 0), 0u) << o.error;
    EXPECT_EQ(std::count(o.error.begin(), o.error.end(), '\n'), 1) << o.error;
    EXPECT_EQ(o.output, "");
    EXPECT_TRUE(same_files(dir.contents(), before));
}

INSTANTIATE_TEST_SUITE_P(Builds, BadDirectory,
                         testing::Combine(testing::ValuesIn(programs),
                                          testing::ValuesIn(bad_directories)),
                         build_and_row_name<BadDirectory::ParamType>);

struct operand_row {
    const char* name;
    std::vector<std::string> args;
    std::string input;   // on standard input
    std::string message; // "" when the run succeeds
};

const operand_row operand_rows[] = {
    {"File", {"sizes.txt"}, "junk", ""},
    {"FileBeforeAnOption", {"sizes.txt", "-C", "."}, "", ""},
    {"Dash", {"-"}, "1 3 3 3", ""},
    {"DashAfterDashDash", {"--", "-"}, "1 3 3 3", ""},
    {"FileWithABadToken",
     {"bad.txt"},
     "",
     "casegen: bad.txt:2: cannot read the size of case 2: "
     "'3;' is not a number\n"},
    {"FileWithAQuotedName",
     {"bad sizes"},
     "",
     "casegen: 'bad sizes':1: cannot read the family count: 'x' is not a number\n"},
    // Backslashes as typed, on every build: a Windows path, or a Unix name
    // that holds them.
    {"MissingFileOfAWindowsPath",
     {"C:\\problems\\nothere.txt"},
     "1 3 3 3",
     "casegen: cannot open 'C:\\problems\\nothere.txt': No such file or directory\n"},
    {"MissingDirectoryOfAWindowsPath",
     {"-C", "C:\\problems\\nothere"},
     "1 3 3 3",
     "casegen: cannot change to directory 'C:\\problems\\nothere': No such file or directory\n"},
    {"MissingFile",
     {"nothing.txt"},
     "1 3 3 3",
     "casegen: cannot open 'nothing.txt': No such file or directory\n"},
    {"Directory", {"."}, "1 3 3 3", "casegen: cannot open '.': Is a directory\n"},
};

void PrintTo(const operand_row& r, std::ostream* os) { *os << r.name; }

class SizesOperand : public build_and_row<operand_row> {};

TEST_P(SizesOperand, ReadsTheFileNamedOrStandardInput)
{
    const operand_row& r = std::get<1>(GetParam());
    dir.write("sizes.txt", "1\n3 3\n3\n");
    dir.write("bad.txt", "1 3\n3; 3\n");
    dir.write("bad sizes", "x 3 3 3");
    files want = dir.contents();
    outcome o = run(r.input, r.args);
    if (r.message.empty()) {
        expect_success(o);
        want.merge(expected(1, {3, 3, 3}));
    } else {
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.error, r.message);
        if (r.name == std::string("FileWithABadToken"))
            want.merge(expected(1, {3, 3, 3}, 1));
    }
    EXPECT_TRUE(same_files(dir.contents(), want));
}

INSTANTIATE_TEST_SUITE_P(Builds, SizesOperand,
                         testing::Combine(testing::ValuesIn(programs),
                                          testing::ValuesIn(operand_rows)),
                         build_and_row_name<SizesOperand::ParamType>);

// Sizes files as Notepad and PowerShell save them, with CR LF.
struct encoded_row {
    const char* name;
    std::string bytes;
    std::string message; // after "casegen: NAME:", "" when the run succeeds
    std::int64_t kept;   // the cases written before a failure
};

// ASCII text as UTF-16 with its byte-order mark, or without one.
std::string utf16(const std::string& ascii, bool little, bool mark = true)
{
    std::string out = !mark ? "" : little ? "\xff\xfe" : "\xfe\xff";
    for (const char c : ascii)
        out += little ? std::string{c, '\0'} : std::string{'\0', c};
    return out;
}

const std::string encoded_sizes = "2\r\n5 3\r\n10 4\r\n3 8\r\n";
const std::string save_as = ": save it as UTF-8 or ANSI (PowerShell: Out-File -Encoding ascii)\n";

void PrintTo(const encoded_row& r, std::ostream* os) { *os << r.name; }

const encoded_row encoded_rows[] = {
    {"Utf8WithAMark", "\xef\xbb\xbf" + encoded_sizes, "", 6},
    {"Utf16LittleEndian", utf16(encoded_sizes, true), "", 6},
    {"Utf16BigEndian", utf16(encoded_sizes, false), "", 6},
    // The line of a bad token is counted as in its ASCII twin.
    {"Utf16WithABadTokenOnLineThree", utf16("2\r\n5 3\r\n1x 4\r\n3 8\r\n", true),
     "3: cannot read the size of case 3: '1x' is not a number\n", 2},
    {"Utf16WithAnotherScript", utf16("2\r\n5 3\r\n", false) + std::string("\x06\x63", 2),
     "3: cannot read the size of case 3: '\\331\\243' is not a number\n", 2},
    {"Utf32",
     std::string("\xff\xfe\0\0"
                 "2\0\0\0",
                 8),
     "1: cannot read the family count: the input is UTF-32 (by its byte-order mark)" + save_as, 0},
    {"Utf16WithoutAMark", utf16(encoded_sizes, true, false),
     "1: cannot read the family count: the input is UTF-16 (it holds NUL bytes, without a "
     "byte-order mark)" +
         save_as,
     0},
};

class EncodedSizes : public build_and_row<encoded_row> {};

TEST_P(EncodedSizes, ReadAsTheirAsciiTwinOrAreRefusedWithTheEncodingNamed)
{
    // From a file and from standard input alike.
    const encoded_row& r = std::get<1>(GetParam());
    const std::vector<std::int64_t> sizes = {5, 3, 10, 4, 3, 8};
    for (const bool from_file : {true, false}) {
        SCOPED_TRACE(from_file ? "from a file" : "from standard input");
        dir.write("sizes.txt", r.bytes);
        files want = dir.contents();
        const outcome o = from_file ? run("", {"sizes.txt"}) : run(r.bytes);
        if (r.message.empty()) {
            expect_success(o);
        } else {
            EXPECT_EQ(o.status, 1);
            EXPECT_EQ(o.error,
                      std::string("casegen: ") + (from_file ? "sizes.txt:" : "-:") + r.message);
        }
        want.merge(expected(2, sizes, r.kept));
        EXPECT_TRUE(same_files(dir.contents(), want));
        for (const auto& [name, bytes] : dir.contents())
            std::filesystem::remove(dir.path() / name);
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, EncodedSizes,
                         testing::Combine(testing::ValuesIn(programs),
                                          testing::ValuesIn(encoded_rows)),
                         build_and_row_name<EncodedSizes::ParamType>);

TEST_P(Casegen, TellsANameAsItWasTyped)
{
    // Printable UTF-8 as it is, whether quoted or not; a control byte and a
    // byte of no UTF-8 character escaped. A Windows build takes its
    // arguments in the ANSI code page, not UTF-8.
    if (!GetParam().posix)
        GTEST_SKIP() << GetParam().name << " takes its arguments in the ANSI code page";
    dir.write("probl\xc3\xa8me.txt", "1 3 x 3");
    outcome o = run("", {"probl\xc3\xa8me.txt"});
    EXPECT_EQ(
        o.error,
        "casegen: probl\xc3\xa8me.txt:1: cannot read the size of case 2: 'x' is not a number\n");
    o = run("", {"\xe5\x95\x8f\xe9\xa1\x8c/sizes.txt"});
    EXPECT_EQ(o.error,
              "casegen: cannot open '\xe5\x95\x8f\xe9\xa1\x8c/sizes.txt': No such file or "
              "directory\n");
    o = run("", {"a\xff\x1b]0;x\x07.txt"});
    EXPECT_EQ(o.error,
              "casegen: cannot open 'a\\377\\033]0;x\\007.txt': No such file or directory\n");
    EXPECT_EQ(o.status, 1);
}

TEST_P(Casegen, CreatesEachInputFileBeforeReadingItsSizeFromAnOperand)
{
    // "-" and -C change nothing of the order: each input file stands before
    // its size is asked for.
    std::filesystem::create_directory(dir.path() / "sub");
    auto argv = GetParam().command;
    argv.insert(argv.end(), {"-C", "sub", "-"});
    process p(argv, dir.path().string());
    p.send("1\n");
    const std::vector<std::string> sizes = {"3\n", "2\n", "4\n"};
    for (int i = 1; i <= 3; ++i) {
        const std::string stem = "." + std::to_string(i);
        ASSERT_TRUE(appears(dir.path() / "sub" / (stem + ".in"))) << stem;
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "sub" / (stem + ".out"))) << stem;
        p.send(sizes[static_cast<std::size_t>(i - 1)]);
        ASSERT_TRUE(appears(dir.path() / "sub" / (stem + ".out"))) << stem;
    }
    expect_success(p.finish());
    EXPECT_TRUE(same_files(files_in(dir.path() / "sub"), expected(1, {3, 2, 4})));
}

TEST_P(Casegen, AcceptsTheLargestFamilyCountWhoseCasesFit)
{
    // 3n is at most INT64_MAX for n = INT64_MAX / 3; one more is refused
    // (a row of BadInput).
    outcome o = run("3074457345618258602 1 2 3");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.error, "casegen: -:1: cannot read the size of case 4: input ended\n");
    const std::string n = nl();
    EXPECT_EQ(dir.contents(),
              (files{{".1.in", "1" + n + "1 "},
                     {".1.out", "1" + n},
                     {".2.in", "2" + n + "2 2 "},
                     {".2.out", "2" + n},
                     {".3.in", "3" + n + "3 3 3 "},
                     {".3.out", "3" + n}}));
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
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    p.send(chunked_text + " 50000\n40000 9\n");
    const outcome o = p.finish();
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.output, "");
    EXPECT_TRUE(same_files(dir.contents(), expected(2, checked_sizes)));
    std::size_t total = 0;
    for (const auto& [name, bytes] : dir.contents())
        total += bytes.size();
    EXPECT_NE(o.error.find("case 3 of 6: "), std::string::npos) << o.error;
    EXPECT_EQ(o.error.back(), '\n');
    EXPECT_EQ(std::count(o.error.begin(), o.error.end(), '\n'), 1) << o.error;
    EXPECT_EQ(last_line(o.error).rfind("12 files, " + std::to_string(total) + " bytes (", 0), 0u)
        << o.error;
    EXPECT_NE(last_line(o.error).find(") written, "), std::string::npos) << o.error;

    // A check tells the same way, and its report is as without it.
    dir.write(".4.in", "x");
    const outcome c = run(checked_input, {"--check", "--progress"});
    EXPECT_EQ(c.status, 1);
    EXPECT_EQ(c.output, ".4.in: differs from byte 1, line 1\n");
    EXPECT_EQ(last_line(c.error).rfind("12 files, ", 0), 0u) << c.error;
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
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    p.send("3 3 3\n");
    const outcome o = p.finish();
    EXPECT_EQ(o.status, 0);
    EXPECT_TRUE(same_files(dir.contents(), expected(1, {3, 3, 3})));
}

// A standard error that takes no line (a pipe nobody reads, full from the
// start) or that breaks on the first (a pipe whose reader is gone): the run
// ends as it would have, its files whole and its status as without them.
struct error_end {
    const char* name;
    error_pipe error;
};

void PrintTo(const error_end& e, std::ostream* os) { *os << e.name; }

const error_end error_ends[] = {
    {"FullPipeNobodyReads", error_pipe::full},
    {"ClosedPipe", error_pipe::closed},
};

class ProgressToABadStandardError : public build_and_row<error_end> {};

TEST_P(ProgressToABadStandardError, NeitherHoldsNorEndsTheRun)
{
    const error_end& e = std::get<1>(GetParam());
    conditions how;
    how.error = e.error;
    for (const bool checking : {false, true}) {
        auto argv = checking ? check_command() : build().command;
        argv.emplace_back("--progress");
        // Slowly, so that the progress thread has lines to write too, and not
        // only the last line.
        process p(argv, dir.path().string(), how);
        p.send("1\n3 ");
        ASSERT_TRUE(appears(dir.path() / ".2.in"));
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        p.send(chunked_text + " 3\n");
        const outcome o = p.finish();
        EXPECT_EQ(o.status, 0) << (checking ? "check" : "run");
        EXPECT_EQ(o.output, "");
        EXPECT_TRUE(same_files(dir.contents(), expected(1, {3, chunked, 3})));
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, ProgressToABadStandardError,
                         testing::Combine(testing::ValuesIn(programs),
                                          testing::ValuesIn(error_ends)),
                         build_and_row_name<ProgressToABadStandardError::ParamType>);

// Line by line as it comes, on Windows too, where the C runtime would keep
// standard error to a file (or a pipe) until the end, and lose it to Ctrl-C.
struct progress_place {
    const char* name;
    bool file;
};

void PrintTo(const progress_place& p, std::ostream* os) { *os << p.name; }

const progress_place progress_places[] = {{"ThroughAPipe", false}, {"IntoAFile", true}};

class ProgressShown : public build_and_row<progress_place> {};

TEST_P(ProgressShown, BeforeTheRunEnds)
{
    const progress_place& at = std::get<1>(GetParam());
    auto argv = build().command;
    argv.emplace_back("--progress");
    scratch elsewhere;
    conditions how;
    if (at.file)
        how.error_file = elsewhere.file("error");
    process p(argv, dir.path().string(), how);
    p.send("1\n");
    const std::string line = "case 1 of 3: ";
    std::string first;
    if (at.file) {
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
    p.send("3 3 3\n");
    const outcome o = p.finish();
    EXPECT_EQ(o.status, 0);
    EXPECT_TRUE(same_files(dir.contents(), expected(1, {3, 3, 3})));
    std::string error = at.file ? elsewhere.read("error") : o.error;
    // A Windows program ends its lines in a file with CR LF, as the
    // process helper takes them from a pipe.
    for (std::size_t crlf; (crlf = error.find("\r\n")) != std::string::npos;)
        error.erase(crlf, 1);
    EXPECT_EQ(last_line(error).rfind("6 files, ", 0), 0u) << error;
}

INSTANTIATE_TEST_SUITE_P(Builds, ProgressShown,
                         testing::Combine(testing::ValuesIn(programs),
                                          testing::ValuesIn(progress_places)),
                         build_and_row_name<ProgressShown::ParamType>);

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

struct full_output {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* error;
};

const full_output full_outputs[] = {
    {"Help", {"--help"}, 1, "casegen: cannot write to standard output: No space left on device\n"},
    {"Version",
     {"--version"},
     1,
     "casegen: cannot write to standard output: No space left on device\n"},
    {"CheckReport", {"--check"}, 2, "casegen: cannot write the report: No space left on device\n"},
    {"CleanCheck", {"--check"}, 0, ""},
    {"Run", {}, 0, ""},
};

void PrintTo(const full_output& f, std::ostream* os) { *os << f.name; }

class FullOutput : public build_and_row<full_output> {};

TEST_P(FullOutput, IsAFailureToldOnce)
{
    // Standard output on a full disk: what is lost is told, once, and the
    // status says so; where nothing was to be written, nothing is lost.
    const full_output& f = std::get<1>(GetParam());
    if (!build().posix)
        GTEST_SKIP() << "/dev/full is not there for this build";
    expect_success(run("1 3 3 3"));
    if (f.name == std::string("CheckReport"))
        dir.write(".2.in", "x");
    // The command's leading assignments stay in front of the shell, where
    // they still set the program's environment.
    const auto& command = build().command;
    const auto program = std::find_if_not(command.begin(), command.end(), is_assignment);
    std::vector<std::string> argv(command.begin(), program);
    argv.insert(argv.end(), {"/bin/sh", "-c", "exec \"$@\" > /dev/full", "sh"});
    argv.insert(argv.end(), program, command.end());
    argv.insert(argv.end(), f.args.begin(), f.args.end());
    const outcome o = run_program(argv, dir.path().string(), "1 3 3 3");
    EXPECT_EQ(o.status, f.status);
    EXPECT_EQ(o.error, f.error);
}

INSTANTIATE_TEST_SUITE_P(Builds, FullOutput,
                         testing::Combine(testing::ValuesIn(programs),
                                          testing::ValuesIn(full_outputs)),
                         build_and_row_name<FullOutput::ParamType>);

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
    {"ControlBytes", "\x1b[2J\nx", "'\\033[2J\\012x'"},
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

INSTANTIATE_TEST_SUITE_P(Builds, ForcedPath,
                         testing::Combine(testing::ValuesIn(programs),
                                          testing::ValuesIn(forced_rows)),
                         build_and_row_name<ForcedPath::ParamType>);

INSTANTIATE_TEST_SUITE_P(Builds, Casegen, testing::ValuesIn(programs),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
