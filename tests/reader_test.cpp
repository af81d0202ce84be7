// The reader: numbers and the reason it stopped, where and on what text,
// pipes, terminals, read errors; and text quoted for a message.

#include "quote.hpp"
#include "reader.hpp"

#include "replaced.hpp"
#include "scratch.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <tuple>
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

const std::string save_as = "save it as UTF-8 or ANSI (PowerShell: Out-File -Encoding ascii)";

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
        // Skipped at the start alone, where Notepad writes it: elsewhere it
        // is told.
        stop{"ByteOrderMarkAfterTheStart",
             "2\n\xef\xbb\xbf"
             "1",
             2, "'\\x{EF}\\x{BB}\\x{BF}1' is not a number: it starts with a UTF-8 byte-order mark"},
        stop{"Utf32LittleEndian",
             std::string("\xff\xfe\0\0"
                         "2\0\0\0",
                         8),
             1, "the input is UTF-32 (by its byte-order mark): " + save_as},
        stop{"Utf32BigEndian",
             std::string("\0\0\xfe\xff\0\0\0"
                         "2",
                         8),
             1, "the input is UTF-32 (by its byte-order mark): " + save_as},
        stop{"Utf16WithoutAMark",
             std::string("2\0 \0"
                         "1\0",
                         6),
             1, "the input is UTF-16 (it holds NUL bytes, without a byte-order mark): " + save_as},
        stop{"Utf16BigEndianWithoutAMark",
             std::string("\0"
                         "2",
                         2),
             1, "the input is UTF-16 (it holds NUL bytes, without a byte-order mark): " + save_as},
        stop{"Utf32WithoutAMark", std::string("2\0\0\0", 4), 1,
             "the input is UTF-32 (it holds NUL bytes, without a byte-order mark): " + save_as},
        stop{"NulFirst", std::string("\0", 1), 1,
             "the input is UTF-16 (it holds NUL bytes, without a byte-order mark): " + save_as},
        stop{"ControlBytesEscaped", "3 \x1b[2J", 1, "'\\x{1B}[2J' is not a number"},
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

// A text in the encodings that Notepad and PowerShell write, with the mark
// that each writes first.
enum class encoding { utf8_mark, utf16_le, utf16_be };

std::string encoded(const std::string& utf8, encoding e)
{
    if (e == encoding::utf8_mark)
        return "\xef\xbb\xbf" + utf8;
    const bool little = e == encoding::utf16_le;
    std::string out = little ? "\xff\xfe" : "\xfe\xff";
    const auto unit = [&](std::uint32_t u) {
        const char high = static_cast<char>(u >> 8);
        const char low = static_cast<char>(u & 0xff);
        out += little ? std::string{low, high} : std::string{high, low};
    };
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        const std::size_t len = b < 0x80 ? 1 : b < 0xe0 ? 2 : b < 0xf0 ? 3 : 4;
        std::uint32_t c = len == 1 ? b : b & (0x3f >> (len - 1));
        for (std::size_t k = 1; k < len; ++k)
            c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3f);
        i += len;
        if (c >= 0x10000) {
            unit(0xd800 + ((c - 0x10000) >> 10));
            unit(0xdc00 + ((c - 0x10000) & 0x3ff));
        } else {
            unit(c);
        }
    }
    return out;
}

// All that a reading gives: each result, its line and what it tells.
std::vector<std::string> readings(const std::string& input)
{
    std::vector<std::string> all;
    std::string told;
    for (const token& t : read_all(input, [&](const reader&in, const reader::result&r) {
             told = std::to_string(in.line()) + ": " + describe(in, r);
         }))
        all.push_back(std::to_string(static_cast<int>(t.what)) + ":" + std::to_string(t.value));
    all.push_back(told);
    return all;
}

std::string encoded_name(const testing::TestParamInfo<std::tuple<encoding, reading>>& info)
{
    const encoding how = std::get<0>(info.param);
    return std::string(how == encoding::utf8_mark      ? "Utf8Mark"
                           : how == encoding::utf16_le ? "Utf16Le"
                                                       : "Utf16Be") +
        std::get<1>(info.param).name;
}

class EncodedInput : public testing::TestWithParam<std::tuple<encoding, reading>> {};

TEST_P(EncodedInput, ReadsAsItsUtf8Twin)
{
    const auto& [how, r] = GetParam();
    EXPECT_EQ(readings(encoded(r.input, how)), readings(r.input));
}

INSTANTIATE_TEST_SUITE_P(
    Table, EncodedInput,
    testing::Combine(testing::Values(encoding::utf8_mark, encoding::utf16_le, encoding::utf16_be),
                     testing::Values(reading{"Sizes", "2\r\n5 3\r\n10 4\r\n3 8\r\n", {}},
                                     reading{"BadTokenOnLineThree", "1\r\n3 3\r\n3;\r\n", {}},
                                     reading{"OtherScript", "1\r\n3 \xd9\xa3\r\n", {}},
                                     reading{"BeyondTheFirstPlane", "1 3 \xf0\x9d\x9f\x91", {}},
                                     reading{"CtrlZ", "1 3\x1a 3 3", {}}, reading{"Empty", "", {}},
                                     reading{"LongerThanABuffer",
                                             std::string(5000, ' ') + "12 " +
                                                 std::string(3000, '\n') + "34 x",
                                             {}})),
    encoded_name);

