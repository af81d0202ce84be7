#include "writer.hpp"

#include "failure.hpp"
#include "scratch.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace casegen;

std::string repeated(const std::string& token, std::size_t count)
{
    std::string s;
    for (std::size_t k = 0; k < count; ++k)
        s += token;
    return s;
}

TEST(writer, keeps_every_byte_across_block_boundaries)
{
    // Mixes small puts, copies that fit, copies that span many blocks and a
    // put larger than the buffer, and reuses the writer for a second file.
    scratch dir;
    writer out;
    const std::size_t per_block = writer::capacity / 9;
    const std::string big(writer::capacity + 17, 'x');
    std::string expected;

    out.open(dir.file("a").c_str());
    out.put("head\n");
    expected += "head\n";
    out.repeat("12345678 ", 3);
    expected += repeated("12345678 ", 3);
    out.repeat("20000000 ", 3 * per_block + 5);
    expected += repeated("20000000 ", 3 * per_block + 5);
    out.put(big);
    expected += big;
    out.repeat("7 ", per_block);
    expected += repeated("7 ", per_block);
    out.close();
    EXPECT_EQ(dir.read("a"), expected);

    out.open(dir.file("b").c_str());
    out.put("1\n");
    out.close();
    EXPECT_EQ(dir.read("b"), "1\n");
}

// The sizes of the writes, through the writer's seam.
struct write_log {
    static inline file_calls real;
    static inline std::vector<std::size_t> sizes;
    static long write(int fd, const char* p, unsigned n)
    {
        const long done = real.write(fd, p, n);
        if (done > 0)
            sizes.push_back(static_cast<std::size_t>(done));
        return done;
    }
};

TEST(writer, writes_whole_pages_but_for_the_last)
{
    // Copies of tokens of every length a value can have, a header before
    // them, large blocks of odd sizes and small puts between: the bytes are
    // all there, and every write but the last covers whole pages.
    write_log::real = writer_calls;
    writer_calls.write = write_log::write;
    scratch dir;
    writer out;
    for (std::size_t len = 1; len <= 21; ++len) {
        SCOPED_TRACE("token of " + std::to_string(len) + " bytes");
        write_log::sizes.clear();
        const std::string token = std::string(len - 1, static_cast<char>('0' + len % 10)) + " ";
        const std::string block(writer::large + 4097 * len, 'b');
        std::string expected = "header\n";
        out.open(dir.file("pages").c_str());
        out.put("header\n");
        out.repeat(token, 300000);
        expected += repeated(token, 300000);
        out.put(block);
        expected += block;
        out.put("x");
        expected += "x";
        out.repeat(token, 5);
        expected += repeated(token, 5);
        out.put(block);
        expected += block;
        out.close();
        EXPECT_EQ(dir.read("pages"), expected);
        ASSERT_FALSE(write_log::sizes.empty());
        for (std::size_t k = 0; k + 1 < write_log::sizes.size(); ++k)
            EXPECT_EQ(write_log::sizes[k] % writer::page, 0u) << "write " << k;
    }
    writer_calls = write_log::real;
}

TEST(writer, truncates_a_longer_file)
{
    scratch dir;
    dir.write("a", std::string(1000, 'o'));
    writer out;
    out.open(dir.file("a").c_str());
    out.put("3\n");
    out.close();
    EXPECT_EQ(dir.read("a"), "3\n");
}

void expect_failure(const std::function<void()>& f, const std::string& message)
{
    try {
        f();
        ADD_FAILURE() << "no failure, expected: " << message;
    } catch (const failure& e) {
        EXPECT_EQ(e.what(), message);
    }
}

TEST(writer, names_the_file_and_the_reason_when_it_fails)
{
    scratch dir;
    std::filesystem::create_directory(dir.path() / "d");
    const std::string d = dir.file("d");
    writer out;
    expect_failure([&] { out.open(d.c_str()); }, "cannot create " + d + ": Is a directory");

    // A full disk shows when the buffer goes out: at the close for a small file,
    // in the middle for a large one.
    expect_failure(
        [&] {
            out.open("/dev/full");
            out.put("1\n");
            out.close();
        },
        "cannot write /dev/full: No space left on device");
    writer again;
    expect_failure(
        [&] {
            again.open("/dev/full");
            again.repeat("5 ", writer::capacity);
        },
        "cannot write /dev/full: No space left on device");
}

} // namespace
