// From a sizes file the whole set is known before its first byte: a bad
// size, a name that cannot be written or two names of one file refuse the
// run with nothing touched, every file of an older set as it was; a dry run
// tells the plan and touches nothing; and the sizes read twice must agree.

#include "program_harness.hpp"
#include "same_bytes.hpp"

#include <chrono>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace program_harness;

// What a directory holds, to the file: bytes, modification time and inode,
// so that a file truncated and written again with the same bytes shows.
std::map<std::string, std::string> snapshot(const std::filesystem::path& dir)
{
    std::map<std::string, std::string> all;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        struct stat st;
        const std::string name = e.path().filename().string();
        if (::lstat(e.path().c_str(), &st) != 0) {
            all[name] = "<gone>";
            continue;
        }
        std::string what = std::to_string(st.st_ino) + " " + std::to_string(st.st_mtim.tv_sec) +
            "." + std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_mode);
        if (S_ISREG(st.st_mode)) {
            std::ifstream in(e.path(), std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            what += " " + bytes.str();
        }
        all[name] = what;
    }
    return all;
}

// The older set: ten cases a family, small.
constexpr std::int64_t older_n = 10;
std::vector<std::int64_t> older_sizes()
{
    std::vector<std::int64_t> sizes;
    for (std::int64_t i = 1; i <= 3 * older_n; ++i)
        sizes.push_back(i * 7 % 50 + 1);
    return sizes;
}

// One size a line, after the count on line 1: case i's size is on line i + 1.
std::string lines_of(const std::vector<std::string>& tokens)
{
    std::string text = std::to_string(older_n) + "\n";
    for (const std::string& t : tokens)
        text += t + "\n";
    return text;
}

std::vector<std::string> older_tokens()
{
    std::vector<std::string> tokens;
    for (std::int64_t m : older_sizes())
        tokens.push_back(std::to_string(m));
    return tokens;
}

// What stands in the way of the run, put there over a complete older set.
struct obstacle {
    const char* name;
    std::string sizes;             // the sizes file's text
    std::vector<std::string> args; // before the file's name
    void (*place)(const scratch&); // what is done to the older set, if anything
    std::string message;           // the failure's start
    bool posix;                    // needs links and FIFOs
};

void PrintTo(const obstacle& o, std::ostream* os) { *os << o.name; }

std::string with_token(std::size_t i, const std::string& token)
{
    std::vector<std::string> tokens = older_tokens();
    tokens[i - 1] = token;
    return lines_of(tokens);
}

std::string ending_before(std::size_t i)
{
    std::vector<std::string> tokens = older_tokens();
    tokens.resize(i - 1);
    return lines_of(tokens);
}

