// The metric table. What must never happen: a size scaled twice, or scaled
// by a level that does not exist. The table keeps the 96-dpi values beside
// the live ones and scales only from them, once.
#include "corvella/widgets/metric.h"

#include "win/win_misc.h"

int32_t metric_glow_reach = 100;
int32_t metric_offscreen_margin = 30;
int32_t metric_transition_push = 24;
int32_t metric_transition_rise = 4;
int32_t metric_edge_swipe = 10;
int32_t metric_speed_slow = 10;
int32_t metric_speed_far_touch = 40;
int32_t metric_speed_far_mouse = 80;
int32_t metric_box_radius = 3;
int32_t metric_box_shadow_blur = 1;
int32_t metric_button_radius = 2;
int32_t metric_value_margin = 6;
int32_t metric_title_fade = 8;
int32_t metric_field_radius = 3;
int32_t metric_field_inset = 3;
int32_t metric_field_line = 1;
int32_t metric_field_spin_width = 16;
int32_t metric_field_clear_width = 21;
int32_t metric_field_scroll_step = 10;
int32_t metric_graph_margin = 8;
int32_t metric_graph_height = 72;
int32_t metric_icon_nudge1 = 1;
int32_t metric_icon_nudge2 = 2;
int32_t metric_ribbon_label = 64;

int32_t *metric_table[] = {
    &metric_glow_reach,
    &metric_offscreen_margin,
    &metric_transition_push,
    &metric_transition_rise,
    &metric_edge_swipe,
    &metric_speed_slow,
    &metric_speed_far_touch,
    &metric_speed_far_mouse,
    &metric_box_radius,
    &metric_box_shadow_blur,
    &metric_button_radius,
    &metric_value_margin,
    &metric_title_fade,
    &metric_field_radius,
    &metric_field_inset,
    &metric_field_line,
    &metric_field_spin_width,
    &metric_field_clear_width,
    &metric_field_scroll_step,
    &metric_graph_margin,
    &metric_graph_height,
    &metric_icon_nudge1,
    &metric_icon_nudge2,
    &metric_ribbon_label,
    nullptr,
};

#define METRIC_COUNT (int)(sizeof(metric_table) / sizeof(metric_table[0]) - 1)

static int32_t metric_base[METRIC_COUNT];
static int metric_scaled;

static const int32_t metric_dpi[5] = {96, 120, 144, 192, 240};

int32_t Metric_Scale(int32_t value, int32_t level) {
    if (level < 0 || level > 4) {
        if (Win_ReportAssert("Found a bug at %s @ %i", "metric", 532) == 0) {
            WIN_STOP();
        }
        return 0;
    }
    return (int32_t)((int64_t)value * metric_dpi[level] / 96);
}

int Metric_ScaleTable(int32_t level) {
    if (metric_scaled) {
        return 0;
    }
    int32_t dpi = 0;
    if (level < 0 || level > 4) {
        if (Win_ReportAssert("Found a bug at %s @ %i", "metric", 532) == 0) {
            WIN_STOP();
        }
    } else {
        dpi = metric_dpi[level];
    }
    for (int i = 0; i < METRIC_COUNT; i++) {
        metric_base[i] = *metric_table[i];
        *metric_table[i] = (int32_t)((int64_t)metric_base[i] * dpi / 96);
    }
    metric_scaled = 1;
    return 1;
}

void Metric_Shutdown(void) {
    if (!metric_scaled) {
        return;
    }
    for (int i = 0; i < METRIC_COUNT; i++) {
        *metric_table[i] = metric_base[i];
    }
    metric_scaled = 0;
}
