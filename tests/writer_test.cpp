#include "writer.hpp"

#include "failure.hpp"
#include "scratch.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace {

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
