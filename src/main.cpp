#include "failure.hpp"
#include "run.hpp"
#include "signals.hpp"

#include <cstdio>
#include <exception>

namespace {

#if defined(CASEGEN_CRLF)
constexpr const char* newline = "\r\n";
#elif defined(CASEGEN_LF)
constexpr const char* newline = "\n";
#elif defined(_WIN32)
constexpr const char* newline = "\r\n";
#else
constexpr const char* newline = "\n";
#endif

} // namespace

// Arguments are ignored: everything comes from standard input.
int main()
{
    handle_interrupts();
    try {
        run(0, newline);
    } catch (const std::exception& e) {
        // Nothing is left to tell if even this fails; the status still does.
        (void)std::fprintf(stderr, "casegen: %s\n", e.what());
        return 1;
    }
    return 0;
}
