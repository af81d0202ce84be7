#pragma once

// An interrupted run (Ctrl-C, SIGTERM, a closed terminal) removes the files
// of the case in progress and then ends as the interruption would have ended
// it, so that its parent sees the signal. A file-size limit makes a write fail
// like any other instead of killing the run.
void handle_interrupts();

#include <functional>

// Runs start() with the interruptions blocked, so that the threads it starts
// leave them to the thread that runs the generation.
void with_interrupts_blocked(const std::function<void()>& start);
