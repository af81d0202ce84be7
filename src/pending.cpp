#include "pending.hpp"

#include "digits.hpp"

#include <atomic>
#include <csignal>
#include <cstring>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace pending {

char infile[32];
char outfile[100];

namespace {

volatile std::sig_atomic_t in_claimed = 0;
volatile std::sig_atomic_t out_claimed = 0;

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

void unlink_regular(const char* file)
{
    struct stat st;
#ifdef _WIN32
    bool ours = ::stat(file, &st) == 0 && S_ISREG(st.st_mode);
#else
    bool ours = ::lstat(file, &st) == 0 && S_ISREG(st.st_mode);
#endif
    if (ours)
        ::unlink(file);
}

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
