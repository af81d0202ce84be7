// Standard error written at once on Windows: straight to its handle, since
// the C runtime buffers standard error that is not a console, so that a
// file or a pipe would see the lines only at the end, and none of them
// after Ctrl-C.

#include "console.hpp"

#include <io.h>
#include <string>
#include <windows.h>
#include <winternl.h>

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

// The room left in a pipe, where the system tells it: the write quota that
// is still free. Not every pipe tells (wine's, over a Unix pipe, does not):
// then a write is made and may wait.
struct pipe_local_information {
    ULONG type, configuration, maximum_instances, current_instances, inbound_quota,
        read_data_available, outbound_quota, write_quota_available, state, end;
};
constexpr auto pipe_local_information_class = static_cast<FILE_INFORMATION_CLASS>(24);

bool has_no_room(HANDLE h, std::size_t n)
{
    if (GetFileType(h) != FILE_TYPE_PIPE)
        return false;
    using query = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, FILE_INFORMATION_CLASS);
    static const auto query_file = reinterpret_cast<query>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryInformationFile")));
    if (query_file == nullptr)
        return false;
    pipe_local_information info = {};
    IO_STATUS_BLOCK status = {};
    if (query_file(h, &status, &info, sizeof info, pipe_local_information_class) < 0)
        return false;
    return info.write_quota_available < n;
}

} // namespace

bool error_is_terminal() { return is_console(2); }

bool output_is_terminal() { return is_console(1); }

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
    if (has_no_room(h, lines.size()))
        return false;
    std::string_view left = lines;
    while (!left.empty()) {
        DWORD n = 0;
        if (WriteFile(h, left.data(), static_cast<DWORD>(left.size()), &n, nullptr) == 0 || n == 0)
            return false;
        left.remove_prefix(n);
    }
    return true;
}

} // namespace casegen::console
