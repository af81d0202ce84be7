// The entry point: the command line, the mode it asks for, and the one report of a failure.

#include "console.hpp"
#include "failure.hpp"
#include "names.hpp"
#include "quote.hpp"
#include "random_text.hpp"
#include "run.hpp"
#include "signals.hpp"
#include "system.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <getopt.h>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// The build chooses the line break written when none is asked for: the
// platform's own, or one forced.
#if defined(CASEGEN_CRLF)
#define CASEGEN_NEWLINE_NAME "crlf"
#elif defined(CASEGEN_LF)
#define CASEGEN_NEWLINE_NAME "lf"
#else
#error "the build defines CASEGEN_LF or CASEGEN_CRLF"
#endif

enum class mode { write, check, dry_run, repair, help, version };

// What the command line asks for.
struct settings {
    mode how = mode::write;
    std::string_view newline = std::string_view(CASEGEN_NEWLINE_NAME) == "crlf" ? "\r\n" : "\n";
    bool progress = false;
    bool prune = false;
    casegen::case_names names;
    const char* names_given = nullptr;    // read again once --first is known
    std::vector<const char*> directories; // each taken from the one before, as make takes -C
    const char* input = nullptr;          // null or "-": standard input

    std::uint32_t seed = 1;                 // as srand() takes it
    std::vector<casegen::case_range> cases; // empty: every case
    unsigned jobs = 0;                      // cases at once: 0 for the usable cores
};

// The status of a command line that cannot be used, as of trouble in a
// check.
constexpr int trouble = 2;

const char help[] =
    "Usage: casegen [OPTION]... [FILE]\n"
    "Write the test data of one judging problem.\n"
    "\n"
    "Read a family count n, then 3n case sizes, from FILE, and write cases 1..n\n"
    "(constant family), n+1..2n (random) and 2n+1..3n (single-peak), each as an\n"
    "input file .N.in and an answer file .N.out, in the working directory.\n"
    "With no FILE, or when FILE is -, read standard input.\n"
    "\n"
    "      --cases=LIST       write or check only the cases listed, such as 4,\n"
    "                           4-6,9, 5- (to the last) or -3 (from the first),\n"
    "                           as a whole run writes them\n"
    "      --check            write nothing: compare the files in place with those\n"
    "                           that a run would write, and tell each one that\n"
    "                           differs in a line on standard output\n"
    "  -C, --directory=DIR    write or check the files in DIR; FILE is still named\n"
    "                           from the working directory\n"
    "  -n, --dry-run          write nothing: read every size, look at every name\n"
    "                           and tell what a run would write and whether it fits\n"
    "  -j, --jobs=N           write or check up to N cases at once, where FILE is\n"
    "                           a regular file (default: the usable cores)\n"
    "      --names=IN,OUT     name case N's files by the patterns IN and OUT, each\n"
    "                           with %d (or %0Nd, zero-padded) for N, such as\n"
    "                           %d.in,%d.ans (the original's: .%d.in,.%d.out)\n"
    "      --first=N          number the files from N: case 1's names carry N,\n"
    "                           case 2's N+1 (default 1; 0 for input00.txt)\n"
    "      --newline=TYPE     end lines with TYPE: lf, or crlf as the original\n"
    "                           program did (this build: " CASEGEN_NEWLINE_NAME ")\n"
    "      --progress         tell how far it is on standard error\n"
    "      --prune            remove the files of cases beyond the set, which a\n"
    "                           run otherwise leaves and tells\n"
    "      --repair           check the set, then write again only the cases whose\n"
    "                           files differ or are missing, each told on a line;\n"
    "                           FILE must be a regular file\n"
    "      --seed=N           draw as the original would have after srand(N),\n"
    "                           N from 0 to 4294967295 (the original's: 1)\n"
    "  -h, --help             display this help and exit\n"
    "      --version          output version information and exit\n"
    "\n"
    "Exit status: 0 when every file was written (with --check: every file\n"
    "matches; with --repair: the set is whole), 1 on a failure (with --check:\n"
    "some file differs), 2 for a command line that cannot be used or, with\n"
    "--check, for trouble.\n"
    "The manual: " CASEGEN_MANUAL ".\n";

const char version[] = "casegen " CASEGEN_VERSION "\n" CASEGEN_COPYRIGHT "\n"
                       "License MIT: <https://opensource.org/licenses/MIT>.\n"
                       "Lines end in " CASEGEN_NEWLINE_NAME
                       " unless --newline says otherwise (crlf: the original's bytes).\n";

int usage_error(const std::string& problem)
{
    const std::string text =
        "casegen: " + problem + "\nTry 'casegen --help' for more information.\n";
    casegen::console::tell(text);
    return trouble;
}

