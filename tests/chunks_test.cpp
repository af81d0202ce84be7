// The chunk pipeline: order, workers that cannot start, failures.

#include "chunks.hpp"

#include "failure.hpp"
#include "same_bytes.hpp"
#include "scratch.hpp"
#include "seams.hpp"
#include "writer.hpp"

#include <unistd.h>

#include <atomic>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace {

using namespace casegen;

// Chunk j is its number and a run of letters whose length varies with j.
std::size_t format(std::uint64_t j, char* buf)
{
    std::string s =
        std::to_string(j) + ":" + std::string(j % 7 * 1000, static_cast<char>('a' + j % 26)) + "\n";
    s.copy(buf, s.size());
    return s.size();
}

std::string expected_chunks(std::uint64_t count)
{
    std::string all;
    char buf[8000];
    for (std::uint64_t j = 0; j < count; ++j)
        all.append(buf, format(j, buf));
    return all;
}

std::string written(unsigned workers, const thread_start& start, std::uint64_t count = 500)
{
    scratch dir;
    writer out;
    out.open(dir.file("chunks").c_str());
    write_chunks(out, count, 8000, workers, format, start);
    out.close();
    return dir.read("chunks");
}

TEST(Chunks, ComeOutInOrderWhateverTheWorkerCount)
{
    const std::string expected = expected_chunks(500);
    for (unsigned workers : {0u, 1u, 2u, 7u})
        EXPECT_TRUE(same_bytes(written(workers, plain_start), expected)) << workers << " workers";
}

class ChunksSeam : public writer_seam {};

TEST_F(ChunksSeam, GoOutInBlocksAtTheirMultiplesFromWholePages)
{
    // Behind a head that leaves the file off a block: the first write
    // reaches a multiple of the block, and every later one but the last is
    // one block, from a page's start.
    writer_calls.write = write_log::write;
    for (unsigned workers : {0u, 1u, 2u}) {
        write_log::clear();
        scratch dir;
        writer out;
        out.open(dir.file("chunks").c_str());
        out.put(std::string(writer::capacity - 5, 'h'));
        write_chunks(out, 3000, 8000, workers, format, plain_start);
        out.close();
        EXPECT_TRUE(same_bytes(dir.read("chunks"),
                               std::string(writer::capacity - 5, 'h') + expected_chunks(3000)))
            << workers << " workers";
        const std::size_t last = write_log::sizes.size() - 1;
        ASSERT_GE(last, 10u);
        for (std::size_t k = 2; k < last; ++k) {
            EXPECT_EQ(write_log::at[k] % writer::block, 0u) << "write " << k;
            EXPECT_EQ(write_log::sizes[k], writer::block) << "write " << k;
            EXPECT_EQ(write_log::from[k] % writer::page, 0u) << "write " << k;
        }
    }
}

TEST(Chunks, GoOnWithTheWorkersThatCouldStart)
{
    // The system refuses the thread after `allowed` have started, as under a
    // process limit; the bytes are the same however many there are.
    const std::string expected = expected_chunks(500);
    for (int allowed : {0, 1, 3}) {
        std::atomic<int> started{0};
        const thread_start limited = [&](std::function<void()> work) {
            if (started >= allowed)
                throw std::system_error(
                    std::make_error_code(std::errc::resource_unavailable_try_again));
            ++started;
            return std::thread(std::move(work));
        };
        EXPECT_TRUE(same_bytes(written(7, limited), expected)) << allowed << " threads allowed";
        EXPECT_EQ(started, allowed);
    }
}

TEST(Chunks, HandAFailureOfTheFormatToTheCaller)
{
    // Chunk 40 fails wherever it is formatted, on a worker or on the writing
    // thread; the failure comes out of write_chunks, once.
    for (unsigned workers : {0u, 1u, 2u, 7u}) {
        scratch dir;
        writer out;
        out.open(dir.file("chunks").c_str());
        try {
            write_chunks(
                out, 500, 8000, workers,
                [](std::uint64_t j, char* buf) {
                    if (j == 40)
                        throw failure("chunk 40 cannot be formatted");
                    return format(j, buf);
                },
                plain_start);
            ADD_FAILURE() << "no failure with " << workers << " workers";
        } catch (const failure& e) {
            EXPECT_STREQ(e.what(), "chunk 40 cannot be formatted") << workers << " workers";
        }
    }
}

TEST(Chunks, StopTheWorkersWhenAWriteFails)
{
    writer out;
    out.open("/dev/full");
    EXPECT_THROW(write_chunks(
                     out, 1000, writer::capacity, 2,
                     [](std::uint64_t, char* buf) {
                         std::fill(buf, buf + writer::capacity, 'x');
                         return writer::capacity;
                     },
                     plain_start),
                 failure);
}

} // namespace
