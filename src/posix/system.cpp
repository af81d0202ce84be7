// The operating system's services on POSIX systems.

#include "system.hpp"

#include "digits.hpp"
#include "signal_hooks.hpp"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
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

int open_retried(const char* name, int flags, mode_t mode = 0)
{
    return retry_after_signal([&] { return ::open(name, flags, mode); });
}

file_id id_from(const struct stat& st)
{
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// The file that create refuses; none until told.
std::optional<file_id> kept;

void close_keeping_errno(int fd)
{
    const int error = errno;
    (void)::close(fd);
    errno = error;
}

// The folder of this process's descriptors in /proc, opened once, so that
// each open through it does not look up /proc and the process again: -1
// where there is none, -2 until opened. No lock: threads that find it
// unopened at once each open one, and all but the first close theirs.
std::atomic<int> folder{-2};

// A child's descriptors are its own: the parent's folder is forgotten.
void forget_folder()
{
    const int was = folder.exchange(-2);
    if (was >= 0)
        (void)::close(was);
}

int descriptor_folder()
{
    int now = folder.load(std::memory_order_acquire);
    if (now != -2)
        return now;
    static const int forgotten_in_a_child = ::pthread_atfork(nullptr, nullptr, forget_folder);
    (void)forgotten_in_a_child;
    const int opened = ::open("/proc/self/fd", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder.compare_exchange_strong(now, opened, std::memory_order_acq_rel))
        return opened;
    if (opened >= 0)
        (void)::close(opened);
    return now;
}

// Opens the file that `seen` (a descriptor of the name's path alone)
// stands for, if it is a regular file, and only then. Through /proc, the
// open reaches that very file, not whatever holds the name by then, so it
// needs no O_NONBLOCK against a FIFO: it waits as a plain open of a regular
// file does, in the system, only for a lease's holder to let go, and a
// holder that takes a new lease at once cannot win, since this open already
// counts while it waits. An interruption ends that wait on any thread:
// the handlers are installed without SA_RESTART, and a thread that takes
// no interruption is woken (woken_wait). Closes `seen`.
int open_seen(int seen, const char* name, int flags, bool for_writing)
{
    struct stat st;
    if (::fstat(seen, &st) != 0) {
        close_keeping_errno(seen);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        (void)::close(seen);
        errno = S_ISDIR(st.st_mode) ? EISDIR : not_regular_file;
        return -1;
    }
    if (for_writing && id_from(st) == kept) {
        (void)::close(seen);
        errno = kept_file;
        return -1;
    }
    const int descriptors = descriptor_folder();
    int fd = -1;
    errno = ENOENT;
    const decimal number(seen);
    char entry[decimal::room + 1];
    std::memcpy(entry, number.view().data(), number.view().size());
    entry[number.view().size()] = '\0';
    if (descriptors >= 0) {
        // Without a wait first: where a lease's holder must let go, the
        // wait is made where an interruption can end it.
        fd = retry_after_signal([&] { return ::openat(descriptors, entry, flags | O_NONBLOCK); });
        if (fd < 0 && errno == EWOULDBLOCK)
            fd = retry_after_signal(
                [&] {
                    const woken_wait woken;
                    if (!woken_wait::stopped())
                        return ::openat(descriptors, entry, flags);
                    errno = EINTR;
                    return -1;
                },
                interruption_waiting);
    }
    if (fd < 0 && errno == ENOENT) {
        // No /proc: the name is opened again, without waiting on what may
        // have taken it since, and must still hold the file seen; a lease
        // is waited for by asking again until its holder lets go.
        for (;;) {
            fd = retry_after_signal([&] { return ::open(name, flags | O_NONBLOCK); },
                                    interruption_waiting);
            if (fd >= 0 || errno != EWOULDBLOCK)
                break;
            if (interruption_waiting()) {
                errno = EINTR;
                break;
            }
            const timespec pause = {0, 10'000'000};
            (void)::nanosleep(&pause, nullptr);
        }
        struct stat now;
        if (fd >= 0 &&
            (::fstat(fd, &now) != 0 || !S_ISREG(now.st_mode) || id_from(now) != id_from(st))) {
            (void)::close(fd);
            fd = -1;
            errno = not_regular_file;
        }
    }
    close_keeping_errno(seen);
    return fd;
}

// Why the one open that writes a file refused it: what stands there is
// looked at the old way, before anything opens it (a symbolic link, a
// FIFO with no reader, a socket, a file under a lease).
bool looked_at_first(int error)
{
    return error == ELOOP || error == EMLINK || error == ENXIO || error == EWOULDBLOCK ||
        error == EOPNOTSUPP;
}

} // namespace

