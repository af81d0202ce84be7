// The random family's values as text, one at a time or in lanes.

#include "random_text.hpp"

#include "avx2.hpp"
#include "avx512.hpp"
#include "digits.hpp"
#include "draws.hpp"
#include "failure.hpp"
#include "neon.hpp"
#include "quote.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace casegen {

namespace {

// The largest combined draw: 32767 * 100 + 32767.
constexpr std::uint32_t max_combined = draws::max * 100u + draws::max;

using lanes = random_text::lanes;

#if defined(CASEGEN_X86_LANES)
constexpr lanes build_paths[] = {lanes::one, lanes::eight, lanes::sixteen};
#elif defined(CASEGEN_NEON_LANES)
constexpr lanes build_paths[] = {lanes::one, lanes::four};
#else
constexpr lanes build_paths[] = {lanes::one};
#endif

// The paths of every build, so that one of another build is told apart from
// a misspelling.
constexpr std::string_view known_paths[] = {"avx512", "avx2", "neon", "scalar"};
constexpr const char* force_variable = "CASEGEN_FORCE_IMPLEMENTATION";

// The path force() set, which chosen() returns in place of the variable's;
// -1 for none. Atomic, so that the threads of a run read it without a race.
std::atomic<int> forced{-1};

// Names joined by commas.
template <typename names> void list(std::string& to, const names& all)
{
    const char* comma = "";
    for (const auto& n : all) {
        to.append(comma).append(n);
        comma = ", ";
    }
}

// The path that `asked` names, on a processor whose widest is `widest`;
// none named (or an empty value) is the widest.
lanes choose(const char* asked, lanes widest)
{
    if (asked == nullptr || *asked == '\0')
        return widest;
    const std::string_view name(asked);
    const auto* path = std::find_if(std::begin(build_paths), std::end(build_paths),
                                    [&](lanes w) { return name == random_text::name(w); });
    if (path != std::end(build_paths) && *path <= widest)
        return *path;
    // Quoted where it needs to be: the value comes from the environment.
    std::string why = std::string(force_variable).append("=").append(named(name)).append(": ");
    if (std::find(std::begin(known_paths), std::end(known_paths), name) == std::end(known_paths)) {
        why += "unknown path (the known ones: ";
        list(why, known_paths);
    } else {
        why += path != std::end(build_paths) ? "this processor lacks that path (it has "
                                             : "this build lacks that path (this processor has ";
        std::vector<const char*> here;
        // Widest first.
        for (lanes w : build_paths)
            if (w <= widest)
                here.insert(here.begin(), random_text::name(w));
        list(why, here);
    }
    throw failure(why + ")");
}

#if defined(CASEGEN_X86_LANES)
static_assert(avx2::room <= random_text::room && avx512::room <= random_text::room,
              "the kernels store within the room the callers reserve");
#elif defined(CASEGEN_NEON_LANES)
static_assert(neon::room <= random_text::room,
              "the kernel stores within the room the callers reserve");
#endif

// One value at a time. The sequence and the remainder are copies of their
// own, which stay in registers where the caller's would be read from
// memory after every store of text: a store and a load on the chain from
// each value to the next.
template <bool takes_remainder>
char* values(char* p, std::int64_t n, draws& d, const remainder& kept)
{
    draws here = d;
    const remainder mod = kept;
    for (std::int64_t j = 0; j < n; ++j) {
        std::uint32_t a = 0;
        std::uint32_t b = 0;
        here.next_two(a, b);
        const std::uint32_t c = a * 100 + b;
        p = digits::value_and_space(p, (takes_remainder ? mod.of(c) : c) + 1);
    }
    d = here;
    return p;
}

} // namespace

random_text::lanes random_text::widest()
{
#if defined(CASEGEN_X86_LANES)
    // The same choice on every x86 build, 32-bit or 64-bit.
    static const lanes best = [] {
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
            __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2") &&
            __builtin_cpu_supports("popcnt"))
            return lanes::sixteen;
        if (__builtin_cpu_supports("avx2"))
            return lanes::eight;
        return lanes::one;
    }();
    return best;
#elif defined(CASEGEN_NEON_LANES)
    // Every arm64 processor has Advanced SIMD.
    return lanes::four;
#else
    return lanes::one;
#endif
}

random_text::lanes random_text::chosen()
{
    if (const int f = forced.load(std::memory_order_relaxed); f >= 0)
        return static_cast<lanes>(f);
    // Read once: a run takes one path throughout.
    static const lanes path = choose(std::getenv(force_variable), widest());
    return path;
}

void random_text::force(lanes width)
{
    // A wider path would stop the run on an instruction the processor lacks.
    if (width > widest())
        throw std::logic_error(std::string("random_text::force: this processor lacks ") +
                               name(width));
    forced.store(static_cast<int>(width), std::memory_order_relaxed);
}

const char* random_text::name(lanes width)
{
    switch (width) {
#if defined(CASEGEN_X86_LANES)
    case lanes::sixteen:
        return "avx512";
    case lanes::eight:
        return "avx2";
#elif defined(CASEGEN_NEON_LANES)
    case lanes::four:
        return "neon";
#endif
    case lanes::one:
        break;
    }
    return "scalar";
}

std::span<const random_text::lanes> random_text::paths() { return build_paths; }

random_text::random_text(std::int64_t m, lanes width)
    : takes_remainder_(m <= static_cast<std::int64_t>(max_combined)),
      mod_(takes_remainder_ ? static_cast<std::uint32_t>(m) : 1), width_(width)
{
}

char* random_text::write(char* p, std::int64_t n, draws& d) const
{
    // The lanes write the values of whole vectors, this thread the rest.
    std::int64_t done = 0;
    switch (width_) {
#if defined(CASEGEN_X86_LANES)
    case lanes::sixteen:
        p = avx512::write(p, n, d, mod_, takes_remainder_, done);
        break;
    case lanes::eight:
        p = avx2::write(p, n, d, mod_, takes_remainder_, done);
        break;
#elif defined(CASEGEN_NEON_LANES)
    case lanes::four:
        p = neon::write(p, n, d, mod_, takes_remainder_, done);
        break;
#endif
    case lanes::one:
        break;
    }
    return write_one(p, n - done, d);
}

char* random_text::write_one(char* p, std::int64_t n, draws& d) const
{
    return takes_remainder_ ? values<true>(p, n, d, mod_) : values<false>(p, n, d, mod_);
}

} // namespace casegen
