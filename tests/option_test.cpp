// Runs the built program with its options: refused command lines, help
// and version, the line break, the names and the directory asked for.

#include "process.hpp"
#include "program_harness.hpp"
#include "reference.hpp"
#include "same_bytes.hpp"
#include "scratch.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace program_harness;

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
    {"LineBreakInAnOption", {"--help\n"}, "unrecognized option '--help\\x{0A}'"},
    {"EscapesInAnArgument",
     {"--progress=\x1b[2J"},
     "option '--progress' doesn't allow an argument"},
    {"EscapesInAnOperand", {"\x1b[2J", "\x1b]0;x\x07"}, "extra operand '\\x{1B}]0;x\\x{07}'"},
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
     "invalid argument '0' for '--cases' (case numbers from 1 and ranges, such as 4-6,9 or 5-)"},
    {"CasesBackwards",
     {"--cases=6-4"},
     "invalid argument '6-4' for '--cases' (case numbers from 1 and ranges, such as 4-6,9 or 5-)"},
    {"CasesRangeOpenAtBothEnds",
     {"--cases=-"},
     "invalid argument '-' for '--cases' (case numbers from 1 and ranges, such as 4-6,9 or 5-)"},
    {"CasesOpenRangeFromZero",
     {"--cases=0-"},
     "invalid argument '0-' for '--cases' (case numbers from 1 and ranges, such as 4-6,9 or 5-)"},
    {"CasesEmptyItem",
     {"--cases=4,,6"},
     "invalid argument '4,,6' for '--cases' (case numbers from 1 and ranges, such as 4-6,9 or 5-)"},
    {"CasesWithASpace",
     {"--cases=4, 6"},
     "invalid argument '4, 6' for '--cases' (case numbers from 1 and ranges, such as 4-6,9 or 5-)"},
    {"JobsZero", {"-j", "0"}, "invalid argument '0' for '--jobs' (a whole number from 1 to 32)"},
    {"JobsBeyondTheSlots",
     {"--jobs=33"},
     "invalid argument '33' for '--jobs' (a whole number from 1 to 32)"},
    {"JobsMissing", {"-j"}, "option requires an argument -- 'j'"},
    {"CheckAndDryRun", {"--check", "-n"}, "--check and --dry-run do not go together"},
    {"FirstNegative",
     {"--first=-1"},
     "invalid argument '-1' for '--first' (a whole number from 0 to 1000000000)"},
    {"FirstBeyondItsLargest",
     {"--first=1000000001"},
     "invalid argument '1000000001' for '--first' (a whole number from 0 to 1000000000)"},
    // From 0, case 1's input file 00 would be its answer file 0 0.
    {"NamesThatMeetFromZero",
     {"--names=%d0,0%d", "--first=0"},
     "invalid argument '%d0,0%d' for '--names': the two patterns could name the same file"},
    {"NamesThatMeetFromZeroGivenAfter",
     {"--first=0", "--names=%d0,0%d"},
     "invalid argument '%d0,0%d' for '--names': the two patterns could name the same file"},
    {"CheckAndRepair", {"--repair", "--check"}, "--check and --repair do not go together"},
    {"DryRunAndRepair", {"--repair", "-n"}, "--dry-run and --repair do not go together"},
    {"PruneAndCheck", {"--check", "--prune"}, "--prune and --check do not go together"},
    {"CasesBeyond64Bits",
     {"--cases=9223372036854775808"},
     "invalid argument '9223372036854775808' for '--cases' (case numbers from 1 and ranges, "
     "such as 4-6,9 or 5-)"},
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

INSTANTIATE_ON_EVERY_BUILD(BadCommandLine, bad_lines);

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

INSTANTIATE_ON_EVERY_BUILD(UsageAndVersion, tellings);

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

