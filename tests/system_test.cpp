// The platform layer's shared types: a result whose value is given only
// once its error has been looked at.

#include "system.hpp"

#include <gtest/gtest.h>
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

} // namespace
