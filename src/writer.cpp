// A checked output file, and the block buffer that writes to it or to another sink.

#include "writer.hpp"

#include "failure.hpp"
#include "system.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace casegen {

file_calls writer_calls = {sys::create, sys::write, sys::close, sys::id_of};

void output_file::open(const char* name)
{
    name_ = name;
    found_ = {};
    written_ = 0;
    opened_new_ = false;
    fd_ = writer_calls.create(name, found_);
    // The sizes file is not a file that could not be created, but one that
    // must not be: it is named first, as cat names an input that is its
    // output.
    if (fd_ < 0 && errno == sys::kept_file)
        throw failure(name_ + ": " + sys::reason(sys::kept_file));
    if (fd_ < 0)
        throw_system_failure("cannot create ", name_);
}

void output_file::empty_now()
{
    if (found_.bytes == 0)
        return;
    if (sys::cut(fd_, 0) != 0)
        throw_system_failure("cannot create ", name_);
    found_.bytes = 0;
}

bool output_file::open_new(const char* name, const char* told_as)
{
    name_ = told_as;
    found_ = {};
    written_ = 0;
    opened_new_ = true;
    fd_ = sys::create_new(name);
    return fd_ >= 0;
}

std::intptr_t output_file::handle() const { return sys::handle(fd_); }

bool output_file::id(sys::file_id& id) const
{
    // create has told it, with no call more.
    if (!opened_new_) {
        id = found_.id;
        return true;
    }
    return writer_calls.id(fd_, id);
}

void output_file::take(const char* p, std::size_t n)
{
    if (const std::error_code error = sys::full_write(writer_calls.write, fd_, p, n)) {
        if (error == std::errc::no_space_on_device)
            throw no_room(system_failure("cannot write ", name_, error));
        throw system_failure("cannot write ", name_, error);
    }
    written_ += n;
}

void output_file::close()
{
    // The old file's bytes past the new ones go before the close, which
    // then ends the file as written.
    if (found_.bytes > written_ && sys::cut(fd_, written_) != 0) {
        const std::error_code why = sys::last_error();
        abandon();
        throw system_failure("cannot write ", name_, why);
    }
    found_.bytes = 0;
    int fd = fd_;
    fd_ = -1;
    // A close interrupted by a signal has still released the descriptor, so
    // it is not retried; its failure is reported like any other.
    if (writer_calls.close(fd) != 0)
        throw system_failure("cannot close ", name_);
}

void output_file::abandon()
{
    // Only reached with a file open when a failure is on its way up; the
    // failure is what gets reported, so this close is not checked.
    if (fd_ >= 0)
        (void)writer_calls.close(fd_);
    fd_ = -1;
}

writer::writer() noexcept : buf_(sys::allocate_pages(capacity)) {}

void writer::start(sink& to)
{
    to_ = &to;
    used_ = 0;
    offset_ = 0;
    block_ = std::clamp(to.block(), page, block);
}

