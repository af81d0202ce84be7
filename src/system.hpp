// The operating system's services that the program uses, one interface for
// every platform: each has its implementation in a folder of its own
// (posix/, windows/), and the build picks one. Every call that can fail
// returns -1 or false with errno set, so that failures read alike.

#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace casegen::sys {

// The page: what file systems copy from fastest, and what the page
// allocator aligns to, on every platform.
inline constexpr std::size_t page_size = 4096;

// A file created or truncated for writing, in binary; fails on a FIFO with
// no reader rather than waiting for one. Waits, as a plain open does, while
// another program that holds a lease on the file lets it go. Asks for the
// right to remove it, so that a file that cannot be removed (one that
// another program holds open without sharing its removal) fails here,
// untouched.
int create(const char* name);
// Whether what stands at the name (a link followed) is a regular file: 1 if
// so, 0 if it is something else (a directory, a FIFO, a device), -1 on
// failure (ENOENT when nothing stands there). Opens nothing.
int regular_at(const char* name);
// A file opened for reading, without waiting on a FIFO or a device, should
// one have taken the name since it was looked at; waits, as a plain open
// does, for a lease on it to be let go.
int open_for_reading(const char* name);
// Whether an open file is a regular file: 1, 0 or -1, as regular_at.
int regular(int fd);
// A file named to read input from, in binary: unlike the files compared,
// it may be a FIFO whose writer is yet to come, and is waited for. A
// directory is refused, with EISDIR.
int open_input(const char* name);
// The descriptor 0 is standard input on every platform.
long read(int fd, char* p, unsigned n);
long write(int fd, const char* p, unsigned n);
int close(int fd);

// Whether an open file is a terminal (on Windows, a console), where an
// operator types; false for anything else, or on failure.
bool terminal(int fd);
// The keys that end the input typed there, for a hint.
extern const char end_of_input_keys[];

// What the system knows an open file by: a Windows HANDLE, elsewhere the
// descriptor.
std::intptr_t handle(int fd);

// Removes a file of the run's own, if it is a regular file (never a
// directory, a device or a link that stood at the name). `handle` is the
// one it is still open by, or 0: Windows removes an open file only when its
// last handle goes, so that handle is closed here; elsewhere it is left to
// its owner. 0 when the file is gone or was not the run's to remove (nothing
// or something else stands at the name), -1 when it stays. Safe in a signal
// handler or, on Windows, the control handler's thread.
int remove_own(const char* name, std::intptr_t handle);

// Whether a character of a name ends a directory's name: '/', and on Windows
// '\\' too.
bool is_separator(char c);
// A character of a name as the file system compares it: on Windows, case is
// not told apart; elsewhere it is.
char folded(char c);
// How many of a name's characters the file system keeps: Windows drops its
// trailing dots and spaces ("1.in." opens "1.in"); elsewhere all of them.
std::size_t kept_length(const char* name, std::size_t n);
// The bytes that an unprivileged program may still write to the file system
// that holds the directory.
int free_space(const char* directory, std::uint64_t& bytes);
// The largest file this process may write (RLIMIT_FSIZE), in bytes: the
// largest value when there is no limit.
int file_size_limit(std::uint64_t& bytes);
// Calls `each` with the name of every entry of the directory, "." and ".."
// left out, in no order.
int list_directory(const char* directory, const std::function<void(const char*)>& each);

// Makes the directory the working directory.
int change_directory(const char* name);

// Standard input, output and error held open: one that the caller closed
// would be the next file opened, and a message or the progress line would
// then be written into a case's file. Each one closed is held by a file that
// fails its reads or writes as a closed one does.
int hold_standard_streams();

// n bytes from a page boundary; allocated without an exception, null when
// there is no memory.
char* allocate_pages(std::size_t n);
void release_pages(char* p);
struct page_release {
    void operator()(char* p) const { release_pages(p); }
};
using pages = std::unique_ptr<char[], page_release>;

// Which way a call on a descriptor was going.
enum class direction { in, out };

// Whether a call on fd that failed with `error` is to be made again: a
// signal interrupted it, or it would have had to wait (the descriptor is
// non-blocking) and fd is ready now.
bool again(int error, int fd, direction way);

// The cores this process may run on: those of its affinity mask (taskset, a
// container's cpuset) where the system has one, else all of them.
unsigned usable_cores();

// The words for an errno value, for a message.
const char* reason(int error);

} // namespace casegen::sys
