// The frame loop: one call of Win_Frame is one frame of the program (input,
// think, paint, sleep), and the main loop calls it until the quit flag is set.
#pragma once

#include <stdint.h>

#include "win/win_input.h"

// The eight timed phases of a frame, in this order.
enum {
    WIN_STAT_FRAME = 0,
    WIN_STAT_INPUT,
    WIN_STAT_THINK,
    WIN_STAT_ENGINE,
    WIN_STAT_PAINT,
    WIN_STAT_DRAW,
    WIN_STAT_SYNC,
    WIN_STAT_WAIT,
    WIN_STAT_COUNT
};

// Milliseconds of each phase: measured during the running frame, and the
// running average (current / 60 + average x 59 / 60, rolled at each start).
struct win_stats_t {
    double current[WIN_STAT_COUNT];
    double average[WIN_STAT_COUNT];
};
extern win_stats_t win_stats;
// The timings of the last completed frame, whole milliseconds: what the
// lagometer and the cockpit show. Draw and sync are 0 in frames that drew
// nothing.
extern double win_frame_times[WIN_STAT_COUNT];

// Counted during the current second; `win_last_second` holds the last
// completed one (its frames are the frames per second).
enum {
    WIN_COUNT_FRAMES = 0,
    WIN_COUNT_RENDERED,
    WIN_COUNT_SCENES,
    WIN_COUNT_DRAW_CALLS,
    WIN_COUNT_PRIMITIVES,
    WIN_COUNT_TOUCH,
    WIN_COUNT_MOUSE,
    WIN_COUNT_PEN,
    WIN_COUNT_COUNT
};
extern int32_t win_this_second[WIN_COUNT_COUNT];
extern int32_t win_last_second[WIN_COUNT_COUNT];
// The program's share of the machine's processor time, 0..1.
extern double win_cpu_share;
// Frames rendered since start and why the last frame was rendered ("Hash",
// "Upload", "Device", "Unknown"; "" when it was skipped).
extern int32_t win_frames_rendered;
extern const char *win_render_reason;

// Called every frame after the engine's frame while set: the interface's
// live read-outs write their figures there.
extern void (*win_frame_readouts)(void);

void Win_Frame(void);
// Pumps the window messages and routes the queued input; nothing while no
// root widget exists.
void Win_Input(void);
void Win_Think(int32_t elapsed);
// Records the widget tree and renders it when it changed (always with force).
void Win_Paint(int32_t force);
// Waits until `until` (Std_Milliseconds) or until a window message waits.
void Win_IdleWait(uint32_t until);
// Ends the main loop after this frame, without a message.
void Win_Quit(void);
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
