// The operating system's services on Windows.

#include "system.hpp"

#include "errors.hpp"

#include <cerrno>
#include <cstring>
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <malloc.h>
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
    default:
        return EIO;
    }
}

namespace {

// Removes a file that the run has just created or truncated, through its
// own handle: it goes when the handle is closed.
void remove_on_close(HANDLE h)
{
    FILE_DISPOSITION_INFO gone = {};
    gone.DeleteFile = TRUE;
    (void)SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone);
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
    HANDLE h = CreateFileA(name, GENERIC_WRITE | DELETE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        errno = errno_of(GetLastError());
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        const int e = errno;
        remove_on_close(h);
        (void)CloseHandle(h);
        errno = e;
    }
    return fd;
}

int open_for_reading(const char* name) { return ::_open(name, _O_RDONLY | _O_BINARY); }

int open_input(const char* name) { return ::_open(name, _O_RDONLY | _O_BINARY); }

long read(int fd, char* p, unsigned n) { return ::_read(fd, p, n); }

long write(int fd, const char* p, unsigned n) { return ::_write(fd, p, n); }

int close(int fd) { return ::_close(fd); }

std::intptr_t handle(int fd) { return _get_osfhandle(fd); }

// Win32 calls alone, no C runtime: this runs on the control handler's
// thread while the run's thread goes on. The run may still write through
// the handle; closing it here makes such a write fail, and the handler ends
// the process before that failure is reported. The handle is the C runtime
// descriptor's, but the run closes a file only with the step held and its
// handle untracked first, so a handle closed here is never closed again.
// The delete access that the file was created with keeps any other program
// from holding it open in a way that would stop its removal.
void remove_own(const char* name, std::intptr_t handle)
{
    const DWORD a = GetFileAttributesA(name);
    const DWORD not_regular =
        FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_REPARSE_POINT;
    if (a != INVALID_FILE_ATTRIBUTES && (a & not_regular) == 0)
        (void)DeleteFileA(name);
    // Windows removes a file when its last handle goes.
    if (handle != 0)
        (void)CloseHandle(reinterpret_cast<HANDLE>(handle));
}

int change_directory(const char* name) { return ::_chdir(name); }

char* allocate_pages(std::size_t n) { return static_cast<char*>(_aligned_malloc(n, 4096)); }

void release_pages(char* p) { _aligned_free(p); }

// Windows descriptors do not come non-blocking.
bool again(int error, int /*fd*/, direction /*way*/) { return error == EINTR; }

unsigned usable_cores() { return std::thread::hardware_concurrency(); }

const char* reason(int error)
{
    // Only a sharing violation maps to EBUSY here, and the C runtime's own
    // text for it says nothing to an operator.
    if (error == EBUSY)
        return "it is open in another program";
    return std::strerror(error);
}

} // namespace casegen::sys
