// The operating system's services on Windows.

#include "system.hpp"

#include "errors.hpp"

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <direct.h>
#include <malloc.h>
#include <string>
#include <thread>
#include <windows.h>

namespace casegen::sys {

int errno_of(unsigned long error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
        return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EBUSY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
        return EINVAL;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_FILE_TOO_LARGE:
        return EFBIG;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
        return EPIPE;
    case ERROR_INVALID_HANDLE:
        return EBADF;
    case ERROR_OPERATION_ABORTED:
        return EINTR;
    default:
        return EIO;
    }
}

namespace {

// A descriptor here is the file's HANDLE itself, with no C runtime
// descriptor between: the runtime's _write takes a partial WriteFile for a
// failure and reports EINVAL, where the system said the disk is full. A
// HANDLE's value fits in an int (Windows keeps 32 bits of it significant, so
// that 32-bit and 64-bit programs can share one) and is never 0, which
// stands for standard input, as it does elsewhere.
HANDLE handle_of(int fd)
{
    return fd == 0 ? GetStdHandle(STD_INPUT_HANDLE)
                   : reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(fd));
}

int failed()
{
    errno = errno_of(GetLastError());
    return -1;
}

int fd_of(HANDLE h)
{
    if (h == INVALID_HANDLE_VALUE)
        return failed();
    return static_cast<int>(reinterpret_cast<std::intptr_t>(h));
}

} // namespace

