// What the unit tests of the writer and its users share: a writer to a file
// opened and closed as the run does, the writer's seam put back however a
// test ends, and a log of the writes that pass through it.

#pragma once

#include "writer.hpp"

#include <unistd.h>

#include <cstdint>
#include <gtest/gtest.h>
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

// A test that swaps the writer's calls for its own; they are put back
// however it ends.
class writer_seam : public testing::Test {
protected:
    void TearDown() override { casegen::writer_calls = real; }

    static inline const casegen::file_calls real = casegen::writer_calls;
};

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
