// The frame log: timings of a frame's stages, and the log of slow frames.
#include "utilities/framelog.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include "sys/sys.h"
#include "utilities/command.h"
#include "utilities/print.h"
#include "utilities/standard.h"
#include "utilities/stringz.h"
#include "utilities/assertion.h"
#include "utilities/mt_path.h"

// Records the nested, timed sections of one frame and reports them as an indented text.
// FrameLog_BeginFrame empties the record and makes the calling thread the frame thread;
// FrameLog_Begin and FrameLog_End then open and close sections in pairs, and FrameLog_EndFrame
// writes the record out if the frame was slow or a dump was requested. All of this goes through
// the one global record, and sections from other threads are left out.
framelog_t framelog;
cvar_t logSlowFrame;

// Kept open from the first slow frame to the end of the run.
static FILE *slow_file;

// Entries and pool are not wiped; zero counters are enough to free them. The fine_timer flag
// stays, since it describes the platform and not the frame.
void FrameLog_BeginFrame(void) {
    framelog.frame++;
    framelog.thread = Sys_ThreadId();
    framelog.frame_start = Std_Milliseconds();
    framelog.ignore_frame = 0;
    framelog.limit_hit = 0;
    framelog.dump_requested = 0;
    framelog.pool_used = 0;
    framelog.count = 0;
    framelog.depth = 0;
}

void FrameLog_Begin(const char *label) {
    uint32_t now = Std_Milliseconds();
    if (framelog.count >= FRAMELOG_MAX_ENTRIES || framelog.pool_used > FRAMELOG_POOL_LIMIT) {
        framelog.limit_hit = 1;
        return;
    }
    if (Sys_ThreadId() != framelog.thread) {
        return;
    }
    // A label longer than the pool's slack is cut to fit rather than
    // written past the pool.
    size_t room = (size_t)(FRAMELOG_POOL_SIZE - framelog.pool_used);
    // The limit check above leaves at least 32768 - 32511 = 257 bytes, so a label keeps up to 256
    // characters and its terminator still fits.
    size_t n = strnlen(label, room - 1);
    char *copy = framelog.pool + framelog.pool_used;
    memcpy(copy, label, n);
    copy[n] = 0;
    if (framelog.depth >= FRAMELOG_MAX_DEPTH) {
        ASSERT(framelog.depth < FRAMELOG_MAX_DEPTH);
        return;
    }
    framelog_entry_t *e = &framelog.entries[framelog.count];
    e->label = copy;
    e->depth = framelog.depth;
    e->time = (int32_t)now;
    framelog.pool_used += (int32_t)n + 1;
    // The stack holds entry indices, while entries stay in the order they were opened. A parent
    // therefore comes before its children, which is the order FrameLog_Format prints.
    framelog.stack[framelog.depth++] = framelog.count++;
}

void FrameLog_End(void) {
    if (Sys_ThreadId() != framelog.thread || framelog.limit_hit) {
        return;
    }
    if (framelog.depth < 1) {
        ASSERT(framelog.depth >= 1);
        return;
    }
    framelog_entry_t *e = &framelog.entries[framelog.stack[--framelog.depth]];
    // Unsigned subtraction survives a wrap of the millisecond counter: a start of 0xFFFFFFF0 and
    // an end of 0x10 give 32 ms.
    e->time = (int32_t)(Std_Milliseconds() - (uint32_t)e->time);
}

int FrameLog_Format(char *buffer) {
    int used = 0;
    auto put = [&](const char *format, auto... args) {
        int room = FRAMELOG_FORMAT_SIZE - used;
        if (room <= 1) {
            return;
        }
        int n = snprintf(buffer + used, (size_t)room, format, args...);
        // snprintf returns the length it wanted, not what it wrote. With 10 bytes of room and a
        // wanted 25, used grows by 9, and later calls find no room and stop.
        used += n < 0 ? 0 : n < room ? n : room - 1;
    };
    buffer[0] = 0;
    for (int i = 0; i < framelog.count; i++) {
        const framelog_entry_t *e = &framelog.entries[i];
        for (int d = 0; d < e->depth; d++) {
            put("%s", ". . ");
        }
        put("%i ms %s\n", e->time, e->label);
    }
    put("%s", "END\n");
    if (framelog.limit_hit) {
        put("%s", "WARNING: hit log size limit\n");
    }
    return used;
}

static char format_buffer[FRAMELOG_FORMAT_SIZE];

static void CheckSlowFrame(void) {
    if (!logSlowFrame.value || framelog.ignore_frame || framelog.count < 1 || !framelog.fine_timer) {
        return;
    }
    uint32_t duration = Std_Milliseconds() - framelog.frame_start;
    if (duration < FRAMELOG_SLOW_MS) {
        return;
    }
    FrameLog_Format(format_buffer);
    char16_t path16[MT_PATH_SIZE] = {0};
    int have_path = MT_GetPathEx(PATH_LOG, u"slow.txt", path16) != 0;
    if (!slow_file && have_path) {
        char path[4 * MT_PATH_SIZE];
        if (Str_WideToUtf8(path, path16, sizeof(path)) >= 0) {
            slow_file = fopen(path, "w");
        }
    }
    if (slow_file) {
        char when[64];
        Std_FormatTime(when, sizeof(when), (int64_t)time(nullptr));
        fprintf(slow_file, "\n*** %s, frame %i took %i ms\n%s", when, framelog.frame, (int)duration, format_buffer);
        // Flushed per frame, so the entry leaves the process's buffer even if the run ends
        // abruptly.
        fflush(slow_file);
    }
    Print_Printf("Slow-Frame: number %i, time %.3f seconds, wrote %i lines to: '%ls'\n", framelog.frame,
                 duration / 1000.0, Str_CountLines(format_buffer), Str_WideFileName(path16));
}

void FrameLog_EndFrame(void) {
    if (Sys_ThreadId() != framelog.thread) {
        ASSERT(!"FrameLog_EndFrame called off the frame thread");
        return;
    }
    CheckSlowFrame();
    // The slow-frame check has finished with format_buffer by now, so the dump can reuse it.
    if (framelog.dump_requested) {
        FrameLog_Format(format_buffer);
        Print_Output(format_buffer);
        framelog.dump_requested = 0;
    }
}

void FrameLog_RequestDump(void) { framelog.dump_requested = 1; }

void FrameLog_IgnoreFrame(void) { framelog.ignore_frame = 1; }

void FrameLog_SetFineTimer(int on) { framelog.fine_timer = on != 0; }

void FrameLog_CloseSlowLog(void) {
    FILE *f = slow_file;
    slow_file = nullptr;
    if (f) {
        fclose(f);
    }
}
