// The random family's values as text, one at a time or in lanes.

#include "random_text.hpp"

#include "avx2.hpp"
#include "avx512.hpp"
#include "digits.hpp"
#include "draws.hpp"
#include "failure.hpp"
#include "neon.hpp"
#include "quote.hpp"
#include "reader.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cstdlib>
#include <string>
#include <string_view>

namespace casegen {

namespace {

using path = random_text::path;

// A remainder is taken by a multiply and a shift, exact over its range.
static_assert(draws::max_combined < remainder::range,
              "every combined draw is in the range where a remainder is exact");
// The largest value and its space, in the room that every path may store.
static_assert(draws::max_combined + 1 <= 9'999'999 && random_text::room >= 7 + 1,
              "a value has seven digits at most, which fit the room with the space");

// The values of whole vectors none: the one-value path writes them all.
char* no_lanes(char* p, std::int64_t /*n*/, draws& /*d*/, const remainder& /*mod*/,
               bool /*takes_remainder*/, std::int64_t& done)
{
    done = 0;
    return p;
}

bool always() { return true; }

#if defined(CASEGEN_X86_LANES)
// The same choice on every x86 build, 32-bit or 64-bit.
bool has_avx2()
{
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}

bool has_avx512()
{
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
            __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2") &&
            __builtin_cpu_supports("popcnt");
    }();
    return has;
}

static_assert(avx2::vec::width == 8 && avx512::vec::width == 16);
static_assert(avx2::room <= random_text::room && avx512::room <= random_text::room,
              "the kernels store within the room the callers reserve");
#elif defined(CASEGEN_NEON_LANES)
static_assert(neon::vec::width == 4);
static_assert(neon::room <= random_text::room,
              "the kernel stores within the room the callers reserve");
#endif

// A path: its name, the values its kernel makes at once, whether this
// processor has its instructions, and its kernel.
struct implementation {
    path id;
    const char* name;
    std::size_t width;
    bool (*supported)(); // null where this build lacks the path
    random_text::kernel write;
};

// Every path of every build, in the order of the enumeration: those of
// another build are here without a kernel, so that their names are told
// apart from a misspelling. Arm64 processors all have Advanced SIMD.
constexpr implementation implementations[] = {
    {path::scalar, "scalar", 1, always, no_lanes},
#if defined(CASEGEN_NEON_LANES)
    {path::neon, "neon", 4, always, neon::write},
#else
    {path::neon, "neon", 4, nullptr, nullptr},
#endif
#if defined(CASEGEN_X86_LANES)
    {path::avx2, "avx2", 8, has_avx2, avx2::write},
    {path::avx512, "avx512", 16, has_avx512, avx512::write},
#else
    {path::avx2, "avx2", 8, nullptr, nullptr},
    {path::avx512, "avx512", 16, nullptr, nullptr},
#endif
};

constexpr bool in_enumeration_order()
{
    for (std::size_t k = 0; k < std::size(implementations); ++k)
        if (implementations[k].id != static_cast<path>(k))
            return false;
    return true;
}
static_assert(in_enumeration_order(), "a path's entry is found by its value");

const implementation& of(path p) { return implementations[static_cast<std::size_t>(p)]; }

constexpr bool in_build(const implementation& i) { return i.supported != nullptr; }

constexpr std::size_t built =
    static_cast<std::size_t>(std::count_if(std::begin(implementations), std::end(implementations),
                                           [](const implementation& i) { return in_build(i); }));

// This build's paths: within a build, the enumeration's order is the
// narrowest first.
constexpr std::array<path, built> build_paths = [] {
    std::array<path, built> all{};
    std::size_t n = 0;
    for (const implementation& i : implementations)
        if (in_build(i))
            all[n++] = i.id;
    return all;
}();

constexpr const char* force_variable = "CASEGEN_FORCE_IMPLEMENTATION";

// The path force() set, which chosen() returns in place of the variable's;
// -1 for none. Atomic, so that the threads of a run read it without a race.
std::atomic<int> forced{-1};

// The names of the paths that `keep` keeps, widest first, joined by commas.
template <typename filter> void list(std::string& to, const filter& keep)
{
    const char* comma = "";
    for (auto i = std::rbegin(implementations); i != std::rend(implementations); ++i)
        if (keep(*i)) {
            to.append(comma).append(i->name);
            comma = ", ";
        }
}

// The path that `asked` names; none named (or an empty value) is the
// widest.
path choose(const char* asked)
{
    if (asked == nullptr || *asked == '\0')
        return random_text::widest();
    const std::string_view name(asked);
    const auto* i = std::find_if(std::begin(implementations), std::end(implementations),
                                 [&](const implementation& e) { return name == e.name; });
    if (i != std::end(implementations) && in_build(*i) && i->supported())
        return i->id;
    // Quoted where it needs to be: the value comes from the environment. A
    // long one is cut as the input's tokens are.
    std::string why = std::string(force_variable).append("=");
    why += named(name.substr(0, reader::kept));
    if (name.size() > reader::kept)
        why += "...";
    why += ": ";
    if (i == std::end(implementations)) {
        why += "unknown path (the known ones: ";
        list(why, [](const implementation&) { return true; });
    } else {
        why += in_build(*i) ? "this processor lacks that path (it has "
                            : "this build lacks that path (this processor has ";
        list(why, [](const implementation& e) { return in_build(e) && e.supported(); });
    }
    throw failure(why + ")");
}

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

random_text::path random_text::widest()
{
    static const path best = [] {
        path p = path::scalar;
        for (path w : build_paths)
            if (of(w).supported())
                p = w;
        return p;
    }();
    return best;
}

bool random_text::supported(path p) { return in_build(of(p)) && of(p).supported(); }

random_text::path random_text::chosen()
{
    if (const int f = forced.load(std::memory_order_relaxed); f >= 0)
        return static_cast<path>(f);
    // Read once: a run takes one path throughout.
    static const path taken = choose(std::getenv(force_variable));
    return taken;
}

void random_text::force(path p)
{
    // A wider path would stop the run on an instruction the processor lacks.
    // Only a test or the fuzzer forces a path, each one taken from those
    // supported: another is a bug in the caller, not a failure of a run.
    assert(supported(p) && "random_text::force: this processor lacks the path");
    forced.store(static_cast<int>(p), std::memory_order_relaxed);
}

const char* random_text::name(path p) { return of(p).name; }

std::size_t random_text::width(path p) { return of(p).width; }

std::span<const random_text::path> random_text::paths() { return build_paths; }

random_text::random_text(std::int64_t m, path p)
    : takes_remainder_(m <= static_cast<std::int64_t>(draws::max_combined)),
      mod_(takes_remainder_ ? static_cast<std::uint32_t>(m) : 1), lanes_(of(p).write)
{
    // The run's path is chosen among the build's, and a test's taken from
    // paths(): another is a bug in the caller.
    assert(lanes_ != nullptr && "random_text: this build lacks the path");
}

char* random_text::write(char* p, std::int64_t n, draws& d) const
{
    // The lanes write the values of whole vectors, this thread the rest.
    std::int64_t done = 0;
    p = lanes_(p, n, d, mod_, takes_remainder_, done);
    return write_one(p, n - done, d);
}

char* random_text::write_one(char* p, std::int64_t n, draws& d) const
{
    return takes_remainder_ ? values<true>(p, n, d, mod_) : values<false>(p, n, d, mod_);
}

} // namespace casegen
