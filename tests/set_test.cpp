// A set whose sizes come from a file, written side by side on the cores the
// run may use: every file is as a run one case at a time writes it, and a
// run that stops leaves what one at a time would, the cases from the first
// up to the one before the first that is not complete, and nothing of any
// later case, even one that was complete.

#include "program_harness.hpp"
#include "same_bytes.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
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

// A run held to a row's cores: the row names how many.
template <typename row> class held_to_cores : public build_and_row<row> {
protected:
    void SetUp() override
    {
        casegen_base::SetUp();
        if (this->IsSkipped())
            return;
        if (!std::filesystem::exists("/usr/bin/taskset"))
            GTEST_SKIP() << "taskset (util-linux) is not on this machine";
        // As many of the row's cases at once as it names, on the cores
        // there are: fewer than the row still runs its cases side by side.
        for (unsigned count = std::get<1>(this->GetParam()).count; list_.empty() && count > 0;
             --count)
            list_ = first_cores(count);
        if (list_.empty())
            GTEST_SKIP() << "this process's cores cannot be read";
    }

    // The build held to the row's cores (or those listed), as many cases at
    // once as the row names, with the arguments after it, and the words of `as` (another user's,
    // say) in front of the program; the command's leading NAME=value words stay in front, as its
    // environment.
    std::vector<std::string> held(const std::vector<std::string>& args,
                                  const std::vector<std::string>& as = {},
                                  const std::string& cores = {}) const
    {
        std::vector<std::string> argv = this->build().command;
        auto program = std::find_if_not(argv.begin(), argv.end(), is_assignment);
        program = argv.insert(program, as.begin(), as.end());
        argv.insert(program, {"/usr/bin/taskset", "-c", cores.empty() ? list_ : cores});
        argv.insert(argv.end(), {"-j", std::to_string(std::get<1>(this->GetParam()).count)});
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }

    // The line break that the build does not write by default: an older
    // set written with it differs from the new one in every file.
    std::string other_newline() const
    {
        return this->nl() == "\n" ? "--newline=crlf" : "--newline=lf";
    }

    // Runs the build on the sizes from a file in the directory, `at`.
    outcome run_on_file(const std::string& sizes, const std::vector<std::string>& args = {},
                        const std::filesystem::path& at = {})
    {
        const std::filesystem::path where = at.empty() ? this->dir.path() : at;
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
        EXPECT_TRUE(same_files(left, this->expected(n, sizes, last)));
    }
};

class SideBySide : public held_to_cores<cores> {};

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

// Each set on each count of cores.
struct cores_and_set {
    std::string name;
    unsigned count;
    set_row set;
};

void PrintTo(const cores_and_set& r, std::ostream* os) { *os << r.name; }

std::vector<cores_and_set> cores_and_sets()
{
    std::vector<cores_and_set> rows;
    for (const cores& c : core_counts)
        for (const set_row& s : sets)
            rows.push_back({std::string(c.name) + s.name, c.count, s});
    return rows;
}

class SetSideBySide : public held_to_cores<cores_and_set> {};

TEST_P(SetSideBySide, WritesTheFilesOfARunOneCaseAtATime)
{
    const set_row& s = std::get<1>(GetParam()).set;
    expect_success(run_on_file(input_of(s.n, s.sizes), s.args));
    files want = expected(s.n, s.sizes);
    if (!s.args.empty())
        std::erase_if(want, [](const auto& f) {
            const auto i = std::stoll(f.first.substr(1));
            return i != 2 && i != 4 && i != 5 && i != 9;
        });
    EXPECT_TRUE(same_files(left_in(dir.path()), want));
}

INSTANTIATE_ON_EVERY_BUILD(SetSideBySide, cores_and_sets());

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

