// The Windows C runtime's draw sequence, and jumps ahead in it.

#pragma once

#include <cstdint>

namespace casegen {

// One step of the sequence, state -> state * multiplier + increment (mod
// 2^32). Composing two steps gives another, which is how it jumps ahead.
struct draw_step {
    std::uint32_t multiplier;
    std::uint32_t increment;

    constexpr std::uint32_t apply(std::uint32_t s) const { return s * multiplier + increment; }
    constexpr draw_step then(draw_step next) const
    {
        return {multiplier * next.multiplier, increment * next.multiplier + next.increment};
    }
};

// The Windows C runtime's rand(): the files must match those of the
// original program, so the host's own generator is never used. Its state
// starts at the seed, as srand() sets it; the original never seeded it,
// which is as srand(1).
class draws {
public:
    static constexpr std::uint32_t unseeded = 1;

    constexpr draws() = default;
    constexpr explicit draws(std::uint32_t seed) : state_(seed) {}

    static constexpr draw_step one{214013, 2531011};
    static constexpr draw_step two = one.then(one);
    static constexpr int max = 32767;
    // The largest a * 100 + b of two draws, 3309467: the random family's
    // values, less their 1, never exceed it, and a case size above it is
    // larger than every combined draw, which is then its own remainder.
    static constexpr std::uint32_t max_combined =
        static_cast<std::uint32_t>(max) * 100 + static_cast<std::uint32_t>(max);

    int next()
    {
        state_ = one.apply(state_);
        return output(state_);
    }

    // Two draws, a first. The state after both hangs on the current one by a
    // single multiply-add, which halves the dependency chain of a hot loop.
    void next_two(std::uint32_t& a, std::uint32_t& b)
    {
        const std::uint32_t first = one.apply(state_);
        state_ = two.apply(state_);
        a = static_cast<std::uint32_t>(output(first));
        b = static_cast<std::uint32_t>(output(state_));
    }

    // The step that moves the sequence on by k draws, in O(log k) steps.
    static constexpr draw_step ahead(std::uint64_t k)
    {
        draw_step all{1, 0};
        for (draw_step s = one; k > 0; k >>= 1, s = s.then(s))
            if (k & 1)
                all = all.then(s);
        return all;
    }

    void skip(std::uint64_t k) { state_ = ahead(k).apply(state_); }

    // The state before the next draw, for code that steps copies of the
    // sequence itself.
    std::uint32_t state() const { return state_; }

private:
    static int output(std::uint32_t s) { return static_cast<int>((s >> 16) & 0x7FFF); }

    std::uint32_t state_ = unseeded;
};

} // namespace casegen