TEST(Reader, ReadsUtf16AByteAtATime)
{
    // A pipe that gives each byte alone: a code unit, and a surrogate pair,
    // split across reads.
    const std::string text = "12 \xf0\x9d\x9f\x91\r\n";
    const std::string input = encoded("7\r\n" + text, encoding::utf16_le);
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    std::thread feeder([&] {
        for (const char c : input) {
            (void)::write(p[1], &c, 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ::close(p[1]);
    });
    reader in(p[0]);
    EXPECT_EQ(in.next().value, 7);
    EXPECT_EQ(in.next().value, 12);
    const reader::result r = in.next();
    EXPECT_EQ(r.what, status::not_number);
    EXPECT_EQ(in.line(), 2u);
    EXPECT_EQ(describe(in, r), "'\\x{F0}\\x{9D}\\x{9F}\\x{91}' is not a number");
    feeder.join();
    ::close(p[0]);
}

TEST(Reader, TellsAUtf16UnitCutShort)
{
    // An odd byte at the end, and a lone surrogate, are no text.
    EXPECT_EQ(readings(std::string("\xff\xfe"
                                   "5\0 \0"
                                   "6",
                                   7)),
              readings("5 \xef\xbf\xbd"));
    EXPECT_EQ(readings(std::string("\xfe\xff\0"
                                   "5\xd8\x01\0 ",
                                   8)),
              readings("5\xef\xbf\xbd "));
}

TEST(Quoted, EscapesWhatATerminalWouldActOnAndKeepsTheRest)
{
    EXPECT_EQ(casegen::quoted("sizes.txt"), "'sizes.txt'");
    EXPECT_EQ(casegen::quoted("--help\n"), "'--help\\x{0A}'");
    EXPECT_EQ(casegen::quoted("it's a\\b"), "'it\\'s a\\\\b'");
    EXPECT_EQ(casegen::quoted(std::string("\0\x7f\xff", 3)), "'\\x{00}\\x{7F}\\x{FF}'");
    EXPECT_EQ(casegen::quoted(""), "''");
    // A name is quoted only when it needs to be.
    EXPECT_EQ(casegen::named("sizes-2.txt"), "sizes-2.txt");
    EXPECT_EQ(casegen::named("-"), "-");
    EXPECT_EQ(casegen::named("my sizes.txt"), "'my sizes.txt'");
    EXPECT_EQ(casegen::named(""), "''");
}

TEST(QuotedName, ShowsTheNameAsTypedAndEscapesWhatATerminalWouldActOn)
{
    EXPECT_EQ(casegen::quoted_name("C:\\problems\\nothere.txt"), "'C:\\problems\\nothere.txt'");
    EXPECT_EQ(casegen::quoted_name("probl\xc3\xa8me/\xe5\x95\x8f\xe9\xa1\x8c \xf0\x9f\x93\x81.txt"),
              "'probl\xc3\xa8me/\xe5\x95\x8f\xe9\xa1\x8c \xf0\x9f\x93\x81.txt'");
    EXPECT_EQ(casegen::quoted_name("it's"), "'it\\'s'");
    // Control bytes, C1 controls among them (U+009B is a terminal's CSI).
    EXPECT_EQ(casegen::quoted_name("a\nb\x1b[2J\x7f\xc2\x9b"),
              "'a\\x{0A}b\\x{1B}[2J\\x{7F}\\x{C2}\\x{9B}'");
    // Bytes of no UTF-8 character: a Latin-1 byte, a lone continuation, an
    // overlong slash, a surrogate, a character cut short by the end.
    EXPECT_EQ(casegen::quoted_name("\xeb\x80\xc0\xaf\xed\xa0\x80\xe5\x95"),
              "'\\x{EB}\\x{80}\\x{C0}\\x{AF}\\x{ED}\\x{A0}\\x{80}\\x{E5}\\x{95}'");
    // Characters that move or hide others: a right-to-left override, a
    // zero-width space, a byte-order mark.
    EXPECT_EQ(casegen::quoted_name("a\xe2\x80\xae"
                                   "b\xe2\x80\x8b\xef\xbb\xbf"),
              "'a\\x{E2}\\x{80}\\x{AE}"
              "b\\x{E2}\\x{80}\\x{8B}\\x{EF}\\x{BB}\\x{BF}'");
    // Plain where it can be, as the name of the sizes file in a message.
    EXPECT_EQ(casegen::named("probl\xc3\xa8me.txt"), "probl\xc3\xa8me.txt");
    EXPECT_EQ(casegen::named("C:\\sizes.txt"), "'C:\\sizes.txt'");
    EXPECT_EQ(casegen::named("a\xc2\xa0"
                             "b"),
              "'a\xc2\xa0"
              "b'");
    EXPECT_EQ(casegen::named("\xeb.txt"), "'\\x{EB}.txt'");
}

TEST(QuotedName, ReadsBackAsOneWayOfBytes)
{
    // A byte escaped before a digit is that byte and that digit, in a name
    // and in a token.
    EXPECT_EQ(casegen::quoted_name("no\xe2"
                                   "4.txt"),
              "'no\\x{E2}4.txt'");
    EXPECT_EQ(casegen::quoted("\x1b"
                              "1"),
              "'\\x{1B}1'");
    // A backslash of a name stands for itself unless it would read as the
    // start of an escape, or escape the closing quote.
    EXPECT_EQ(casegen::quoted_name("C:\\dir\\x.txt"), "'C:\\dir\\x.txt'");
    EXPECT_EQ(casegen::quoted_name("a\\x{E2}"), "'a\\x{5C}x{E2}'");
    EXPECT_EQ(casegen::quoted_name("a\\'b"), "'a\\x{5C}\\'b'");
    EXPECT_EQ(casegen::quoted_name("C:\\dir\\"), "'C:\\dir\\x{5C}'");
    EXPECT_EQ(casegen::quoted("a\\x{E2}"), "'a\\\\x{E2}'");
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
    const replaced failing(reader_calls.read, failing_read);
    reader in(-1);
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
    return static_cast<long>(c.copy(p, k));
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
    const replaced chunked(reader_calls.read, chunked_read);
    reader in(-1);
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
