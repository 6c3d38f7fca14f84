// The application core: the common context that ties the interface to the
// image engine (the tools, the camera, the view and input modes and the
// frame the engine fills), the tool table and its dispatch, the application
// actions with their availability, the shortcuts, the document and process
// commands, and the two global widget-message hooks. Everything here runs on
// the main thread.
#pragma once

#include <stdint.h>

#include "brush/br_sample.h"
#include "corvella/app/com_action_ids.h"
#include "server/sv_public.h"
#include "utilities/command.h"

struct i_accessor_t;

struct job_t;
struct view_t;
struct widget_t;
struct wg_rect_t;

// ---- camera ---------------------------------------------------------------------

// x and y are the canvas point at the view's centre; zoom is log2 of canvas
// pixels per screen pixel (0 = 100 %, 1 = 50 %, -1 = 200 %); rotation in
// degrees; flips are +1 or -1.
struct camera_t {
    float x, y;
    float zoom;
    float rotation;
    float flip_x, flip_y;
    float aux;
};

// ---- tools ----------------------------------------------------------------------

enum {
    TOOL_NOP = 0,
    TOOL_PAINT = 1,
    TOOL_PIXEL = 2,
    TOOL_ERASER = 3,
    TOOL_SMUDGE = 4,
    TOOL_BUCKET = 5,
    TOOL_PICKER = 6,
    TOOL_RULER = 7,
    TOOL_MOVE = 8,
    TOOL_MAGIC = 9,
    TOOL_LASSO = 10,
    TOOL_RECTANGLE = 11,
    TOOL_GRADIENT = 12,
    TOOL_SLICE = 13,
    TOOL_ZOOM = 14,
    TOOL_ROTATE = 15,
    TOOL_HAND = 16,
    TOOL_EXPORT = 17,
    TOOL_EXPOSE = 18,
    TOOL_BACKGROUND = 19,
    TOOL_CROP = 20,
    TOOL_ADJUST_VALUE = 21,
    TOOL_ADJUST_COLOR_BALANCE = 22,
    TOOL_ADJUST_HUE_SATURATION = 23,
    TOOL_COLORIZE = 24,
    TOOL_ALPHA = 25,
    TOOL_RESIZE = 26,
    TOOL_TRANSFORM = 27,
    TOOL_BRUSH_ANGLE = 28,
    TOOL_BRUSH_SIZE = 29,
};

#define COM_TOOL_COUNT 30

enum {
    TOOLF_LOCK_HISTORY = 0x1,         // undo and redo do nothing while selected
    TOOLF_MODAL = 0x2,                // holds a pending edit of the engine
    TOOLF_PAINTS = 0x4,               // busy while the canvas holds the pointer
    TOOLF_PEN = 0x8,                  // stays when the pen's eraser end comes into use
    TOOLF_NO_ERASER_END = 0x10,       // not selectable with the eraser end in use
    TOOLF_TRANSIENT = 0x20,           // one transient tool after another reports the paint tool
    TOOLF_CLOSES_PANELS = 0x40,       // the ribbon closes transient panels when switching to it
    TOOLF_ALT_PICKS = 0x80,           // Alt alone turns it into the colour picker
    TOOLF_NEEDS_UNLOCKED = 0x100,     // refused while a selected layer is locked
    TOOLF_DOWN_NEEDS_UNLOCKED = 0x200,// a pen down on a locked layer is refused
    TOOLF_ZOOM_LIMIT = 0x400,         // the zoom-out limit is 9 while active
};

// Tool messages. A handler gives the default answer for every message it
// does not answer itself: 1 for TM_ACTIVATE and TM_PEN_DOWN, 3 (the default
// pointer) for TM_CURSOR, 0 otherwise.
enum {
    TM_THINK = 1,           // value = ms since the last frame
    TM_ACTIVATE = 2,        // value = previous tool, arg = flags; 0 refuses
    TM_SECONDARY = 3,       // x, y
    TM_DOUBLE = 4,          // x, y
    TM_CURSOR = 6,          // x, y; p = float* for an angle; answers a cursor id
    TM_DEACTIVATE = 7,      // value = COM_LEAVE_*; answers the fall-back tool
    TM_PEN_DOWN = 8,        // the sample; 0 refuses the stroke
    TM_PEN_MOVE = 9,
    TM_PEN_MOVE_SLOW = 10,  // at most one per 16 ms
    TM_HOVER = 11,
    TM_PEN_UP = 12,
    TM_CANCEL = 13,         // Escape; 1 when consumed
};

#define COM_CURSOR_DEFAULT 3

// How a tool is left (the value of TM_DEACTIVATE and of Com_FallBackTool):
// its edit kept, its edit rolled back, or kept because another tool is
// chosen.
enum {
    COM_LEAVE_KEEP = 0,
    COM_LEAVE_ROLLBACK = 1,
    COM_LEAVE_SWITCH = 3,
};

