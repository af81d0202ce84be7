// Makes each system call of the writer fail in turn, through its seam, and
// checks after every one that the run stops with a failure naming the file
// and leaves exactly the complete cases written before it; a case short of
// a descriptor side by side, which tells what it removed as one at a time
// does; and each call of a check in turn, which must then stop with a
// failure, never a verdict.

#include "compare.hpp"
#include "failure.hpp"
#include "families.hpp"
#include "reference.hpp"
#include "replaced.hpp"
#include "run.hpp"
#include "same_bytes.hpp"
#include "scratch.hpp"
#include "writer.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace casegen;

struct call {
    std::string what; // "create", "write", "open", "read" or "close"
    std::string file;
};

// How the call that fails does it.
enum class misstep {
    error,       // -1 and EIO
    nothing,     // a write that writes nothing and says so, as no system should
    would_block, // a write that fails with EAGAIN, as on a non-blocking file
};

// The calls of a seam, noted in turn; the one numbered fail_at (from 1)
// fails, with EIO unless told otherwise. Both seams note theirs here, one
// test at a time.
struct calls_log {
    static inline std::vector<call> log;
    static inline std::map<int, std::string> names;
    static inline std::size_t fail_at = 0;
    static inline misstep how = misstep::error;
    // A file whose every create fails for want of a descriptor; none if
    // empty.
    static inline std::string lacking;

    static void reset(std::size_t fail, misstep way = misstep::error)
    {
        log.clear();
        names.clear();
        fail_at = fail;
        how = way;
        lacking.clear();
    }

    static bool fails(const std::string& what, const std::string& file)
    {
        log.push_back({what, file});
        if (log.size() != fail_at)
            return false;
        errno = EIO;
        return true;
    }

    // Opens through `open` unless this call is to fail, and notes the name.
    template <typename opener> static int opened(const char* what, const char* name, opener open)
    {
        if (fails(what, name))
            return -1;
        const int fd = open(name);
        names[fd] = name;
        return fd;
    }

    template <typename closer> static int closed(int fd, closer close)
    {
        const bool fail = fails("close", names[fd]);
        close(fd);
        return fail ? -1 : 0;
    }
};

// Passes the writer's calls on to the real ones through the log.
struct recorder : calls_log {
    static inline const file_calls real = writer_calls;

    static int create(const char* name, casegen::sys::created& found)
    {
        if (lacking == name) {
            errno = EMFILE;
            return -1;
        }
        return opened("create", name, [&](const char* n) { return real.create(n, found); });
    }

    static long write(int fd, const char* p, unsigned n)
    {
        if (!fails("write", names[fd]))
            return real.write(fd, p, n);
        if (how == misstep::nothing)
            return 0;
        if (how == misstep::would_block)
            errno = EAGAIN;
        return -1;
    }

    static int close(int fd) { return closed(fd, real.close); }

    static bool id(int fd, sys::file_id& id) { return !fails("id", names[fd]) && real.id(fd, id); }
};

// Passes a check's calls on to the real ones through the log.
struct reading : calls_log {
    static inline const read_calls real = comparison_calls;

    static int open(const char* name) { return opened("open", name, real.open); }

    static long read(int fd, char* p, unsigned n)
    {
        return fails("read", names[fd]) ? -1 : real.read(fd, p, n);
    }

    static int close(int fd) { return closed(fd, real.close); }
};

// The calls counted here come in one order: the cases one at a time.
const run_options one_at_a_time = [] {
    run_options how;
    how.cores = 1;
    return how;
}();

class FailurePoints : public testing::Test {
protected:
    void SetUp() override
    {
        home_ = std::filesystem::current_path();
        input_.write("input", input_text);
    }

    void TearDown() override { std::filesystem::current_path(home_); }

    // Runs the generation in dir, failing call fail_at (0: none) as told;
    // returns the failure's text, empty if it succeeded.
    std::string run_in(const scratch& dir, std::size_t fail_at, misstep how = misstep::error)
    {
        return in_dir(dir, fail_at, how, [](int fd) {
            run(fd, "\n", one_at_a_time);
            return std::string();
        });
    }

    // Checks dir, failing call fail_at (0: none); the number of files that
    // differ, or the failure's text.
    std::string check_in(const scratch& dir, std::size_t fail_at)
    {
        return in_dir(dir, fail_at, misstep::error, [](int fd) {
            const check_ending c = check(fd, "\n", one_at_a_time);
            if (c.how != ending::done)
                return std::string("no memory to start");
            return std::to_string(c.differing) + " differ";
        });
    }

    // Runs the generation in dir as told, every create of the file
    // `lacking` failing for want of a descriptor; the failure's text.
    std::string run_lacking(const scratch& dir, const run_options& how, const std::string& lacking)
    {
        return in_dir(dir, 0, misstep::error, [&](int fd) {
            calls_log::lacking = lacking;
            run(fd, "\n", how);
            return std::string();
        });
    }

    // A small case, then a random case of many of the writer's blocks, then
    // one of several blocks of copies.
    const std::vector<std::int64_t> sizes = {5, (1 << 21) + 100003, 300000};
    const std::string input_text = "1 " + std::to_string(sizes[0]) + " " +
        std::to_string(sizes[1]) + " " + std::to_string(sizes[2]);

private:
    // What work gives for the input, in dir, or the text of its failure.
    template <typename work>
    std::string in_dir(const scratch& dir, std::size_t fail_at, misstep how, const work& w)
    {
        calls_log::reset(fail_at, how);
        std::filesystem::current_path(dir.path());
        const int fd = ::open(input_.file("input").c_str(), O_RDONLY);
        std::string what;
        try {
            what = w(fd);
        } catch (const failure& e) {
            what = e.what();
        }
        ::close(fd);
        std::filesystem::current_path(home_);
        return what;
    }

