// Runs the built program where the system fails it for real: file-size
// and memory limits, full disks and file systems, files it cannot create
// or remove, files other programs hold, and a full standard output.

#include "process.hpp"
#include "program_harness.hpp"
#include "same_bytes.hpp"
#include "scratch.hpp"

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

using namespace program_harness;

// Case 2 is written in blocks of a few hundred kilobytes: a file-size limit
// stops it in an early block (just above the least that its values can
// take, two bytes each, below which it is refused before its first byte), a
// middle or its last block.
struct size_limit {
    const char* name;
    unsigned long (*limit)(unsigned long size); // from the file's full size
};

void PrintTo(const size_limit& l, std::ostream* os) { *os << l.name; }

const size_limit size_limits[] = {
    {"InAnEarlyBlock",
     [](unsigned long) { return 2ul * static_cast<unsigned long>(chunked) + 1000ul; }},
    {"InAMiddleBlock", [](unsigned long size) { return size / 2; }},
    {"InTheLastBlock", [](unsigned long size) { return size - 10; }},
};

class SizeLimit : public build_and_row<size_limit> {};

TEST_P(SizeLimit, StopsTheRunAtTheFileThatReachesIt)
{
    if (!build().posix)
        GTEST_SKIP() << "a file-size limit kills wine itself with SIGXFSZ before the write "
                        "can fail";
    // casegen itself must keep SIGXFSZ from killing it, so the limit alone
    // is set here.
    const std::vector<std::int64_t> sizes = {3, chunked, 3};
    conditions how;
    how.file_size_limit = std::get<1>(GetParam()).limit(expected(1, sizes)[".2.in"].size());
    outcome o =
        run_program(build().command, dir.path().string(), "1 3 " + chunked_text + " 3", how);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.error, "casegen: cannot write .2.in: File too large\n");
    EXPECT_TRUE(same_files(dir.contents(), expected(1, sizes, 1)));
}

INSTANTIATE_ON_EVERY_BUILD(SizeLimit, size_limits);

// Sizes whose byte count wraps 64 bits, for each token length that can wrap
// (19 and 20 bytes): the count of copies times the token's length lands just
// past 2^64 or just under a block past it, and the largest sizes. Each is
// refused before its first byte, with what it needs told as it is, not as
// a count wrapped to a few bytes would have it; the file-size limit is the
// bound should it be written after all.
struct giant {
    const char* name;
    const char* input;
    int failing;       // the case that is refused
    const char* needs; // what it needs, as told
};

void PrintTo(const giant& g, std::ostream* os) { *os << g.name; }

const giant giants[] = {
    {"NineteenBytesWrappingToUnderABlock", "1 970881267037399799 1 1", 1, "18.4 EB"},
    {"NineteenBytesWrappingToAFewBlocks", "1 970881267037662952 1 1", 1, "18.4 EB"},
    {"NineteenBytesFirstToWrap", "1 970881267037344822 1 1", 1, "18.4 EB"},
    {"TwentyBytesWrapping", "1 1000000000000000000 1 1", 1, "20.0 EB"},
    {"LargestConstant", "1 9223372036854775807 1 1", 1, "184.5 EB"},
    // 19 bytes a copy of m / 2 + 1, wrapping twice.
    {"PeakNineteenBytesWrappingTwice", "1 1 1 1941762534074689644", 3, "36.9 EB"},
    {"PeakTwentyBytesWrappingToUnderABlock", "1 1 1 4611686018427440130", 3, "92.2 EB"},
    {"PeakTwentyBytesWrapping", "1 1 1 4611686018427540128", 3, "92.2 EB"},
    {"LargestSinglePeak", "1 1 1 9223372036854775807", 3, "184.5 EB"},
    // A count of chunks that would overflow.
    {"LargestRandom", "1 1 9223372036854775807 1", 2, "at least 18.4 EB"},
};

class GiantCase : public build_and_row<giant> {};

