// The frame profiler: a tree of named, timed sections of one frame, printed
// on request and written to "slow.txt" for slow frames.
#pragma once
#include <stdint.h>

struct cvar_t;

#define FRAMELOG_MAX_ENTRIES 4096
#define FRAMELOG_POOL_SIZE 32768
#define FRAMELOG_POOL_LIMIT 32511
#define FRAMELOG_MAX_DEPTH 256
#define FRAMELOG_FORMAT_SIZE 65535
#define FRAMELOG_SLOW_MS 19

struct framelog_entry_t {
    const char *label;
    int32_t depth;
    // The start time while the section is open, its duration once closed.
    int32_t time;
};

struct framelog_t {
    framelog_entry_t entries[FRAMELOG_MAX_ENTRIES];
    int32_t count;
    char pool[FRAMELOG_POOL_SIZE];
    int32_t pool_used;
    int32_t stack[FRAMELOG_MAX_DEPTH];
    int32_t depth;
    int32_t thread;
    int32_t frame;
    uint32_t frame_start;
    int32_t limit_hit;
    int32_t dump_requested;
    int32_t ignore_frame;
    // Whether the 1 ms timer resolution is held; slow frames are judged only
    // then.
    int32_t fine_timer;
};

extern framelog_t framelog;
// Switches slow-frame logging; registered (archived) by the application.
extern cvar_t logSlowFrame;

void FrameLog_BeginFrame(void);
void FrameLog_Begin(const char *label);
void FrameLog_End(void);
void FrameLog_EndFrame(void);
// Writes the record into a buffer of FRAMELOG_FORMAT_SIZE bytes; returns the
// text length.
int FrameLog_Format(char *buffer);
// The frame's record is printed at its end (the `profile` command).
void FrameLog_RequestDump(void);
// Work that makes its frame slow by nature keeps the frame out of slow.txt.
void FrameLog_IgnoreFrame(void);
// The platform reports when it takes or gives back the 1 ms timer.
void FrameLog_SetFineTimer(int on);
// Closes "slow.txt" so that what it holds reaches the disk (exit, panic).
void FrameLog_CloseSlowLog(void);
