// Runs the built program with --check over a set it wrote, whole or
// damaged, and on input that it cannot check against.

#include "process.hpp"
#include "program_harness.hpp"
#include "same_bytes.hpp"
#include "scratch.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

using namespace program_harness;

TEST_P(Casegen, ChecksCleanASetItWroteAndWritesNothing)
{
    expect_success(run(checked_input));
    const files before = dir.contents();
    ASSERT_TRUE(same_files(before, expected(2, checked_sizes)));
    // Fed at once, and a size at a time as at a terminal.
    outcome o = run(checked_input, {"--check"});
    expect_success(o);
    process p(check_command(), dir.path().string());
    for (const std::string& size : std::vector<std::string>{
             "2\n", "3\n", "70000\n", chunked_text + "\n", "50000\n", "40000\n", "9\n"}) {
        p.send(size);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    expect_success(p.finish());
    EXPECT_TRUE(same_files(dir.contents(), before));
}

TEST_P(Casegen, ChecksCleanAPeakNearTheEndOfABlockCompared)
{
    // After a random case of 119 values, the single-peak case's peak stands
    // at byte 129781, within a page of the end of the first block of 128 KiB
    // that a comparison is handed: the copies after it, made in such blocks,
    // keep it.
    const std::string input = "1\n0 119 200000\n";
    expect_success(run(input));
    expect_success(run(input, {"--check"}));
}

struct damage {
    const char* name;
    const char* file;
    void (*harm)(const scratch& dir, const damage& d, const std::string& newline);
    const char* told;  // after the file's name
    bool posix;        // a FIFO can be made only for a POSIX build
    std::size_t at{0}; // the byte that change_byte changes
};

void change_byte(const scratch& dir, const damage& d, const std::string& /*newline*/)
{
    std::string bytes = dir.read(d.file);
    bytes[d.at] = bytes[d.at] == '1' ? '2' : '1';
    dir.write(d.file, bytes);
}

const damage damages[] = {
    // In the middle of the chunked random case: its formatting stops there,
    // and the cases after it still check clean, since its draws were skipped.
    {"ByteChanged", ".3.in", change_byte, "differs from byte 1000001, line 2", false, 1000000},
    // Near the start of a random case written in blocks by one thread: the
    // rest of it is not made, and its draws are skipped.
    {"RandomByteChanged", ".4.in", change_byte, "differs from byte 101, line 2", false, 100},
    {"CutShort", ".5.in",
     [](const scratch& dir, const damage& d, const std::string& nl) {
         dir.write(d.file, dir.read(d.file).substr(0, 10 + nl.size()));
     },
     "shorter: ends after byte {10+nl}, in line 2", false},
    // Right after a line break, the line is the one that break ends, as
    // cmp counts: the partial case that a stopped run leaves.
    {"CutAfterItsFirstLine", ".5.in",
     [](const scratch& dir, const damage& d, const std::string& nl) {
         dir.write(d.file, dir.read(d.file).substr(0, 5 + nl.size()));
     },
     "shorter: ends after byte {5+nl}, in line 1", false},
    {"Emptied", ".3.out",
     [](const scratch& dir, const damage& d, const std::string&) { dir.write(d.file, ""); },
     "shorter: ends after byte 0, in line 1", false},
    {"GrownByAByte", ".1.out",
     [](const scratch& dir, const damage& d, const std::string&) {
         dir.write(d.file, dir.read(d.file) + "x");
     },
     "longer: goes on after byte {1+nl}, in line 1", false},
    {"AnswerMissing", ".4.out",
     [](const scratch& dir, const damage& d, const std::string&) {
         std::filesystem::remove(dir.path() / d.file);
     },
     "missing", false},
    {"DirectoryAtTheName", ".6.in",
     [](const scratch& dir, const damage& d, const std::string&) {
         std::filesystem::remove(dir.path() / d.file);
         std::filesystem::create_directory(dir.path() / d.file);
     },
     "{not regular}", false},
    {"FifoAtTheName", ".2.out",
     [](const scratch& dir, const damage& d, const std::string&) {
         std::filesystem::remove(dir.path() / d.file);
         ASSERT_EQ(::mkfifo((dir.path() / d.file).c_str(), 0600), 0);
     },
     "{not regular}", true},
    {"OtherNewline", ".2.in",
     [](const scratch& dir, const damage& d, const std::string& nl) {
         std::string bytes = dir.read(d.file);
         const std::string other = nl == "\n" ? "\r\n" : "\n";
         dir.write(d.file, "70000" + other + bytes.substr(5 + nl.size()));
     },
     "differs from byte 6, line 1{hint}", false},
    // A CR that is no CR LF is no other line break, and a CR before the
    // CR LF's own is none either: no hint.
    {"LoneCarriageReturn", ".1.in",
     [](const scratch& dir, const damage& d, const std::string& nl) {
         std::string bytes = dir.read(d.file);
         dir.write(d.file, bytes.replace(bytes.find(nl), nl.size(), "\r"));
     },
     "differs from byte {1+nl}, line 1", false},
    {"DoubledCarriageReturn", ".1.in",
     [](const scratch& dir, const damage& d, const std::string& nl) {
         std::string bytes = dir.read(d.file);
         dir.write(d.file, bytes.replace(bytes.find(nl), nl.size(), "\r\r"));
     },
     "differs from byte {1+nl}, line 1", false},
};

void PrintTo(const damage& d, std::ostream* os) { *os << d.name; }

class CheckDamage : public build_and_row<damage> {};

TEST_P(CheckDamage, TellsTheFileAndHowItDiffers)
{
    const damage& d = std::get<1>(GetParam());
    if (d.posix && !build().posix)
        GTEST_SKIP() << "a FIFO cannot be made for this build";
    ASSERT_EQ(run_program(build().command, dir.path().string(), checked_input).status, 0);
    d.harm(dir, d, build().newline);
    const files before = dir.contents();
    outcome o = run_program(check_command(), dir.path().string(), checked_input);
    std::string told = d.told;
    const auto nl = static_cast<std::int64_t>(build().newline.size());
    for (auto [mark, value] :
         {std::pair{"{10+nl}", 10 + nl}, {"{5+nl}", 5 + nl}, {"{1+nl}", 1 + nl}})
        if (const auto at = told.find(mark); at != std::string::npos)
            told.replace(at, std::strlen(mark), std::to_string(value));
    if (const auto at = told.find("{not regular}"); at != std::string::npos)
        told.replace(at, 13, not_regular_text(build()));
    // The file holds the other line break: the line names the option that
    // checks it.
    if (const auto at = told.find("{hint}"); at != std::string::npos)
        told.replace(at, 6,
                     nl == 1 ? " (its line breaks are CR LF: try --newline=crlf)"
                             : " (its line breaks are LF: try --newline=lf)");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.output, std::string(d.file) + ": " + told + "\n");
    EXPECT_EQ(o.error, "");
    EXPECT_TRUE(same_files(dir.contents(), before));
}

