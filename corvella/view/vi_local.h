// What the modules of the canvas view share among themselves.
#pragma once

#include "brush/lm_main.h"
#include "corvella/app/com_shell.h"
#include "corvella/settings/host.h"
#include "corvella/view/vi_extern.h"
#include "corvella/view/vi_public.h"
#include "corvella/widgets/metric.h"
#include "utilities/mt_system.h"

// Interface metrics at 96 dpi, scaled for the interface when read.
#define VI_HANDLE_RADIUS 13
#define VI_LOCKED_HANDLE_RADIUS 5
#define VI_RULER_HANDLE_OFFSET 38
#define VI_LABEL_HEIGHT 22
#define VI_LABEL_MARGIN 8
#define VI_ROTATE_ZONE_MARGIN 2
#define VI_SYMMETRY_SNAP 8
#define VI_WHEEL_STEP 2

static inline float VI_Metric(int32_t value) { return (float)Metric_Scale(value, win_scale_level); }

// The snapshot the view shows, or null while no engine runs.
static inline snapshot_t *VI_Snapshot(void) { return SV_IsRunning() ? sv_current_snapshot : nullptr; }

// The line mode in effect for the current tool.
static inline int32_t VI_LineMode(void) { return com.line_mode ? *com.line_mode : com.line_mode_main; }

// 1 while the view's widget holds the pointer.
static inline int VI_HasCapture(const view_t *view) { return view->widget && wg.pointer_capture == view->widget; }

// The tool sample of a pointer packet at the canvas point (x, y): the
// pressure, tilt, rotation, time and flags as the pen gave them.
pen_sample_t VI_PacketSample(const wg_pointer_t *packet, float x, float y);

extern const char16_t *textInfoYouCanChangeThisFromSettings;
