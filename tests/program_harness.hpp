// The harness of the tests that run the built program: the builds under
// test, a fresh directory for each test, and the model's files to compare.

#pragma once

#include "process.hpp"
#include "reference.hpp"
#include "scratch.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <ostream>
#include <poll.h>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

// Named, not unnamed: a header is included by more than one suite.
namespace program_harness {

struct program {
    const char* name;
    std::vector<std::string> command; // empty when this build is not available
    std::string newline;
    bool posix;  // POSIX signals, file-size limits, symbolic links and /dev/full work for it
    bool native; // runs on this machine without an emulator, so its memory can be limited
    const char* missing; // why it is not available
    const char* verdict; // a file that, where it exists, says why it cannot run after all
    std::vector<std::string> probe;  // started as the program is, prints the path it takes
    const char* path;                // what the probe must print, when there is one
    std::vector<std::string> holder; // started as the program is, holds a file open
    std::vector<std::string> cores;  // started as the program is, prints its usable cores
};

inline void PrintTo(const program& p, std::ostream* os) { *os << p.name; }

// What a build calls a name that holds no file it may write: a FIFO, a
// device, a link to nothing; Windows has no regular file apart from others.
inline std::string not_regular_text(const program& p)
{
    return p.posix ? "not a regular file" : "not a file";
}

const std::vector<program> programs = {
#include PROGRAMS
};

using files = std::map<std::string, std::string>;

// The programs under test are built as this test is.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool under_address_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool under_address_sanitizer = true;
#else
constexpr bool under_address_sanitizer = false;
#endif
#else
constexpr bool under_address_sanitizer = false;
#endif
#if defined(__SANITIZE_THREAD__)
constexpr bool under_thread_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool under_thread_sanitizer = true;
#else
constexpr bool under_thread_sanitizer = false;
#endif
#else
constexpr bool under_thread_sanitizer = false;
#endif
// Either keeps shadow memory, and opens files of its own.
constexpr bool under_sanitizer = under_address_sanitizer || under_thread_sanitizer;

// The build under test comes from the parameter, alone or with others.
class casegen_base : public testing::Test {
protected:
    virtual const program& build() const = 0;

    void SetUp() override
    {
        if (build().command.empty())
            GTEST_SKIP() << build().missing;
        if (*build().verdict != '\0') {
            std::ifstream why(build().verdict);
            std::string reason;
            if (std::getline(why, reason))
                GTEST_SKIP() << reason;
        }
        if (!build().probe.empty()) {
            const outcome o = probe();
            // A row that forces a path this processor lacks has nothing to run.
            if (o.status == 1 &&
                o.error.find("this processor lacks that path") != std::string::npos)
                GTEST_SKIP() << o.error;
            if (*build().path != '\0') {
                ASSERT_EQ(first_line(o.output), build().path)
                    << build().name << " does not take the path it names: " << o.error;
            }
        }
    }

    // Whether the row forces a path narrower than its build's own.
    bool forces_path() const
    {
        return std::any_of(build().command.begin(), build().command.end(), [](const auto& word) {
            return word.starts_with("CASEGEN_FORCE_IMPLEMENTATION=");
        });
    }

    // The probe's answer: the path a run takes, or with --paths the build's.
    outcome probe(const std::vector<std::string>& args = {}) const
    {
        auto argv = build().probe;
        argv.insert(argv.end(), args.begin(), args.end());
        scratch here;
        return run_program(argv, here.path().string(), "");
    }

    // A line of output without its line break, LF or CR LF.
    static std::string first_line(const std::string& text)
    {
        std::string line = text.substr(0, text.find('\n'));
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        return line;
    }

    const std::string& nl() const { return build().newline; }

    outcome run(const std::string& input, const std::vector<std::string>& args = {})
    {
        auto argv = build().command;
        argv.insert(argv.end(), args.begin(), args.end());
        return run_program(argv, dir.path().string(), input);
    }

