// Runs the built program with names that are not ASCII, on every build: each
// is opened by the name as typed and told as typed, in UTF-8.

#include "program_harness.hpp"

#include <filesystem>

namespace {

using namespace program_harness;

// Wine turns the names between UTF-16 and the bytes of POSIX names in the
// locale's character set: the suite may run in the C locale (CI does), so
// the program is given a UTF-8 one, as a user's terminal has.
class Utf8Names : public Casegen {
protected:
    outcome run(const std::string& input, const std::vector<std::string>& args)
    {
        std::vector<std::string> argv = {"LC_ALL=C.UTF-8"};
        argv.insert(argv.end(), build().command.begin(), build().command.end());
        argv.insert(argv.end(), args.begin(), args.end());
        return run_program(argv, dir.path().string(), input);
    }
};

TEST_P(Utf8Names, AreOpenedAndToldAsTyped)
{
    const std::string sizes = "probl\xc3\xa8me.txt";
    dir.write(sizes, "1 3 x 3");
    const outcome o = run("", {sizes});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(first_line(o.error),
              "casegen: " + sizes + ":1: cannot read the size of case 2: 'x' is not a number");
}

TEST_P(Utf8Names, NameADirectoryToWriteAndCheckIn)
{
    const std::string sub = "\xe5\x95\x8f\xe9\xa1\x8c";
    // The bytes of a POSIX name are the UTF-8 as typed; wine keeps its
    // files under the same UTF-8 names.
    std::filesystem::create_directory(dir.path() / sub);
    expect_success(run("1\n3 3 3\n", {"-C", sub}));
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / sub / ".1.in"));
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / sub / ".3.out"));
    expect_success(run("1\n3 3 3\n", {"--check", "-C", sub}));
    // A set that differs is found there too: the check read those files.
    std::filesystem::remove(dir.path() / sub / ".2.out");
    EXPECT_EQ(run("1\n3 3 3\n", {"--check", "-C", sub}).status, 1);
}

INSTANTIATE_TEST_SUITE_P(Builds, Utf8Names, testing::ValuesIn(programs),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
