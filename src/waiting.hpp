#pragma once

// A descriptor made non-blocking (by the program feeding standard input, or
// by the open of an output file) is waited for as a blocking call would wait.

#include <cerrno>

#ifndef _WIN32
#include <poll.h>
#endif

namespace casegen {

namespace waiting {

// Whether a failed call's errno says it would have had to wait.
inline bool would_block(int error)
{
#ifdef _WIN32
    (void)error;
    return false;
#else
    return error == EAGAIN || error == EWOULDBLOCK;
#endif
}

// Waits until fd can be read (or written, with `output`). False, with errno
// set, if polling fails.
inline bool until_ready(int fd, bool output)
{
#ifdef _WIN32
    (void)fd;
    (void)output;
    return false;
#else
    pollfd p = {fd, static_cast<short>(output ? POLLOUT : POLLIN), 0};
    int r;
    do
        r = ::poll(&p, 1, -1);
    while (r < 0 && errno == EINTR);
    return r >= 0;
#endif
}

// Whether a call on fd that failed with `error` is to be made again: a
// signal interrupted it, or it would have had to wait and fd is ready now.
inline bool again(int error, int fd, bool output)
{
    return error == EINTR || (would_block(error) && until_ready(fd, output));
}

} // namespace waiting

} // namespace casegen
