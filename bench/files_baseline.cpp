// The floor for many small cases: the bare system calls that create, write
// and close the files of a run of count families, with the bytes of cases of
// size 10, and nothing else.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    const long long families = argc > 1 ? std::strtoll(argv[1], nullptr, 10) : 20000;
    const char values[] = "10\n10 10 10 10 10 10 10 10 10 10 ";
    const char answer[] = "1\n";
    char name[40];
    for (long long i = 1; i <= 3 * families; ++i) {
        for (int out = 0; out < 2; ++out) {
            (void)std::snprintf(name, sizeof name, out ? ".%lld.out" : ".%lld.in", i);
            int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            const char* bytes = out ? answer : values;
            auto n = static_cast<ssize_t>(std::strlen(bytes));
            if (fd < 0 || ::write(fd, bytes, static_cast<size_t>(n)) != n || ::close(fd) != 0) {
                std::perror(name);
                return 1;
            }
        }
    }
    return 0;
}
