// A file compared with the bytes it should hold, as they come.

#pragma once

#include "sink.hpp"
#include "system.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace casegen {

// The system calls behind a comparison. Tests replace them to make a call
// fail where the operating system will not; the program never does.
struct read_calls {
    // For reading, a regular file only, never opening anything else; -1
    // and errno on failure (sys::not_regular_file or EISDIR for what is not
    // a regular file).
    int (*open)(const char* name);
    long (*read)(int fd, char* p, unsigned n);
    int (*close)(int fd);
};
extern read_calls comparison_calls;

// A file's bytes compared, block by block as they come, with the bytes it
// should hold, up to the first difference. The buffer it reads into is
// allocated once and serves every file.
class comparison final : public sink {
public:
    static constexpr std::size_t capacity = std::size_t{1} << 18;

    enum class verdict { same, missing, not_regular, differs, shorter, longer };

    // What the file's line break looks like where it differs: where the
    // first difference is a CR LF against a bare LF, or a bare LF against a
    // CR LF, the file likely holds the other line break throughout.
    enum class newline { as_expected, crlf, lf };

    struct result {
        verdict what;
        std::uint64_t byte; // differs: the first that differs, counted from 1;
                            // shorter, longer: the last byte both have (0 if none)
        std::uint64_t line; // the line that byte is in, counted from 1, as cmp counts
                            // (1 when there is no byte)
        newline seen;       // differs: the file's line break, where it tells
    };

    comparison() = default;
    comparison(const comparison&) = delete;
    comparison& operator=(const comparison&) = delete;
    ~comparison();

    // Its buffer, asked for now where it is not there yet: false where there
    // is not the memory. open() asks for it otherwise.
    bool ready();
    // Starts on the file. A file that is missing or not a regular file has
    // its verdict at once; one that cannot be opened for another reason
    // throws failure.
    void open(const char* name);
    // After open, for a range of the file within one line: the bytes taken
    // from here on are compared from the file's byte `from`, and counted
    // from there; `before` is the byte due before them. They hold no line
    // break, so none is counted. Throws failure if the file cannot be read
    // there.
    void start_at(std::uint64_t from, char before);
    // After open, before start_at: where `text` stands in the file nearest
    // to `around`, at most `reach` bytes away, after a space; none where it
    // does not.
    std::optional<std::uint64_t> find_near(std::uint64_t around, std::uint64_t reach,
                                           std::string_view text);
    // The next bytes the file should hold. Once a verdict is known, they are
    // not looked at. Throws failure if the file cannot be read.
    void take(const char* p, std::size_t n) override;
    // Until the verdict is known: what the file should hold beyond it need
    // not be made.
    bool wants_more() const override { return !what_; }
    // The bytes due come in pieces that stay in the core's cache beside the
    // file's block read, as each byte compared is read from both: the large
    // sets checked in 0.95-0.97 of the time that pieces of 512 KiB took.
    std::size_t block() const override { return std::size_t{1} << 17; }
    // The end of what the file should hold: whether the file ends there too.
    // Closes it.
    result finish();
    // The end of a range that is not the file's: same where every byte of it
    // matched, whatever follows. Closes the file.
    result finish_range();
    // Closes the file, if one is open, without a verdict: a failure is on
    // its way up.
    void abandon();

private:
    // Reads the file's next block; false at its end.
    bool fill();
    // The file's line break where it differs: `due` is the byte it should
    // hold, `found` the one it holds, `before` the byte both have before
    // it ('\0' if none) and `next` the place in the block of the file's
    // byte after `found`.
    newline line_break_seen(char due, char found, char before, std::size_t next);
    void close_file();

    sys::pages buf_;
    std::size_t have_ = 0; // bytes of the file in the buffer
    std::size_t at_ = 0;   // of which compared
    int fd_ = -1;
    std::string name_;
    std::uint64_t matched_ = 0;
    std::uint64_t line_ = 1;      // of the byte after those matched
    bool one_line_ = false;       // the bytes due hold no line break
    char last_ = '\0';            // the last byte matched, if any
    std::optional<verdict> what_; // none until known
    newline seen_ = newline::as_expected;
};

} // namespace casegen
