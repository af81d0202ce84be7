// The random family's kernel alone: ns per value and per byte of each path
// this processor has, for a case size that takes no remainder and one that
// does, into a buffer that stays in the core's cache, with no I/O. Each
// path's bytes are first checked against the one-value path's.

#include "draws.hpp"
#include "random_text.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

using namespace casegen;

// Values a chunk, as the random family's pipeline makes them; its text fits
// in the second-level cache.
constexpr std::int64_t chunk = 1 << 16;
constexpr std::int64_t values = 20000000;
constexpr int checked_chunks = 40;

// The time this thread has run: on a loaded machine, the time it waited for
// a core is not the kernel's.
double cpu_seconds()
{
    timespec t{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) {
        std::perror("kernel: clock_gettime");
        std::exit(1);
    }
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Bytes written for `values` values of size m, in chunks; `seconds` set to
// the time taken.
std::int64_t run(const random_text& text, std::vector<char>& buf, double& seconds)
{
    draws d;
    std::int64_t bytes = 0;
    const double start = cpu_seconds();
    for (std::int64_t left = values; left > 0; left -= chunk) {
        const std::int64_t n = std::min(left, chunk);
        bytes += text.write(buf.data(), n, d) - buf.data();
    }
    seconds = cpu_seconds() - start;
    // Keeps the writes from being optimized away.
    if (buf[0] == 0)
        std::abort();
    return bytes;
}

bool same_as_one(std::int64_t m, random_text::path w)
{
    const random_text one(m, random_text::path::scalar);
    const random_text lanes(m, w);
    std::vector<char> a(chunk * random_text::room);
    std::vector<char> b(chunk * random_text::room);
    draws da;
    draws db;
    for (int k = 0; k < checked_chunks; ++k) {
        // Odd counts too, so that the tail after the vectors is crossed.
        const std::int64_t n = chunk - k;
        const char* ea = one.write(a.data(), n, da);
        const char* eb = lanes.write(b.data(), n, db);
        if (ea - a.data() != eb - b.data() ||
            std::memcmp(a.data(), b.data(), static_cast<std::size_t>(ea - a.data())) != 0)
            return false;
    }
    return true;
}

// A whole number from 1 to most on the command line, or the run ends.
std::int64_t number(const char* text, std::int64_t most)
{
    char* end = nullptr;
    const long long n = std::strtoll(text, &end, 10);
    if (end == text || *end != '\0' || n < 1 || n > most) {
        (void)std::fprintf(stderr, "kernel: not a number from 1 to %lld: %s\n",
                           static_cast<long long>(most), text);
        std::exit(2);
    }
    return n;
}

} // namespace

int main(int argc, char** argv)
{
    // Arguments: the rounds, and the one path to time (its name, as
    // CASEGEN_FORCE_IMPLEMENTATION takes it) and the one size, for a
    // profiler.
    const int rounds = argc > 1 ? static_cast<int>(number(argv[1], 1000)) : 15;
    const char* only = argc > 2 ? argv[2] : nullptr;
    const std::int64_t only_size = argc > 3 ? number(argv[3], values) : 0;
    const std::int64_t sizes[] = {values, 1000000};
    std::printf("kernel: %lld values in chunks of %lld, median of %d rounds\n",
                static_cast<long long>(values), static_cast<long long>(chunk), rounds);
    std::printf("%-20s %-22s %8s %8s\n", "path", "case size", "ns/value", "ns/byte");
    std::vector<char> buf(chunk * random_text::room);
    for (random_text::path w : random_text::paths()) {
        if (!random_text::supported(w) ||
            (only != nullptr && std::strcmp(only, random_text::name(w)) != 0))
            continue;
        for (std::int64_t m : sizes) {
            if (only_size != 0 && m != only_size)
                continue;
            if (!same_as_one(m, w)) {
                (void)std::fprintf(stderr, "kernel: %s differs from one value at a time\n",
                                   random_text::name(w));
                return 1;
            }
            const random_text text(m, w);
            std::vector<double> times;
            std::int64_t bytes = 0;
            for (int r = 0; r < rounds; ++r) {
                double s = 0;
                bytes = run(text, buf, s);
                times.push_back(s);
            }
            std::nth_element(times.begin(), times.begin() + rounds / 2, times.end());
            const double s = times[static_cast<std::size_t>(rounds / 2)];
            std::printf("%-20s %-22s %8.3f %8.3f\n", random_text::name(w),
                        m == values ? "2e7 (no remainder)" : "1e6 (remainder)",
                        s * 1e9 / static_cast<double>(values),
                        s * 1e9 / static_cast<double>(bytes));
        }
    }
    return 0;
}
