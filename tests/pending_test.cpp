// The files of the case in progress: whatever a case opened goes when it
// stops early, however it stops, and both files stay once it is kept; an
// interruption's clean-up sees the case's files exactly while it is in
// progress. In a real directory, with the writer's seam making a call fail
// where the system will not.

#include "failure.hpp"
#include "pending.hpp"
#include "scratch.hpp"
#include "seams.hpp"

#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>

namespace {

using namespace casegen;
using pending::fate;
using pending::part;

case_names names_in(const scratch& dir)
{
    const std::string d = dir.path().string() + "/";
    return {{d + ".", 0, ".in"}, {d + ".", 0, ".out"}};
}

std::size_t open_descriptors()
{
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

long write_failing(int /*fd*/, const char* /*p*/, unsigned /*n*/)
{
    errno = ENOSPC;
    return -1;
}

int close_failing(int fd)
{
    // The descriptor is released all the same, as a close that fails does.
    (void)::close(fd);
    errno = EIO;
    return -1;
}

void write(output_file& f, const std::string& bytes) { f.take(bytes.data(), bytes.size()); }

// How a case stops before it is complete: each ends by throwing.
struct early_exit {
    const char* name;
    void (*steps)(pending::case_files& files, const scratch& dir);
};

const early_exit exits[] = {
    // A size that cannot be read, or a case that does not fit: the input
    // file is open and empty.
    {"BeforeTheFirstByte",
     [](pending::case_files& files, const scratch&) {
         (void)files.open(part::input, std::nullopt);
         throw failure("cannot read the size of case 1");
     }},
    {"AtAWrite",
     [](pending::case_files& files, const scratch&) {
         output_file& f = files.open(part::input, std::nullopt);
         write(f, "3\n");
         writer_calls.write = write_failing;
         write(f, "1 2 3\n");
     }},
    {"AtTheInputsClose",
     [](pending::case_files& files, const scratch&) {
         write(files.open(part::input, std::nullopt), "3\n1 2 3\n");
         writer_calls.close = close_failing;
         files.close();
     }},
    {"AtTheAnswersOpen",
     [](pending::case_files& files, const scratch& dir) {
         write(files.open(part::input, std::nullopt), "3\n1 2 3\n");
         files.close();
         std::filesystem::create_directory(dir.path() / ".1.out");
         (void)files.open(part::answer, std::nullopt);
     }},
    {"AtTheAnswersWrite",
     [](pending::case_files& files, const scratch&) {
         write(files.open(part::input, std::nullopt), "3\n1 2 3\n");
         files.close();
         output_file& f = files.open(part::answer, std::nullopt);
         writer_calls.write = write_failing;
         write(f, "6\n");
     }},
    {"AtTheLastClose",
     [](pending::case_files& files, const scratch&) {
         write(files.open(part::input, std::nullopt), "3\n1 2 3\n");
         files.close();
         write(files.open(part::answer, std::nullopt), "6\n");
         writer_calls.close = close_failing;
         files.keep();
     }},
};

class CaseFiles : public testing::TestWithParam<early_exit> {};

TEST_P(CaseFiles, AreRemovedOnAnEarlyExit)
{
    scratch dir;
    const std::size_t before = open_descriptors();
    pending::removal left;
    left.what[0] = left.what[1] = fate::stays;
    {
        // The steps replace the writer's calls on their way; its own are back
        // once the case's files are gone.
        const replaced by_steps(writer_calls);
        EXPECT_THROW(
            {
                pending::case_files files(1, names_in(dir), left);
                GetParam().steps(files, dir);
            },
            failure);
    }
    std::map<std::string, std::string> after = dir.contents();
    // The directory that stopped the answer's open is not the case's.
    after.erase(".1.out");
    EXPECT_EQ(after, (std::map<std::string, std::string>{}));
    EXPECT_EQ(left.what[0], fate::gone);
    EXPECT_EQ(left.what[1], fate::gone);
    EXPECT_EQ(open_descriptors(), before);
}

INSTANTIATE_TEST_SUITE_P(Exits, CaseFiles, testing::ValuesIn(exits),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaseFiles, StayOnceKept)
{
    scratch dir;
    const std::size_t before = open_descriptors();
    pending::removal left;
    {
        pending::case_files files(1, names_in(dir), left);
        write(files.open(part::input, std::nullopt), "3\n1 2 3\n");
        files.close();
        write(files.open(part::answer, std::nullopt), "6\n");
        files.keep();
    }
    EXPECT_EQ(dir.contents(),
              (std::map<std::string, std::string>{{".1.in", "3\n1 2 3\n"}, {".1.out", "6\n"}}));
    EXPECT_EQ(open_descriptors(), before);
    // Kept is kept: a later interruption's clean-up leaves them.
    pending::remove();
    EXPECT_EQ(dir.contents().size(), 2u);
}

// The answer that stood from before answers the input file that the case
// replaced: it goes with the case, and is told apart.
TEST_F(CaseFiles, TakeTheAnswerFromBeforeWithThem)
{
    scratch dir;
    dir.write(".1.in", "old\n");
    dir.write(".1.out", "old answer\n");
    pending::removal left;
    EXPECT_THROW(
        {
            pending::case_files files(1, names_in(dir), left);
            (void)files.open(part::input, std::nullopt);
            throw failure("cannot read the size of case 1");
        },
        failure);
    EXPECT_EQ(dir.contents(), (std::map<std::string, std::string>{}));
    EXPECT_EQ(left.what[0], fate::gone);
    EXPECT_EQ(left.what[1], fate::found_gone);
}

// Only the file the case opened goes, not one that has taken its name.
TEST_F(CaseFiles, LeaveAFileThatTookTheName)
{
    scratch dir;
    pending::removal left;
    EXPECT_THROW(
        {
            pending::case_files files(1, names_in(dir), left);
            (void)files.open(part::input, std::nullopt);
            dir.write("other", "someone else's\n");
            std::filesystem::rename(dir.path() / "other", dir.path() / ".1.in");
            throw failure("cannot read the size of case 1");
        },
        failure);
    EXPECT_EQ(dir.contents(), (std::map<std::string, std::string>{{".1.in", "someone else's\n"}}));
    EXPECT_EQ(left.what[0], fate::taken);
    EXPECT_EQ(left.what[1], fate::gone);
}

// An interruption's clean-up finds the files while the case is in progress,
// its input file already closed among them.
TEST_F(CaseFiles, AreRemovedByAnInterruptionWhileInProgress)
{
    scratch dir;
    pending::removal left;
    pending::case_files files(1, names_in(dir), left);
    write(files.open(part::input, std::nullopt), "3\n1 2 3\n");
    files.close();
    write(files.open(part::answer, std::nullopt), "6\n");
    pending::remove();
    EXPECT_EQ(dir.contents(), (std::map<std::string, std::string>{}));
}

// Written ahead, a case's files stand under temporary names, and what
// stands at its names is left as it was until it is settled, when its files
// take the names; taken back, or cut short, only the temporary files go.
class WrittenAhead : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pending::every_slot_ready());
        dir.write(".1.in", "old\n");
        dir.write(".1.out", "old answer\n");
    }

    // Case 1, written ahead in slot 1 and kept.
    void write_case_1()
    {
        pending::take_up(1, 1);
        pending::case_files files(1, names_in(dir), left, 1, pending::mode::ahead);
        write(files.open(part::input, std::nullopt), "3\n1 2 3\n");
        files.close();
        write(files.open(part::answer, std::nullopt), "6\n");
        files.keep();
    }

    const std::map<std::string, std::string> old = {{".1.in", "old\n"}, {".1.out", "old answer\n"}};
    scratch dir;
    pending::removal left;
};

