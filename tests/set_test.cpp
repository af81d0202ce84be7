// A set whose sizes come from a file, written side by side on the cores the
// run may use: every file is as a run one case at a time writes it, and a
// run that stops leaves what one at a time would, the cases from the first
// up to the one before the first that is not complete, and nothing of any
// later case, even one that was complete.

#include "program_harness.hpp"
#include "same_bytes.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

using namespace program_harness;

// How many cores a run is held to, the first of those the test may use.
struct cores {
    const char* name;
    unsigned count;
};

void PrintTo(const cores& c, std::ostream* os) { *os << c.name; }

// One core is the run one case at a time; eight are more than the cases of
// most sets here.
const cores core_counts[] = {
    {"OneCore", 1},
    {"TwoCores", 2},
    {"ThreeCores", 3},
    {"EightCores", 8},
};

// The first `count` cores of this process's mask, as taskset lists them;
// empty where the mask has fewer. Within the mask, so that a test held to
// some cores keeps its runs there.
std::string first_cores(unsigned count)
{
    cpu_set_t mask;
    if (::sched_getaffinity(0, sizeof mask, &mask) != 0)
        return {};
    std::string list;
    for (std::size_t cpu = 0; cpu < CPU_SETSIZE && count > 0; ++cpu)
        if (CPU_ISSET(cpu, &mask)) {
            if (!list.empty())
                list += ',';
            list += std::to_string(cpu);
            --count;
        }
    return count == 0 ? list : std::string();
}

class SideBySide : public build_and_row<cores> {
protected:
    void SetUp() override
    {
        casegen_base::SetUp();
        if (IsSkipped())
            return;
        if (!std::filesystem::exists("/usr/bin/taskset"))
            GTEST_SKIP() << "taskset (util-linux) is not on this machine";
        // As many of the row's cases at once as it names, on the cores
        // there are: fewer than the row still runs its cases side by side.
        for (unsigned count = std::get<1>(GetParam()).count; list_.empty() && count > 0; --count)
            list_ = first_cores(count);
        if (list_.empty())
            GTEST_SKIP() << "this process's cores cannot be read";
    }

    // The build held to the row's cores, as many cases at once, with the
    // arguments after it; the command's leading NAME=value words stay in
    // front, as its environment.
    std::vector<std::string> held(const std::vector<std::string>& args) const
    {
        std::vector<std::string> argv = build().command;
        const auto program = std::find_if_not(argv.begin(), argv.end(), is_assignment);
        argv.insert(program, {"/usr/bin/taskset", "-c", list_});
        argv.insert(argv.end(), {"-j", std::to_string(std::get<1>(GetParam()).count)});
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }

    // Runs the build on the sizes from a file in the directory, `at`.
    outcome run_on_file(const std::string& sizes, const std::vector<std::string>& args = {},
                        const std::filesystem::path& at = {})
    {
        const std::filesystem::path where = at.empty() ? dir.path() : at;
        write_sizes(where, sizes);
        auto all = args;
        all.emplace_back("sizes.txt");
        return run_program(held(all), where.string(), "");
    }

    static void write_sizes(const std::filesystem::path& where, const std::string& sizes)
    {
        std::ofstream(where / "sizes.txt", std::ios::binary) << sizes;
    }

    // What the directory holds, but the sizes file.
    static files left_in(const std::filesystem::path& where)
    {
        files all = files_in(where);
        all.erase("sizes.txt");
        return all;
    }

    std::string list_; // the row's cores, for taskset

    // Whether the files are the first cases of the set, complete, and
    // nothing else: the cases up to `last`, told by the failure's message.
    void expect_cases_up_to(const files& left, std::int64_t n,
                            const std::vector<std::int64_t>& sizes, std::int64_t last) const
    {
        EXPECT_TRUE(same_files(left, expected(n, sizes, last)));
    }
};

// The sets: every family, large cases beside small ones, more cases than
// cores, cases of zero and below, and the chosen cases alone.
struct set_row {
    const char* name;
    std::int64_t n;
    std::vector<std::int64_t> sizes;
    std::vector<std::string> args = {};
};

