// Signed decimal integers from a file descriptor, one at a time.

#pragma once

#include "system.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace casegen {

// The system call behind a reader. Tests replace it to make a read fail
// where the operating system will not; the program never does.
struct input_calls {
    sys::read_call read;
};
extern input_calls reader_calls;

// Whitespace-separated signed decimal integers from a file descriptor, one
// at a time. Each read takes what the file, pipe or terminal has at that
// moment (up to a buffer's worth) and none waits for more than the number
// asked for needs, so an operator typing sizes sees each case's file appear
// before the next size.
//
// The input is ASCII or UTF-8, or UTF-16 with its byte-order mark (as
// Notepad's "Unicode" and Windows PowerShell's > write it), which is read as
// the same text in UTF-8; a UTF-8 byte-order mark is skipped. Other
// encodings that its first bytes show (UTF-32, NUL bytes without a mark) are
// refused: `foreign`.
class reader {
public:
    enum class status { number, end, not_number, out_of_range, failed, foreign };

    struct result {
        status what;
        std::int64_t value; // when what is number
        int error;          // errno, when what is failed
    };

    explicit reader(int fd) : fd_(fd) {}

    result next();

    // Whether a token follows, as far as can be seen without a wait: in the
    // bytes already read, or, where `may_read`, in reads that do not wait (a
    // regular file's). If so, text() and line() tell it, as far as it was
    // seen. It is not read as a number.
    bool token_at_hand(bool may_read);

    // The line, counted from 1, of the last token's first byte, or of the
    // last byte read when the input ended: a line break ends its line.
    std::uint64_t line() const { return token_line_; }
    // The first bytes of the last token (to the next whitespace), for a
    // message; cut() when it had more than those.
    std::string_view text() const { return {text_, kept_}; }
    bool cut() const { return cut_; }
    static constexpr std::size_t kept = 40;
    // The encoding refused, when next() gave foreign: "UTF-32 (by its
    // byte-order mark)", ...
    const char* foreign_encoding() const { return foreign_; }

private:
    // What peek() gives in place of a byte: each negative, so that c >= 0
    // is a byte.
    static constexpr int at_end = -1;      // the end of the input
    static constexpr int read_failed = -2; // error_ says why
    static constexpr int refused = -3;     // foreign_ names the encoding
    // Ctrl-Z ends the input, as the Windows C runtime's text mode has it.
    static constexpr unsigned char ctrl_z = 0x1A;

    // The next byte, or one of the above; inline for the bytes already
    // read, which are nearly all.
    int peek()
    {
        if (pos_ < len_ && buf_[pos_] != ctrl_z)
            return buf_[pos_];
        return refill();
    }
    int refill(); // peek() where the buffer is spent, or at a Ctrl-Z
    // What fill() gives in place of a count.
    static constexpr long fill_failed = -1;  // a read failed: error_ says why
    static constexpr long fill_refused = -2; // an encoding refused
    // The next bytes into buf_: their count, 0 at the end, or one of those.
    long fill();
    long first_fill(); // the start of the input, where its encoding shows
    long utf16_fill(); // UTF-16 from raw_, as UTF-8
    long read_into(unsigned char* p, std::size_t n); // one read, retried; -1 with error_
    // Consumes the byte peeked, kept in the text if asked.
    void take(bool keep)
    {
        const unsigned char c = buf_[pos_++];
        after_newline_ = c == '\n';
        next_line_ += after_newline_ ? 1 : 0;
        if (!keep)
            return;
        if (kept_ < kept)
            text_[kept_++] = static_cast<char>(c);
        else
            cut_ = true;
    }
    void take_rest(); // consumes the rest of a token that is no number

    enum class form { unknown, bytes, utf16_le, utf16_be };

    int fd_;
    int error_ = 0;
    bool ended_ = false;
    bool at_eof_ = false; // a read gave the end; no more are made
    form form_ = form::unknown;
    const char* foreign_ = nullptr;
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    std::uint64_t next_line_ = 1;  // of the next byte
    std::uint64_t token_line_ = 1; // what line() tells
    bool after_newline_ = false;
    char text_[kept] = {};
    std::size_t kept_ = 0;
    bool cut_ = false;
    unsigned char buf_[4096];
    // UTF-16 as read, with the part of a code unit or of a surrogate pair
    // that waits for the rest: as many units as buf_ holds at three bytes
    // of UTF-8 each, the most one unit makes (a pair makes four).
    unsigned char raw_[sizeof buf_ / 3 * 2];
    std::size_t carried_ = 0;
};

// "input ended", "'12x' is not a number", ... for a message.
std::string describe(const reader& in, const reader::result& r);

} // namespace casegen