bool id_of(int fd, file_id& id)
{
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    id = id_from(st);
    return true;
}

int regular(int fd)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return -1;
    return S_ISREG(st.st_mode) ? 1 : 0;
}

void keep_from_writing(const std::optional<file_id>& id) { kept = id; }

int create(const char* name, created& found)
{
    // Any file can be removed by whoever may write its directory, so there is
    // no right to ask for. Without following a link, without blocking (a
    // FIFO with no reader refuses it, a lease's holder is asked to let go),
    // and without truncating: nothing of what stands there changes until
    // the fstat says it is a regular file, and not the one kept from
    // writing.
    int fd = retry_after_signal([&] {
        return ::open(name, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                      0666);
    });
    if (fd < 0) {
        if (!looked_at_first(errno))
            return -1;
        // O_PATH opens neither a FIFO nor a device, nor breaks a lease: it
        // only names the file, and a link is followed.
        const int seen = open_retried(name, O_PATH | O_CLOEXEC);
        if (seen < 0) {
            // The name holds something and yet leads nowhere: a link to
            // nothing, unless the file went meanwhile.
            if (errno == ENOENT)
                errno = not_regular_file;
            return -1;
        }
        fd = open_seen(seen, name, O_WRONLY | O_NOCTTY | O_CLOEXEC, true);
        if (fd < 0)
            return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        close_keeping_errno(fd);
        return -1;
    }
    // A FIFO with a reader or a device opens, and is closed unwritten.
    const int refused = !S_ISREG(st.st_mode) ? not_regular_file
        : id_from(st) == kept                ? kept_file
                                             : 0;
    if (refused != 0) {
        (void)::close(fd);
        errno = refused;
        return -1;
    }
    found = {id_from(st), static_cast<std::uint64_t>(st.st_size), st.st_nlink > 1};
    return fd;
}

int cut(int fd, std::uint64_t length)
{
    return retry_after_signal([&] { return ::ftruncate(fd, static_cast<off_t>(length)); });
}

int create_new(const char* name)
{
    return open_retried(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

int replace_refused(const char* name)
{
    struct stat st;
    if (::lstat(name, &st) != 0)
        return errno == ENOENT ? 0 : errno;
    if (S_ISDIR(st.st_mode))
        return EISDIR;
    if (!S_ISREG(st.st_mode))
        return not_regular_file;
    // Field by field: no id of 16 bytes on the stack, which a signal
    // handler's frame under an emulator may not align.
    const bool is_kept = kept.has_value() &&
        kept->device == static_cast<std::uint64_t>(st.st_dev) &&
        kept->file == static_cast<std::uint64_t>(st.st_ino);
    return is_kept ? kept_file : 0;
}

int replace(const char* from, const char* to)
{
    if (const int refused = replace_refused(to)) {
        errno = refused;
        return -1;
    }
    return ::rename(from, to);
}

int swap_in(const char* from, const char* to, file_id& old)
{
    if (const int refused = replace_refused(to)) {
        errno = refused;
        return -1;
    }
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCHANGE) != 0) {
        // Nothing to swap with, or a file system that cannot swap.
        if (errno != ENOENT && errno != EINVAL && errno != ENOSYS)
            return -1;
        return ::rename(from, to);
    }
    // Field by field, as in replace_refused. Nothing at the other name now
    // (removed meanwhile): the case has its name, and nothing waits there.
    struct stat st;
    if (::lstat(from, &st) != 0)
        return 0;
    if (S_ISREG(st.st_mode)) {
        old.device = static_cast<std::uint64_t>(st.st_dev);
        old.file = static_cast<std::uint64_t>(st.st_ino);
        return 1;
    }
    // What took the name since it was looked at is no regular file, which
    // a rename would not have replaced: it is put back.
    const int why = S_ISDIR(st.st_mode) ? EISDIR : not_regular_file;
    (void)::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCHANGE);
    errno = why;
    return -1;
}

