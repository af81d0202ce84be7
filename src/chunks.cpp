// The chunk pipeline: chunks formatted on worker threads, written in order.

#include "chunks.hpp"

#include "system.hpp"
#include "writer.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

namespace casegen {

namespace {

// The ring, kept from one large case to the next: allocating it again for
// every case would cost page faults each time. It is not touched here: its
// pages are first touched where the chunks are first formatted into them,
// mostly by the worker, while the writing thread writes. Touching them up
// front cost that thread 2-3 ms of a case it writes in 35.
char* kept_ring(std::size_t size)
{
    static sys::pages kept;
    static std::size_t kept_size = 0;
    if (kept_size >= size)
        return kept.get();
    // Allocated before the old ring goes, so that a failure leaves it as it
    // was.
    sys::pages data(sys::allocate_pages(size));
    if (!data)
        throw std::bad_alloc();
    kept = std::move(data);
    kept_size = size;
    return kept.get();
}

// Each chunk's text is placed in a ring of bytes right after the one before,
// at the ring offset that is its file offset modulo the ring's size, and the
// writing thread writes the writer's blocks straight from the ring: no copy,
// and every write a block at a multiple of its size, from page-aligned
// memory. Whoever is free formats the next chunk, in place, once the ones
// before it are placed: a worker, or the writing thread itself while it has
// no block to write. No chunk is formatted ahead of its place: it would have
// to be copied in when its turn came, and the worker, which formats a chunk
// in half the time the writing thread takes to write it or less, needs no
// head start; so workers beyond the first only take turns.
class pipeline {
public:
    pipeline(writer& out, std::uint64_t count, std::size_t room, const chunk_format& format)
        : out_(out), count_(count), room_(room), format_(format),
          size_((room / writer::block + spare_blocks) * writer::block),
          // Past the end, room for a chunk that runs over it.
          ring_(kept_ring(size_ + room))
    {
        // The text goes on where the file stands, so that a block's place in
        // the ring and in the file agree.
        out.flush();
        written_ = out.offset();
        const std::string_view rest = out.release();
        const auto o = static_cast<std::size_t>(written_ % size_);
        const std::size_t first = std::min(rest.size(), size_ - o);
        std::memcpy(ring_ + o, rest.data(), first);
        std::memcpy(ring_, rest.data() + first, rest.size() - first);
        placed_ = written_ + rest.size();
    }

    pipeline(const pipeline&) = delete;
    pipeline& operator=(const pipeline&) = delete;

    // Also on the way out of a failed write: the workers must not outlive it.
    ~pipeline() { stop(); }

    // Starts up to `workers` workers, as many as memory and the system's
    // thread limit allow.
    void start(unsigned workers, const thread_start& start)
    {
        try {
            threads_.reserve(workers);
            for (unsigned t = 0; t < workers; ++t)
                threads_.push_back(start([this] { work(); }));
        } catch (const std::system_error&) {
            // As many workers as could start.
        } catch (const std::bad_alloc&) {
        }
    }

    // Stops early once the writer's sink wants no more; the workers stop
    // with the pipeline.
    void write()
    {
        std::unique_lock lock(mutex_);
        while (out_.wants_more()) {
            if (error_)
                std::rethrow_exception(error_);
            const std::uint64_t boundary = (written_ / writer::block + 1) * writer::block;
            if (placed_ < boundary && placed_chunks_ < count_) {
                // Less than a block to write: the next chunk fits, and this
                // thread formats it unless a worker already does.
                if (!format_next(lock))
                    changed_.wait(lock);
                continue;
            }
            const std::uint64_t end = std::min(boundary, placed_);
            if (end == written_)
                return;
            lock.unlock();
            out_.put({ring_ + written_ % size_, static_cast<std::size_t>(end - written_)});
            lock.lock();
            written_ = end;
            // A worker waiting for room is woken once half the ring is free,
            // not after every block: each wake costs this thread a system
            // call, and a worker woken with the room for one chunk only
            // would wait again after it.
            if (size_ - (placed_ - written_) >= std::max(size_ / 2, room_))
                wake(lock);
        }
    }

private:
    // The ring holds the block being written, whole, and beyond it at least
    // a chunk's room (at most room / block + 1 blocks) wherever the chunk
    // starts: so the chunk that comes next always fits once the writing
    // thread has written up to its block, and the writing thread, which
    // formats it itself whenever no worker does, can always go on. That
    // takes room / block + 2 blocks; the two more let a worker format while
    // a block is being written.
    static constexpr std::size_t spare_blocks = 4;
    static_assert(spare_blocks >= 2);

