// libFuzzer target. Each input is standard input for a run: the reader must
// agree with a plain tokenizer on every token, and the run, in a directory on
// tmpfs, must leave exactly the complete cases the model predicts, whether it
// succeeds or fails. Its writes fail as on a full disk once a budget of
// bytes is spent, so that a size of any magnitude runs in a moment and ends
// in a failure that the model predicts as well. Each input runs on one of
// the paths of the random family's text this processor has, picked by a hash
// of its bytes, so that every path is held to the model.

#include "failure.hpp"
#include "quote.hpp"
#include "random_text.hpp"
#include "reader.hpp"
#include "reference.hpp"
#include "replaced.hpp"
#include "run.hpp"
#include "writer.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

// Where the runs write.
extern char here[];

namespace {

using namespace casegen;

using status = reader::status;

struct token {
    status what;
    std::int64_t value = 0;
    std::uint64_t line = 1; // of its first byte, or of the last byte at the end
    std::string text;       // a word's first bytes, as a message quotes them
    bool cut = false;       // when the word had more
    bool operator==(const token&) const = default;
};

bool space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The UTF-8 of code point c.
std::string utf8(std::uint32_t c)
{
    std::string s;
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (c >> 18));
        s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
    return s;
}

// The input as the reader takes it: after a UTF-8 mark, the rest; after a
// UTF-16 mark, the rest as UTF-8, with a replacement character for a lone
// surrogate or an odd byte at the end. `foreign` gets the encoding refused
// where the start shows UTF-32, or a NUL in its first two bytes.
std::string as_read(const std::string& input, std::string& foreign)
{
    const auto starts = [&](std::string_view mark) { return input.starts_with(mark); };
    using namespace std::string_view_literals;
    if (starts("\xFF\xFE\0\0"sv) || starts("\0\0\xFE\xFF"sv)) {
        foreign = "UTF-32 (by its byte-order mark)";
        return "";
    }
    if (starts("\xEF\xBB\xBF"sv))
        return input.substr(3);
    if (!starts("\xFF\xFE"sv) && !starts("\xFE\xFF"sv)) {
        if (input.substr(0, 2).find('\0') != std::string::npos)
            foreign = input.size() >= 4 &&
                    (input.substr(1, 3) == "\0\0\0"sv || input.substr(0, 3) == "\0\0\0"sv)
                ? "UTF-32 (it holds NUL bytes, without a byte-order mark)"
                : "UTF-16 (it holds NUL bytes, without a byte-order mark)";
        return input;
    }
    const bool little = input[0] == '\xFF';
    std::vector<std::uint32_t> units;
    for (std::size_t i = 2; i + 1 < input.size(); i += 2) {
        const auto a = static_cast<unsigned char>(input[i]);
        const auto b = static_cast<unsigned char>(input[i + 1]);
        units.push_back(static_cast<std::uint32_t>(little ? a | (b << 8) : (a << 8) | b));
    }
    std::string text;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const std::uint32_t u = units[i];
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] < 0xE000) {
            text += utf8(0x10000 + ((u - 0xD800) << 10) + (units[++i] - 0xDC00));
        } else {
            text += utf8(u >= 0xD800 && u < 0xE000 ? 0xFFFD : u);
        }
    }
    if (input.size() % 2 != 0)
        text += utf8(0xFFFD);
    return text;
}

