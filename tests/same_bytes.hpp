// Byte strings, and sets of files, compared so that a failure says where
// they first differ, with a few bytes around it: printed whole, a case of
// megabytes would bury the place.

#pragma once

#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>
#include <map>
#include <string>

// The bytes of s from a little before `at`, control bytes escaped.
inline std::string bytes_around(const std::string& s, std::size_t at)
{
    constexpr std::size_t before = 8;
    constexpr std::size_t shown = 24;
    const std::size_t from = at < before ? 0 : at - before;
    std::string out = "from byte " + std::to_string(from) + " \"";
    for (const char c : s.substr(std::min(from, s.size()), shown)) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u > 0x7e) {
            char hex[8];
            (void)std::snprintf(hex, sizeof hex, "\\x%02x", u);
            out += hex;
        } else {
            out += c;
        }
    }
    out += '"';
    if (from + shown < s.size())
        out += "...";
    return out;
}

// Why got is not want, or empty when they are the same.
inline std::string bytes_differ(const std::string& got, const std::string& want)
{
    const std::size_t common = std::min(got.size(), want.size());
    const auto at = static_cast<std::size_t>(
        std::mismatch(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(common), want.begin())
            .first -
        got.begin());
    if (at == common && got.size() == want.size())
        return "";
    return std::to_string(got.size()) + " bytes where " + std::to_string(want.size()) +
        " were expected, first differing at offset " + std::to_string(at) + ": got " +
        bytes_around(got, at) + ", expected " + bytes_around(want, at);
}

inline testing::AssertionResult same_bytes(const std::string& got, const std::string& want)
{
    const std::string why = bytes_differ(got, want);
    if (why.empty())
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << why;
}

// Each file missing, unexpected or not as expected, on a line of its own.
inline testing::AssertionResult same_files(const std::map<std::string, std::string>& got,
                                           const std::map<std::string, std::string>& want)
{
    std::string why;
    const auto note = [&](const std::string& name, const std::string& what) {
        why.append("\n").append(name).append(": ").append(what);
    };
    for (const auto& [name, bytes] : want) {
        const auto found = got.find(name);
        if (found == got.end())
            note(name, "missing");
        else if (const std::string d = bytes_differ(found->second, bytes); !d.empty())
            note(name, d);
    }
    for (const auto& [name, bytes] : got)
        if (!want.contains(name))
            note(name, "not expected (" + std::to_string(bytes.size()) + " bytes)");
    if (why.empty())
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "the files are not as expected:" << why;
}
