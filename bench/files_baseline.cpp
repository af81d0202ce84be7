// The floor for many small cases: the bare system calls that create, write
// and close the files of a run of count families, with the bytes of cases of
// size 10, and nothing else; on as many threads as asked, each taking every
// so many cases, so that it is the floor of cases side by side too. Over an
// older set of the same names, the same calls replace it.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

bool write_files(long long first, long long last, long long step)
{
    const char values[] = "10\n10 10 10 10 10 10 10 10 10 10 ";
    const char answer[] = "1\n";
    char name[40];
    for (long long i = first; i <= last; i += step) {
        for (int out = 0; out < 2; ++out) {
            (void)std::snprintf(name, sizeof name, out ? ".%lld.out" : ".%lld.in", i);
            const int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            const char* bytes = out ? answer : values;
            auto n = static_cast<ssize_t>(std::strlen(bytes));
            if (fd < 0 || ::write(fd, bytes, static_cast<size_t>(n)) != n || ::close(fd) != 0) {
                std::perror(name);
                return false;
            }
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const long long families = argc > 1 ? std::strtoll(argv[1], nullptr, 10) : 20000;
    const long long threads = argc > 2 ? std::strtoll(argv[2], nullptr, 10) : 1;
    if (threads <= 1)
        return write_files(1, 3 * families, 1) ? 0 : 1;
    std::vector<std::thread> each;
    std::vector<char> ok(static_cast<std::size_t>(threads), 0);
    for (long long t = 0; t < threads; ++t)
        each.emplace_back([&, t] {
            ok[static_cast<std::size_t>(t)] = write_files(1 + t, 3 * families, threads) ? 1 : 0;
        });
    for (std::thread& t : each)
        t.join();
    for (char k : ok)
        if (k == 0)
            return 1;
    return 0;
}