// Whitespace-separated words, each a number only as [+-]?[0-9]+ in range,
// up to the end or a Ctrl-Z.
std::vector<token> tokens(const std::string& input)
{
    std::string foreign;
    const std::string all_text = as_read(input, foreign);
    if (!foreign.empty())
        return {{status::foreign, 0, 1, foreign, false}};
    const std::string text = all_text.substr(0, all_text.find('\x1a'));
    const auto line_at = [&](std::size_t p) {
        return 1 +
            static_cast<std::uint64_t>(
                   std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(p), '\n'));
    };
    std::vector<token> all;
    std::size_t p = 0;
    for (;;) {
        while (p < text.size() && space(text[p]))
            ++p;
        if (p == text.size()) {
            all.push_back({status::end, 0, text.empty() ? 1 : line_at(text.size() - 1), "", false});
            return all;
        }
        std::size_t end = p;
        while (end < text.size() && !space(text[end]))
            ++end;
        std::string word = text.substr(p, end - p);
        const std::uint64_t line = line_at(p);
        const std::string kept = word.substr(0, reader::kept);
        const bool cut = word.size() > reader::kept;
        p = end;
        std::size_t digits = word[0] == '+' || word[0] == '-' ? 1 : 0;
        if (digits == word.size() ||
            word.find_first_not_of("0123456789", digits) != std::string::npos) {
            all.push_back({status::not_number, 0, line, kept, cut});
            return all;
        }
        if (word[0] == '+')
            word.erase(0, 1);
        std::int64_t v = 0;
        auto r = std::from_chars(word.data(), word.data() + word.size(), v);
        if (r.ec != std::errc()) {
            all.push_back({status::out_of_range, 0, line, kept, cut});
            return all;
        }
        all.push_back({status::number, v, line, kept, cut});
    }
}

// Bytes the run may write in all, across its files: enough to reach the
// writer's blocks of copies, small enough to fill in a moment.
constexpr std::uint64_t budget = (std::uint64_t{3} << 19) + 4099;
std::uint64_t spent = 0;

long budgeted_write(int fd, const char* p, unsigned n)
{
    if (spent == budget) {
        errno = ENOSPC;
        return -1;
    }
    const auto take = static_cast<unsigned>(std::min<std::uint64_t>(n, budget - spent));
    const long done = ::write(fd, p, take);
    if (done > 0)
        spent += static_cast<std::uint64_t>(done);
    return done;
}

// What the run should leave, from the family count and the sizes it can
// read: the complete cases that fit in the budget, and the failure that
// stops it, if any ("" when it succeeds). A case too large for the file
// system itself is refused before its first byte; the free space moves with
// the machine's other programs, so a case near it may be refused or fail
// at the budget, and a refusal's words are its start alone.
struct prediction {
    std::map<std::string, std::string> files;
    std::string failure;
    std::string refusal;     // the refusal's start, where the run may refuse a case
    bool refused_for_sure{}; // where it must
};

// The free bytes of the file system the runs write to (`here`, below).
double free_bytes()
{
    struct statvfs fs {};
    if (statvfs(here, &fs) != 0)
        std::abort();
    return static_cast<double>(fs.f_bavail) * static_cast<double>(fs.f_frsize);
}

// The bytes of a case of size m, at the least (a digit and a space a value)
// and at the most (every value as long as m, which none exceeds).
double least_bytes(std::int64_t m)
{
    const double header = static_cast<double>(std::to_string(m).size()) + 2;
    return header + (m > 0 ? 2.0 * static_cast<double>(m) : 0.0);
}

double most_bytes(std::int64_t m)
{
    const double header = static_cast<double>(std::to_string(m).size()) + 2;
    return header + 2 * header +
        (m > 0 ? static_cast<double>(m) * static_cast<double>(std::to_string(m).size() + 1) : 0.0);
}

// "-:3: ", where a message points.
std::string pointing_at(const token& t) { return "-:" + std::to_string(t.line) + ": "; }

// How the plan refuses a set too large for its file system.
const std::string set_refused = "the set needs ";

std::string reason(const token& t)
{
    if (t.what == status::end)
        return "input ended";
    if (t.what == status::foreign)
        return "the input is " + t.text +
            ": save it as UTF-8 or ANSI (PowerShell: Out-File -Encoding ascii)";
    const std::string text = casegen::quoted(t.text) + (t.cut ? "..." : "");
    if (t.what == status::out_of_range)
        return text + " is out of the signed 64-bit range";
    return text + " is not a number" +
        (t.text.starts_with("\xEF\xBB\xBF") ? ": it starts with a UTF-8 byte-order mark" : "");
}

