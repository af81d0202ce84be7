// The chunk pipeline: chunks formatted on worker threads, written in order.

#include "chunks.hpp"

#include "system.hpp"
#include "writer.hpp"

#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <vector>

namespace casegen {

namespace {

// The slots' memory, kept from one large case to the next: allocating and
// first touching it again for every case would cost page faults each time.
// Only the writing thread asks for it, between cases' pipelines.
char* slot_memory(std::size_t k, std::size_t room)
{
    struct block {
        std::unique_ptr<char[]> data;
        std::size_t size;
    };
    static std::vector<block> pool;
    if (k < pool.size() && pool[k].size >= room)
        return pool[k].data.get();
    if (k >= pool.size())
        pool.resize(k + 1);
    // Allocated before the old block goes, so that a failure leaves the
    // pool as it was.
    std::unique_ptr<char[]> data(new char[room]);
    std::memset(data.get(), 0, room);
    pool[k] = {std::move(data), room};
    return pool[k].data.get();
}

// Chunks are formatted into a ring of slots, chunk j into slot j % slots, and
// written from there in order. Whoever is free takes the next chunk whose
// slot has been written out: a worker, or the writing thread itself while the
// chunk it is to write next is not ready. So the writing thread never idles
// while there is work, and a single worker already doubles the pace.
class pipeline {
public:
    pipeline(std::uint64_t count, std::size_t room, const chunk_format& format)
        : count_(count), room_(room), format_(format)
    {
        add_slots(2);
    }

    pipeline(const pipeline&) = delete;
    pipeline& operator=(const pipeline&) = delete;

    // Also on the way out of a failed write: the workers must not outlive it.
    ~pipeline() { stop(); }

    // Starts up to `workers` workers, each with two slots of its own, as
    // many as memory and the system's thread limit allow. All slots come
    // first: the ring must not change once a worker takes from it.
    void start(unsigned workers, const thread_start& start)
    {
        unsigned affordable = 0;
        try {
            for (; affordable < workers; ++affordable)
                add_slots(2);
        } catch (const std::bad_alloc&) {
            // As many workers as have their slots.
        }
        try {
            threads_.reserve(affordable);
        } catch (const std::bad_alloc&) {
            return;
        }
        for (unsigned t = 0; t < affordable; ++t) {
            try {
                threads_.push_back(start([this] { work(); }));
            } catch (const std::system_error&) {
                return;
            } catch (const std::bad_alloc&) {
                return;
            }
        }
    }

    // Stops early when the writer wants no more (a comparison has found its
    // difference); the workers stop with the pipeline.
    void write(writer& out)
    {
        for (std::uint64_t j = 0; j < count_ && !out.settled(); ++j) {
            slot& s = slot_of(j);
            {
                std::unique_lock lock(mutex_);
                while (!s.ready && !error_) {
                    if (claimable())
                        format(lock);
                    else
                        changed_.wait(lock);
                }
                if (error_)
                    std::rethrow_exception(error_);
            }
            out.put({s.data, s.size});
            {
                const std::lock_guard lock(mutex_);
                s.ready = false;
                written_ = j + 1;
            }
            changed_.notify_all();
        }
    }

private:
    struct slot {
        char* data = nullptr;
        std::size_t size = 0;
        bool ready = false;
    };

    // Only before the workers start.
    void add_slots(std::size_t n)
    {
        for (std::size_t k = 0; k < n; ++k)
            slots_.push_back({slot_memory(slots_.size(), room_)});
    }

    slot& slot_of(std::uint64_t j) { return slots_[static_cast<std::size_t>(j % slots_.size())]; }

    bool claimable() const { return next_ < count_ && next_ < written_ + slots_.size(); }

    // Takes the next chunk and formats it with the lock released. A failure
    // on a worker is handed to the writing thread, which reports it.
    void format(std::unique_lock<std::mutex>& lock)
    {
        const std::uint64_t j = next_++;
        slot& s = slot_of(j);
        lock.unlock();
        std::exception_ptr error;
        try {
            s.size = format_(j, s.data);
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        if (error && !error_)
            error_ = error;
        s.ready = !error;
        changed_.notify_all();
    }

    void work()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock,
                          [&] { return stopping_ || error_ || next_ >= count_ || claimable(); });
            if (stopping_ || error_ || next_ >= count_)
                return;
            format(lock);
        }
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

    const std::uint64_t count_;
    const std::size_t room_;
    const chunk_format& format_;
    std::vector<slot> slots_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t next_ = 0;    // the next chunk to take
    std::uint64_t written_ = 0; // chunks written out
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
        p.emplace(count, room, format);
    } catch (const std::bad_alloc&) {
        return false;
    }
    p->start(workers, start);
    p->write(out);
    return true;
}

unsigned worker_count()
{
    // The writing thread is the limit, and one worker formats faster than it
    // writes: a second only adds chunks made in yet another core's cache,
    // which the write then copies from afar. Asking for the core count costs
    // system calls, so it is asked once.
    static const unsigned workers = sys::usable_cores() > 1 ? 1 : 0;
    return workers;
}

} // namespace casegen
