// A checked output file, and the block buffer that writes to it or to another sink.

#pragma once

#include "sink.hpp"
#include "system.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace casegen {

// The system calls behind an output file. Tests replace them to make a call
// fail where the operating system will not; the program never does.
struct file_calls {
    // For writing, created or opened as it is; -1 and errno on failure.
    int (*create)(const char* name, sys::created& found);
    long (*write)(int fd, const char* p, unsigned n);
    int (*close)(int fd);
    bool (*id)(int fd, sys::file_id& id) = sys::id_of; // of the open file; false and errno
};
extern file_calls writer_calls;

// One output file at a time. Every write and the close are checked; a
// failure names the file.
class output_file final : public sink {
public:
    output_file() = default;
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;
    ~output_file() { abandon(); }

    // Creates the file, or opens the one there as it is; binary, so each
    // byte is the program's own. Its old bytes are written over, and those
    // past the new ones cut at the close.
    void open(const char* name);
    // Cuts the old bytes now: the file stands empty while its bytes are
    // awaited.
    void empty_now();
    // Creates the file where nothing stands at the name, and never opens
    // one that does: false then, or where it cannot be created, with errno.
    // Its failures name it as `told_as`, the name it is written for.
    bool open_new(const char* name, const char* told_as);
    // The system's handle of the open file: a Windows HANDLE, elsewhere the
    // descriptor.
    std::intptr_t handle() const;
    // What the system knows the open file by; false on failure, with errno.
    bool id(sys::file_id& id) const;
    // Of a file that create opened, as it found it.
    const sys::created& found() const { return found_; }
    void take(const char* p, std::size_t n) override;
    bool wants_more() const override { return true; }
    void close();
    // Closes the file, if one is open, unchecked: the run is failing.
    void abandon();

private:
    int fd_ = -1;
    std::string name_;
    sys::created found_{};
    bool opened_new_ = false;
    std::uint64_t written_ = 0;
};

// A file's bytes gathered in a block buffer and handed to a sink in large
// writes. The buffer is allocated once and serves every file of the run.
// Every write but a file's last covers whole pages, at page boundaries,
// which file systems take fastest.
class writer {
public:
    static constexpr std::size_t capacity = std::size_t{1} << 20;
    // The page: the unit that file systems cache, and the alignment of the
    // memory the system hands out for buffers.
    static constexpr std::size_t page = sys::page_size;
    // The unit the processor moves memory in, on every processor that runs
    // this program; a copy from its start is the fastest.
    static constexpr std::size_t cache_line = 64;
    // A put this large goes to the sink in place: copying it into the
    // buffer would cost several times the one more write that it saves.
    // Below it, a put always fits once the buffer's whole pages are out.
    static constexpr std::size_t direct = std::size_t{1} << 17;
    static_assert(direct <= capacity - page);
    // Long runs of copies go out in blocks of the sink's size, this large at
    // most, at the file offsets that are multiples of it, each from a cache
    // line's start at least.
    static constexpr std::size_t block = largest_block;
    // The longest token repeat() takes: a signed 64-bit number (every digit
    // and a sign) and a space.
    static constexpr std::size_t max_token = std::numeric_limits<std::int64_t>::digits10 + 3;

    // The buffer is allocated without an exception, not even one caught
    // inside the C++ runtime (as its nothrow new does): where the buffer
    // cannot be had, there may not be the memory to throw one. ready() tells.
    writer() noexcept;
    writer(const writer&) = delete;
    writer& operator=(const writer&) = delete;
    ~writer() = default;

    bool ready() const { return buf_ != nullptr; }

    // The bytes of a new file go to `to` from here on.
    void start(sink& to);
    // Whether the sink still wants this file's bytes; what it does not want
    // need not be made.
    bool wants_more() const { return to_->wants_more(); }
    // The block of the sink written to: long runs go out in such blocks.
    std::size_t sink_block() const { return block_; }

    // Writes the whole pages buffered; the rest waits for more.
    void flush();
    // Writes what is buffered in whole units of `unit` bytes (a multiple of
    // the page), from the buffer's start; the rest waits for more. Writes
    // of one regular size from a page boundary are what a file system on
    // disk takes fastest.
    void drain(std::size_t unit);
    // Writes everything buffered: the end of the file.
    void finish();
    // Forgets what is buffered: the run is failing.
    void abandon() { used_ = 0; }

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
    // Copies that do not: written from the buffer, filled once, in blocks.
    void repeat_in_blocks(std::string_view token, std::uint64_t count);
    void write_all(const char* p, std::size_t n);

    sys::pages buf_;
    std::size_t used_ = 0;
    std::uint64_t offset_ = 0;
    std::size_t block_ = block;
    sink* to_ = nullptr;
};

} // namespace casegen
