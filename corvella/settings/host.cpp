// The settings registry. What must never happen: a preference the user set
// is lost or silently changed between runs. So a setting the store does not
// hold keeps its default, a stored value outside its range is clamped in a
// fixed order, a hue read back from its own saved text keeps its value, and
// a save writes only what this process changed: a value stored directly by
// another module (the engine remembers the unit, the grid and the background
// itself) or by another window is never overwritten with a stale copy.
#include "corvella/settings/host.h"

#include <locale.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "brush/lm_main.h"
#include "utilities/assertion.h"
#include "utilities/color.h"
#include "utilities/mem_hunk.h"
#include "utilities/spin.h"
#include "utilities/stringz.h"
#include "utilities/mt_variable.h"

// These initial values double as the defaults. Register copies them into the list before the store
// is read, and a name the store lacks leaves its variable as set here. EnforceRanges runs over
// them on load even when nothing is stored, so a default outside its range would not survive a
// start: zoom_in_limit, for one, sits exactly on its lower bound of -6.
host_values_t host_values = {
    .version_major = 0,
    .version_minor = 0,
    .version_maintenance = 0,
    .corvella_window_x = -9999999,  // never placed
    .corvella_window_y = -9999999,
    .corvella_window_w = -9999999,
    .corvella_window_h = -9999999,
    .corvella_window_maximized = 0,
    .flip_toolbar = 0,
    .flip_ribbon = 0,
    .left_handed = 0,
    .show_name = 1,
    .show_rulers = 1,
    .show_cursor_for_pen = 1,
    .show_smooth_tail = 1,
    .show_ruler_length = 1,
    .show_ruler_angle = 0,
    .show_toolbar = 1,
    .show_sidebar = 0,
    .side_margins_show = 0,
    .sticky_tool_bar = 0,
    .numpad_sticky_hex = 0,
    .side_margins_size = 14,
    .last_unit = 0,
    .last_snapshot_limit = 30,
    .last_resolution = 300,
    .last_background_v2 = {50, 0, 1},
    .last_grid_show = 0,
    .last_grid_unit = -1,  // -1: none saved
    .last_grid_style = -1,
    .last_grid_subdiv = -1,
    .last_grid_size = -1,
    .file_unit = 0,
    .file_resolution = 300,
    .file_width = 1000,
    .file_height = 1000,
    .file_background_v2 = {0, 0, 1},
    .file_background_transparent = 0,
    .auto_save = 1,
    .auto_open_most_recent = 0,
    .shown_save_export_panel = 0,
    .export_format = 0,
    .export_location = 0,
    .export_quality = 90,
    .export_prop = 1,
    .grid_color_v2 = {220, 1, 1},
    .grid_alpha = 0.3f,
    .guide_color_v2 = {0, 1, 1},
    .guide_alpha = 1,
    .snap_ruler = 0,
    .picker_style_v2 = 2,
    .sample_opacity = 0,
    .sample_all_layers = 1,
    .auto_switch_to_paint_tool_v2 = 1,
    .expose_target_zoom = 0,
    .esc_to_deselect = 1,
    .click_to_deselect = 1,
    .auto_fill_selection = 0,
    .bucket_blur = 0,
    .bucket_spread = 1,
    .bucket_all_layers = 1,
    .bucket_only_alpha = 0,
    .bucket_threshold = 0.1f,
    .magic_all_layers = 1,
    .magic_only_alpha = 0,
    .magic_threshold = 0.1f,
    .hold_for_line_normal = 1,
    .hold_for_line_perspective = 1,
    .hold_for_line_normal_time = 0.5f,
    .hold_for_line_perspective_time = 0.5f,
    .color_secondary = {0, 0, 1},
    .fill_opacity = 1,
    .stylus_mapping = 0,
    .mouse_mode = 0,
    .right_button = HOST_BUTTON_PICKER,
    .middle_button = HOST_BUTTON_HAND,
    .wheel_mode = 0,
    .wheel_invert = 0,
    .wheel_sensitvity = 1,
    .one_finger_resize = 0,
    .one_finger_touch_auto = 1,
    .three_finger_tap_undo = 1,
    .one_finger_touch = 2,
    .two_finger_touch = 2,
    .pinch_zoom_expose = 0,
    .normal_filter = 1,
    .show_contour_for_eraser_and_smudge = 1,
    .show_crosshair_for_small_contour = 1,
    .optimize_cursor_for_recording = 0,
    .show_contour_spotlight = 0,
    .spotlight_color = {60, 1, 1},
    .spotlight_alpha = 0.4f,
    .canvas_board_color = {0, 0, 0.6f},
    .canvas_shadow = 1,
    .zoom_in_limit = -6,
    .zoom_out_limit = 1,
    .latch_to_100 = 1,
    .snap_angle = 1,
    .snap_zoom = 1,
    .printer_rotate_90_if_needed = 1,
};