int create(const char* name)
{
    // With delete access, so that a file that another program holds open
    // without sharing its deletion (as the C runtime's fopen does) fails
    // here, untouched, instead of being truncated and then left behind
    // because the run could not remove it. Shared for deletion, so that an
    // interrupted run can remove the file of the case in progress while it
    // is still open.
    return fd_of(CreateFileA(name, GENERIC_WRITE | DELETE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

int regular_at(const char* name)
{
    const DWORD a = GetFileAttributesA(name);
    if (a == INVALID_FILE_ATTRIBUTES)
        return failed();
    return (a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0 ? 1 : 0;
}

int open_for_reading(const char* name)
{
    return fd_of(CreateFileA(name, GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

int open_input(const char* name)
{
    const int fd = fd_of(CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    // A directory is refused as access denied, which would send the operator
    // after the file's permissions.
    if (fd < 0 && errno == EACCES) {
        const DWORD a = GetFileAttributesA(name);
        if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0)
            errno = EISDIR;
    }
    return fd;
}

int regular(int fd)
{
    const HANDLE h = handle_of(fd);
    const DWORD type = GetFileType(h);
    if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR)
        return failed();
    if (type != FILE_TYPE_DISK)
        return 0;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info))
        return failed();
    return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ? 1 : 0;
}

// The NUL device is a character device too, and has no console mode.
bool terminal(int fd)
{
    const HANDLE h = handle_of(fd);
    DWORD mode = 0;
    return GetFileType(h) == FILE_TYPE_CHAR && GetConsoleMode(h, &mode) != 0;
}

// The console ends a line's input at Ctrl-Z only when Enter follows.
const char end_of_input_keys[] = "Ctrl-Z then Enter";

long read(int fd, char* p, unsigned n)
{
    DWORD got = 0;
    if (ReadFile(handle_of(fd), p, n, &got, nullptr))
        return static_cast<long>(got);
    // A pipe whose writer has gone has ended.
    const DWORD error = GetLastError();
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF)
        return 0;
    errno = errno_of(error);
    return -1;
}

long write(int fd, const char* p, unsigned n)
{
    DWORD done = 0;
    if (!WriteFile(handle_of(fd), p, n, &done, nullptr))
        return failed();
    return static_cast<long>(done);
}

int close(int fd) { return CloseHandle(handle_of(fd)) ? 0 : failed(); }

std::intptr_t handle(int fd) { return reinterpret_cast<std::intptr_t>(handle_of(fd)); }

// Win32 calls alone, no C runtime: this runs on the control handler's
// thread while the run's thread goes on. The run may still write through
// the handle; closing it here makes such a write fail, and the handler ends
// the process before that failure is reported. The run closes a file only
// with the step held and its handle untracked first, so a handle closed
// here is never closed again.
// The delete access that the file was created with keeps any other program
// from holding it open in a way that would stop its removal.
int remove_own(const char* name, std::intptr_t handle)
{
    const DWORD a = GetFileAttributesA(name);
    const DWORD not_regular =
        FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_REPARSE_POINT;
    int status = 0;
    DWORD error = NO_ERROR;
    if (a == INVALID_FILE_ATTRIBUTES)
        error = GetLastError();
    else if ((a & not_regular) == 0 && !DeleteFileA(name))
        error = GetLastError();
    if (error != NO_ERROR && error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
        status = -1;
    // Windows removes a file when its last handle goes.
    if (handle != 0)
        (void)CloseHandle(reinterpret_cast<HANDLE>(handle));
    if (status != 0)
        errno = errno_of(error);
    return status;
}

int change_directory(const char* name) { return ::_chdir(name); }

bool is_separator(char c) { return c == '/' || c == '\\'; }

// The ASCII letters, as NTFS and FAT compare them; other bytes are left as
// they are, so a name may only seem to differ from another.
char folded(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::size_t kept_length(const char* name, std::size_t n)
{
    while (n > 0 && (name[n - 1] == '.' || name[n - 1] == ' '))
        --n;
    return n;
}

int free_space(const char* directory, std::uint64_t& bytes)
{
    ULARGE_INTEGER available;
    if (!GetDiskFreeSpaceExA(directory, &available, nullptr, nullptr))
        return failed();
    bytes = available.QuadPart;
    return 0;
}

// Windows sets no limit on a file's size beyond its file system's own.
int file_size_limit(std::uint64_t& bytes)
{
    bytes = UINT64_MAX;
    return 0;
}

int list_directory(const char* directory, const std::function<void(const char*)>& each)
{
    const std::string all = std::string(directory) + "\\*";
    WIN32_FIND_DATAA entry;
    const HANDLE h = FindFirstFileA(all.c_str(), &entry);
    if (h == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : failed();
    DWORD error = NO_ERROR;
    do {
        if (std::strcmp(entry.cFileName, ".") != 0 && std::strcmp(entry.cFileName, "..") != 0)
            each(entry.cFileName);
    } while (FindNextFileA(h, &entry));
    error = GetLastError();
    (void)FindClose(h);
    if (error == ERROR_NO_MORE_FILES)
        return 0;
    errno = errno_of(error);
    return -1;
}

// The C runtime finds a standard handle that is not open at its start and
// writes nothing through it after, whatever file later takes its value.
// Standard error, which it buffers when it is a file or a pipe, is made to
// write each message at once, as it does to a console: a message must not
// wait for the end, nor be lost to Ctrl-C.
int hold_standard_streams() { return std::setvbuf(stderr, nullptr, _IONBF, 0) == 0 ? 0 : -1; }

char* allocate_pages(std::size_t n) { return static_cast<char*>(_aligned_malloc(n, page_size)); }

void release_pages(char* p) { _aligned_free(p); }

// Windows descriptors do not come non-blocking.
bool again(int error, int /*fd*/, direction /*way*/) { return error == EINTR; }

unsigned usable_cores()
{
    // The process's affinity mask (start /affinity, a job's limits) decides.
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
        return static_cast<unsigned>(std::popcount(process));
    return std::thread::hardware_concurrency();
}

const char* reason(int error)
{
    // Only a sharing violation maps to EBUSY here, and the C runtime's own
    // text for it says nothing to an operator.
    if (error == EBUSY)
        return "it is open in another program";
    return std::strerror(error);
}

} // namespace casegen::sys
