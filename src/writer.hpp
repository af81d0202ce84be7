#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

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

    writer();
    writer(const writer&) = delete;
    writer& operator=(const writer&) = delete;
    ~writer();

    // Creates or truncates the file; binary, so each byte is the program's own.
    void open(const char* name);
    // The system's handle of the open file: a Windows HANDLE, elsewhere the
    // descriptor.
    std::intptr_t handle() const;
    // Writes the whole pages buffered; the rest waits for more.
    void flush();
    // Writes everything buffered: the end of the file.
    void finish();
    // Writes everything buffered and closes the file.
    void close();

    void put(std::string_view bytes);
    // `count` copies of `token`.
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
    void write_all(const char* p, std::size_t n);

    std::unique_ptr<char[]> buf_;
    std::size_t used_ = 0;
    int fd_ = -1;
    const char* name_ = nullptr;
};
