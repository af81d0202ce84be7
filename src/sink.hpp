// Where a writer's bytes go: a file, or a comparison with one.

#pragma once

#include <cstddef>

namespace casegen {

// The one interface a writer hands its bytes to, a file's in order.
class sink {
public:
    // The file's next n bytes. Throws failure.
    virtual void take(const char* p, std::size_t n) = 0;
    // False once the sink needs no more of this file's bytes: a producer
    // may then stop making them, and what it still hands on is ignored.
    virtual bool wants_more() const = 0;

protected:
    sink() = default;
    sink(const sink&) = default;
    sink& operator=(const sink&) = default;
    ~sink() = default;
};

} // namespace casegen
