// The program after its banner: every part started in one fixed order, the
// document chosen (or the window that already shows it brought forward),
// the main loop, and the parts stopped again in order.
#pragma once

#include <stdint.h>

// The process's exit status: a start that gave way to another window
// succeeded; a start refused, a document that could not be opened and a run
// that ended on an error failed.
enum { WIN_EXIT_OK = 0, WIN_EXIT_FAILED = 1 };

// Runs the program on the arguments (slot 0 the executable); the exit status.
int Win_RunProgram(int argc, char16_t *const *argv);


// What start-up has brought up so far: shut-down stops and saves only these,
// so an early exit never stores a value of a part that never started.
enum {
    WIN_STARTED_SETTINGS = 1,
    WIN_STARTED_JOBS = 2,
    WIN_STARTED_CORE = 4,
    WIN_STARTED_TOOLKIT = 8,
    WIN_STARTED_ENGINE = 0x10,
    WIN_STARTED_WINDOW = 0x20,
    WIN_STARTED_BRUSHES = 0x40,
};
extern int32_t win_started;

// Stops what `win_started` names, in the fixed order, and shows the quit
// text when there is one.
void Win_Shutdown(void);