// lf or crlf, in any case, as a user may type them.
std::optional<std::string_view> newline_named(std::string_view name)
{
    const auto same = [](std::string_view a, std::string_view b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            return (x >= 'A' && x <= 'Z' ? static_cast<char>(x - 'A' + 'a') : x) == y;
        });
    };
    if (same(name, "lf"))
        return "\n";
    if (same(name, "crlf"))
        return "\r\n";
    return std::nullopt;
}

// A whole number of digits alone, no sign, no space, up to `most`.
std::optional<std::uint64_t> whole_number(std::string_view text, std::uint64_t most)
{
    std::uint64_t v = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, v);
    if (text.empty() || stop != end || error != std::errc() || v > most)
        return std::nullopt;
    return v;
}

// "4", "4-6,9", "5-", "-3": case numbers and ranges, in any order, as
// increasing ranges apart, so that the run walks them once; a range open
// at its start begins at 1, one open at its end runs to the set's last
// case. Nothing for a list that is not one.
std::optional<std::vector<casegen::case_range>> case_list(std::string_view text)
{
    constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    std::vector<casegen::case_range> cases;
    for (std::size_t at = 0; at <= text.size();) {
        std::size_t comma = text.find(',', at);
        if (comma == std::string_view::npos)
            comma = text.size();
        const std::string_view item = text.substr(at, comma - at);
        const std::size_t dash = item.find('-');
        const std::string_view head = item.substr(0, dash);
        const std::string_view tail = dash == std::string_view::npos ? head : item.substr(dash + 1);
        if (head.empty() && tail.empty())
            return std::nullopt;
        const auto first = head.empty() ? 1 : whole_number(head, most);
        const auto last = tail.empty() ? most : whole_number(tail, most);
        if (!first || !last || *first == 0 || *last < *first)
            return std::nullopt;
        cases.push_back({static_cast<std::int64_t>(*first), static_cast<std::int64_t>(*last)});
        at = comma + 1;
    }
    std::sort(cases.begin(), cases.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<casegen::case_range> merged;
    for (const casegen::case_range& r : cases)
        if (!merged.empty() && r.first - 1 <= merged.back().last)
            merged.back().last = std::max(merged.back().last, r.last);
        else
            merged.push_back(r);
    return merged;
}

// The options' values beyond any character, so that an option given an
// argument it does not take is told apart from an unknown short option.
enum option_id {
    check_option = 256,
    newline_option,
    progress_option,
    help_option,
    version_option,
    seed_option,
    cases_option,
    names_option,
    first_option,
    repair_option,
    prune_option,
    directory_option = 'C',
    dry_run_option = 'n',
    jobs_option = 'j',
    short_help_option = 'h'
};

const option options[] = {{"check", no_argument, nullptr, check_option},
                          {"directory", required_argument, nullptr, directory_option},
                          {"dry-run", no_argument, nullptr, dry_run_option},
                          {"jobs", required_argument, nullptr, jobs_option},
                          {"newline", required_argument, nullptr, newline_option},
                          {"names", required_argument, nullptr, names_option},
                          {"first", required_argument, nullptr, first_option},
                          {"progress", no_argument, nullptr, progress_option},
                          {"seed", required_argument, nullptr, seed_option},
                          {"cases", required_argument, nullptr, cases_option},
                          {"repair", no_argument, nullptr, repair_option},
                          {"prune", no_argument, nullptr, prune_option},
                          {"help", no_argument, nullptr, help_option},
                          {"version", no_argument, nullptr, version_option},
                          {nullptr, 0, nullptr, 0}};

// "--names", from the table: an abbreviation (--nam) is told by the name
// it stands for.
std::string long_name(int value)
{
    const option* o = options;
    while (o->name != nullptr && o->val != value)
        ++o;
    return std::string("--") + o->name;
}

bool takes_argument(int value)
{
    const option* o = options;
    while (o->name != nullptr && o->val != value)
        ++o;
    return o->has_arg != no_argument;
}

// Takes the argument of an option that has one: "" when it can be used,
// else what is wrong with it.
std::string take(int c, const char* arg, settings& s)
{
    switch (c) {
    case directory_option:
        s.directories.push_back(arg);
        return "";
    case newline_option:
        if (const auto newline = newline_named(arg)) {
            s.newline = *newline;
            return "";
        }
        return "(lf or crlf)";
    case seed_option:
        // srand() takes an unsigned int, 32 bits on the original's
        // platform; a larger seed would be cut there, so none is taken.
        if (const auto seed = whole_number(arg, 0xFFFFFFFF)) {
            s.seed = static_cast<std::uint32_t>(*seed);
            return "";
        }
        return "(a whole number from 0 to 4294967295)";
    case cases_option:
        if (auto cases = case_list(arg)) {
            s.cases = std::move(*cases);
            return "";
        }
        return "(case numbers from 1 and ranges, such as 4-6,9 or 5-)";
    case jobs_option:
        if (const auto jobs = whole_number(arg, casegen::most_jobs); jobs && *jobs > 0) {
            s.jobs = static_cast<unsigned>(*jobs);
            return "";
        }
        return "(a whole number from 1 to " + std::to_string(casegen::most_jobs) + ")";
    case first_option:
        if (const auto first = whole_number(arg, casegen::most_first)) {
            s.names.input.first = s.names.answer.first = static_cast<std::int64_t>(*first);
            return "";
        }
        return "(a whole number from 0 to " + std::to_string(casegen::most_first) + ")";
    default: // names_option
        s.names_given = arg;
        if (const std::string why = casegen::parse_names(arg, s.names); !why.empty())
            return ": " + why;
        return "";
    }
}

int invalid_argument(int c, const char* arg, const std::string& why)
{
    return usage_error("invalid argument " + casegen::quoted(arg) + " for '" + long_name(c) + "'" +
                       (why[0] == ':' ? "" : " ") + why);
}

// The usage error of what getopt_long did not take: `c` is ':' for a
// missing argument, else '?'.
int misused(int c, char** argv)
{
    const auto doesnt_allow = [] {
        return usage_error("option '" + long_name(optopt) + "' doesn't allow an argument");
    };
    if (c == ':') {
        // Some getopt_long return this for an argument given to an option
        // that takes none, too.
        if (optopt > 255 && !takes_argument(optopt))
            return doesnt_allow();
        if (optopt > 255 || std::string_view(argv[optind - 1]).starts_with("--"))
            return usage_error("option '" + long_name(optopt) + "' requires an argument");
        return usage_error("option requires an argument -- " +
                           casegen::quoted(std::string(1, static_cast<char>(optopt))));
    }
    if (optopt > 255)
        return doesnt_allow();
    if (optopt != 0)
        return usage_error("invalid option -- " +
                           casegen::quoted(std::string(1, static_cast<char>(optopt))));
    return usage_error("unrecognized option " + casegen::quoted(argv[optind - 1]));
}

// What the command line asks for, or a usage error's status. An unknown
// option or a second operand is an error, never ignored: a mistyped --check
// must not fall through to a run that replaces the files it was to check.
// --help and --version end the parsing where they stand, as the GNU tools
// have it: what follows is not looked at.
int parse(int argc, char** argv, settings& s)
{
    // The messages are the program's own, the same on every platform; the
    // leading ':' tells a missing argument apart from an unknown option.
    opterr = 0;
    bool checking = false;
    bool dry = false;
    bool repairing = false;
    for (int c; (c = getopt_long(argc, argv, ":C:hj:n", options, nullptr)) != -1;) {
        switch (c) {
        case check_option:
            checking = true;
            break;
        case dry_run_option:
            dry = true;
            break;
        case progress_option:
            s.progress = true;
            break;
        case repair_option:
            repairing = true;
            break;
        case prune_option:
            s.prune = true;
            break;
        case help_option:
        case short_help_option:
            s.how = mode::help;
            return 0;
        case version_option:
            s.how = mode::version;
            return 0;
        case directory_option:
        case newline_option:
        case seed_option:
        case cases_option:
        case names_option:
        case first_option:
        case jobs_option:
            if (const std::string why = take(c, optarg, s); !why.empty())
                return invalid_argument(c, optarg, why);
            break;
        default:
            return misused(c, argv);
        }
    }
    // Names given before --first, read again under its numbering, which may
    // make two of them one file (%d0,0%d from 0).
    if (s.names_given != nullptr)
        if (const std::string why = take(names_option, s.names_given, s); !why.empty())
            return invalid_argument(names_option, s.names_given, why);
    // Each is a way to write nothing, or all but what matches; together
    // they would be two.
    if (static_cast<int>(checking) + static_cast<int>(dry) + static_cast<int>(repairing) > 1)
        return usage_error(std::string(checking ? "--check" : "--dry-run") + " and " +
                           (repairing ? "--repair" : "--dry-run") + " do not go together");
    if (s.prune && checking)
        return usage_error("--prune and --check do not go together");
    if (checking)
        s.how = mode::check;
    if (dry)
        s.how = mode::dry_run;
    if (repairing)
        s.how = mode::repair;
    if (optind < argc)
        s.input = argv[optind++];
    if (optind < argc)
        return usage_error("extra operand " + casegen::quoted(argv[optind]));
    return 0;
}

// Standard output closed and checked at the end, as the GNU tools do, so
// that help, a version or a report lost on a full disk is a failure. A
// failure already told is not told again. A standard output closed from
// the start is no failure where nothing was to go to it.
int closed_output(int status, int failed)
{
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0 ||
        (std::fclose(stdout) != 0 && errno != EBADF)) {
        if (status == failed)
            return status;
        const int error = errno;
        casegen::console::tell(std::string("casegen: cannot write to standard output: ") +
                               std::strerror(error) + "\n");
        return failed;
    }
    return status;
}

