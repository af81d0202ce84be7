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

// The memory of the pipeline, in places kept from one large case to the
// next: allocating it again for every case would cost page faults each
// time. It is not touched here: its pages are first touched where the
// chunks are first formatted into them, mostly by the worker, while the
// writing thread writes. Touching them up front cost that thread 2-3 ms of
// a case it writes in 35.
enum class place : std::size_t { ring, writing_thread, first_worker };

place worker_place(unsigned t)
{
    return static_cast<place>(static_cast<std::size_t>(place::first_worker) + t);
}

// Only the writing thread asks for memory, also while the workers it has
// started run: a larger pool moves the handles, never the memory they hold.
char* kept_memory(place where, std::size_t size)
{
    struct kept {
        sys::pages data;
        std::size_t size;
    };
    static std::vector<kept> pool;
    const auto k = static_cast<std::size_t>(where);
    if (k < pool.size() && pool[k].size >= size)
        return pool[k].data.get();
    if (k >= pool.size())
        pool.resize(k + 1);
    // Allocated before the old block goes, so that a failure leaves the
    // pool as it was.
    sys::pages data(sys::allocate_pages(size));
    if (!data)
        throw std::bad_alloc();
    pool[k] = {std::move(data), size};
    return pool[k].data.get();
}

// Each chunk's text is placed in a ring of bytes right after the one before,
// at the ring offset that is its file offset modulo the ring's size, and the
// writing thread writes the writer's blocks straight from the ring: no copy
// on the writing thread, and every write a block at a multiple of its size,
// from page-aligned memory. Whoever is free formats the next chunk: a
// worker, or the writing thread itself while it has no block to write. The
// chunk that comes next is formatted in place; one formatted ahead of that
// (its place is not known until the chunks before it are done) goes into its
// formatter's slot first and is copied into the ring when its turn comes.
class pipeline {
public:
    pipeline(writer& out, std::uint64_t count, std::size_t room, const chunk_format& format)
        : out_(out), count_(count), room_(room), format_(format),
          size_((room / writer::block + spare_blocks) * writer::block),
          // Past the end, room for a chunk that runs over it.
          ring_(kept_memory(place::ring, size_ + room)),
          // The writing thread's slot.
          own_{kept_memory(place::writing_thread, room)}
    {
        // The text goes on where the file stands, so that a block's place in
        // the ring and in the file agree.
        out.flush();
        written_ = out.offset();
        const std::string_view rest = out.release();
        place(written_, rest.data(), rest.size());
        placed_ = written_ + rest.size();
    }

    pipeline(const pipeline&) = delete;
    pipeline& operator=(const pipeline&) = delete;

    // Also on the way out of a failed write: the workers must not outlive it.
    ~pipeline() { stop(); }

    // Starts up to `workers` workers, each with a slot of its own, as many
    // as memory and the system's thread limit allow.
    void start(unsigned workers, const thread_start& start)
    {
        try {
            threads_.reserve(workers);
            for (unsigned t = 0; t < workers; ++t) {
                slot own{kept_memory(worker_place(t), room_)};
                threads_.push_back(start([this, own] { work(own); }));
            }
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
                if (!work_once(lock, own_))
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
            changed_.notify_all();
        }
    }

private:
    // The ring holds the block being written, whole, and beyond it at least
    // a chunk's room (at most room / block + 1 blocks) wherever the chunk
    // starts: so the chunk that comes next always fits once the writing
    // thread has written up to its block, and the writing thread, which
    // formats a chunk itself whenever none fits or is ready, can always go
    // on. That takes room / block + 2 blocks; the two more let a worker
    // place its chunk while a block is being written, so that a formatter
    // seldom waits for the writing thread.
    static constexpr std::size_t spare_blocks = 4;

    struct slot {
        char* data = nullptr;
        std::uint64_t chunk = 0;
        std::size_t size = 0;
        bool held = false;
    };

    bool fits(std::size_t n) const { return placed_ + n - written_ <= size_; }

    // Copies n bytes to the ring at file offset `at`, going on at its start
    // where they run past its end.
    void place(std::uint64_t at, const char* p, std::size_t n)
    {
        const auto o = static_cast<std::size_t>(at % size_);
        const std::size_t first = std::min(n, size_ - o);
        std::memcpy(ring_ + o, p, first);
        std::memcpy(ring_, p + first, n - first);
    }

    // One piece of work for a formatter whose slot is `own`, with the lock
    // held: places the chunk the slot holds once it comes next and fits, or
    // formats the next chunk. False if there is nothing it can do now. A
    // failure is handed to the writing thread, which reports it.
    bool work_once(std::unique_lock<std::mutex>& lock, slot& own)
    {
        const std::uint64_t at = placed_;
        if (own.held) {
            if (own.chunk != placed_chunks_ || !fits(own.size))
                return false;
            lock.unlock();
            place(at, own.data, own.size);
            lock.lock();
            own.held = false;
            advance(own.size);
            return true;
        }
        if (next_ >= count_ || error_)
            return false;
        const std::uint64_t j = next_++;
        const bool in_place = j == placed_chunks_ && fits(room_);
        lock.unlock();
        std::exception_ptr error;
        std::size_t n = 0;
        try {
            if (in_place) {
                const auto o = static_cast<std::size_t>(at % size_);
                n = format_(j, ring_ + o);
                // What ran past the end belongs at the start.
                if (o + n > size_)
                    std::memcpy(ring_, ring_ + size_, o + n - size_);
            } else {
                n = format_(j, own.data);
            }
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        if (error) {
            if (!error_)
                error_ = error;
            changed_.notify_all();
        } else if (in_place) {
            advance(n);
        } else {
            own.chunk = j;
            own.size = n;
            own.held = true;
        }
        return true;
    }

    void advance(std::size_t n)
    {
        placed_ += n;
        ++placed_chunks_;
        changed_.notify_all();
    }

    void work(slot own)
    {
        std::unique_lock lock(mutex_);
        while (!stopping_ && !error_ && (next_ < count_ || own.held))
            if (!work_once(lock, own))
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
    slot own_; // the writing thread's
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
    // wake of the worker for each block (10-15 us) and, between cores that
    // share little cache, some of each write's speed. Where the formatting
    // takes an eighth of the writes' time or more, it saves more than that
    // (with AVX-512, a fourth of a tmpfs write's time and half of an ext4
    // write's); on a file system that much slower than the formatting, the
    // most it could save is lost in the writes' own variation.
    return 8 * format > write;
}

unsigned worker_count()
{
    // The writing thread is the limit, and one worker formats faster than
    // it writes; a second would only format chunks ahead of their place,
    // into its slot, and copy them into the ring from yet another core.
    // Asking for the core count costs system calls, so it is asked once.
    static const unsigned workers = sys::usable_cores() > 1 ? 1 : 0;
    return workers;
}

} // namespace casegen
