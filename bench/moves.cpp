// What moving a file written under a temporary name over an older one of
// the same size costs the thread that moves it, by the way the older file
// goes: renamed over (its last name goes at the rename, and its pages with
// it), held open by another descriptor and closed on another thread, or
// swapped out with RENAME_EXCHANGE and unlinked on another thread. Run in
// the directory to measure, twice: the first run makes the older files.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// What the other thread is given to let go: a descriptor to close, or a
// name to unlink.
struct release {
    int fd = -1;
    std::string name;
};

class releaser {
public:
    releaser() : thread_([this] { loop(); }) {}
    releaser(const releaser&) = delete;
    releaser& operator=(const releaser&) = delete;
    ~releaser()
    {
        {
            const std::lock_guard<std::mutex> l(lock_);
            done_ = true;
        }
        woken_.notify_one();
        thread_.join();
    }
    void give(release r)
    {
        {
            const std::lock_guard<std::mutex> l(lock_);
            due_.push_back(std::move(r));
        }
        woken_.notify_one();
    }

private:
    void loop()
    {
        std::unique_lock<std::mutex> l(lock_);
        for (;;) {
            woken_.wait(l, [this] { return !due_.empty() || done_; });
            if (due_.empty())
                return;
            const release r = std::move(due_.front());
            due_.pop_front();
            l.unlock();
            if (r.fd >= 0)
                (void)::close(r.fd);
            else
                (void)::unlink(r.name.c_str());
            l.lock();
        }
    }

    std::mutex lock_;
    std::condition_variable woken_;
    std::deque<release> due_;
    bool done_ = false;
    std::thread thread_;
};

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Moves `from` over `to` the way asked; false on failure.
bool move(const std::string& how, const std::string& from, const std::string& to, releaser& r)
{
    if (how == "rename")
        return ::rename(from.c_str(), to.c_str()) == 0;
    if (how == "hold-path" || how == "hold-read") {
        const int old =
            ::open(to.c_str(), (how == "hold-path" ? O_PATH : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC);
        const bool moved = ::rename(from.c_str(), to.c_str()) == 0;
        if (old >= 0)
            r.give({old, {}});
        return moved;
    }
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0) {
        r.give({-1, from});
        return true;
    }
    return ::rename(from.c_str(), to.c_str()) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> ways = {"rename", "hold-path", "hold-read", "swap"};
    if (argc != 4 || std::find(ways.begin(), ways.end(), argv[1]) == ways.end()) {
        (void)std::fputs("usage: moves rename|hold-path|hold-read|swap COUNT MEGABYTES\n", stderr);
        return 2;
    }
    const std::string how = argv[1];
    const long count = std::strtol(argv[2], nullptr, 10);
    const long megabytes = std::strtol(argv[3], nullptr, 10);
    const std::vector<char> block(std::size_t{1} << 20, '7');
    double moving = 0;
    const double start = now();
    {
        releaser r;
        for (long i = 0; i < count; ++i) {
            const std::string name = "." + std::to_string(i) + ".in";
            const std::string temporary = ".moving-" + std::to_string(i);
            const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0) {
                std::perror(temporary.c_str());
                return 1;
            }
            for (long k = 0; k < megabytes; ++k)
                if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) {
                    std::perror(temporary.c_str());
                    return 1;
                }
            if (::close(fd) != 0) {
                std::perror(temporary.c_str());
                return 1;
            }
            const double before = now();
            if (!move(how, temporary, name, r)) {
                std::perror(name.c_str());
                return 1;
            }
            moving += now() - before;
        }
    }
    std::printf("%s: %.3f s in all, %.3f s in the moves\n", how.c_str(), now() - start, moving);
    return 0;
}
