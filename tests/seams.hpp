// What the unit tests of the writer and its users share: a writer to a file
// opened and closed as the run does, and the calls they put in place of the
// writer's own (through replaced), a log of the writes among them.

#pragma once

#include "replaced.hpp"
#include "writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

struct file_out {
    casegen::output_file file;
    casegen::writer out;

    void open(const std::string& name)
    {
        file.open(name.c_str());
        out.start(file);
    }
    void close()
    {
        out.finish();
        file.close();
    }
};

// The writer's create as a plain open does it, a device too: /dev/full
// stands for a disk that is full, which the program's own create refuses,
// as it refuses any file that is not a regular one.
inline int plain_create(const char* name, casegen::sys::created& found)
{
    const int fd = ::open(name, O_WRONLY | O_CLOEXEC);
    found = {};
    return fd;
}

// Each write that reached the file: where it starts in the file, its size
// and the address its bytes came from.
struct write_log {
    static inline std::vector<std::size_t> at, sizes;
    static inline std::vector<std::uintptr_t> from;

    static void clear()
    {
        at.clear();
        sizes.clear();
        from.clear();
    }

    static long write(int fd, const char* p, unsigned n)
    {
        const long done = ::write(fd, p, n);
        if (done > 0) {
            at.push_back(sizes.empty() ? 0 : at.back() + sizes.back());
            sizes.push_back(static_cast<std::size_t>(done));
            from.push_back(reinterpret_cast<std::uintptr_t>(p));
        }
        return done;
    }
};
