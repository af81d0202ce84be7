#pragma once

// Runs a program in a directory with a pipe on its standard input, the way an
// operator's shell or a feeding script would.

#include <string>
#include <vector>

struct outcome {
    int status = -1;    // exit status, or 128 + the signal that ended it
    std::string error;  // what it printed on standard error
    std::string output; // what it printed on standard output
};

class process {
public:
    // file_size_limit, when not 0, is the RLIMIT_FSIZE of the program.
    process(const std::vector<std::string>& argv, const std::string& dir,
            unsigned long file_size_limit = 0);
    process(const process&) = delete;
    process& operator=(const process&) = delete;
    ~process();

    // Sends bytes to its standard input.
    void send(const std::string& bytes) const;
    // Sends it a signal.
    void signal(int sig) const;
    // Closes its standard input, unless told not to, and waits for it to end.
    outcome finish(bool close_input = true);

private:
    int pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    int err_ = -1;
};

// Runs the program to the end on the given standard input.
outcome run_program(const std::vector<std::string>& argv, const std::string& dir,
                    const std::string& input, unsigned long file_size_limit = 0);
