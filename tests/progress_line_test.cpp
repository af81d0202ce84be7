// The text of the progress line, with the whole in view and without it.

#include "progress.hpp"

#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <string>

namespace {

using namespace casegen::progress;

// Compares the text that line_text makes with a table of exact lines. Each row gives a moment,
// perhaps a whole, and the text expected; the parameterized test runs once per row and compares
// entire strings, so units, rounding and spacing all count. No clock is read: rates and times
// follow from the row's numbers alone.
struct line_row {
    const char* name;
    moment m;
    // Empty when the whole is unknown. The flag in a whole marks an estimate: its text says
    // "about" and stops at 99 %, even when the bytes have reached it.
    std::optional<whole> total;
    std::string text;
};

void PrintTo(const line_row& r, std::ostream* os) { *os << r.name; }

constexpr std::uint64_t giga = 1'000'000'000;

// The case numbers are fixed, so every expected text starts alike. The seconds show only in rows
// without a whole: 640000000 bytes in 2 s give 320.0 MB/s.
moment at(std::uint64_t bytes, double recent, double seconds = 2)
{
    return {.case_number = 12, .cases = 30, .bytes = bytes, .seconds = seconds, .recent = recent};
}

// Shares round down and time left rounds up: 640 MB of 1.47 GB is 43.5 %, shown as 43, and the
// other 830 MB at 1.2 GB/s take 0.69 s, shown as 0:01. Sizes round to three figures before the
// unit is settled, so 999499 bytes are 999 kB but 999500 are 1.00 MB.
const line_row rows[] = {
    // Without the whole, the rate is that since the start, not the recent one.
    {"WithoutTheWhole", at(640'000'000, 1.2e9), std::nullopt,
     "case 12 of 30: 640000000 bytes (640.0 MB) written, 2.0 s, 320.0 MB/s"},
    {"WithoutTheWholeAtTheStart", at(0, 0, 0), std::nullopt,
     "case 12 of 30: 0 bytes (0 B) written, 0.0 s, 0 B/s"},
    {"OfAnEstimate", at(640'000'000, 1.2e9), whole{1'470'000'000, true},
     "case 12 of 30: 640 MB of about 1.47 GB (43 %), 1.2 GB/s, 0:01 left"},
    {"OfAKnownWhole", at(640'000'000, 1.2e9), whole{1'470'000'000, false},
     "case 12 of 30: 640 MB of 1.47 GB (43 %), 1.2 GB/s, 0:01 left"},
    {"BeforeARateIsKnown", at(0, 0), whole{1'470'000'000, false},
     "case 12 of 30: 0 B of 1.47 GB (0 %), 0 B/s, -- left"},
    // The share is never rounded up to the whole, however large it is.
    {"AByteShort", at((std::uint64_t{1} << 60) - 1, 1e9), whole{std::uint64_t{1} << 60, false},
     "case 12 of 30: 1.15 EB of 1.15 EB (99 %), 1.0 GB/s, 0:01 left"},
    {"AtAnEstimate", at(giga, 1e9), whole{giga, true},
     "case 12 of 30: 1.00 GB of about 1.00 GB (99 %), 1.0 GB/s, -- left"},
    {"PastAnEstimate", at(2 * giga, 1e9), whole{giga, true},
     "case 12 of 30: 2.00 GB of about 1.00 GB (99 %), 1.0 GB/s, -- left"},
    {"AtAKnownWhole", at(giga, 1e9), whole{giga, false},
     "case 12 of 30: 1.00 GB of 1.00 GB (100 %), 1.0 GB/s, 0:00 left"},
    // A case done again alone counts its bytes twice.
    {"PastAKnownWhole", at(2 * giga, 1e9), whole{giga, false},
     "case 12 of 30: 2.00 GB of 1.00 GB (99 %), 1.0 GB/s, -- left"},
    {"ASecondShortOfAnHour", at(0, 1e6), whole{3'599'000'000, false},
     "case 12 of 30: 0 B of 3.60 GB (0 %), 1.0 MB/s, 59:59 left"},
    {"AnHour", at(0, 1e6), whole{3'600'000'000, false},
     "case 12 of 30: 0 B of 3.60 GB (0 %), 1.0 MB/s, 1:00:00 left"},
    {"PartOfASecond", at(0, 1e6), whole{1, false},
     "case 12 of 30: 0 B of 1 B (0 %), 1.0 MB/s, 0:01 left"},
    {"PastTelling", at(0, 1e-3), whole{std::uint64_t{1} << 62, false},
     "case 12 of 30: 0 B of 4.61 EB (0 %), 0 B/s, -- left"},
    // Three figures, each unit's from its first.
    {"Bytes", at(999, 1e9), whole{1000, false},
     "case 12 of 30: 999 B of 1.00 kB (99 %), 1.0 GB/s, 0:01 left"},
    {"TenOfAUnit", at(9'996, 1e9), whole{99'960, false},
     "case 12 of 30: 10.0 kB of 100 kB (10 %), 1.0 GB/s, 0:01 left"},
    {"AUnitUp", at(999'499, 1e9), whole{999'500, false},
     "case 12 of 30: 999 kB of 1.00 MB (99 %), 1.0 GB/s, 0:01 left"},
};

class ProgressLine : public testing::TestWithParam<line_row> {};

TEST_P(ProgressLine, Tells)
{
    const line_row& r = GetParam();
    // The verb appears only in the texts without a whole.
    EXPECT_EQ(line_text(r.m, "written", r.total), r.text);
}

// Row names become test names, so they must be unique and hold no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(Rows, ProgressLine, testing::ValuesIn(rows),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