// Kept apart from the rows below because the store holds it as a name, not a number. It must be an
// id listed in paint_cursor_rows, since SavePaintCursor looks its name up there and reports a
// fault for an id it cannot find.
int32_t host_paint_cursor = PAINT_CURSOR_DEFAULT;

// Sentinel of a circular, doubly linked list. It carries no setting, and pointing at itself means
// the list is empty. Walks start at its next and stop on reaching its address, so there is no null
// link to test for.
host_setting_t host_settings = {&host_settings, &host_settings, 0, nullptr, nullptr, {0}, HOST_STORED_UNKNOWN, 0};

// Ties a name in the store to a variable in memory. The variable's type is lost in the void
// pointer, so the compiler cannot check that it agrees with the kind.
struct setting_row_t {
    // The key in the store. Changing it leaves a value saved under the old key unread, and the
    // setting starts from its default.
    const char *name;
    // Decides how many bytes are copied through the pointer and how the text is parsed and
    // printed. A wrong kind would overrun the variable or misread it.
    int32_t kind;
    // Not owned. Loading writes through it and saving reads through it, so it must outlive the
    // registry.
    void *variable;
};

// Shortens the rows that point into host_values. Rows for variables kept elsewhere, such as
// lm_ruler_clip or color_current, give their address directly.
#define V(field) &host_values.field
// Registration follows this order, and so do loading and saving. HOST_SETTING_COUNT has to match
// the number of rows: one row too many does not compile, while one too few leaves a zeroed row
// with a null name and variable that Register still processes.
static const setting_row_t setting_rows[HOST_SETTING_COUNT] = {
    {"version_major", SETTING_INT, V(version_major)},
    {"version_minor", SETTING_INT, V(version_minor)},
    {"version_maintenance", SETTING_INT, V(version_maintenance)},
    {"corvella_window_x", SETTING_INT, V(corvella_window_x)},
    {"corvella_window_y", SETTING_INT, V(corvella_window_y)},
    {"corvella_window_w", SETTING_INT, V(corvella_window_w)},
    {"corvella_window_h", SETTING_INT, V(corvella_window_h)},
    {"corvella_window_maximized", SETTING_BOOL, V(corvella_window_maximized)},
    {"flip_toolbar", SETTING_BOOL, V(flip_toolbar)},
    {"flip_ribbon", SETTING_BOOL, V(flip_ribbon)},
    {"left_handed", SETTING_BOOL, V(left_handed)},
    {"show_name", SETTING_BOOL, V(show_name)},
    {"show_rulers", SETTING_BOOL, V(show_rulers)},
    {"show_cursor_for_pen", SETTING_BOOL, V(show_cursor_for_pen)},
    {"show_smooth_tail", SETTING_BOOL, V(show_smooth_tail)},
    {"show_ruler_length", SETTING_BOOL, V(show_ruler_length)},
    {"show_ruler_angle", SETTING_BOOL, V(show_ruler_angle)},
    {"show_toolbar", SETTING_BOOL, V(show_toolbar)},
    {"show_sidebar", SETTING_BOOL, V(show_sidebar)},
    {"side_margins_show", SETTING_BOOL, V(side_margins_show)},
    {"sticky_tool_bar", SETTING_BOOL, V(sticky_tool_bar)},
    {"numpad_sticky_hex", SETTING_BOOL, V(numpad_sticky_hex)},
    {"side_margins_size", SETTING_INT, V(side_margins_size)},
    {"last_unit", SETTING_INT, V(last_unit)},
    {"last_snapshot_limit", SETTING_INT, V(last_snapshot_limit)},
    {"last_resolution", SETTING_INT, V(last_resolution)},
    {"last_background_v2", SETTING_COLOR, V(last_background_v2)},
    {"last_grid_show", SETTING_BOOL, V(last_grid_show)},
    {"last_grid_unit", SETTING_INT, V(last_grid_unit)},
    {"last_grid_style", SETTING_INT, V(last_grid_style)},
    {"last_grid_subdiv", SETTING_INT, V(last_grid_subdiv)},
    {"last_grid_size", SETTING_DOUBLE, V(last_grid_size)},
    {"file_unit", SETTING_INT, V(file_unit)},
    {"file_resolution", SETTING_INT, V(file_resolution)},
    {"file_width", SETTING_FLOAT, V(file_width)},
    {"file_height", SETTING_FLOAT, V(file_height)},
    {"file_background_v2", SETTING_COLOR, V(file_background_v2)},
    {"file_background_transparent", SETTING_BOOL, V(file_background_transparent)},
    {"auto_save", SETTING_BOOL, V(auto_save)},
    {"auto_open_most_recent", SETTING_BOOL, V(auto_open_most_recent)},
    {"shown_save_export_panel", SETTING_BOOL, V(shown_save_export_panel)},
    {"export_format", SETTING_INT, V(export_format)},
    {"export_location", SETTING_INT, V(export_location)},
    {"export_quality", SETTING_INT, V(export_quality)},
    {"export_prop", SETTING_INT, V(export_prop)},
    {"grid_color_v2", SETTING_COLOR, V(grid_color_v2)},
    {"grid_alpha", SETTING_FLOAT, V(grid_alpha)},
    {"guide_color_v2", SETTING_COLOR, V(guide_color_v2)},
    {"guide_alpha", SETTING_FLOAT, V(guide_alpha)},
    {"snap_ruler", SETTING_BOOL, V(snap_ruler)},
    {"picker_style_v2", SETTING_INT, V(picker_style_v2)},
    {"sample_opacity", SETTING_BOOL, V(sample_opacity)},
    {"sample_all_layers", SETTING_BOOL, V(sample_all_layers)},
    {"auto_switch_to_paint_tool_v2", SETTING_BOOL, V(auto_switch_to_paint_tool_v2)},
    {"expose_target_zoom", SETTING_FLOAT, V(expose_target_zoom)},
    {"esc_to_deselect", SETTING_BOOL, V(esc_to_deselect)},
    {"click_to_deselect", SETTING_BOOL, V(click_to_deselect)},
    {"auto_fill_selection", SETTING_BOOL, V(auto_fill_selection)},
    {"bucket_blur", SETTING_INT, V(bucket_blur)},
    {"bucket_spread", SETTING_INT, V(bucket_spread)},
    {"bucket_all_layers", SETTING_BOOL, V(bucket_all_layers)},
    {"bucket_only_alpha", SETTING_BOOL, V(bucket_only_alpha)},
    {"bucket_threshold", SETTING_FLOAT, V(bucket_threshold)},
    {"magic_all_layers", SETTING_BOOL, V(magic_all_layers)},
    {"magic_only_alpha", SETTING_BOOL, V(magic_only_alpha)},
    {"magic_threshold", SETTING_FLOAT, V(magic_threshold)},
    {"ruler_clip", SETTING_BOOL, &lm_ruler_clip},
    {"hold_for_line_normal", SETTING_BOOL, V(hold_for_line_normal)},
    {"hold_for_line_perspective", SETTING_BOOL, V(hold_for_line_perspective)},
    {"hold_for_line_normal_time", SETTING_FLOAT, V(hold_for_line_normal_time)},
    {"hold_for_line_perspective_time", SETTING_FLOAT, V(hold_for_line_perspective_time)},
    {"color_primary", SETTING_COLOR, color_current},
    {"color_secondary", SETTING_COLOR, V(color_secondary)},
    {"fill_opacity", SETTING_FLOAT, V(fill_opacity)},
    {"stylus_mapping", SETTING_INT, V(stylus_mapping)},
    {"mouse_mode", SETTING_BOOL, V(mouse_mode)},
    {"right_button", SETTING_INT, V(right_button)},
    {"middle_button", SETTING_INT, V(middle_button)},
    {"wheel_mode", SETTING_INT, V(wheel_mode)},
    {"wheel_invert", SETTING_BOOL, V(wheel_invert)},
    {"wheel_sensitvity", SETTING_FLOAT, V(wheel_sensitvity)},
    {"one_finger_resize", SETTING_BOOL, V(one_finger_resize)},
    {"one_finger_touch_auto", SETTING_BOOL, V(one_finger_touch_auto)},
    {"three_finger_tap_undo", SETTING_BOOL, V(three_finger_tap_undo)},
    {"one_finger_touch", SETTING_INT, V(one_finger_touch)},
    {"two_finger_touch", SETTING_INT, V(two_finger_touch)},
    {"pinch_zoom_expose", SETTING_BOOL, V(pinch_zoom_expose)},
    {"pressure_min", SETTING_FLOAT, &lm_pressure_min},
    {"pressure_max", SETTING_FLOAT, &lm_pressure_max},
    {"pressure_firm", SETTING_FLOAT, &lm_pressure_firm},
    {"normal_filter", SETTING_INT, V(normal_filter)},
    {"smooth_filter", SETTING_INT, &lm_smooth_filter},
    {"smooth_catch_up", SETTING_BOOL, &lm_smooth_catch_up},
    {"show_contour_for_eraser_and_smudge", SETTING_BOOL, V(show_contour_for_eraser_and_smudge)},
    {"show_crosshair_for_small_contour", SETTING_BOOL, V(show_crosshair_for_small_contour)},
    {"optimize_cursor_for_recording", SETTING_BOOL, V(optimize_cursor_for_recording)},
    {"show_contour_spotlight", SETTING_BOOL, V(show_contour_spotlight)},
    {"spotlight_color", SETTING_COLOR, V(spotlight_color)},
    {"spotlight_alpha", SETTING_FLOAT, V(spotlight_alpha)},
    {"canvas_board_color", SETTING_COLOR, V(canvas_board_color)},
    {"canvas_shadow", SETTING_BOOL, V(canvas_shadow)},
    {"zoom_in_limit", SETTING_FLOAT, V(zoom_in_limit)},
    {"zoom_out_limit", SETTING_FLOAT, V(zoom_out_limit)},
    {"latch_to_100", SETTING_BOOL, V(latch_to_100)},
    {"snap_angle", SETTING_BOOL, V(snap_angle)},
    {"snap_zoom", SETTING_BOOL, V(snap_zoom)},
    {"printer_rotate_90_if_needed", SETTING_BOOL, V(printer_rotate_90_if_needed)},
};
#undef V