struct tool_t;
// The sample's position is a canvas point and its time the packet's clock in
// milliseconds; its flags and device are the packet's. A message that is
// not about the pen has a zero sample and its number in value (TM_THINK,
// TM_ACTIVATE, TM_DEACTIVATE).
typedef int32_t (*tool_proc_t)(tool_t *tool, view_t *view, int32_t message, const pen_sample_t *sample, int32_t value,
                               int32_t arg, void *p);

struct tool_t {
    int32_t id;
    int32_t action;            // ACTION_TOOL_FIRST + id
    const char16_t **name;     // the localised text variable
    tool_proc_t handler;
    int32_t flags;             // TOOLF_*
};

// Thirty rows in the order of the interface, then an end row with a null
// name and handler.
extern tool_t com_tools[COM_TOOL_COUNT + 1];

// ---- the common context -----------------------------------------------------------

// The colour picker's working state (read by the view's cursor and the
// picker balloon).
struct com_picker_t {
    float sample[4];        // HSL and opacity of the colour under the pointer
    int32_t has_color;
    int32_t active;         // the picker was the active tool last frame
    int32_t previous_tool;  // where a picker chosen by the override falls back to
};

// The brush-size preview that follows a size change (ease-out over 0.2 s).
struct com_brush_preview_t {
    float progress;
    float last_size;
    float target;
    float size;  // the displayed size
    float opacity;
    float start;
    int32_t pinned;
    widget_t *anchor;
    int32_t offset;
};

// The eraser tool chosen because the pen's eraser end came into use.
struct com_eraser_switch_t {
    int32_t switched;
    int32_t in_use;       // the eraser end in use last frame
    int32_t return_tool;  // the tool to go back to
};

// The frame of the transform and export tools.
struct com_transform_frame_t {
    float center[2];
    float width, height;
    float angle;           // degrees
    float export_rect[4];  // x0, y0, x1, y1
};

// Held-key tool: a tool in effect while the key that chose it stays down.
struct com_held_tool_t {
    int32_t tool;
    int32_t key;
};

// What the ribbon labels and option pages choose for the tools.
struct com_tool_options_t {
    int32_t move_mode;       // 0 move pixels, 1 duplicate pixels, 2 only the selection
    int32_t wand_combine;    // combine modes: 0 replace, 1 add, 2 subtract
    int32_t lasso_combine;
    int32_t rect_combine;
    int32_t lasso_polygon;   // 1: clicks add polygon corners
    int32_t rect_shape;      // 1 ellipse, otherwise rectangle
    int32_t rect_square;     // width and height stay equal
    int32_t rect_center;     // the press point is the centre
    int32_t gradient_shape;  // 0 linear, 1 radial
    int32_t gradient_behavior;  // 0 colour to transparent, 2 eraser
    int32_t ruler_kind;      // 0 straight ruler, 1 ellipse
    int32_t flip_x;          // the transform's mirror toggles, each with its changed flag
    int32_t flip_x_changed;
    int32_t flip_y;
    int32_t flip_y_changed;
    int32_t keep_proportions;  // "Prop.": the resize and transform corners keep the diagonal
};

#define COM_LASSO_POINTS 8192

// The path the lasso and the rectangle selection build, canvas pixels.
struct com_lasso_t {
    int32_t count;
    float x[COM_LASSO_POINTS];
    float y[COM_LASSO_POINTS];
};

// The ruler being dragged with the ruler tool, canvas pixels.
struct com_ruler_drag_t {
    float start[2];
    float end[2];
    int32_t dragging;
};

// The gradient being dragged, canvas pixels.
struct com_gradient_drag_t {
    int32_t dragging;
    float start[2];
    float end[2];
};

struct com_context_t {
    int32_t view_locked;
    float transform_flip[2];
    frame_t frame;  // filled by the engine each frame; all zero once it stops
    int32_t active_tool;    // the tool in effect this frame
    int32_t selected_tool;  // the tool the user chose

    // Debug console variables.
    cvar_t skip_render_view;
    cvar_t skip_render_board;
    cvar_t skip_render_tiles;
    cvar_t skip_render_menu;
    cvar_t skip_render_ribbon;
    cvar_t skip_render_background;
    cvar_t debug_tiles;
    cvar_t debug_sub_canvas;
    cvar_t debug_stroke_points;
    cvar_t mipmap;

    // Camera: what the view shows, what commands aim at, and where the
    // running animation started.
    camera_t camera;
    camera_t target;
    camera_t start;
    float progress;
    float speed;
    float anchor[2];  // a point of the view widget that stays put
    int32_t anchor_set;
    int32_t last_wheel_time;  // ms of the last wheel action on the view
    char16_t value_text[64];  // what that wheel action changed, for the value balloon

