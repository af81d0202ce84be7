// The random family's values as text.

#pragma once

#include "remainder.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace casegen {

class draws;

// The random family's values as text: for each, two draws a and b, the value
// (a * 100 + b) mod m + 1, its digits and a space.
class random_text {
public:
    // Bytes a value may take, with its space: the values never exceed
    // draws::max_combined + 1, seven digits. Every path may store that much
    // a value past the start of its text, and no more.
    static constexpr std::size_t room = 8;

    // One value at a time, or several at once where the processor has the
    // instructions: 8 (AVX2) or 16 (AVX-512) on x86, 4 (Advanced SIMD) on
    // arm64; each gives the same bytes. Named as CASEGEN_FORCE_IMPLEMENTATION
    // names them; a build has some of them, narrowest first in this order.
    enum class path { scalar, neon, avx2, avx512 };
    // The widest this processor has.
    static path widest();
    // Whether this build has `p` and this processor its instructions.
    static bool supported(path p);
    // The path a run takes: the widest, or the narrower one that
    // CASEGEN_FORCE_IMPLEMENTATION names. A name that is unknown, of
    // another build or wider than the processor allows is a failure,
    // thrown by every call.
    static path chosen();
    // Makes chosen() return `p`, one this processor has, from now on,
    // whatever the variable says: for the fuzzer, which drives every path
    // in one process. Meant for a moment when no run is in progress.
    static void force(path p);
    // A path's name as the variable gives it: scalar, neon, avx2, avx512.
    static const char* name(path p);
    // This build's paths, narrowest first.
    static std::span<const path> paths();
    // The values a path makes at once.
    static std::size_t width(path p);

    // For a case size m >= 1, with a path this processor has.
    explicit random_text(std::int64_t m, path p = chosen());

    // Writes n values at p, which has n * room bytes, taking their draws
    // from d, and returns the end.
    char* write(char* p, std::int64_t n, draws& d) const;

    // A path's kernel: writes the values of whole vectors among the n at p,
    // taking their draws from d, and sets `done` to how many.
    using kernel = char* (*)(char* p, std::int64_t n, draws& d, const remainder& mod,
                             bool takes_remainder, std::int64_t& done);

private:
    char* write_one(char* p, std::int64_t n, draws& d) const;

    // Whether the remainder by the case size is still to be taken: above
    // the largest combined draw, the draw is its own remainder.
    bool takes_remainder_;
    remainder mod_;
    kernel lanes_;
};

} // namespace casegen
