// The main window on SDL2 and the pump of its messages.
//
// A window of this program must always be reachable: it names itself
// "CorvellaWindow" before it is mapped, so that other processes find it,
// and it takes the input focus itself where no window manager would give it
// (a bare X server, as the tests run), because canvas input needs focus.
// Without a window manager it also carries out maximise, minimise and full
// screen on its own geometry, so the window states behave the same with or
// without one. When the display goes away the program is told (a destroy
// message) instead of being ended inside the display library.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "sys/sys_display.h"
#include "sys/sys_ending.h"
#include "sys/sys_pen.h"
#include "sys/sys_window.h"
#include "sys/sys_window_local.h"

namespace {

struct posted_t {
    sys_msg_t msg;
    char16_t *text;
    char *path;
    sys_pen_packet_t pen;
    int has_pen;
};

struct window_t {
    SDL_Window *window;
    uint32_t id;
    sys_wndproc_t proc;
    Display *display;     // SDL's connection, for what SDL does not offer
    Window xwindow;
    int wm_checked;
    int wm_present;
    // The states carried out without a window manager.
    int own_maximized;
    int own_minimized;
    int own_fullscreen;
    SDL_Rect normal;      // geometry to go back to
    int display_lost;
    // Messages posted by tests, console commands and the pen layer.
    posted_t *posted;
    int posted_count;
    int posted_capacity;
    // The keys held as of the event being handled. SDL's own table runs
    // ahead: it has taken in every event of the batch, so a quick Ctrl+Z
    // would find Ctrl already up when the Z arrives.
    uint8_t keys_down[SDL_NUM_SCANCODES];
    uint32_t pointer_time;  // server time of the last pointer event
    // A press on the title bar or a border, which SDL has handed to the
    // window manager as a move or a resize; its release not yet seen.
    int frame_press;
    // Frame acknowledgement: the last request taken from the queue, and
    // whether it is still to be answered.
    Atom frame_request;
    Atom frame_done;
    uint32_t request_taken;
    int request_unanswered;
    // While another program's dialog stands over the window, the window
    // still draws and answers the window system, but takes no input.
    int input_refused;
    int end_held;  // the end of the session came meanwhile
};

window_t win;

int HasX11(void) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!win.window || !SDL_GetWindowWMInfo(win.window, &info) || info.subsystem != SDL_SYSWM_X11) {
        return 0;
    }
    win.display = info.info.x11.display;
    win.xwindow = info.info.x11.window;
    return 1;
}

// The display ended under SDL's connection: tell the window procedure
// through the queue instead of letting the display library end the process.
void DisplayLost(Display *, void *) {
    if (!win.display_lost) {
        win.display_lost = 1;
        sys_msg_t m = {};
        m.message = SYS_WM_DESTROY;
        Sys_PostWindowMessage(&m);
    }
}

// Xlib's own handler for a broken connection ends the process; this one
// only says so, and each connection's exit handler decides what follows
// (the connections of this program drop themselves and go on).
int ConnectionBroken(Display *display) {
    fprintf(stderr, "X connection to %s broken (explicit kill or server shutdown).\n", DisplayString(display));
    return 0;
}

SDL_HitTestResult HitTest(SDL_Window *, const SDL_Point *point, void *) {
    int code = SYS_HT_CLIENT;
    if (win.proc) {
        sys_msg_t m = {};
        m.message = SYS_WM_NCHITTEST;
        m.x = point->x;
        m.y = point->y;
        code = (int)win.proc(&m);
    }
    SysEvent_NoteHitTest(code, point->x, point->y);
    switch (code) {
    case SYS_HT_CAPTION:
        return SDL_HITTEST_DRAGGABLE;
    case SYS_HT_TOP:
        return SDL_HITTEST_RESIZE_TOP;
    case SYS_HT_TOPRIGHT:
        return SDL_HITTEST_RESIZE_TOPRIGHT;
    case SYS_HT_RIGHT:
        return SDL_HITTEST_RESIZE_RIGHT;
    case SYS_HT_BOTTOMRIGHT:
        return SDL_HITTEST_RESIZE_BOTTOMRIGHT;
    case SYS_HT_BOTTOM:
        return SDL_HITTEST_RESIZE_BOTTOM;
    case SYS_HT_BOTTOMLEFT:
        return SDL_HITTEST_RESIZE_BOTTOMLEFT;
    case SYS_HT_LEFT:
        return SDL_HITTEST_RESIZE_LEFT;
    case SYS_HT_TOPLEFT:
        return SDL_HITTEST_RESIZE_TOPLEFT;
    default:
        return SDL_HITTEST_NORMAL;
    }
}

void Copy(char *error, int size, const char *text) {
    if (size > 0) {
        snprintf(error, (size_t)size, "%s", text);
    }
}

void PostSize(int kind) {
    sys_msg_t m = {};
    m.message = SYS_WM_SIZE;
    m.a = kind;
    if (kind != SYS_SIZE_MINIMIZED && win.window) {
        SDL_GetWindowSize(win.window, &m.x, &m.y);
    }
    Sys_PostWindowMessage(&m);
}

