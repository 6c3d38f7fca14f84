// The settings registry: the user's interface preferences kept between runs.
// Each of the 107 settings binds one value name of the settings store to one
// variable of the program, which holds the setting's default until the store
// says otherwise. The registry is filled once at start, read right after,
// and written back every second while the main window has the keyboard focus
// and once more at shut-down.
#pragma once

#include <stdint.h>

enum {
    SETTING_INT = 0,     // int32_t, stored as decimal text
    SETTING_BOOL = 1,    // int32_t 0 or 1, stored as decimal text
    SETTING_FLOAT = 2,   // float, stored as "%f"
    SETTING_COLOR = 3,   // float[3]: hue in degrees and two components 0..1
    SETTING_DOUBLE = 4,  // double, stored as "%f"
};

#define HOST_SETTING_COUNT 107

enum {
    HOST_STORED_UNKNOWN = 0,
    HOST_STORED_TEXT = 1,    // the store held the text of stored_hash
    HOST_STORED_ABSENT = 2,  // the store held nothing at load
};

// One registered setting; permanent, from the hunk.
struct host_setting_t {
    host_setting_t *next;
    host_setting_t *prev;
    int32_t kind;
    const char *name;
    void *variable;
    // Private to the registry: the variable's value when it was registered
    // (what a shut-down puts back); what the registry last knew of the
    // store's value (HOST_STORED_*) and a hash of its text: the text read or
    // written, or for a setting the store lacked at load, the text of the
    // value the variable kept.
    uint8_t initial[16];
    int32_t stored_state;
    uint64_t stored_hash;
};

// The sentinel of the circular list, in registration order from its next.
extern host_setting_t host_settings;

// The variables of the settings whose modules keep no variable of their own.
// The rest are bound where they live: "color_primary" to color_current
// (utilities/color.h), the pressure curve, "smooth_filter",
// "smooth_catch_up" and "ruler_clip" to the line modes' lm_* variables
// (brush/lm_main.h). Colours of the HSV model say so below; the others are
// HSL. Field names are the store's value names, "wheel_sensitvity" included.
struct host_values_t {
    int32_t version_major;
    int32_t version_minor;
    int32_t version_maintenance;
    int32_t corvella_window_x;
    int32_t corvella_window_y;
    int32_t corvella_window_w;
    int32_t corvella_window_h;
    int32_t corvella_window_maximized;
    int32_t flip_toolbar;
    int32_t flip_ribbon;
    int32_t left_handed;
    int32_t show_name;
    int32_t show_rulers;
    int32_t show_cursor_for_pen;
    int32_t show_smooth_tail;
    int32_t show_ruler_length;
    int32_t show_ruler_angle;
    int32_t show_toolbar;
    int32_t show_sidebar;
    int32_t side_margins_show;
    int32_t sticky_tool_bar;
    int32_t numpad_sticky_hex;
    int32_t side_margins_size;
    int32_t last_unit;
    int32_t last_snapshot_limit;
    int32_t last_resolution;
    float last_background_v2[3];  // HSV
    int32_t last_grid_show;
    int32_t last_grid_unit;
    int32_t last_grid_style;
    int32_t last_grid_subdiv;
    double last_grid_size;
    int32_t file_unit;
    int32_t file_resolution;
    float file_width;
    float file_height;
    float file_background_v2[3];  // HSV
    int32_t file_background_transparent;
    int32_t auto_save;
    int32_t auto_open_most_recent;
    int32_t shown_save_export_panel;
    int32_t export_format;
    int32_t export_location;
    int32_t export_quality;
    int32_t export_prop;
    float grid_color_v2[3];  // HSV
    float grid_alpha;
    float guide_color_v2[3];  // HSV
    float guide_alpha;
    int32_t snap_ruler;
    int32_t picker_style_v2;
    int32_t sample_opacity;
    int32_t sample_all_layers;
    int32_t auto_switch_to_paint_tool_v2;
    float expose_target_zoom;
    int32_t esc_to_deselect;
    int32_t click_to_deselect;
    int32_t auto_fill_selection;
    int32_t bucket_blur;
    int32_t bucket_spread;
    int32_t bucket_all_layers;
    int32_t bucket_only_alpha;
    float bucket_threshold;
    int32_t magic_all_layers;
    int32_t magic_only_alpha;
    float magic_threshold;
    int32_t hold_for_line_normal;
    int32_t hold_for_line_perspective;
    float hold_for_line_normal_time;       // seconds the pen must rest
    float hold_for_line_perspective_time;  // seconds the pen must rest
    float color_secondary[3];              // HSL, swapped with the primary
    float fill_opacity;
    int32_t stylus_mapping;
    int32_t mouse_mode;
    int32_t right_button;
    int32_t middle_button;
    int32_t wheel_mode;
    int32_t wheel_invert;
    float wheel_sensitvity;
    int32_t one_finger_resize;
    int32_t one_finger_touch_auto;
    int32_t three_finger_tap_undo;
    int32_t one_finger_touch;
    int32_t two_finger_touch;
    int32_t pinch_zoom_expose;
    int32_t normal_filter;
    int32_t show_contour_for_eraser_and_smudge;
    int32_t show_crosshair_for_small_contour;
    int32_t optimize_cursor_for_recording;
    int32_t show_contour_spotlight;
    float spotlight_color[3];  // HSV
    float spotlight_alpha;
    float canvas_board_color[3];  // HSL
    int32_t canvas_shadow;
    float zoom_in_limit;
    float zoom_out_limit;
    int32_t latch_to_100;
    int32_t snap_angle;
    int32_t snap_zoom;
    int32_t printer_rotate_90_if_needed;
};