// Every file's time, set an hour back first, so that a file written again
// is told apart from one left, whatever the file system's resolution.
using times = std::map<std::string, std::filesystem::file_time_type>;

times set_back(const scratch& dir)
{
    times all;
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        if (e.is_regular_file()) {
            std::filesystem::last_write_time(e.path(), old);
            all[e.path().filename().string()] = old;
        }
    return all;
}

times times_of(const scratch& dir)
{
    times all;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        if (e.is_regular_file())
            all[e.path().filename().string()] = e.last_write_time();
    return all;
}

// A repair writes the damaged case again, both its files, and touches no
// other; once the set is whole, another writes nothing. What a run cannot
// write over (a directory, a FIFO) refuses it before its first byte.
TEST_P(CheckDamage, RepairWritesTheDamagedCaseAloneAndThenNothing)
{
    const damage& d = std::get<1>(GetParam());
    if (d.posix && !build().posix)
        GTEST_SKIP() << "a FIFO cannot be made for this build";
    dir.write("sizes.txt", checked_input);
    ASSERT_EQ(run_program(build().command, dir.path().string(), checked_input).status, 0);
    d.harm(dir, d, build().newline);
    const times before = set_back(dir);
    const std::vector<std::string> repair = {"--repair", "sizes.txt"};
    outcome o = run("", repair);
    files want = expected(2, checked_sizes);
    want["sizes.txt"] = checked_input;
    if (std::string_view(d.told) == "{not regular}") {
        const files damaged = dir.contents();
        expect_failure(o, std::string("casegen: cannot create ") + d.file);
        EXPECT_EQ(dir.contents(), damaged);
        EXPECT_EQ(times_of(dir), before);
        return;
    }
    const std::string i = std::string(d.file).substr(1, std::string(d.file).find('.', 1) - 1);
    EXPECT_EQ(o.status, 0) << o.error;
    EXPECT_EQ(o.output, "case " + i + ": written\n");
    EXPECT_EQ(o.error, "");
    EXPECT_TRUE(same_files(dir.contents(), want));
    times after = times_of(dir);
    // The case's own files are new, the one missing among them.
    for (const char* part : {".in", ".out"}) {
        const std::string name = "." + i + part;
        const auto was = before.find(name);
        if (was == before.end()) {
            after.erase(name);
            continue;
        }
        EXPECT_NE(after[name], was->second) << name;
        after[name] = was->second;
    }
    EXPECT_EQ(after, before);
    // Whole: nothing is written, and no time moves.
    const times whole = set_back(dir);
    expect_success(run("", repair));
    EXPECT_EQ(times_of(dir), whole);
    EXPECT_TRUE(same_files(dir.contents(), want));
}