    // View and input modes.
    int32_t show_selection_outline;
    int32_t highlight_previous;
    int32_t highlight;  // the selected layers are shown alone
    int32_t tab_held;
    int32_t highlight_pinned;
    uint64_t selected_layers_hash;
    int32_t paint_override;  // COM_OVERRIDE_*
    job_t *screen_pick_job;
    int32_t show_channel;
    int32_t channel;
    int32_t thumbnail_held;  // the layer details' thumbnail holds the press

    // Tool state shared between the tools, the view and the shell.
    com_picker_t picker;
    com_brush_preview_t brush_preview;
    com_eraser_switch_t eraser;
    com_transform_frame_t transform;
    com_held_tool_t held;
    float rotation_compass;  // fade of the rotate tool's compass, 0..1
    // Line-mode words: each paint-like tool keeps its own mode; the main
    // word serves the paint tool and every other tool; Shift puts the
    // straight-line word in effect.
    int32_t line_mode_main;
    int32_t line_mode_pixel;
    int32_t line_mode_eraser;
    int32_t line_mode_smudge;
    int32_t line_mode_straight;
    int32_t *line_mode;  // the word in effect

    // Engine timing, for the shell's status displays.
    int32_t calc_time;  // end of the last frame that only calculated
    int32_t idle_time;  // end of the last frame with any other status
    int32_t view_draws;
    int32_t *upload_frames;  // per atlas tile: the engine frame that last wrote it
    int32_t upload_frame_count;
    int32_t tile_locks;
    int32_t busy;  // Com_IsToolBusy of the last frame
    char16_t caption[1024];
    int32_t caption_formats;  // how often the caption was formatted

    // The tools' options and what the canvas view draws of their drags.
    com_tool_options_t options;
    com_lasso_t lasso;
    com_ruler_drag_t ruler;
    com_gradient_drag_t gradient;
    int32_t crop_rect[4];      // x0, y0, x1, y1
    int32_t export_countdown;  // frames until the export tool falls back; 0: stays
    // Set by the export tool when it shows its area in the middle of the
    // canvas, where its page opens: the page moves the area beside itself.
    int32_t export_area_under_page;
    // The whole-pixel rectangle of the last export (x0, y0, x1, y1), which
    // the slice label offers again as "Previous"; empty until an export.
    int32_t previous_export_rect[4];
    // Partial undo and redo steps of gestures, in hundredths of a step.
    int32_t undo_accumulator;
};

enum {
    COM_OVERRIDE_NONE = 0,
    COM_OVERRIDE_PICK = 1,   // every tool message goes to the picker until pen up
    COM_OVERRIDE_ERASE = 2,  // the brush tools erase
    COM_OVERRIDE_BLUR = 3,   // the brush tools blur
};

extern com_context_t com;

// The paint colour's change that the ribbon's swatch animates: the colour
// before a pick started (HSL), the change's fade (1 when the pick starts)
// and whether a pick still holds it; the ribbon lets go of the hold when it
// switches labels.
struct com_color_change_t {
    float previous[3];
    float fade;
    int32_t hold;
};
extern com_color_change_t com_color_change;

// The colour held when the user first pressed on a colour page, so the
// ribbon can show old and new side by side. The paint tool's pen down, the
// picker and the ribbon end the capture; leaving the colour panel does too.
struct color_compare_t {
    int32_t captured;
    float shown;      // 1 at capture; the ribbon fades it once the capture ends
    float colour[3];  // HSL at the capture
};
extern color_compare_t ui_color_compare;

// The file a console command or an export wrote, offered on the export bar
// by the next frame; empty when none.
#define COM_WRITTEN_FILE_SIZE 261
extern char16_t com_written_file[COM_WRITTEN_FILE_SIZE];

// ---- common context and frame -------------------------------------------------------

void Com_Init(void);
// Unregisters the console variables and frees what Com_Init made, so that
// the next Com_Init starts clean.
void Com_Shutdown(void);
void Com_Frame(int32_t msec);
// The eraser tool while the pen's eraser end is in use, and the tool before
// it once the end is turned back: each frame, and at a press that the view
// has not handed to a tool yet (`at_press`), so that the end that touches
// does its own work from its first packet.
void Com_FollowEraserEnd(int32_t at_press);
// 1 when the engine frame ran, 0 when the engine has failed or stopped.
int32_t Com_UpdateServerFrame(int32_t flags);
// Runs engine frames while `pending` answers non-zero, for at most `limit`
// ms; 1 when the work was done. A stopped or failing engine ends the wait:
// its own failure path takes over.
int32_t Com_RunEngineWhile(int32_t (*pending)(void), int32_t limit, int32_t frame_flags);
// Runs engine frames while an export or a copy samples tiles, for at most
// `limit` ms, sleeping between them while the sampling waits on the storage
// thread; 1 once the sampling is over.
int32_t Com_RunSampling(int32_t limit);
// The line a held stroke would draw (its start and the pointer's last
// canvas point); 0 while no stroke is held.
int32_t Com_GetHeldLine(float start[2], float last[2]);
int32_t Com_LockTileCallback(int32_t image, int32_t x, int32_t y, int32_t width, int32_t height, int32_t *out_pitch,
                             void **out_pixels);
