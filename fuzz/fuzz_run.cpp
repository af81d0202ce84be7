// libFuzzer target. Each input is standard input for a run: the reader must
// agree with a plain tokenizer on every token, and a run over small sizes,
// in a directory on tmpfs, must leave exactly the complete cases the model
// predicts, whether it succeeds or fails.

#include "failure.hpp"
#include "reader.hpp"
#include "reference.hpp"
#include "run.hpp"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace casegen;

using status = reader::status;

struct token {
    status what;
    std::int64_t value = 0;
    bool operator==(const token&) const = default;
};

bool space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Whitespace-separated words, each a number only as [+-]?[0-9]+ in range,
// up to the end or a Ctrl-Z.
std::vector<token> tokens(const std::string& all_text)
{
    const std::string text = all_text.substr(0, all_text.find('\x1a'));
    std::vector<token> all;
    std::size_t p = 0;
    for (;;) {
        while (p < text.size() && space(text[p]))
            ++p;
        if (p == text.size()) {
            all.push_back({status::end});
            return all;
        }
        std::size_t end = p;
        while (end < text.size() && !space(text[end]))
            ++end;
        std::string word = text.substr(p, end - p);
        p = end;
        std::size_t digits = word[0] == '+' || word[0] == '-' ? 1 : 0;
        if (digits == word.size() ||
            word.find_first_not_of("0123456789", digits) != std::string::npos) {
            all.push_back({status::not_number});
            return all;
        }
        if (word[0] == '+')
            word.erase(0, 1);
        std::int64_t v = 0;
        auto r = std::from_chars(word.data(), word.data() + word.size(), v);
        if (r.ec != std::errc()) {
            all.push_back({status::out_of_range});
            return all;
        }
        all.push_back({status::number, v});
    }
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

void check(bool ok, const char* what)
{
    if (!ok) {
        (void)std::fprintf(stderr, "fuzz: %s\n", what);
        std::abort();
    }
}

} // namespace

// Where the runs write; libFuzzer's own files stay in the working directory.
using casegen::failure;
using casegen::run;

std::filesystem::path home;
char here[] = "/dev/shm/casegen-fuzz-XXXXXX";

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    home = std::filesystem::current_path();
    check(mkdtemp(here) != nullptr, "cannot make a directory to run in");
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
        check(token{r.what, r.what == status::number ? r.value : 0} == t,
              "the reader and the tokenizer disagree");
    }
    close(fd);

    // The run, when its sizes are small enough to write at once.
    const std::int64_t n = expected[0].what == status::number ? expected[0].value : 0;
    if (n > 4)
        return 0;
    const std::int64_t cases = n > 0 ? 3 * n : 0;
    std::vector<std::int64_t> sizes;
    for (std::size_t k = 1; k < expected.size() && static_cast<std::int64_t>(sizes.size()) < cases;
         ++k) {
        if (expected[k].what != status::number)
            break;
        if (expected[k].value > 3000)
            return 0;
        sizes.push_back(expected[k].value);
    }
    const bool complete = static_cast<std::int64_t>(sizes.size()) == cases;
    const bool count_read = expected[0].what == status::number;

    fd = input_fd(text);
    std::filesystem::current_path(here);
    bool failed = false;
    try {
        run(fd, "\n");
    } catch (const failure&) {
        failed = true;
    }
    close(fd);
    check(failed == (!count_read || !complete),
          "the run succeeded where it had to fail, or failed where it had to succeed");

    const auto done = static_cast<std::int64_t>(sizes.size());
    sizes.resize(static_cast<std::size_t>(cases), 0);
    auto left = reference::files(n, sizes, "\n");
    std::erase_if(left, [&](const auto& f) { return std::stoll(f.first.substr(1)) > done; });
    check(contents() == left, "the files left are not the complete cases");
    clear();
    std::filesystem::current_path(home);
    return 0;
}
