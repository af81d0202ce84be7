// The chunk pipeline: order, aligned blocks, workers that cannot start, failures, enough.

#include "chunks.hpp"

#include "failure.hpp"
#include "same_bytes.hpp"
#include "scratch.hpp"
#include "seams.hpp"
#include "writer.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using namespace casegen;

constexpr std::size_t room = 8000;

// Chunk j is its number and a run of letters whose length varies with j.
// Like the kernels, it stores in all of its room, past its text too: those
// bytes must land nowhere that is still to be written.
std::size_t format(std::uint64_t j, char* buf)
{
    std::string s =
        std::to_string(j) + ":" + std::string(j % 7 * 1000, static_cast<char>('a' + j % 26)) + "\n";
    std::fill(buf, buf + room, '#');
    s.copy(buf, s.size());
    return s.size();
}

std::string expected_chunks(std::uint64_t count)
{
    std::string all;
    char buf[room];
    for (std::uint64_t j = 0; j < count; ++j)
        all.append(buf, format(j, buf));
    return all;
}

std::string written(unsigned workers, const thread_start& start, std::uint64_t count = 500)
{
    scratch dir;
    file_out f;
    f.open(dir.file("chunks"));
    write_chunks(f.out, count, room, workers, format, start);
    f.close();
    return dir.read("chunks");
}

class Chunks : public testing::TestWithParam<unsigned> {};

TEST_P(Chunks, ComeOutInOrder)
{
    EXPECT_EQ(written(GetParam(), plain_start), expected_chunks(500));
}

class ChunksSeam : public writer_seam, public testing::WithParamInterface<unsigned> {
protected:
    void SetUp() override
    {
        write_log::clear();
        writer_calls.write = write_log::write;
    }
};

TEST_P(ChunksSeam, GoOutInBlocksAtTheirMultiplesFromWholePages)
{
    // Behind a head that leaves the file off a block: the first write
    // reaches a multiple of the block, and every later one but the last is
    // one block, from a page's start.
    scratch dir;
    file_out f;
    f.open(dir.file("chunks"));
    const std::string head(writer::capacity - 5, 'h');
    f.out.put(head);
    write_chunks(f.out, 3000, room, GetParam(), format, plain_start);
    f.close();
    EXPECT_TRUE(same_bytes(dir.read("chunks"), head + expected_chunks(3000)));
    const std::size_t last = write_log::sizes.size() - 1;
    ASSERT_GE(last, 10u);
    for (std::size_t k = 2; k < last; ++k) {
        EXPECT_EQ(write_log::at[k] % writer::block, 0u) << "write " << k;
        EXPECT_EQ(write_log::sizes[k], writer::block) << "write " << k;
        EXPECT_EQ(write_log::from[k] % writer::page, 0u) << "write " << k;
    }
}

TEST_P(ChunksSeam, WaitForRoomWhileTheWritesAreSlow)
{
    // Each write takes a while, so the workers fill the ring and wait for
    // the writing thread to free it, chunk after chunk, across its end.
    writer_calls.write = [](int fd, const char* p, unsigned n) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return write_log::write(fd, p, n);
    };
    scratch dir;
    file_out f;
    f.open(dir.file("chunks"));
    write_chunks(f.out, 3000, room, GetParam(), format, plain_start);
    f.close();
    EXPECT_TRUE(same_bytes(dir.read("chunks"), expected_chunks(3000)));
}

// The pipeline's sink: it takes bytes until it has `wanted`, then wants no
// more; what it is handed after is counted apart.
struct satisfied_sink final : sink {
    std::size_t wanted;
    std::size_t taken = 0;
    std::size_t late = 0;
    explicit satisfied_sink(std::size_t n) : wanted(n) {}
    void take(const char* /*p*/, std::size_t n) override { (wants_more() ? taken : late) += n; }
    bool wants_more() const override { return taken < wanted; }
};

TEST_P(Chunks, StopOnceTheSinkWantsNoMore)
{
    // After the sink's last wanted byte, nothing more is handed on, and the
    // pipeline stops long before its count: the formatters run ahead by no
    // more than the ring holds.
    satisfied_sink to(50 * room);
    writer out;
    out.start(to);
    const std::uint64_t count = 1000000;
    std::atomic<std::uint64_t> made{0};
    write_chunks(
        out, count, room, GetParam(),
        [&](std::uint64_t j, char* buf) {
            ++made;
            return format(j, buf);
        },
        plain_start);
    EXPECT_EQ(to.late, 0u);
    EXPECT_GE(to.taken, to.wanted);
    EXPECT_LT(made, count / 100);
}

