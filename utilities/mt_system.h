// Small questions to the system that the rest of the program asks by name:
// which system generation runs, how large and dense the screens are, which
// keyboard language is active, whether a touch keyboard covers the screen.
// None of them fails loudly: without an answer they give 0.
#pragma once

#include <stdint.h>

// Language ids of the interface and of the keyboard.
enum {
    LANGUAGE_ENGLISH = 1,
    LANGUAGE_FRENCH = 2,
    LANGUAGE_GERMAN = 3,
    LANGUAGE_CHINESE = 9,
    LANGUAGE_KOREAN = 10,
    LANGUAGE_JAPANESE = 11,
};

// Facts the platform's start-up measures and fixes for the whole run:
// the interface scale level (0 to 4) and the largest width and height over
// all monitors.
extern int32_t win_scale_level;
// Frames run so far: the frame loop raises it once per frame; the brush
// jobs age their priorities by it.
extern int32_t win_frame_count;
extern int32_t win_largest_monitor_width;
extern int32_t win_largest_monitor_height;
// The screen's DPI level once asked (-1 before); tests set it directly.
extern int32_t win_screen_dpi_level;

// 0 older than Windows 7, 1 Windows 7, 2 Windows 8 and 8.1, 3 Windows 10,
// 4 Windows 11 and later: the generation whose code paths the program takes.
int Win_GetOSVersion(void);
// The index of a reported system version (major, minor, build).
int Win_OSVersionIndex(int major, int minor, int build);

// 1 when the mouse cursor lies inside the main window's client area, edges
// included.
int Win_IsCursorInClient(void);

// The screen-size factor for the sizes of the texture and tile caches, from
// the largest monitor and the interface scale level.
int Win_GetTileCacheFactor(void);
int Win_TileCacheFactor(int32_t largest_width, int32_t largest_height, int scale_level);

// The monitor that holds the main window (the primary one when it lies on
// none): its size, its work area and its flags (bit 0: primary). 0 when the
// system cannot say.
int Win_GetMonitorWidth(void);
int Win_GetMonitorHeight(void);
int Win_GetWorkAreaWidth(void);
int Win_GetWorkAreaHeight(void);
int Win_GetMonitorFlags(void);
#define MONITOR_FLAG_PRIMARY 1
// Draws a line of text straight onto the screen, centred in the strip
// between the bottom of the work area and the bottom of the monitor that
// holds the main window (where a task bar stands); 0 when there is no such
// strip or no display. A null text takes the line away again.
int Win_DrawScreenStripText(const char *text);

// 0 to 4 from the screen's logical DPI (below 120, 144, 192, 240, above);
// 0 when the screen cannot be asked.
int Win_GetScreenDpiLevel(void);
int Win_DpiLevel(int horizontal_dpi, int vertical_dpi);

// The language of the active keyboard layout (LANGUAGE_*), English for any
// layout of another language and when the system cannot say.
int Win_GetKeyboardLanguage(void);
// The language of a primary language id (low 10 bits of a layout's language).
int Win_LanguageOfLangId(int language_id);
// The primary language id of a keyboard layout name ("de", "jp"...); 0 when
// it is none the program distinguishes.
int Win_LangIdOfLayout(const char *layout);

// The on-screen keyboard (the desktop's, on the session bus) and the input
// pane it covers: 1 while it shows, its height (0 when it does not show),
// and the wish that it show (1) or hide (0), sent only where it differs from
// what shows. Without the session bus: 0, 0 and nothing.
int Win_IsInputPaneShown(void);
int Win_GetInputPaneHeight(void);
void Win_ShowTouchKeyboard(int show);
// The work area's bottom less the input pane's height, counted from the top
// of the main window's client area: how far down a frame of the window may
// reach. 0 when the window or its monitor cannot be asked.
int Win_GetRoomAboveInputPane(int32_t *room);

// Memory the process may still take, in bytes: what is free on the machine,
// within the room an address-space or cgroup limit leaves; 0 when unknown.
int64_t Win_GetAvailableMemory(void);

// Bytes of physical memory of the machine.
uint64_t Win_GetTotalPhysicalMemory(void);
// Bytes the process may have as a whole: the machine's memory, or less
// under an address-space or cgroup limit (the engine sizes its budget by
// it). *room (when given) is what it may still take, INT64_MAX when no limit
// bounds it.
uint64_t Win_GetUsableMemory(int64_t *room);
