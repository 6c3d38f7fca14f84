// The platform's console command tables, registered by start-up.
#pragma once

#include "utilities/command.h"

// window_move, window_size, wintab_context, wintab_devices, wintab_status,
// wintab_reload, thread_list, driver_list, path_list.
extern const cmd_def_t win_commands[];
// pen_inject, pen_inject_stroke, touch_inject: pen and touch input for a
// machine without a tablet or a touch screen.
extern const cmd_def_t win_input_commands[];