    bool fits(std::size_t n) const { return placed_ + n - written_ <= size_; }

    // Formats the chunk that comes next, in place, with the lock held, if it
    // fits and no other thread formats it. False if there is nothing to do
    // now. A failure is handed to the writing thread, which reports it.
    bool format_next(std::unique_lock<std::mutex>& lock)
    {
        if (next_ >= count_ || next_ != placed_chunks_ || !fits(room_) || error_)
            return false;
        const std::uint64_t j = next_++;
        const auto o = static_cast<std::size_t>(placed_ % size_);
        lock.unlock();
        std::exception_ptr error;
        std::size_t n = 0;
        try {
            n = format_(j, ring_ + o);
            // What ran past the end belongs at the start.
            if (o + n > size_)
                std::memcpy(ring_, ring_ + size_, o + n - size_);
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        if (error) {
            if (!error_)
                error_ = error;
        } else {
            placed_ += n;
            ++placed_chunks_;
        }
        wake(lock);
        return true;
    }

    // Wakes the threads that wait, with the lock let go: a thread woken
    // while this one holds it would only wait again, for the lock, and
    // cost this thread a second wake when it lets go.
    void wake(std::unique_lock<std::mutex>& lock)
    {
        lock.unlock();
        changed_.notify_all();
        lock.lock();
    }

    void work()
    {
        std::unique_lock lock(mutex_);
        while (!stopping_ && !error_ && next_ < count_)
            if (!format_next(lock))
                changed_.wait(lock);
    }

    void stop()
    {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        for (auto& t : threads_)
            t.join();
        threads_.clear();
    }

    writer& out_;
    const std::uint64_t count_;
    const std::size_t room_;
    const chunk_format& format_;
    const std::size_t size_; // the ring's, a multiple of the block
    char* const ring_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t next_ = 0;          // the next chunk to format
    std::uint64_t placed_chunks_ = 0; // chunks in the ring, in order
    std::uint64_t placed_ = 0;        // the file offset where they end
    std::uint64_t written_ = 0;       // the file offset written up to
    bool stopping_ = false;
    std::exception_ptr error_;
    std::vector<std::thread> threads_;
};

} // namespace

bool write_chunks(writer& out, std::uint64_t count, std::size_t room, unsigned workers,
                  const chunk_format& format, const thread_start& start)
{
    std::optional<pipeline> p;
    try {
        p.emplace(out, count, room, format);
    } catch (const std::bad_alloc&) {
        return false;
    }
    p->start(workers, start);
    p->write();
    return true;
}

bool worker_pays(std::chrono::steady_clock::duration format,
                 std::chrono::steady_clock::duration write)
{
    // The worker takes the formatting off the writing thread and costs it a
    // wake of the worker for every half ring written (a system call, 3-75 us
    // on a virtual machine). Where the formatting takes an eighth of the
    // writes' time or more, it saves more than that (with AVX-512 it takes
    // a fourth of a tmpfs write's time and half of an ext4 write's); on a
    // file system that much slower than the formatting, the most it could
    // save is lost in the writes' own variation.
    return 8 * format > write;
}

unsigned worker_count()
{
    // The writing thread is the limit, and one worker formats faster than
    // it writes; a second would only take turns with it. Asking for the
    // core count costs system calls, so it is asked once.
    static const unsigned workers = sys::usable_cores() > 1 ? 1 : 0;
    return workers;
}

} // namespace casegen
