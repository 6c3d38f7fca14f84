// The program's one main window on SDL2, and the messages it delivers.
//
// The window procedure of the platform layer keeps the message table it was
// written for; this layer turns every SDL event (and every packet of the pen
// layer, and every message a test or console command posts) into one of the
// messages below and hands it to the procedure registered with the window.
// A message names no SDL type, so the procedure is driven the same way by
// the display, by tests that have none, and by injected input.
//
// What must never happen: a message for another window reaching the
// procedure, a message whose text is read past its end, or a window left
// without input focus when no window manager will give it one.
#pragma once

#include <stdint.h>

struct sys_pen_packet_t;

enum {
    SYS_WM_NONE = 0,
    SYS_WM_DESTROY,             // the display went away under the window
    SYS_WM_MOVE,                // x, y: client origin on the desktop
    SYS_WM_SIZE,                // x, y: client size; a: SYS_SIZE_*
    SYS_WM_ACTIVATE,            // a: 1 activated, 0 deactivated
    SYS_WM_SETFOCUS,
    SYS_WM_KILLFOCUS,
    SYS_WM_PAINT,
    SYS_WM_CLOSE,               // the user asked the window to close
    SYS_WM_ENDSESSION,          // the session or a signal ends the program
    SYS_WM_DISPLAYCHANGE,       // a: 1 the displays or the work area changed, 0 the window went to
                                // another display
    SYS_WM_DEVICECHANGE,        // input devices came or went
    SYS_WM_NCHITTEST,           // x, y: client point; answer SYS_HT_*
    SYS_WM_NCLBUTTONDOWN,       // a: hit code of the press
    SYS_WM_NCLBUTTONDBLCLK,     // a: hit code of the second press
    SYS_WM_KEYDOWN,             // a: SDL key code, b: SDL scan code, c: 1 auto-repeat
    SYS_WM_KEYUP,               // a, b as above
    SYS_WM_CHAR,                // a: one UTF-16 code unit
    SYS_WM_IME_STARTCOMPOSITION,
    SYS_WM_IME_COMPOSITION,     // text: composition, a: delta start, b: cursor position
    SYS_WM_IME_RESULT,          // text: committed composition
    SYS_WM_APPCOMMAND,          // a: SYS_APPCOMMAND_*
    SYS_WM_DROPFILES,           // path: the dropped file, x, y: drop point
    SYS_WM_POINTERDOWN,         // pointer messages: see sys_pointer_t
    SYS_WM_POINTERUPDATE,
    SYS_WM_POINTERUP,
    SYS_WM_MOUSEWHEEL,          // x, y: client point, a: delta (120 a notch)
    SYS_WM_MOUSEHWHEEL,
    SYS_WM_PEN_PACKET,          // pen: one tablet packet
    SYS_WM_PEN_PROXIMITY,       // a: 1 the pen came into range, 0 it left
    SYS_WM_COUNT
};

// SYS_WM_SIZE kinds.
enum { SYS_SIZE_RESTORED = 0, SYS_SIZE_MINIMIZED = 1, SYS_SIZE_MAXIMIZED = 2 };

// Answers to SYS_WM_NCHITTEST: what a point of the window is.
enum {
    SYS_HT_CLIENT = 0,
    SYS_HT_CAPTION = 1,
    SYS_HT_TOP,
    SYS_HT_TOPRIGHT,
    SYS_HT_RIGHT,
    SYS_HT_BOTTOMRIGHT,
    SYS_HT_BOTTOM,
    SYS_HT_BOTTOMLEFT,
    SYS_HT_LEFT,
    SYS_HT_TOPLEFT,
};

enum {
    SYS_APPCOMMAND_BROWSER_BACKWARD = 1,
    SYS_APPCOMMAND_BROWSER_FORWARD,
    SYS_APPCOMMAND_BROWSER_HOME,
    SYS_APPCOMMAND_UNDO,
    SYS_APPCOMMAND_REDO,
    SYS_APPCOMMAND_CUT,
    SYS_APPCOMMAND_COPY,
    SYS_APPCOMMAND_PASTE,
    SYS_APPCOMMAND_HELP,
};

// Pointer messages carry one contact of a mouse or a finger.
enum { SYS_POINTER_MOUSE = 2, SYS_POINTER_TOUCH = 3 };
// Buttons held, as the pointer messages report them.
enum { SYS_POINTER_FIRST = 1, SYS_POINTER_SECOND = 2, SYS_POINTER_THIRD = 4 };

