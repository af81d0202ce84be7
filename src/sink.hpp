// Where a writer's bytes go: a file, or a comparison with one.

#pragma once

#include <cstddef>

namespace casegen {

// The most bytes a writer hands a sink at once in a long run, where it can
// choose: what a file system on disk takes fastest (ext4 caches each such
// write in a few large pages), and tmpfs no slower.
inline constexpr std::size_t largest_block = std::size_t{1} << 19;

// The one interface a writer hands its bytes to, a file's in order.
class sink {
public:
    // The file's next n bytes. Throws failure.
    virtual void take(const char* p, std::size_t n) = 0;
    // False once the sink needs no more of this file's bytes: a producer
    // may then stop making them, and what it still hands on is ignored.
    virtual bool wants_more() const = 0;
    // The pieces it takes fastest: a writer hands it long runs in blocks
    // of this many bytes, at the offsets that are multiples of it. A power
    // of two, from a page to largest_block.
    virtual std::size_t block() const { return largest_block; }

protected:
    sink() = default;
    sink(const sink&) = default;
    sink& operator=(const sink&) = default;
    ~sink() = default;
};

} // namespace casegen
