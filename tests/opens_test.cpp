// Runs the built program where what stands at a case's name is not what it
// seems: a lease taken back at once, a FIFO, a device, a file renamed in, the
// sizes file itself. Nothing may hold the run, and nothing that is not the
// run's own may be written into or removed.

#include "program_harness.hpp"
#include "same_bytes.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using namespace program_harness;

// A lease holder that lets go when asked and takes a new lease a millisecond
// later, every time: a run or a check that only retried its open would
// never get through.
struct taken_back {
    const char* name;
    const char* kind; // the holder's argument
    bool check;       // a check, not a run
};

const taken_back taken_backs[] = {
    {"ReadLeaseOnARunsFile", "read", false},
    {"WriteLeaseOnACheckedFile", "write", true},
};

void PrintTo(const taken_back& t, std::ostream* os) { *os << t.name; }

class LeaseTakenBack : public build_and_row<taken_back> {};

TEST_P(LeaseTakenBack, HoldsNeitherARunNorACheck)
{
    const taken_back& t = std::get<1>(GetParam());
    if (!build().posix)
        GTEST_SKIP() << "leases are a Linux service";
    expect_success(run("1 3 3 3"));
    process holder({LEASE_HOLDER, ".2.in", t.kind, "again"}, dir.path().string());
    const std::string held = holder.read_line();
    if (held != "held")
        GTEST_SKIP() << "this file system or user may not take a lease: " << held;
    expect_success(
        run("1 3 3 3", t.check ? std::vector<std::string>{"--check"} : std::vector<std::string>{}));
    EXPECT_EQ(holder.finish().output, "asked\n");
    EXPECT_EQ(dir.contents(), expected(1, {3, 3, 3}));
}

INSTANTIATE_ON_EVERY_BUILD(LeaseTakenBack, taken_backs);

// What stands at a case's name and is no regular file: the run stops there,
// opens nothing of it, and leaves it as it is.
enum class standing { fifo, fifo_held, fifo_read, device_link, socket, dangling_link };

struct not_regular {
    const char* name;
    standing what;
    const char* file;
    std::int64_t kept; // the complete cases before it
    bool wine;         // holds for the Windows build under wine, which shows the host's files
};

void PrintTo(const not_regular& n, std::ostream* os) { *os << n.name; }

const not_regular not_regulars[] = {
    {"FifoWithoutAReader", standing::fifo, ".2.in", 1, true},
    // A reader that holds the FIFO open and never reads: a write into it
    // would wait once its buffer is full (the case is larger than that).
    {"FifoWhoseReaderDoesNotRead", standing::fifo_held, ".2.in", 1, true},
    {"FifoWhoseReaderReads", standing::fifo_read, ".2.in", 1, true},
    {"FifoAtTheAnswerFile", standing::fifo_read, ".2.out", 1, true},
    {"LinkToADevice", standing::device_link, ".2.in", 1, true},
    {"LinkToADeviceAtTheAnswerFile", standing::device_link, ".2.out", 1, true},
    {"Socket", standing::socket, ".2.in", 1, false},
    {"LinkToNothing", standing::dangling_link, ".3.out", 2, false},
};

class NotARegularFile : public build_and_row<not_regular> {};