void SetGeometry(const SDL_Rect &r) {
    SDL_SetWindowPosition(win.window, r.x, r.y);
    SDL_SetWindowSize(win.window, r.w, r.h);
}

void SaveNormal(void) {
    SDL_GetWindowPosition(win.window, &win.normal.x, &win.normal.y);
    SDL_GetWindowSize(win.window, &win.normal.w, &win.normal.h);
}

// The rectangles of the display the window is on.
int WindowDisplayBounds(SDL_Rect *r, int usable) {
    sys_rect_t b;
    int index = Sys_GetMainWindowDisplay();
    if (!(usable ? Sys_GetDisplayUsableBounds(index, &b) : Sys_GetDisplayBounds(index, &b)) || b.width < 1 ||
        b.height < 1) {
        return 0;
    }
    *r = {b.x, b.y, b.width, b.height};
    return 1;
}

void FreePosted(posted_t *p) {
    free(p->text);
    free(p->path);
    p->text = nullptr;
    p->path = nullptr;
}

// The system's pointer events give the server time of the translation SDL
// puts just after them.
int IsPointerEvent(const XEvent &x) {
    return x.type == ButtonPress || x.type == ButtonRelease || x.type == MotionNotify || x.type == EnterNotify ||
           x.type == LeaveNotify;
}

void NotePointerTime(const XEvent &x) {
    if (x.type == ButtonPress || x.type == ButtonRelease) {
        win.pointer_time = (uint32_t)x.xbutton.time;
    } else if (x.type == MotionNotify) {
        win.pointer_time = (uint32_t)x.xmotion.time;
    } else if (x.type == EnterNotify || x.type == LeaveNotify) {
        win.pointer_time = (uint32_t)x.xcrossing.time;
    }
}

// Of the events that SDL hands over raw, only frame requests for the main
// window and its pointer events (for their server time) enter the queue:
// everything else SDL has handled itself, and would only wake an idle
// program.
int KeepFrameRequests(void *, SDL_Event *e) {
    if (e->type != SDL_SYSWMEVENT) {
        return 1;
    }
    if (e->syswm.msg->subsystem != SDL_SYSWM_X11) {
        return 0;
    }
    const XEvent &x = e->syswm.msg->msg.x11.event;
    if (IsPointerEvent(x)) {
        return x.xany.window == win.xwindow;
    }
    return x.type == ClientMessage && x.xclient.window == win.xwindow && x.xclient.format == 32 &&
           win.frame_request != None && x.xclient.message_type == win.frame_request;
}

// Ends a move or resize that SDL asked of the window manager for a press on
// the frame. The manager takes the pointer only once it reads the request;
// a release that came before was ours, and a manager left waiting for it
// would move the window with no button held until the next click. A double
// click takes no move either: a move ending after the window was maximised
// or restored would put back the geometry it started from.
void CancelFrameMove(void) {
    win.frame_press = 0;
    if (!HasX11() || !Sys_HaveWindowManager()) {
        return;
    }
    XEvent e = {};
    e.xclient.type = ClientMessage;
    e.xclient.window = win.xwindow;
    e.xclient.message_type = XInternAtom(win.display, "_NET_WM_MOVERESIZE", False);
    e.xclient.format = 32;
    e.xclient.data.l[2] = 11;  // _NET_WM_MOVERESIZE_CANCEL
    e.xclient.data.l[3] = Button1;
    e.xclient.data.l[4] = 1;  // asked by the application
    XSendEvent(win.display, DefaultRootWindow(win.display), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &e);
    XFlush(win.display);
}

// Where no window manager keeps a maximised window on its screen, the
// window covers the work area as it is after the displays changed, and the
// geometry it goes back to lies inside that area. It runs after the window
// procedure has set the minimum size for the new displays, which would
// otherwise keep the window as tall as the old work area.
void FollowDisplays(void) {
    SDL_Rect area;
    if (Sys_HaveWindowManager() || (!win.own_maximized && !win.own_fullscreen) || !WindowDisplayBounds(&area, 1)) {
        return;
    }
    SDL_Rect &n = win.normal;
    const sys_rect_t work = {area.x, area.y, area.w, area.h};
    int64_t x = n.x, y = n.y, w = n.w, h = n.h;
    Sys_FitRectInto(&work, &x, &y, &w, &h);
    n = {(int)x, (int)y, (int)w, (int)h};
    if (win.own_maximized && !win.own_fullscreen) {
        int x, y, w, h;
        SDL_GetWindowPosition(win.window, &x, &y);
        SDL_GetWindowSize(win.window, &w, &h);
        if (x != area.x || y != area.y || w != area.w || h != area.h) {
            SetGeometry(area);
            PostSize(SYS_SIZE_MAXIMIZED);
        }
    }
}

