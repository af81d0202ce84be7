// The writer: every byte, whole pages, counts that would wrap, failures named.

#include "writer.hpp"

#include "draws.hpp"
#include "failure.hpp"
#include "families.hpp"
#include "same_bytes.hpp"
#include "scratch.hpp"
#include "seams.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <tuple>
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
    file_out f;
    writer& out = f.out;
    const std::size_t per_buffer = writer::capacity / 9;
    const std::string big(writer::capacity + 17, 'x');
    std::string expected;

    f.open(dir.file("a"));
    out.put("head\n");
    expected += "head\n";
    out.repeat("12345678 ", 3);
    expected += repeated("12345678 ", 3);
    out.repeat("20000000 ", 3 * per_buffer + 5);
    expected += repeated("20000000 ", 3 * per_buffer + 5);
    out.put(big);
    expected += big;
    out.repeat("7 ", per_buffer);
    expected += repeated("7 ", per_buffer);
    f.close();
    EXPECT_TRUE(same_bytes(dir.read("a"), expected));

    f.open(dir.file("b"));
    out.put("1\n");
    f.close();
    EXPECT_EQ(dir.read("b"), "1\n");
}

class WriterSeam : public testing::Test {
protected:
    void SetUp() override { write_log::clear(); }
};

class WriterTokens : public WriterSeam, public testing::WithParamInterface<std::size_t> {};

TEST_P(WriterTokens, WritesWholePagesButForTheLast)
{
    // Copies of a token of a length a value can have, a header before them,
    // large blocks of odd sizes and small puts between: the bytes are all there, and every write
    // but the last covers whole pages.
    const replaced logged(writer_calls.write, write_log::write);
    const std::size_t len = GetParam();
    scratch dir;
    file_out f;
    writer& out = f.out;
    const std::string token = std::string(len - 1, static_cast<char>('0' + len % 10)) + " ";
    const std::string block(writer::direct + 4097 * len, 'b');
    std::string expected = "header\n";
    f.open(dir.file("pages"));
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
    f.close();
    EXPECT_TRUE(same_bytes(dir.read("pages"), expected));
    const auto& sizes = write_log::sizes;
    ASSERT_FALSE(sizes.empty());
    for (std::size_t k = 0; k + 1 < sizes.size(); ++k)
        EXPECT_EQ(sizes[k] % writer::page, 0u) << "write " << k;
}

INSTANTIATE_TEST_SUITE_P(TokenLengths, WriterTokens,
                         testing::Range(std::size_t{1}, writer::max_token + 1),
                         [](const auto& info) { return "length" + std::to_string(info.param); });

class WriterRuns : public WriterSeam,
                   public testing::WithParamInterface<std::tuple<std::size_t, std::size_t>> {};

TEST_P(WriterRuns, WritesLongRunsOfCopiesInBlocksAtTheirMultiples)
{
    // Behind a head that leaves the buffer empty, or with a few bytes or
    // many in it, up to a page of a block's end, which the copies keep:
    // from the first block on, every write but the last is one block at a
    // multiple of its size, and for a token of odd length, from a cache
    // line's start.
    const replaced logged(writer_calls.write, write_log::write);
    const auto [head, len] = GetParam();
    scratch dir;
    file_out f;
    const std::string token = std::string(len - 1, '9') + " ";
    const std::uint64_t count = 6 * writer::block / len + 77;
    f.open(dir.file("blocks"));
    // In small puts, which the buffer keeps, up to just short of a block.
    for (std::size_t k = 0; k < head; k += 1000)
        f.out.put(std::string(std::min<std::size_t>(1000, head - k), 'h'));
    f.out.repeat(token, count);
    f.close();
    EXPECT_TRUE(same_bytes(dir.read("blocks"), std::string(head, 'h') + repeated(token, count)));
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
            EXPECT_EQ(write_log::from[k] % writer::cache_line, 0u) << "write " << k;
        }
        ++blocks;
    }
    EXPECT_GE(blocks, 4u);
}

INSTANTIATE_TEST_SUITE_P(HeadsAndTokens, WriterRuns,
                         testing::Combine(testing::Values(std::size_t{0}, std::size_t{7},
                                                          writer::direct - 5, writer::block - 5),
                                          testing::Range(std::size_t{1}, writer::max_token + 1)),
                         [](const auto& info) {
                             return "head" + std::to_string(std::get<0>(info.param)) + "length" +
                                 std::to_string(std::get<1>(info.param));
                         });

// A sink that asks for blocks of its own size, and keeps what it takes.
struct blocks_sink final : sink {
    explicit blocks_sink(std::size_t b) : size(b) {}
    void take(const char* p, std::size_t n) override
    {
        at.push_back(bytes.size());
        sizes.push_back(n);
        bytes.append(p, n);
    }
    bool wants_more() const override { return true; }
    std::size_t block() const override { return size; }
    std::size_t size;
    std::string bytes;
    std::vector<std::size_t> at, sizes;
};

class WriterSinkBlocks
    : public testing::TestWithParam<std::tuple<std::size_t, std::size_t, std::size_t>> {};