extern host_values_t host_values;

// The button function codes of "right_button" and "middle_button": what the
// pen's barrel buttons and the mouse's secondary and middle buttons do on
// the canvas (a temporary tool, a held key, undo or redo).
enum {
    HOST_BUTTON_NOTHING = 1,
    HOST_BUTTON_CTRL = 2,
    HOST_BUTTON_SHIFT = 3,
    HOST_BUTTON_BRUSH_SIZE = 4,
    HOST_BUTTON_PAINT = 100,
    HOST_BUTTON_ERASER = 101,
    HOST_BUTTON_SMUDGE = 102,
    HOST_BUTTON_PICKER = 103,
    HOST_BUTTON_MOVE = 104,
    HOST_BUTTON_RULER = 105,
    HOST_BUTTON_LASSO = 106,
    HOST_BUTTON_RECTANGLE = 107,
    HOST_BUTTON_GRADIENT = 108,
    HOST_BUTTON_SLICE = 109,
    HOST_BUTTON_ROTATE = 110,
    HOST_BUTTON_HAND = 112,
    HOST_BUTTON_BUCKET = 113,
    HOST_BUTTON_UNDO = 200,
    HOST_BUTTON_REDO = 201,
};

// The cursor drawn for painting: one of the cursor ids that carry a name in
// the cursor table (10 "contour", 11 "brush", 12 "arrow", 13 "cross"),
// stored by name as "paint_cursor".
#define PAINT_CURSOR_DEFAULT 10
extern int32_t host_paint_cursor;

// Builds the list in the registration order. Called once by start-up before
// anything reads a setting.
void Host_RegisterSettings(void);
// Reads every setting that the store holds into its variable, then enforces
// the ranges, then reads the paint cursor.
void Host_LoadSettings(void);
// Writes back every setting whose value differs from what the store holds
// for it, as one batch of the store. A setting that another part of the
// program stored directly since the registry last read or wrote it, while
// its variable stayed unchanged, takes the stored value instead of
// overwriting it.
void Host_SaveSettings(void);
// Puts every bound variable back to the value it had when registered and
// empties the list (the records stay in the hunk).
void Host_ShutdownSettings(void);

// The id of a paint cursor name, compared without case; 0 when no cursor
// carries that name.
int32_t Host_PaintCursorId(const char16_t *name);
// The name of a paint cursor id, or null.
const char *Host_PaintCursorName(int32_t id);

// Wraps a hue into [0, 360) in steps of 360 / 2^20 degrees, to the nearest
// step, so that a hue read back from its saved text keeps its value.
float Host_QuantizeHue(float hue);