TEST_F(WrittenAhead, TakeTheirNamesOnceSettled)
{
    write_case_1();
    std::map<std::string, std::string> ahead = old;
    ahead[".casegen-in-ab"] = "3\n1 2 3\n";
    ahead[".casegen-out-ab"] = "6\n";
    EXPECT_EQ(dir.contents(), ahead);
    pending::settle(1, left);
    pending::remove_replaced();
    EXPECT_EQ(dir.contents(),
              (std::map<std::string, std::string>{{".1.in", "3\n1 2 3\n"}, {".1.out", "6\n"}}));
}

TEST_F(WrittenAhead, LeaveTheNamesWhenTakenBack)
{
    write_case_1();
    left = pending::undo(1);
    EXPECT_EQ(dir.contents(), old);
    EXPECT_EQ(left.what[0], fate::gone);
    EXPECT_EQ(left.what[1], fate::gone);
}

TEST_F(WrittenAhead, LeaveTheNamesWhenCutShort)
{
    EXPECT_THROW(
        {
            pending::take_up(1, 1);
            pending::case_files files(1, names_in(dir), left, 1, pending::mode::ahead);
            (void)files.open(part::input, std::nullopt);
            throw failure("cannot read the size of case 1");
        },
        failure);
    EXPECT_EQ(dir.contents(), old);
}

// Complete before the first case that is not, a case written ahead is moved
// in by an interruption's clean-up, as its settling would; one after it goes.
TEST_F(WrittenAhead, AreMovedInByAnInterruptionBeforeTheFirstIncompleteCase)
{
    write_case_1();
    dir.write(".2.in", "old 2\n");
    pending::take_up(2, 2);
    pending::removal second;
    pending::case_files files(2, names_in(dir), second, 2, pending::mode::ahead);
    write(files.open(part::input, std::nullopt), "5\n");
    pending::remove();
    EXPECT_EQ(dir.contents(),
              (std::map<std::string, std::string>{
                  {".1.in", "3\n1 2 3\n"}, {".1.out", "6\n"}, {".2.in", "old 2\n"}}));
}