TEST_P(GiantCase, IsRefusedBeforeItsFirstByte)
{
    if (!build().posix)
        GTEST_SKIP() << "a file-size limit kills wine itself with SIGXFSZ before the write "
                        "can fail";
    const giant& g = std::get<1>(GetParam());
    conditions how;
    how.file_size_limit = 3ul << 20;
    outcome o = run_program(build().command, dir.path().string(), g.input, how);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.error,
              "casegen: case " + std::to_string(g.failing) + " needs " + g.needs +
                  "; the file-size limit is 3.1 MB\n");
    EXPECT_TRUE(same_files(dir.contents(), expected(1, {1, 1, 1}, g.failing - 1)));
}

INSTANTIATE_ON_EVERY_BUILD(GiantCase, giants);

// A directory stands at a file's name, so that it cannot be created.
struct blocked_file {
    const char* name;
    const char* file;
    std::int64_t kept; // the complete cases before it
};

void PrintTo(const blocked_file& b, std::ostream* os) { *os << b.name; }

const blocked_file blocked_files[] = {
    {"InputFile", ".2.in", 1},
    // The answer file fails: the input file of the same case goes too.
    {"AnswerFile", ".3.out", 2},
};

class BlockedFile : public build_and_row<blocked_file> {};

TEST_P(BlockedFile, RemovesItsCase)
{
    const blocked_file& b = std::get<1>(GetParam());
    std::filesystem::create_directory(dir.path() / b.file);
    expect_failure(run("1 3 3 3"), std::string("casegen: cannot create ") + b.file + ": ");
    files left = expected(1, {3, 3, 3}, b.kept);
    left[b.file] = "<directory>";
    EXPECT_TRUE(same_files(dir.contents(), left));
}

INSTANTIATE_ON_EVERY_BUILD(BlockedFile, blocked_files);

// Whatever would have come next (a size, a bad one, a large case), the run
// stops at a file that another program holds open.
const input_row after_held[] = {
    {"Size", "1 3 3 3"},
    {"BadSize", "1 3 x 3"},
    {"LargeCase", "1 3 30000000 3"},
};

class HeldOpen : public build_and_row<input_row> {};

TEST_P(HeldOpen, LeavesTheFileUntouched)
{
    if (build().holder.empty())
        GTEST_SKIP() << "only Windows keeps a file that another program holds open from "
                        "being removed";
    // Another program holds a stale .2.in open without sharing its deletion,
    // as the C runtime's fopen does: casegen could not remove it once it had
    // truncated it, so it must not truncate it at all.
    dir.write(".2.in", "stale bytes");
    auto argv = build().holder;
    argv.push_back(".2.in");
    process holder(argv, dir.path().string());
    ASSERT_EQ(holder.read_line(), "held");
    outcome o = run(std::get<1>(GetParam()).input);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.error, "casegen: cannot create .2.in: it is open in another program\n");
    EXPECT_EQ(holder.finish().status, 0);
    files left = expected(1, {3, 3, 3}, 1);
    left[".2.in"] = "stale bytes";
    EXPECT_TRUE(same_files(dir.contents(), left));
}

INSTANTIATE_ON_EVERY_BUILD(HeldOpen, after_held);

// A lease that another program holds on a file of the set (an NFS
// server's delegation, Samba's oplock): a read lease stands in the way of a
// run's writing, a write lease in the way of a check's reading.
struct lease {
    const char* name;
    const char* kind; // the holder's argument
    bool check;       // a check, not a run
};

const lease leases[] = {
    {"ReadLeaseOnARunsFile", "read", false},
    {"WriteLeaseOnACheckedFile", "write", true},
};

void PrintTo(const lease& l, std::ostream* os) { *os << l.name; }

class Leases : public build_and_row<lease> {};

TEST_P(Leases, WaitForTheHolderToLetGo)
{
    const lease& l = std::get<1>(GetParam());
    if (!build().posix)
        GTEST_SKIP() << "leases are a Linux service";
    expect_success(run("1 3 3 3"));
    process holder({LEASE_HOLDER, ".2.in", l.kind}, dir.path().string());
    const std::string held = holder.read_line();
    if (held != "held")
        GTEST_SKIP() << "this file system or user may not take a lease: " << held;
    // The holder lets go when the system asks it to; a plain open waits
    // until then, and so must casegen.
    expect_success(
        run("1 3 3 3", l.check ? std::vector<std::string>{"--check"} : std::vector<std::string>{}));
    const outcome h = holder.finish();
    EXPECT_EQ(h.output, "asked\n");
    EXPECT_EQ(dir.contents(), expected(1, {3, 3, 3}));
}

