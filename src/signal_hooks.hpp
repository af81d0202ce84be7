// What the platform's signal handling gives the portable signal layer and
// the platform's own files, and nothing else: the program uses signals.hpp.

#pragma once

#include <string>
#include <system_error>

namespace casegen::sys {

// Sets the handling up; on failure, why, with `what` naming what could not
// be handled ("signal 13", "Ctrl-C").
std::error_code catch_interrupts(std::string& what);

// Whether an interruption came during the step held now and waits for its
// end: a step that would wait long gives up instead.
bool interruption_waiting();

// While one lives, the thread waits in the system (an open that waits for
// a lease's holder), and an interruption ends that wait on whatever thread
// it is: a thread that takes no interruption itself is woken by the
// clean-up, again and again until its step ends, and its call fails with
// EINTR.
class woken_wait {
public:
    woken_wait();
    woken_wait(const woken_wait&) = delete;
    woken_wait& operator=(const woken_wait&) = delete;
    ~woken_wait();
    // The run is ending already: the wait is not to begin.
    static bool stopped();

private:
    int place_ = -1;
};

} // namespace casegen::sys