// A name that cannot take its file when the case settles fails the case:
// the input file moved in goes again, and with it the answer that stood
// from before, as one at a time leaves a case whose answer's open failed.
TEST_F(WrittenAhead, FailWhereANameCannotTakeItsFile)
{
    write_case_1();
    std::filesystem::remove(dir.path() / ".1.out");
    std::filesystem::create_directory(dir.path() / ".1.out");
    try {
        pending::settle(1, left);
        ADD_FAILURE() << "no failure thrown";
    } catch (const failure& e) {
        EXPECT_EQ(std::string(e.what()),
                  "cannot replace " + (dir.path() / ".1.out").string() + ": Is a directory");
    }
    pending::remove_replaced();
    std::map<std::string, std::string> after = dir.contents();
    EXPECT_EQ(after, (std::map<std::string, std::string>{{".1.out", "<directory>"}}));
    EXPECT_EQ(left.what[0], fate::gone);
    EXPECT_EQ(left.what[1], fate::gone);
}

// The older files that a case moved in replaced go after it, off the
// thread that moved it in: by a removal, by an interruption's clean-up, or
// by the next case written ahead in the slot, which needs the temporary
// names; only the files they were, never one that has taken a name since.
struct older_files_row {
    const char* name;
    void (*after)(scratch& dir, pending::removal& left);
    std::map<std::string, std::string> left_on_disk;
};

class OlderFiles : public WrittenAhead, public testing::WithParamInterface<older_files_row> {};

const std::map<std::string, std::string> case_1 = {{".1.in", "3\n1 2 3\n"}, {".1.out", "6\n"}};

const older_files_row older_files_rows[] = {
    {"Removed", [](scratch&, pending::removal&) { pending::remove_replaced(); }, case_1},
    {"Interrupted", [](scratch&, pending::removal&) { pending::remove(); }, case_1},
    {"NextCaseInTheSlot",
     [](scratch& dir, pending::removal& left) {
         dir.write(".2.in", "old 2\n");
         pending::take_up(1, 2);
         pending::case_files files(2, names_in(dir), left, 1, pending::mode::ahead);
         write(files.open(part::input, std::nullopt), "5\n");
         files.close();
         write(files.open(part::answer, std::nullopt), "5\n");
         files.keep();
         pending::settle(1, left);
         pending::remove_replaced();
     },
     {{".1.in", "3\n1 2 3\n"}, {".1.out", "6\n"}, {".2.in", "5\n"}, {".2.out", "5\n"}}},
    {"TakenSince",
     [](scratch& dir, pending::removal&) {
         dir.write(".other", "another\n");
         std::filesystem::rename(dir.path() / ".other", dir.path() / ".casegen-in-ab");
         pending::remove_replaced();
     },
     {{".1.in", "3\n1 2 3\n"}, {".1.out", "6\n"}, {".casegen-in-ab", "another\n"}}},
};

TEST_P(OlderFiles, GoAfterTheCaseMovedIn)
{
    // A link keeps the older file, as a rename over it would.
    std::filesystem::create_hard_link(dir.path() / ".1.in", dir.path() / "kept");
    write_case_1();
    pending::settle(1, left);
    GetParam().after(dir, left);
    std::map<std::string, std::string> expected = GetParam().left_on_disk;
    expected["kept"] = "old\n";
    EXPECT_EQ(dir.contents(), expected);
}

INSTANTIATE_TEST_SUITE_P(WrittenAhead, OlderFiles, testing::ValuesIn(older_files_rows),
                         [](const auto& row) { return std::string(row.param.name); });

// What a file written ahead would not replace as one at a time writes into
// it (a directory, a link) sends the case to its turn, before anything of
// it is made.
TEST_F(WrittenAhead, WaitForTheirTurnWhereANameHoldsWhatTheyWouldNotReplace)
{
    std::filesystem::remove(dir.path() / ".1.out");
    std::filesystem::create_symlink(".1.in", dir.path() / ".1.out");
    pending::take_up(1, 1);
    EXPECT_THROW(
        {
            pending::case_files files(1, names_in(dir), left, 1, pending::mode::ahead);
            (void)files.open(part::input, std::nullopt);
        },
        pending::not_ahead);
    EXPECT_EQ(dir.contents(),
              (std::map<std::string, std::string>{{".1.in", "old\n"}, {".1.out", "<link>"}}));
    pending::remove();
}

} // namespace