INSTANTIATE_ON_EVERY_BUILD(NewlineOption, newline_rows);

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
    std::vector<std::string> options;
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
    {"Original",
     {"--names=.%d.in,.%d.out"},
     "",
     [](std::int64_t i, bool answer) {
         return "." + std::to_string(i) + (answer ? ".out" : ".in");
     },
     ".013.in"},
    {"JudgeAnswers",
     {"--names=%d.in,%d.ans"},
     "",
     [](std::int64_t i, bool answer) { return std::to_string(i) + (answer ? ".ans" : ".in"); },
     "013.in"},
    {"ZeroPadded",
     {"--names=%02d.in,%02d.out"},
     "",
     [](std::int64_t i, bool answer) { return padded(i, 2) + (answer ? ".out" : ".in"); },
     "4.in"},
    {"InADirectory",
     {"--names=data/secret/%d.in,data/secret/%d.ans"},
     "data/secret",
     [](std::int64_t i, bool answer) {
         return "data/secret/" + std::to_string(i) + (answer ? ".ans" : ".in");
     },
     "data/secret/13.out"},
    {"WithAPercentSign",
     {"--names=%%%d.in,%%%d.out"},
     "",
     [](std::int64_t i, bool answer) {
         return "%" + std::to_string(i) + (answer ? ".out" : ".in");
     },
     "%%4.in"},
    // The judges' layouts, their folders made by the run, as mkdir -p makes
    // them.
    {"KattisFoldersMade",
     {"--names=data/secret/%d.in,data/secret/%d.ans"},
     "",
     [](std::int64_t i, bool answer) {
         return "data/secret/" + std::to_string(i) + (answer ? ".ans" : ".in");
     },
     "data/secret/0.in"},
    // The judges that count from 0: case 1's files carry 0, and a name of
    // no case is one that is not written from 0 either.
    {"HackerRank",
     {"--names=input/input%02d.txt,output/output%02d.txt", "--first=0"},
     "",
     [](std::int64_t i, bool answer) {
         return (answer ? "output/output" : "input/input") + padded(i - 1, 2) + ".txt";
     },
     "input/input4.txt"},
    {"Cms",
     {"--first=0", "--names=input/input%d.txt,output/output%d.txt"},
     "",
     [](std::int64_t i, bool answer) {
         return (answer ? "output/output" : "input/input") + std::to_string(i - 1) + ".txt";
     },
     "input/input04.txt"},
    {"Polygon",
     {"--names=tests/%02d,tests/%02d.a"},
     "",
     [](std::int64_t i, bool answer) { return "tests/" + padded(i, 2) + (answer ? ".a" : ""); },
     "tests/00"},
    // From another first number, as a set that goes on from an older one.
    {"FromFirstNumber31",
     {"--names=%d.in,%d.ans", "--first=31"},
     "",
     [](std::int64_t i, bool answer) { return std::to_string(i + 30) + (answer ? ".ans" : ".in"); },
     "30.in"},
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

std::vector<std::string> with_check(std::vector<std::string> options)
{
    options.emplace_back("--check");
    return options;
}

// The naming's options between the ones before and after them.
std::vector<std::string> prefixed(std::vector<std::string> before,
                                  const std::vector<std::string>& options,
                                  const std::vector<std::string>& after = {})
{
    before.insert(before.end(), options.begin(), options.end());
    before.insert(before.end(), after.begin(), after.end());
    return before;
}

const std::vector<std::int64_t> named_sizes = {1, 2, 5, 40000, 1, 3, 7, 100000, 1, 2, 3, 50000};
const std::string named_input = "4\n" + join(named_sizes);