// What a mode's work gives: its status, unless it found no memory to start.
struct mode_end {
    casegen::ending how = casegen::ending::no_memory;
    int status = 0;
};

// Runs a mode's work. A failure is told once, on standard error, and gives
// `failed`; so does a lack of memory.
// Nothing is left to tell if that report fails; the status still does,
// even where standard error is a pipe that nobody reads any more (no
// SIGPIPE). Out of memory is told without a formatted-output call, which
// might want memory of its own.
template <typename work> int reported(const work& mode_work, int failed)
{
    mode_end end;
    try {
        casegen::handle_interrupts();
        end = mode_work();
    } catch (const std::bad_alloc&) {
        // Told below.
    } catch (const std::exception& e) {
        // In three writes, which need no memory.
        casegen::console::tell("casegen: ");
        casegen::console::tell(e.what());
        casegen::console::tell("\n");
        return failed;
    }
    if (end.how == casegen::ending::no_memory) {
        casegen::console::tell("casegen: out of memory\n");
        return failed;
    }
    return end.status;
}

// The sizes file, then the directory: a file named on the command line is
// named from where the command was given, as the user sees it.
int open_input(const settings& s)
{
    // A path that cannot be taken is told first: a FIFO named as the sizes
    // file would hold the open until a writer came.
    (void)casegen::random_text::chosen();
    if (s.input == nullptr || std::string_view(s.input) == "-")
        return 0;
    const auto fd = casegen::sys::open_input(s.input);
    if (!fd)
        throw casegen::system_failure("cannot open ", casegen::quoted_name(s.input), fd.error());
    return fd.value();
}