INSTANTIATE_ON_EVERY_BUILD(Leases, leases);

// Why a file of another user in a sticky directory cannot be shown to stay,
// or empty when it can.
std::string no_second_user()
{
    if (::geteuid() != 0)
        return "only root can run casegen as a second user";
    if (!std::filesystem::exists("/usr/bin/setpriv"))
        return "setpriv (util-linux) is not on this machine";
    std::ifstream protected_regular("/proc/sys/fs/protected_regular");
    int level = 0;
    if (protected_regular >> level && level != 0)
        return "fs.protected_regular keeps a second user from opening the file at all";
    return "";
}

// Whether a user who is neither the owner nor in the group can reach the
// file: every directory on its way lets others search it, and the file
// lets them read it.
bool others_can_reach(const std::filesystem::path& file)
{
    struct stat st;
    std::filesystem::path at = std::filesystem::absolute(file);
    if (::stat(at.c_str(), &st) != 0 || (st.st_mode & S_IROTH) == 0)
        return false;
    for (at = at.parent_path();; at = at.parent_path()) {
        if (::stat(at.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0)
            return false;
        if (at == at.root_path())
            return true;
    }
}

// The command run as a second user, uid 65533, who reaches what it runs and
// where it runs only through directories that others may enter: a clone in
// a private directory (a home of mode 0700, what mktemp -d makes) is not
// one, so the files the command names are run from a copy in `reachable`.
// Empty where `dir` itself is out of the second user's reach.
std::vector<std::string> as_second_user(std::vector<std::string> argv, const scratch& dir,
                                        const scratch& reachable)
{
    if (!others_can_reach(dir.path()))
        return {};
    std::filesystem::permissions(
        reachable.path(),
        std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
            std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
            std::filesystem::perms::others_exec);
    for (std::string& word : argv) {
        const std::filesystem::path file(word);
        if (is_assignment(word) || !file.is_absolute() || !std::filesystem::is_regular_file(file) ||
            others_can_reach(file))
            continue;
        const std::filesystem::path copy = reachable.path() / file.filename();
        std::filesystem::copy_file(file, copy);
        word = copy.string();
    }
    // After the words that set its environment, which the helper takes.
    const auto program = std::find_if_not(argv.begin(), argv.end(), is_assignment);
    argv.insert(program, {"/usr/bin/setpriv", "--reuid=65533", "--regid=65533", "--clear-groups"});
    return argv;
}

TEST_P(Casegen, TellsAFileOfTheCaseThatCannotBeRemoved)
{
    if (!GetParam().posix)
        GTEST_SKIP() << "a second user cannot run this build";
    if (const std::string why = no_second_user(); !why.empty())
        GTEST_SKIP() << why;
    // In a sticky directory, as the system's temporary one is, a stale
    // world-writable file of another user's may be truncated but not
    // removed: it is told, after the failure that stopped the run.
    std::filesystem::permissions(dir.path(),
                                 std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
    dir.write(".2.in", "stale");
    ASSERT_EQ(::chmod(dir.file(".2.in").c_str(), 0666), 0);
    ASSERT_EQ(::chown(dir.file(".2.in").c_str(), 65534, 65534), 0);
    const scratch reachable;
    const std::vector<std::string> argv = as_second_user(GetParam().command, dir, reachable);
    if (argv.empty())
        GTEST_SKIP() << "the temporary directory " << dir.path().parent_path()
                     << " is not reachable by other users";
    const outcome o = run_program(argv, dir.path().string(), "1 3 x 3");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.error,
              "casegen: -:1: cannot read the size of case 2: 'x' is not a number\n"
              "casegen: cannot remove .2.in: Operation not permitted\n");
    files left = expected(1, {3, 3, 3}, 1);
    left[".2.in"] = "";
    EXPECT_EQ(dir.contents(), left);
}

// A directory where the run may make files but not list them (as a second
// user: root lists any): the set is written, and that the files of other
// cases could not be looked for is a warning, with the status 0.
TEST_P(Casegen, WarnsWhereOtherCasesCannotBeLookedFor)
{
    if (!GetParam().posix)
        GTEST_SKIP() << "a second user cannot run this build";
    if (const std::string why = no_second_user(); !why.empty())
        GTEST_SKIP() << why;
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    const scratch reachable;
    const std::vector<std::string> argv = as_second_user(GetParam().command, dir, reachable);
    if (argv.empty())
        GTEST_SKIP() << "the temporary directory " << dir.path().parent_path()
                     << " is not reachable by other users";
    // Others may make files in it, not list it.
    std::filesystem::permissions(
        dir.path(),
        std::filesystem::perms::owner_all | std::filesystem::perms::group_write |
            std::filesystem::perms::group_exec | std::filesystem::perms::others_write |
            std::filesystem::perms::others_exec);
    const outcome o = run_program(argv, dir.path().string(), "1 3 3 3");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.error,
              "casegen: warning: cannot look for the files of other cases in '.': "
              "Permission denied\n");
    EXPECT_EQ(dir.contents(), expected(1, {3, 3, 3}));
}

