// The metric table. What must never happen: a size scaled twice, or scaled
// by a level that does not exist. The table keeps the 96-dpi values beside
// the live ones and scales only from them, once.
#include "corvella/widgets/metric.h"

#include "utilities/assertion.h"

// Holds the interface sizes as plain global variables, so that code reads them directly, and a
// table of their addresses, so that one loop can rescale them in place. Metric_ScaleTable saves
// each value before overwriting it, and Metric_Shutdown writes the saved values back; a flag
// shared by the two keeps them in turn. Metric_Scale applies the same formula to a single value
// and touches neither the table nor the flag.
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
// Read when a value item is created, so an item made before the scaling gets the unscaled 6.
int32_t metric_value_margin = 6;
// Counted once for each end of a title: 16 pixels together at 96 dpi, 24 at level 2.
int32_t metric_title_fade = 8;
int32_t metric_field_radius = 3;
int32_t metric_field_inset = 3;
// A metric of 1 stays 1 at levels 1 and 2 (1.25 and 1.5 truncated) and becomes 2 at levels 3 and
// 4.
int32_t metric_field_line = 1;
int32_t metric_field_spin_width = 16;
int32_t metric_field_clear_width = 21;
int32_t metric_field_scroll_step = 10;
int32_t metric_graph_margin = 8;
int32_t metric_graph_height = 72;
int32_t metric_icon_nudge1 = 1;
int32_t metric_icon_nudge2 = 2;
// A different start value must be stored before the scaling, which takes whatever stands here as
// the 96-dpi value.
int32_t metric_ribbon_label = 64;
int32_t metric_list_margin = 34;
int32_t metric_list_row_height = 34;
int32_t metric_combo_width = 100;
int32_t metric_combo_inset = 4;
int32_t metric_combo_gap = 8;
int32_t metric_separator_height = 10;
int32_t metric_separator_line = 2;
int32_t metric_scroll_bar = 16;
int32_t metric_scroll_inset = 4;
int32_t metric_scroll_thumb_min = 4;
int32_t metric_scroll_row_pad = 7;
int32_t metric_wheel_step = 2;
int32_t metric_row_press_band = 16;
int32_t metric_menu_radius = 3;
int32_t metric_menu_shadow_offset = 2;
int32_t metric_menu_shadow_blur = 24;
int32_t metric_menu_row_height = 32;
int32_t metric_menu_narrow_margin = 12;
int32_t metric_menu_width_extra = 120;
int32_t metric_menu_scroll_arrow = 16;
int32_t metric_combo_height = 22;
int32_t metric_combo_shadow_offset = 1;
int32_t metric_combo_shadow_blur = 3;
int32_t metric_combo_text_x = 6;
int32_t metric_combo_radius = 2;
int32_t metric_combo_button = 24;
int32_t metric_combo_extra = 36;
int32_t metric_slider_inset = 8;
int32_t metric_slider_picture_margin = 4;
int32_t metric_slider_label_row = 20;
int32_t metric_slider_value_width = 60;
int32_t metric_slider_line = 1;
int32_t metric_slider_tick = 3;
int32_t metric_slider_warning_gap = 12;
int32_t metric_progress_dot_speed = 10;
int32_t metric_progress_dot_gap = 12;

// A metric left out of this table would keep its 96-dpi size at every level. An entry's position
// is also its index in metric_base.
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
    &metric_list_margin,
    &metric_list_row_height,
    &metric_combo_width,
    &metric_combo_inset,
    &metric_combo_gap,
    &metric_separator_height,
    &metric_separator_line,
    &metric_scroll_bar,
    &metric_scroll_inset,
    &metric_scroll_thumb_min,
    &metric_scroll_row_pad,
    &metric_wheel_step,
    &metric_row_press_band,
    &metric_menu_radius,
    &metric_menu_shadow_offset,
    &metric_menu_shadow_blur,
    &metric_menu_row_height,
    &metric_menu_narrow_margin,
    &metric_menu_width_extra,
    &metric_menu_scroll_arrow,
    &metric_combo_height,
    &metric_combo_shadow_offset,
    &metric_combo_shadow_blur,
    &metric_combo_text_x,
    &metric_combo_radius,
    &metric_combo_button,
    &metric_combo_extra,
    &metric_slider_inset,
    &metric_slider_picture_margin,
    &metric_slider_label_row,
    &metric_slider_value_width,
    &metric_slider_line,
    &metric_slider_tick,
    &metric_slider_warning_gap,
    &metric_progress_dot_speed,
    &metric_progress_dot_gap,
    nullptr,
};

// Leaves out the closing null entry, which the loops here must not follow. Other files see the
// table without its size and need that entry to find the end.
#define METRIC_COUNT (int)(sizeof(metric_table) / sizeof(metric_table[0]) - 1)

// Filled only by Metric_ScaleTable; until then it holds zeros.
static int32_t metric_base[METRIC_COUNT];
static int metric_scaled;

// Indexed by level: factors 1, 1.25, 1.5, 2 and 2.5.
static const int32_t metric_dpi[5] = {96, 120, 144, 192, 240};

// Expects a 96-dpi value: a metric from the already scaled table would be scaled a second time.
int32_t Metric_Scale(int32_t value, int32_t level) {
    if (level < 0 || level > 4) {
        if (Win_ReportAssert("Found a bug at %s @ %i", "metric", 532) == 0) {
            WIN_STOP();
        }
        return 0;
    }
    // Multiplies first, since 120 / 96 alone would truncate to 1, and in 64 bits so that the
    // product can't overflow. 34 at level 1 gives 4080 / 96 = 42.
    return (int32_t)((int64_t)value * metric_dpi[level] / 96);
}

// The flag is tested before the level, so a repeated call with a bad level returns 0 without a
// report.
int Metric_ScaleTable(int32_t level) {
    if (metric_scaled) {
        return 0;
    }
    // Stays 0 for a bad level, so if the program goes on after the report, the loop turns every
    // metric into 0.
    int32_t dpi = 0;
    if (level < 0 || level > 4) {
        if (Win_ReportAssert("Found a bug at %s @ %i", "metric", 532) == 0) {
            WIN_STOP();
        }
    } else {
        dpi = metric_dpi[level];
    }
    for (int i = 0; i < METRIC_COUNT; i++) {
        // Saved before the overwrite, also for a bad level, so Metric_Shutdown can still restore
        // the sizes.
        metric_base[i] = *metric_table[i];
        *metric_table[i] = (int32_t)((int64_t)metric_base[i] * dpi / 96);
    }
    metric_scaled = 1;
    return 1;
}

void Metric_Shutdown(void) {
    // Without this test, a shutdown before any scaling would copy the zeros of metric_base over
    // the metrics.
    if (!metric_scaled) {
        return;
    }
    for (int i = 0; i < METRIC_COUNT; i++) {
        *metric_table[i] = metric_base[i];
    }
    // Lets a later Metric_ScaleTable work again, from the restored values.
    metric_scaled = 0;
}
