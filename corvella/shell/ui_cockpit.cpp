// The cockpit's read-outs: frame rate, processor and memory use, where each
// frame's time goes, what the renderer submitted and what input arrived,
// refreshed every frame as rows of one list. Rows are found by key and only
// their texts change, so a refresh makes no widgets after the first.
#include <stdarg.h>

#include "corvella/shell/ui_local.h"
#include "utilities/framelog.h"
#include "utilities/mem_heap.h"
#include "utilities/standard.h"
#include "win/win_stats.h"
#include "utilities/mt_sprintf.h"
#include "utilities/mt_thread.h"

// These margins are unscaled units. UI_SetCockpitRow passes them through UI_Scale when it creates
// a row, so value rows sit indented beneath their section title.
#define TITLE_MARGIN 8
#define VALUE_MARGIN 24
#define RIGHT_MARGIN 8
#define MEMORY_SAMPLE_MS 750
// "MB" here is 1,024,000 bytes, as in the program's other read-outs.
#define BYTES_PER_MB 1024000.0

// Writes one row, creating it the first time its key is seen. The margins are given only at
// creation, so a later call with another margin for the same key does not move the row, while
// texts and colours are written on every call.
void UI_SetCockpitRow(i_list_t *list, int32_t key, int32_t margin, const float color[3], const char *label,
                      const char *format, ...) {
    va_list args;
    va_start(args, format);
    // The formatted value is a heap string owned by this function. It is read below, with a null
    // result shown as an empty value, and freed at the end.
    char *value = MT_VaPrintf(format, args);
    va_end(args);
    i_row_t *row = I_ListFindRow(list, key);
    if (!row) {
        row = I_ListNewRow(list, UI_Scale(margin), UI_Scale(RIGHT_MARGIN), key, key);
    }
    char16_t wide[256];
    MT_SnPrintfWide(wide, 256, u"%hs", label);
    I_RowSetText(row, wide);
    MT_SnPrintfWide(wide, 256, u"%hs", value ? value : "");
    I_RowSetValueText(row, wide);
    // The colour is copied into the row, and the row's colour pointers are then aimed at those
    // copies. Pointing them at the caller's array would leave them dangling, since Refresh passes
    // arrays from its own stack.
    for (int i = 0; i < 3; i++) {
        row->label_rgb[i] = row->value_rgb[i] = color[i];
    }
    row->label_color = row->label_rgb;
    row->value_color = row->value_rgb;
    Heap_LockedFree(value);
}

