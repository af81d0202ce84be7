// The entry point: the command line, the mode it asks for, and the one report of a failure.

#include "failure.hpp"
#include "run.hpp"
#include "signals.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <getopt.h>
#include <new>
#include <optional>
#include <string>

namespace {

// The build chooses the line break: the platform's own, or one forced.
#if defined(CASEGEN_CRLF)
constexpr const char* newline = "\r\n";
#elif defined(CASEGEN_LF)
constexpr const char* newline = "\n";
#else
#error "the build defines CASEGEN_LF or CASEGEN_CRLF"
#endif

enum class mode { write, check, help, version };

// The status of a command line that cannot be used, as of trouble in a
// check.
constexpr int trouble = 2;

const char help[] = "Usage: casegen [--check]\n"
                    "Writes the test data of one judging problem into the working directory. It\n"
                    "reads a family count n, then 3n case sizes, on standard input, and writes\n"
                    "cases 1..n (constant family), n+1..2n (random) and 2n+1..3n (single-peak),\n"
                    "each as an input file .N.in and an answer file .N.out.\n"
                    "\n"
                    "      --check    write nothing: compare the files in the working directory\n"
                    "                 with those that a run on the same input would write, and\n"
                    "                 tell each one that differs in a line\n"
                    "      --help     show this help and exit\n"
                    "      --version  show the version and exit\n"
                    "\n"
                    "Exit status: 0 when every file was written (with --check: every file\n"
                    "matches), 1 on a failure (with --check: some file differs), 2 for a\n"
                    "command line that cannot be used or, with --check, for trouble.\n"
                    "The manual page: man casegen.\n";

const char version[] = "casegen " CASEGEN_VERSION "\n"
                       "License MIT: <https://opensource.org/licenses/MIT>.\n";

int usage_error(const std::string& problem)
{
    const std::string text =
        "casegen: " + problem + "\nTry 'casegen --help' for more information.\n";
    (void)std::fputs(text.c_str(), stderr);
    return trouble;
}

// The mode the command line asks for, or a usage error's status. An unknown
// option or an operand is an error, never ignored: a mistyped --check must
// not fall through to a run that replaces the files it was to check.
int parse(int argc, char** argv, mode& how)
{
    // Values beyond any character, so that an option given an argument it
    // does not take is told apart from an unknown short option.
    enum { check_option = 256, help_option, version_option };
    static const option options[] = {{"check", no_argument, nullptr, check_option},
                                     {"help", no_argument, nullptr, help_option},
                                     {"version", no_argument, nullptr, version_option},
                                     {nullptr, 0, nullptr, 0}};
    // The messages are the program's own, the same on every platform.
    opterr = 0;
    bool asked[3] = {};
    for (int c; (c = getopt_long(argc, argv, "", options, nullptr)) != -1;) {
        if (c >= check_option && c <= version_option) {
            asked[c - check_option] = true;
        } else if (optopt >= check_option && optopt <= version_option) {
            return usage_error(std::string("option '--") + options[optopt - check_option].name +
                               "' doesn't allow an argument");
        } else if (optopt != 0) {
            return usage_error(std::string("invalid option -- '") + static_cast<char>(optopt) +
                               "'");
        } else {
            return usage_error(std::string("unrecognized option '") + argv[optind - 1] + "'");
        }
    }
    if (optind < argc)
        return usage_error(std::string("extra operand '") + argv[optind] + "'");
    how = asked[1] ? mode::help : asked[2] ? mode::version : asked[0] ? mode::check : mode::write;
    return 0;
}

// Help and version, on standard output; 1 if they could not be written.
int print(const char* text)
{
    if (std::fputs(text, stdout) < 0 || std::fflush(stdout) != 0) {
        const int error = errno;
        (void)std::fprintf(stderr, "casegen: cannot write to standard output: %s\n",
                           std::strerror(error));
        return 1;
    }
    return 0;
}

// Runs a mode's work, which gives the status, or -1 when it found no memory
// to start. A failure is told once, on standard error, and gives `failed`.
// Nothing is left to tell if that report fails; the status still does. Out
// of memory is told without a formatted-output call, which might want
// memory of its own.
template <typename work> int reported(const work& mode_work, int failed)
{
    int status = -1;
    try {
        casegen::handle_interrupts();
        status = mode_work();
    } catch (const std::bad_alloc&) {
        // Told below.
    } catch (const std::exception& e) {
        (void)std::fprintf(stderr, "casegen: %s\n", e.what());
        return failed;
    }
    if (status < 0) {
        (void)std::fputs("casegen: out of memory\n", stderr);
        return failed;
    }
    return status;
}

int write_files()
{
    return reported([] { return casegen::run(0, newline) ? 0 : -1; }, 1);
}

// As cmp has it: 0 when every file matches, 1 when any does not, 2 for
// trouble.
int check_files()
{
    return reported(
        [] {
            const std::optional<std::uint64_t> differing = casegen::check(0, newline);
            return !differing ? -1 : *differing == 0 ? 0 : 1;
        },
        trouble);
}

} // namespace

int main(int argc, char** argv)
{
    mode how = mode::write;
    if (const int status = parse(argc, argv, how); status != 0)
        return status;
    switch (how) {
    case mode::help:
        return print(help);
    case mode::version:
        return print(version);
    case mode::check:
        return check_files();
    case mode::write:
        break;
    }
    return write_files();
}