// A set stopped by SIGINT in its large case 3 leaves cases 1 and 2, as one
// at a time would; the setter makes case 3 smaller and goes on with
// --repair side by side, which removes a temporary file such as a killed
// run leaves, writes cases 3 to 6, each told once, in order, and leaves
// the first two's bytes and times as they were.
TEST_P(SideBySide, RepairGoesOnWhereAnInterruptionStopped)
{
    if (!build().posix)
        GTEST_SKIP() << "this build has no POSIX signals";
    // Bounded, should the interruption be lost, by a file-size limit above
    // the least its values take (60 MB), so that the plan takes it.
    std::vector<std::int64_t> sizes = {3, 4, 30000000, 5, 6, 7};
    write_sizes(dir.path(), input_of(2, sizes));
    conditions bounded;
    bounded.file_size_limit = 64ul << 20;
    // Constant cases: their files do not depend on the later sizes, which
    // would take a while to make here.
    const files first_two = expected(2, {sizes[0], sizes[1], 1, 1, 1, 1}, 2);
    process p(held({"sizes.txt"}), dir.path().string(), bounded);
    const auto written = [&] {
        std::uintmax_t bytes = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            if (e.is_regular_file() && e.path().filename() != "sizes.txt")
                bytes += e.file_size();
        return bytes;
    };
    // Cases 1 and 2 complete, beside case 3 under way: under load the run's
    // own thread may still be on them when case 3 has its first bytes.

    const auto first_two_done = [&] {
        return std::all_of(first_two.begin(), first_two.end(), [&](const auto& f) {
            return std::filesystem::exists(dir.path() / f.first) && dir.read(f.first) == f.second;
        });
    };
    for (int k = 0; k < 3000 && (written() < 4000000 || !first_two_done()); ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    p.signal(SIGINT);
    EXPECT_EQ(p.finish().status, 128 + SIGINT);
    ASSERT_TRUE(same_files(left_in(dir.path()), first_two));
    sizes[2] = 300000;
    write_sizes(dir.path(), input_of(2, sizes));
    dir.write(".casegen-out-zy", "partial");
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    for (const char* name : {".1.in", ".1.out", ".2.in", ".2.out"})
        std::filesystem::last_write_time(dir.path() / name, old);
    const outcome o = run_program(held({"--repair", "sizes.txt"}), dir.path().string(), "");
    EXPECT_EQ(o.status, 0) << o.error;
    EXPECT_EQ(o.output, "case 3: written\ncase 4: written\ncase 5: written\ncase 6: written\n");
    EXPECT_EQ(o.error,
              "casegen: removed the temporary files of an interrupted run: .casegen-out-zy\n");
    EXPECT_TRUE(same_files(left_in(dir.path()), expected(2, sizes)));
    for (const char* name : {".1.in", ".1.out", ".2.in", ".2.out"})
        EXPECT_EQ(std::filesystem::last_write_time(dir.path() / name), old) << name;
}

// What each entry of a directory is, as a run leaves it: its kind, mode,
// links and owner, whether it is the very file (by inode) that stood at the
// name before, by `before`, and its bytes.
using inodes = std::map<std::string, ino_t>;

files listed(const std::filesystem::path& where, const inodes& before = {})
{
    files all;
    for (const auto& e : std::filesystem::directory_iterator(where)) {
        const std::string name = e.path().filename().string();
        struct stat st {};
        if (::lstat(e.path().c_str(), &st) != 0)
            continue;
        const auto was = before.find(name);
        std::string line = S_ISREG(st.st_mode) ? "file" : S_ISDIR(st.st_mode) ? "dir" : "other";
        line += " mode " + std::to_string(st.st_mode & 07777) + " links " +
            std::to_string(st.st_nlink) + " owner " + std::to_string(st.st_uid) +
            (was != before.end() && was->second == st.st_ino ? " kept" : " new") + "\n";
        if (S_ISREG(st.st_mode)) {
            std::ifstream in(e.path(), std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            line += bytes.str();
        }
        all[name] = line;
    }
    return all;
}

inodes inodes_in(const std::filesystem::path& where)
{
    inodes all;
    for (const auto& e : std::filesystem::directory_iterator(where)) {
        struct stat st {};
        if (::lstat(e.path().c_str(), &st) == 0)
            all[e.path().filename().string()] = st.st_ino;
    }
    return all;
}

// An older set, of other sizes, draws and line breaks, whose first answer
// file's name a directory has taken, so that a run stops at case 1: its
// later files have modes and links of their own. Side by side, the cases
// written ahead of case 1 must leave them as one at a time does: as they
// were. (Small, so that the set is written side by side: over an older set
// of its own size, it is written one case at a time.)
TEST_P(SideBySide, LeavesTheOlderSetsLaterFilesAsOneAtATime)
{
    const std::string sizes = "1\n3000000 1000000 1000000\n";
    const auto older_set = [&](const std::filesystem::path& at) {
        write_sizes(at, "1\n30 10 10\n");
        expect_success(
            run_program(held({"--seed=7", other_newline(), "sizes.txt"}), at.string(), ""));
        write_sizes(at, sizes);
        std::filesystem::remove(at / ".1.out");
        std::filesystem::create_directory(at / ".1.out");
        std::filesystem::permissions(
            at / ".2.in", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        std::filesystem::create_hard_link(at / ".3.in", at / "link");
    };
    scratch alone;
    older_set(alone.path());
    const inodes alone_before = inodes_in(alone.path());
    const outcome one =
        run_program(held({"sizes.txt"}, {}, first_cores(1)), alone.path().string(), "");
    older_set(dir.path());
    const inodes before = inodes_in(dir.path());
    const outcome o = run_on_file(sizes);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.error, one.error);
    expect_failure(one, "casegen: cannot create .1.out: ");
    EXPECT_TRUE(same_files(listed(dir.path(), before), listed(alone.path(), alone_before)));
}

// The cases that a run interrupted at any moment leaves: those before the
// first that is not complete, new; that one's pair gone, or as it was; and
// every later file of the older set as it was, the same file. The older set
// is small, so that the set is written side by side.
TEST_P(SideBySide, LeavesTheOlderSetsLaterFilesWhenInterrupted)
{
    if (!build().posix)
        GTEST_SKIP() << "this build has no POSIX signals";
    const std::vector<std::int64_t> sizes = {3, 4000000, 5, 6, 3000000, 8};
    write_sizes(dir.path(), input_of(2, sizes));
    const files want = expected(2, sizes);
    int k = 0;
    for (int wait_ms : {0, 5, 20, 40, 80}) {
        const int sig = k++ % 2 == 0 ? SIGINT : SIGTERM;
        SCOPED_TRACE(std::to_string(wait_ms) + " ms, signal " + std::to_string(sig));
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            if (e.path().filename() != "sizes.txt")
                std::filesystem::remove(e.path());
        write_sizes(dir.path(), input_of(2, {3, 40, 5, 6, 30, 8}));
        expect_success(
            run_program(held({"--seed=7", other_newline(), "sizes.txt"}), dir.path().string(), ""));
        write_sizes(dir.path(), input_of(2, sizes));
        const files older = left_in(dir.path());
        const inodes before = inodes_in(dir.path());
        conditions how;
        process p(held({"sizes.txt"}), dir.path().string(), how);
        std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
        p.signal(sig);
        const outcome o = p.finish();
        const files left = left_in(dir.path());
        const inodes after = inodes_in(dir.path());
        if (o.status == 0) {
            EXPECT_TRUE(same_files(left, want));
            continue;
        }
        EXPECT_EQ(o.status, 128 + sig) << o.error;
        // The first case whose pair is not the new one.
        std::int64_t first = 1;
        const auto is_new = [&](std::int64_t i) {
            const auto written = [&](const char* kind) {
                const std::string name = "." + std::to_string(i) + kind;
                return left.contains(name) && left.at(name) == want.at(name);
            };
            return written(".in") && written(".out");
        };
        while (first <= 6 && is_new(first))
            ++first;
        files expect_left;
        for (std::int64_t i = 1; i <= 6; ++i)
            for (const char* kind : {".in", ".out"}) {
                const std::string name = "." + std::to_string(i) + kind;
                if (i < first)
                    expect_left[name] = want.at(name);
                else if (i > first || left.contains("." + std::to_string(i) + ".in"))
                    expect_left[name] = older.at(name);
            }
        EXPECT_TRUE(same_files(left, expect_left)) << "stopped at case " << first;
        for (std::int64_t i = first + 1; i <= 6; ++i)
            for (const char* kind : {".in", ".out"}) {
                const std::string name = "." + std::to_string(i) + kind;
                EXPECT_TRUE(after.contains(name) && after.at(name) == before.at(name)) << name;
            }
    }
}

// Over an older set of its own sizes, every file is written over in place,
// one case at a time, as the fastest way there is: each keeps its inode.
TEST_P(SideBySide, WritesOverAnOlderSetOfItsSizeInPlace)
{
    if (!build().posix)
        GTEST_SKIP() << "inodes are looked at through POSIX";
    const std::vector<std::int64_t> sizes = {3, 400000, 5, 6, 300000, 8};
    write_sizes(dir.path(), input_of(2, sizes));
    expect_success(
        run_program(held({"--seed=7", other_newline(), "sizes.txt"}), dir.path().string(), ""));
    const inodes before = inodes_in(dir.path());
    expect_success(run_on_file(input_of(2, sizes)));
    EXPECT_TRUE(same_files(left_in(dir.path()), expected(2, sizes)));
    EXPECT_EQ(inodes_in(dir.path()), before);
}

// In a sticky directory, another user's file, which this user may write
// but not remove or replace, is never written into by a case written ahead,
// as one at a time never reaches it.
TEST_P(SideBySide, NeverWritesIntoAnotherUsersFileInAStickyDirectory)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can run casegen as another user";
    if (!build().native || !build().posix)
        GTEST_SKIP() << "the other user runs this machine's own builds alone";
    if (!std::filesystem::exists("/usr/bin/setpriv"))
        GTEST_SKIP() << "setpriv (util-linux) is not on this machine";
    const auto sticky = dir.path() / "sticky";
    std::filesystem::create_directory(sticky);
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    std::filesystem::permissions(sticky,
                                 std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
    const std::string sizes = "1\n3000000 1000000 1000000\n";
    write_sizes(sticky, sizes);
    std::filesystem::create_directory(sticky / ".1.out");
    for (const char* name : {".2.in", ".2.out", ".3.in", ".3.out"}) {
        std::ofstream(sticky / name) << "root's\n";
        std::filesystem::permissions(
            sticky / name,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                std::filesystem::perms::group_read | std::filesystem::perms::group_write |
                std::filesystem::perms::others_read | std::filesystem::perms::others_write);
    }
    const inodes before = inodes_in(sticky);
    const files was = listed(sticky, before);
    const outcome o = run_program(
        held({"sizes.txt"},
             {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"}),
        sticky.string(), "");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.error, "casegen: cannot create .1.out: Is a directory\n");
    EXPECT_TRUE(same_files(listed(sticky, before), was));
}

// A run killed while cases are written ahead leaves their temporary files:
// the check tells each, and the next run removes them, says so, and writes
// the set.
TEST_P(SideBySide, RemovesTheTemporaryFilesOfAKilledRun)
{
    if (!build().posix)
        GTEST_SKIP() << "this build has no POSIX signals";
    if (std::get<1>(GetParam()).count == 1)
        GTEST_SKIP() << "one core writes one case at a time, never ahead";
    const std::vector<std::int64_t> sizes = {3, 7000000, 6000000};
    write_sizes(dir.path(), input_of(1, sizes));
    // Not a regular file: not the run's to tell or remove.
    std::filesystem::create_directory(dir.path() / ".casegen-in-zz");
    // Over an older set, a small one: a case ahead of its turn whose names
    // hold nothing is created at them, not under temporary names, and over
    // an older set of its own size, the set is written one case at a time.
    write_sizes(dir.path(), input_of(1, {3, 70, 60}));
    expect_success(run_program(held({"--seed=7", "sizes.txt"}), dir.path().string(), ""));
    write_sizes(dir.path(), input_of(1, sizes));
    std::vector<std::string> temps;
    for (int attempt = 0; attempt < 5 && temps.empty(); ++attempt) {
        conditions how;
        how.file_size_limit = 64ul << 20;
        process p(held({"sizes.txt"}), dir.path().string(), how);
        for (int t = 0; t < 20000 && temps.empty(); ++t) {
            for (const auto& e : std::filesystem::directory_iterator(dir.path()))
                if (e.is_regular_file() && e.path().filename().string().starts_with(".casegen-"))
                    temps.push_back(e.path().filename().string());
            if (temps.empty())
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        p.signal(SIGKILL);
        (void)p.finish();
        temps.clear();
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            if (e.is_regular_file() && e.path().filename().string().starts_with(".casegen-"))
                temps.push_back(e.path().filename().string());
    }
    ASSERT_FALSE(temps.empty()) << "no run was killed while it wrote a case ahead";
    std::sort(temps.begin(), temps.end());
    const outcome checked = run_program(held({"--check", "sizes.txt"}), dir.path().string(), "");
    EXPECT_EQ(checked.status, 1);
    for (const std::string& t : temps)
        EXPECT_NE(checked.output.find(t + ": a temporary file of an interrupted run\n"),
                  std::string::npos)
            << checked.output;
    EXPECT_EQ(checked.output.find(".casegen-in-zz"), std::string::npos);
    const outcome o = run_on_file(input_of(1, sizes));
    EXPECT_EQ(o.status, 0) << o.error;
    std::string told = "casegen: removed the temporary files of an interrupted run: ";
    for (std::size_t k = 0; k < temps.size(); ++k)
        told += (k > 0 ? ", " : "") + temps[k];
    EXPECT_EQ(o.error, told + "\n");
    files want = expected(1, sizes);
    want[".casegen-in-zz"] = "<directory>";
    files left = left_in(dir.path());
    left[".casegen-in-zz"] = "<directory>";
    EXPECT_TRUE(same_files(left, want));
}

INSTANTIATE_ON_EVERY_BUILD(SideBySide, core_counts);

// A limit on open files or on memory, stepped from where one case at a
// time cannot start to where several fit at once.
struct limit_row {
    const char* name;
    bool memory;    // RLIMIT_AS, in MiB; else RLIMIT_NOFILE
    bool older_set; // over an older set: each file opened in place
    unsigned from, to, step;
};

void PrintTo(const limit_row& r, std::ostream* os) { *os << r.name; }

const limit_row limits[] = {
    {"OpenFiles", false, false, 3, 12, 1},
    {"OpenFilesOverAnOlderSet", false, true, 3, 14, 1},
    {"Memory", true, false, 4, 40, 2},
};

class Limited : public build_and_row<limit_row> {};

// Where a limit leaves room for fewer cases at once than asked for, the
// run writes fewer, down to one at a time, and ends as one at a time does
// under the same limit: the same files, status and message. A case heavier
// than the first is started first, beside it.
TEST_P(Limited, EndsAsARunOneCaseAtATime)
{
    const limit_row& r = std::get<1>(GetParam());
    if (!build().posix)
        GTEST_SKIP() << "a limit on open files or memory limits wine itself";
    if (!build().native)
        GTEST_SKIP() << "an emulator's own descriptors and memory would be limited as well";
    if (r.memory && under_sanitizer)
        GTEST_SKIP() << "a sanitizer's shadow memory does not fit under an address-space limit";
    if (under_sanitizer)
        GTEST_SKIP() << "the sanitizers open files of their own to check a call, and under a "
                        "low limit on open files report every check they cannot make";
    if (r.memory && forces_path())
        GTEST_SKIP() << "a path allocates nothing of its own: the row of the build's own path "
                        "tries the limits";
    const std::string sizes = "1\n200000 1500000 300000\n";
    const auto under = [&](unsigned value, unsigned jobs) {
        scratch here;
        std::ofstream(here.path() / "sizes.txt", std::ios::binary) << sizes;
        std::vector<std::string> argv = this->build().command;
        if (r.older_set) {
            argv.insert(argv.end(), {"--seed=7", "sizes.txt"});
            expect_success(run_program(argv, here.path().string(), ""));
            argv = build().command;
        }
        conditions how;
        if (r.memory)
            how.address_space_limit = static_cast<unsigned long>(value) << 20;
        else
            how.descriptor_limit = value;
        argv.insert(argv.end(), {"-j", std::to_string(jobs), "sizes.txt"});
        const outcome o = run_program(argv, here.path().string(), "", how);
        return std::make_pair(o, files_in(here.path()));
    };
    bool fits = false;
    for (unsigned value = r.from; value <= r.to; value += r.step) {
        SCOPED_TRACE(std::to_string(value) + (r.memory ? " MiB" : " open files"));
        const auto [one, one_left] = under(value, 1);
        fits = fits || one.status == 0;
        for (unsigned jobs : {2U, 4U}) {
            SCOPED_TRACE("-j " + std::to_string(jobs));
            const auto [many, many_left] = under(value, jobs);
            EXPECT_EQ(many.status, one.status) << many.error;
            EXPECT_EQ(many.error, one.error);
            EXPECT_TRUE(same_files(many_left, one_left));
        }
    }
    EXPECT_TRUE(fits) << "one at a time never fitted under the limits tried";
}

INSTANTIATE_ON_EVERY_BUILD(Limited, limits);

} // namespace
