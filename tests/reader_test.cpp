// The reader: numbers and the reason it stopped, pipes, terminals, read errors.

#include "reader.hpp"

#include "scratch.hpp"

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

// Every result up to the first that is not a number, reading `input` from a file.
std::vector<token> read_all(const std::string& input)
{
    scratch dir;
    dir.write("input", input);
    int fd = ::open(dir.file("input").c_str(), O_RDONLY);
    reader in(fd);
    std::vector<token> got;
    for (;;) {
        reader::result r = in.next();
        got.push_back({r.what, r.value});
        if (r.what != status::number)
            break;
    }
    ::close(fd);
    return got;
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

TEST(Reader, ReportsAReadErrorWithItsReason)
{
    scratch dir;
    int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    reader in(fd);
    reader::result r = in.next();
    ::close(fd);
    EXPECT_EQ(r.what, status::failed);
    EXPECT_STREQ(describe(r), "Is a directory");
}

} // namespace
