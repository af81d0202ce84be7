// The operating system's services on POSIX systems.

#include "system.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#ifdef __linux__
#include <sched.h>
#endif

namespace casegen::sys {

namespace {

int open_retried(const char* name, int flags, mode_t mode = 0)
{
    int fd;
    do
        fd = ::open(name, flags, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

} // namespace

int create(const char* name)
{
    // Not blocking: a FIFO at the name with no reader fails at once, where it
    // would hold the run while its interruptions wait. A regular file does
    // not notice; the writes wait for any other file. Any file can be
    // removed by whoever may write its directory, so there is no right to
    // ask for.
    return open_retried(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
}

int open_for_reading(const char* name)
{
    // Not blocking: a FIFO at the name opens at once, and is then found to
    // be no regular file without a byte read.
    return open_retried(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

int open_input(const char* name) { return open_retried(name, O_RDONLY | O_NOCTTY | O_CLOEXEC); }

long read(int fd, char* p, unsigned n) { return static_cast<long>(::read(fd, p, n)); }

long write(int fd, const char* p, unsigned n) { return static_cast<long>(::write(fd, p, n)); }

int close(int fd) { return ::close(fd); }

std::intptr_t handle(int fd) { return fd; }

void remove_own(const char* name, std::intptr_t /*handle*/)
{
    struct stat st;
    if (::lstat(name, &st) == 0 && S_ISREG(st.st_mode))
        ::unlink(name);
}

int change_directory(const char* name) { return ::chdir(name); }

char* allocate_pages(std::size_t n)
{
    void* p = nullptr;
    return ::posix_memalign(&p, 4096, n) == 0 ? static_cast<char*>(p) : nullptr;
}

void release_pages(char* p) { std::free(p); }

bool again(int error, int fd, direction way)
{
    if (error == EINTR)
        return true;
    if (error != EAGAIN && error != EWOULDBLOCK)
        return false;
    pollfd p = {fd, static_cast<short>(way == direction::out ? POLLOUT : POLLIN), 0};
    int r;
    do
        r = ::poll(&p, 1, -1);
    while (r < 0 && errno == EINTR);
    return r >= 0;
}

unsigned usable_cores()
{
#ifdef __linux__
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
#endif
    return std::thread::hardware_concurrency();
}

const char* reason(int error) { return std::strerror(error); }

} // namespace casegen::sys