TEST_P(NamesAskedFor, WritesAndChecksEachCaseUnderThem)
{
    const naming& names = std::get<1>(GetParam());
    expect_success(run(named_input, names.options));
    EXPECT_TRUE(same_files(found(), renamed(4, named_sizes)));
    expect_success(run(named_input, with_check(names.options)));
    // A file damaged is told by its name under them.
    dir.write(names.file(11, false), "3");
    const outcome o = run(named_input, with_check(names.options));
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.output, names.file(11, false) + ": shorter: ends after byte 1, in line 1\n");
    // From a sizes file, planned first, into a directory that holds none
    // of them: the same files.
    const std::vector<std::filesystem::path> all(std::filesystem::directory_iterator(dir.path()),
                                                 {});
    for (const std::filesystem::path& p : all)
        std::filesystem::remove_all(p);
    if (!names.directory.empty())
        std::filesystem::create_directories(dir.path() / names.directory);
    dir.write("sizes.txt", named_input);
    std::vector<std::string> from_file = names.options;
    from_file.emplace_back("sizes.txt");
    expect_success(run("", from_file));
    files written = found();
    written.erase("sizes.txt");
    EXPECT_TRUE(same_files(written, renamed(4, named_sizes)));
    expect_success(run("", with_check(from_file)));
}

TEST_P(NamesAskedFor, TellsTheCasesOfALargerSetThatStayAndLeavesThem)
{
    const naming& names = std::get<1>(GetParam());
    expect_success(run(named_input, names.options));
    // A name of no case under these names is never told.
    dir.write(names.other, "other");
    const files before = found();
    // A run of a smaller set writes its own cases and tells the rest once,
    // status unchanged; it removes none.
    const outcome o = run("1 7 8 9", names.options);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.error,
              "casegen: files of cases 4-12 stand beside this set, which ends at case 3\n");
    EXPECT_EQ(o.output, "");
    files now = before;
    for (const auto& [file, bytes] : renamed(1, {7, 8, 9}))
        now[file] = bytes;
    EXPECT_TRUE(same_files(found(), now));
    // A check tells each file as not in the set, in case order.
    const outcome c = run("1 7 8 9", with_check(names.options));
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
    EXPECT_EQ(run("1 7 8 9", names.options).error,
              "casegen: files of cases 5,12 stand beside this set, which ends at case 3\n");
    std::filesystem::remove(dir.path() / names.file(12, false));
    std::filesystem::remove(dir.path() / names.file(12, true));
    std::filesystem::remove(dir.path() / names.file(5, false));
    EXPECT_EQ(run("1 7 8 9", names.options).error,
              "casegen: files of case 5 stand beside this set, which ends at case 3\n");
    std::filesystem::remove(dir.path() / names.file(5, true));
    expect_success(run("1 7 8 9", names.options));
    expect_success(run("1 7 8 9", with_check(names.options)));
}

