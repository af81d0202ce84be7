// Interruptions: the files of the case in progress removed, the signal's own end.

#pragma once

#include <functional>
#include <thread>

namespace casegen {

// A run stopped from outside (Ctrl-C, Ctrl-\, SIGTERM, a closed terminal, a
// timer, any signal whose default action ends the process) removes the files
// of the case in progress and then ends as the signal would have ended it, so
// that its parent sees the signal. A file-size limit makes a write fail like
// any other instead of killing the run. Throws failure if the handling cannot
// be set up.
void handle_interrupts();

// While one of these lives, an interruption waits: the run holds one around
// each step that changes which files are its own (claim, create and
// disclaim; close and done), so that the handler never sees half a step.
// Never held while reading input or writing; only by the thread that runs
// the generation, and never nested.
class interrupts_held {
public:
    interrupts_held();
    interrupts_held(const interrupts_held&) = delete;
    interrupts_held& operator=(const interrupts_held&) = delete;
    ~interrupts_held();
};

// Starts a thread that never takes an interruption, which is left to the
// thread that runs the generation.
std::thread start_without_interrupts(std::function<void()> work);

} // namespace casegen