// The rows of the cursor table that carry a name: the only cursors the
// paint-cursor setting can choose.
struct paint_cursor_row_t {
    // Must not be 0, which Host_PaintCursorId returns for a name it cannot find.
    int32_t id;
    // Written to the store. It must stay under 16 characters, because SavePaintCursor widens it
    // into a 16-element buffer along with its terminator.
    const char *name;
    // The same name in the store's character width, compared when the setting is read. If it
    // differed from the narrow name, a saved cursor would not be found again.
    const char16_t *wide_name;
};

static const paint_cursor_row_t paint_cursor_rows[] = {
    {10, "contour", u"contour"},
    {11, "brush", u"brush"},
    {12, "arrow", u"arrow"},
    {13, "cross", u"cross"},
};

#define PAINT_CURSOR_ROWS (int)(sizeof(paint_cursor_rows) / sizeof(paint_cursor_rows[0]))

// A colour's text, "%f %f %f", is at most 3 x 47 characters.
#define SETTING_TEXT_SIZE 256

// The width of the variable behind a kind, and also the test for a valid kind: 0 means unknown,
// and callers skip the copy then. A boolean takes a full int32_t, and a colour is three floats, 12
// bytes.
static int KindSize(int32_t kind) {
    switch (kind) {
    case SETTING_INT:
    case SETTING_BOOL:
        return sizeof(int32_t);
    case SETTING_FLOAT:
        return sizeof(float);
    case SETTING_COLOR:
        return 3 * sizeof(float);
    case SETTING_DOUBLE:
        return sizeof(double);
    }
    return 0;
}