void Com_UnlockTileCallback(int32_t image);
void Com_UpdateWindowTitle(void);
void Com_InvalidatePanels(void);
// Offers a written file on the export bar (paths longer than the slot are
// refused, never cut).
void Com_SetWrittenFile(const char16_t *path);

// ---- tools --------------------------------------------------------------------------

tool_t *Com_GetTool(int32_t id);
// A pen message to the tool in effect.
int32_t Com_SendToolMessage(view_t *view, int32_t message, const pen_sample_t *sample, void *p);
int32_t Com_DispatchToolMessage(view_t *view, int32_t message, const pen_sample_t *sample, int32_t value, int32_t arg,
                                void *p, tool_t *tool);
int32_t Com_SetTool(int32_t id, int32_t flags);
// Leaves the selected tool (how: COM_LEAVE_*) for the one it falls back to.
void Com_FallBackTool(int32_t how);
// Makes change(value) a step of its own beneath the resize tool's open edit,
// which opens again over it with the frame it had; without an open resize
// the change is simply made.
void Com_ChangeBeneathResize(void (*change)(int32_t value), int32_t value);
void Com_UpdateActiveTool(void);
// The same at a press that the view holds but has not handed to a tool yet:
// no stroke has begun, so the tool in effect may still change.
void Com_UpdateActiveToolAtPress(void);
int32_t Com_GetOverrideTool(void);
int32_t Com_PenButtonTool(const int32_t *setting);
void Com_ToolThink(int32_t msec);
void Com_UpdateBalloons(void);
// The default answers of a tool handler.
int32_t Com_NopToolProc(tool_t *tool, view_t *view, int32_t message, const pen_sample_t *sample, int32_t value,
                        int32_t arg, void *p);
// 1 while the main canvas view holds the pointer (a stroke or drag is under way).
int32_t Com_IsCanvasCaptured(void);

#define COM_SET_TOOL_DURING_STROKE 2

// ---- line modes and their guides ----------------------------------------------------

// Room for the texts of Com_FormatRulerAngle and Com_FormatGuideAngleLength.
#define COM_GUIDE_TEXT_SIZE 160

// Chooses a line mode for the tool in effect; a guide that lies outside the
// main view comes into it.
void Com_SetLineMode(int32_t mode);
// The guides of line modes 3, 4 and 5, placed in the main view when they lie
// outside it.
void Com_PlaceRulerGuide(void);
void Com_PlaceLineMode4Guide(void);
void Com_PlaceEllipseGuide(void);
// Turns the ellipse guide about its centre.
void Com_RotateEllipseGuide(float degrees);
// Degrees clockwise on the screen, in [0, 360).
float Com_GetRulerGuideAngle(void);
// The symmetry line's angle as text; the text's width in pixels with its
// margins. A null buffer only measures.
int32_t Com_FormatRulerAngle(char16_t *buffer);
// The angle and length readout of a guide being drawn; its width in pixels
// with its margins. A null buffer only measures.
int32_t Com_FormatGuideAngleLength(char16_t *buffer, float angle, float length);
// The hold test of the painting tools: 1 when the pen rested long enough
// after moving away from the start for the stroke to become a straight line.
int32_t HoldForLineDue(int32_t time, int32_t anchor_time);

// ---- the main window -----------------------------------------------------------------

// The main window's state (0 normal, 1 minimised, 2 maximised, 3 full
// screen; -1 restores) and opacity. The platform's window side sits above
// the core (it runs the core's frame and actions), so start-up hands the
// core these calls; an entry not filled does nothing and reads state 0.
struct com_window_calls_t {
    int (*get_state)(void);
    void (*set_state)(int state);
    void (*set_opacity)(float opacity);
};

extern com_window_calls_t com_window;

// ---- actions ------------------------------------------------------------------------