// Asked for, the files of the larger set's cases go, each as the regular
// file found; a directory at such a name, and the sizes file under one,
// stay, each told.
TEST_P(NamesAskedFor, PrunesTheCasesOfALargerSetWhenAsked)
{
    const naming& names = std::get<1>(GetParam());
    expect_success(run(named_input, names.options));
    dir.write(names.other, "other");
    std::filesystem::create_directory(dir.path() / names.file(13, false));
    files want = renamed(1, {7, 8, 9});
    want[names.other] = "other";
    const outcome o = run("1 7 8 9", prefixed({"--prune"}, names.options));
    EXPECT_EQ(o.status, 0);
    const std::string left = "casegen: left " + names.file(13, false) + ": " +
        not_regular_text(build()) + " of its own\n";
    EXPECT_EQ(o.error,
              "casegen: removed the files of cases 4-12, beyond this set, which ends at case 3\n" +
                  left);
    EXPECT_EQ(o.output, "");
    EXPECT_TRUE(same_files(found(), want));
    // With --repair the set is whole, so nothing is written; a stale case
    // goes all the same.
    dir.write(names.file(5, false), "5");
    dir.write(names.file(5, true), "5");
    const std::string sizes = names.file(20, true);
    dir.write(sizes, "1 7 8 9");
    want[sizes] = "1 7 8 9";
    const outcome r = run("", prefixed({"--repair", "--prune"}, names.options, {sizes}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.error,
              "casegen: removed the files of case 5, beyond this set, which ends at case 3\n" +
                  left + "casegen: left " + sizes + ": the sizes are read from it\n");
    EXPECT_EQ(r.output, "");
    EXPECT_TRUE(same_files(found(), want));
}

INSTANTIATE_ON_EVERY_BUILD(NamesAskedFor, namings);

// A set checked without the seed it was written with: every random file
// differs among its first values and the others match, which a line after
// the report tells, status unchanged. Where a file differs otherwise, only
// some random files differ, or no random case is checked, no line.
struct seed_row {
    const char* name;
    std::vector<std::string> written; // the run's options
    std::vector<std::string> checked; // the check's
    const char* damaged;              // a file whose first value is changed after the run
    bool hinted;
};

void PrintTo(const seed_row& r, std::ostream* os) { *os << r.name; }

// Random cases of some hundred values, single-peak ones of a few.
const std::string seed_input = "2\n5 6\n300 400\n7 9\n";

const seed_row seed_rows[] = {
    {"WrittenWithAnother", {"--seed=5"}, {}, "", true},
    {"CheckedWithAnother", {}, {"--seed=3"}, "", true},
    {"OnlyTheRandomCasesChosen", {"--seed=5"}, {"--cases=3-4"}, "", true},
    {"AConstantFileDiffersToo", {"--seed=5"}, {}, ".1.in", false},
    {"AnAnswerDiffersToo", {"--seed=5"}, {}, ".4.out", false},
    {"OneRandomFileDiffers", {}, {}, ".3.in", false},
    {"NoRandomCaseChosen", {"--seed=5"}, {"--cases=1-2,5-6"}, "", false},
};

class SeedHint : public build_and_row<seed_row> {};

TEST_P(SeedHint, IsToldOnceAfterTheReportWhereItApplies)
{
    const seed_row& r = std::get<1>(GetParam());
    expect_success(run(seed_input, r.written));
    if (*r.damaged != '\0') {
        std::string bytes = dir.read(r.damaged);
        const std::size_t line = bytes.find(nl());
        const std::size_t at = line + nl().size() < bytes.size() ? line + nl().size() : 0;
        bytes[at] = bytes[at] == '1' ? '2' : '1';
        dir.write(r.damaged, bytes);
    }
    auto args = r.checked;
    args.insert(args.begin(), "--check");
    const outcome o = run(seed_input, args);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.error, "");
    const std::string hint = "(the random and single-peak cases differ among their values, the "
                             "constant ones match: the set may have been written with another "
                             "--seed)\n";
    if (r.hinted) {
        ASSERT_GE(o.output.size(), hint.size());
        EXPECT_EQ(o.output.substr(o.output.size() - hint.size()), hint);
        EXPECT_EQ(o.output.find("--seed"), o.output.size() - 8);
        EXPECT_EQ(o.output.find(".3.in: differs from byte "), 0u) << o.output;
    } else {
        EXPECT_EQ(o.output.find("--seed"), std::string::npos) << o.output;
    }
}

INSTANTIATE_ON_EVERY_BUILD(SeedHint, seed_rows);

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
    const char* why; // on every build; the systems differ where it is empty
};

const bad_directory bad_directories[] = {
    {"Missing", "missing", false, "No such file or directory"},
    {"MissingChecking", "missing", true, "No such file or directory"},
    {"AFile", "file", false, "Not a directory"},
    {"AFileChecking", "file", true, "Not a directory"},
    {"MissingBelowAFile", "file/sub", false, ""},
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
    if (*b.why != '\0') {
        EXPECT_EQ(o.error, start + b.why + "\n");
    }
    EXPECT_EQ(std::count(o.error.begin(), o.error.end(), '\n'), 1) << o.error;
    EXPECT_EQ(o.output, "");
    EXPECT_TRUE(same_files(dir.contents(), before));
}

INSTANTIATE_ON_EVERY_BUILD(BadDirectory, bad_directories);

} // namespace
