// A plain model of the files casegen writes, straight from the rules of the
// three families: std::to_string, the % operator and a generator of its own.
// The program's fast paths are checked against it.

#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace reference {

struct generator {
    std::uint32_t state = 1;
    int next()
    {
        state = state * 214013u + 2531011u;
        return static_cast<int>((state >> 16) & 0x7FFF);
    }
};

enum class kind { constant, random, single_peak };

// The value line of one case (every value followed by a space), cut short
// once it passes `room` bytes, for a size too large to hold.
inline std::string values(kind f, std::int64_t m, generator& g,
                          std::uint64_t room = std::numeric_limits<std::uint64_t>::max())
{
    std::string s;
    if (f == kind::single_peak) {
        int d = g.next();
        if (m <= 0)
            return s;
        auto k = static_cast<std::int32_t>(d % m + 1);
        for (std::int64_t j = 0; j < m && s.size() <= room; ++j)
            s += std::to_string(j == k ? m : m / 2 + 1) + ' ';
        return s;
    }
    for (std::int64_t j = 0; j < m && s.size() <= room; ++j) {
        std::int64_t v = m;
        if (f == kind::random) {
            int a = g.next();
            int b = g.next();
            std::int32_t c = a * 100 + b;
            v = static_cast<std::int64_t>(c) % m + 1;
        }
        s += std::to_string(v) + ' ';
    }
    return s;
}

// Every file of a run given the family count, the sizes and the seed of
// the draws: name -> bytes.
inline std::map<std::string, std::string> files(std::int64_t n,
                                                const std::vector<std::int64_t>& sizes,
                                                const std::string& newline, std::uint32_t seed = 1)
{
    std::map<std::string, std::string> out;
    generator g{seed};
    std::int64_t i = 1;
    for (kind f : {kind::constant, kind::random, kind::single_peak})
        for (std::int64_t k = 0; k < n; ++k, ++i) {
            std::int64_t m = sizes.at(static_cast<std::size_t>(i - 1));
            std::string name = ".";
            name += std::to_string(i);
            out[name + ".in"] = std::to_string(m) + newline + values(f, m, g);
            out[name + ".out"] = std::to_string(f == kind::constant ? m : 1) + newline;
        }
    return out;
}

} // namespace reference