// A large case fails in its middle, a small answer file at its close,
// after its input file is complete; a small input file that the disk has no
// room for at all is refused before its first byte. Beyond the files before
// it, the disk has `room` bytes.
struct full_file {
    const char* name;
    const char* file;
    std::vector<std::int64_t> sizes;
    std::uintmax_t room;
    const char* told; // how the message starts
};

void PrintTo(const full_file& f, std::ostream* os) { *os << f.name; }

const full_file full_files[] = {
    {"SmallInputFile", ".2.in", {3, 3, 3}, 0, "casegen: case 2 needs "},
    // More than the least that its values take, less than they do take.
    {"LargeInputFile",
     ".2.in",
     {3, 300000, 3},
     std::uintmax_t{1} << 20,
     "casegen: cannot write .2.in: No space left on device"},
    {"SmallCaseAnswerFile",
     ".2.out",
     {3, 3, 3},
     0,
     "casegen: cannot write .2.out: No space left on device"},
    {"LargeCaseAnswerFile",
     ".2.out",
     {3, 300000, 3},
     0,
     "casegen: cannot write .2.out: No space left on device"},
};

class FullDisk : public build_and_row<full_file> {};

// A small file system of its own, mounted for one test, removed with it.
class small_file_system {
public:
    explicit small_file_system(const std::filesystem::path& at, const char* size = "1m") : at_(at)
    {
        std::filesystem::create_directory(at_);
        if (::geteuid() != 0)
            why_ = "only root can mount a small file system";
        else if (::mount("casegen-test", at_.c_str(), "tmpfs", 0,
                         (std::string("size=") + size).c_str()) != 0)
            why_ = std::string("a tmpfs cannot be mounted here: ") + std::strerror(errno);
    }
    small_file_system(const small_file_system&) = delete;
    small_file_system& operator=(const small_file_system&) = delete;
    ~small_file_system()
    {
        if (why_.empty())
            (void)::umount(at_.c_str());
    }
    // Why it could not be mounted; empty when it is there.
    const std::string& missing() const { return why_; }

private:
    std::filesystem::path at_;
    std::string why_;
};

// Fills the file system at `at` with a file of its own but for `room`
// bytes, in whole pages, which is how tmpfs counts them.
void fill_but(const std::filesystem::path& at, std::uintmax_t room)
{
    const auto filler = at / "filler";
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string page(4096, 'f');
    off_t size = 0;
    while (::write(fd, page.data(), page.size()) == static_cast<ssize_t>(page.size()))
        size += static_cast<off_t>(page.size());
    ::close(fd);
    ASSERT_GE(static_cast<std::uintmax_t>(size), room);
    std::filesystem::resize_file(filler, static_cast<std::uintmax_t>(size) - room);
}

