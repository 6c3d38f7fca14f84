// The frame loop: one call of Win_Frame is one frame of the program (input,
// think, paint, sleep), and the main loop calls it until the quit flag is set.
#pragma once

#include <stdint.h>

#include "win/win_input.h"
#include "win/win_stats.h"

void Win_Frame(void);
// The frame drawn, every 16 ms, while a file dialog (another program) is up:
// messages, paint and frame requests only (see Sys_SetDialogFrame).
void Win_DialogFrame(void);
// The frame start-up runs before the window shows: the same frame, never
// followed by a rest.
void Win_StartFrame(void);
// Pumps the window messages and routes the queued input; nothing while no
// root widget exists.
void Win_Input(void);
void Win_Think(int32_t elapsed);
// Records the widget tree and renders it when it changed (always with force).
void Win_Paint(int32_t force);
// Waits until `until` (Std_Milliseconds) or until a window message waits.
void Win_IdleWait(uint32_t until);
// Puts the loop's state back to its start (tests, a second start in one process).
void Win_ResetFrameLoop(void);

// When the frame that started at `start` may rest: the time to wait until,
// or 0 for no wait. `engine_busy`: the engine is stopped or has work or
// dirty blobs; `minimized`: minimised outside full screen; `busy_ui`: a
// modal level is open or the document holds a selection.
uint32_t Win_IdleWaitTarget(uint32_t start, uint32_t now, uint32_t last_message, int engine_busy, int minimized,
                            int focused, int busy_ui);

// How the loop waits: `wake_on_message` ends the wait early when a window
// message arrives (1 returned). Tests replace it to move their clock.
typedef int (*win_wait_fn)(int32_t milliseconds, int wake_on_message);
extern win_wait_fn win_wait;