// The commands the executor runs that have no row of their own in the
// action table, beside the table's own ids (com_action_ids.h).
constexpr int32_t ACTION_FILE_NEW_PAPER_FIRST = 1000005;  // five paper sizes upright, then the same five lying
constexpr int32_t ACTION_FILE_NEW_PAPER_LAST = 1000014;
constexpr int32_t ACTION_GUIDES_LOCK = 1000051;
constexpr int32_t ACTION_GUIDES_DELETE_ALL = 1000052;
constexpr int32_t ACTION_WINDOW_MINIMIZE = 1000053;
constexpr int32_t ACTION_WINDOW_MAXIMIZE = 1000054;
constexpr int32_t ACTION_WINDOW_OPACITY_FIRST = 1000056;
constexpr int32_t ACTION_WINDOW_OPACITY_LAST = 1000067;
constexpr int32_t ACTION_PAGE_LAYER_BACKGROUND = 1000073;
constexpr int32_t ACTION_PAGE_CANVAS_APPEARANCE = 1000074;
constexpr int32_t ACTION_PAGE_CANVAS_UNIT_RES = 1000075;
constexpr int32_t ACTION_PANEL_HISTORY_LIMIT = 1000116;
constexpr int32_t ACTION_PANEL_BRUSH_RESET = 1000137;
constexpr int32_t ACTION_SETTINGS_RIGHT_BUTTON = 1000143;
constexpr int32_t ACTION_SETTINGS_WHEEL_DIAL = 1000144;
constexpr int32_t ACTION_TOGGLE_LEFT_HANDED = 1000147;
constexpr int32_t ACTION_TOGGLE_FLIP_TOOLBAR = 1000148;
constexpr int32_t ACTION_TOGGLE_FLIP_RIBBON = 1000149;
// The tools' actions: this plus the tool's id.
constexpr int32_t ACTION_TOOL_FIRST = 1000150;
constexpr int32_t ACTION_BRUSH_RESET_ALL = 1000203;
constexpr int32_t ACTION_PRESSURE_SIZE = 1000222;
constexpr int32_t ACTION_PRESSURE_FLOW = 1000223;
constexpr int32_t ACTION_PRESSURE_OPACITY = 1000224;
constexpr int32_t ACTION_PRESSURE_INTERIOR = 1000225;
constexpr int32_t ACTION_PRESSURE_BRISTLE = 1000226;
constexpr int32_t ACTION_MARKER_STYLE = 1000227;
constexpr int32_t ACTION_LINEAR_HACK = 1000228;
constexpr int32_t ACTION_RESET_SHORTCUTS = 1000253;
constexpr int32_t ACTION_PANEL_DEBUG_FIRST = 1000254;
constexpr int32_t ACTION_PANEL_DEBUG_LAST = 1000258;

#define COM_ACTION_FIRST ACTION_FILE_NEW_INFINITE
#define COM_ACTION_COUNT 205
#define COM_ACTION_PATH_SIZE 256

struct action_t {
    int32_t id;
    const char *key;
    int32_t value;  // the step of the action
    const char16_t **menu;
    const char16_t **submenu;  // may be null
    const char16_t **item;     // may be null
    char16_t path[COM_ACTION_PATH_SIZE];
    action_t *next;  // in the same bucket of the action hash
};

extern action_t com_actions[COM_ACTION_COUNT + 1];

// The row of an id, or null.
action_t *Com_FindAction(int32_t id);
int32_t Com_IsActionAvailable(int32_t id);
// Runs an available id; the new last action time (non-zero), or 0 when the
// id is not available now.
int32_t Com_ExecuteAction(int32_t id, int32_t value, void *a, void *b, int32_t modifiers, int32_t key);
int32_t Com_RunAction(int32_t id);
// The last action that ran and when it finished (Std_Milliseconds).
extern int32_t com_last_action;
extern int32_t com_last_action_time;
int32_t Com_GetActionValue(int32_t id);
// 1 within 250 ms of the last action (the double-press rules).
int32_t Com_WasActionRecent(void);
// Closes the transient panels and selects the tool.
int32_t Com_PickTool(int32_t tool);
// Runs engine frames while the test answers non-zero, for at most 100 ms;
// 1 when the work was done in that time.
int32_t Com_WaitForWork(int32_t (*test)(void));
// Once the paste's picture is read, makes its layer and leaves the move tool
// chosen, as Edit > Paste does: 0 while it is still read, 1 when pasted,
// -1 when nothing was.
int32_t Com_FinishPaste(void);
// The selected top-level layers from the top, in the engine's merge list
// (sv_merge_layers); one selected layer takes the one below it as its
// partner.
int32_t Com_CollectMergeLayers(void);

// ---- shortcuts and key caps ------------------------------------------------------------

#define IN_KEY_COUNT 117
#define IN_SHORTCUT_TEXT 64
#define IN_DEFAULT_SHORTCUTS 113

enum { IN_SHIFT = 1, IN_CTRL = 2, IN_ALT = 4 };

struct shortcut_t {
    shortcut_t *next, *prev;                // all shortcuts in order
    shortcut_t *key_next, *key_prev;        // bucket (modifiers ^ key) & 0xFF
    shortcut_t *action_next, *action_prev;  // bucket action & 0xFF
    int32_t repeat;  // 1: runs on auto-repeat too
    int32_t modifiers;
    int32_t key;
    int32_t action;  // 0 while unbound
    uint64_t words[2];
    char16_t text[IN_SHORTCUT_TEXT];
};

struct default_shortcut_t {
    int32_t modifiers;
    int32_t key;
    int32_t action;
    int32_t repeat;
};

