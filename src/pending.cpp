#include "pending.hpp"

#include "digits.hpp"

#include <atomic>
#include <cstring>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace casegen {

namespace pending {

char infile[infile_size];
char outfile[100];

namespace {

// Shared with a signal handler or, on Windows, the control handler's thread:
// lock-free atomics are safe in both.
std::atomic<bool> in_claimed{false};
std::atomic<bool> out_claimed{false};
static_assert(std::atomic<bool>::is_always_lock_free);
#ifdef _WIN32
std::atomic<void*> in_handle{nullptr};
std::atomic<void*> out_handle{nullptr};
static_assert(std::atomic<void*>::is_always_lock_free);
#endif

void format(char* buf, std::int64_t i, const char* suffix)
{
    decimal d(i);
    buf[0] = '.';
    std::memcpy(buf + 1, d.view().data(), d.view().size());
    std::strcpy(buf + 1 + d.view().size(), suffix);
}

std::atomic<bool>& flag(const char* file) { return file == infile ? in_claimed : out_claimed; }

#ifdef _WIN32

// Win32 calls alone, no C runtime: on Windows this runs on the control
// handler's thread while the run's thread goes on. The run may still write
// through the handle; closing it here makes such a write fail, and the
// handler ends the process before that failure is reported. The handle is
// the C runtime descriptor's, but the run closes a file only with the step
// held and its handle untracked first, so a handle closed here is never
// closed again. The delete access that the file was created with keeps any
// other program from holding it open in a way that would stop its removal.
void unlink_regular(const char* file)
{
    const DWORD a = GetFileAttributesA(file);
    const DWORD not_regular =
        FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_REPARSE_POINT;
    if (a != INVALID_FILE_ATTRIBUTES && (a & not_regular) == 0)
        (void)DeleteFileA(file);
    // Windows removes a file when its last handle goes.
    void* h = (file == infile ? in_handle : out_handle).exchange(nullptr);
    if (h != nullptr)
        (void)CloseHandle(h);
}

#else

void unlink_regular(const char* file)
{
    struct stat st;
    if (::lstat(file, &st) == 0 && S_ISREG(st.st_mode))
        ::unlink(file);
}

#endif

} // namespace

void name(std::int64_t i)
{
    format(infile, i, ".in");
    format(outfile, i, ".out");
}

// Sequentially consistent stores: the name is in place before a handler can
// see the flag, on this thread or another.
void claim(const char* file) { flag(file) = true; }

void disclaim(const char* file) { flag(file) = false; }

#ifdef _WIN32
void track(const char* file, std::intptr_t handle)
{
    (file == infile ? in_handle : out_handle) = reinterpret_cast<void*>(handle);
}

void untrack(const char* file) { (file == infile ? in_handle : out_handle) = nullptr; }
#else
void track(const char* /*file*/, std::intptr_t /*handle*/) {}

void untrack(const char* /*file*/) {}
#endif

void done()
{
    in_claimed = false;
    out_claimed = false;
}

void remove()
{
    if (in_claimed)
        unlink_regular(infile);
    if (out_claimed)
        unlink_regular(outfile);
    done();
}

} // namespace pending

} // namespace casegen
