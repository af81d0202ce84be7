#include "pending.hpp"

#include "digits.hpp"

#include <atomic>
#include <csignal>
#include <cstring>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace pending {

char infile[32];
char outfile[100];

namespace {

volatile std::sig_atomic_t in_claimed = 0;
volatile std::sig_atomic_t out_claimed = 0;
#ifdef _WIN32
void* volatile in_handle = nullptr;
void* volatile out_handle = nullptr;
#endif

void format(char* buf, std::int64_t i, const char* suffix)
{
    decimal d(i);
    buf[0] = '.';
    std::memcpy(buf + 1, d.view().data(), d.view().size());
    std::strcpy(buf + 1 + d.view().size(), suffix);
}

volatile std::sig_atomic_t& flag(const char* file)
{
    return file == infile ? in_claimed : out_claimed;
}

#ifdef _WIN32

// Win32 calls alone: on Windows this runs on the control handler's thread
// while the run's thread is suspended, perhaps inside the C runtime and
// holding its locks.
void unlink_regular(const char* file)
{
    const DWORD a = GetFileAttributesA(file);
    const DWORD not_regular =
        FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_REPARSE_POINT;
    if (a != INVALID_FILE_ATTRIBUTES && (a & not_regular) == 0)
        DeleteFileA(file);
    void* volatile& h = file == infile ? in_handle : out_handle;
    if (h != nullptr)
        CloseHandle(h);
    h = nullptr;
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

void claim(const char* file)
{
    // The name must be in place before a signal handler can see the flag.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    flag(file) = 1;
}

void disclaim(const char* file) { flag(file) = 0; }

#ifdef _WIN32
void track(const char* file, void* handle) { (file == infile ? in_handle : out_handle) = handle; }

void untrack(void* handle)
{
    if (in_handle == handle)
        in_handle = nullptr;
    if (out_handle == handle)
        out_handle = nullptr;
}
#endif

void done()
{
    in_claimed = 0;
    out_claimed = 0;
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