struct key_cap_t {
    int32_t key;
    const char *identifier;
    const char16_t **cap;   // null: the cap comes from the keyboard layout
    char16_t layout_cap[2];
};

extern shortcut_t in_shortcuts;  // sentinel of the global list
extern const default_shortcut_t in_default_shortcuts[IN_DEFAULT_SHORTCUTS];
extern key_cap_t in_key_caps[];
extern key_cap_t *in_key_cap_index[IN_KEY_COUNT];
// The pair being edited on the settings-shortcuts page.
extern int32_t in_edited_modifiers;
extern int32_t in_edited_key;

void IN_InitKeyNames(void);
char16_t *IN_FormatShortcutText(int32_t modifiers, int32_t key, char16_t *buffer, int32_t size);
void IN_ClearHeldKeys(void);
shortcut_t *IN_FindShortcut(int32_t modifiers, int32_t key);
shortcut_t *IN_AddShortcut(int32_t modifiers, int32_t key);
void IN_RemoveShortcut(shortcut_t *shortcut);
// Binds an entry made by IN_AddShortcut to an action.
void IN_BindShortcut(shortcut_t *shortcut, int32_t action, int32_t repeat);
const default_shortcut_t *IN_FindDefaultShortcut(void);
const char16_t *IN_GetActionShortcutText(int32_t action);
void IN_LoadDefaultShortcuts(void);
void IN_FreeShortcuts(void);
// Whether a shortcut runs on a key message of this state (0 press,
// 1 auto-repeat, 2 release): a binding to key down runs on the press, one
// to key down and repeat also on every repeat, one to key up on the release.
int IN_ShortcutRunsOn(const shortcut_t *s, int32_t state);
// Runs the shortcut of a key message; 1 when one ran.
int32_t IN_RunShortcut(int32_t modifiers, int32_t key, int32_t state);
// The user's bindings in "shortcuts.json" of the Config folder. Loading
// replaces the bindings by the file's when the whole file reads; a damaged
// file leaves the bindings alone, sets in_shortcut_file_damaged and is then
// never written over. Both give 1 when the file was read or written.
extern int32_t in_shortcut_file_damaged;
int IN_ShortcutFilePath(char16_t path[261]);
int IN_LoadShortcutFile(void);
int IN_SaveShortcutFile(void);

// ---- document and process commands -----------------------------------------------------

enum { COM_UNIT_PX = 0, COM_UNIT_IN = 1, COM_UNIT_MM = 2, COM_UNIT_CM = 3 };
// The keyword a new process reads, "px", "in", "mm" or "cm", the same in every
// interface language; empty for any other code. The interface shows units
// with SV_UnitName.
const char16_t *Com_UnitText(int32_t unit);

// The largest side passed to a new process: the engine's canvas limit.
#define COM_MAX_DOCUMENT_SIDE SV_MAX_CANVAS

// The executable that new processes start; empty: the running program.
extern char16_t com_process_executable[4096];

// The recovery file that start-up found, an unsaved document of an earlier
// run that did not end normally; empty when there was none.
#define COM_RECOVERY_PATH_SIZE 4096
extern char16_t com_recovery_path[COM_RECOVERY_PATH_SIZE];
// A note beside an untitled document kept at the end of a session says
// that the run was asked to close rather than crashed: written when the
// session ends, read by the next start's recovery page, and dropped when
// the document is opened again or deleted.
void Com_MarkEndedRun(const char16_t *document);
int32_t Com_WasEndedRun(const char16_t *document);
void Com_ForgetEndedRun(const char16_t *document);

void Com_OpenFileInNewProcess(const char16_t *path);
void Com_StartNewDocumentProcess(int32_t width, int32_t height, int32_t unit, int32_t resolution, const float *hsv,
                                 int32_t transparent);
