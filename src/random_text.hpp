// The random family's values as text.

#pragma once

#include "lanes.hpp"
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
    // 3309468, seven digits. Every path may store that much a value past
    // the start of its text, and no more.
    static constexpr std::size_t room = 8;

    // One value at a time, or several at once where the processor has the
    // instructions: 8 (AVX2) or 16 (AVX-512) on x86, 4 (Advanced SIMD) on
    // arm64; each gives the same bytes.
#if defined(CASEGEN_X86_LANES)
    enum class lanes { one, eight, sixteen };
#elif defined(CASEGEN_NEON_LANES)
    enum class lanes { one, four };
#else
    enum class lanes { one };
#endif
    // The widest this processor has.
    static lanes widest();
    // The path a run takes: the widest, or the narrower one that
    // CASEGEN_FORCE_IMPLEMENTATION names. A name that is unknown, of
    // another build or wider than the processor allows is a
    // std::runtime_error, thrown by every call.
    static lanes chosen();
    // Makes chosen() return `width`, one this processor has, from now on,
    // whatever the variable says: for the fuzzer, which drives every path
    // in one process. Meant for a moment when no run is in progress.
    static void force(lanes width);
    // A path's name as the variable gives it: scalar, neon, avx2, avx512.
    static const char* name(lanes width);
    // This build's paths, narrowest first.
    static std::span<const lanes> paths();

    // For a case size m >= 1, with lanes this processor has.
    explicit random_text(std::int64_t m, lanes width = chosen());

    // Writes n values at p, which has n * room bytes, taking their draws
    // from d, and returns the end.
    char* write(char* p, std::int64_t n, draws& d) const;

private:
    char* write_one(char* p, std::int64_t n, draws& d) const;

    // Whether the remainder by the case size is still to be taken: above
    // the largest combined draw, the draw is its own remainder.
    bool takes_remainder_;
    remainder mod_;
    lanes width_;
};

} // namespace casegen