TEST_P(FullDisk, StopsTheRunAndRemovesItsCase)
{
    // A disk that is full at the file, with room for the files before it.
    const full_file& f = std::get<1>(GetParam());
    const auto at = dir.path() / "full";
    const small_file_system full(at, "4m");
    if (!full.missing().empty())
        GTEST_SKIP() << full.missing();
    const files all = expected(1, f.sizes);
    std::uintmax_t room = f.room;
    for (const char* before : {".1.in", ".1.out", ".2.in"}) {
        if (f.file == std::string(before))
            break;
        room += (all.at(before).size() + 4095) / 4096 * 4096;
    }
    fill_but(at, room);
    const outcome o = run_program(build().command, at.string(), join(f.sizes).insert(0, "1\n"));
    expect_failure(o, f.told);
    std::filesystem::remove(at / "filler");
    files left;
    for (const auto& e : std::filesystem::directory_iterator(at))
        left[e.path().filename().string()] = dir.read("full/" + e.path().filename().string());
    EXPECT_EQ(left, expected(1, f.sizes, 1));
}

INSTANTIATE_ON_EVERY_BUILD(FullDisk, full_files);

TEST_P(Casegen, StopsOnAFullFileSystem)
{
    // A disk that fills in the middle of a large case, on every build: the
    // Windows build must tell it as Windows gives it. The least that its
    // values can take (two bytes each) fits, so it is written.
    const small_file_system full(dir.path() / "full");
    if (!full.missing().empty())
        GTEST_SKIP() << full.missing();
    const std::string at = (dir.path() / "full").string();
    outcome o = run_program(GetParam().command, at, "1 3 300000 3");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.error, "casegen: cannot write .2.in: No space left on device\n");
    files left;
    for (const auto& e : std::filesystem::directory_iterator(at))
        left[e.path().filename().string()] = dir.read("full/" + e.path().filename().string());
    EXPECT_EQ(left, expected(1, {3, 300000, 3}, 1));
}

// A case that cannot fit the small file system is refused before its first
// byte, whatever family it is of, with what it needs and what there is;
// the cases before it stay. The names may put the files on that file
// system from a directory on another.
struct no_room {
    const char* name;
    std::string input;
    int refused;
    std::string message;
};

void PrintTo(const no_room& r, std::ostream* os) { *os << r.name; }

const no_room no_rooms[] = {
    {"Constant", "1 1000000000000 3 3", 1,
     "case 1 needs 14.0 TB; the file system of 'full' has 1.0 MB free"},
    // Two bytes a value at least, more than the file system has.
    {"Random", "1 3 600000 3", 2,
     "case 2 needs at least 1.2 MB; the file system of 'full' has 1.0 MB free"},
    {"SinglePeak", "1 3 3 200000", 3,
     "case 3 needs 1.4 MB; the file system of 'full' has 1.0 MB free"},
};

class NoRoom : public build_and_row<no_room> {};

TEST_P(NoRoom, IsRefusedBeforeTheCaseIsWritten)
{
    const small_file_system full(dir.path() / "full");
    if (!full.missing().empty())
        GTEST_SKIP() << full.missing();
    const no_room& r = std::get<1>(GetParam());
    const outcome o = run(r.input, {"--names=full/%d.in,full/%d.out"});
    expect_failure(o, "casegen: " + r.message + "\n");
    EXPECT_EQ(o.error, "casegen: " + r.message + "\n");
    files left;
    for (const auto& e : std::filesystem::directory_iterator(dir.path() / "full"))
        left["." + e.path().filename().string()] = dir.read("full/" + e.path().filename().string());
    std::istringstream in(r.input);
    std::int64_t n;
    std::vector<std::int64_t> sizes(3);
    in >> n >> sizes[0] >> sizes[1] >> sizes[2];
    // The cases before the refused one are all there is: the model makes
    // none of its bytes.
    for (std::size_t k = static_cast<std::size_t>(r.refused - 1); k < sizes.size(); ++k)
        sizes[k] = 0;
    EXPECT_TRUE(same_files(left, expected(1, sizes, r.refused - 1)));
}