// A kind outside the table is a program fault; the setting is skipped.
static int KnownKind(const host_setting_t *s) {
    if (KindSize(s->kind) == 0) {
        // A report that returns 0 asks for a stop here. With another result the program goes on
        // and the caller passes over the setting.
        if (Win_ReportAssert("Found a bug at %s @ %i", "host", __LINE__) == 0) {
            WIN_STOP();
        }
        return 0;
    }
    return 1;
}

// 64-bit FNV-1a. The registry keeps this number in place of the stored text, and equal hashes are
// taken to mean equal text.
static uint64_t TextHash(const char *text) {
    uint64_t h = 14695981039346656037ull;
    for (; *text; text++) {
        // The cast keeps a byte above 127 from being sign-extended, so the hash does not depend on
        // whether char is signed.
        h = (h ^ (unsigned char)*text) * 1099511628211ull;
    }
    return h;
}

// Writes up to max characters and then a terminator, so out needs max + 1 bytes; callers pass one
// less than their buffer size. Longer text is cut. A code unit above 255 becomes a question mark,
// which makes different wide texts of that sort look alike to TextHash.
static void Narrow(char *out, const char16_t *text, int max) {
    int i = 0;
    for (; i < max && text[i]; i++) {
        out[i] = text[i] > 255 ? '?' : (char)text[i];
    }
    out[i] = 0;
}

// Text that is not a number reads as 0, and so does the text "nan".
static float NumberOrZero(float v) { return isnan(v) ? 0.0f : v; }

// Parses with the C locale, so the decimal separator is a point whatever locale the process runs
// in. Under a comma locale plain strtod would stop at the point and read "0.5" as 0. The locale
// object is made on the first call and kept for later ones.
static double ParseDouble(const char *text) {
    static locale_t c_locale = newlocale(LC_NUMERIC_MASK, "C", (locale_t)0);
    double v = strtod_l(text, nullptr, c_locale);
    return isnan(v) ? 0.0 : v;
}

// ---- registration --------------------------------------------------------------

static void Register(const setting_row_t *row) {
    host_setting_t *s = (host_setting_t *)Hunk_Alloc(sizeof(host_setting_t));
    // Clearing also sets the stored state to zero. Host_LoadSettings recognises settings it did
    // not read by HOST_STORED_UNKNOWN, so that constant has to be the zero value.
    memset(s, 0, sizeof(*s));
    s->kind = row->kind;
    s->name = row->name;
    s->variable = row->variable;
    int size = KindSize(s->kind);
    if (size > 0) {
        // The default is whatever the variable holds at this moment, so registration has to come
        // before Host_LoadSettings. Done afterwards, it would record the user's values as
        // defaults.
        memcpy(s->initial, s->variable, (size_t)size);
    }
    // Appends before the sentinel, which keeps the table's order. The old tail is read before
    // host_settings.prev is overwritten. In an empty list that tail is the sentinel itself, so the
    // same four lines also set the first link.
    s->prev = host_settings.prev;
    s->next = &host_settings;
    host_settings.prev->next = s;
    host_settings.prev = s;
}

