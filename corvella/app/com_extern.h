// What the application core calls of its neighbours: the canvas view (in
// the tree, through its public header), and those not in this tree yet: the
// tool handlers and action effects, the drop-down menus and a few calls of
// the platform's window side. The declarations carry the names, records and
// arguments those modules export; until they land, only test programs
// define them (tests/app/fake_neighbours.cpp). When a neighbour lands, its block here
// becomes an include of its public header. The shell and the panels are
// reached through the shell interface (com_shell.h) instead.
#pragma once

#include <stdint.h>

#include "corvella/app/com_public.h"

struct r_image_t;
struct widget_t;

// ---- canvas view (corvella/view) ---------------------------------------------------

#include "corvella/view/vi_public.h"

// ---- tool handlers, line-mode guides and action effects (corvella/app) ---------------

// Each has the signature of a tool handler (tool_proc_t).
typedef int32_t tool_handler_t(tool_t *tool, view_t *view, int32_t message, float x, float y, float pressure,
                               float tilt_x, float tilt_y, float rotation, int32_t time, int32_t arg, void *p);
tool_handler_t Com_PaintToolProc;
tool_handler_t Com_PixelToolProc;
tool_handler_t Com_BucketToolProc;
tool_handler_t Com_PickerToolProc;
tool_handler_t Com_MoveToolProc;
tool_handler_t Com_MagicToolProc;
tool_handler_t Com_LassoToolProc;
tool_handler_t Com_RectangleToolProc;
tool_handler_t Com_GradientToolProc;
tool_handler_t Com_SliceToolProc;
tool_handler_t Com_RulerToolProc;
tool_handler_t Com_ZoomToolProc;
tool_handler_t Com_RotateToolProc;
tool_handler_t Com_HandToolProc;
tool_handler_t Com_ExportToolProc;
tool_handler_t Com_ExposeToolProc;
tool_handler_t Com_BackgroundToolProc;
tool_handler_t Com_CropToolProc;
tool_handler_t Com_ResizeToolProc;
tool_handler_t Com_AdjustToolProc;
tool_handler_t Com_TransformToolProc;
tool_handler_t Com_BrushGestureToolProc;

// The guides of line modes 3, 4 and 5, placed in the main view when they lie
// outside it.
void Com_PlaceRulerGuide(void);
void Com_PlaceLineMode4Guide(void);
void Com_PlaceEllipseGuide(void);

// The effect of an action that Com_ExecuteAction found available; the last
// action id and time still name the action before it.
void Com_PerformAction(int32_t id, int32_t value, void *a, void *b, int32_t modifiers, int32_t key);

// ---- drop-down menus (corvella/widgets) ----------------------------------------------------

// Requests the destruction of every open menu's widget.
void I_CloseMenus(void);
// The open menus, newest first: each menu's widget and the widget it was
// opened for. Returns how many are open (at most `capacity` are written).
int32_t I_GetOpenMenus(widget_t **menus, widget_t **owners, int32_t capacity);

// ---- platform window side (win/) ------------------------------------------------------------

// The exit request: the main loop ends after the frame in which quit is 1
// and shows a non-empty text in a box titled "Corvella Error".
struct win_quit_t {
    int32_t quit;
    char text[1024];
};
extern win_quit_t win_quit;

// 1 while the main window has the system's input focus.
int32_t Win_IsWindowFocused(void);
// Sets the main window's caption.
void Win_SetWindowTitle(const char16_t *title);
// The character that the key of a key id types in the current keyboard
// layout without modifiers (a Unicode code point), 0 when none.
uint32_t Win_GetKeyCharacter(int32_t key);
// 3 while the pen tablet layer delivers the pen input, else 1.
int32_t Win_GetPointerInputMode(void);