INSTANTIATE_ON_EVERY_BUILD(CheckDamage, damages);

// A large case is checked in parts on several lanes, each from where its
// values start in the file: the verdict is cmp's all the same, for damage at
// the file's ends and where the parts meet. A check on four lanes cuts the
// constant case (2.8 MB) and the single-peak one in two parts, the random
// one (4.8 MB) in four, each at a quarter of its values.
struct part_damage {
    const char* name;
    const char* file;
    enum class harm { change, insert, remove, line_break, cut, grow } how;
    int border;     // where the parts meet, from 1; 0 for the file's start, -1 its end
    int offset = 0; // from there
};

void PrintTo(const part_damage& d, std::ostream* os) { *os << d.name; }

using harm = part_damage::harm;
const part_damage part_damages[] = {
    {"FirstByte", ".2.in", harm::change, 0},
    {"LastByte", ".2.in", harm::change, -1, -1},
    {"LastByteOfTheFirstPart", ".2.in", harm::change, 1, -1},
    {"FirstByteOfTheSecondPart", ".2.in", harm::change, 1},
    {"FirstByteOfTheThirdPart", ".2.in", harm::change, 2},
    {"SecondByteOfTheLastPart", ".2.in", harm::change, 3, 1},
    // The parts after it stand a byte off where they should: each is
    // compared again from where it should start.
    {"ByteInsertedWhereTwoPartsMeet", ".2.in", harm::insert, 2},
    {"ByteRemovedWhereTwoPartsMeet", ".2.in", harm::remove, 3},
    {"LineBreakWhereTwoPartsMeet", ".2.in", harm::line_break, 1, -1},
    {"CutWhereTwoPartsMeet", ".2.in", harm::cut, 2},
    {"CutInTheLastValueOfAPart", ".2.in", harm::cut, 3, -1},
    {"GrownByAByte", ".2.in", harm::grow, -1},
    {"ConstantAtItsBorder", ".1.in", harm::change, 1},
    {"ConstantByteInserted", ".1.in", harm::insert, 1},
    {"ConstantCutAtItsBorder", ".1.in", harm::cut, 1},
    {"SinglePeakAtItsBorder", ".3.in", harm::change, 1, -1},
};

const std::string parted_input = "1\n400000 700000 400000\n";

// Where each part of a file starts: its case's values cut into `parts`
// equal counts, the last with the rest.
std::vector<std::size_t> part_starts(const std::string& bytes, std::size_t parts)
{
    const std::size_t head = bytes.find('\n') + 1;
    const std::size_t each = std::stoul(bytes.substr(0, head)) / parts;
    std::vector<std::size_t> starts{0};
    std::size_t spaces = 0;
    for (std::size_t k = head; k < bytes.size() && starts.size() < parts; ++k)
        if (bytes[k] == ' ' && ++spaces % each == 0)
            starts.push_back(k + 1);
    return starts;
}

// What cmp tells of the file against the bytes due, in the check's words.
std::string cmp_verdict(const std::string& due, const std::string& holds)
{
    const auto lines = [](const std::string& b, std::size_t n) {
        return 1 + std::count(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n), '\n');
    };
    const std::size_t both = std::min(due.size(), holds.size());
    const auto at = static_cast<std::size_t>(
        std::mismatch(due.begin(), due.begin() + static_cast<std::ptrdiff_t>(both), holds.begin())
            .first -
        due.begin());
    if (at < both)
        return "differs from byte " + std::to_string(at + 1) + ", line " +
            std::to_string(lines(due, at));
    const std::size_t n = both;
    const std::string line = std::to_string(lines(due, n > 0 ? n - 1 : 0));
    if (holds.size() < due.size())
        return "shorter: ends after byte " + std::to_string(n) + ", in line " + line;
    return "longer: goes on after byte " + std::to_string(n) + ", in line " + line;
}

class CheckInParts : public build_and_row<part_damage> {};

