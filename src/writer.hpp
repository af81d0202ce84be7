// A checked, block-buffered output file.

#pragma once

#include "system.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace casegen {

class comparison;

// The system calls behind the writer. Tests replace them to make a call fail
// where the operating system will not; the program never does.
struct file_calls {
    int (*create)(const char* name); // for writing, created or truncated; -1 and errno on failure
    long (*write)(int fd, const char* p, unsigned n);
    int (*close)(int fd);
};
extern file_calls writer_calls;

// One output file at a time, written through a block buffer of its own. The
// buffer is allocated once and serves every file of the run. Every write but
// a file's last covers whole pages, at page boundaries, which file systems
// take fastest. Every write and the close are checked; a failure names the
// file.
class writer {
public:
    static constexpr std::size_t capacity = std::size_t{1} << 20;
    static constexpr std::size_t page = 4096;
    // put() writes a block this large directly, without a copy.
    static constexpr std::size_t large = std::size_t{1} << 17;
    // Long runs of output go out in blocks this large, at the file offsets
    // that are multiples of it, each from a cache line's start at least: a
    // file system on disk takes such writes fastest (ext4 caches each in a
    // few large pages), and tmpfs no slower.
    static constexpr std::size_t block = std::size_t{1} << 19;
    // The longest token repeat() takes: a signed 64-bit number (every digit
    // and a sign) and a space.
    static constexpr std::size_t max_token = std::numeric_limits<std::int64_t>::digits10 + 3;

    // The buffer is allocated without an exception, not even one caught
    // inside the C++ runtime (as its nothrow new does): where the buffer
    // cannot be had, there may not be the memory to throw one. ready() tells.
    writer() noexcept;
    writer(const writer&) = delete;
    writer& operator=(const writer&) = delete;
    ~writer();

    bool ready() const { return buf_ != nullptr; }

    // Creates or truncates the file; binary, so each byte is the program's own.
    void open(const char* name);
    // The system's handle of the open file: a Windows HANDLE, elsewhere the
    // descriptor.
    std::intptr_t handle() const;
    // Writes the whole pages buffered; the rest waits for more.
    void flush();
    // Writes what is buffered in whole blocks of `block` bytes (a multiple of
    // the page), from the buffer's start; the rest waits for more. Writes
    // of one regular size from a page boundary are what a file system on
    // disk takes fastest.
    void drain(std::size_t block);
    // Writes everything buffered: the end of the file.
    void finish();
    // Writes everything buffered and closes the file.
    void close();
    // Closes the file, if one is open, without writing what is buffered:
    // the run is failing.
    void abandon();

    // From now on, what would be written to a file is handed to c instead,
    // until end_comparison() hands over what is buffered. Nothing is
    // written, and settled() says when c wants no more.
    void compare_with(comparison& c);
    void end_comparison();
    bool settled() const;

    // Bytes handed on so far, to the file or to a comparison: the offset in
    // the file of what is buffered.
    std::uint64_t offset() const { return offset_; }
    // Empties the buffer and returns what it held, for a caller that writes
    // it out itself; valid until the next put.
    std::string_view release();

    void put(std::string_view bytes);
    // `count` copies of `token`, which holds 1 to max_token bytes.
    void repeat(std::string_view token, std::uint64_t count);

    // Room for n bytes (n <= capacity - page) to be written at the returned
    // pointer, then commit() with the end of what was written.
    char* reserve(std::size_t n)
    {
        if (capacity - used_ < n)
            flush();
        return buf_.get() + used_;
    }
    void commit(const char* end) { used_ = static_cast<std::size_t>(end - buf_.get()); }

private:
    // Copies that fit in the buffer.
    void copies(std::string_view token, std::uint64_t count);
    void write_all(const char* p, std::size_t n);

    sys::pages buf_;
    std::size_t used_ = 0;
    std::uint64_t offset_ = 0;
    int fd_ = -1;
    std::string name_;
    comparison* against_ = nullptr;
};

} // namespace casegen