TEST_P(WriterSinkBlocks, HandsLongRunsInTheSinksBlocksAtTheirMultiples)
{
    // A sink that takes smaller blocks than a file (a comparison) gets long
    // runs of copies in its own, behind a head of a few bytes or many, from
    // the first on; the random family's values too.
    const auto [size, head, len] = GetParam();
    blocks_sink to(size);
    writer out;
    const std::string token = std::string(len - 1, '9') + " ";
    const std::uint64_t count = 2 * writer::capacity / len + 77;
    out.start(to);
    for (std::size_t k = 0; k < head; k += 1000)
        out.put(std::string(std::min<std::size_t>(1000, head - k), 'h'));
    out.repeat(token, count);
    draws d;
    write_values(family::random, 3000001, d, out);
    out.finish();
    const std::string copies = std::string(head, 'h') + repeated(token, count);
    ASSERT_GE(to.bytes.size(), copies.size());
    EXPECT_TRUE(same_bytes(to.bytes.substr(0, copies.size()), copies));
    // From the first block on, whole blocks at their multiples: one at a
    // time for the copies, a few at once for the values made in batches.
    std::size_t blocks = 0;
    for (std::size_t k = 0; k + 1 < to.sizes.size(); ++k) {
        if (blocks == 0 && (to.at[k] % size != 0 || to.sizes[k] != size))
            continue;
        EXPECT_EQ(to.at[k] % size, 0u) << "take " << k;
        EXPECT_EQ(to.sizes[k] % size, 0u) << "take " << k;
        ++blocks;
    }
    EXPECT_GE(blocks, 20u);
}

INSTANTIATE_TEST_SUITE_P(BlocksHeadsAndTokens, WriterSinkBlocks,
                         testing::Combine(testing::Values(writer::page, std::size_t{1} << 17,
                                                          writer::block),
                                          testing::Values(std::size_t{0}, std::size_t{7},
                                                          writer::direct - 5, writer::block - 5),
                                          testing::Values(std::size_t{1}, std::size_t{2},
                                                          std::size_t{9}, writer::max_token)),
                         [](const auto& info) {
                             return "block" + std::to_string(std::get<0>(info.param)) + "head" +
                                 std::to_string(std::get<1>(info.param)) + "length" +
                                 std::to_string(std::get<2>(info.param));
                         });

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

class WriterBudget
    : public WriterSeam,
      public testing::WithParamInterface<std::tuple<std::size_t, std::size_t, std::size_t>> {};

TEST_P(WriterBudget, CountsCopiesThatWouldWrapAsBytes)
{
    // Counts around 2^64 / len, where count * len wraps to a few bytes or to
    // just under a buffer, and the largest a size can be; behind heads that
    // leave the buffer empty, half full or nearly full.
    const auto [len, head, which] = GetParam();
    const std::uint64_t wrap = UINT64_MAX / len + 1; // the first count that wraps
    const std::uint64_t per_buffer = writer::capacity / len;
    const std::uint64_t counts[] = {
        wrap - 1,        wrap, wrap + 1, wrap + per_buffer / 2, wrap + per_buffer - 1, INT64_MAX,
        UINT64_MAX / len};
    const std::uint64_t count = counts[which];
    const std::string token = std::string(len - 1, '7') + " ";
    const std::uint64_t limit = 3 * writer::capacity + 12345;
    const replaced counted(writer_calls.write, budget::write);
    scratch dir;
    file_out f;
    budget::reset(std::string(head, 'h'), token, limit);
    f.open(dir.file("giant"));
    try {
        f.out.put(budget::head);
        f.out.repeat(token, count);
        f.close();
        ADD_FAILURE() << "the copies fitted in " << limit << " bytes";
    } catch (const failure& e) {
        EXPECT_EQ(e.what(), "cannot write " + dir.file("giant") + ": No space left on device");
    }
    EXPECT_EQ(budget::written, limit);
    EXPECT_FALSE(budget::wrong);
}

// From two bytes, as 2^64 copies of one would not fit in the count.
INSTANTIATE_TEST_SUITE_P(TokensHeadsCounts, WriterBudget,
                         testing::Combine(testing::Range(std::size_t{2}, writer::max_token + 1),
                                          testing::Values(std::size_t{0}, std::size_t{7},
                                                          writer::capacity / 2 + 3,
                                                          writer::capacity - 100),
                                          testing::Range(std::size_t{0}, std::size_t{7})),
                         [](const auto& info) {
                             return "length" + std::to_string(std::get<0>(info.param)) + "head" +
                                 std::to_string(std::get<1>(info.param)) + "count" +
                                 std::to_string(std::get<2>(info.param));
                         });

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
    const replaced counted(writer_calls.write, budget::write);
    scratch dir;
    file_out f;
    f.open(dir.file("full"));
    for (int k = 0; k < 8; ++k)
        f.out.put(piece);
    f.out.repeat("ab", count);
    f.close();
    EXPECT_EQ(budget::written, head.size() + 2 * count);
    EXPECT_FALSE(budget::wrong);
}

TEST(Writer, TruncatesALongerFile)
{
    scratch dir;
    dir.write("a", std::string(1000, 'o'));
    file_out f;
    f.open(dir.file("a"));
    f.out.put("3\n");
    f.close();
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
    file_out f;
    expect_failure([&] { f.open(d); }, "cannot create " + d + ": Is a directory");

    // A full disk shows when the buffer goes out: at the close for a small file,
    // in the middle for a large one.
    const replaced full_device(writer_calls.create, plain_create);
    expect_failure(
        [&] {
            f.open("/dev/full");
            f.out.put("1\n");
            f.close();
        },
        "cannot write /dev/full: No space left on device");
    file_out again;
    expect_failure(
        [&] {
            again.open("/dev/full");
            again.out.repeat("5 ", writer::capacity);
        },
        "cannot write /dev/full: No space left on device");
}

} // namespace