int open_for_reading(const char* name)
{
    const int seen = open_retried(name, O_PATH | O_CLOEXEC);
    if (seen < 0)
        return -1;
    return open_seen(seen, name, O_RDONLY | O_NOCTTY | O_CLOEXEC, false);
}

result<int> open_input(const char* name)
{
    // A directory opens here, but not on Windows: it is refused at the open
    // on both, so that the same mistake reads the same.
    const int fd = open_retried(name, O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return {-1, last_error()};
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode))
        return {fd, {}};
    (void)::close(fd);
    return {-1, std::make_error_code(std::errc::is_a_directory)};
}

bool terminal(int fd) { return ::isatty(fd) == 1; }

const char end_of_input_keys[] = "Ctrl-D";

long read(int fd, char* p, unsigned n) { return static_cast<long>(::read(fd, p, n)); }

long write(int fd, const char* p, unsigned n) { return static_cast<long>(::write(fd, p, n)); }

int close(int fd) { return ::close(fd); }

std::intptr_t handle(int fd) { return fd; }

int remove_own(const char* name, file_id id, std::intptr_t /*handle*/)
{
    // Between the look and the removal, the name could change hands again:
    // no system call removes a name only if it still holds a given file.
    struct stat st;
    if (::lstat(name, &st) != 0)
        return errno == ENOENT ? 0 : -1;
    if (S_ISLNK(st.st_mode)) {
        struct stat target;
        return ::stat(name, &target) == 0 && id_from(target) == id ? 3 : 2;
    }
    if (!S_ISREG(st.st_mode) || id_from(st) != id)
        return 2;
    if (::unlink(name) == 0)
        return 1;
    return errno == ENOENT ? 0 : -1;
}

int regular_here(const char* name, file_id& id)
{
    struct stat st;
    if (::lstat(name, &st) != 0)
        return errno == ENOENT ? 0 : -1;
    if (!S_ISREG(st.st_mode))
        return 0;
    id = id_from(st);
    return 1;
}

namespace {

// Told from the file's owner and mode where they settle it, which is nearly
// always; asked of the system where groups or access lists may.
bool may_write(const char* name, const struct stat& st)
{
    const uid_t me = ::geteuid();
    if (me == st.st_uid && (st.st_mode & S_IWUSR) != 0)
        return true;
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 && me != 0)
        return false;
    return ::faccessat(AT_FDCWD, name, W_OK, AT_EACCESS) == 0;
}

} // namespace

result<looked> look_at(const char* name)
{
    struct stat st;
    if (::lstat(name, &st) != 0)
        return {{}, errno == ENOENT ? std::error_code() : last_error()};
    const bool symbolic = S_ISLNK(st.st_mode);
    if (symbolic && ::stat(name, &st) != 0) {
        // A link to nothing, or to a loop, is no regular file to write.
        if (errno == ENOENT || errno == ELOOP)
            return {{standing::other}, {}};
        return {{}, last_error()};
    }
    looked l;
    if (S_ISDIR(st.st_mode))
        l.what = standing::directory;
    else if (!S_ISREG(st.st_mode))
        l.what = standing::other;
    else
        l = {standing::regular,
             id_from(st),
             static_cast<std::uint64_t>(st.st_size),
             may_write(name, st),
             symbolic || st.st_nlink > 1,
             symbolic};
    return {l, {}};
}

std::error_code may_create_in(const char* directory)
{
    struct stat st;
    if (::stat(directory, &st) != 0)
        return last_error();
    if (!S_ISDIR(st.st_mode))
        return {ENOTDIR, std::generic_category()};
    if (::faccessat(AT_FDCWD, directory, W_OK | X_OK, AT_EACCESS) != 0)
        return last_error();
    return {};
}

result<file_id> directory_id(const char* directory)
{
    struct stat st;
    if (::stat(directory, &st) != 0)
        return {{}, last_error()};
    return {id_from(st), {}};
}