void Com_StartNewInfiniteProcess(int32_t unit, int32_t resolution, const float *hsv, int32_t transparent);
void Com_StartNewDocumentOfSize(int32_t width, int32_t height, int32_t unit);
void Com_SaveAndWait(const char16_t *path);
void Com_SaveCopyAs(const char16_t *path);
// A document whose file was deleted or moved away while open is saved again
// under its name; 0 when another file has taken that name meanwhile, its
// folder is gone or the copy was refused, and the person must choose one.
int Com_SaveAgain(void);
// 1 when the document's file went away and its own name is free to take it
// back (its folder is still there); `out` (MT_PATH_SIZE units) gets the name.
int Com_LostDocumentCanGoBack(char16_t *out);
// The setting that names where the end of a session kept a document whose
// file had gone away; the next start tells the person and forgets it.
#define COM_KEPT_DOCUMENT_SETTING "kept_document"
extern const char16_t *textKeptWorkTitle;
extern const char16_t *textKeptWork;
// The setting that names work the end of a session could not keep: the
// cause's letter (COM_UNSAVED_*), a colon and the document's path. Written
// as the end begins with work at risk, and again or forgotten once it is
// over; the next start tells the person and forgets it.
#define COM_UNSAVED_WORK_SETTING "unsaved_work"
#define COM_UNSAVED_DISK_FULL 'f'   // the disk took none of the last changes
#define COM_UNSAVED_NO_TIME 't'     // the end had no time left to save them
#define COM_UNSAVED_IN_NO_FILE 'n'  // no file, not even a copy, took the work
#define COM_UNSAVED_PASTE 'p'       // a picture being pasted was still read
// Said at once when the work of a damaged document finds no file of its own
// to go on in, with a Save as.
extern const char16_t *textWorkInNoFileTitle;
extern const char16_t *textWorkInNoFile;
extern const char16_t *textSaveAsTitle;
// Said at the start when the newest save of the document failed its check.
extern const char16_t *textDamagedSaveTitle;
extern const char16_t *textDamagedSave;
extern const char16_t *textRepairedDocumentTitle;
extern const char16_t *textRepairedDocument;
extern const char16_t *textLetGoPartsTitle;
extern const char16_t *textLetGoParts;
extern const char16_t *textLetGoPartsOne;
// Where the save dialog starts: the document's path when it has a name,
// else the program's documents folder with the name the title shows
// ("Untitled") and the document extension. `out` holds MT_PATH_SIZE units.
void Com_SaveDialogStart(char16_t *out);
// Saving into a cloud-synchronised folder waits behind a warning: the path
// is kept here and the warning panel opened; elsewhere it saves at once (a
// copy when `copy`).
#define COM_PENDING_SAVE_PATH 261
extern char16_t com_pending_save_path[COM_PENDING_SAVE_PATH];
void Com_SaveOrWarn(const char16_t *path, int32_t copy);
// Saves under the pending path, a copy when the document has a file name.
void Com_SavePending(void);
// 1 when the path lies in a folder that ~/.dropbox/info.json names.
int32_t Com_IsInCloudFolder(const char16_t *path);
// The folders a client description file names, resolved (at most two);
// a damaged, oversized or strange file names none.
int32_t Com_ReadCloudFolders(const char *info_path, char folders[2][4096]);
void Com_ImportImageAsLayer(const char16_t *path);
void Com_CloseWindow(void);
// 1 while an export to a file is sampled or written.
int32_t Com_IsExporting(void);
// The end of the session (or a signal): ends the program at once, asking
// nothing, and keeps the work as far as the store can commit it in time.
void Com_EndSession(void);
void Com_Quit(void);
void Com_QuitWithError(const char *text);
// 1 when this window shows a new document that was never changed.
int32_t Com_IsUnchangedNewDocument(void);
// 1 while another layer may be added to the current snapshot.
int32_t Com_CanAddLayer(void);

// ---- camera and snapping ------------------------------------------------------------

#define COM_MARGIN 40

float Com_GetMaxZoom(void);
void Com_ZoomToRect(camera_t *camera, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t flags);
// When the rectangle, as the camera shows it after a fit, lies under
// `cover` (window pixels: a page over the canvas), fits it into the wider
// part of the canvas area beside the cover instead.
void Com_ZoomToRectBeside(camera_t *camera, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t flags,
                          const wg_rect_t *cover);
void Com_ZoomOutToShowRect(const int32_t *p0, const int32_t *p1);
int32_t Com_IsRectInView(const int32_t *p0, const int32_t *p1);
void Com_ZoomCameraAt(view_t *view, float zoom, const float *point, int32_t both);
void Com_RotateCameraBy(view_t *view, float degrees);
void Com_PanCameraBy(view_t *view, float dx, float dy);
void Com_AnimateCamera(int32_t ms);
float Com_SnapZoom(float threshold);
float Com_SnapRotation(float threshold);
float Com_SnapRotationTo90(void);
int32_t Com_CanFitOnScreen(void);
int32_t Com_ContentExceedsView(int32_t *min, int32_t *max);
void Com_SetBrushPreviewAnchor(widget_t *widget, int32_t offset);

// ---- what other subsystems change of the common context (com_state) ------------------

