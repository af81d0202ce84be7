#include "process.hpp"

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void must(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(what);
}

} // namespace

process::process(const std::vector<std::string>& argv, const std::string& dir,
                 unsigned long file_size_limit)
{
    // A program that stops reading must not kill the test with SIGPIPE.
    (void)std::signal(SIGPIPE, SIG_IGN);
    int in[2];
    int out[2];
    int err[2];
    must(::pipe2(in, O_CLOEXEC) == 0 && ::pipe2(out, O_CLOEXEC) == 0 &&
             ::pipe2(err, O_CLOEXEC) == 0,
         "pipe");
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_ = ::fork();
    must(pid_ >= 0, "fork");
    if (pid_ == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        if (file_size_limit != 0) {
            rlimit limit = {file_size_limit, file_size_limit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (::chdir(dir.c_str()) == 0)
            ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
}

process::~process()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        finish();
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

outcome process::finish(bool close_input)
{
    outcome o;
    if (in_ >= 0 && close_input) {
        ::close(in_);
        in_ = -1;
    }
    // Drain both pipes until both close, so that neither side can block.
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    std::string* into[2] = {&o.output, &o.error};
    int open = 2;
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0)
            continue;
        for (int k = 0; k < 2; ++k) {
            if (fds[k].fd < 0 || fds[k].revents == 0)
                continue;
            char buf[4096];
            auto n = ::read(fds[k].fd, buf, sizeof buf);
            if (n > 0) {
                into[k]->append(buf, static_cast<std::size_t>(n));
            } else {
                ::close(fds[k].fd);
                fds[k].fd = -1;
                --open;
            }
        }
    }
    out_ = err_ = -1;
    int st = 0;
    ::waitpid(pid_, &st, 0);
    pid_ = -1;
    if (in_ >= 0)
        ::close(in_);
    in_ = -1;
    o.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    // A Windows program ends its console lines with CR LF; the tests compare
    // the text of its messages, not the console's line breaks.
    for (std::size_t p; (p = o.error.find("\r\n")) != std::string::npos;)
        o.error.erase(p, 1);
    return o;
}

outcome run_program(const std::vector<std::string>& argv, const std::string& dir,
                    const std::string& input, unsigned long file_size_limit)
{
    process p(argv, dir, file_size_limit);
    p.send(input);
    return p.finish();
}
