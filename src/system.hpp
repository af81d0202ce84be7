// The operating system's services that the program uses, one interface for
// every platform: each has its implementation in a folder of its own
// (posix/, windows/), and the build picks one. Every call that can fail
// returns -1 or false with errno set, so that failures read alike.

#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace casegen::sys {

// A file created or truncated for writing, in binary; fails on a FIFO with
// no reader rather than waiting for one. Asks for the right to remove it,
// so that a file that cannot be removed (one that another program holds
// open without sharing its removal) fails here, untouched.
int create(const char* name);
// A file opened for reading, without waiting on a FIFO or a device.
int open_for_reading(const char* name);
// A file named to read input from, in binary: unlike the files compared,
// it may be a FIFO whose writer is yet to come, and is waited for.
int open_input(const char* name);
long read(int fd, char* p, unsigned n);
long write(int fd, const char* p, unsigned n);
int close(int fd);

// What the system knows an open file by: a Windows HANDLE, elsewhere the
// descriptor.
std::intptr_t handle(int fd);

// Removes a file of the run's own, if it is a regular file (never a
// directory, a device or a link that stood at the name). `handle` is the
// one it is still open by, or 0: Windows removes an open file only when its
// last handle goes, so that handle is closed here; elsewhere it is left to
// its owner. Safe in a signal handler or, on Windows, the control handler's
// thread.
void remove_own(const char* name, std::intptr_t handle);

// Makes the directory the working directory.
int change_directory(const char* name);

// n bytes from a page boundary, which file systems copy from fastest;
// allocated without an exception, null when there is no memory.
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
