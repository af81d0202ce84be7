// The platform layer's shared types: a result whose value is given only
// once its error has been looked at, and the program's own failures as
// errno carries them and as error codes of a category of their own.

#include "system.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>

namespace {

using casegen::sys::result;

TEST(Result, GivesItsValueOnceItsErrorIsLookedAt)
{
    const result<int> asked(7, {});
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked.value(), 7);
    const result<int> told(8, {});
    ASSERT_FALSE(told.error());
    EXPECT_EQ(told.value(), 8);
}

// How a caller takes a value: without asking, or after asking and finding
// an error.
struct taking {
    const char* name;
    bool failed;
    bool asked;
};

class ResultTaken : public testing::TestWithParam<taking> {};

TEST_P(ResultTaken, EndsTheProgram)
{
    const taking t = GetParam();
    const result<int> r(0,
                        t.failed ? std::make_error_code(std::errc::io_error) : std::error_code());
    EXPECT_DEATH(
        {
            if (t.asked)
                (void)r.error();
            (void)r.value();
        },
        "");
}

INSTANTIATE_TEST_SUITE_P(Values, ResultTaken,
                         testing::Values(taking{"Unasked", false, false},
                                         taking{"UnaskedFailure", true, false},
                                         taking{"AfterAFailure", true, true}),
                         [](const testing::TestParamInfo<taking>& info) {
                             return std::string(info.param.name);
                         });

// Each of the program's own failures, with its words.
struct own_failure {
    const char* name;
    int error;
    const char* text;
};

class OwnFailure : public testing::TestWithParam<own_failure> {};

TEST_P(OwnFailure, IsOfTheProgramsCategoryWithItsWords)
{
    const own_failure f = GetParam();
    errno = f.error;
    const std::error_code e = casegen::sys::last_error();
    EXPECT_EQ(&e.category(), &casegen::sys::own_category());
    EXPECT_STREQ(e.category().name(), "casegen");
    EXPECT_EQ(e.value(), f.error);
    EXPECT_EQ(e.message(), f.text);
    EXPECT_STREQ(casegen::sys::reason(e), f.text);
    EXPECT_STREQ(casegen::sys::reason(f.error), f.text);
    // Never taken for the system's own condition of the same number.
    EXPECT_NE(e, std::error_condition(f.error, std::generic_category()));
}

INSTANTIATE_TEST_SUITE_P(
    Codes, OwnFailure,
    testing::Values(
        own_failure{"NotRegularFile", casegen::sys::not_regular_file, "not a regular file"},
        own_failure{"KeptFile", casegen::sys::kept_file, "the sizes file cannot be a case's file"},
        own_failure{"OpenElsewhere", casegen::sys::open_elsewhere,
                    "it is open in another program"}),
    [](const testing::TestParamInfo<own_failure>& info) { return std::string(info.param.name); });

TEST(SystemFailure, IsOfTheGenericCategoryWithTheSystemsWords)
{
    errno = ENOSPC;
    const std::error_code e = casegen::sys::last_error();
    EXPECT_EQ(e, std::errc::no_space_on_device);
    EXPECT_STREQ(casegen::sys::reason(e), std::strerror(ENOSPC));
}

// A directory listed is closed however the listing ends, its callback
// throwing among them: a run that stops at a file it finds there keeps no
// descriptor of it.
TEST(DirectoryListing, ClosesTheDirectoryWhenItsCallbackThrows)
{
    const auto open_descriptors = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator());
    };
    const std::ptrdiff_t before = open_descriptors();
    for (int k = 0; k < 3; ++k)
        EXPECT_THROW((void)casegen::sys::list_directory(
                         ".", [](const char*) { throw std::runtime_error("stop"); }),
                     std::runtime_error);
    EXPECT_EQ(open_descriptors(), before);
}

} // namespace