INSTANTIATE_ON_EVERY_BUILD(NoRoom, no_rooms);

// Under a file-size limit, a case is held against it with its exact size
// (constant and single-peak, the peak's place from its draw; where the
// draw puts it past the end, none) or the least its values can take
// (random): at that size it is written, a byte less is refused before its
// first byte. A random case at its least goes on, and meets the limit.
struct fit {
    const char* name;
    std::vector<std::int64_t> sizes;
    int at; // the case held against the limit
    bool least;
    int below; // the limit's bytes under that size
    std::string error;
};

void PrintTo(const fit& f, std::ostream* os) { *os << f.name; }

const fit fits[] = {
    {"ConstantAtItsSize", {1000, 3, 3}, 1, false, 0, ""},
    {"ConstantAByteOver", {1000, 3, 3}, 1, false, 1, "casegen: case 1 needs 5.0 kB;"},
    {"SinglePeakAtItsSize", {3, 3, 1000}, 3, false, 0, ""},
    {"SinglePeakAByteOver", {3, 3, 1000}, 3, false, 1, "casegen: case 3 needs 4.0 kB;"},
    // The draw puts the peak past the end: m/2 + 1 everywhere.
    {"PeaklessAtItsSize", {3, 3, 13}, 3, false, 0, ""},
    {"PeaklessAByteOver", {3, 3, 13}, 3, false, 1, "casegen: case 3 needs "},
    {"RandomAtItsLeast", {3, 1000, 3}, 2, true, 0, "casegen: cannot write .2.in: File too large"},
    {"RandomUnderItsLeast", {3, 1000, 3}, 2, true, 1, "casegen: case 2 needs at least 2.0 kB;"},
    // Far under: the limit that once stopped this case in its first block.
    {"ChunkedRandomFarUnderItsLeast",
     {3, chunked, 3},
     2,
     true,
     -1,
     "casegen: case 2 needs at least 4.4 MB; the file-size limit is 1.0 kB"},
};

class FileSizeLimit : public build_and_row<fit> {};

TEST_P(FileSizeLimit, RefusesACaseThatCannotFitBeforeItsFirstByte)
{
    if (!build().posix)
        GTEST_SKIP() << "a file-size limit kills wine itself with SIGXFSZ before the write "
                        "can fail";
    const fit& f = std::get<1>(GetParam());
    const files all = expected(1, f.sizes);
    const std::string input_file = "." + std::to_string(f.at) + ".in";
    const std::int64_t m = f.sizes.at(static_cast<std::size_t>(f.at - 1));
    const std::string header = std::to_string(m) + nl();
    const unsigned long size =
        f.least ? header.size() + 2 * static_cast<unsigned long>(m) : all.at(input_file).size();
    conditions how;
    how.file_size_limit = f.below < 0 ? 1000 : size - static_cast<unsigned long>(f.below);
    std::string input = "1";
    for (auto m : f.sizes)
        input += " " + std::to_string(m);
    const outcome o = run_program(build().command, dir.path().string(), input, how);
    if (f.error.empty()) {
        expect_success(o);
        EXPECT_TRUE(same_files(dir.contents(), all));
        return;
    }
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.error.rfind(f.error, 0), 0u) << o.error;
    EXPECT_EQ(std::count(o.error.begin(), o.error.end(), '\n'), 1) << o.error;
    EXPECT_TRUE(same_files(dir.contents(), expected(1, f.sizes, f.at - 1)));
}

INSTANTIATE_ON_EVERY_BUILD(FileSizeLimit, fits);

