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

class reader_input : public testing::TestWithParam<reading> {};

TEST_P(reader_input, gives_numbers_then_the_reason_it_stopped)
{
    EXPECT_EQ(read_all(GetParam().input), GetParam().expected);
}

const token end{status::end};
const token bad{status::not_number};
const token range{status::out_of_range};
token num(std::int64_t v) { return {status::number, v}; }

INSTANTIATE_TEST_SUITE_P(
    table, reader_input,
    testing::Values(
        reading{"empty", "", {end}}, reading{"white_space_only", " \t\r\n\v\f ", {end}},
        reading{"separators",
                " 1 2\t3\n4\r\n5\v6\f7",
                {num(1), num(2), num(3), num(4), num(5), num(6), num(7), end}},
        reading{"signs", "+7 -7 -0 +0", {num(7), num(-7), num(0), num(0), end}},
        reading{"leading_zeros", "007 -0000000000000000000000000042", {num(7), num(-42), end}},
        reading{"extremes",
                "9223372036854775807 -9223372036854775808",
                {num(INT64_MAX), num(INT64_MIN), end}},
        reading{"just_past_the_top", "9223372036854775808", {range}},
        reading{"just_past_the_bottom", "-9223372036854775809", {range}},
        reading{"thousands_of_digits", std::string(5000, '9'), {range}},
        reading{"letters", "abc", {bad}}, reading{"digits_then_letters", "12abc", {bad}},
        reading{"hexadecimal", "0x10", {bad}}, reading{"exponent", "1e5", {bad}},
        reading{"decimal_point", "1.5", {bad}}, reading{"lone_sign", "- 5", {bad}},
        reading{"sign_at_the_end", "3 +", {num(3), bad}}, reading{"signs_repeated", "--5", {bad}},
        reading{"sign_after_digits", "5-", {bad}},
        reading{"nul_byte", std::string("4 \0 5", 5), {num(4), bad}},
        reading{"control_byte",
                "\x01"
                "3",
                {bad}},
        reading{"ctrl_z_ends_the_input", "4 5\x1a 6", {num(4), num(5), end}},
        reading{"ctrl_z_ends_a_number",
                "7\x1a"
                "8",
                {num(7), end}},
        reading{"ctrl_z_first", "\x1a 3", {end}},
        reading{"arabic_indic_digits", "\xd9\xa1\xd9\xa2", {bad}},
        reading{"fullwidth_digit", "\xef\xbc\x91", {bad}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(reader, reads_across_its_buffer_and_from_a_pipe)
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

TEST(reader, waits_for_a_non_blocking_pipe)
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

TEST(reader, stays_at_the_end_of_input_from_a_terminal)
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

TEST(reader, reports_a_read_error_with_its_reason)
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
