// Runs the built program on sizes read as it reads them: spelled other
// ways, cut off, spoiled, fed slowly, from a file named, encoded as
// Windows saves them.

#include "process.hpp"
#include "program_harness.hpp"
#include "same_bytes.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace program_harness;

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
     "casegen: -:1: cannot read the size of case 2: '\\x{D9}\\x{A3}' is not a number\n",
     1,
     {3}},
    {"InputEndedByCtrlZ",
     "1 3 3\x1a 3",
     "casegen: -:1: cannot read the size of case 3: input ended\n",
     1,
     {3, 3}},
    {"SizeWithANulByte",
     std::string("1 3\0 3 3", 8),
     "casegen: -:1: cannot read the size of case 1: '3\\x{00}' is not a number\n",
     1,
     {}},
    {"CountWithAControlByte",
     "\x1b"
     "1 3 3 3",
     "casegen: -:1: cannot read the family count: '\\x{1B}1' is not a number\n",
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

INSTANTIATE_ON_EVERY_BUILD(BadInput, bad_inputs);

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

INSTANTIATE_ON_EVERY_BUILD(OtherSpelling, spellings);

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

INSTANTIATE_ON_EVERY_BUILD(InputCut, cuts());

// Fed one number at a time through a pipe, as an operator types them; some
// launchers make that pipe non-blocking, which must not matter; nor do "-"
// and -C, which name standard input and a directory for the files.
struct feed {
    const char* name;
    bool nonblocking;
    const char* folder = ""; // given with -C, and the sizes with "-", when not empty
};

void PrintTo(const feed& f, std::ostream* os) { *os << f.name; }

const feed feeds[] = {{"Blocking", false}, {"NonBlocking", true}, {"FromAnOperand", false, "sub"}};

class SlowInput : public build_and_row<feed> {};

TEST_P(SlowInput, CreatesEachInputFileBeforeReadingItsSize)
{
    const feed& f = std::get<1>(GetParam());
    if (f.nonblocking && !build().posix)
        GTEST_SKIP() << "a pipe cannot be made non-blocking for this build";
    conditions how;
    how.nonblocking_input = f.nonblocking;
    auto argv = build().command;
    const std::filesystem::path where = dir.path() / f.folder;
    if (*f.folder != '\0') {
        std::filesystem::create_directory(where);
        argv.insert(argv.end(), {"-C", f.folder, "-"});
    }
    process p(argv, dir.path().string(), how);
    p.send("1\n");
    const std::vector<std::string> sizes = {"3\n", "2\n", "4\n"};
    for (int i = 1; i <= 3; ++i) {
        const std::string stem = "." + std::to_string(i);
        ASSERT_TRUE(appears(where / (stem + ".in"))) << stem;
        EXPECT_FALSE(std::filesystem::exists(where / (stem + ".out"))) << stem;
        // From a pipe, the next case begins only once this one is complete.
        EXPECT_FALSE(std::filesystem::exists(where / ("." + std::to_string(i + 1) + ".in")))
            << stem;
        p.send(sizes[static_cast<std::size_t>(i - 1)]);
        ASSERT_TRUE(appears(where / (stem + ".out"))) << stem;
    }
    expect_success(p.finish());
    const files written = *f.folder == '\0' ? dir.contents() : files_in(where);
    EXPECT_TRUE(same_files(written, expected(1, {3, 2, 4})));
}

INSTANTIATE_ON_EVERY_BUILD(SlowInput, feeds);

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
        // From a file, every size is read before the first byte: a bad
        // one leaves nothing written.
    }
    EXPECT_TRUE(same_files(dir.contents(), want));
}

INSTANTIATE_ON_EVERY_BUILD(SizesOperand, operand_rows);

// Sizes files as Notepad and PowerShell save them, with CR LF.
struct encoded_row {
    const char* name;
    std::string bytes;
    std::string message; // after "casegen: NAME:", "" when the run succeeds
    std::int64_t kept;   // the cases written before a failure, from a pipe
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
     "3: cannot read the size of case 3: '\\x{D9}\\x{A3}' is not a number\n", 2},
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
        // From a file, every size is read before the first byte.
        if (r.message.empty() || !from_file)
            want.merge(expected(2, sizes, r.kept));
        EXPECT_TRUE(same_files(dir.contents(), want));
        for (const auto& [name, bytes] : dir.contents())
            std::filesystem::remove(dir.path() / name);
    }
}

INSTANTIATE_ON_EVERY_BUILD(EncodedSizes, encoded_rows);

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
              "casegen: cannot open 'a\\x{FF}\\x{1B}]0;x\\x{07}.txt': No such file or directory\n");
    EXPECT_EQ(o.status, 1);
    // A byte escaped before a digit reads as that byte and that digit.
    o = run("",
            {"no\xe2"
             "4.txt"});
    EXPECT_EQ(o.error, "casegen: cannot open 'no\\x{E2}4.txt': No such file or directory\n");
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

} // namespace