// What a person does to the window: refused while a dialog is up.
int IsInput(int message) {
    return message == SYS_WM_CLOSE || message == SYS_WM_NCLBUTTONDOWN || message == SYS_WM_NCLBUTTONDBLCLK ||
           (message >= SYS_WM_KEYDOWN && message <= SYS_WM_PEN_PROXIMITY);
}

int Deliver(const sys_msg_t *msg) {
    if (win.input_refused && IsInput(msg->message)) {
        return 1;
    }
    // The end of the session is served once the dialog's wait has returned,
    // not from inside it: the code waiting for the dialog holds the state
    // the end works on.
    if (win.input_refused && msg->message == SYS_WM_ENDSESSION) {
        win.end_held = 1;
        return 1;
    }
    if (win.proc) {
        win.proc(msg);
    }
    return 1;
}

}  // namespace

int SysWindow_CurrentSizeKind(void) {
    int flags = Sys_GetWindowStateFlags();
    return (flags & SYS_WINDOW_MINIMIZED) ? SYS_SIZE_MINIMIZED
           : (flags & SYS_WINDOW_MAXIMIZED) ? SYS_SIZE_MAXIMIZED
                                            : SYS_SIZE_RESTORED;
}

void *Sys_CreateMainWindow(const char *title, int x, int y, int w, int h, sys_wndproc_t proc, char *error,
                           int size) {
    if (win.window) {
        Copy(error, size, "the main window exists already");
        return nullptr;
    }
    // Closing the window is a request the program answers itself; touch
    // comes as touch, never also as a mouse, and the mouse never as touch.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0");
    SDL_SetHint(SDL_HINT_MOUSE_TOUCH_EVENTS, "0");
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    if (!Sys_StartVideo()) {
        Copy(error, size, "no display");
        return nullptr;
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    if (x == SYS_WINDOWPOS_DEFAULT || y == SYS_WINDOWPOS_DEFAULT) {
        // SDL always names a place, the middle of the whole display, which a
        // panel on one side can overlap: the middle of its work area instead.
        sys_rect_t area;
        if (Sys_GetDisplayUsableBounds(0, &area) && area.width > 0 && area.height > 0) {
            x = area.x + (area.width - w) / 2;
            y = area.y + (area.height - h) / 2;
        } else {
            x = y = SDL_WINDOWPOS_CENTERED;
        }
    }
    uint32_t flags = SDL_WINDOW_OPENGL | SDL_WINDOW_BORDERLESS | SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN;
    SDL_Window *window = SDL_CreateWindow(title, x, y, w, h, flags);
    if (!window) {
        Copy(error, size, SDL_GetError());
        return nullptr;
    }
    win.window = window;
    win.id = SDL_GetWindowID(window);
    win.proc = proc;
    win.wm_checked = 0;
    win.own_maximized = win.own_minimized = win.own_fullscreen = 0;
    win.display_lost = 0;
    memset(win.keys_down, 0, sizeof(win.keys_down));
    SysEvent_Reset();
    if (HasX11()) {
        // Other processes look for the program's windows by this class.
        XClassHint hint;
        hint.res_name = (char *)"CorvellaWindow";
        hint.res_class = (char *)"CorvellaWindow";
        XSetClassHint(win.display, win.xwindow, &hint);
        XSetIOErrorHandler(ConnectionBroken);
        XSetIOErrorExitHandler(win.display, DisplayLost, nullptr);
        // A frame request reaches the queue in order with the input sent
        // before it, so the frame that takes it has taken that input too.
        // The system's pointer events come along, so the server time of
        // each pointer event is known (Sys_PointerEventTime).
        win.frame_request = XInternAtom(win.display, "_CORVELLA_FRAME_REQUEST", False);
        win.frame_done = XInternAtom(win.display, "_CORVELLA_FRAME_DONE", False);
        win.request_taken = 0;
        win.request_unanswered = 0;
        SDL_SetEventFilter(KeepFrameRequests, nullptr);
        SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
        XFlush(win.display);
    }
    win.pointer_time = 0;
    win.frame_press = 0;
    SDL_SetWindowHitTest(window, HitTest, nullptr);
    Sys_SetMainWindow(window);
    return window;
}

void Sys_DestroyMainWindow(void) {
    if (!win.window) {
        return;
    }
    Sys_PenUnselect();
    Sys_SetMainWindow(nullptr);
    SDL_EventState(SDL_SYSWMEVENT, SDL_DISABLE);
    SDL_SetEventFilter(nullptr, nullptr);
    win.frame_request = win.frame_done = None;
    win.request_unanswered = 0;
    if (!win.display_lost) {
        SDL_DestroyWindow(win.window);
    }
    win.window = nullptr;
    win.id = 0;
    win.display = nullptr;
    win.xwindow = 0;
    memset(win.keys_down, 0, sizeof(win.keys_down));
}

int Sys_DisplayLost(void) { return win.display_lost; }

int Sys_HaveWindowManager(void) {
    if (!win.wm_checked && HasX11() && !win.display_lost) {
        // A window manager owns the selection WM_Sn of its screen (ICCCM).
        char name[32];
        snprintf(name, sizeof(name), "WM_S%d", DefaultScreen(win.display));
        Atom atom = XInternAtom(win.display, name, False);
        win.wm_present = XGetSelectionOwner(win.display, atom) != None;
        win.wm_checked = 1;
    }
    return win.wm_checked && win.wm_present;
}

int Sys_ShowMainWindow(int maximized) {
    if (!win.window || win.display_lost) {
        return 0;
    }
    win.wm_checked = 0;  // a window manager may have started since
    SDL_ShowWindow(win.window);
    if (maximized) {
        Sys_SetWindowShowState(2);
    }
    Sys_RaiseMainWindow();
    return (SDL_GetWindowFlags(win.window) & SDL_WINDOW_SHOWN) != 0;
}

void Sys_RaiseMainWindow(void) {
    if (!win.window || win.display_lost) {
        return;
    }
    SDL_RaiseWindow(win.window);
    if (!Sys_HaveWindowManager() && (SDL_GetWindowFlags(win.window) & SDL_WINDOW_SHOWN)) {
        // Nobody else gives a window the focus on a bare server.
        SDL_SetWindowInputFocus(win.window);
    }
}

void Sys_TakeBackKeyboard(void) {
    if (!win.window || win.display_lost) {
        return;
    }
    if (HasX11()) {
        XSync(win.display, False);  // every key the server sent so far is read below
    }
    SDL_PumpEvents();
    // Releases stay: a key held across the dialog is let go as usual.
    SDL_FlushEvent(SDL_KEYDOWN);
    SDL_FlushEvent(SDL_TEXTINPUT);
    SDL_FlushEvent(SDL_TEXTEDITING);
    Sys_RaiseMainWindow();
}

uint32_t Sys_PointerEventTime(void) { return win.pointer_time; }

int Sys_TakeFocusForPress(void) {
    if (!win.window || win.display_lost || (SDL_GetWindowFlags(win.window) & SDL_WINDOW_INPUT_FOCUS) ||
        !(SDL_GetWindowFlags(win.window) & SDL_WINDOW_SHOWN) || !HasX11() || Sys_HaveWindowManager()) {
        return 0;
    }
    // Another window that took the focus and closed leaves it to nobody;
    // the focus event is read now, so the press that follows finds the
    // window focused as after a window manager's click.
    SDL_SetWindowInputFocus(win.window);
    XSync(win.display, False);
    SDL_PumpEvents();
    return (SDL_GetWindowFlags(win.window) & SDL_WINDOW_INPUT_FOCUS) != 0;
}

int Sys_GetWindowStateFlags(void) {
    if (!win.window) {
        return 0;
    }
    uint32_t f = SDL_GetWindowFlags(win.window);
    int flags = 0;
    if ((f & SDL_WINDOW_MINIMIZED) || win.own_minimized) {
        flags |= SYS_WINDOW_MINIMIZED;
    }
    if ((f & SDL_WINDOW_MAXIMIZED) || win.own_maximized) {
        flags |= SYS_WINDOW_MAXIMIZED;
    }
    if ((f & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN_DESKTOP || win.own_fullscreen) {
        flags |= SYS_WINDOW_FULLSCREEN;
    }
    if (f & SDL_WINDOW_INPUT_FOCUS) {
        flags |= SYS_WINDOW_FOCUSED;
    }
    if ((f & SDL_WINDOW_SHOWN) && !win.own_minimized) {
        flags |= SYS_WINDOW_VISIBLE;
    }
    return flags;
}

void Sys_SetWindowShowState(int state) {
    if (!win.window || win.display_lost) {
        return;
    }
    if (Sys_HaveWindowManager()) {
        if (state == 1) {
            SDL_MinimizeWindow(win.window);
        } else if (state == 2) {
            SDL_MaximizeWindow(win.window);
        } else {
            SDL_RestoreWindow(win.window);
        }
        return;
    }
    if (state == 1) {
        if (!win.own_minimized) {
            win.own_minimized = 1;
            SDL_HideWindow(win.window);
            PostSize(SYS_SIZE_MINIMIZED);
        }
        return;
    }
    if (win.own_minimized) {
        win.own_minimized = 0;
        SDL_ShowWindow(win.window);
        Sys_RaiseMainWindow();
    }
    if (state == 2 && !win.own_maximized) {
        SDL_Rect area;
        if (WindowDisplayBounds(&area, 1)) {
            SaveNormal();
            win.own_maximized = 1;
            SetGeometry(area);
        }
    } else if (state == 0 && win.own_maximized) {
        win.own_maximized = 0;
        SetGeometry(win.normal);
    }
    PostSize(win.own_maximized ? SYS_SIZE_MAXIMIZED : SYS_SIZE_RESTORED);
}

void Sys_SetWindowFullscreen(int on) {
    if (!win.window || win.display_lost) {
        return;
    }
    if (Sys_HaveWindowManager()) {
        SDL_SetWindowFullscreen(win.window, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
        return;
    }
    if (on && !win.own_fullscreen) {
        SDL_Rect bounds;
        if (WindowDisplayBounds(&bounds, 0)) {
            SaveNormal();
            win.own_fullscreen = 1;
            SetGeometry(bounds);
            SDL_RaiseWindow(win.window);
        }
    } else if (!on && win.own_fullscreen) {
        win.own_fullscreen = 0;
        SetGeometry(win.normal);
    }
}

int Sys_SetWindowOpacity(float opacity) {
    // Sets _NET_WM_WINDOW_OPACITY; a compositor, where one runs, applies it.
    int ok = win.window && !win.display_lost && SDL_SetWindowOpacity(win.window, opacity) == 0;
    if (ok && HasX11()) {
        XSync(win.display, False);  // set when this returns, for every client
    }
    return ok;
}

void Sys_SetWindowMinimumSize(int width, int height) {
    if (win.window && !win.display_lost) {
        SDL_SetWindowMinimumSize(win.window, width > 0 ? width : 1, height > 0 ? height : 1);
    }
}

int Sys_GetWindowRect(int *x, int *y, int *width, int *height) {
    *x = *y = *width = *height = 0;
    if (!win.window || win.display_lost) {
        return 0;
    }
    SDL_GetWindowPosition(win.window, x, y);
    SDL_GetWindowSize(win.window, width, height);
    return 1;
}

void Sys_SetWindowPosition(int x, int y) {
    if (win.window && !win.display_lost) {
        SDL_SetWindowPosition(win.window, x, y);
    }
}

void Sys_SetWindowSize(int width, int height) {
    if (win.window && !win.display_lost) {
        SDL_SetWindowSize(win.window, width, height);
    }
}

void Sys_SetWindowTitle(const char *title) {
    if (win.window && !win.display_lost) {
        SDL_SetWindowTitle(win.window, title);
    }
}

void Sys_SetTextInputRect(int x, int y, int width, int height) {
    SDL_Rect r = {x, y, width, height};
    SDL_SetTextInputRect(&r);
}

int Sys_GetVirtualScreen(int *x, int *y, int *width, int *height) {
    *x = *y = *width = *height = 0;
    int n = Sys_GetDisplayCount();
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0, found = 0;
    for (int i = 0; i < n; i++) {
        sys_rect_t b;
        if (!Sys_GetDisplayBounds(i, &b)) {
            continue;
        }
        SDL_Rect r = {b.x, b.y, b.width, b.height};
        if (!found || r.x < x0) {
            x0 = r.x;
        }
        if (!found || r.y < y0) {
            y0 = r.y;
        }
        if (!found || r.x + r.w > x1) {
            x1 = r.x + r.w;
        }
        if (!found || r.y + r.h > y1) {
            y1 = r.y + r.h;
        }
        found = 1;
    }
    if (found) {
        *x = x0;
        *y = y0;
        *width = x1 - x0;
        *height = y1 - y0;
    }
    return found;
}

// ---- messages ----------------------------------------------------------------

void Sys_SetWindowProcedure(sys_wndproc_t proc) { win.proc = proc; }

int64_t Sys_SendWindowMessage(const sys_msg_t *msg) { return win.proc ? win.proc(msg) : 0; }

void Sys_PostWindowMessage(const sys_msg_t *msg) {
    if (win.posted_count == win.posted_capacity) {
        int capacity = win.posted_capacity ? win.posted_capacity * 2 : 64;
        posted_t *grown = (posted_t *)realloc(win.posted, sizeof(posted_t) * (size_t)capacity);
        if (!grown) {
            return;
        }
        win.posted = grown;
        win.posted_capacity = capacity;
    }
    posted_t *p = &win.posted[win.posted_count];
    memset(p, 0, sizeof(*p));
    p->msg = *msg;
    if (msg->text) {
        size_t n = 0;
        while (msg->text[n]) {
            n++;
        }
        p->text = (char16_t *)malloc((n + 1) * sizeof(char16_t));
        if (!p->text) {
            return;
        }
        memcpy(p->text, msg->text, (n + 1) * sizeof(char16_t));
    }
    if (msg->path) {
        p->path = strdup(msg->path);
        if (!p->path) {
            free(p->text);
            return;
        }
    }
    if (msg->pen) {
        p->pen = *msg->pen;
        p->has_pen = 1;
    }
    win.posted_count++;
}

void Sys_ResetWindowMessages(void) {
    for (int i = 0; i < win.posted_count; i++) {
        FreePosted(&win.posted[i]);
    }
    win.posted_count = 0;
    SysEvent_Reset();
}

int Sys_HasWindowMessage(void) {
    if (win.posted_count > 0 || Sys_PenPending() > 0 || Sys_DisplayChangePending()) {
        return 1;
    }
    if (!win.window || win.display_lost) {
        return 0;
    }
    SDL_PumpEvents();
    return SDL_PeepEvents(nullptr, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0;
}

int Sys_WaitWindowMessage(int timeout_ms) {
    if (Sys_HasWindowMessage()) {
        return 1;
    }
    // After the look above, every connection has handed over everything it
    // had read, so new bytes on their sockets are the only news.
    struct pollfd fds[4];
    int n = 0;
    if (Sys_EndingFd() >= 0) {
        fds[n++] = {Sys_EndingFd(), POLLIN, 0};  // the end is served at once
    }
    if (win.window && !win.display_lost && HasX11()) {
        XFlush(win.display);
        fds[n++] = {ConnectionNumber(win.display), POLLIN, 0};
    }
    int pen_fd = Sys_PenConnectionFd();
    if (pen_fd >= 0) {
        fds[n++] = {pen_fd, POLLIN, 0};
    }
    int display_fd = Sys_DisplayChangeFd();
    if (display_fd >= 0) {
        fds[n++] = {display_fd, POLLIN, 0};
    }
    // A rest that ran out with no new bytes on any connection has nothing
    // for the window system to hand over: only this thread's own posts or
    // the pen's queue can hold a message then.
    if (timeout_ms > 0 && poll(fds, (nfds_t)n, timeout_ms) == 0) {
        return win.posted_count > 0 || Sys_PenPending() > 0;
    }
    return Sys_HasWindowMessage();
}

int Sys_PumpWindowMessages(void) {
    int count = 0;
    sys_msg_t out[SYS_MESSAGES_PER_EVENT];
    if (win.window && !win.display_lost) {
        int width = 0, height = 0;
        SDL_Event e;
        while (!win.display_lost && SDL_PollEvent(&e)) {
            if (e.type == SDL_SYSWMEVENT) {
                const XEvent &x = e.syswm.msg->msg.x11.event;
                if (IsPointerEvent(x)) {
                    NotePointerTime(x);
                    if (x.type == ButtonPress) {
                        win.frame_press = 0;
                    } else if (x.type == ButtonRelease && x.xbutton.button == Button1 && win.frame_press) {
                        CancelFrameMove();
                    }
                } else {
                    // A frame request: no message, and no input that keeps
                    // the program awake.
                    win.request_taken = (uint32_t)x.xclient.data.l[0];
                    win.request_unanswered = 1;
                }
                continue;
            }
            if ((e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) && e.key.windowID == win.id &&
                e.key.keysym.scancode > 0 && e.key.keysym.scancode < SDL_NUM_SCANCODES) {
                win.keys_down[e.key.keysym.scancode] = e.type == SDL_KEYDOWN;
            }
            SDL_GetWindowSize(win.window, &width, &height);
            int n = Sys_TranslateEvent(&e, win.id, width, height, out, SYS_MESSAGES_PER_EVENT);
            if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_HIT_TEST &&
                e.window.windowID == win.id) {
                win.frame_press = 1;
                for (int i = 0; i < n; i++) {
                    if (out[i].message == SYS_WM_NCLBUTTONDBLCLK) {
                        CancelFrameMove();
                    }
                }
            }
            for (int i = 0; i < n; i++) {
                count += Deliver(&out[i]);
            }
            if (e.type == SDL_DROPFILE || e.type == SDL_DROPTEXT) {
                SDL_free(e.drop.file);
            }
            if (!win.window) {
                break;  // the procedure destroyed the window
            }
        }
        int n = Sys_FlushTouchFrame(out, SYS_MESSAGES_PER_EVENT);
        for (int i = 0; i < n; i++) {
            count += Deliver(&out[i]);
        }
    }
    if (Sys_TakeDisplayChange() && win.window && !win.display_lost) {
        sys_msg_t change = {};
        change.message = SYS_WM_DISPLAYCHANGE;
        change.a = 1;
        count += Deliver(&change);
        if (win.window) {
            FollowDisplays();
        }
    }
    count += Sys_PenPump(Deliver);
    // Only what was posted before this point: a procedure that posts while
    // handling a posted message is answered in the next pump.
    posted_t *batch = win.posted;
    int posted = win.posted_count;
    win.posted = nullptr;
    win.posted_count = win.posted_capacity = 0;
    for (int i = 0; i < posted; i++) {
        posted_t *p = &batch[i];
        p->msg.text = p->text;
        p->msg.path = p->path;
        p->msg.pen = p->has_pen ? &p->pen : nullptr;
        count += Deliver(&p->msg);
        FreePosted(p);
    }
    free(batch);
    return count;
}

void Sys_RefuseWindowInput(int refused) {
    win.input_refused = refused;
    if (!refused && win.end_held) {
        win.end_held = 0;
        sys_msg_t end = {};
        end.message = SYS_WM_ENDSESSION;
        Sys_PostWindowMessage(&end);
    }
}

// ---- frame acknowledgement ---------------------------------------------------

void Sys_AcknowledgeFrame(uint32_t frames_rendered) {
    if (!win.request_unanswered || !win.window || win.display_lost || win.frame_done == None) {
        return;
    }
    win.request_unanswered = 0;
    // On the connection that presented the frame, so the property changes
    // after the frame's pixels have reached the server.
    long answer[2] = {(long)win.request_taken, (long)frames_rendered};
    XChangeProperty(win.display, win.xwindow, win.frame_done, XA_CARDINAL, 32, PropModeReplace,
                    (const unsigned char *)answer, 2);
    XFlush(win.display);
}

// ---- keyboard and mouse state ------------------------------------------------

int Sys_IsScancodeDown(int scancode) { return scancode > 0 && scancode < SDL_NUM_SCANCODES && win.keys_down[scancode]; }

int Sys_ScancodeOfKey(int keycode) { return keycode ? (int)SDL_GetScancodeFromKey((SDL_Keycode)keycode) : 0; }

int Sys_IsMouseButtonDown(int button) {
    if (!win.window || win.display_lost) {
        return 0;
    }
    return (SDL_GetMouseState(nullptr, nullptr) & SDL_BUTTON(button)) != 0;
}

int Sys_GetMouseInWindow(int *x, int *y) {
    *x = *y = 0;
    if (!win.window || win.display_lost) {
        return 0;
    }
    // Over the window, the position its own events gave: without a window
    // manager the window's position as SDL keeps it can be stale, and the
    // hover would land on the wrong widget.
    if (SDL_GetMouseFocus() == win.window) {
        SDL_GetMouseState(x, y);
        return 1;
    }
    int gx = 0, gy = 0, wx = 0, wy = 0;
    SDL_GetGlobalMouseState(&gx, &gy);
    SDL_GetWindowPosition(win.window, &wx, &wy);
    *x = gx - wx;
    *y = gy - wy;
    return 1;
}

void Sys_WarpMouse(int x, int y) {
    if (win.window && !win.display_lost) {
        SDL_WarpMouseInWindow(win.window, x, y);
    }
}

// ---- other windows ------------------------------------------------------------

namespace {

// The title of a window: _NET_WM_NAME (UTF-8), else WM_NAME.
void WindowTitle(Display *d, Window w, char *out, size_t size) {
    out[0] = 0;
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) == Success &&
        data && format == 8) {
        snprintf(out, size, "%.*s", (int)count, (const char *)data);
    } else {
        char *name = nullptr;
        if (XFetchName(d, w, &name) && name) {
            snprintf(out, size, "%s", name);
            XFree(name);
        }
    }
    if (data) {
        XFree(data);
    }
}

int ErrorIgnored(Display *, XErrorEvent *) { return 0; }

}  // namespace

int Sys_EnumerateWindows(sys_window_visit_t visit, void *data) {
    const char *name = getenv("DISPLAY");
    Display *d = (name && name[0]) ? XOpenDisplay(name) : nullptr;
    if (!d) {
        return 0;
    }
    // Windows may vanish while they are read; their errors mean nothing here.
    int (*old)(Display *, XErrorEvent *) = XSetErrorHandler(ErrorIgnored);
    Window root = DefaultRootWindow(d);
    Window *list = nullptr;
    unsigned long count = 0;
    int from_query = 0;
    // A window manager lists the managed windows; without one the top-level
    // windows are the root's children.
    Atom client_list = XInternAtom(d, "_NET_CLIENT_LIST", True);
    Atom type = None;
    int format = 0;
    unsigned long after = 0;
    unsigned char *prop = nullptr;
    if (client_list != None &&
        XGetWindowProperty(d, root, client_list, 0, 65536, False, XA_WINDOW, &type, &format, &count, &after, &prop) ==
            Success &&
        prop && format == 32 && count > 0) {
        list = (Window *)prop;
    } else {
        if (prop) {
            XFree(prop);
            prop = nullptr;
        }
        Window root_return, parent;
        unsigned int n = 0;
        if (XQueryTree(d, root, &root_return, &parent, &list, &n)) {
            count = n;
            from_query = 1;
        }
    }
    int visited = 0;
    for (unsigned long i = 0; list && i < count; i++) {
        XClassHint hint = {};
        char title[1024];
        if (!XGetClassHint(d, list[i], &hint)) {
            continue;
        }
        WindowTitle(d, list[i], title, sizeof(title));
        visited++;
        int go_on = visit(data, hint.res_class ? hint.res_class : "", title, (unsigned long)list[i]);
        if (hint.res_name) {
            XFree(hint.res_name);
        }
        if (hint.res_class) {
            XFree(hint.res_class);
        }
        if (!go_on) {
            break;
        }
    }
    if (from_query && list) {
        XFree(list);
    }
    if (prop) {
        XFree(prop);
    }
    XSync(d, False);
    XSetErrorHandler(old);
    XCloseDisplay(d);
    return visited;
}

unsigned long Sys_GetMainWindowId(void) { return win.window && HasX11() ? (unsigned long)win.xwindow : 0; }

#define DOCUMENT_PROPERTY "_CORVELLA_DOCUMENT"

void Sys_SetMainWindowDocument(const char *path) {
    if (!win.window || win.display_lost || !HasX11()) {
        return;
    }
    Atom property = XInternAtom(win.display, DOCUMENT_PROPERTY, False);
    Atom utf8 = XInternAtom(win.display, "UTF8_STRING", False);
    XChangeProperty(win.display, win.xwindow, property, utf8, 8, PropModeReplace, (const unsigned char *)path,
                    (int)strlen(path));
    XFlush(win.display);
}

int Sys_GetWindowDocument(unsigned long id, char *out, int size) {
    out[0] = 0;
    const char *name = getenv("DISPLAY");
    Display *d = (name && name[0]) ? XOpenDisplay(name) : nullptr;
    if (!d || size < 1) {
        if (d) {
            XCloseDisplay(d);
        }
        return 0;
    }
    int (*old)(Display *, XErrorEvent *) = XSetErrorHandler(ErrorIgnored);
    Atom property = XInternAtom(d, DOCUMENT_PROPERTY, True);
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    int found = 0;
    // A path that does not fit is not cut to another file's name.
    if (property != None &&
        XGetWindowProperty(d, (Window)id, property, 0, (long)size / 4 + 1, False, utf8, &type, &format, &count,
                           &after, &data) == Success &&
        data && format == 8 && after == 0 && count > 0 && count < (unsigned long)size) {
        memcpy(out, data, count);
        out[count] = 0;
        found = 1;
    }
    if (data) {
        XFree(data);
    }
    XSync(d, False);
    XSetErrorHandler(old);
    XCloseDisplay(d);
    return found;
}

void Sys_ActivateWindow(unsigned long id) {
    const char *name = getenv("DISPLAY");
    Display *d = (name && name[0]) ? XOpenDisplay(name) : nullptr;
    if (!d) {
        return;
    }
    int (*old)(Display *, XErrorEvent *) = XSetErrorHandler(ErrorIgnored);
    Window root = DefaultRootWindow(d);
    char selection[32];
    snprintf(selection, sizeof(selection), "WM_S%d", DefaultScreen(d));
    if (XGetSelectionOwner(d, XInternAtom(d, selection, False)) != None) {
        // The window manager decides; a request from an application (source 1).
        XEvent e = {};
        e.xclient.type = ClientMessage;
        e.xclient.window = (Window)id;
        e.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = 1;
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    } else {
        XMapRaised(d, (Window)id);
        XSetInputFocus(d, (Window)id, RevertToParent, CurrentTime);
    }
    XSync(d, False);
    XSetErrorHandler(old);
    XCloseDisplay(d);
}

// ---- cursors ----------------------------------------------------------------------

void *Sys_CreateSystemCursor(int kind) {
    static const SDL_SystemCursor kinds[] = {
        SDL_SYSTEM_CURSOR_ARROW,  SDL_SYSTEM_CURSOR_HAND,     SDL_SYSTEM_CURSOR_CROSSHAIR,
        SDL_SYSTEM_CURSOR_IBEAM,  SDL_SYSTEM_CURSOR_SIZEWE,   SDL_SYSTEM_CURSOR_SIZENWSE,
        SDL_SYSTEM_CURSOR_SIZENS, SDL_SYSTEM_CURSOR_SIZENESW, SDL_SYSTEM_CURSOR_SIZEALL,
    };
    if (kind < 0 || kind >= (int)(sizeof(kinds) / sizeof(kinds[0])) || !Sys_StartVideo()) {
        return nullptr;
    }
    return SDL_CreateSystemCursor(kinds[kind]);
}

void *Sys_CreateColorCursor(const uint8_t *rgba, int width, int height, int hot_x, int hot_y) {
    if (!rgba || width <= 0 || height <= 0 || !Sys_StartVideo()) {
        return nullptr;
    }
    SDL_Surface *surface = SDL_CreateRGBSurfaceWithFormatFrom((void *)rgba, width, height, 32, width * 4,
                                                              SDL_PIXELFORMAT_RGBA32);
    if (!surface) {
        return nullptr;
    }
    SDL_Cursor *cursor = SDL_CreateColorCursor(surface, hot_x, hot_y);
    SDL_FreeSurface(surface);
    return cursor;
}

void Sys_SetCursor(void *cursor) {
    // The frame asks for the cursor under the pointer every frame; setting
    // the one already shown would send the server a request each time and
    // wake it for nothing.
    if (cursor && !win.display_lost && SDL_GetCursor() != (SDL_Cursor *)cursor) {
        SDL_SetCursor((SDL_Cursor *)cursor);
    }
}

void Sys_FreeCursor(void *cursor) {
    if (cursor) {
        SDL_FreeCursor((SDL_Cursor *)cursor);
    }
}
