// The writer: every byte, whole pages, counts that would wrap, failures named.

#include "writer.hpp"

#include "failure.hpp"
#include "same_bytes.hpp"
#include "scratch.hpp"
#include "seams.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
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

TEST(Writer, KeepsEveryByteAcrossBlockBoundaries)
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
    EXPECT_TRUE(same_bytes(dir.read("a"), expected));

    out.open(dir.file("b").c_str());
    out.put("1\n");
    out.close();
    EXPECT_EQ(dir.read("b"), "1\n");
}

class WriterSeam : public writer_seam {};

TEST_F(WriterSeam, WritesWholePagesButForTheLast)
{
    // Copies of tokens of every length a value can have, a header before
    // them, large blocks of odd sizes and small puts between: the bytes are
    // all there, and every write but the last covers whole pages.
    writer_calls.write = write_log::write;
    scratch dir;
    writer out;
    for (std::size_t len = 1; len <= 21; ++len) {
        SCOPED_TRACE("token of " + std::to_string(len) + " bytes");
        write_log::clear();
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
        EXPECT_TRUE(same_bytes(dir.read("pages"), expected));
        const auto& sizes = write_log::sizes;
        ASSERT_FALSE(sizes.empty());
        for (std::size_t k = 0; k + 1 < sizes.size(); ++k)
            EXPECT_EQ(sizes[k] % writer::page, 0u) << "write " << k;
    }
}

TEST_F(WriterSeam, WritesLongRunsOfCopiesInBlocksAtTheirMultiples)
{
    // Behind heads that leave the buffer empty, or with a few bytes or many
    // in it: from the first block on, every write but the last is one block
    // at a multiple of its size, and for a token of odd length, from a cache
    // line's start.
    writer_calls.write = write_log::write;
    scratch dir;
    writer out;
    for (std::size_t head : {std::size_t{0}, std::size_t{7}, writer::large - 5})
        for (std::size_t len = 1; len <= 21; ++len) {
            SCOPED_TRACE(std::to_string(head) + " bytes, then tokens of " + std::to_string(len));
            write_log::clear();
            const std::string token = std::string(len - 1, '9') + " ";
            const std::uint64_t count = 6 * writer::block / len + 77;
            out.open(dir.file("blocks").c_str());
            out.put(std::string(head, 'h'));
            out.repeat(token, count);
            out.close();
            EXPECT_TRUE(
                same_bytes(dir.read("blocks"), std::string(head, 'h') + repeated(token, count)));
            // From the first block on.
            const auto& sizes = write_log::sizes;
            std::size_t at = 0;
            std::size_t blocks = 0;
            for (std::size_t k = 0; k + 1 < sizes.size(); at += sizes[k++]) {
                if (blocks == 0 && (at % writer::block != 0 || sizes[k] != writer::block))
                    continue;
                EXPECT_EQ(at % writer::block, 0u) << "write " << k;
                EXPECT_EQ(sizes[k], writer::block) << "write " << k;
                if (len % 2 == 1) {
                    EXPECT_EQ(write_log::from[k] % 64, 0u) << "write " << k;
                }
                ++blocks;
            }
            EXPECT_GE(blocks, 4u);
        }
}

// A file of a set number of bytes that goes nowhere: each byte written is
// checked against what should stand there (a head, then copies of a token),
// and once the budget is spent a write fails as on a full disk. So a count
// of copies near 2^64 runs in a moment, and a wrong byte or a lost one shows.
struct budget {
    static inline std::string head;
    static inline std::string token;
    static inline std::uint64_t limit = 0;
    static inline std::uint64_t written = 0;
    static inline bool wrong = false;

    static void reset(std::string h, std::string t, std::uint64_t bytes)
    {
        head = std::move(h);
        token = std::move(t);
        limit = bytes;
        written = 0;
        wrong = false;
    }

    static long write(int /*fd*/, const char* p, unsigned n)
    {
        if (written == limit) {
            errno = ENOSPC;
            return -1;
        }
        const auto take = static_cast<unsigned>(std::min<std::uint64_t>(n, limit - written));
        for (unsigned k = 0; k < take; ++k, ++written) {
            const char want = written < head.size() ? head[written]
                                                    : token[(written - head.size()) % token.size()];
            wrong = wrong || p[k] != want;
        }
        return take;
    }
};

class WriterBudget : public WriterSeam, public testing::WithParamInterface<std::size_t> {};

TEST_P(WriterBudget, CountsCopiesThatWouldWrapAsBytes)
{
    // Counts around 2^64 / len, where count * len wraps to a few bytes or to
    // just under a block, and the largest a size can be; behind heads that
    // leave the buffer empty, half full or nearly full.
    const std::size_t len = GetParam();
    const std::uint64_t wrap = UINT64_MAX / len + 1; // the first count that wraps
    const std::uint64_t block = writer::capacity / len;
    const std::uint64_t counts[] = {wrap - 1,         wrap,      wrap + 1,        wrap + block / 2,
                                    wrap + block - 1, INT64_MAX, UINT64_MAX / len};
    const std::size_t heads[] = {0, 7, writer::capacity / 2 + 3, writer::capacity - 100};
    const std::string token = std::string(len - 1, '7') + " ";
    const std::uint64_t limit = 3 * writer::capacity + 12345;
    writer_calls.write = budget::write;
    scratch dir;
    writer out;
    for (std::size_t head : heads)
        for (std::uint64_t count : counts) {
            SCOPED_TRACE(std::to_string(head) + " bytes, then " + std::to_string(count) +
                         " copies");
            budget::reset(std::string(head, 'h'), token, limit);
            out.open(dir.file("giant").c_str());
            try {
                out.put(budget::head);
                out.repeat(token, count);
                out.close();
                ADD_FAILURE() << "the copies fitted in " << limit << " bytes";
            } catch (const failure& e) {
                EXPECT_EQ(e.what(),
                          "cannot write " + dir.file("giant") + ": No space left on device");
            }
            out.abandon();
            EXPECT_EQ(budget::written, limit);
            EXPECT_FALSE(budget::wrong);
        }
}

// From two bytes, as 2^64 copies of one would not fit in the count.
INSTANTIATE_TEST_SUITE_P(TokenLengths, WriterBudget,
                         testing::Range(std::size_t{2}, writer::max_token + 1),
                         [](const auto& info) { return "length" + std::to_string(info.param); });

TEST_F(WriterSeam, WritesJustTheCopiesAskedForWhenItsBufferIsNearlyFull)
{
    // The buffer has less than two pages free, so the copies start after a
    // write frees more room than they need: they must stop at their count.
    // (Each put is just small enough to be buffered.)
    const std::string piece(131000, 'p');
    const std::uint64_t count = 1000;
    std::string head;
    for (int k = 0; k < 8; ++k)
        head += piece;
    budget::reset(head, "ab", UINT64_MAX);
    writer_calls.write = budget::write;
    scratch dir;
    writer out;
    out.open(dir.file("full").c_str());
    for (int k = 0; k < 8; ++k)
        out.put(piece);
    out.repeat("ab", count);
    out.close();
    EXPECT_EQ(budget::written, head.size() + 2 * count);
    EXPECT_FALSE(budget::wrong);
}

TEST(Writer, TruncatesALongerFile)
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

TEST(Writer, NamesTheFileAndTheReasonWhenItFails)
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