directory_hold hold_directory(const char* directory, bool writing)
{
    const int fd = retry_after_signal(
        [&] { return ::open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY); });
    if (fd < 0)
        return {};
    // flock: held by the open file, so that a process's children do not
    // take it over, and let go when the process ends, however it ends. A
    // run holds it alone, checks share it.
    const auto lock = [&](int how) {
        return retry_after_signal([&] { return ::flock(fd, how | LOCK_NB); });
    };
    if (lock(writing ? LOCK_EX : LOCK_SH) == 0)
        return {fd, holder::nobody};
    const int error = errno;
    // Where the run could not have its way, a shared hold tells whether
    // only checks stand in it.
    holder other = holder::nobody;
    if (error == EWOULDBLOCK)
        other = writing && lock(LOCK_SH) == 0 ? holder::checker : holder::writer;
    (void)::close(fd);
    return {-1, other};
}

void let_go_of_directory(std::intptr_t handle)
{
    if (handle >= 0)
        (void)::close(static_cast<int>(handle));
}

result<std::uint64_t> read_position(int fd)
{
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at < 0)
        return {0, last_error()};
    return {static_cast<std::uint64_t>(at), {}};
}

std::error_code seek_to(int fd, std::uint64_t at)
{
    return ::lseek(fd, static_cast<off_t>(at), SEEK_SET) < 0 ? last_error() : std::error_code();
}

std::error_code change_directory(const char* name)
{
    return ::chdir(name) == 0 ? std::error_code() : last_error();
}

std::error_code make_directory(const char* name)
{
    return ::mkdir(name, 0777) == 0 ? std::error_code() : last_error();
}

std::error_code remove_directory(const char* name)
{
    return ::rmdir(name) == 0 ? std::error_code() : last_error();
}

bool is_separator(char c) { return c == '/'; }

char folded(char c) { return c; }

std::size_t kept_length(const char* /*name*/, std::size_t n) { return n; }

result<std::uint64_t> free_space(const char* directory)
{
    struct statvfs fs;
    if (retry_after_signal([&] { return ::statvfs(directory, &fs); }) != 0)
        return {0, last_error()};
    return {static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize, {}};
}

result<std::uint64_t> file_size_limit()
{
    rlimit limit;
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0)
        return {0, last_error()};
    return {limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX
                                            : static_cast<std::uint64_t>(limit.rlim_cur),
            {}};
}

std::uint64_t free_descriptors(std::uint64_t most)
{
    rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return most;
    // An open takes the lowest number free below the limit: those in use
    // above it, inherited from a parent with a higher limit, take no room.
    std::uint64_t free = 0;
    for (rlim_t fd = 0; fd < limit.rlim_cur && fd <= INT_MAX && free < most; ++fd)
        if (::fcntl(static_cast<int>(fd), F_GETFD) < 0 && errno == EBADF)
            ++free;
    return free;
}

std::error_code list_directory(const char* directory, const std::function<void(const char*)>& each)
{
    // Closed however it ends, `each` throwing among them.
    const std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(directory), ::closedir);
    if (!d)
        return last_error();
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(d.get());
        if (e == nullptr)
            break;
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            each(e->d_name);
    }
    return errno == 0 ? std::error_code() : last_error();
}

bool utf8_arguments(int& /*argc*/, char**& /*argv*/) { return true; }

std::error_code hold_standard_streams()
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
            return last_error();
    }
    return {};
}

char* allocate_pages(std::size_t n)
{
    void* p = nullptr;
    return ::posix_memalign(&p, page_size, n) == 0 ? static_cast<char*>(p) : nullptr;
}

void release_pages(char* p) { std::free(p); }

bool ready_again(int error, int fd, direction way)
{
    if (error != EAGAIN && error != EWOULDBLOCK)
        return false;
    pollfd p = {fd, static_cast<short>(way == direction::out ? POLLOUT : POLLIN), 0};
    return retry_after_signal([&] { return ::poll(&p, 1, -1); }) >= 0;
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

const char* not_regular_words() { return "not a regular file"; }

} // namespace casegen::sys
