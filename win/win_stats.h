// The figures of the frame loop that the interface shows (the cockpit, the
// lagometer, the performance page): the loop above everything writes them,
// the read-outs below it only read them.
#pragma once

#include <stdint.h>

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
// Frames that laid out and recorded the interface since start.
extern int32_t win_interface_records;
// Frames that ran the widgets' think pass since start.
extern int32_t win_interface_thinks;

// Called every frame after the engine's frame while set: the interface's
// live read-outs write their figures there.
extern void (*win_frame_readouts)(void);

// 1 while the fine (1 ms) timer period is wanted.
extern int32_t win_timer_period;