    const replaced<file_calls> writes_{
        writer_calls, {recorder::create, recorder::write, recorder::close, recorder::id}};
    const replaced<read_calls> reads_{comparison_calls,
                                      {reading::open, reading::read, reading::close}};
    std::filesystem::path home_;
    scratch input_;
};

// A file whose id cannot be read just after its create is told as one
// that could not be created.
const std::map<std::string, std::string> verbs = {{"create", "cannot create "},
                                                  {"id", "cannot create "},
                                                  {"write", "cannot write "},
                                                  {"close", "cannot close "}};

TEST_F(FailurePoints, EachCallOfTheWriter)
{
    scratch clean;
    ASSERT_EQ(run_in(clean, 0), "");
    const auto all = reference::files(1, sizes, "\n");
    ASSERT_TRUE(same_files(clean.contents(), all));
    const std::vector<call> calls = recorder::log;
    // The large files are written in several blocks each.
    ASSERT_GT(calls.size(), 20u);

    for (std::size_t k = 1; k <= calls.size(); ++k) {
        const call& c = calls[k - 1];
        SCOPED_TRACE("call " + std::to_string(k) + ": " + c.what + " " + c.file);
        scratch dir;
        EXPECT_EQ(run_in(dir, k), verbs.at(c.what) + c.file + ": " + std::strerror(EIO));
        const int failed_case = std::stoi(c.file.substr(1));
        auto left = all;
        std::erase_if(left,
                      [&](const auto& f) { return std::stoi(f.first.substr(1)) >= failed_case; });
        EXPECT_TRUE(same_files(dir.contents(), left));
    }
}

// A write that misbehaves without an error of its own: one that writes
// nothing must fail as a full disk does, never loop; one that would have had
// to wait is made again once the file is ready, and the run completes.
struct write_misstep {
    const char* name;
    misstep how;
    const char* reason; // after the file's name; none when the run completes
};

void PrintTo(const write_misstep& w, std::ostream* os) { *os << w.name; }

const write_misstep write_missteps[] = {
    {"WritesNothing", misstep::nothing, "No space left on device"},
    {"WouldBlock", misstep::would_block, nullptr},
};

class WriteMisstep : public FailurePoints, public testing::WithParamInterface<write_misstep> {};

TEST_P(WriteMisstep, AtEachWrite)
{
    const write_misstep& w = GetParam();
    scratch clean;
    ASSERT_EQ(run_in(clean, 0), "");
    const auto all = reference::files(1, sizes, "\n");
    const std::vector<call> calls = recorder::log;
    std::size_t writes = 0;
    for (std::size_t k = 1; k <= calls.size(); ++k) {
        const call& c = calls[k - 1];
        if (c.what != "write")
            continue;
        ++writes;
        SCOPED_TRACE("call " + std::to_string(k) + ": write " + c.file);
        scratch dir;
        const std::string what = run_in(dir, k, w.how);
        auto left = all;
        if (w.reason != nullptr) {
            EXPECT_EQ(what, "cannot write " + c.file + ": " + w.reason);
            const int failed_case = std::stoi(c.file.substr(1));
            std::erase_if(
                left, [&](const auto& f) { return std::stoi(f.first.substr(1)) >= failed_case; });
        } else {
            EXPECT_EQ(what, "");
        }
        EXPECT_TRUE(same_files(dir.contents(), left));
    }
    // The large files are written in several blocks each.
    EXPECT_GT(writes, 10u);
}

INSTANTIATE_TEST_SUITE_P(Writes, WriteMisstep, testing::ValuesIn(write_missteps),
                         [](const auto& info) { return std::string(info.param.name); });

// A case short of a descriptor for its answer file is done again alone.
// Its first try, its turn come and so at its names, removed the answer file
// that stood from before; the try alone no longer finds it, and the failure
// still tells it, as one at a time tells it.
TEST_F(FailurePoints, ACaseDoneAgainAloneTellsTheAnswerItsFirstTryRemoved)
{
    const std::string told = "cannot create .2.out: " + std::string(std::strerror(EMFILE)) +
        "\ncasegen: removed .2.out too, which stood from before: its input file was replaced";
    for (unsigned cores : {1u, 2u}) {
        SCOPED_TRACE(std::to_string(cores) + " cores");
        scratch dir;
        dir.write(".2.in", "older\n");
        dir.write(".2.out", "older answer\n");
        run_options how;
        how.cores = cores;
        how.cases = {{2, 2}};
        EXPECT_EQ(run_lacking(dir, how, ".2.out"), told);
        EXPECT_TRUE(dir.contents().empty());
    }
}

TEST_F(FailurePoints, EachCallOfACheck)
{
    scratch dir;
    for (const auto& [name, bytes] : reference::files(1, sizes, "\n"))
        dir.write(name, bytes);
    ASSERT_EQ(check_in(dir, 0), "0 differ");
    const std::vector<call> calls = reading::log;
    // The large files are read in several blocks each.
    ASSERT_GT(calls.size(), 20u);
    const std::map<std::string, std::string> reading_verbs = {
        {"open", "cannot read "}, {"read", "cannot read "}, {"close", "cannot close "}};
    for (std::size_t k = 1; k <= calls.size(); ++k) {
        const call& c = calls[k - 1];
        SCOPED_TRACE("call " + std::to_string(k) + ": " + c.what + " " + c.file);
        EXPECT_EQ(check_in(dir, k), reading_verbs.at(c.what) + c.file + ": " + std::strerror(EIO));
    }
}

} // namespace