TEST_P(NotARegularFile, IsNeverWrittenInto)
{
    const not_regular& n = std::get<1>(GetParam());
    // Windows has none of these at a file's name, but wine shows the host's.
    if (!build().posix && !n.wine)
        GTEST_SKIP() << "wine shows this as a file that Windows could not have";
    const std::string at = dir.file(n.file);
    int fd = -1;
    switch (n.what) {
    case standing::fifo:
    case standing::fifo_held:
    case standing::fifo_read:
        ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
        if (n.what == standing::fifo_held)
            fd = ::open(at.c_str(), O_RDWR);
        if (n.what == standing::fifo_read)
            fd = ::open(at.c_str(), O_RDONLY | O_NONBLOCK);
        if (n.what != standing::fifo) {
            ASSERT_GE(fd, 0);
        }
        break;
    case standing::device_link:
        std::filesystem::create_symlink("/dev/full", at);
        break;
    case standing::socket: {
        fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        ASSERT_LT(at.size(), sizeof a.sun_path) << "the directory's path is too long";
        std::memcpy(a.sun_path, at.c_str(), at.size() + 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(::listen(fd, 1), 0);
        break;
    }
    case standing::dangling_link:
        std::filesystem::create_symlink("nothing", at);
        break;
    }
    const std::vector<std::int64_t> sizes = {3, 200000, 3};
    const outcome o = run(join({1, 3, 200000, 3}));
    expect_failure(
        o, std::string("casegen: cannot create ") + n.file + ": " + not_regular_text(build()));
    if (n.what == standing::fifo_read || n.what == standing::fifo_held) {
        // Nothing came through: the run never opened it.
        char c;
        const int flags = ::fcntl(fd, F_GETFL);
        ASSERT_EQ(::fcntl(fd, F_SETFL, flags | O_NONBLOCK), 0);
        const auto got = ::read(fd, &c, 1);
        EXPECT_TRUE(got == 0 || (got < 0 && errno == EAGAIN)) << got;
    }
    if (fd >= 0)
        ::close(fd);
    files left = expected(1, sizes, n.kept);
    left[n.file] = n.what == standing::device_link || n.what == standing::dangling_link
        ? "<link>"
        : "<special>";
    EXPECT_TRUE(same_files(dir.contents(), left));
}

INSTANTIATE_ON_EVERY_BUILD(NotARegularFile, not_regulars);

// A run that stops at a case leaves no file of it, and removes no file it did
// not find there: each row stops at case 2, waiting for its size while
// something happens at a name of the case, then reading a bad one.
enum class meanwhile { nothing, renamed_onto_input, renamed_onto_answer };

struct stop {
    const char* name;
    bool rerun;        // a complete set stands from before
    meanwhile happens; // while the run waits for the size of case 2
    const char* told;  // after the failure's own line
};

void PrintTo(const stop& s, std::ostream* os) { *os << s.name; }

const stop stops[] = {
    // The earlier answer file of the case no longer answers its input.
    {"RerunRemovesTheEarlierAnswer", true, meanwhile::nothing,
     "casegen: removed .2.out too, which stood from before: its input file was replaced\n"},
    {"FileRenamedOntoTheInputFileStays", false, meanwhile::renamed_onto_input,
     "casegen: left .2.in: another file has taken its name\n"},
    {"FileRenamedOntoTheEarlierAnswerStays", true, meanwhile::renamed_onto_answer,
     "casegen: left .2.out: another file has taken its name\n"},
};

// Waits until the file is there and empty; false if it is not in time.
bool emptied(const std::filesystem::path& file)
{
    for (int k = 0; k < 3000; ++k) {
        std::error_code ec;
        if (std::filesystem::file_size(file, ec) == 0 && !ec)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class StopAtACase : public build_and_row<stop> {};

TEST_P(StopAtACase, LeavesNoFileOfItButWhatIsNotTheRuns)
{
    const stop& s = std::get<1>(GetParam());
    if (s.rerun)
        expect_success(run("1 3 3 3"));
    process p(build().command, dir.path().string());
    p.send("1 3\n");
    // Case 1 is complete once case 2's input file is there, or, where one
    // stands from before, once it is empty.
    ASSERT_TRUE(emptied(dir.path() / ".2.in"));
    if (s.happens != meanwhile::nothing) {
        const char* onto = s.happens == meanwhile::renamed_onto_input ? ".2.in" : ".2.out";
        dir.write("foreign", "not casegen's");
        std::filesystem::rename(dir.path() / "foreign", dir.path() / onto);
    }
    p.send("x\n");
    const outcome o = p.finish();
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.error,
              "casegen: -:2: cannot read the size of case 2: 'x' is not a number\n" +
                  std::string(s.told));
    files left = expected(1, {3, 3, 3});
    left.erase(".2.in");
    left.erase(".2.out");
    if (!s.rerun) {
        left.erase(".3.in");
        left.erase(".3.out");
    }
    if (s.happens == meanwhile::renamed_onto_input)
        left[".2.in"] = "not casegen's";
    if (s.happens == meanwhile::renamed_onto_answer)
        left[".2.out"] = "not casegen's";
    EXPECT_TRUE(same_files(dir.contents(), left));
}

INSTANTIATE_ON_EVERY_BUILD(StopAtACase, stops);

// A case's two names that reach one file, with the sizes from a pipe, where
// no plan looks at them first. Two folders that are one are refused before
// the first case, with nothing touched. Names that meet otherwise (a hard
// link, a folder linked to the other once the run has begun) are found once
// both are open: the run stops at the case, naming both, and leaves what
// stood there before it as it was.
enum class one_file {
    up_and_back,
    absolute,
    linked_folder,
    linked_meanwhile,
    hard_link,
    other_case,
};

struct aliased {
    const char* name;
    one_file how;
    bool older; // a file stands at the names from before
};

void PrintTo(const aliased& a, std::ostream* os) { *os << a.name; }

const aliased aliaseds[] = {
    {"UpAndBackIntoTheFolder", one_file::up_and_back, false},
    {"UpAndBackOverAnOlderFile", one_file::up_and_back, true},
    {"AbsolutePath", one_file::absolute, false},
    {"AbsolutePathOverAnOlderFile", one_file::absolute, true},
    {"LinkToTheFolder", one_file::linked_folder, false},
    {"FolderLinkedMeanwhile", one_file::linked_meanwhile, false},
    {"AnswerHardLinkedToTheInput", one_file::hard_link, true},
    {"InputHardLinkedToAnotherCasesAnswer", one_file::other_case, false},
};

class CaseFilesAsOne : public build_and_row<aliased> {};

TEST_P(CaseFilesAsOne, StopsAtTheCaseAndLeavesTheFile)
{
    const aliased& a = std::get<1>(GetParam());
    const bool posix = build().posix;
    if ((a.how == one_file::linked_folder || a.how == one_file::linked_meanwhile) && !posix)
        GTEST_SKIP() << "wine shows a link to a folder as the folder it leads to";
    const char separator = posix ? '/' : '\\';
    const std::string folder = dir.path().filename().string();
    std::string in = "%d.in";
    std::string out;
    switch (a.how) {
    case one_file::up_and_back:
        out = std::string("..") + separator + folder + separator + "%d.in";
        break;
    case one_file::absolute:
        // The Windows build reads the host's root as drive Z:.
        out = (posix ? "" : "Z:") + dir.path().string() + "/%d.in";
        if (!posix)
            std::replace(out.begin(), out.end(), '/', '\\');
        break;
    case one_file::linked_folder:
        std::filesystem::create_directory_symlink(".", dir.path() / "sub");
        out = "sub/%d.in";
        break;
    case one_file::linked_meanwhile:
        std::filesystem::create_directory(dir.path() / "sub");
        out = "sub/%d.in";
        break;
    case one_file::hard_link:
    case one_file::other_case:
        in = ".%d.in";
        out = ".%d.out";
        break;
    }
    files before;
    if (a.older) {
        const std::string first = a.how == one_file::hard_link ? ".1.in" : "1.in";
        dir.write(first, "older");
        before[first] = "older";
        if (a.how == one_file::hard_link) {
            std::filesystem::create_hard_link(dir.path() / ".1.in", dir.path() / ".1.out");
            before[".1.out"] = "older";
        }
    }
    if (a.how == one_file::linked_folder)
        before["sub"] = "<link>";
    const std::string names = "--names=" + in + "," + out;
    if (a.how == one_file::other_case) {
        // Case 1's answer is written where case 2's input stands too; case
        // 2 then stops at its open, before it writes a byte over case 1.
        dir.write(".1.out", "older");
        std::filesystem::create_hard_link(dir.path() / ".1.out", dir.path() / ".2.in");
        expect_failure(run("1 3 3 3", {names}), "casegen: .1.out and .2.in are one file");
        const files first = expected(1, {3, 3, 3}, 1);
        files left = first;
        left[".2.in"] = first.at(".1.out");
        EXPECT_EQ(dir.contents(), left);
        return;
    }
    if (a.how != one_file::hard_link && a.how != one_file::linked_meanwhile) {
        expect_failure(run("1 3 3 3", {names}),
                       "casegen: '" + in + "' and '" + out + "' could name the same file: ");
        EXPECT_EQ(dir.contents(), before);
        return;
    }
    if (a.how == one_file::linked_meanwhile) {
        // Case 1 written into the two folders, the second becomes a link to
        // the first while case 2's size is awaited.
        auto argv = build().command;
        argv.push_back(names);
        process p(argv, dir.path().string());
        p.send("1 3 ");
        ASSERT_TRUE(appears(dir.path() / "2.in"));
        std::filesystem::rename(dir.path() / "sub", dir.path() / "was");
        std::filesystem::create_directory_symlink(".", dir.path() / "sub");
        p.send("3 3\n");
        const outcome o = p.finish();
        expect_failure(o, "casegen: 2.in and sub/2.in are one file");
        const files first = expected(1, {3, 3, 3});
        before = {{"1.in", first.at(".1.in")}, {"was", "<directory>"}, {"sub", "<link>"}};
        EXPECT_EQ(dir.contents(), before);
        EXPECT_EQ(dir.read("was/1.in"), first.at(".1.out"));
        return;
    }
    std::string first_in = in;
    std::string first_out = out;
    first_in.replace(first_in.find("%d"), 2, "1");
    first_out.replace(first_out.find("%d"), 2, "1");
    const outcome o = run("1 3 3 3", {names});
    expect_failure(o, "casegen: " + first_in + " and " + first_out + " are one file");
    EXPECT_EQ(dir.contents(), before);
}

INSTANTIATE_ON_EVERY_BUILD(CaseFilesAsOne, aliaseds);

// The sizes file at a case's name, named or on standard input: the run is
// refused before its first byte, and leaves it as it was.
struct sizes_at {
    const char* name;
    const char* file;
    bool operand; // named as FILE, not redirected to standard input
};

void PrintTo(const sizes_at& s, std::ostream* os) { *os << s.name; }

const sizes_at sizes_ats[] = {
    {"NamedAsTheFirstInputFile", ".1.in", true},
    {"OnStandardInputAsTheFirstInputFile", ".1.in", false},
    // Found by the plan, before case 1 is written.
    {"NamedAsALaterAnswerFile", ".2.out", true},
};

class SizesFileAsACase : public build_and_row<sizes_at> {};

TEST_P(SizesFileAsACase, StopsTheRunAndStaysUntouched)
{
    const sizes_at& s = std::get<1>(GetParam());
    if (!s.operand && !build().posix)
        GTEST_SKIP() << "wine gives no file information for a standard handle that a POSIX "
                        "shell opened";
    const std::string sizes = "1 3 3 3\n";
    dir.write(s.file, sizes);
    auto argv = build().command;
    if (s.operand) {
        argv.emplace_back(s.file);
    } else {
        const auto program = std::find_if(argv.begin(), argv.end(),
                                          [](const std::string& w) { return !is_assignment(w); });
        argv.insert(program, {"/bin/sh", "-c", std::string("exec \"$@\" < ") + s.file, "sh"});
    }
    const outcome o = run_program(argv, dir.path().string(), "");
    expect_failure(o,
                   std::string("casegen: ") + s.file + ": the sizes file cannot be a case's file");
    EXPECT_EQ(dir.contents(), (files{{s.file, sizes}}));
}

INSTANTIATE_ON_EVERY_BUILD(SizesFileAsACase, sizes_ats);

// A FIFO and a regular file swapped over a checked file's name in a loop:
// however the check's look and open fall, it never opens the FIFO, whose
// writer, waiting for a reader, must still be waiting at the end. Bounded in
// checks, not in time.
class SwappedFifo : public Casegen {};

TEST_P(SwappedFifo, NeverReleasedByACheck)
{
    if (!GetParam().posix)
        GTEST_SKIP() << "Windows has no FIFO at a file's name";
    const std::string sizes = "1 3 3 3";
    expect_success(run(sizes));
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    process writer({"/bin/sh", "-c", "printf waited > fifo && echo released"}, dir.path().string());
    std::atomic<bool> racing{true};
    std::atomic<long> swaps{0};
    const std::string in = dir.file(".1.in");
    const std::string fifo = dir.file("fifo");
    const std::string kept = dir.file("regular");
    std::thread racer([&] {
        // .1.in always stands, a FIFO or the regular file by turns.
        while (racing) {
            if (::link(in.c_str(), kept.c_str()) != 0 || ::rename(fifo.c_str(), in.c_str()) != 0 ||
                ::link(in.c_str(), fifo.c_str()) != 0 || ::rename(kept.c_str(), in.c_str()) != 0)
                break;
            ++swaps;
        }
    });
    int differing = 0;
    for (int k = 0; k < 60; ++k) {
        const outcome o = run(sizes, {"--check"});
        if (o.status == 1 && o.output == ".1.in: not a regular file\n" && o.error.empty())
            ++differing;
        else if (o.status != 0 || !o.output.empty() || !o.error.empty())
            ADD_FAILURE() << o.status << ": " << o.output << o.error;
    }
    racing = false;
    racer.join();
    EXPECT_GT(swaps.load(), 0);
    // Still waiting: this open releases it, and its bytes come here.
    const std::string got = released_by_opening(fifo);
    EXPECT_EQ(got, "waited") << differing << " of 60 checks saw the FIFO";
    const outcome w = writer.finish();
    EXPECT_EQ(w.status, 0);
    EXPECT_EQ(w.output, "released\n");
}

INSTANTIATE_TEST_SUITE_P(Builds, SwappedFifo, testing::ValuesIn(programs),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