// `stop` is the token after the last size: the end of the input or a token
// that is not a size.
prediction predict(std::int64_t n, const std::vector<std::int64_t>& sizes, const token& stop)
{
    prediction p;
    if (n <= 0)
        return p;
    // From a file (the input is one) the whole set is planned before its
    // first byte: a size that cannot be read leaves no file, and nor does a
    // set whose least bytes pass the file system, a margin either way for
    // what other programs write meanwhile.
    if (sizes.size() < static_cast<std::size_t>(3 * n)) {
        p.failure = pointing_at(stop) + "cannot read the size of case " +
            std::to_string(sizes.size() + 1) + ": " + reason(stop);
        return p;
    }
    double least = 0;
    double most = 0;
    // The sizes after the last case are not the set's.
    for (std::size_t k = 0; k < static_cast<std::size_t>(3 * n); ++k) {
        least += least_bytes(sizes[k]);
        most += most_bytes(sizes[k]);
    }
    const double free = free_bytes();
    if (least > 1.5 * free) {
        p.refusal = set_refused;
        p.refused_for_sure = true;
        return p;
    }
    if (most * 1.5 > free)
        p.refusal = set_refused;
    reference::generator g;
    std::uint64_t room = budget;
    for (std::int64_t i = 1; i <= 3 * n; ++i) {
        const auto at = static_cast<std::size_t>(i - 1);
        const std::int64_t m = sizes[at];
        const auto f = i <= n ? reference::kind::constant
            : i <= 2 * n      ? reference::kind::random
                              : reference::kind::single_peak;
        const std::string name = "." + std::to_string(i);
        // The run holds the case against the file system before its first
        // byte, a margin either way for what other programs write meanwhile.
        if (least_bytes(m) > 1.5 * free) {
            p.refusal = "case " + std::to_string(i) + " needs ";
            p.refused_for_sure = true;
            return p;
        }
        if (most_bytes(m) * 1.5 > free)
            p.refusal = "case " + std::to_string(i) + " needs ";
        const std::string in = std::to_string(m) + "\n" + reference::values(f, m, g, room);
        if (in.size() > room) {
            p.failure = "cannot write " + name + ".in: No space left on device";
            return p;
        }
        room -= in.size();
        const std::string out = std::to_string(f == reference::kind::constant ? m : 1) + "\n";
        if (out.size() > room) {
            p.failure = "cannot write " + name + ".out: No space left on device";
            return p;
        }
        room -= out.size();
        p.files[name + ".in"] = in;
        p.files[name + ".out"] = out;
    }
    return p;
}

int input_fd(const std::string& text)
{
    int fd = memfd_create("input", 0);
    if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        lseek(fd, 0, SEEK_SET) != 0)
        std::abort();
    return fd;
}

std::map<std::string, std::string> contents()
{
    std::map<std::string, std::string> all;
    for (const auto& e : std::filesystem::directory_iterator(".")) {
        std::ifstream in(e.path(), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        all[e.path().filename().string()] = s.str();
    }
    return all;
}

void clear()
{
    for (const auto& e : std::filesystem::directory_iterator("."))
        std::filesystem::remove(e.path());
}

// The paths of the random family's text this processor has, and the one
// the input in progress runs on.
std::vector<random_text::path> paths;
random_text::path path = random_text::path::scalar;

// The path an input runs on: any change to its bytes may move it to
// another, so that mutations spread over every path, and the same bytes
// always take the same one, so that a finding replays.
random_text::path path_of(const std::string& text)
{
    std::uint32_t h = 2166136261u; // FNV-1a
    for (const char c : text)
        h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    return paths[h % paths.size()];
}

void verify(bool ok, const char* what)
{
    if (!ok) {
        (void)std::fprintf(stderr, "fuzz: %s (on the %s path)\n", what, random_text::name(path));
        std::abort();
    }
}

} // namespace