struct sys_pointer_t {
    int32_t type;      // SYS_POINTER_*
    int32_t id;        // pointer id: 1 for the mouse, the finger's id for touch
    int32_t frame;     // input frame: contacts reported together share it
    int32_t buttons;   // SYS_POINTER_* held after this message
};

struct sys_msg_t {
    int32_t message;   // SYS_WM_*
    int32_t a;
    int32_t b;
    int32_t c;
    int32_t x;
    int32_t y;
    uint32_t time;     // milliseconds of the event
    const char16_t *text;               // zero-terminated; valid during the call
    const char *path;                   // UTF-8 bytes as the system gave them
    sys_pointer_t pointer;              // pointer messages
    const sys_pen_packet_t *pen;        // SYS_WM_PEN_PACKET
};

// The window procedure: the answer of SYS_WM_NCHITTEST is a SYS_HT_* code;
// other answers are not used.
typedef int64_t (*sys_wndproc_t)(const sys_msg_t *msg);

// ---- the window ------------------------------------------------------------

#define SYS_WINDOWPOS_DEFAULT (-0x7FFFFFFF)

// Creates the hidden main window (borderless, resizable, OpenGL 3.3 core),
// named "CorvellaWindow" for the window system, with its client area at x, y
// of size w x h (SYS_WINDOWPOS_DEFAULT lets the system choose the place: the
// middle of the primary display's work area).
// Messages go to `proc`. Returns the SDL_Window, or null with the reason in
// `error` (at most `size` bytes).
void *Sys_CreateMainWindow(const char *title, int x, int y, int w, int h, sys_wndproc_t proc, char *error,
                           int size);
// Destroys the main window; its messages stop.
void Sys_DestroyMainWindow(void);
// 1 once the display went away under the main window.
int Sys_DisplayLost(void);

// Shows the window (maximised when asked), raises it and, when no window
// manager runs, gives it the input focus itself. 1 on success.
int Sys_ShowMainWindow(int maximized);
// 1 when a window manager runs on the display.
int Sys_HaveWindowManager(void);

enum {
    SYS_WINDOW_MINIMIZED = 1,
    SYS_WINDOW_MAXIMIZED = 2,
    SYS_WINDOW_FULLSCREEN = 4,
    SYS_WINDOW_FOCUSED = 8,
    SYS_WINDOW_VISIBLE = 16,
};
int Sys_GetWindowStateFlags(void);
// Restore (0), minimise (1), maximise (2); full screen on or off. Without a
// window manager the window does these itself.
void Sys_SetWindowShowState(int state);
void Sys_SetWindowFullscreen(int on);
// 1 when the display answered; the window system may still refuse
// (opacity needs a compositor).
int Sys_SetWindowOpacity(float opacity);
void Sys_SetWindowMinimumSize(int width, int height);
// Client area in desktop coordinates.
int Sys_GetWindowRect(int *x, int *y, int *width, int *height);
void Sys_SetWindowPosition(int x, int y);
void Sys_SetWindowSize(int width, int height);
void Sys_SetWindowTitle(const char *title);
// Brings the window to the front and asks for the input focus.
void Sys_RaiseMainWindow(void);
// After a dialog of another process: the key presses that reached the main
// window while the dialog was open were meant for the dialog and are
// dropped, and the window is raised and, on a server without a window
// manager, given the keyboard again.
void Sys_TakeBackKeyboard(void);
// While another program's dialog is up: the window's input (keys, pointer,
// pen, drops, the close request) is dropped, as a window behind a modal
// dialog takes none; what keeps it drawn still comes.
void Sys_RefuseWindowInput(int refused);
// A press on the window while nobody gave it the focus: where no window
// manager runs, the window takes the focus now and knows it before the
// press is handled. 1 when it took it.
int Sys_TakeFocusForPress(void);
// The server time of the system pointer event the last pointer message came
// from; the pen layer's events carry the same clock.
uint32_t Sys_PointerEventTime(void);
// The caret for the input method: where its composition and candidate
// windows go, in client pixels.
void Sys_SetTextInputRect(int x, int y, int width, int height);
// Whether typed text may go through the input method's composition. Off,
// a composition that is open is dropped and text arrives as plain
// characters: text input itself stays on, so keys still type.
void Sys_SetImeEnabled(int on);
// The bounding box of every display, in desktop coordinates.
int Sys_GetVirtualScreen(int *x, int *y, int *width, int *height);

// ---- messages ----------------------------------------------------------------

