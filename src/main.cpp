#include "failure.hpp"
#include "pending.hpp"
#include "run.hpp"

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

int report(const char* what)
{
    pending::remove();
    std::fprintf(stderr, "casegen: %s\n", what);
    return 1;
}

} // namespace

// Arguments are ignored: everything comes from standard input.
int main()
{
    try {
        run(0, newline);
    } catch (const std::exception& e) {
        return report(e.what());
    }
    return 0;
}
