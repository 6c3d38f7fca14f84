// Interface metrics. Every size of the interface (radii, margins, row
// heights, distances, thresholds) is given in pixels at 96 dpi. Start-up
// rescales every metric of the table once for the interface scale level,
// before anything is laid out; code reads the rescaled value.
#pragma once

#include <stdint.h>

// value x dpi / 96, truncated toward zero, with dpi 96, 120, 144, 192 or 240
// for the levels 0 to 4. Any other level is a program fault and gives 0.
int32_t Metric_Scale(int32_t value, int32_t level);

// Metrics of the toolkit's own painting, at their 96-dpi values until the
// table is scaled.
extern int32_t metric_glow_reach;        // 100: a seventh of the glow's fall-off
extern int32_t metric_offscreen_margin;  // 30: room around a widget painted off screen
extern int32_t metric_transition_push;   // 24: how far a shrinking or growing widget's corners start
extern int32_t metric_transition_rise;   // 4: how far a widget sliding in from above or below starts

// Input.
extern int32_t metric_edge_swipe;         // 10: a touch this close to the window's top is a swipe
extern int32_t metric_speed_slow;         // 10: moves up to this per event keep full pressure
extern int32_t metric_speed_far_touch;    // 40: a finger this fast per event presses lightest
extern int32_t metric_speed_far_mouse;    // 80: the same for the mouse

// Item kinds.
extern int32_t metric_box_radius;         // 3
extern int32_t metric_box_shadow_blur;    // 1
extern int32_t metric_button_radius;      // 2
extern int32_t metric_value_margin;       // 6
extern int32_t metric_title_fade;         // 8: a title this close to its ends fades out
extern int32_t metric_field_radius;       // 3
extern int32_t metric_field_inset;        // 3: text inset of style 0 (style 1 doubles it)
extern int32_t metric_field_line;         // 1: caret inset and composition underline
extern int32_t metric_field_spin_width;   // 16
extern int32_t metric_field_clear_width;  // 21
extern int32_t metric_field_scroll_step;  // 10: most a field scrolls at once
extern int32_t metric_graph_margin;       // 8
extern int32_t metric_graph_height;       // 72
extern int32_t metric_icon_nudge1;        // 1
extern int32_t metric_icon_nudge2;        // 2

// Lists, menus, combos, arrays and sliders.
extern int32_t metric_list_margin;  // 34: rows' default text inset on each side
extern int32_t metric_list_row_height;  // 34
extern int32_t metric_combo_width;  // 100: a row's combo
extern int32_t metric_combo_inset;  // 4: a row's combo from the row's top and bottom
extern int32_t metric_combo_gap;  // 8: a row's combo from the row's right
extern int32_t metric_separator_height;  // 10
extern int32_t metric_separator_line;  // 2: the lit top band of a separator strip
extern int32_t metric_scroll_bar;  // 16: width of a list's scroll bar
extern int32_t metric_scroll_inset;  // 4
extern int32_t metric_scroll_thumb_min;  // 4: the thumb's least part beyond the bar's width
extern int32_t metric_scroll_row_pad;  // 7: rows' right padding while the list scrolls
extern int32_t metric_wheel_step;  // 2: pixels per wheel unit of 4
extern int32_t metric_row_press_band;  // 16: the overlay band of a pressed selected row
extern int32_t metric_menu_radius;  // 3
extern int32_t metric_menu_shadow_offset;  // 2
extern int32_t metric_menu_shadow_blur;  // 24
extern int32_t metric_menu_row_height;  // 32
extern int32_t metric_menu_narrow_margin;  // 12
extern int32_t metric_menu_width_extra;  // 120: room beside a menu entry's texts
extern int32_t metric_menu_scroll_arrow;  // 16: the strip of a scrolling menu's arrow at each end
extern int32_t metric_combo_height;  // 22
extern int32_t metric_combo_shadow_offset;  // 1
extern int32_t metric_combo_shadow_blur;  // 3
extern int32_t metric_combo_text_x;  // 6
extern int32_t metric_combo_radius;  // 2
extern int32_t metric_combo_button;  // 24: the arrow's part at the right
extern int32_t metric_combo_extra;  // 36: a combo's width beyond its widest text
extern int32_t metric_slider_inset;  // 8
extern int32_t metric_slider_picture_margin;  // 4: transparent margin of the slider pictures
extern int32_t metric_slider_label_row;  // 20
extern int32_t metric_slider_value_width;  // 60: the value text at the right of the label row
extern int32_t metric_slider_line;  // 1
extern int32_t metric_slider_tick;  // 3
extern int32_t metric_slider_warning_gap;  // 12
extern int32_t metric_progress_dot_speed;  // 10
extern int32_t metric_progress_dot_gap;  // 12

// The shell's ribbon labels: 64, or 68 for German and Japanese, chosen by
// the platform's start-up before the table is scaled.
extern int32_t metric_ribbon_label;

// Every metric, ended by a null entry.
extern int32_t *metric_table[];

// Rescales every metric of the table for the level, once per process; a
// level outside 0 to 4 is reported and scales every metric to 0. Returns 0
// when the table was already scaled (nothing changes then).
int Metric_ScaleTable(int32_t level);
// Puts every metric back to its 96-dpi value.
void Metric_Shutdown(void);