const set_row sets[] = {
    {"OneOfEach", 1, {3, chunked, 50000}},
    {"Checked", 2, checked_sizes},
    {"ManySmall", 5, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
    {"LargeLast", 3, {1, 2, 300000, 4, 5, chunked, 7, 8, 400000}},
    {"ZeroAndBelow", 2, {0, -4, 5, 0, 3, -1}},
    {"Chosen", 3, {5, 300000, 7, chunked, 9, 10, 11, 12, 13}, {"--cases=2,4-5,9"}},
};

// The sizes of a set as its input: the count, then each.
std::string input_of(std::int64_t n, const std::vector<std::int64_t>& sizes)
{
    return std::to_string(n) + "\n" + join(sizes);
}

TEST_P(SideBySide, WritesTheFilesOfARunOneCaseAtATime)
{
    for (const set_row& s : sets) {
        SCOPED_TRACE(s.name);
        scratch here;
        expect_success(run_on_file(input_of(s.n, s.sizes), s.args, here.path()));
        files want = expected(s.n, s.sizes);
        if (!s.args.empty())
            std::erase_if(want, [](const auto& f) {
                const auto i = std::stoll(f.first.substr(1));
                return i != 2 && i != 4 && i != 5 && i != 9;
            });
        EXPECT_TRUE(same_files(left_in(here.path()), want));
    }
}

// The check's report, side by side, is the one of a check one case at a
// time, line for line: cases in order, the line break's hint on the first
// file it applies to, and each file of a case beyond the set.
TEST_P(SideBySide, ChecksAsARunOneCaseAtATimeDoes)
{
    const std::string input = input_of(2, checked_sizes);
    expect_success(run_on_file(input));
    dir.write(".2.in", dir.read(".2.in").substr(0, 100000));
    dir.write(".3.in", dir.read(".3.in") + "7");
    dir.write(".4.out", "1\r\n");
    std::filesystem::remove(dir.path() / ".5.in");
    dir.write(".6.in", "6\r\n5 5 5 5 6 5 \r\n");
    dir.write(".9.in", "stale\n");
    const outcome one_at_a_time = run_program(check_command(), dir.path().string(), input);
    EXPECT_EQ(one_at_a_time.status, 1) << one_at_a_time.error;
    const outcome side_by_side = run_on_file(input, {"--check"});
    EXPECT_EQ(side_by_side.status, 1) << side_by_side.error;
    EXPECT_EQ(side_by_side.output, one_at_a_time.output);
    EXPECT_EQ(side_by_side.error, one_at_a_time.error);
    EXPECT_NE(side_by_side.output.find(".9.in: not in the set"), std::string::npos);
}

// From a file, a size that cannot be read refuses the run before its first
// byte: an older set stays as it was, every file of it.
TEST_P(SideBySide, RefusesABadSizeBeforeItsFirstByte)
{
    dir.write(".1.in", "old\n");
    dir.write(".4.in", "old\n");
    dir.write(".4.out", "old answer\n");
    dir.write(".5.in", "another set's\n");
    const files before = left_in(dir.path());
    const outcome o = run_on_file("2\n5 " + chunked_text + "\n300000 x 6 7\n");
    expect_failure(o, "casegen: sizes.txt:3: cannot read the size of case 4: 'x' is not a number");
    EXPECT_TRUE(same_files(left_in(dir.path()), before));
}

// A failure that no plan sees (a random case that outgrows the file-size
// limit, though the least it takes fits) fails its case while the cases
// after it may already be complete: they go, the cases before it stay.
TEST_P(SideBySide, TakesBackTheCasesAfterOneThatFails)
{
    if (!build().posix)
        GTEST_SKIP() << "a file-size limit kills wine itself with SIGXFSZ before the write "
                        "can fail";
    const std::vector<std::int64_t> sizes = {1, 2, 3, 300000, 1, 2, 3, 4, 5};
    write_sizes(dir.path(), input_of(3, sizes));
    conditions how;
    how.file_size_limit = 1000000;
    const outcome o = run_program(held({"sizes.txt"}), dir.path().string(), "", how);
    expect_failure(o, "casegen: cannot write .4.in: File too large");
    EXPECT_TRUE(same_files(left_in(dir.path()), expected(3, sizes, 3)));
}

// The number of the case a failure's message names: "case 3", or a file's
// name such as ".3.in".
std::int64_t case_named(const std::string& message)
{
    const std::size_t file = message.find(": cannot write .");
    if (file != std::string::npos)
        return std::stoll(message.substr(file + 16));
    const std::size_t refused = message.find("casegen: case ");
    if (refused != std::string::npos)
        return std::stoll(message.substr(refused + 14));
    return -1;
}

// A file system that fills while several cases are being written, though
// the set's bytes fit it: each small file takes a page of its own. Whichever
// case the run stops at, what stays is the cases before it, complete, and
// nothing else.
TEST_P(SideBySide, LeavesTheCasesBeforeTheOneThatFillsTheFileSystem)
{
    const auto at = dir.path() / "small";
    std::filesystem::create_directory(at);
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can mount a small file system";
    if (::mount("casegen-test", at.c_str(), "tmpfs", 0, "size=3m") != 0)
        GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(errno);
    std::vector<std::int64_t> sizes(300, 5);
    sizes[0] = 300000;
    const outcome o = run_on_file(input_of(100, sizes), {}, at);
    const files left = left_in(at);
    (void)::umount(at.c_str());
    EXPECT_EQ(o.status, 1) << o.error;
    EXPECT_EQ(std::count(o.error.begin(), o.error.end(), '\n'), 1) << o.error;
    const std::int64_t failed = case_named(o.error);
    ASSERT_GE(failed, 2) << o.error;
    expect_cases_up_to(left, 100, sizes, failed - 1);
}

// A signal while the cases are being written side by side leaves the cases
// before the first one not yet complete, and nothing else.
TEST_P(SideBySide, LeavesOnlyCompleteCasesWhenInterrupted)
{
    if (!build().posix)
        GTEST_SKIP() << "this build has no POSIX signals";
    const std::vector<std::int64_t> sizes = {3, 4000000, 5, 6, 3000000, 8};
    write_sizes(dir.path(), input_of(2, sizes));
    for (int wait_ms : {0, 20, 60}) {
        SCOPED_TRACE(std::to_string(wait_ms) + " ms");
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            if (e.path().filename() != "sizes.txt")
                std::filesystem::remove(e.path());
        conditions how;
        process p(held({"sizes.txt"}), dir.path().string(), how);
        ASSERT_TRUE(appears(dir.path() / ".2.in"));
        std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
        p.signal(SIGTERM);
        const outcome o = p.finish();
        const files left = left_in(dir.path());
        if (o.status == 0) {
            EXPECT_TRUE(same_files(left, expected(2, sizes)));
            continue;
        }
        EXPECT_EQ(o.status, 128 + SIGTERM) << o.error;
        const auto cases = static_cast<std::int64_t>(left.size() / 2);
        EXPECT_TRUE(same_files(left, expected(2, sizes, cases)));
    }
}

INSTANTIATE_ON_EVERY_BUILD(SideBySide, core_counts);

} // namespace
