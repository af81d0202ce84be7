// Text from the input or the command line, quoted for a message.

#include "quote.hpp"

#include <algorithm>

namespace casegen {

std::string quoted(std::string_view text)
{
    std::string s = "'";
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '\\' || c == '\'') {
            s += '\\';
            s += c;
        } else if (b >= 0x20 && b < 0x7f) {
            s += c;
        } else {
            s += '\\';
            s += static_cast<char>('0' + (b >> 6));
            s += static_cast<char>('0' + ((b >> 3) & 7));
            s += static_cast<char>('0' + (b & 7));
        }
    }
    return s + "'";
}

std::string named(std::string_view name)
{
    const auto plain = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            std::string_view("-_./+,:@%=").find(c) != std::string_view::npos;
    };
    if (!name.empty() && std::all_of(name.begin(), name.end(), plain))
        return std::string(name);
    return quoted(name);
}

} // namespace casegen
