// The operating system's services on POSIX systems.

#include "system.hpp"

#include "signals.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <time.h>
#include <unistd.h>

#ifdef __linux__
#include <sched.h>
#endif

namespace casegen::sys {

namespace {

// Opens without blocking, so that a FIFO or a device at the name never holds
// the run. A lease that another program holds on the file (an NFS server's
// delegation, Samba's oplock, F_SETLEASE) then fails the open with
// EWOULDBLOCK where a plain open would wait: the open has asked the holder
// to let go, and is made again until it has, which the system bounds by its
// lease-break time. An interruption that comes meanwhile ends the wait, so
// that it is not held for that long.
int open_waiting_for_leases(const char* name, int flags, mode_t mode = 0)
{
    for (;;) {
        const int fd = ::open(name, flags | O_NONBLOCK, mode);
        if (fd >= 0 || (errno != EINTR && errno != EWOULDBLOCK))
            return fd;
        if (interruption_waiting()) {
            errno = EINTR;
            return -1;
        }
        if (errno == EWOULDBLOCK) {
            const timespec pause = {0, 10'000'000};
            (void)::nanosleep(&pause, nullptr);
        }
    }
}

int open_retried(const char* name, int flags)
{
    int fd;
    do
        fd = ::open(name, flags);
    while (fd < 0 && errno == EINTR);
    return fd;
}

int regular_of(int status, const struct stat& st)
{
    if (status != 0)
        return -1;
    return S_ISREG(st.st_mode) ? 1 : 0;
}

} // namespace

int create(const char* name)
{
    // Any file can be removed by whoever may write its directory, so there is
    // no right to ask for. A regular file does not notice the open's not
    // blocking; the writes wait for any other file.
    return open_waiting_for_leases(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

int regular_at(const char* name)
{
    struct stat st;
    return regular_of(::stat(name, &st), st);
}

int open_for_reading(const char* name)
{
    return open_waiting_for_leases(name, O_RDONLY | O_NOCTTY | O_CLOEXEC);
}

int regular(int fd)
{
    struct stat st;
    return regular_of(::fstat(fd, &st), st);
}

int open_input(const char* name)
{
    // A directory opens here, but not on Windows: it is refused at the open
    // on both, so that the same mistake reads the same.
    const int fd = open_retried(name, O_RDONLY | O_NOCTTY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode))
        return fd;
    (void)::close(fd);
    errno = EISDIR;
    return -1;
}

bool terminal(int fd) { return ::isatty(fd) == 1; }

const char end_of_input_keys[] = "Ctrl-D";

long read(int fd, char* p, unsigned n) { return static_cast<long>(::read(fd, p, n)); }

long write(int fd, const char* p, unsigned n) { return static_cast<long>(::write(fd, p, n)); }

int close(int fd) { return ::close(fd); }

std::intptr_t handle(int fd) { return fd; }

int remove_own(const char* name, std::intptr_t /*handle*/)
{
    struct stat st;
    if (::lstat(name, &st) != 0)
        return errno == ENOENT ? 0 : -1;
    if (!S_ISREG(st.st_mode))
        return 0;
    return ::unlink(name) == 0 || errno == ENOENT ? 0 : -1;
}

int change_directory(const char* name) { return ::chdir(name); }

bool is_separator(char c) { return c == '/'; }

char folded(char c) { return c; }

std::size_t kept_length(const char* /*name*/, std::size_t n) { return n; }

int free_space(const char* directory, std::uint64_t& bytes)
{
    struct statvfs fs;
    int r;
    do
        r = ::statvfs(directory, &fs);
    while (r != 0 && errno == EINTR);
    if (r != 0)
        return -1;
    bytes = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
    return 0;
}

int file_size_limit(std::uint64_t& bytes)
{
    rlimit limit;
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0)
        return -1;
    bytes =
        limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<std::uint64_t>(limit.rlim_cur);
    return 0;
}

int list_directory(const char* directory, const std::function<void(const char*)>& each)
{
    DIR* d = ::opendir(directory);
    if (d == nullptr)
        return -1;
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(d);
        if (e == nullptr)
            break;
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            each(e->d_name);
    }
    const int error = errno;
    (void)::closedir(d);
    errno = error;
    return error == 0 ? 0 : -1;
}

int hold_standard_streams()
{
    // Opened the other way from the stream's use, so that a read of input
    // or a write of output still fails with EBADF, as on a closed
    // descriptor. The lowest free descriptor is the one taken, so each
    // lands on its own number.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        const int held = open_retried("/dev/null", (fd == 0 ? O_WRONLY : O_RDONLY) | O_NOCTTY);
        if (held < 0)
            return -1;
    }
    return 0;
}

char* allocate_pages(std::size_t n)
{
    void* p = nullptr;
    return ::posix_memalign(&p, page_size, n) == 0 ? static_cast<char*>(p) : nullptr;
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
