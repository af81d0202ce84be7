// The names of a case's files, the cases beyond a set, and a case's bytes
// known before it is written.

#include "draws.hpp"
#include "families.hpp"
#include "names.hpp"
#include "room.hpp"
#include "seams.hpp"
#include "sink.hpp"
#include "stale.hpp"
#include "writer.hpp"

#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace casegen;

name_pattern pattern_of(const std::string& text)
{
    case_names names;
    EXPECT_EQ(parse_names(text + ",other%d", names), "");
    return names.input;
}

std::string name_of(const name_pattern& p, std::int64_t i)
{
    char name[name_room];
    p.format(i, name);
    return name;
}

constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();

TEST(Names, ReadBackTheCaseNumberOfEachNameTheyGive)
{
    for (const char* text : {".%d.in", "%d.ans", "%02d.in", "%019d", "data/secret/%d.in", "%%%d%%"})
        for (std::int64_t i : {std::int64_t{1}, std::int64_t{9}, std::int64_t{10}, std::int64_t{99},
                               std::int64_t{12345}, largest}) {
            const name_pattern p = pattern_of(text);
            const std::string name = name_of(p, i);
            const std::string file = name.substr(name.find_last_of('/') + 1);
            EXPECT_EQ(p.number_of(file), i) << text << " " << name;
        }
}

TEST(Names, ReadNoNumberFromANameTheyNeverGive)
{
    const name_pattern plain = pattern_of(".%d.in");
    for (const char* file :
         {".04.in", ".0.in", ".00.in", ".9223372036854775808.in", ".99999999999999999999.in",
          ".x.in", ".4x.in", ".in", "..in", ".4.out", "4.in", ".-4.in", ".+4.in", ".4.in.bak"})
        EXPECT_EQ(plain.number_of(file), 0) << file;
    const name_pattern padded = pattern_of("%03d.in");
    EXPECT_EQ(padded.number_of("004.in"), 4);
    EXPECT_EQ(padded.number_of("1234.in"), 1234);
    for (const char* file : {"4.in", "04.in", "0004.in", "01234.in", "000.in"})
        EXPECT_EQ(padded.number_of(file), 0) << file;
}

TEST(Names, AreInTheDirectoryAsWritten)
{
    EXPECT_EQ(pattern_of("%d.in").directory(), ".");
    EXPECT_EQ(pattern_of("data/secret/%d.in").directory(), "data/secret");
    EXPECT_EQ(pattern_of("data/secret//%d.in").directory(), "data/secret");
    EXPECT_EQ(pattern_of("/%d.in").directory(), "/");
    EXPECT_EQ(name_of(pattern_of("data/secret/%d.in"), 7), "data/secret/7.in");
    EXPECT_EQ(name_of(pattern_of("%05d"), 42), "00042");
    EXPECT_EQ(name_of(pattern_of("%%%d%%"), 42), "%42%");
}

TEST(Names, CarryTheFileNumberFromTheFirstNumberAndReadBackTheCase)
{
    name_pattern p = pattern_of("input%02d.txt");
    p.first = 0;
    EXPECT_EQ(name_of(p, 1), "input00.txt");
    EXPECT_EQ(name_of(p, 11), "input10.txt");
    EXPECT_EQ(p.number_of("input00.txt"), 1);
    EXPECT_EQ(p.number_of("input10.txt"), 11);
    EXPECT_EQ(p.number_of("input0.txt"), 0);
    p.first = most_first;
    EXPECT_EQ(name_of(p, 1), "input1000000000.txt");
    EXPECT_EQ(p.number_of("input1000000000.txt"), 1);
    EXPECT_EQ(p.number_of("input999999999.txt"), 0);
    // The largest case's number still fits, and reads back.
    const std::string name = name_of(p, largest - 1);
    EXPECT_EQ(name, "input9223372037854775805.txt");
    EXPECT_EQ(p.number_of(name), largest - 1);
}

TEST(Names, MeetAtTheNumberZeroOnlyWhereTheFilesCountFromIt)
{
    // Case 1's files, 0 then 0, and 0 after 0, are one name from 0 alone.
    case_names names;
    EXPECT_EQ(parse_names("%d0,0%d", names), "");
    names.input.first = names.answer.first = 0;
    EXPECT_EQ(parse_names("%d0,0%d", names), "the two patterns could name the same file");
    EXPECT_EQ(parse_names("input/input%02d.txt,output/output%02d.txt", names), "");
    EXPECT_EQ(names.answer.first, 0);
}

// Two patterns, and whether some case's file under one is some case's file
// under the other.
struct pair_row {
    const char* text;
    bool meet;
};

class TwoPatterns : public testing::TestWithParam<pair_row> {};

