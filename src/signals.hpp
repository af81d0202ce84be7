// Interruptions: a clean-up that the program registers, then the signal's own end.

#pragma once

#include <functional>
#include <string>
#include <thread>

namespace casegen {

// A run stopped from outside (Ctrl-C, Ctrl-\, SIGTERM, a closed terminal, a
// timer, any signal whose default action ends the process, SIGXFSZ sent by
// another process) runs the clean-up registered and then ends as the signal
// would have ended it, so that its parent sees the signal. A file-size limit
// makes a write fail like any other instead of killing the run. Throws
// failure if the handling cannot be set up.
void handle_interrupts();

// What an interruption does before the run ends: it must be safe in a
// signal handler and, on Windows, on the control handler's thread while the
// run's thread goes on. One at a time; null for none.
void on_interruption(void (*f)());

// While one of these lives, an interruption waits: the run holds one around
// each step that changes which files are its own (claim, create and
// disclaim; close and done), so that the handler never sees half a step.
// Never held while reading input or writing, and never nested. Held by the
// thread that runs the generation, or by threads started without
// interrupts, which write cases side by side: the clean-up waits for their
// steps to end, and a step they begin once it has started waits for the
// process's end.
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
