// Standard error written at once on Windows: straight to its handle, since
// the C runtime buffers standard error that is not a console, so that a
// file or a pipe would see the lines only at the end, and none of them
// after Ctrl-C. A console and a file never keep a write waiting; a pipe
// that nobody reads does.

#include "console.hpp"

#include <cstdint>
#include <cstdio>
#include <io.h>
#include <string>
#include <windows.h>

namespace casegen::console {

namespace {

// The handle that the C runtime found for the stream at the start: a
// standard handle not open then holds no value of a file opened since.
HANDLE standard(int fd)
{
    const auto h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    return h == INVALID_HANDLE_VALUE || h == nullptr || reinterpret_cast<std::intptr_t>(h) == -2
        ? nullptr
        : h;
}

bool is_console(int fd)
{
    DWORD mode;
    const HANDLE h = standard(fd);
    return h != nullptr && GetConsoleMode(h, &mode) != 0;
}

} // namespace

bool error_is_terminal() { return is_console(2); }

bool output_is_terminal() { return is_console(1); }

// A pipe tells its room only as a write quota that a reader's pending read
// takes from too, so that a pipe being read would seem full.
bool error_may_wait()
{
    const HANDLE h = standard(2);
    return h != nullptr && GetFileType(h) == FILE_TYPE_PIPE;
}

bool write_now(std::string_view text)
{
    const HANDLE h = standard(2);
    if (h == nullptr)
        return false;
    std::string lines;
    for (const char c : text) {
        if (c == '\n')
            lines += '\r';
        lines += c;
    }
    std::string_view left = lines;
    while (!left.empty()) {
        DWORD n = 0;
        if (WriteFile(h, left.data(), static_cast<DWORD>(left.size()), &n, nullptr) == 0 || n == 0)
            return false;
        left.remove_prefix(n);
    }
    return true;
}

// A pipe's write on Windows waits where it is full, and no signal ends it.
// What the C runtime still holds of standard error goes first, so that the
// lines keep their order.
void tell(std::string_view text)
{
    (void)std::fflush(stderr);
    (void)write_now(text);
}

} // namespace casegen::console
