// Runs a program in a directory with a pipe on its standard input, the way an
// operator's shell or a feeding script would.

#pragma once

#include <string>
#include <vector>

struct outcome {
    int status = -1;    // exit status, or 128 + the signal that ended it
    std::string error;  // what it printed on standard error
    std::string output; // what it printed on standard output
};

// Where the program's standard error goes: a pipe the test reads, one that
// is full from the start and that nobody reads, or one whose reading end
// is closed.
enum class error_pipe { read, full, closed };

// How the program is started, beyond its command and directory.
struct conditions {
    unsigned long file_size_limit = 0;     // RLIMIT_FSIZE in bytes, when not 0
    unsigned long address_space_limit = 0; // RLIMIT_AS in bytes, when not 0
    unsigned long descriptor_limit = 0;    // RLIMIT_NOFILE, when not 0
    bool nonblocking_input = false;        // O_NONBLOCK on its end of the pipe
    bool terminal_input = false;           // a pseudo-terminal in place of the pipe
    std::vector<int> ignored;              // signals it starts with ignored
    error_pipe error = error_pipe::read;
    std::string error_file; // when not empty, standard error goes to this file instead
    // Standard output and error on one pseudo-terminal, in raw mode so that
    // its bytes are the program's own; what it shows is the outcome's
    // output.
    bool terminal = false;
};

// Whether a word of a command is NAME=value: the leading ones set the
// program's environment, as a shell reads them.
bool is_assignment(const std::string& word);

class process {
public:
    // How long finish() waits before it kills the program and throws.
    static constexpr int deadline_seconds = 60;

    process(const std::vector<std::string>& argv, const std::string& dir,
            const conditions& how = {});
    process(const process&) = delete;
    process& operator=(const process&) = delete;
    ~process();

    // Its process id, for what only the system can tell of it.
    int pid() const { return pid_; }
    // Sends bytes to its standard input.
    void send(const std::string& bytes) const;
    // Whether it has read every byte sent to its standard input.
    bool has_read_all() const;
    // Sends it a signal.
    void signal(int sig) const;
    // The next line it writes on standard output, without its line break
    // (LF or CR LF); throws if none comes within the deadline.
    std::string read_line() const;
    // What it has written on standard error (or the terminal) so far, once
    // that holds `text`; throws if it does not within the deadline. Kept for
    // the outcome.
    std::string read_error_until(const std::string& text);
    // Closes its standard input, unless told not to, and waits for it to end;
    // throws if it does not end within the deadline.
    outcome finish(bool close_input = true);

private:
    outcome collect();

    int pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string error_read_; // by read_error_until
    bool unread_ = false;    // standard error is a pipe that nobody reads
    bool terminal_ = false;  // standard output and error are one terminal
};

// Runs the program to the end on the given standard input.
outcome run_program(const std::vector<std::string>& argv, const std::string& dir,
                    const std::string& input, const conditions& how = {});