const obstacle obstacles[] = {
    {"BadSizeAtCase15",
     with_token(15, "1O00"),
     {},
     nullptr,
     "casegen: sizes.txt:16: cannot read the size of case 15: '1O00' is not a number",
     false},
    {"SizeOutOfRangeAtCase9",
     with_token(9, "99999999999999999999"),
     {},
     nullptr,
     "casegen: sizes.txt:10: cannot read the size of case 9: ",
     false},
    {"EndsBeforeCase20",
     ending_before(20),
     {},
     nullptr,
     "casegen: sizes.txt:20: cannot read the size of case 20: input ended",
     false},
    {"DirectoryAtALaterAnswer",
     lines_of(older_tokens()),
     {},
     [](const scratch& d) {
         std::filesystem::remove(d.path() / ".25.out");
         std::filesystem::create_directory(d.path() / ".25.out");
     },
     "casegen: cannot create .25.out: ",
     false},
    {"FifoAtALaterInput",
     lines_of(older_tokens()),
     {},
     [](const scratch& d) {
         std::filesystem::remove(d.path() / ".26.in");
         ASSERT_EQ(::mkfifo((d.path() / ".26.in").c_str(), 0600), 0);
     },
     "casegen: cannot create .26.in: ",
     true},
    {"OneCasesNamesHardLinked",
     lines_of(older_tokens()),
     {},
     [](const scratch& d) {
         std::filesystem::remove(d.path() / ".20.out");
         std::filesystem::create_hard_link(d.path() / ".20.in", d.path() / ".20.out");
     },
     "casegen: .20.in and .20.out are one file",
     true},
    // Writing one case's file would write another's.
    {"TwoCasesHardLinked",
     lines_of(older_tokens()),
     {},
     [](const scratch& d) {
         std::filesystem::remove(d.path() / ".9.out");
         std::filesystem::create_hard_link(d.path() / ".2.in", d.path() / ".9.out");
     },
     "casegen: .2.in and .9.out are one file",
     true},
    {"ASymbolicLinkToAnotherCasesFile",
     lines_of(older_tokens()),
     {},
     [](const scratch& d) {
         std::filesystem::remove(d.path() / ".9.in");
         std::filesystem::create_symlink(".2.out", d.path() / ".9.in");
     },
     "casegen: .9.in and .2.out are one file",
     true},
    {"PatternsOneDirectoryThroughALink",
     lines_of(older_tokens()),
     {"--names=%d.in,sub/%d.in"},
     [](const scratch& d) { std::filesystem::create_directory_symlink(".", d.path() / "sub"); },
     "casegen: '%d.in' and 'sub/%d.in' could name the same file: '.' and 'sub' are one "
     "directory",
     true},
    // A folder that cannot be made: nothing of it is made, nor of the
    // other pattern's folder, which could be.
    {"PatternsFolderBehindAFile",
     lines_of(older_tokens()),
     {"--names=in/%d.in,data/secret/%d.out"},
     [](const scratch& d) { d.write("data", "a file"); },
     "casegen: cannot create directory data/secret: ",
     false},
    {"PatternsFolderIsAFile",
     lines_of(older_tokens()),
     {"--names=data/%d.in,data/%d.out"},
     [](const scratch& d) { d.write("data", "a file"); },
     "casegen: cannot create directory data: ",
     false},
    {"PatternsFolderALinkToNothing",
     lines_of(older_tokens()),
     {"--names=data/sub/%d.in,data/sub/%d.out"},
     [](const scratch& d) { std::filesystem::create_symlink("nowhere", d.path() / "data"); },
     "casegen: cannot create directory data/sub: ",
     true},
    // Two folders to be made that would be one, through a link.
    {"PatternsFoldersToMakeOneThroughALink",
     lines_of(older_tokens()),
     {"--names=sub/new/%d.in,new/%d.in"},
     [](const scratch& d) { std::filesystem::create_directory_symlink(".", d.path() / "sub"); },
     "casegen: 'sub/new/%d.in' and 'new/%d.in' could name the same file: 'sub/new' and 'new' "
     "are one directory",
     true},
};

class PlanRefusal : public build_and_row<obstacle> {};

TEST_P(PlanRefusal, TouchesNothing)
{
    const obstacle& b = std::get<1>(GetParam());
    if (b.posix && !build().posix)
        GTEST_SKIP() << "this build has no POSIX links and FIFOs";
    // Written with another seed, so that a random case written again shows
    // in its bytes too.
    expect_success(run(lines_of(older_tokens()), {"--seed=7"}));
    if (b.place != nullptr)
        b.place(dir);
    dir.write("sizes.txt", b.sizes);
    const auto before = snapshot(dir.path());
    auto args = b.args;
    args.emplace_back("sizes.txt");
    const outcome o = run("", args);
    expect_failure(o, b.message);
    EXPECT_EQ(snapshot(dir.path()), before);
}

INSTANTIATE_ON_EVERY_BUILD(PlanRefusal, obstacles);