// Call once before loading. A second call without a shutdown would list the settings twice.
void Host_RegisterSettings(void) {
    for (int i = 0; i < HOST_SETTING_COUNT; i++) {
        Register(&setting_rows[i]);
    }
}

void Host_ShutdownSettings(void) {
    // Puts the defaults back before the list is dropped. Without this a later
    // Host_RegisterSettings would take the values of the finished session as its defaults. Nothing
    // is saved here, so Host_SaveSettings has to run first if changes are to be kept.
    for (host_setting_t *s = host_settings.next; s != &host_settings; s = s->next) {
        int size = KindSize(s->kind);
        if (size > 0) {
            memcpy(s->variable, s->initial, (size_t)size);
        }
    }
    // Unlinks the nodes without releasing them; their memory stays with the hunk.
    host_settings.next = host_settings.prev = &host_settings;
    host_paint_cursor = PAINT_CURSOR_DEFAULT;
}

// ---- reading -------------------------------------------------------------------

// "inf" reads as a number but no page, view or document can use it: the
// setting keeps its default.
static void KeepFinite(host_setting_t *s) {
    // Integers and booleans pass straight through. The parsers have already turned "nan" into 0,
    // so what is left to catch is infinity. For last_grid_size the text "1e999" overflows to
    // infinity and the default of -1 comes back.
    int finite = 1;
    if (s->kind == SETTING_FLOAT) {
        finite = isfinite(*(float *)s->variable);
    } else if (s->kind == SETTING_COLOR) {
        const float *c = (const float *)s->variable;
        // One infinite component resets the whole colour, so defaults and stored components are
        // not mixed.
        finite = isfinite(c[0]) && isfinite(c[1]) && isfinite(c[2]);
    } else if (s->kind == SETTING_DOUBLE) {
        finite = isfinite(*(double *)s->variable);
    }
    if (!finite) {
        memcpy(s->variable, s->initial, (size_t)KindSize(s->kind));
    }
}

// Reads one setting that the store holds into its variable and remembers the
// text it came from.
static void ReadSetting(host_setting_t *s) {
    char16_t wide[SETTING_TEXT_SIZE];
    // A failed read leaves the variable, the state and the hash as they were.
    if (!MT_GetVariable(s->name, wide, SETTING_TEXT_SIZE)) {
        return;
    }
    char text[SETTING_TEXT_SIZE];
    Narrow(text, wide, SETTING_TEXT_SIZE - 1);
    s->stored_state = HOST_STORED_TEXT;
    // This is the hash of the text as stored, not of the value parsed from it. A float stored as
    // "0.3" prints as "0.300000", so the hashes differ and the next save rewrites it. The hash is
    // taken before the switch because parsing may cut the buffer.
    s->stored_hash = TextHash(text);
    switch (s->kind) {
    case SETTING_INT:
        *(int32_t *)s->variable = MT_GetVariableInt(s->name);
        break;
    // A number other than 0 becomes 1. A stored "5" is therefore held as 1 and written back as "1"
    // by the next save.
    case SETTING_BOOL:
        *(int32_t *)s->variable = MT_GetVariableInt(s->name) != 0;
        break;
    case SETTING_FLOAT:
        *(float *)s->variable = NumberOrZero(MT_GetVariableFloat(s->name));
        break;
    case SETTING_COLOR: {
        char *tokens[3];
        Str_SplitArgs(tokens, 3, text);
        float *c = (float *)s->variable;
        for (int i = 0; i < 3; i++) {
            c[i] = NumberOrZero(Str_ToFloat(tokens[i]));
        }
        break;
    }
    case SETTING_DOUBLE:
        // Limits the number to 63 characters, the same limit FormatSetting prints with. In shorter
        // text this byte lies beyond the terminator and changes nothing.
        text[63] = 0;
        *(double *)s->variable = ParseDouble(text);
        break;
    }
    // Runs after parsing, while the remembered hash still describes the stored text. A default put
    // back here therefore prints differently from that text, and the next save replaces it.
    KeepFinite(s);
}

static int32_t ClampInt(int32_t v, int32_t lo, int32_t hi) {
    v = v > lo ? v : lo;
    return v < hi ? v : hi;
}

// A value that is not a number takes the lower bound.
static float ClampFloat(float v, float lo, float hi) {
    v = v >= lo ? v : lo;
    return v < hi ? v : hi;
}

// Snaps a hue in degrees to one of 2^20 equal steps round the circle and returns it in [0, 360).
// For 180 the step is 524288, which gives 180 again; 360 is step 1048576, which wraps to 0.
float Host_QuantizeHue(float hue) {
    // 2912.7112 is the float nearest 2^20 / 360 (bits 0x45360B61). The step
    // is taken to the nearest integer: cutting it toward zero would move a
    // hue one step down on every save and load.
    float steps = hue * 2912.7112f;
    // The sum is done in double, so adding the half is exact for hues of ordinary size.
    double whole = floor((double)steps + 0.5);
    double wrapped = fmod(whole, 1048576.0);
    if (!(wrapped == wrapped)) {
        wrapped = 0;  // an infinite hue
    }
    // fmod keeps the sign of its first argument, so a negative hue needs one more turn. -90 is
    // step -262144, which becomes 786432, or 270 degrees.
    if (wrapped < 0) {
        wrapped += 1048576.0;
    }
    return (float)(int32_t)wrapped * 0.00034332275390625f;
}

