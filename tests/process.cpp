// Runs a program in a directory with a pipe on its standard input.

#include "process.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

void must(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(what);
}

void limit(int resource, unsigned long value)
{
    if (value != 0) {
        const rlimit r = {value, value};
        ::setrlimit(resource, &r);
    }
}

// A pseudo-terminal's controlling side, its other side in `other`, set not
// to echo: nothing reads what the terminal would show.
int input_terminal(int& other)
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    must(master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0, "posix_openpt");
    other = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    must(other >= 0, "open the pseudo-terminal");
    termios t;
    must(::tcgetattr(other, &t) == 0, "tcgetattr");
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    must(::tcsetattr(other, TCSANOW, &t) == 0, "tcsetattr");
    return master;
}

} // namespace

bool is_assignment(const std::string& word)
{
    const std::size_t equals = word.find('=');
    return equals != 0 && equals != std::string::npos && word.find('/') > equals;
}

process::process(const std::vector<std::string>& argv, const std::string& dir,
                 const conditions& how)
{
    // A program that stops reading must not kill the test with SIGPIPE.
    (void)std::signal(SIGPIPE, SIG_IGN);
    int in[2];
    int out[2];
    int err[2];
    must(::pipe2(in, O_CLOEXEC) == 0 && ::pipe2(out, O_CLOEXEC) == 0 &&
             ::pipe2(err, O_CLOEXEC) == 0,
         "pipe");
    if (how.nonblocking_input)
        must(::fcntl(in[0], F_SETFL, O_NONBLOCK) == 0, "fcntl");
    if (how.terminal_input) {
        ::close(in[0]);
        ::close(in[1]);
        in[1] = input_terminal(in[0]);
    }
    if (how.error == error_pipe::full) {
        // Filled to the brim before the program starts, and never read.
        must(::fcntl(err[1], F_SETFL, O_NONBLOCK) == 0, "fcntl");
        const std::string block(4096, 'x');
        while (::write(err[1], block.data(), block.size()) > 0) {}
        while (::write(err[1], block.data(), 1) > 0) {}
        must(errno == EAGAIN && ::fcntl(err[1], F_SETFL, 0) == 0, "fill the pipe");
        unread_ = true;
    } else if (how.error == error_pipe::closed) {
        // Closed before the program starts, so that its every write fails.
        ::close(err[0]);
        err[0] = -1;
    }
    if (!how.error_file.empty()) {
        ::close(err[1]);
        err[1] = ::open(how.error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        must(err[1] >= 0, "open the file for standard error");
    }
    int terminal = -1;
    if (how.terminal) {
        // The program's end of a new pseudo-terminal, its line discipline
        // raw: no LF becomes CR LF on the way.
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        must(master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0, "openpt");
        terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios raw;
        must(terminal >= 0 && ::tcgetattr(terminal, &raw) == 0, "open the terminal");
        ::cfmakeraw(&raw);
        must(::tcsetattr(terminal, TCSANOW, &raw) == 0, "tcsetattr");
        ::close(out[0]);
        ::close(out[1]);
        out[0] = master;
        out[1] = terminal;
        terminal_ = true;
    }
    // Leading NAME=value words are the program's environment, as a shell
    // reads them (no `env` between: it would share the program's limits).
    std::size_t program = 0;
    std::vector<std::string> assigned;
    for (; program < argv.size() && is_assignment(argv[program]); ++program)
        assigned.push_back(argv[program]);
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        const auto name = entry.substr(0, entry.find('=') + 1);
        if (std::none_of(assigned.begin(), assigned.end(),
                         [&](const std::string& a) { return a.starts_with(name); }))
            env.push_back(*e);
    }
    // The last of two assignments to a name stands.
    for (auto a = assigned.begin(); a != assigned.end(); ++a) {
        const std::string_view name(a->data(), a->find('=') + 1);
        if (std::none_of(a + 1, assigned.end(),
                         [&](const std::string& later) { return later.starts_with(name); }))
            env.push_back(a->data());
    }
    env.push_back(nullptr);
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (std::size_t k = program; k < argv.size(); ++k)
        args.push_back(const_cast<char*>(argv[k].c_str()));
    args.push_back(nullptr);
    pid_ = ::fork();
    must(pid_ >= 0, "fork");
    if (pid_ == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(terminal >= 0 ? terminal : err[1], 2);
        // The program starts as from a shell: every signal at its default
        // but those the test has it ignore.
        (void)std::signal(SIGPIPE, SIG_DFL);
        for (int sig : how.ignored)
            (void)std::signal(sig, SIG_IGN);
        // A signal that dumps core must not leave a core file among the
        // files under test, wherever core dumps are on.
        const rlimit no_core = {0, 0};
        (void)::setrlimit(RLIMIT_CORE, &no_core);
        limit(RLIMIT_FSIZE, how.file_size_limit);
        limit(RLIMIT_AS, how.address_space_limit);
        limit(RLIMIT_NOFILE, how.descriptor_limit);
        if (::chdir(dir.c_str()) == 0)
            ::execvpe(args[0], args.data(), env.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
    if (terminal_) {
        ::close(err_);
        err_ = -1;
    }
}

process::~process()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        (void)collect();
    }
}

