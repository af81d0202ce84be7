// The floor for a check: the files named read whole, each cut into ranges
// taken by N threads in turn, with pread into a buffer of each thread's own,
// and nothing else done with their bytes.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// As a check cuts a large file: in ranges of a megabyte or more, one a
// thread at most.
constexpr std::uint64_t least_range = std::uint64_t{1} << 20;
constexpr std::size_t buffer = std::size_t{1} << 20;

struct range {
    int fd;
    std::uint64_t from;
    std::uint64_t to;
};

bool read_range(const range& r, char* buf)
{
    for (std::uint64_t at = r.from; at < r.to;) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer, r.to - at));
        const ssize_t n = ::pread(r.fd, buf, want, static_cast<off_t>(at));
        if (n <= 0)
            return false;
        at += static_cast<std::uint64_t>(n);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        (void)std::fprintf(stderr, "usage: ranged_read THREADS FILE...\n");
        return 2;
    }
    const auto threads = static_cast<unsigned>(std::max(1L, std::strtol(argv[1], nullptr, 10)));
    std::vector<range> ranges;
    for (int k = 2; k < argc; ++k) {
        const int fd = ::open(argv[k], O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0) {
            std::perror(argv[k]);
            return 1;
        }
        const auto size = static_cast<std::uint64_t>(st.st_size);
        const std::uint64_t parts =
            std::max<std::uint64_t>(1, std::min<std::uint64_t>(threads, size / least_range));
        for (std::uint64_t p = 0; p < parts; ++p)
            ranges.push_back(
                {fd, size / parts * p, p + 1 == parts ? size : size / parts * (p + 1)});
    }
    // The largest first, as the check takes them.
    std::stable_sort(ranges.begin(), ranges.end(),
                     [](const range& a, const range& b) { return a.to - a.from > b.to - b.from; });
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            std::vector<char> buf(buffer);
            for (std::size_t k; (k = next.fetch_add(1)) < ranges.size();)
                if (!read_range(ranges[k], buf.data()))
                    failed = true;
        });
    for (std::thread& t : pool)
        t.join();
    if (failed) {
        (void)std::fputs("ranged_read: a read failed\n", stderr);
        return 1;
    }
    return 0;
}