// The folders of the names are made as mkdir -p makes them, by a run alone,
// once its set has a case; from a pipe, one that cannot be made refuses the
// run before its first file too.
TEST_P(Casegen, MakesTheNamesFoldersOnlyForARunWithACase)
{
    const std::vector<std::string> names = {"--names=data/secret/%d.in,answers/%d.out"};
    const auto with = [&](std::vector<std::string> more) {
        more.insert(more.begin(), names.begin(), names.end());
        return more;
    };
    dir.write("sizes.txt", "1\n3 3 3\n");
    const auto before = snapshot(dir.path());
    // A dry run tells them and makes none; a check makes none and tells
    // the files missing; a set of no case makes none.
    const outcome planned = run("", with({"-n", "sizes.txt"}));
    EXPECT_EQ(planned.status, 0) << planned.error;
    EXPECT_NE(planned.output.find("\nmakes: data, data/secret, answers\n"), std::string::npos)
        << planned.output;
    const outcome checked = run("", with({"--check", "sizes.txt"}));
    EXPECT_EQ(checked.status, 1);
    EXPECT_EQ(first_line(checked.output), "data/secret/1.in: missing");
    expect_success(run("0", names));
    EXPECT_EQ(snapshot(dir.path()), before);
    // From a pipe, behind a file: refused, with nothing made.
    dir.write("data", "a file");
    const auto blocked = snapshot(dir.path());
    expect_failure(run("1 3 3 3", names), "casegen: cannot create directory data/secret: ");
    EXPECT_EQ(snapshot(dir.path()), blocked);
    std::filesystem::remove(dir.path() / "data");
    expect_success(run("1 3 3 3", names));
    expect_success(run("", with({"--check", "sizes.txt"})));
    if (build().posix) {
        // With mkdir's mode: 0777 less the umask, as the program inherits it.
        const mode_t mask = ::umask(022);
        ::umask(mask);
        struct stat st;
        ASSERT_EQ(::stat((dir.path() / "data" / "secret").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0777 & ~mask);
    }
}

// From a pipe too, two patterns whose directories are one through a link
// are refused before the first file, as the plan refuses them.
TEST_P(Casegen, RefusesPatternsOfOneDirectoryThroughALinkFromAPipe)
{
    if (!build().posix)
        GTEST_SKIP() << "this build has no POSIX links";
    std::filesystem::create_directory(dir.path() / "real");
    std::filesystem::create_directory_symlink("real", dir.path() / "lnk");
    for (const char* names :
         {"--names=lnk/%d.in,real/%d.in", "--names=lnk/new/%d.in,real/new/%d.in"}) {
        SCOPED_TRACE(names);
        const auto before = snapshot(dir.path() / "real");
        const outcome o = run("1 3 3 3", {names});
        expect_failure(o, "casegen: '");
        EXPECT_NE(o.error.find("' could name the same file: '"), std::string::npos) << o.error;
        EXPECT_EQ(snapshot(dir.path() / "real"), before);
    }
}

// The same sizes through a pipe keep the order an operator at a terminal
// relies on: each case is written as its size comes, up to the bad one.
TEST_P(Casegen, WritesUpToABadSizeFromAPipe)
{
    const outcome o = run(with_token(15, "1O00"));
    expect_failure(o, "casegen: -:16: cannot read the size of case 15: '1O00' is not a number");
    EXPECT_TRUE(same_files(dir.contents(), expected(older_n, older_sizes(), 14)));
}

TEST_P(Casegen, DryRunTellsThePlanAndTouchesNothing)
{
    expect_success(run("1 3 3 3"));
    dir.write("sizes.txt", "1\n3 3 3\n");
    const auto before = snapshot(dir.path());
    for (const bool from_file : {true, false}) {
        SCOPED_TRACE(from_file ? "from a file" : "from a pipe");
        const outcome o = from_file ? run("", {"--dry-run", "sizes.txt"}) : run("1 3 3 3", {"-n"});
        EXPECT_EQ(o.status, 0) << o.error;
        EXPECT_EQ(o.error, "");
        const std::string& nl = build().newline;
        // Case 1's files, 3 nl 3 3 3 and 3 nl; case 2's, at least 3 nl and
        // three values of two bytes and 1 nl; case 3's, 3 nl 2 3 2 and 1 nl.
        const std::size_t least = 2 * (1 + nl.size()) + 6 + 1 + nl.size() + 6 + 1 + nl.size() +
            (1 + nl.size()) + 6 + 1 + nl.size();
        EXPECT_EQ(first_line(o.output), "cases: 1-3 of 3 (6 files)");
        // The least alone, where the estimate shows no more.
        EXPECT_NE(o.output.find("\nbytes: " + std::to_string(least) + " B\n"), std::string::npos)
            << o.output;
        EXPECT_NE(o.output.find("\nreplaces: 6 files, " + std::to_string(least) + " B\n"),
                  std::string::npos)
            << o.output;
        EXPECT_NE(o.output.find("\nfree: "), std::string::npos) << o.output;
        EXPECT_NE(o.output.find(": fits\n"), std::string::npos) << o.output;
        EXPECT_EQ(snapshot(dir.path()), before);
    }
    // Files of cases beyond the set are told, as a run tells them.
    dir.write(".4.in", "another set's\n");
    const outcome beside = run("", {"-n", "sizes.txt"});
    EXPECT_NE(beside.output.find("\nbeside: files of cases 4, "), std::string::npos)
        << beside.output;
    std::filesystem::remove(dir.path() / ".4.in");
    // A refusal is a run's: status 1, its line, and nothing written.
    const outcome bad = run("1 3 x 3", {"--dry-run"});
    expect_failure(bad, "casegen: -:1: cannot read the size of case 2: 'x' is not a number");
    EXPECT_EQ(snapshot(dir.path()), before);
}

// A sizes file changed while the run reads it the second time: the run
// fails rather than tell a set of other sizes than those planned as written.
TEST_P(Casegen, FailsWhereTheSizesFileChangesBetweenItsReads)
{
    // Past the reader's first block, so that the last size is read again
    // only after case 1, a large one, is under way.
    const std::string head = "1\n10000000" + std::string(6000, ' ') + "\n3 ";
    dir.write("sizes.txt", head + "6\n");
    process p(
        [&] {
            auto argv = build().command;
            argv.insert(argv.end(), {"-j", "1", "sizes.txt"});
            return argv;
        }(),
        dir.path().string());
    for (int k = 0; k < 20000 && !std::filesystem::exists(dir.path() / ".1.in"); ++k)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    {
        // In place, the same inode, as an editor that saves over a file does.
        std::fstream f(dir.path() / "sizes.txt", std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(head.size()));
        f << "7";
    }
    const outcome o = p.finish();
    expect_failure(o, "casegen: sizes.txt changed while casegen read it");
}

// A run holds its directory alone and a check shares it with checks: a run
// or a check that finds another run there, or a run that finds a check, is
// refused before it touches anything. A run would take the other's
// temporary files for a killed run's; a check would compare files half
// written.
struct two_at_once {
    const char* name;
    bool first_checks;
    bool second_checks;
    const char* refusal; // nullptr: the second goes on beside the first
};

void PrintTo(const two_at_once& t, std::ostream* os) { *os << t.name; }

const two_at_once two_at_once_rows[] = {
    {"ARunBesideARun", false, false, "casegen: another casegen is writing in '.'\n"},
    {"ACheckBesideARun", false, true, "casegen: another casegen is writing in '.'\n"},
    {"ARunBesideACheck", true, false, "casegen: another casegen is checking '.'\n"},
    {"ACheckBesideACheck", true, true, nullptr},
};

class OneRunADirectory : public build_and_row<two_at_once> {};

TEST_P(OneRunADirectory, RefusesARunBesideAnotherRunOrCheck)
{
    const two_at_once& t = std::get<1>(GetParam());
    // The set that "1 3 3 3" writes, but for case 1's input file, which the
    // first check tells missing before it waits for its second size.
    for (const auto& [name, bytes] : expected(1, {3, 3, 3}))
        if (name != ".1.in")
            dir.write(name, bytes);
    dir.write("sizes.txt", "1\n3 3 3\n");
    // The first holds the directory before it reads its sizes, and waits for
    // its second once it has read the first; a run has then emptied case
    // 2's input file.
    process first(t.first_checks ? check_command() : build().command, dir.path().string());
    first.send("1 3\n");
    for (int tries = 0; !first.has_read_all() ||
         (!t.first_checks && std::filesystem::file_size(dir.path() / ".2.in") != 0);
         ++tries) {
        ASSERT_LT(tries, 3000);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // And once nothing moves: under an emulator its last step may still be
    // on its way.
    auto before = snapshot(dir.path());
    for (int tries = 0;; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        auto now = snapshot(dir.path());
        if (now == before)
            break;
        ASSERT_LT(tries, 100);
        before = std::move(now);
    }
    std::vector<std::string> args = {"sizes.txt"};
    if (t.second_checks)
        args.emplace_back("--check");
    const outcome second = run("", args);
    if (t.refusal != nullptr) {
        EXPECT_EQ(second.error, t.refusal);
        EXPECT_EQ(second.status, t.second_checks ? 2 : 1);
        EXPECT_EQ(second.output, "");
    } else {
        EXPECT_EQ(second.error, "");
        EXPECT_EQ(second.status, 1);
        EXPECT_EQ(first_line(second.output), ".1.in: missing");
    }
    EXPECT_EQ(snapshot(dir.path()), before);
    first.send("3 3\n");
    const outcome o = first.finish();
    EXPECT_EQ(o.status, t.first_checks ? 1 : 0) << o.error;
    // Once it has ended, the directory is free again.
    expect_success(run("", {"sizes.txt"}));
}

INSTANTIATE_ON_EVERY_BUILD(OneRunADirectory, two_at_once_rows);

// A sizes file whose name has the form of a killed run's temporary file is
// still the sizes file: never taken for one, nor removed.
TEST_P(Casegen, NeverRemovesASizesFileNamedAsATemporaryOne)
{
    dir.write(".casegen-in-ab", "1\n3 3 3\n");
    const outcome o = run("", {".casegen-in-ab"});
    expect_success(o);
    EXPECT_EQ(dir.read(".casegen-in-ab"), "1\n3 3 3\n");
}

} // namespace