void process::signal(int sig) const { ::kill(pid_, sig); }

void process::send(const std::string& bytes) const
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        auto n = ::write(in_, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            return; // it stopped reading; what it did is judged by its outcome
        done += static_cast<std::size_t>(n);
    }
}

bool process::has_read_all() const
{
    // Both ends of a pipe tell the bytes in it.
    int n = 0;
    return ::ioctl(in_, FIONREAD, &n) == 0 && n == 0;
}

std::string process::read_line() const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(deadline_seconds);
    std::string line;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p = {out_, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) < 0)
            throw std::runtime_error("the program wrote no line within the deadline");
        char c;
        const auto n = ::read(out_, &c, 1);
        if (n == 0)
            throw std::runtime_error("the program ended its output before a line");
        if (n < 0)
            continue;
        if (c == '\n')
            break;
        line += c;
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

std::string process::read_error_until(const std::string& text)
{
    const int from = terminal_ ? out_ : err_;
    must(from >= 0 && !unread_, "standard error is not read");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(deadline_seconds);
    while (error_read_.find(text) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p = {from, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) < 0)
            throw std::runtime_error("the program did not write '" + text +
                                     "' within the deadline; it wrote '" + error_read_ + "'");
        char buf[4096];
        const auto n = ::read(from, buf, sizeof buf);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
            throw std::runtime_error("the program ended its output before '" + text + "'");
        if (n > 0)
            error_read_.append(buf, static_cast<std::size_t>(n));
    }
    return error_read_;
}

outcome process::finish(bool close_input)
{
    if (in_ >= 0 && close_input) {
        ::close(in_);
        in_ = -1;
    }
    // Drain both pipes until both close, so that neither side can block, and
    // no longer than the deadline: a program that hangs fails its test
    // instead of stalling the suite.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(deadline_seconds);
    // A pipe nobody reads is left as it is, open.
    pollfd fds[2] = {{out_, POLLIN, 0}, {unread_ ? -1 : err_, POLLIN, 0}};
    std::string output;
    std::string error;
    std::string* into[2] = {&output, &error};
    int open =
        static_cast<int>(std::count_if(fds, fds + 2, [](const pollfd& f) { return f.fd >= 0; }));
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(pid_, SIGKILL);
            (void)collect();
            throw std::runtime_error("the program did not end within " +
                                     std::to_string(deadline_seconds) + " s; killed");
        }
        if (::poll(fds, 2, static_cast<int>(left.count())) <= 0)
            continue;
        for (int k = 0; k < 2; ++k) {
            if (fds[k].fd < 0 || fds[k].revents == 0)
                continue;
            char buf[4096];
            auto n = ::read(fds[k].fd, buf, sizeof buf);
            if (n > 0) {
                into[k]->append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // A terminal's end gives EIO when the program has closed it.
                ::close(fds[k].fd);
                if (k == 0)
                    out_ = -1;
                else
                    err_ = -1;
                fds[k].fd = -1;
                --open;
            }
        }
    }
    outcome o = collect();
    (terminal_ ? output : error).insert(0, error_read_);
    o.output = output;
    o.error = error;
    // A Windows program ends its console lines with CR LF; the tests compare
    // the text of its messages, not the console's line breaks.
    for (std::string* text : {&o.error, &o.output})
        for (std::size_t p; (p = text->find("\r\n")) != std::string::npos;)
            text->erase(p, 1);
    return o;
}

// Closes what is left open and reaps the program.
outcome process::collect()
{
    for (int* fd : {&in_, &out_, &err_})
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    int st = 0;
    ::waitpid(pid_, &st, 0);
    pid_ = -1;
    outcome o;
    o.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return o;
}

outcome run_program(const std::vector<std::string>& argv, const std::string& dir,
                    const std::string& input, const conditions& how)
{
    process p(argv, dir, how);
    p.send(input);
    return p.finish();
}
