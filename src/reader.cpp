// Signed decimal integers from standard input or a sizes file, one at a time.

#include "reader.hpp"

#include "quote.hpp"
#include "system.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

namespace casegen {

input_calls reader_calls = {sys::read};

namespace {

bool space(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool digit(int c) { return c >= '0' && c <= '9'; }

} // namespace

int reader::refill()
{
    if (ended_)
        return foreign_ != nullptr ? refused : at_end;
    if (pos_ == len_) {
        const long n = fill();
        if (n == fill_refused) {
            ended_ = true;
            return refused;
        }
        if (n == fill_failed)
            return read_failed;
        // A terminal gives an end of input once per Ctrl-D; it stays the end.
        if (n == 0) {
            ended_ = true;
            return at_end;
        }
        pos_ = 0;
        len_ = static_cast<std::size_t>(n);
    }
    // So that one sizes file reads the same on every build.
    if (buf_[pos_] == ctrl_z) {
        ended_ = true;
        return at_end;
    }
    return buf_[pos_];
}

long reader::read_into(unsigned char* p, std::size_t n)
{
    if (at_eof_)
        return 0;
    // One read() returns what the pipe or terminal has now; it never waits
    // for the buffer to fill.
    const sys::result<std::size_t> got =
        sys::safe_read(reader_calls.read, fd_, reinterpret_cast<char*>(p), n);
    if (!got) {
        error_ = got.error().value();
        return -1;
    }
    at_eof_ = got.value() == 0;
    return static_cast<long>(got.value());
}

long reader::fill()
{
    switch (form_) {
    case form::unknown:
        return first_fill();
    case form::bytes:
        break;
    case form::utf16_le:
    case form::utf16_be:
        return utf16_fill();
    }
    return read_into(buf_, sizeof buf_);
}

namespace {

// The first bytes of the encodings that the start of an input can show, the
// longer of two that begin alike first.
struct start_mark {
    std::string_view bytes;
    const char* foreign; // null for an encoding that is read
};

constexpr start_mark marks[] = {
    {"\xEF\xBB\xBF", nullptr},
    {std::string_view("\xFF\xFE\0\0", 4), "UTF-32 (by its byte-order mark)"},
    {std::string_view("\0\0\xFE\xFF", 4), "UTF-32 (by its byte-order mark)"},
    {"\xFF\xFE", nullptr},
    {"\xFE\xFF", nullptr},
};

} // namespace

long reader::first_fill()
{
    // Enough of the start to tell its encoding: up to four bytes, read on
    // only while what came may be the start of a mark, or is one byte (a
    // NUL may follow). Never more than a number's end needs: the bytes
    // waited for are those of a mark, or the one after a first byte, which
    // the reading of a number waits for anyway.
    std::size_t len = 0;
    const auto may_be_longer = [&] {
        const std::string_view got(reinterpret_cast<const char*>(buf_), len);
        return len < 2 || std::any_of(std::begin(marks), std::end(marks), [&](const start_mark& m) {
                   return len < m.bytes.size() && m.bytes.starts_with(got);
               });
    };
    while (len < 4 && may_be_longer()) {
        const long n = read_into(buf_ + len, sizeof raw_ - len);
        if (n < 0)
            return fill_failed;
        if (n == 0)
            break;
        len += static_cast<std::size_t>(n);
    }
    const std::string_view got(reinterpret_cast<const char*>(buf_), len);
    const auto* mark = std::find_if(std::begin(marks), std::end(marks),
                                    [&](const start_mark& m) { return got.starts_with(m.bytes); });
    form_ = form::bytes;
    if (mark != std::end(marks) && mark->foreign != nullptr) {
        foreign_ = mark->foreign;
        return fill_refused;
    }
    if (mark == std::end(marks)) {
        // Text in a byte encoding holds no NUL in its first two bytes;
        // UTF-16 and UTF-32 without a mark hold one in every ASCII
        // character.
        if (got.substr(0, 2).find('\0') != std::string_view::npos) {
            foreign_ = got.size() >= 4 &&
                    (got.substr(1, 3) == std::string_view("\0\0\0", 3) ||
                     got.substr(0, 3) == std::string_view("\0\0\0", 3))
                ? "UTF-32 (it holds NUL bytes, without a byte-order mark)"
                : "UTF-16 (it holds NUL bytes, without a byte-order mark)";
            return fill_refused;
        }
        return static_cast<long>(len);
    }
    const std::size_t rest = len - mark->bytes.size();
    if (mark->bytes.size() == 3) {
        // UTF-8's mark, as Notepad writes it: the text after it is read as
        // it is.
        std::memmove(buf_, buf_ + 3, rest);
        return rest > 0 ? static_cast<long>(rest) : read_into(buf_, sizeof buf_);
    }
    form_ = mark->bytes[0] == '\xFF' ? form::utf16_le : form::utf16_be;
    std::memcpy(raw_, buf_ + 2, rest);
    carried_ = rest;
    return utf16_fill();
}

namespace {

// The UTF-8 of a code point, at p: its length.
std::size_t put_utf8(std::uint32_t c, unsigned char* p)
{
    if (c < 0x80) {
        p[0] = static_cast<unsigned char>(c);
        return 1;
    }
    if (c < 0x800) {
        p[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
        p[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        p[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
        p[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        p[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        return 3;
    }
    p[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
    p[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
    p[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
    p[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    return 4;
}

constexpr std::uint32_t replacement = 0xFFFD;

} // namespace

long reader::utf16_fill()
{
    const bool little = form_ == form::utf16_le;
    const auto unit = [&](std::size_t at) {
        return little ? static_cast<std::uint32_t>(raw_[at] | (raw_[at + 1] << 8))
                      : static_cast<std::uint32_t>((raw_[at] << 8) | raw_[at + 1]);
    };
    for (;;) {
        // What has come, as UTF-8; a code unit's first byte, or a pair's
        // first unit, waits for the rest. A lone surrogate is a
        // replacement character, which no number holds.
        std::size_t at = 0;
        std::size_t out = 0;
        while (at + 2 <= carried_) {
            std::uint32_t c = unit(at);
            if (c >= 0xD800 && c < 0xDC00) {
                if (at + 4 > carried_)
                    break;
                const std::uint32_t low = unit(at + 2);
                if (low >= 0xDC00 && low < 0xE000) {
                    c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                    at += 2;
                } else {
                    c = replacement;
                }
            } else if (c >= 0xDC00 && c < 0xE000) {
                c = replacement;
            }
            at += 2;
            out += put_utf8(c, buf_ + out);
        }
        carried_ -= at;
        std::memmove(raw_, raw_ + at, carried_);
        if (out > 0)
            return static_cast<long>(out);
        if (at_eof_) {
            // What the end cut short, each a replacement character: a
            // pair's first unit, a unit's first byte.
            for (; carried_ > 0; carried_ -= std::min<std::size_t>(carried_, 2))
                out += put_utf8(replacement, buf_ + out);
            return static_cast<long>(out);
        }
        const long n = read_into(raw_ + carried_, sizeof raw_ - carried_);
        if (n < 0)
            return fill_failed;
        carried_ += static_cast<std::size_t>(n);
    }
}

void reader::take_rest()
{
    // The bytes are read for the message alone, so only so many of them.
    for (int c; (c = peek()) >= 0 && !space(c) && !cut_;)
        take(true);
}

reader::result reader::next()
{
    int c;
    while (space(c = peek()))
        take(false);
    kept_ = 0;
    cut_ = false;
    token_line_ = after_newline_ ? next_line_ - 1 : next_line_;
    if (c == read_failed)
        return {status::failed, 0, error_};
    if (c == at_end)
        return {status::end, 0, 0};
    if (c == refused)
        return {status::foreign, 0, 0};
    token_line_ = next_line_;

    bool negative = c == '-';
    if (c == '-' || c == '+') {
        take(true);
        c = peek();
    }
    // The magnitude may reach 2^63 for the smallest negative value.
    const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
    std::uint64_t magnitude = 0;
    bool any = false;
    bool over = false;
    for (; digit(c); c = peek()) {
        take(!cut_);
        any = true;
        auto d = static_cast<unsigned>(c - '0');
        if (magnitude > (limit - d) / 10)
            over = true;
        else
            magnitude = magnitude * 10 + d;
    }
    if (c == read_failed)
        return {status::failed, 0, error_};
    // "12abc" and "0x10" are not whitespace-separated numbers.
    if (!any || (c >= 0 && !space(c))) {
        take_rest();
        return {status::not_number, 0, 0};
    }
    if (over)
        return {status::out_of_range, 0, 0};
    auto value =
        negative ? static_cast<std::int64_t>(~magnitude + 1) : static_cast<std::int64_t>(magnitude);
    return {status::number, value, 0};
}

bool reader::token_at_hand(bool may_read)
{
    const auto at_hand = [&] { return pos_ < len_ || may_read ? peek() : at_end; };
    int c;
    while (space(c = at_hand()))
        take(false);
    if (c < 0)
        return false;
    kept_ = 0;
    cut_ = false;
    token_line_ = next_line_;
    for (; c >= 0 && !space(c) && !cut_; c = at_hand())
        take(true);
    return true;
}

std::string describe(const reader& in, const reader::result& r)
{
    if (r.what == reader::status::end)
        return "input ended";
    if (r.what == reader::status::failed)
        return sys::reason(r.error);
    if (r.what == reader::status::foreign)
        return std::string("the input is ") + in.foreign_encoding() +
            ": save it as UTF-8 or ANSI (PowerShell: Out-File -Encoding ascii)";
    std::string text = quoted(in.text());
    if (in.cut())
        text += "...";
    if (r.what == reader::status::out_of_range)
        return text + " is out of the signed 64-bit range";
    text += " is not a number";
    // As Notepad saves a file, for one.
    if (in.text().starts_with("\xEF\xBB\xBF"))
        text += ": it starts with a UTF-8 byte-order mark";
    return text;
}

} // namespace casegen
