// A set whose sizes come from a file, written side by side, against the same
// set through a pipe, which is written one case at a time: a set too large
// for its room is refused before its first byte; one that may fit and does
// not stops at the same case, with the same line, and leaves the same files;
// and a case complete when an interruption comes stays.

#include "program_harness.hpp"
#include "same_bytes.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

using namespace program_harness;

// A set, and the room it is written in: too little for all of it.
struct room_row {
    const char* name;
    std::string sizes;
};

void PrintTo(const room_row& r, std::ostream* os) { *os << r.name; }

const room_row refusals[] = {
    // Case 1 fits; case 2, the heaviest, does not once case 1 stands, and
    // is the one refused. Side by side, case 2 may take the room first and
    // case 1 be refused in its place.
    {"LaterCaseHeavier", "2\n500000 2300000 5 5 5 5\n"},
    // Case 2 can never fit; case 4, written beside it, must not change the
    // line that refuses it.
    {"NeverFitsBesideOthers", "2\n5 1000000000000000 5 2000000 4 1\n"},
    // Random cases 3 and 4 both fit the least their values can take, but
    // not what they take: one at a time, case 4's write finds the file
    // system full. Side by side, case 3 may run out first.
    {"RandomOutgrowsItsLeast", "2\n5 5 1700000 2300000 5 5\n"},
    // Case 3, the heaviest, starts first and finds room that cases 1 and 2
    // take once they are written: one at a time refuses it; side by side,
    // its write may find the file system full.
    {"HeavyHeldBeforeEarlierWrote", "1\n300000 900000 2000000\n"},
};

// Side by side on any machine, one core among them.
const std::vector<std::string> side_by_side = {"-j", "4"};

// The bytes of a set's files.
std::uint64_t bytes_of(const files& set)
{
    std::uint64_t bytes = 0;
    for (const auto& [name, text] : set)
        bytes += text.size();
    return bytes;
}

template <typename row> class small_room : public build_and_row<row> {
protected:
    void SetUp() override
    {
        casegen_base::SetUp();
        if (this->IsSkipped())
            return;
        small = this->dir.path() / "small";
        std::filesystem::create_directory(small);
        if (::geteuid() != 0)
            GTEST_SKIP() << "only root can mount a small file system";
        if (::mount("casegen-test", small.c_str(), "tmpfs", 0, "size=20m") != 0)
            GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(errno);
        mounted = true;
    }

    void TearDown() override
    {
        if (mounted)
            (void)::umount(small.c_str());
    }

    // The files of the set that `sizes` (the family count, then the sizes)
    // writes, as the model makes them.
    files set_of(const std::string& sizes) const
    {
        std::istringstream read(sizes);
        std::int64_t n = 0;
        read >> n;
        std::vector<std::int64_t> each;
        for (std::int64_t m = 0; read >> m;)
            each.push_back(m);
        return this->expected(n, each);
    }

    // Takes up the small file system's room with a file, "filler", but for
    // `keep` bytes.
    void leave_free(std::uint64_t keep) const
    {
        struct statvfs fs;
        ASSERT_EQ(::statvfs(small.c_str(), &fs), 0);
        const std::uint64_t free = std::uint64_t{fs.f_bavail} * fs.f_frsize;
        ASSERT_GT(free, keep);
        const int fd = ::open((small / "filler").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::posix_fallocate(fd, 0, static_cast<off_t>(free - keep)), 0);
        ::close(fd);
    }

    // Empties the small file system but for the sizes and the file that
    // takes up room, so that each run starts with the same room.
    void empty_but_sizes_and_filler() const
    {
        for (const auto& e : std::filesystem::directory_iterator(small))
            if (e.path().filename() != "sizes.txt" && e.path().filename() != "filler")
                std::filesystem::remove_all(e.path());
    }

    std::filesystem::path small;
    bool mounted = false;
};

class RoomSideBySide : public small_room<room_row> {};

// From a file, the set is held against the room before its first byte: too
// large for it, it is refused with nothing touched, whichever case one at a
// time would have stopped at.
TEST_P(RoomSideBySide, RefusesTheSetBeforeItsFirstByte)
{
    const std::string& sizes = std::get<1>(GetParam()).sizes;
    std::ofstream(small / "sizes.txt", std::ios::binary) << sizes;
    const files before = files_in(small);
    auto argv = build().command;
    argv.emplace_back("sizes.txt");
    const outcome from_file = run_program(argv, small.string(), "");
    expect_failure(from_file, "casegen: the set needs ");
    EXPECT_NE(from_file.error.find("; the file system of '.' has "), std::string::npos)
        << from_file.error;
    EXPECT_TRUE(files_in(small) == before);
}

INSTANTIATE_ON_EVERY_BUILD(RoomSideBySide, refusals);

// Sets with random cases, whose bytes the plan can only estimate, a few
// mebibytes each.
const room_row may_fit[] = {
    {"TwoRandom", "2\n5 5 600000 700000 5 5\n"},
    {"RandomThenSinglePeak", "1\n5 900000 400000\n"},
};

class RoomNearlyEnough : public small_room<room_row> {};