// Used for the primary and secondary colours, whose hues sit on the quantised steps. The other
// colours go through WrapColor, which leaves a hue already in range untouched.
static void ClampColor(float *c) {
    c[0] = Host_QuantizeHue(c[0]);
    c[1] = ClampFloat(c[1], 0.0f, 1.0f);
    c[2] = ClampFloat(c[2], 0.0f, 1.0f);
}

static void ReadPaintCursor(void) {
    // A name that matches no row gives id 0, and the default cursor is used instead.
    int32_t id = Host_PaintCursorId(MT_GetVariableWide("paint_cursor", u""));
    host_paint_cursor = id ? id : PAINT_CURSOR_DEFAULT;
}

// The settings file is anybody's to edit, and a value the program would
// never store must not stop a start or reach a document: each of these is
// brought into what its page or the document format can hold.
#define HOST_UNIT_LAST 3             // pixels, inches, millimetres, centimetres
#define HOST_DOCUMENT_DPI_MAX 9600   // what a document keeps
#define HOST_NEW_FILE_DPI_MAX 100000 // what the new-file page accepts
#define HOST_MARGIN_MIN 1
#define HOST_MARGIN_MAX 50
#define HOST_BUCKET_SPREAD_LIMIT 20
#define HOST_BUCKET_BLUR_LIMIT 20
#define HOST_STYLUS_MAPPING_LAST 2
#define HOST_ZOOM_IN_LIMIT_MIN (-6.0f)
#define HOST_ZOOM_OUT_LIMIT_MAX 4.0f
#define HOST_HOLD_TIME_MIN 0.1f      // seconds the pen rests before a line
#define HOST_HOLD_TIME_MAX 5.0f

// Wraps the hue into [0, 360) and clamps the other two components; a colour
// already in range keeps its exact value.
static void WrapColor(float *c) {
    // A hue of 400 becomes 40, and -30 becomes 330.
    if (c[0] < 0.0f || c[0] >= 360.0f) {
        float hue = fmodf(c[0], 360.0f);
        c[0] = hue < 0.0f ? hue + 360.0f : hue;
        // A tiny negative hue such as -1e-9 rounds to exactly 360 when 360 is added in float.
        // Setting it to 0 keeps the upper end of the range open.
        if (c[0] >= 360.0f) {
            c[0] = 0.0f;
        }
    }
    c[1] = ClampFloat(c[1], 0.0f, 1.0f);
    c[2] = ClampFloat(c[2], 0.0f, 1.0f);
}

static void EnforceValueRanges(host_values_t *v) {
    v->last_unit = ClampInt(v->last_unit, 0, HOST_UNIT_LAST);
    // The two resolutions have different ceilings: a stored 20000 is cut to 9600 here but is kept
    // in file_resolution on the next line.
    v->last_resolution = ClampInt(v->last_resolution, 1, HOST_DOCUMENT_DPI_MAX);
    v->file_resolution = ClampInt(v->file_resolution, 1, HOST_NEW_FILE_DPI_MAX);
    v->side_margins_size = ClampInt(v->side_margins_size, HOST_MARGIN_MIN, HOST_MARGIN_MAX);
    // Spread may be negative, so its limit applies on both sides of 0, from -20 to 20. Blur starts
    // at 0.
    v->bucket_spread = ClampInt(v->bucket_spread, -HOST_BUCKET_SPREAD_LIMIT, HOST_BUCKET_SPREAD_LIMIT);
    v->bucket_blur = ClampInt(v->bucket_blur, 0, HOST_BUCKET_BLUR_LIMIT);
    v->stylus_mapping = ClampInt(v->stylus_mapping, 0, HOST_STYLUS_MAPPING_LAST);
    float *colors[] = {v->last_background_v2, v->file_background_v2, v->grid_color_v2,
                       v->guide_color_v2,     v->spotlight_color,    v->canvas_board_color};
    for (float *c : colors) {
        WrapColor(c);
    }
    // lm_pressure_firm lives outside host_values but shares the 0 to 1 range, so it is clamped
    // here even though the function is handed only the struct.
    float *fractions[] = {&v->grid_alpha,       &v->guide_alpha,     &v->spotlight_alpha, &v->fill_opacity,
                          &v->bucket_threshold, &v->magic_threshold, &lm_pressure_firm};
    for (float *f : fractions) {
        *f = ClampFloat(*f, 0.0f, 1.0f);
    }
    v->hold_for_line_normal_time = ClampFloat(v->hold_for_line_normal_time, HOST_HOLD_TIME_MIN, HOST_HOLD_TIME_MAX);
    v->hold_for_line_perspective_time =
        ClampFloat(v->hold_for_line_perspective_time, HOST_HOLD_TIME_MIN, HOST_HOLD_TIME_MAX);
    // The two zoom limits meet at 0, one clamped to -6..0 and the other to 0..4, so the lower
    // limit cannot end up above the upper one.
    v->zoom_in_limit = ClampFloat(v->zoom_in_limit, HOST_ZOOM_IN_LIMIT_MIN, 0.0f);
    v->zoom_out_limit = ClampFloat(v->zoom_out_limit, 0.0f, HOST_ZOOM_OUT_LIMIT_MAX);
}

