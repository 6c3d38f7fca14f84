// Screens, the pointer and the keyboard layout, as the system reports them.
// Every function answers 0 (nothing found) when there is no display.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct sys_rect_t {
    int x;
    int y;
    int width;
    int height;
};

// Starts SDL's video subsystem once; 1 when it runs. Without a display
// nothing is tried.
int Sys_StartVideo(void);
// Why the last start failed; empty when it did not.
const char *Sys_VideoError(void);
// Ends SDL's video subsystem and SDL itself (at shut-down, after the main
// window is gone); a later Sys_StartVideo starts them again.
void Sys_StopVideo(void);
// Number of displays; display 0 is the primary one.
int Sys_GetDisplayCount(void);
// Whole area and usable area (without panels and docks) of a display in
// desktop coordinates. 1 on success.
int Sys_GetDisplayBounds(int index, sys_rect_t *rect);
int Sys_GetDisplayUsableBounds(int index, sys_rect_t *rect);
// The display a rectangle is on: of `count` areas, the one it covers most,
// else the one nearest to it (the first on a tie); 0 when there are none.
int Sys_DisplayOfRect(const sys_rect_t *areas, int count, int64_t x, int64_t y, int64_t w, int64_t h);
// A rectangle kept wholly inside `area`, as a window is kept inside a
// display's work area: made no larger than the area, then moved as little as
// that takes. In 64 bits, so that a place saved anywhere cannot wrap.
void Sys_FitRectInto(const sys_rect_t *area, int64_t *x, int64_t *y, int64_t *w, int64_t *h);
// A change of the displays (one connected or gone, a new mode, a new
// arrangement) or of the desktop's work area, as the X server tells it
// while the program runs: the connection it comes on, for a wait on its
// socket (-1 when there is none); whether one came that the window has not
// taken yet (reading what the connection has); and the same, taking it.
int Sys_DisplayChangeFd(void);
int Sys_DisplayChangePending(void);
int Sys_TakeDisplayChange(void);
// Logical dots per inch of a display: the desktop's font DPI (Xft.dpi) when
// it is set, else the one the display reports, else the X screen's stated
// resolution. 1 on success.
int Sys_GetDisplayDpi(int index, float *horizontal, float *vertical);

// The program's main window (an SDL_Window), registered by the window code
// when it creates or destroys it; null when there is none.
void Sys_SetMainWindow(void *window);
// The display that holds most of the main window, else 0 (the primary one).
int Sys_GetMainWindowDisplay(void);
// The main window's client area in desktop coordinates. 1 on success.
int Sys_GetMainWindowClientRect(sys_rect_t *rect);
// The mouse cursor in desktop coordinates. 1 on success.
int Sys_GetCursorPosition(int *x, int *y);

// Name of the active keyboard layout of the X display ("us", "de", "jp"...)
// without its variant. 1 on success.
int Sys_GetKeyboardLayout(char *buffer, size_t size);
// The layout of keyboard group `group` from the X server's rules names
// (rules, model, layouts, variants, options; each zero-terminated, the
// layouts a list such as "us,de"); the first layout when the group has none.
int Sys_LayoutOfRulesNames(const char *data, size_t count, int group, char *buffer, size_t size);
