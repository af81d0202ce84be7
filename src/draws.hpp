#pragma once

#include <cstdint>

// The Windows C runtime's rand(), never seeded: the files must match those
// of the original program, so the host's own generator is never used.
class draws {
public:
    static constexpr std::uint32_t multiplier = 214013;
    static constexpr std::uint32_t increment = 2531011;
    static constexpr int max = 32767;

    int next()
    {
        state_ = state_ * multiplier + increment;
        return static_cast<int>((state_ >> 16) & 0x7FFF);
    }

private:
    std::uint32_t state_ = 1;
};