// The ranges, in their fixed order; the paint cursor is read in its place
// among them when `read_cursor` is set.
static void EnforceRanges(int read_cursor) {
    host_values_t *v = &host_values;
    // Written as a negated comparison so that a width that is not a number also becomes 1; a plain
    // test for less than 1 would let it through.
    if (!(v->file_width > 1)) {
        v->file_width = 1;
    }
    if (!(v->file_height > 1)) {
        v->file_height = 1;
    }
    v->file_unit = ClampInt(v->file_unit, 0, 3);
    v->export_quality = ClampInt(v->export_quality, 0, 100);
    ClampColor(color_current);
    ClampColor(v->color_secondary);
    lm_pressure_min = ClampFloat(lm_pressure_min, 0.0f, 1.0f);
    lm_pressure_max = ClampFloat(lm_pressure_max, 0.0f, 1.0f);
    lm_smooth_filter = ClampInt(lm_smooth_filter, 0, 50);
    v->normal_filter = ClampInt(v->normal_filter, 0, 10);
    // Loading passes 1. A save passes 0, so the cursor held by this process is not replaced by a
    // read from the store.
    if (read_cursor) {
        ReadPaintCursor();
    }
    v->last_snapshot_limit = ClampInt(v->last_snapshot_limit, 2, 1000);
    EnforceValueRanges(v);
}

// Declared early because loading hashes the text that saving would write. Both must use the same
// formatter for the comparison to mean anything.
static void FormatSetting(const host_setting_t *s, char *text);

void Host_LoadSettings(void) {
    // Reads what the store holds; the other settings keep their defaults and the state they were
    // registered with.
    for (host_setting_t *s = host_settings.next; s != &host_settings; s = s->next) {
        if (KnownKind(s) && MT_VariableExists(s->name)) {
            ReadSetting(s);
        }
    }
    // Must come before the loop below, which hashes the variables as they stand. If a value were
    // clamped after it was hashed, the next save would take the difference for a change made by
    // the user.
    EnforceRanges(1);
    for (host_setting_t *s = host_settings.next; s != &host_settings; s = s->next) {
        // For a setting the store lacks, the hash is of its current value. That lets a save tell a
        // default left alone from one changed in this process.
        if (s->stored_state == HOST_STORED_UNKNOWN && KindSize(s->kind) > 0) {
            char text[SETTING_TEXT_SIZE];
            FormatSetting(s, text);
            s->stored_state = HOST_STORED_ABSENT;
            s->stored_hash = TextHash(text);
        }
    }
}

// ---- writing -------------------------------------------------------------------

static void FormatSetting(const host_setting_t *s, char *text) {
    // An unknown kind leaves the buffer unwritten, so callers check the kind before they use the
    // text.
    switch (s->kind) {
    case SETTING_INT:
    case SETTING_BOOL:
        snprintf(text, SETTING_TEXT_SIZE, "%d", *(int32_t *)s->variable);
        break;
    case SETTING_FLOAT:
        // Six decimals are what a save compares. A change too small to alter them leaves the hash
        // as it was, and the setting counts as unchanged.
        snprintf(text, SETTING_TEXT_SIZE, "%f", (double)*(float *)s->variable);
        break;
    case SETTING_COLOR: {
        const float *c = (const float *)s->variable;
        snprintf(text, SETTING_TEXT_SIZE, "%f %f %f", (double)c[0], (double)c[1], (double)c[2]);
        break;
    }
    case SETTING_DOUBLE:
        snprintf(text, 64, "%f", *(double *)s->variable);
        break;
    }
}

// Stores the text with the writer of the setting's kind.
static void WriteSetting(const host_setting_t *s, const char *text) {
    switch (s->kind) {
    case SETTING_INT:
    case SETTING_BOOL:
        MT_SetVariableString(s->name, text);
        break;
    case SETTING_FLOAT:
        // Passes the number itself; the printed text serves the caller for its hash.
        MT_SetVariableFloat(s->name, *(float *)s->variable);
        break;
    // Colours and doubles are widened by hand and stored as text. The copy is finished before the
    // lock is taken, so the lock covers just the store call.
    default: {
        char16_t wide[SETTING_TEXT_SIZE];
        int i = 0;
        for (; text[i] && i < SETTING_TEXT_SIZE - 1; i++) {
            wide[i] = (unsigned char)text[i];
        }
        wide[i] = 0;
        Spin_Lock(&settings_lock);
        MT_SetVariable(s->name, wide);
        Spin_Unlock(&settings_lock);
        break;
    }
    }
}