TEST_P(Casegen, FailsCleanlyAtAnyMemoryLimit)
{
    if (under_sanitizer)
        GTEST_SKIP() << "a sanitizer's shadow memory does not fit under an address-space limit";
    if (!GetParam().native)
        GTEST_SKIP() << "an emulator's own memory would be limited as well";
    if (forces_path())
        GTEST_SKIP() << "a path allocates nothing of its own: the row of the build's own path "
                        "tries the limits";
    // At every limit the run either writes all of it, or stops with one
    // line and leaves complete cases, or cannot start at all.
    const auto run_within = [&](unsigned long kib, const std::vector<std::int64_t>& sizes) {
        SCOPED_TRACE(std::to_string(kib) + " KiB");
        scratch here;
        conditions how;
        how.address_space_limit = kib << 10;
        outcome o = run_program(GetParam().command, here.path().string(), "1\n" + join(sizes), how);
        const files left = here.contents();
        if (o.status == 0) {
            EXPECT_TRUE(same_files(left, expected(1, sizes)));
        } else if (o.status == 1) {
            EXPECT_TRUE(o.error.starts_with("casegen: ") && o.error.ends_with("out of memory\n"))
                << o.error;
            EXPECT_EQ(std::count(o.error.begin(), o.error.end(), '\n'), 1) << o.error;
            const auto cases = static_cast<std::int64_t>(left.size() / 2);
            EXPECT_TRUE(same_files(left, expected(1, sizes, cases)));
        } else {
            // The loader could not map the program or its libraries, or
            // the system could not map them for the loader, past the point
            // where exec may fail: nothing of the program has run.
            EXPECT_TRUE(o.status == 127 || (o.status == 128 + SIGSEGV && o.error.empty()))
                << o.status << ": " << o.error;
            EXPECT_EQ(left, files{});
        }
        return o.status;
    };
    // Small cases, in steps of a page's worth across the place where the
    // run starts to fit and a little beyond: just below it, the C++ runtime
    // itself may have found no memory at its start.
    unsigned long fits = 0;
    for (unsigned long kib = 1024; kib <= 65536 && (fits == 0 || kib < fits + 256); kib += 4)
        if (run_within(kib, {3, 3, 3}) == 0 && fits == 0)
            fits = kib;
    EXPECT_NE(fits, 0u) << "the small run did not fit under 64 MiB";
    // A large random case between small ones: finely where it starts to
    // fit, coarsely above.
    for (unsigned long kib = 1024; kib <= 65536; kib += kib < 16384 ? 512 : 4096)
        run_within(kib, {3, chunked, 3});
}

struct full_output {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* error;
};

const full_output full_outputs[] = {
    {"Help", {"--help"}, 1, "casegen: cannot write to standard output: No space left on device\n"},
    {"Version",
     {"--version"},
     1,
     "casegen: cannot write to standard output: No space left on device\n"},
    {"CheckReport", {"--check"}, 2, "casegen: cannot write the report: No space left on device\n"},
    {"CleanCheck", {"--check"}, 0, ""},
    {"Run", {}, 0, ""},
};

void PrintTo(const full_output& f, std::ostream* os) { *os << f.name; }

class FullOutput : public build_and_row<full_output> {};

TEST_P(FullOutput, IsAFailureToldOnce)
{
    // Standard output on a full disk: what is lost is told, once, and the
    // status says so; where nothing was to be written, nothing is lost.
    const full_output& f = std::get<1>(GetParam());
    if (!build().posix)
        GTEST_SKIP() << "/dev/full is not there for this build";
    expect_success(run("1 3 3 3"));
    if (f.name == std::string("CheckReport"))
        dir.write(".2.in", "x");
    // The command's leading assignments stay in front of the shell, where
    // they still set the program's environment.
    const auto& command = build().command;
    const auto program = std::find_if_not(command.begin(), command.end(), is_assignment);
    std::vector<std::string> argv(command.begin(), program);
    argv.insert(argv.end(), {"/bin/sh", "-c", "exec \"$@\" > /dev/full", "sh"});
    argv.insert(argv.end(), program, command.end());
    argv.insert(argv.end(), f.args.begin(), f.args.end());
    const outcome o = run_program(argv, dir.path().string(), "1 3 3 3");
    EXPECT_EQ(o.status, f.status);
    EXPECT_EQ(o.error, f.error);
}

INSTANTIATE_ON_EVERY_BUILD(FullOutput, full_outputs);

} // namespace
