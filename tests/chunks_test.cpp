#include "chunks.hpp"

#include "failure.hpp"
#include "scratch.hpp"
#include "writer.hpp"

#include <gtest/gtest.h>
#include <string>

namespace {

// Chunk j is its number and a run of letters whose length varies with j.
std::size_t format(std::uint64_t j, char* buf)
{
    std::string s =
        std::to_string(j) + ":" + std::string(j % 7 * 1000, static_cast<char>('a' + j % 26)) + "\n";
    s.copy(buf, s.size());
    return s.size();
}

TEST(chunks, come_out_in_order_whatever_the_worker_count)
{
    std::string expected;
    char buf[8000];
    for (std::uint64_t j = 0; j < 500; ++j)
        expected.append(buf, format(j, buf));
    for (unsigned workers : {0u, 1u, 2u, 7u}) {
        scratch dir;
        writer out;
        out.open(dir.file("chunks").c_str());
        write_chunks(out, 500, sizeof buf, workers, format);
        out.close();
        EXPECT_EQ(dir.read("chunks"), expected) << workers << " workers";
    }
}

TEST(chunks, stop_the_workers_when_a_write_fails)
{
    writer out;
    out.open("/dev/full");
    EXPECT_THROW(write_chunks(out, 1000, writer::capacity, 2,
                              [](std::uint64_t, char* buf) {
                                  std::fill(buf, buf + writer::capacity, 'x');
                                  return writer::capacity;
                              }),
                 failure);
}

} // namespace