TEST_P(TwoPatterns, AreRefusedWhereTheyCouldNameOneFile)
{
    case_names names;
    const std::string why = parse_names(GetParam().text, names);
    EXPECT_EQ(why, GetParam().meet ? "the two patterns could name the same file" : "");
}

INSTANTIATE_TEST_SUITE_P(
    Names, TwoPatterns,
    testing::Values(pair_row{".%d.in,.%d.out", false}, pair_row{"%d.in,%d.ans", false},
                    pair_row{"%d,%d", true},
                    // No number is written with a zero in front beyond its width.
                    pair_row{"0%d,%d", false}, pair_row{"%02d,%d", true},
                    pair_row{"%03d.x,%02d.x", true}, pair_row{"0%02d,%03d", true},
                    // Case 15's answer is case 1's input; case 12's is case 2's.
                    pair_row{"%d5,%d", true}, pair_row{"1%d,%d", true},
                    pair_row{"%d.a,%d.a.a", false}, pair_row{"x%d,x%d.y", false},
                    pair_row{"a%d,b%d", false}, pair_row{"a/%d,b/%d", false},
                    // One directory spelled two ways.
                    pair_row{"./%d.in,%d.in", true}, pair_row{"d//%d.in,d/./%d.in", true},
                    pair_row{"d/../%d.in,%d.in", true}, pair_row{"/%d.in,//%d.in", true},
                    // Only a zero-padded number can be all zeros but the last.
                    pair_row{"%02d.in,0%d.in", true}, pair_row{"%019d,%d", true}),
    [](const auto& info) { return "Row" + std::to_string(info.index); });

TEST(CaseRanges, RunTogetherTheCasesThatFollowOneAnother)
{
    const auto of = [](const std::vector<std::int64_t>& cases) {
        std::vector<stale_file> files;
        files.reserve(cases.size());
        for (std::int64_t i : cases)
            files.push_back({i, false, ""});
        return case_ranges(files);
    };
    EXPECT_EQ(of({4}), "4");
    EXPECT_EQ(of({4, 4}), "4");
    EXPECT_EQ(of({4, 4, 5, 5, 6}), "4-6");
    EXPECT_EQ(of({4, 5, 6, 9, 11, 12}), "4-6,9,11-12");
    EXPECT_EQ(of({largest - 1, largest}), "9223372036854775806-9223372036854775807");
}

// Counts what it is handed, and wants all of it.
struct counting_sink final : sink {
    std::uint64_t taken = 0;
    void take(const char* /*p*/, std::size_t n) override { taken += n; }
    bool wants_more() const override { return true; }
};

class CaseBytes : public testing::TestWithParam<family> {};

// What a case is found to need before it is written is what it then
// writes: exactly for the constant and single-peak families (the peak's
// place from the draw to come), at least for the random one, exactly where
// each value is one digit.
TEST_P(CaseBytes, AreThoseTheCaseWrites)
{
    const family kind = GetParam();
    draws d;
    for (std::int64_t m : {-4, 0, 1, 2, 3, 9, 13, 1000, 32769, 100000}) {
        SCOPED_TRACE("size " + std::to_string(m));
        draws after = d;
        for (const std::string newline : {"\n", "\r\n"}) {
            const case_bytes need = bytes_of(kind, m, d, newline);
            after = d;
            counting_sink to;
            writer out;
            out.start(to);
            out.put(std::to_string(m));
            out.put(newline);
            write_values(kind, m, after, out);
            out.finish();
            EXPECT_EQ(need.least, kind == family::random);
            EXPECT_EQ(need.answer.exact, std::to_string(answer(kind, m)).size() + newline.size());
            if (need.least && m > 1)
                EXPECT_LE(need.input.exact, to.taken);
            else
                EXPECT_EQ(need.input.exact, to.taken);
            EXPECT_DOUBLE_EQ(need.input.about, static_cast<double>(need.input.exact));
        }
        d = after;
    }
}

INSTANTIATE_TEST_SUITE_P(Families, CaseBytes,
                         testing::Values(family::constant, family::random, family::single_peak),
                         [](const auto& info) {
                             return info.param == family::constant ? "Constant"
                                 : info.param == family::random    ? "Random"
                                                                   : "SinglePeak";
                         });

TEST(CaseBytes, OfTheLargestSizesAreToldAsTheyAreAndHeldAtTheLargestCount)
{
    const draws d;
    for (family kind : {family::constant, family::random, family::single_peak}) {
        const case_bytes need = bytes_of(kind, largest, d, "\n");
        EXPECT_EQ(need.input.exact, std::numeric_limits<std::uint64_t>::max());
        // 20 bytes a value (m/2 + 1 has 19 digits too), 2 at least for
        // the random family's.
        const double per = kind == family::random ? 2 : 20;
        EXPECT_NEAR(need.input.about / (per * static_cast<double>(largest)), 1.0, 1e-9);
    }
}

} // namespace