static void Refresh(cockpit_t *c) {
    int64_t now = (int64_t)Std_Milliseconds();
    // Memory is sampled only when more than 750 ms have passed since the last sample. The
    // refreshes in between print the stored figure again.
    if (now - c->memory_time > MEMORY_SAMPLE_MS) {
        c->memory = MT_GetWorkingSetSize();
        c->memory_time = now;
    }
    const double *t = win_stats.average;
    // What remains of the average frame after the seven named phases. A 16.7 ms frame whose phases
    // add up to 15.2 ms shows 1.5 ms here.
    double other = t[WIN_STAT_FRAME] - (t[WIN_STAT_INPUT] + t[WIN_STAT_THINK] + t[WIN_STAT_ENGINE] +
                                        t[WIN_STAT_PAINT] + t[WIN_STAT_DRAW] + t[WIN_STAT_SYNC] + t[WIN_STAT_WAIT]);
    // The divisor for the per-refresh figures, held at 1 or more so that a second with nothing
    // rendered does not divide by zero. With 60 refreshes and 1200 draw calls, the Draws row shows
    // 20.
    double R = win_last_second[WIN_COUNT_RENDERED] > 1 ? win_last_second[WIN_COUNT_RENDERED] : 1;
    i_list_t *list = (i_list_t *)c->list;
    float title[3] = {0.6f, 0.6f, 0.6f}, value[3] = {0.9333f, 0.9333f, 0.9333f};
    const wg_pointer_t &pen = wg.last_pointer;
    UI_SetCockpitRow(list, 0, TITLE_MARGIN, title, "PERFORMANCE", "");
    UI_SetCockpitRow(list, 1, VALUE_MARGIN, value, "FPS:", "%i", win_last_second[WIN_COUNT_FRAMES]);
    UI_SetCockpitRow(list, 2, VALUE_MARGIN, value, "CPU:", "%.1f%%", win_cpu_share * 100.0);
    // A working set of 102,400,000 bytes is shown as 100.0 MB.
    UI_SetCockpitRow(list, 3, VALUE_MARGIN, value, "Memory:", "%.1f MB", (double)c->memory / BYTES_PER_MB);
    UI_SetCockpitRow(list, 4, VALUE_MARGIN, value, "Other:", "%.1f ms", other);
    // The order of this table sets the keys: entry 0 gets key 5 and entry 6 gets key 11. Another
    // phase needs a higher loop limit and new keys from 12 on, because two uses of one key would
    // write to the same row.
    static const struct {
        const char *label;
        int32_t phase;
    } phases[] = {{"Input:", WIN_STAT_INPUT}, {"Engine:", WIN_STAT_ENGINE}, {"Think:", WIN_STAT_THINK},
                  {"Paint:", WIN_STAT_PAINT}, {"Draw:", WIN_STAT_DRAW},     {"Sync:", WIN_STAT_SYNC},
                  {"Wait:", WIN_STAT_WAIT}};
    for (int32_t i = 0; i < 7; i++) {
        UI_SetCockpitRow(list, 5 + i, VALUE_MARGIN, value, phases[i].label, "%.1f ms", t[phases[i].phase]);
    }
    UI_SetCockpitRow(list, 12, 0, value, "", "");
    UI_SetCockpitRow(list, 13, TITLE_MARGIN, title, "RENDERER", "");
    UI_SetCockpitRow(list, 14, VALUE_MARGIN, value, "Refresh:", "%.0f", R);
    UI_SetCockpitRow(list, 15, VALUE_MARGIN, value, "Scenes:", "%.0f", win_last_second[WIN_COUNT_SCENES] / R);
    UI_SetCockpitRow(list, 16, VALUE_MARGIN, value, "Draws:", "%.0f", win_last_second[WIN_COUNT_DRAW_CALLS] / R);
    UI_SetCockpitRow(list, 17, VALUE_MARGIN, value, "Tris:", "%.0f", win_last_second[WIN_COUNT_PRIMITIVES] / R);
    UI_SetCockpitRow(list, 18, 0, value, "", "");
    UI_SetCockpitRow(list, 19, TITLE_MARGIN, title, "INPUT", "");
    UI_SetCockpitRow(list, 20, VALUE_MARGIN, value, "Pen:", "%i", win_last_second[WIN_COUNT_PEN]);
    UI_SetCockpitRow(list, 21, VALUE_MARGIN, value, "Mouse:", "%i", win_last_second[WIN_COUNT_MOUSE]);
    UI_SetCockpitRow(list, 22, VALUE_MARGIN, value, "Touch:", "%i", win_last_second[WIN_COUNT_TOUCH]);
    UI_SetCockpitRow(list, 23, VALUE_MARGIN, value, "Invert:", "%s",
                     (pen.flags & WG_POINTER_ERASER) ? "Yes" : "No");
    UI_SetCockpitRow(list, 24, VALUE_MARGIN, value, "Tilt X:", "%.2f", (double)pen.tilt_x);
    UI_SetCockpitRow(list, 25, VALUE_MARGIN, value, "Tilt Y:", "%.2f", (double)pen.tilt_y);
    UI_SetCockpitRow(list, 26, VALUE_MARGIN, value, "Tilt Z:", "%.2f", (double)pen.tilt_z);
    UI_SetCockpitRow(list, 27, VALUE_MARGIN, value, "Pressure:", "%.0f%%", (double)pen.pressure * 100.0);
    UI_SetCockpitRow(list, 28, 0, value, "", "");
    // Done last, so that the list's height is read after the first refresh has added its rows.
    WG_SetTop(c->background, WG_EDGE_TOP, UI_Scale(UI_LAGOMETER_HEIGHT) + I_ListGetHeight(list));
}

int32_t UI_CockpitProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    cockpit_t *c = (cockpit_t *)WG_GetData(widget);
    switch (message) {
    case MSG_PAINT_BEGIN:
        // This opens a frame log section that MSG_PAINT_END closes, so the two cases must stay
        // paired.
        FrameLog_Begin("WG_Paint( cockpit )");
        break;
    case MSG_PAINT_END:
        FrameLog_End();
        break;
    case MSG_THINK:
        // A cockpit that is clipped out of sight does no formatting and takes no memory sample.
        // Its rows keep their old texts until the next think in which it is visible.
        if (c && c->list && !WG_IsContentClippedOut(widget)) {
            Refresh(c);
        }
        break;
    }
    return WG_DefaultProc(widget, message, a, b, p);
}
