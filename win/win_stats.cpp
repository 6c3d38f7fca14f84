// The frame loop's figures, kept below the loop so that the read-outs of
// the interface can show them without calling the program above them.
#include "win/win_stats.h"

win_stats_t win_stats;
double win_frame_times[WIN_STAT_COUNT];
int32_t win_this_second[WIN_COUNT_COUNT];
int32_t win_last_second[WIN_COUNT_COUNT];
double win_cpu_share;
void (*win_frame_readouts)(void);
int32_t win_frames_rendered;
int32_t win_interface_records;
int32_t win_interface_thinks;
const char *win_render_reason = "";
int32_t win_timer_period;