TEST_P(CheckInParts, TellsWhatCmpTells)
{
    const part_damage& d = std::get<1>(GetParam());
    // From a file, which a check reads ahead to take up cases side by side.
    dir.write("sizes.txt", parted_input);
    std::vector<std::string> write = build().command;
    write.emplace_back("sizes.txt");
    ASSERT_EQ(run_program(write, dir.path().string(), "").status, 0);
    std::vector<std::string> check = check_command();
    check.emplace_back("--jobs=4");
    check.emplace_back("sizes.txt");
    expect_success(run_program(check, dir.path().string(), ""));
    const std::string due = dir.read(d.file);
    const std::vector<std::size_t> starts = part_starts(due, d.file[1] == '2' ? 4 : 2);
    ASSERT_GT(starts.size(), static_cast<std::size_t>(std::max(d.border, 0)));
    const std::size_t from = d.border < 0 ? due.size() : starts[static_cast<std::size_t>(d.border)];
    const std::size_t at = d.offset < 0 ? from - 1 : from + static_cast<std::size_t>(d.offset);
    std::string holds = due;
    switch (d.how) {
    case harm::change:
        holds[at] = holds[at] == '1' ? '2' : '1';
        break;
    case harm::insert:
        holds.insert(at, "7");
        break;
    case harm::remove:
        holds.erase(at, 1);
        break;
    case harm::line_break:
        holds.replace(at, 1, nl());
        break;
    case harm::cut:
        holds.resize(at);
        break;
    case harm::grow:
        holds += "1 ";
        break;
    }
    dir.write(d.file, holds);
    const files before = dir.contents();
    const outcome o = run_program(check, dir.path().string(), "");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.output, std::string(d.file) + ": " + cmp_verdict(due, holds) + "\n");
    EXPECT_EQ(o.error, "");
    EXPECT_TRUE(same_files(dir.contents(), before));
}

INSTANTIATE_ON_EVERY_BUILD(CheckInParts, part_damages);

TEST_P(Casegen, ChecksAReadOnlyDirectory)
{
    if (!GetParam().posix)
        GTEST_SKIP() << "a directory's mode cannot be set for this build";
    expect_success(run(checked_input));
    std::filesystem::permissions(
        dir.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    struct stat before;
    ASSERT_EQ(::stat(dir.path().c_str(), &before), 0);
    outcome o = run(checked_input, {"--check"});
    struct stat after;
    ASSERT_EQ(::stat(dir.path().c_str(), &after), 0);
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
    expect_success(o);
    EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    EXPECT_TRUE(same_files(dir.contents(), expected(2, checked_sizes)));
}

TEST_P(Casegen, CheckLeavesAFifosWaitingWriterWaiting)
{
    if (!GetParam().posix)
        GTEST_SKIP() << "a FIFO cannot be made for this build";
    // A writer waits in its open of the FIFO for a reader. A check that
    // opened the FIFO would release it, and its close would then leave the
    // writer's bytes unread, or kill it with SIGPIPE.
    expect_success(run(checked_input));
    const auto fifo = dir.path() / ".2.out";
    std::filesystem::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    process writer({"/bin/sh", "-c", "printf waited > .2.out && echo written"},
                   dir.path().string());
    const outcome o = run(checked_input, {"--check"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.output, ".2.out: not a regular file\n");
    EXPECT_EQ(o.error, "");
    // Still waiting: this open releases it, and its bytes come here.
    const std::string got = released_by_opening(fifo);
    EXPECT_EQ(got, "waited");
    const outcome w = writer.finish();
    EXPECT_EQ(w.status, 0);
    EXPECT_EQ(w.output, "written\n");
}

TEST_P(Casegen, CheckEndsAsASignalEndsIt)
{
    if (!GetParam().posix)
        GTEST_SKIP() << "POSIX signals cannot be sent to this build";
    expect_success(run(checked_input));
    process p(check_command(), dir.path().string());
    p.send("2 3 70000\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    p.signal(SIGTERM);
    EXPECT_EQ(p.finish(false).status, 128 + SIGTERM);
    EXPECT_TRUE(same_files(dir.contents(), expected(2, checked_sizes)));
}

struct check_trouble {
    const char* name;
    std::string input;
    const char* message;
};

void PrintTo(const check_trouble& t, std::ostream* os) { *os << t.name; }

const check_trouble check_troubles[] = {
    {"CountNotANumber", "x", "-:1: cannot read the family count: 'x' is not a number"},
    {"InputEnded", "2 3 70000", "-:1: cannot read the size of case 3: input ended"},
    {"SizeNotANumber", "2 3 70000 " + chunked_text + " 50000 40000 -",
     "-:1: cannot read the size of case 6: '-' is not a number"},
};

class CheckTrouble : public build_and_row<check_trouble> {};

TEST_P(CheckTrouble, OnBadInputAndTouchesNothing)
{
    const check_trouble& t = std::get<1>(GetParam());
    expect_success(run(checked_input));
    outcome o = run(t.input, {"--check"});
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.error, std::string("casegen: ") + t.message + "\n");
    EXPECT_EQ(o.output, "");
    EXPECT_TRUE(same_files(dir.contents(), expected(2, checked_sizes)));
}

INSTANTIATE_ON_EVERY_BUILD(CheckTrouble, check_troubles);

} // namespace