void writer::put(std::string_view bytes)
{
    // A large block goes out as it is, but for the bytes that complete the
    // buffer's last page and the block's own last part page: copying it all
    // into the buffer first would cost about as much as the write.
    if (bytes.size() >= direct) {
        if (capacity - used_ < page)
            flush();
        const std::size_t head = (page - used_ % page) % page;
        std::memcpy(buf_.get() + used_, bytes.data(), head);
        used_ += head;
        bytes.remove_prefix(head);
        flush();
        const std::size_t whole = bytes.size() / page * page;
        write_all(bytes.data(), whole);
        used_ = bytes.size() - whole;
        std::memcpy(buf_.get(), bytes.data() + whole, used_);
        return;
    }
    if (capacity - used_ < bytes.size())
        flush();
    std::memcpy(buf_.get() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
}

void writer::repeat(std::string_view token, std::uint64_t count)
{
    // Every count here is of whole tokens or whole blocks, never of bytes:
    // a count may be near 2^63 and a token 21 bytes long, so their product
    // in bytes would wrap. Copies that the sink does not want are not made.
    if (!wants_more())
        return;
    if (count <= (capacity - used_) / token.size())
        return copies(token, count);
    repeat_in_blocks(token, count);
}

// Formatting a copy costs more than writing it: the buffer is filled with
// copies once and written from again and again.
void writer::repeat_in_blocks(std::string_view token, std::uint64_t count)
{
    const std::size_t len = token.size();
    const std::size_t unit = block_;
    char* p = buf_.get();
    // The buffer is filled first, up to a block's end, and its whole pages
    // written: the blocks after come from no more of it, so that no more of
    // its memory is touched than a block and a little. That end is a page
    // and a copy past the bytes there at least, so that the bytes still in
    // the buffer then are copies alone, which are made again below.
    if (capacity - used_ < 2 * page)
        flush();
    const std::size_t end = std::min(capacity, (used_ + page + len + unit - 1) / unit * unit);
    const std::uint64_t fill = std::min<std::uint64_t>(count, (end - used_) / len);
    copies(token, fill);
    count -= fill;
    flush();
    // The bytes left in the buffer (less than a page) end on a whole copy,
    // and are copies alone; where they start, the file is `phase` bytes into
    // a copy.
    std::size_t phase = (len - used_ % len) % len;
    // The bytes still to write, the buffered ones first, as whole blocks and
    // a rest: blocks * unit + rest, where count / unit * len cannot wrap.
    std::uint64_t blocks = count / unit * len;
    std::uint64_t rest = used_ + count % unit * len;
    blocks += rest / unit;
    rest %= unit;
    // Then every write is of a block, `unit` bytes, at a file offset that is
    // a multiple of it (the first reaches the first such offset), each from
    // the place in the buffer where the copies stand as the file needs them
    // there, and one at a cache line's start: the buffer holds a block and a
    // cache line's worth of copies more, and a token of odd length takes
    // every place in a copy at such a start within them.
    used_ = 0;
    copies(token, (unit + cache_line * len) / len + 1);
    used_ = 0;
    const auto from = [&] {
        std::size_t at = phase;
        for (std::size_t k = phase; k < cache_line * len; k += len)
            if (k % cache_line < at % cache_line)
                at = k;
        return p + at;
    };
    const auto write = [&](std::size_t n) {
        write_all(from(), n);
        phase = (phase + n) % len;
    };
    const auto head = static_cast<std::size_t>((unit - offset_ % unit) % unit);
    if (head > 0 && (blocks > 0 || rest >= head)) {
        write(head);
        if (rest >= head) {
            rest -= head;
        } else {
            --blocks;
            rest += unit - head;
        }
    }
    for (; blocks > 0 && wants_more(); --blocks)
        write(unit);
    // What remains goes to the buffer's start, to be written with what
    // follows.
    used_ = static_cast<std::size_t>(rest);
    std::memmove(p, from(), used_);
}

// The copies made so far copied again, doubling: a copy at a time costs a
// call for every few bytes, which a check of a large case in parts pays
// for each part.
void writer::copies(std::string_view token, std::uint64_t count)
{
    if (count == 0)
        return;
    char* p = buf_.get() + used_;
    const std::size_t all = token.size() * static_cast<std::size_t>(count);
    std::memcpy(p, token.data(), token.size());
    for (std::size_t made = token.size(); made < all;) {
        const std::size_t n = std::min(made, all - made);
        std::memcpy(p + made, p, n);
        made += n;
    }
    used_ += all;
}

void writer::flush() { drain(page); }

void writer::drain(std::size_t unit)
{
    if (used_ < unit)
        return;
    const std::size_t whole = used_ / unit * unit;
    write_all(buf_.get(), whole);
    used_ -= whole;
    std::memmove(buf_.get(), buf_.get() + whole, used_);
}

void writer::finish()
{
    write_all(buf_.get(), used_);
    used_ = 0;
}

void writer::write_all(const char* p, std::size_t n)
{
    offset_ += n;
    to_->take(p, n);
}

} // namespace casegen
