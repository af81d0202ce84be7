#include "chunks.hpp"

#include "failure.hpp"
#include "signals.hpp"
#include "writer.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#ifdef __linux__
#include <sched.h>
#endif

namespace {

// Chunks are formatted into a ring of slots, chunk j into slot j % slots, and
// written from there in order. Whoever is free takes the next chunk whose
// slot has been written out: a worker, or the writing thread itself while the
// chunk it is to write next is not ready. So the writing thread never idles
// while there is work, and a single worker already doubles the pace.
class pipeline {
public:
    pipeline(std::uint64_t count, std::size_t room, unsigned workers,
             const std::function<std::size_t(std::uint64_t, char*)>& format)
        : count_(count), format_(format), slots_(std::size_t{2} * (workers + 1))
    {
        for (auto& s : slots_)
            s.data.reset(new char[room]);
        try {
            with_interrupts_blocked([&] {
                for (unsigned t = 0; t < workers; ++t)
                    threads_.emplace_back([this] { work(); });
            });
        } catch (const std::system_error& e) {
            stop();
            throw failure(std::string("cannot start a thread: ") + e.what());
        } catch (...) {
            // Threads already started must be joined before they are destroyed.
            stop();
            throw;
        }
    }

    pipeline(const pipeline&) = delete;
    pipeline& operator=(const pipeline&) = delete;

    // Also on the way out of a failed write: the workers must not outlive it.
    ~pipeline() { stop(); }

    void write(writer& out)
    {
        for (std::uint64_t j = 0; j < count_; ++j) {
            slot& s = slot_of(j);
            {
                std::unique_lock lock(mutex_);
                while (!s.ready) {
                    if (claimable())
                        format(lock);
                    else
                        changed_.wait(lock);
                }
            }
            out.put({s.data.get(), s.size});
            {
                std::lock_guard lock(mutex_);
                s.ready = false;
                written_ = j + 1;
            }
            changed_.notify_all();
        }
    }

private:
    struct slot {
        std::unique_ptr<char[]> data;
        std::size_t size = 0;
        bool ready = false;
    };

    slot& slot_of(std::uint64_t j) { return slots_[static_cast<std::size_t>(j % slots_.size())]; }

    bool claimable() const { return next_ < count_ && next_ < written_ + slots_.size(); }

    // Takes the next chunk and formats it with the lock released.
    void format(std::unique_lock<std::mutex>& lock)
    {
        const std::uint64_t j = next_++;
        slot& s = slot_of(j);
        lock.unlock();
        s.size = format_(j, s.data.get());
        lock.lock();
        s.ready = true;
        changed_.notify_all();
    }

    void work()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return stopping_ || next_ >= count_ || claimable(); });
            if (stopping_ || next_ >= count_)
                return;
            format(lock);
        }
    }

    void stop()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        for (auto& t : threads_)
            t.join();
        threads_.clear();
    }

    const std::uint64_t count_;
    const std::function<std::size_t(std::uint64_t, char*)>& format_;
    std::vector<slot> slots_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t next_ = 0;    // the next chunk to take
    std::uint64_t written_ = 0; // chunks written out
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

} // namespace

void write_chunks(writer& out, std::uint64_t count, std::size_t room, unsigned workers,
                  const std::function<std::size_t(std::uint64_t, char*)>& format)
{
    pipeline p(count, room, workers, format);
    p.write(out);
}

namespace {

// The cores this process may run on: on Linux those of its affinity mask
// (taskset, a container's cpuset), elsewhere all of them.
unsigned usable_cores()
{
#ifdef __linux__
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
#endif
    return std::thread::hardware_concurrency();
}

} // namespace

unsigned worker_count()
{
    // The writing thread is the limit: with two workers beside it, more only
    // wait. Asking for the core count costs system calls, so it is asked once.
    static const unsigned workers = [] {
        const unsigned cores = usable_cores();
        return cores == 1 ? 0u : cores == 2 ? 1u : 2u;
    }();
    return workers;
}
