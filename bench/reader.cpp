// The reader alone: ns per number for a sizes file of many small numbers
// (as a set of many cases has), read from a file in the page cache, as ASCII
// and, where the reader takes it, as UTF-16 with its mark. Median of the
// rounds, each a whole reading of the file.
//   reader_bench [NUMBERS [ROUNDS]]

#include "reader.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

int file_of(const std::string& bytes)
{
    const int fd = memfd_create("sizes", 0);
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        std::perror("reader_bench: cannot make the sizes file");
        std::exit(1);
    }
    return fd;
}

// The median time of a whole reading, in ns per number; -1 where the
// reader stopped before the end or on a number other than those written.
double median_ns(int fd, long numbers, int rounds)
{
    std::vector<double> times;
    for (int r = 0; r < rounds; ++r) {
        if (lseek(fd, 0, SEEK_SET) != 0)
            return -1;
        casegen::reader in(fd);
        const auto start = std::chrono::steady_clock::now();
        long got = 0;
        std::int64_t sum = 0;
        for (casegen::reader::result n; (n = in.next()).what == casegen::reader::status::number;) {
            sum += n.value;
            ++got;
        }
        const std::chrono::duration<double, std::nano> took =
            std::chrono::steady_clock::now() - start;
        if (got != numbers || sum != numbers / 3 * 20 + numbers % 3 * 10)
            return -1;
        times.push_back(took.count() / static_cast<double>(numbers));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    const long numbers = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 3000000;
    const int rounds = argc > 2 ? static_cast<int>(std::strtol(argv[2], nullptr, 10)) : 11;
    // "10" in every place but one in three, which is "0": lines of three.
    std::string ascii;
    for (long i = 0; i < numbers; ++i)
        ascii += i % 3 == 2 ? "0\r\n" : "10 ";
    std::string utf16 = "\xFF\xFE";
    for (const char c : ascii)
        utf16 += std::string{c, '\0'};
    for (const auto& [name, bytes] : {std::pair{"ascii", &ascii}, std::pair{"utf-16", &utf16}}) {
        const double ns = median_ns(file_of(*bytes), numbers, rounds);
        if (ns < 0)
            std::printf("%s: not read as written\n", name);
        else
            std::printf("%s: %.2f ns a number\n", name, ns);
    }
    return 0;
}