    std::vector<std::string> check_command() const
    {
        auto argv = build().command;
        argv.emplace_back("--check");
        return argv;
    }

    // The files of the first `cases` cases of a run, from the model.
    files expected(std::int64_t n, const std::vector<std::int64_t>& sizes,
                   std::int64_t cases = -1) const
    {
        files all = reference::files(n, sizes, nl());
        if (cases >= 0)
            std::erase_if(all,
                          [&](const auto& f) { return std::stoll(f.first.substr(1)) > cases; });
        return all;
    }

    static void expect_success(const outcome& o)
    {
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.error, "");
        EXPECT_EQ(o.output, "");
    }

    // One diagnostic line that starts as given, and exit status 1.
    static void expect_failure(const outcome& o, const std::string& start)
    {
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.error.rfind(start, 0), 0u) << o.error;
        EXPECT_EQ(std::count(o.error.begin(), o.error.end(), '\n'), 1) << o.error;
        EXPECT_EQ(o.error.back(), '\n');
        EXPECT_EQ(o.output, "");
    }

    scratch dir;
};

// Its tests, in every file of the suite, are instantiated once, in
// write_test.cpp.
class Casegen : public casegen_base, public testing::WithParamInterface<program> {
protected:
    const program& build() const override { return GetParam(); }
};

// A table of rows run on every build: the build is the first of each pair.
template <typename row>
class build_and_row : public casegen_base,
                      public testing::WithParamInterface<std::tuple<program, row>> {
protected:
    const program& build() const override { return std::get<0>(this->GetParam()); }
};

// Such a pair's name: the build's, then the row's.
template <typename pair> std::string build_and_row_name(const testing::TestParamInfo<pair>& info)
{
    return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
}

inline std::string join(const std::vector<std::int64_t>& v)
{
    std::ostringstream s;
    for (auto x : v)
        s << x << '\n';
    return s.str();
}

// Waits until the file exists; false if it does not appear in time.
inline bool appears(const std::filesystem::path& file)
{
    for (int k = 0; k < 3000; ++k) {
        if (std::filesystem::exists(file))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A row that is an input alone.
struct input_row {
    const char* name;
    std::string input;
};

inline void PrintTo(const input_row& r, std::ostream* os) { *os << r.name; }

// A random case of many of the writer's blocks.
const std::int64_t chunked = (std::int64_t{1} << 21) + 100003;
const std::string chunked_text = std::to_string(chunked);

// A set written by the build itself, to check: every family, a random case
// of many blocks, a single-peak case with its peak.
const std::vector<std::int64_t> checked_sizes = {3, 70000, chunked, 50000, 40000, 9};
const std::string checked_input = "2\n3 70000\n" + chunked_text + " 50000\n40000 9\n";

// The files in a folder of the scratch directory.
inline files files_in(const std::filesystem::path& folder)
{
    files all;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(e.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        all[e.path().filename().string()] = bytes.str();
    }
    return all;
}

// What a FIFO's waiting writer writes, once this open releases it: a
// writer still waiting means nothing opened the FIFO before.
inline std::string released_by_opening(const std::filesystem::path& fifo)
{
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return "(the FIFO cannot be opened)";
    std::string got;
    for (int k = 0; k < 500 && got.size() < 6; ++k) {
        pollfd p = {fd, POLLIN, 0};
        char buf[16];
        if (::poll(&p, 1, 10) > 0) {
            const auto n = ::read(fd, buf, sizeof buf);
            if (n <= 0)
                break;
            got.append(buf, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return got;
}

} // namespace program_harness

// A table's tests on every build: each pair is named by its build, then its
// row.
#define INSTANTIATE_ON_EVERY_BUILD(suite, rows)                                                    \
    INSTANTIATE_TEST_SUITE_P(                                                                      \
        Builds, suite,                                                                             \
        testing::Combine(testing::ValuesIn(program_harness::programs), testing::ValuesIn(rows)),   \
        program_harness::build_and_row_name<suite::ParamType>)
