// Text from the input or the command line, quoted for a message.

#include "quote.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace casegen {

namespace {

// \x{E2}: closed by its brace, so that what follows it, a digit above all,
// is never read as part of the byte.
void escape(std::string& s, unsigned char b)
{
    constexpr char hex[] = "0123456789ABCDEF";
    s += "\\x{";
    s += hex[b >> 4];
    s += hex[b & 15];
    s += '}';
}

// The length of the UTF-8 character at the start of text that a terminal
// shows as a character of its own, or 0: a byte that starts none, an
// overlong or cut-short one, a surrogate, a C1 control, or a character that
// shows nothing but moves or hides others (a zero-width space, a
// bidirectional control, a tag).
std::size_t printable_character(std::string_view text)
{
    const auto b = static_cast<unsigned char>(text[0]);
    std::size_t len = 0;
    std::uint32_t c = 0;
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
        c = b & 0x1Fu;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        c = b & 0x0Fu;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        c = b & 0x07u;
    } else {
        return 0;
    }
    if (text.size() < len)
        return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto next = static_cast<unsigned char>(text[k]);
        if ((next & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (next & 0x3Fu);
    }
    const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < least[len] || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000))
        return 0;
    const bool hidden = c < 0xA0 || c == 0xAD || c == 0x61C || c == 0x180E ||
        (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
        (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB) ||
        (c >= 0xE0000 && c <= 0xE007F);
    return hidden ? 0 : len;
}

// Whether the character of `len` bytes at the start of text is one of the
// spaces beyond ASCII, which a name shows only in quotes.
bool wide_space(std::string_view text, std::size_t len)
{
    static constexpr std::string_view spaces[] = {
        "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005",
        "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u202F", "\u205F", "\u3000"};
    return std::ranges::find(spaces, text.substr(0, len)) != std::end(spaces);
}

// Whether a name's backslash, followed by `rest`, would be read as the start
// of an escape, \' or \x{, or as one of the closing quote: then it is
// escaped itself. Any other stands for itself (C:\problems).
bool backslash_escaped(std::string_view rest)
{
    return rest.empty() || rest[0] == '\'' || rest.starts_with("x{");
}

} // namespace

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
            escape(s, b);
        }
    }
    return s + "'";
}

std::string quoted_name(std::string_view name)
{
    std::string s = "'";
    for (std::size_t i = 0; i < name.size();) {
        const char c = name[i];
        const auto b = static_cast<unsigned char>(c);
        if (c == '\'') {
            s += "\\'";
            ++i;
        } else if (b >= 0x20 && b < 0x7f && (c != '\\' || !backslash_escaped(name.substr(i + 1)))) {
            s += c;
            ++i;
        } else if (const std::size_t len = printable_character(name.substr(i)); len > 0) {
            s.append(name.substr(i, len));
            i += len;
        } else {
            escape(s, b);
            ++i;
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
    bool needs_quotes = name.empty();
    for (std::size_t i = 0; i < name.size() && !needs_quotes;) {
        if (plain(name[i])) {
            ++i;
            continue;
        }
        const std::size_t len = printable_character(name.substr(i));
        needs_quotes = len == 0 || wide_space(name.substr(i), len);
        i += len;
    }
    return needs_quotes ? quoted_name(name) : std::string(name);
}

} // namespace casegen