// Where the runs write; libFuzzer's own files stay in the working directory.
std::filesystem::path home;
char here[] = "/dev/shm/casegen-fuzz-XXXXXX";

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    home = std::filesystem::current_path();
    // A check tells what differs on standard output; libFuzzer's own
    // reports go to standard error.
    verify(std::freopen("/dev/null", "w", stdout) != nullptr, "cannot quiet standard output");
    verify(mkdtemp(here) != nullptr, "cannot make a directory to run in");
    for (const random_text::path w : random_text::paths())
        if (random_text::supported(w))
            paths.push_back(w);
    (void)std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(here, ec);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::vector<token> expected = tokens(text);

    int fd = input_fd(text);
    reader in(fd);
    for (const token& t : expected) {
        const reader::result r = in.next();
        const std::string text(r.what == status::foreign ? in.foreign_encoding() : in.text());
        verify(token{r.what, r.what == status::number ? r.value : 0, in.line(), text, in.cut()} ==
                   t,
               "the reader and the tokenizer disagree");
    }
    close(fd);

    // The run.
    prediction want;
    const token& count = expected[0];
    if (count.what != status::number) {
        want.failure = pointing_at(count) + "cannot read the family count: " + reason(count);
    } else if (count.value > std::numeric_limits<std::int64_t>::max() / 3) {
        want.failure = pointing_at(count) + "family count " + std::to_string(count.value) +
            " is too large: its 3n case numbers do not fit in 64 bits";
    } else {
        std::vector<std::int64_t> sizes;
        std::size_t k = 1;
        for (; expected[k].what == status::number; ++k)
            sizes.push_back(expected[k].value);
        want = predict(count.value, sizes, expected[k]);
    }

    path = path_of(text);
    random_text::force(path);
    fd = input_fd(text);
    std::filesystem::current_path(here);
    spent = 0;
    std::string got;
    try {
        // The budget is spent in the cases' order, as the model spends it:
        // one case at a time. Where the model has the whole set fit, the run
        // writes side by side, as many at once as the input's length picks,
        // with the system's own writes: the files must be the same. The
        // checks below go side by side.
        const bool fits = want.failure.empty() && want.refusal.empty();
        const replaced budgeted = fits ? replaced(casegen::writer_calls.write)
                                       : replaced(casegen::writer_calls.write, budgeted_write);
        casegen::run_options how;
        how.cores = fits ? 1 + static_cast<unsigned>(size % 4) : 1;
        verify(run(fd, "\n", how) == ending::done, "the run found no memory to start");
    } catch (const failure& e) {
        got = e.what();
        verify(!got.empty(), "a failure without words");
    }
    close(fd);
    // Where a case may be refused for room, the plan may refuse the set
    // first, with nothing written.
    const bool planned_out = !want.refusal.empty() && got.starts_with(set_refused);
    const bool refused = planned_out || (!want.refusal.empty() && got.starts_with(want.refusal));
    verify(refused || (!want.refused_for_sure && got == want.failure),
           "the run failed otherwise than the model says, or not at all");
    verify(contents() == (planned_out ? std::map<std::string, std::string>{} : want.files),
           "the files left are not the complete cases");

    // A set the run wrote checks clean, and with a byte changed it does not.
    if (got.empty() && !want.files.empty()) {
        fd = input_fd(text);
        const check_ending clean = casegen::check(fd, "\n");
        verify(clean.how == ending::done && clean.differing == 0,
               "a check finds fault with the set just written");
        close(fd);
        const auto& [name, bytes] = *want.files.begin();
        std::string changed = bytes;
        changed[size % changed.size()] ^= 1;
        std::ofstream(name, std::ios::binary | std::ios::trunc) << changed;
        fd = input_fd(text);
        const check_ending changed_one = casegen::check(fd, "\n");
        verify(changed_one.how == ending::done && changed_one.differing == 1,
               "a check misses a changed byte");
        close(fd);
    }
    clear();
    std::filesystem::current_path(home);
    return 0;
}