void Com_SetViewLocked(int32_t locked);
void Com_SetPaintOverride(int32_t mode);
void Com_SetChannelShown(int32_t shown);
void Com_SetChannel(int32_t channel);
// Frames until the export tool falls back; 0: it stays.
void Com_SetExportCountdown(int32_t frames);
void Com_SetMoveMode(int32_t mode);
// The switches the toolkit's controls show and change: the tool options
// behind the ribbon labels and the view switches of the pages, each by a
// key; a control reads and writes them through these two, never by pointer.
enum : int32_t {
    COM_OPTION_MOVE_MODE,
    COM_OPTION_WAND_COMBINE,
    COM_OPTION_LASSO_COMBINE,
    COM_OPTION_RECT_COMBINE,
    COM_OPTION_LASSO_POLYGON,
    COM_OPTION_RECT_SHAPE,
    COM_OPTION_RECT_SQUARE,
    COM_OPTION_RECT_CENTER,
    COM_OPTION_GRADIENT_SHAPE,
    COM_OPTION_GRADIENT_BEHAVIOR,
    COM_OPTION_RULER_KIND,
    COM_OPTION_FLIP_X,
    COM_OPTION_FLIP_Y,
    COM_OPTION_KEEP_PROPORTIONS,
    COM_OPTION_SHOW_SELECTION_OUTLINE,
    COM_OPTION_SHOW_CHANNEL,
    COM_OPTION_VIEW_LOCKED,
    COM_OPTION_COUNT
};
// 0 for a key outside the list; setting one changes nothing. Setting a
// transform flip to a new value marks it changed for the tool's next think.
int32_t Com_GetOption(int32_t key);
void Com_SetOption(int32_t key, int32_t value);
// The two above for one key, as a control binds them; null outside the list.
const i_accessor_t *Com_OptionAccessor(int32_t key);
// Where the camera moves to.
void Com_SetTargetZoom(float zoom);
void Com_SetTargetRotation(float degrees);
void Com_SetTargetPosition(float x, float y);
// Camera and target at once: no animation.
void Com_SetCamera(const camera_t *camera);
void Com_SetZoomAtOnce(float zoom);
// The brush-size preview leaves its anchor widget; hidden: at once.
void Com_DetachBrushPreview(void);
void Com_HideBrushPreview(void);
void Com_ShowBrushPreviewSize(float size);
// A point of the view widget that stays put while the view zooms.
void Com_SetZoomAnchor(float x, float y);
void Com_ClearZoomAnchor(void);
// What a wheel action on the view changed, for the value balloon.
void Com_ShowWheelValue(const char16_t *text);
void Com_EndWheelValue(void);
void Com_CountViewDraw(void);
// The line mode of the tool in effect, without the guide placement of
// Com_SetLineMode.
void Com_StoreLineMode(int32_t mode);
guide_t *Com_FindNearestGuide(int32_t type, double max, double position, double limit);
double Com_SnapCanvasX(double x);
double Com_SnapCanvasY(double y);
// Wraps an angle into [0, 360) in 2^20 steps per turn.
float Com_WrapAngle(float degrees);

enum {
    COM_FIT_GROW = 1,     // the zoom only grows
    COM_FIT_SHRINK = 2,   // the zoom only shrinks
    COM_FIT_EXACT = 4,    // no snap to whole levels
    COM_FIT_NO_MARGIN = 8,
    COM_FIT_NO_MAGNIFY = 16,
};

// ---- common texts and geometry ----------------------------------------------------------

struct com_quad_edge_t {
    float nx, ny;
    float d;
    int32_t mask;  // 1: nx > 0, 2: ny > 0
};

struct com_gradient_stop_t {
    float values[4];  // position x, y and two further values
    uint8_t color[4];
};

const char *Com_FormatA(const char *format, ...);
char16_t *Com_FormatW(const char16_t *format, ...);
char16_t *Com_ToLowerW(const char16_t *text);
const char16_t *Com_Cat2W(const char16_t *a, const char16_t *b);
const char16_t *Com_Cat3W(const char16_t *a, const char16_t *b, const char16_t *c);
const char16_t *Com_Cat4W(const char16_t *a, const char16_t *b, const char16_t *c, const char16_t *d);
const char16_t *Com_FormatZoomPercent(float zoom, const char16_t *suffix);
const char16_t *Com_GetServerStatusText(void);
// Unicode upper and lower case of one code point.
uint32_t Com_ToUpperChar(uint32_t c);
uint32_t Com_ToLowerChar(uint32_t c);

float Com_GetTransformCorners(float out[8]);
void Com_GetQuadEdges(const float quad[8], com_quad_edge_t out[4]);
void Com_StepTowardStop(com_gradient_stop_t *out, const com_gradient_stop_t *from, const com_gradient_stop_t *to);
void Com_AlignRectToZoom(view_t *view, int32_t rect[4]);
int32_t Com_GetContentBounds(int32_t min[2], int32_t max[2]);
// The document's frame in canvas pixels; 0 on an infinite canvas.
int32_t Com_GetCanvasBounds(int32_t min[2], int32_t max[2]);
int32_t Com_IsToolBusy(void);
void Com_CycleLineHandle(void);

// ---- global widget-message hooks --------------------------------------------------------

int32_t Com_PreMessageHook(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t Com_PostMessageHook(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);

// ---- interface texts of the core ------------------------------------------------------------

extern const char16_t *textUntitled;
extern const char16_t *textLockedLayer;
extern const char16_t *textCantImportFolder;
extern const char16_t *textCantImportPhotoshop;
