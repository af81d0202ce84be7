// The operating system's services that the program uses, one interface for
// every platform: each has its implementation in a folder of its own
// (posix/, windows/), and the build picks one. Every call that can fail
// returns its reason, an error_code holding an errno value or one of the
// program's own (alone, or in a result beside the value), so that failures
// read alike; the calls that
// tests replace, and those the signal handler makes, still return -1 or
// false with errno set.

#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

namespace casegen::sys {

// A value, or the reason there is none, which the caller must look at: a
// result left unused does not compile, and its value is given only once its
// error has been asked for (`if (r)`, `r.error()`) and is none. Taking it
// otherwise ends the program, on the first run that takes that path, where
// it would have been a value made up for a failure.
template <class T> class [[nodiscard]] result {
public:
    result(T value, std::error_code error) : value_(std::move(value)), error_(error) {}
    explicit operator bool() const
    {
        looked_ = true;
        return !error_;
    }
    const std::error_code& error() const
    {
        looked_ = true;
        return error_;
    }
    const T& value() const
    {
        if (!looked_ || error_)
            std::abort();
        return value_;
    }

private:
    T value_;
    std::error_code error_;
    mutable bool looked_ = false;
};

// The page: what file systems copy from fastest, and what the page
// allocator aligns to, on every platform.
inline constexpr std::size_t page_size = 4096;

// Failures of the system's own kind have errno values of their own, far
// above any the system uses, so that they travel as errno does; as an
// error_code, they are the program's own category's.
// Something other than a regular file (a FIFO, a device, a socket, or a
// symbolic link to one or to nothing) stands at the name.
inline constexpr int not_regular_file = 0x4001;
// The file is the one that create was told never to write.
inline constexpr int kept_file = 0x4002;
// Another program holds the file open and shares it not for what was
// asked (Windows' sharing violation), whose C runtime's text for it says
// nothing to an operator.
inline constexpr int open_elsewhere = 0x4003;

// The category of those failures, named "casegen".
const std::error_category& own_category();
// An errno value, or one of the program's own, as an error_code.
std::error_code error_of(int error);
// The reason that errno gives, as an error_code.
inline std::error_code last_error() { return error_of(errno); }

// What the system knows a file by, whatever its name: device and inode, or
// Windows' volume serial number and file ID.
struct file_id {
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    bool operator==(const file_id&) const = default;
};
// The id of an open file, if it is a regular file; false for anything else.
bool id_of(int fd, file_id& id);
// Whether an open file is a regular file: 1 if so, 0 if it is something
// else (a directory, a FIFO, a device), -1 on failure.
int regular(int fd);
// From now on, create refuses the file known by `id` (if any: none, else),
// with kept_file, before anything of it is truncated: the run never writes
// what it reads.
void keep_from_writing(const std::optional<file_id>& id);

// What create found at the name: the file's id, and the bytes an older
// file there still holds, left for the caller to cut (0 for a new file).
struct created {
    file_id id{};
    std::uint64_t bytes = 0;
    bool linked = false; // the file has other names too
};
// A regular file opened for writing, in binary, created where nothing
// stands at the name, its old bytes left in place: the caller writes over
// them and cuts the file to its own length, so that a file replaced costs
// what a new one does. A FIFO, a device or a socket is never written into
// nor waited on (not_regular_file, or EISDIR for a directory); a symbolic
// link to a regular file is followed, one to nothing refused. Where the
// file is a regular one from the first look (nothing stands there, or a
// file not through a link), that look is the open itself, one call and a
// fstat, on any thread, with no lock. The open waits, as a plain open
// does, only while another program that holds a lease on the file lets it
// go, and an interruption ends that wait (EINTR) on whatever thread waits,
// and leaves the file as it was. Asks for the right to remove it, so that
// a file that cannot be removed (one that another program holds open
// without sharing its removal) fails here, untouched.
int create(const char* name, created& found);
// Cuts an open file to its first `length` bytes. 0, or -1 with errno.
int cut(int fd, std::uint64_t length);
// A regular file created for writing, in binary, where nothing stands at
// the name, and never one that does (EEXIST): a file of the run's own, that
// no other program holds.
int create_new(const char* name);
// Why a file renamed onto the name would not stand where create writes: 0
// where it would (nothing stands there, or a regular file that is not the
// one kept from writing, not through a link), else not_regular_file (a
// link among others, which create follows), EISDIR, kept_file, or why the
// name cannot be looked at. Safe in a signal handler or, on Windows, the
// control handler's thread.
int replace_refused(const char* name);
// Renames the file `from` onto the name `to`, in one step, where
// replace_refused(to) is 0: what stood at `to` goes, and the file that
// stands there is `from`'s, another one, its own owner and mode. `from` is
// closed. 0, or -1 with errno. Safe where replace_refused is.
int replace(const char* from, const char* to);
// As replace, but the regular file that stood at `to` is not removed: the
// two names are swapped, and it is left at `from`, its id in `old`, for a
// removal later, elsewhere (its bytes are freed by the call that takes its
// last name, or closes its last descriptor). 1 where it was left, 0 where
// nothing stood at `to` or, where the file system cannot swap two names,
// it went as replace's does; -1 with errno. Safe where replace is.
int swap_in(const char* from, const char* to, file_id& old);
// A regular file opened for reading, as create opens one: what is not a
// regular file is refused unopened (not_regular_file or EISDIR), and only a
// lease's holder is waited for.
int open_for_reading(const char* name);
// A file named to read input from, in binary: unlike the files compared,
// it may be a FIFO whose writer is yet to come, and is waited for. A
// directory is refused, with EISDIR.
result<int> open_input(const char* name);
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

// Removes the regular file known by `id` from the name, and only that one
// (never a directory, a device, a link that stands at the name, nor a file
// that has taken the name since). `handle` is the one it is still open by,
// or 0: Windows removes an open file only when its last handle goes, so it
// is removed through that handle, which is closed here; elsewhere it is left
// to its owner. 0 when nothing stands at the name, 1 when the file is
// removed, 2 when another file stands there and is left, 3 when a symbolic
// link to it stands there and is left, -1 when it stays, with errno. Safe
// in a signal handler or, on Windows, the control handler's thread.
int remove_own(const char* name, file_id id, std::intptr_t handle);
// The regular file at the name, not through a link: 1 with its id, 0 when
// there is none (nothing, or anything else), -1 on failure.
int regular_here(const char* name, file_id& id);

// What stands at a name, as create would find it: a symbolic link is
// followed, and one to nothing is `other`.
enum class standing { nothing, regular, directory, other };
struct looked {
    standing what = standing::nothing;
    file_id id{};            // of a regular file
    std::uint64_t bytes = 0; // of a regular file
    bool writable = false;   // a regular file this process may write
    bool linked = false;     // a regular file that other names reach too
    bool symbolic = false;   // reached through a symbolic link
};
result<looked> look_at(const char* name);
// Whether this process may make files in the directory: why not, if not.
std::error_code may_create_in(const char* directory);
// The id of a directory, looked at by its name.
result<file_id> directory_id(const char* directory);
// Who holds a directory that a run asked for.
enum class holder { nobody, writer, checker };
// A directory held: the handle to let go of, -1 where nothing could be held
// (a file system without such locks, a directory that cannot be opened),
// which stops no run; or -1 and the other casegen that holds it.
struct directory_hold {
    std::intptr_t handle = -1;
    holder in_the_way = holder::nobody;
};
// Holds the directory against another casegen until let go: for writing,
// alone; for checking, beside other checks but never beside a run.
directory_hold hold_directory(const char* directory, bool writing);
void let_go_of_directory(std::intptr_t handle);
// Where the next read of a regular file starts, and going back there, so
// that a file can be read twice from where it stood.
result<std::uint64_t> read_position(int fd);
std::error_code seek_to(int fd, std::uint64_t at);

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
result<std::uint64_t> free_space(const char* directory);
// The largest file this process may write (RLIMIT_FSIZE), in bytes: the
// largest value when there is no limit.
result<std::uint64_t> file_size_limit();
// How many more files this process may hold open at once: the limit on
// open files (RLIMIT_NOFILE) less the descriptors in use below it, counted
// up to `most`; `most` where there is no such limit.
std::uint64_t free_descriptors(std::uint64_t most);
// Calls `each` with the name of every entry of the directory, "." and ".."
// left out, in no order.
std::error_code list_directory(const char* directory, const std::function<void(const char*)>& each);

// Makes the directory the working directory.
std::error_code change_directory(const char* name);
// Makes a directory, as mkdir does (on POSIX, its mode 0777 less the
// umask): EEXIST where anything stands at the name.
std::error_code make_directory(const char* name);
// Removes a directory, only where it is empty.
std::error_code remove_directory(const char* name);

// The command line in UTF-8, as every name is held: on Windows, taken again
// from the UTF-16 that the system keeps, in place of the ANSI code page's
// argv; elsewhere, argv as it is. False when there is no memory for it.
bool utf8_arguments(int& argc, char**& argv);

// Standard input, output and error held open: one that the caller closed
// would be the next file opened, and a message or the progress line would
// then be written into a case's file. Each one closed is held by a file that
// fails its reads or writes as a closed one does.
std::error_code hold_standard_streams();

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

// Whether a call on fd that does not block, which failed with `error`
// since fd was not ready, can be made again: fd is ready now, waited for.
bool ready_again(int error, int fd, direction way);

// The one loop that makes a call again after a signal interrupted it (the
// handlers are installed without SA_RESTART, so that a wait can be ended):
// the call's own return, a negative one with errno set on failure. `stop`,
// where given, says when an interruption is to end the call instead.
inline bool never() { return false; }
template <class Call, class Stop = bool (*)()>
auto retry_after_signal(const Call& call, const Stop& stop = never) -> decltype(call())
{
    decltype(call()) r;
    do
        r = call();
    while (r < 0 && errno == EINTR && !stop());
    return r;
}

// The calls that move bytes, as tests replace them.
using read_call = long (*)(int fd, char* p, unsigned n);
using write_call = long (*)(int fd, const char* p, unsigned n);

// One read of up to n bytes, made again after a signal or, on a descriptor
// that does not block, once there is something to read: the count read (0
// at the end), or why it failed. Never waits for n bytes.
result<std::size_t> safe_read(read_call read, int fd, char* p, std::size_t n);
// All n bytes written, in as many writes as it takes, each made again as a
// read is; a write that takes nothing fails with ENOSPC.
std::error_code full_write(write_call write, int fd, const char* p, std::size_t n);

// The cores this process may run on: those of its affinity mask (taskset, a
// container's cpuset) where the system has one, else all of them.
unsigned usable_cores();

// The words for an errno value, or one of the program's own, for a message.
const char* reason(int error);
// What the platform calls a name that holds no regular file.
const char* not_regular_words();
inline const char* reason(std::error_code error) { return reason(error.value()); }

} // namespace casegen::sys
