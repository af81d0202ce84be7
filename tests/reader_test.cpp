// The reader: numbers and the reason it stopped, where and on what text,
// pipes, terminals, read errors; and text quoted for a message.

#include "quote.hpp"
#include "reader.hpp"

#include "scratch.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace casegen;

using status = reader::status;

struct token {
    status what;
    std::int64_t value = 0;
};

// Reads `input` from a file up to the first result that is not a number;
// `last` is given that result, with the reader it came from.
template <typename at_last>
std::vector<token> read_all(const std::string& input, const at_last& last)
{
    scratch dir;
    dir.write("input", input);
    int fd = ::open(dir.file("input").c_str(), O_RDONLY);
    reader in(fd);
    std::vector<token> got;
    for (;;) {
        reader::result r = in.next();
        got.push_back({r.what, r.value});
        if (r.what != status::number) {
            last(in, r);
            break;
        }
    }
    ::close(fd);
    return got;
}

std::vector<token> read_all(const std::string& input)
{
    return read_all(input, [](const reader&, const reader::result&) {});
}

bool operator==(const token& a, const token& b) { return a.what == b.what && a.value == b.value; }

void PrintTo(const token& t, std::ostream* os)
{
    *os << static_cast<int>(t.what) << ":" << t.value;
}

struct reading {
    const char* name;
    std::string input;
    std::vector<token> expected;
};

class ReaderInput : public testing::TestWithParam<reading> {};

TEST_P(ReaderInput, GivesNumbersThenTheReasonItStopped)
{
    EXPECT_EQ(read_all(GetParam().input), GetParam().expected);
}

const token end{status::end};
const token bad{status::not_number};
const token range{status::out_of_range};
token num(std::int64_t v) { return {status::number, v}; }

INSTANTIATE_TEST_SUITE_P(
    Table, ReaderInput,
    testing::Values(
        reading{"Empty", "", {end}}, reading{"WhiteSpaceOnly", " \t\r\n\v\f ", {end}},
        reading{"Separators",
                " 1 2\t3\n4\r\n5\v6\f7",
                {num(1), num(2), num(3), num(4), num(5), num(6), num(7), end}},
        reading{"Signs", "+7 -7 -0 +0", {num(7), num(-7), num(0), num(0), end}},
        reading{"LeadingZeros", "007 -0000000000000000000000000042", {num(7), num(-42), end}},
        reading{"Extremes",
                "9223372036854775807 -9223372036854775808",
                {num(INT64_MAX), num(INT64_MIN), end}},
        reading{"JustPastTheTop", "9223372036854775808", {range}},
        reading{"JustPastTheBottom", "-9223372036854775809", {range}},
        reading{"ThousandsOfDigits", std::string(5000, '9'), {range}},
        reading{"Letters", "abc", {bad}}, reading{"DigitsThenLetters", "12abc", {bad}},
        reading{"Hexadecimal", "0x10", {bad}}, reading{"Exponent", "1e5", {bad}},
        reading{"DecimalPoint", "1.5", {bad}}, reading{"LoneSign", "- 5", {bad}},
        reading{"SignAtTheEnd", "3 +", {num(3), bad}}, reading{"SignsRepeated", "--5", {bad}},
        reading{"SignAfterDigits", "5-", {bad}},
        reading{"NulByte", std::string("4 \0 5", 5), {num(4), bad}},
        reading{"ControlByte",
                "\x01"
                "3",
                {bad}},
        reading{"CtrlZEndsTheInput", "4 5\x1a 6", {num(4), num(5), end}},
        reading{"CtrlZEndsANumber",
                "7\x1a"
                "8",
                {num(7), end}},
        reading{"CtrlZFirst", "\x1a 3", {end}},
        reading{"ArabicIndicDigits", "\xd9\xa1\xd9\xa2", {bad}},
        reading{"FullwidthDigit", "\xef\xbc\x91", {bad}}),
    [](const auto& info) { return std::string(info.param.name); });

// Where the reading stopped, and what it tells of it.
struct stop {
    const char* name;
    std::string input;
    std::uint64_t line;
    std::string told;
};

// What is told of a token cut to the bytes kept: `kept` copies of c.
std::string cut_token(char c, const char* told)
{
    std::string s(1, '\'');
    s.append(reader::kept, c);
    s += "'... ";
    return s + told;
}

