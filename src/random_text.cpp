// The random family's values as text, one at a time or in lanes.

#include "random_text.hpp"

#include "avx2.hpp"
#include "avx512.hpp"
#include "digits.hpp"
#include "draws.hpp"

namespace casegen {

namespace {

// The largest combined draw: 32767 * 100 + 32767.
constexpr std::uint32_t max_combined = draws::max * 100u + draws::max;

#ifdef CASEGEN_LANES
static_assert(avx2::room <= random_text::room && avx512::room <= random_text::room,
              "the kernels store within the room the callers reserve");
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
#ifdef CASEGEN_LANES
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
#else
    return lanes::one;
#endif
}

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
#ifdef CASEGEN_LANES
    case lanes::sixteen:
        p = avx512::write(p, n, d, mod_, takes_remainder_, done);
        break;
    case lanes::eight:
        p = avx2::write(p, n, d, mod_, takes_remainder_, done);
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