// Where the set's random cases may fit by the estimate of their bytes, and
// then do not, a run from a file stops where one at a time does, with the
// same line, and leaves the same files.
TEST_P(RoomNearlyEnough, StopsWhereOneAtATimeStops)
{
    const std::string& sizes = std::get<1>(GetParam()).sizes;
    const std::uint64_t bytes = bytes_of(this->set_of(sizes));
    std::ofstream(small / "sizes.txt", std::ios::binary) << sizes;
    // Room for all but a hundredth of the set: within the estimate's margin.
    ASSERT_NO_FATAL_FAILURE(this->leave_free(bytes - bytes / 100));
    const outcome piped = run_program(build().command, small.string(), sizes);
    ASSERT_EQ(piped.status, 1) << piped.error;
    const files want = files_in(small);
    for (int run = 0; run < 10; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        empty_but_sizes_and_filler();
        auto argv = build().command;
        argv.insert(argv.end(), side_by_side.begin(), side_by_side.end());
        argv.emplace_back("sizes.txt");
        const outcome from_file = run_program(argv, small.string(), "");
        EXPECT_EQ(from_file.status, piped.status);
        // The same case, needing the same; the free space it may be told
        // against is a moment's, which the cases taken back have just
        // given back, and may differ in its last digit.
        const auto need = [](const std::string& e) { return e.substr(0, e.find(" has ")); };
        EXPECT_EQ(need(from_file.error), need(piped.error)) << from_file.error;
        EXPECT_EQ(std::count(from_file.error.begin(), from_file.error.end(), '\n'), 1);
        const files left = files_in(small);
        EXPECT_TRUE(left == want) << left.size() << " files left, against " << want.size();
        if (HasFailure())
            break;
    }
}

INSTANTIATE_ON_EVERY_BUILD(RoomNearlyEnough, may_fit);

// Sets that fit their room only once the older set they replace is gone.
const room_row replacing[] = {
    {"SameSizes", "2\n5 300000 300000 5 300000 300000\n"},
    {"LargerSizes", "2\n5 400000 400000 5 300000 300000\n"},
};

class RoomReplacing : public small_room<room_row> {};

// Side by side over an older copy of itself, with less room left than the
// set needs: the older files freed make room for it, as one at a time they
// would, whenever they are removed; the set is written whole, and nothing
// of the older one stays, under any name.
TEST_P(RoomReplacing, FitsInTheRoomTheOlderSetGivesBack)
{
    const std::string& sizes = std::get<1>(GetParam()).sizes;
    std::ofstream(small / "sizes.txt", std::ios::binary) << "2\n5 300000 300000 5 300000 300000\n";
    auto argv = build().command;
    argv.insert(argv.end(), side_by_side.begin(), side_by_side.end());
    argv.emplace_back("sizes.txt");
    expect_success(run_program(argv, small.string(), ""));
    std::ofstream(small / "sizes.txt", std::ios::binary) << sizes;
    const files want = this->set_of(sizes);
    // Room for half the set beside the older one.
    ASSERT_NO_FATAL_FAILURE(this->leave_free(bytes_of(want) / 2));
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        expect_success(run_program(argv, small.string(), ""));
        files left = files_in(small);
        left.erase("filler");
        left.erase("sizes.txt");
        EXPECT_TRUE(left == want) << left.size() << " files left, against " << want.size();
        if (HasFailure())
            break;
    }
}

INSTANTIATE_ON_EVERY_BUILD(RoomReplacing, replacing);

// Whether the process has the file open: read from its descriptors, as
// nothing else shows it from outside.
bool holds_open(int pid, const std::filesystem::path& file)
{
    std::error_code ec;
    for (const auto& e :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
        if (std::filesystem::read_symlink(e.path(), ec) == file)
            return true;
    return false;
}

// Case 1 is a worker's; the cases after it are light, written by the
// workers and by the run's own thread, which settles case 1 only between
// them. Once case 1's answer file holds
// its answer and is closed, the case is complete, and so is every case
// before it: an interruption from then on must leave it, as one at a time
// does.
TEST_P(Casegen, KeepsACompleteCaseWhenInterruptedBeforeItIsSettled)
{
    if (!GetParam().posix)
        GTEST_SKIP() << "this build has no POSIX signals";
    const std::vector<std::int64_t> sizes = {3000000, 130000, 130000, 130000, 130000, 130000,
                                             130000,  130000, 130000, 130000, 130000, 130000};
    dir.write("sizes.txt", "4\n" + join(sizes));
    auto argv = GetParam().command;
    argv.insert(argv.end(), side_by_side.begin(), side_by_side.end());
    argv.emplace_back("sizes.txt");
    const files first = expected(4, sizes, 1);
    for (int run = 0; run < 10 && !HasFailure(); ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            if (e.path().filename() != "sizes.txt")
                std::filesystem::remove(e.path());
        process p(argv, dir.path().string());
        const auto answer = std::filesystem::canonical(dir.path()) / ".1.out";
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::error_code ec;
        while (std::filesystem::file_size(answer, ec) == 0 || ec || holds_open(p.pid(), answer))
            if (std::chrono::steady_clock::now() > until)
                break;
        p.signal(SIGTERM);
        (void)p.finish();
        EXPECT_EQ(dir.read(".1.out"), first.at(".1.out"));
        EXPECT_TRUE(dir.read(".1.in") == first.at(".1.in")) << "case 1's input file is not whole";
    }
}

} // namespace