void enter_directories(const settings& s)
{
    for (const char* dir : s.directories)
        if (const std::error_code error = casegen::sys::change_directory(dir))
            throw casegen::system_failure("cannot change to directory ", casegen::quoted_name(dir),
                                          error);
}

casegen::run_options options_of(const settings& s)
{
    const bool named = s.input != nullptr;
    return {named ? std::string_view(s.input) : std::string_view("-"),
            s.progress,
            s.names,
            s.seed,
            s.cases,
            s.jobs,
            s.prune};
}

// A mode that reads the input: FILE opened from where the command was given,
// then the directories entered, then `mode` on the input's descriptor.
template <typename act> int on_input(const settings& s, int status_of_trouble, const act& mode)
{
    return reported(
        [&] {
            const int fd = open_input(s);
            enter_directories(s);
            return mode(fd);
        },
        status_of_trouble);
}

int write_files(const settings& s)
{
    return on_input(s, 1, [&](int fd) {
        return mode_end{casegen::run(fd, s.newline, options_of(s)), 0};
    });
}

int plan_files(const settings& s)
{
    return on_input(s, 1, [&](int fd) {
        return mode_end{casegen::dry_run(fd, s.newline, options_of(s)), 0};
    });
}

// As a run's: the set whole afterwards, or a failure.
int repair_files(const settings& s)
{
    return on_input(s, 1, [&](int fd) {
        return mode_end{casegen::repair(fd, s.newline, options_of(s)), 0};
    });
}

// As cmp has it: 0 when every file matches, 1 when any does not, 2 for
// trouble.
int check_files(const settings& s)
{
    return on_input(s, trouble, [&](int fd) {
        const casegen::check_ending checked = casegen::check(fd, s.newline, options_of(s));
        return mode_end{checked.how, checked.differing == 0 ? 0 : 1};
    });
}

} // namespace

int main(int argc, char** argv)
{
    if (const std::error_code error = casegen::sys::hold_standard_streams()) {
        (void)std::fprintf(stderr, "casegen: cannot hold the standard streams open: %s\n",
                           casegen::sys::reason(error));
        return 1;
    }
    if (!casegen::sys::utf8_arguments(argc, argv)) {
        (void)std::fputs("casegen: out of memory\n", stderr);
        return 1;
    }
    settings s;
    if (const int status = parse(argc, argv, s); status != 0)
        return status;
    switch (s.how) {
    case mode::help:
        (void)std::fputs(help, stdout);
        return closed_output(0, 1);
    case mode::version:
        (void)std::fputs(version, stdout);
        return closed_output(0, 1);
    case mode::check:
        return closed_output(check_files(s), trouble);
    case mode::dry_run:
        return closed_output(plan_files(s), 1);
    case mode::repair:
        return closed_output(repair_files(s), 1);
    case mode::write:
        break;
    }
    return closed_output(write_files(s), 1);
}
