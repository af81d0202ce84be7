// Standard error written at once on Windows: straight to its handle, since
// the C runtime buffers standard error that is not a console, so that a
// file or a pipe would see the lines only at the end, and none of them
// after Ctrl-C. A console and a file never keep a write waiting; a pipe
// that nobody reads does.

#include "console.hpp"

#include <cstdint>
#include <cstdio>
#include <io.h>
#include <new>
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

namespace {

// How long a message may wait for standard error to take it, in
// milliseconds: a finished run is never held by a reader that does not read.
constexpr DWORD patience_ms = 2000;

// A text on its way to a pipe, owned by the thread that writes it: a thread
// given up on may still read it.
struct piped {
    HANDLE to;
    std::string text;
    bool written = false;
};

DWORD WINAPI write_piped(void* p)
{
    auto* const w = static_cast<piped*>(p);
    std::string_view left = w->text;
    while (!left.empty()) {
        DWORD n = 0;
        if (WriteFile(w->to, left.data(), static_cast<DWORD>(left.size()), &n, nullptr) == 0 ||
            n == 0)
            return 0;
        left.remove_prefix(n);
    }
    w->written = true;
    return 0;
}

// A pipe's write on Windows waits where it is full, and nothing ends it from
// the writing thread: it is made on a thread of its own, which is cancelled
// and left to the process's end where the wait runs out.
bool written_within(HANDLE h, std::string_view text, DWORD ms)
{
    auto* const w = new (std::nothrow) piped{h, {}, false};
    if (w == nullptr)
        return false;
    try {
        for (const char c : text) {
            if (c == '\n')
                w->text += '\r';
            w->text += c;
        }
    } catch (const std::bad_alloc&) {
        delete w;
        return false;
    }
    const HANDLE t = CreateThread(nullptr, 0, write_piped, w, 0, nullptr);
    if (t == nullptr) {
        delete w;
        return false;
    }
    if (WaitForSingleObject(t, ms) == WAIT_OBJECT_0) {
        const bool written = w->written;
        delete w;
        (void)CloseHandle(t);
        return written;
    }
    (void)CancelSynchronousIo(t);
    if (WaitForSingleObject(t, 100) == WAIT_OBJECT_0)
        delete w;
    (void)CloseHandle(t);
    return false;
}

} // namespace

// What the C runtime still holds of standard error goes first, so that the
// lines keep their order. Once a text waited in vain, the next ones wait
// no more.
void tell(std::string_view text)
{
    static bool stalled = false;
    (void)std::fflush(stderr);
    const HANDLE h = standard(2);
    if (h == nullptr || stalled)
        return;
    if (GetFileType(h) != FILE_TYPE_PIPE) {
        (void)write_now(text);
        return;
    }
    stalled = !written_within(h, text, patience_ms);
}

} // namespace casegen::console