// Delivers every waiting message (display events, pen packets, posted
// messages) to the window procedure; returns how many were delivered.
int Sys_PumpWindowMessages(void);
// 1 when a message waits, without taking it.
int Sys_HasWindowMessage(void);
// Blocks until a message waits or `timeout_ms` have passed; 1 when one
// waits. The thread sleeps in the system meanwhile: nothing is polled.
int Sys_WaitWindowMessage(int timeout_ms);
// Queues a message behind those waiting; its text and pen packet are copied.
// The pump delivers posted messages even without a window (tests).
void Sys_PostWindowMessage(const sys_msg_t *msg);
// Forgets posted messages and the translation state (tests).
void Sys_ResetWindowMessages(void);

// Sends a message to the window procedure at once; 0 without one.
int64_t Sys_SendWindowMessage(const sys_msg_t *msg);
// The window procedure without a window (tests drive the translation).
void Sys_SetWindowProcedure(sys_wndproc_t proc);

// The most messages one event can give (a text of 32 characters).
#define SYS_MESSAGES_PER_EVENT 40

// Turns one SDL event into messages for the window procedure (at most
// `max`); returns how many. Only events of the window `window_id` (whose
// client size is width x height) give messages. `event` is an SDL_Event;
// the texts of the messages live until the next call.
int Sys_TranslateEvent(const void *event, uint32_t window_id, int width, int height, sys_msg_t *out, int max);
// After the events of one pump: when a finger moved, an update of every
// finger still down (contacts of one input frame are reported together),
// and the input frame closes.
int Sys_FlushTouchFrame(sys_msg_t *out, int max);
// The double-click time and distance of the system (milliseconds, pixels).
#define SYS_DOUBLE_CLICK_TIME 500

// ---- frame acknowledgement ---------------------------------------------------
// Another process that drives the window with real input (an end-to-end
// test) learns when the window has taken that input and shown its result:
// it sends the window a client message of type "_CORVELLA_FRAME_REQUEST"
// (format 32, the request's number in its first word) behind its input, and
// the window reads it in order with that input. After the frame that took
// it is on the screen, the window's property "_CORVELLA_FRAME_DONE"
// (CARDINAL, two words) holds the number of the last request taken and how
// many frames the program has rendered, which stays the same while nothing
// on the window changes.

// Publishes the answer when a request was taken since the last call; called
// once a frame, after the frame is presented. Nothing to do, it does nothing.
void Sys_AcknowledgeFrame(uint32_t frames_rendered);

// ---- keyboard and mouse state ------------------------------------------------

// 1 when the key at this SDL scan code is held now.
int Sys_IsScancodeDown(int scancode);
// The SDL scan code of an SDL key code on the present layout (0 for none).
int Sys_ScancodeOfKey(int keycode);
// 1 when this SDL mouse button is held now.
int Sys_IsMouseButtonDown(int button);
// The mouse position in client pixels; 1 when known.
int Sys_GetMouseInWindow(int *x, int *y);
// Moves the mouse cursor to a client point.
void Sys_WarpMouse(int x, int y);

// ---- other windows ------------------------------------------------------------

// Calls `visit` for every top-level window of the display with its class
// (WM_CLASS), its title (UTF-8) and its id, until `visit` returns 0.
// Returns how many windows were visited.
typedef int (*sys_window_visit_t)(void *data, const char *window_class, const char *title, unsigned long id);
int Sys_EnumerateWindows(sys_window_visit_t visit, void *data);
// The id the window system knows the main window by (0 without one).
unsigned long Sys_GetMainWindowId(void);
// Publishes the file the main window shows (an absolute path, UTF-8) on the
// window, so that another process can tell whether this window shows a
// given file by the file itself, not by letters of a title.
void Sys_SetMainWindowDocument(const char *path);
// The file another window of the program published; 0 when it published
// none (or the window is gone).
int Sys_GetWindowDocument(unsigned long id, char *out, int size);
// Brings another top-level window to the front and gives it the input
// focus (through the window manager when one runs).
void Sys_ActivateWindow(unsigned long id);

// ---- cursors ----------------------------------------------------------------------

enum {
    SYS_CURSOR_ARROW,
    SYS_CURSOR_HAND,
    SYS_CURSOR_CROSS,
    SYS_CURSOR_IBEAM,
    SYS_CURSOR_SIZEWE,
    SYS_CURSOR_SIZENWSE,
    SYS_CURSOR_SIZENS,
    SYS_CURSOR_SIZENESW,
    SYS_CURSOR_SIZEALL,
};
// Null when the system has no cursors (no display).
void *Sys_CreateSystemCursor(int kind);
// A cursor from 8-bit RGBA pixels, rows top-down; null when refused.
void *Sys_CreateColorCursor(const uint8_t *rgba, int width, int height, int hot_x, int hot_y);
void Sys_SetCursor(void *cursor);
void Sys_FreeCursor(void *cursor);
