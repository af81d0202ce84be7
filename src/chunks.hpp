#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

class writer;

// Formats a long run of output on worker threads, chunk by chunk, and writes
// the chunks in order, so the bytes are those of a sequential run. The
// writing thread formats a chunk itself whenever the next one to write is
// not ready yet.
//
// format(j, buf) fills buf, which holds `room` bytes, with chunk j and
// returns how many bytes it wrote. It is called from any of those threads
// and must depend on j alone.
void write_chunks(writer& out, std::uint64_t count, std::size_t room, unsigned workers,
                  const std::function<std::size_t(std::uint64_t, char*)>& format);

// Workers worth starting on this machine: none on a single core.
unsigned worker_count();