// A setting whose variable this registry has not changed since it last read
// or wrote it takes the store's value when someone else (another module of
// this process, or another window for a value that was absent at load) has
// stored one since. Returns 1 when it did.
static int TakeStoredValue(host_setting_t *s) {
    // Nothing was stored at load, so the mere presence of a variable now means someone else wrote
    // it. There is no earlier stored text to compare with.
    if (s->stored_state == HOST_STORED_ABSENT) {
        if (!MT_VariableExists(s->name)) {
            return 0;
        }
        ReadSetting(s);
        return 1;
    }
    char16_t wide[SETTING_TEXT_SIZE];
    // If the variable can no longer be read, the value held here stands.
    if (!MT_GetVariable(s->name, wide, SETTING_TEXT_SIZE)) {
        return 0;
    }
    char text[SETTING_TEXT_SIZE];
    Narrow(text, wide, SETTING_TEXT_SIZE - 1);
    // The text is the one last read or written here, so there is nothing new to take.
    if (TextHash(text) == s->stored_hash) {
        return 0;
    }
    // Also replaces the remembered hash, so the same foreign value is not taken again at the next
    // save.
    ReadSetting(s);
    return 1;
}

static void SavePaintCursor(void) {
    const char *name = Host_PaintCursorName(host_paint_cursor);
    if (!name) {
        if (Win_ReportAssert("Found a bug at %s @ %i", "cursor", __LINE__) == 0) {
            WIN_STOP();
        }
        name = "Unknown";
    }
    // Room for 15 characters and a terminator. The copy below has no bound of its own and relies
    // on the names in paint_cursor_rows being short.
    char16_t wide[16];
    int i = 0;
    for (; name[i]; i++) {
        wide[i] = (unsigned char)name[i];
    }
    wide[i] = 0;
    Spin_Lock(&settings_lock);
    MT_SetVariable("paint_cursor", wide);
    Spin_Unlock(&settings_lock);
}

void Host_SaveSettings(void) {
    int taken = 0;
    // Groups the writes below, the cursor's included. The loop and the cursor step have no early
    // return, so the matching end call is reached.
    MT_BeginVariableBatch();
    for (host_setting_t *s = host_settings.next; s != &host_settings; s = s->next) {
        if (!KnownKind(s)) {
            continue;
        }
        char text[SETTING_TEXT_SIZE];
        FormatSetting(s, text);
        uint64_t hash = TextHash(text);
        // The hash comparison comes first so that a value changed in this process wins over one
        // stored elsewhere. If export_quality was loaded as 90 and set to 80 here, the hashes
        // differ, the store is not consulted and 80 is written. Left at 90 while another window
        // stored 70, it becomes 70 and is not written.
        if (s->stored_state != HOST_STORED_UNKNOWN && hash == s->stored_hash && TakeStoredValue(s)) {
            taken = 1;
            continue;
        }
        // Unchanged and already stored, so there is nothing to write. A setting that was absent at
        // load and is still absent passes this test, so its default is written and it counts as
        // stored from then on.
        if (s->stored_state == HOST_STORED_TEXT && hash == s->stored_hash) {
            continue;
        }
        WriteSetting(s, text);
        // Recorded after the write, so the next save compares against this text and skips the
        // setting if nothing has changed.
        s->stored_state = HOST_STORED_TEXT;
        s->stored_hash = hash;
    }
    SavePaintCursor();
    MT_EndVariableBatch();
    // A value taken from the store obeys the ranges like a loaded one; what
    // the ranges change is written by the next save.
    if (taken) {
        // If another window stored 150 for export_quality, it is cut to 100 here while the hash
        // still belongs to "150". The next save sees the difference and writes 100.
        EnforceRanges(0);
    }
}

// ---- the paint cursor --------------------------------------------------------------

int32_t Host_PaintCursorId(const char16_t *name) {
    // Case is ignored, so "Brush" in the store finds id 11. A result of 0 means no row matched,
    // and ReadPaintCursor falls back to the default.
    for (int i = 0; i < PAINT_CURSOR_ROWS; i++) {
        if (Str_WideCompareNoCase(name, paint_cursor_rows[i].wide_name) == 0) {
            return paint_cursor_rows[i].id;
        }
    }
    return 0;
}

const char *Host_PaintCursorName(int32_t id) {
    // Returns a pointer into the static table, not to be freed, or null for an id without a row.
    // SavePaintCursor has to handle the null before it copies the name.
    for (int i = 0; i < PAINT_CURSOR_ROWS; i++) {
        if (paint_cursor_rows[i].id == id) {
            return paint_cursor_rows[i].name;
        }
    }
    return nullptr;
}
