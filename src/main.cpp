#include "failure.hpp"
#include "run.hpp"
#include "signals.hpp"

#include <cstdio>
#include <exception>
#include <new>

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
    // Nothing is left to tell if a report fails; the status still does.
    bool done = false;
    try {
        casegen::handle_interrupts();
        done = casegen::run(0, newline);
    } catch (const std::bad_alloc&) {
        // Told below.
    } catch (const std::exception& e) {
        (void)std::fprintf(stderr, "casegen: %s\n", e.what());
        return 1;
    }
    // Without a formatted-output call, which might want memory of its own.
    if (!done) {
        (void)std::fputs("casegen: out of memory\n", stderr);
        return 1;
    }
    return 0;
}