class ReaderStop : public testing::TestWithParam<stop> {};

TEST_P(ReaderStop, NamesTheLineAndQuotesTheText)
{
    std::uint64_t line = 0;
    std::string told;
    (void)read_all(GetParam().input, [&](const reader& in, const reader::result& r) {
        line = in.line();
        told = describe(in, r);
    });
    EXPECT_EQ(line, GetParam().line);
    EXPECT_EQ(told, GetParam().told);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReaderStop,
    testing::Values(
        stop{"BadTokenOnALaterLine", "1\n2\n\n  5x 6", 4, "'5x' is not a number"},
        stop{"LinesOfCrLf", "1\r\n2\r\nx\r\n", 3, "'x' is not a number"},
        stop{"TextUpToTheNextSpace", "12ab,cd ef", 1, "'12ab,cd' is not a number"},
        stop{"ByteOrderMark",
             "\xef\xbb\xbf"
             "2 1",
             1, "'\\357\\273\\2772' is not a number: it starts with a UTF-8 byte-order mark"},
        stop{"ControlBytesEscaped", "3 \x1b[2J", 1, "'\\033[2J' is not a number"},
        stop{"LongTokenCut", "7 " + std::string(100, 'z'), 1, cut_token('z', "is not a number")},
        stop{"OutOfRange", "\n\n99999999999999999999", 3,
             "'99999999999999999999' is out of the signed 64-bit range"},
        stop{"ThousandsOfDigitsCut", std::string(5000, '9'), 1,
             cut_token('9', "is out of the signed 64-bit range")},
        stop{"EmptyEndsOnLineOne", "", 1, "input ended"},
        stop{"EndAfterALineBreakIsOnThatLine", "1\n2\n", 2, "input ended"},
        stop{"EndWithinALine", "1\n2 ", 2, "input ended"},
        stop{"EndAfterBlankLines", "1\n\n\n", 3, "input ended"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Quoted, EscapesWhatATerminalWouldActOnAndKeepsTheRest)
{
    EXPECT_EQ(casegen::quoted("sizes.txt"), "'sizes.txt'");
    EXPECT_EQ(casegen::quoted("--help\n"), "'--help\\012'");
    EXPECT_EQ(casegen::quoted("it's a\\b"), "'it\\'s a\\\\b'");
    EXPECT_EQ(casegen::quoted(std::string("\0\x7f\xff", 3)), "'\\000\\177\\377'");
    EXPECT_EQ(casegen::quoted(""), "''");
    // A name is quoted only when it needs to be.
    EXPECT_EQ(casegen::named("sizes-2.txt"), "sizes-2.txt");
    EXPECT_EQ(casegen::named("-"), "-");
    EXPECT_EQ(casegen::named("my sizes.txt"), "'my sizes.txt'");
    EXPECT_EQ(casegen::named(""), "''");
}

TEST(Reader, ReadsAcrossItsBufferAndFromAPipe)
{
    // A number split over two reads of a pipe is still one number.
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    std::string input = std::string(4094, ' ') + "123456 7\n";
    ASSERT_EQ(::write(p[1], input.data(), 4096), 4096);
    ASSERT_EQ(::write(p[1], input.data() + 4096, input.size() - 4096),
              static_cast<ssize_t>(input.size() - 4096));
    ::close(p[1]);
    reader in(p[0]);
    EXPECT_EQ(in.next().value, 123456);
    EXPECT_EQ(in.next().value, 7);
    EXPECT_EQ(in.next().what, status::end);
    ::close(p[0]);
}

TEST(Reader, WaitsForANonBlockingPipe)
{
    // A feeding program that made the pipe non-blocking still has its
    // numbers read as they come.
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    ASSERT_EQ(::fcntl(p[0], F_SETFL, O_NONBLOCK), 0);
    std::thread feeder([&] {
        for (const char* part : {"12", " 34\n", "5"}) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            (void)::write(p[1], part, std::strlen(part));
        }
        ::close(p[1]);
    });
    reader in(p[0]);
    EXPECT_EQ(in.next().value, 12);
    EXPECT_EQ(in.next().value, 34);
    EXPECT_EQ(in.next().value, 5);
    EXPECT_EQ(in.next().what, status::end);
    feeder.join();
    ::close(p[0]);
}

TEST(Reader, StaysAtTheEndOfInputFromATerminal)
{
    // A terminal reports the end once per Ctrl-D and then reads on; had the
    // reader asked again, it would get the 7 typed after it.
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(::write(master, "5\n\x04", 3), 3);
    reader in(terminal);
    EXPECT_EQ(in.next().value, 5);
    EXPECT_EQ(in.next().what, status::end);
    ASSERT_EQ(::write(master, "7\n", 2), 2);
    EXPECT_EQ(in.next().what, status::end);
    ::close(terminal);
    ::close(master);
}

// A read that gives "12" and then fails, as a disk or a network file system
// may fail in the middle of a file.
long failing_read(int /*fd*/, char* p, unsigned n)
{
    static int calls = 0;
    if (n < 2 || calls++ > 0) {
        calls = 0;
        errno = EIO;
        return -1;
    }
    p[0] = '1';
    p[1] = '2';
    return 2;
}

TEST(Reader, ReportsAReadErrorInTheMiddleOfANumber)
{
    reader in(-1, failing_read);
    const reader::result r = in.next();
    EXPECT_EQ(r.what, status::failed);
    EXPECT_EQ(r.error, EIO);
    EXPECT_EQ(describe(in, r), std::strerror(EIO));
}

TEST(Reader, ReportsAReadErrorWithItsReason)
{
    scratch dir;
    int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    reader in(fd);
    reader::result r = in.next();
    ::close(fd);
    EXPECT_EQ(r.what, status::failed);
    EXPECT_EQ(describe(in, r), "Is a directory");
}

// Reads that give one chunk each, then the end, counted: a pipe whose
// writer sent each chunk alone.
std::vector<std::string> chunks;
std::size_t reads = 0;

long chunked_read(int /*fd*/, char* p, unsigned n)
{
    if (reads >= chunks.size())
        return reads++ == chunks.size() ? 0 : -1;
    const std::string& c = chunks[reads++];
    const std::size_t k = c.size() < n ? c.size() : n;
    std::memcpy(p, c.data(), k);
    return static_cast<long>(k);
}

struct at_hand_row {
    const char* name;
    std::vector<std::string> chunks; // the first ends after two numbers
    bool may_read;
    bool found;
    std::string text; // of the token found
    std::uint64_t line;
    std::size_t reads; // in all, after the look
};

void PrintTo(const at_hand_row& r, std::ostream* os) { *os << r.name; }

class TokenAtHand : public testing::TestWithParam<at_hand_row> {};

TEST_P(TokenAtHand, IsSeenOnlyWhereNoReadWaits)
{
    const at_hand_row& r = GetParam();
    chunks = r.chunks;
    reads = 0;
    reader in(-1, chunked_read);
    EXPECT_EQ(in.next().value, 1);
    EXPECT_EQ(in.next().value, 2);
    EXPECT_EQ(in.token_at_hand(r.may_read), r.found);
    EXPECT_EQ(reads, r.reads);
    if (r.found) {
        EXPECT_EQ(in.text(), r.text);
        EXPECT_EQ(in.line(), r.line);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TokenAtHand,
    testing::Values(
        // What is left of the first read, and no read for more.
        at_hand_row{"InTheBuffer", {"1 2\n\n 7x 8", "9"}, false, true, "7x", 3, 1},
        at_hand_row{"NotInTheBuffer", {"1 2\n", "7"}, false, false, "", 0, 1},
        // A Ctrl-Z ends the input; what follows is not looked at.
        at_hand_row{"AfterCtrlZ", {"1 2 \x1a 7"}, false, false, "", 0, 1},
        // Where reads do not wait, on to the next token, cut at the end of
        // the input, and no further.
        at_hand_row{"ReadOn", {"1 2\n", "  \n", "7", "8 9"}, true, true, "78", 3, 4},
        at_hand_row{"ReadToTheEnd", {"1 2\n", " \t"}, true, false, "", 0, 3},
        at_hand_row{"LongTokenCut",
                    {"1 2 " + std::string(50, 'x')},
                    false,
                    true,
                    std::string(reader::kept, 'x'),
                    1,
                    1}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
