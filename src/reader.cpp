// Signed decimal integers from standard input or a sizes file, one at a time.

#include "reader.hpp"

#include "quote.hpp"
#include "system.hpp"

#include <cerrno>

namespace casegen {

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
        return -1;
    if (pos_ == len_) {
        // One read() returns what the pipe or terminal has now; it never
        // waits for the buffer to fill.
        long n;
        do
            n = read_(fd_, reinterpret_cast<char*>(buf_), sizeof buf_);
        while (n < 0 && sys::again(errno, fd_, sys::direction::in));
        if (n < 0) {
            error_ = errno;
            return -2;
        }
        // A terminal gives an end of input once per Ctrl-D; it stays the end.
        if (n == 0) {
            ended_ = true;
            return -1;
        }
        pos_ = 0;
        len_ = static_cast<std::size_t>(n);
    }
    // Ctrl-Z ends the input, as the Windows C runtime's text mode has it,
    // so that one sizes file reads the same on every build.
    if (buf_[pos_] == 0x1A) {
        ended_ = true;
        return -1;
    }
    return buf_[pos_];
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
    line_ = after_newline_ ? lines_ - 1 : lines_;
    if (c == -2)
        return {status::failed, 0, error_};
    if (c == -1)
        return {status::end, 0, 0};
    line_ = lines_;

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
    if (c == -2)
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
    const auto at_hand = [&] { return pos_ < len_ || may_read ? peek() : -1; };
    int c;
    while (space(c = at_hand()))
        take(false);
    if (c < 0)
        return false;
    kept_ = 0;
    cut_ = false;
    line_ = lines_;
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