TEST_P(Chunks, AreFormattedOneAtATimeEachInItsTurn)
{
    // A chunk formatted ahead of its place would have to be copied in when
    // its turn came: each starts only once the one before it is done.
    scratch dir;
    file_out f;
    f.open(dir.file("chunks"));
    std::atomic<std::uint64_t> done{0};
    std::atomic<int> at_once{0};
    std::atomic<bool> out_of_turn{false};
    write_chunks(
        f.out, 500, room, GetParam(),
        [&](std::uint64_t j, char* buf) {
            if (++at_once > 1 || j != done)
                out_of_turn = true;
            const std::size_t n = format(j, buf);
            --at_once;
            ++done;
            return n;
        },
        plain_start);
    f.close();
    EXPECT_FALSE(out_of_turn);
    EXPECT_EQ(done, 500u);
    EXPECT_TRUE(same_bytes(dir.read("chunks"), expected_chunks(500)));
}

TEST_P(Chunks, HandAFailureOfTheFormatToTheCaller)
{
    // Chunk 40 fails wherever it is formatted, on a worker or on the writing
    // thread; the failure comes out of write_chunks, once.
    scratch dir;
    file_out f;
    f.open(dir.file("chunks"));
    try {
        write_chunks(
            f.out, 500, room, GetParam(),
            [](std::uint64_t j, char* buf) {
                if (j == 40)
                    throw failure("chunk 40 cannot be formatted");
                return format(j, buf);
            },
            plain_start);
        ADD_FAILURE() << "no failure";
    } catch (const failure& e) {
        EXPECT_STREQ(e.what(), "chunk 40 cannot be formatted");
    }
}

TEST_P(Chunks, StopTheWorkersWhenAWriteFails)
{
    const plain_create full_device;
    file_out f;
    f.open("/dev/full");
    EXPECT_THROW(write_chunks(
                     f.out, 1000, writer::capacity, GetParam(),
                     [](std::uint64_t, char* buf) {
                         std::fill(buf, buf + writer::capacity, 'x');
                         return writer::capacity;
                     },
                     plain_start),
                 failure);
}

INSTANTIATE_TEST_SUITE_P(Workers, Chunks, testing::Values(0u, 1u, 2u, 7u),
                         [](const auto& info) { return std::to_string(info.param) + "Workers"; });
INSTANTIATE_TEST_SUITE_P(Workers, ChunksSeam, testing::Values(0u, 1u, 2u),
                         [](const auto& info) { return std::to_string(info.param) + "Workers"; });

class ChunksFew : public testing::TestWithParam<std::tuple<unsigned, std::uint64_t>> {};

TEST_P(ChunksFew, ComeOutInOrderBehindWhatWasBuffered)
{
    // No chunk, one or two, behind bytes still in the writer's buffer that
    // leave the file off a page: those bytes go out first, and the last
    // chunk's part block too.
    const auto [workers, count] = GetParam();
    scratch dir;
    file_out f;
    f.open(dir.file("chunks"));
    const std::string head(writer::page + 3, 'h');
    f.out.put(head);
    write_chunks(f.out, count, room, workers, format, plain_start);
    f.close();
    EXPECT_TRUE(same_bytes(dir.read("chunks"), head + expected_chunks(count)));
}

INSTANTIATE_TEST_SUITE_P(WorkersAndCounts, ChunksFew,
                         testing::Combine(testing::Values(0u, 1u, 2u, 7u),
                                          testing::Values(std::uint64_t{0}, std::uint64_t{1},
                                                          std::uint64_t{2})),
                         [](const auto& info) {
                             return std::to_string(std::get<0>(info.param)) + "Workers" +
                                 std::to_string(std::get<1>(info.param)) + "Chunks";
                         });

class ChunksLimited : public testing::TestWithParam<int> {};

TEST_P(ChunksLimited, GoOnWithTheWorkersThatCouldStart)
{
    // The system refuses the thread after `allowed` have started, as under a
    // process limit; the bytes are the same however many there are.
    const int allowed = GetParam();
    std::atomic<int> started{0};
    const thread_start limited = [&](std::function<void()> work) {
        if (started >= allowed)
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
        ++started;
        return std::thread(std::move(work));
    };
    EXPECT_TRUE(same_bytes(written(7, limited), expected_chunks(500)));
    EXPECT_EQ(started, allowed);
}

INSTANTIATE_TEST_SUITE_P(Threads, ChunksLimited, testing::Values(0, 1, 3),
                         [](const auto& info) { return std::to_string(info.param) + "Allowed"; });

} // namespace
