// The chunk pipeline: a long run of output formatted on worker threads.

#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>

namespace casegen {

class writer;

// Formats a long run of output on worker threads, chunk by chunk, and writes
// the chunks in order, so the bytes are those of a sequential run. The
// writing thread formats the next chunk itself whenever it has nothing to
// write and no worker formats that chunk, so the workers are a speed measure
// alone: those that cannot be started (a thread or memory limit) are done
// without, down to none. Chunks are formatted one at a time, each in its
// place, so a second worker only takes turns with the first.
//
// format(j, buf) fills buf, which holds `room` bytes, with chunk j and
// returns how many bytes it wrote. It is called from any of those threads
// and must depend on j alone; what it throws reaches the caller.
// start(work) starts a thread that runs work. False, with nothing written,
// if there is not even the memory for the ring. Once the writer's sink
// wants no more, no further block is written.
using chunk_format = std::function<std::size_t(std::uint64_t, char*)>;
using thread_start = std::function<std::thread(std::function<void()>)>;
bool write_chunks(writer& out, std::uint64_t count, std::size_t room, unsigned workers,
                  const chunk_format& format, const thread_start& start);

// Whether a worker pays for the rest of a long run, from the time the
// writing thread took to format and to write its first part alone.
bool worker_pays(std::chrono::steady_clock::duration format,
                 std::chrono::steady_clock::duration write);

// Workers worth starting on this machine: none on a single core, else one.
unsigned worker_count();

} // namespace casegen
