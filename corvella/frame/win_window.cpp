// The main window and its window procedure.
//
// The window has no frame of the system's: the title bar, its buttons and
// the borders are widgets, and the procedure asks the widget under a point
// what that point is. Every message becomes one of four effects: input
// queued for the toolkit, a widget message sent at once, an application
// action, or a change of the window itself. The placement is kept in the
// settings only while the window is in its normal state, so that a
// maximised or full-screen window never becomes the size it reopens with.
#include "corvella/frame/win_window.h"

#include <math.h>
#include <string.h>

#include "sys/sys.h"
#include "sys/sys_display.h"
#include "sys/sys_gx.h"
#include "sys/sys_dialog.h"
#include "corvella/frame/win_frame.h"
#include "sys/sys_window.h"
#include "utilities/framelog.h"
#include "utilities/mem_heap.h"
#include "utilities/print.h"
#include "utilities/stringz.h"
#include "corvella/frame/win_cursor.h"
#include "corvella/frame/win_extern.h"
#include "corvella/frame/win_init.h"
#include "win/win_keys.h"
#include "win/win_misc.h"
#include "utilities/mt_system.h"
#include "corvella/frame/win_pointer.h"
#include "win/win_screen_async.h"
#include "corvella/frame/win_wintab.h"

// Sizes at 96 dpi.
#define WINDOW_MARGIN 10
#define MIN_TRACK_WIDTH 800
#define MIN_TRACK_HEIGHT 600
#define IME_CARET_WIDTH 1
// A placement setting below this was never saved.
#define NEVER_SAVED (-10000)
#define WINDOW_MAX_DISPLAYS 16

static const char *const message_names[SYS_WM_COUNT] = {
    "WM_NULL",          "WM_DESTROY",       "WM_MOVE",          "WM_SIZE",           "WM_ACTIVATE",
    "WM_SETFOCUS",      "WM_KILLFOCUS",     "WM_PAINT",         "WM_CLOSE",          "WM_ENDSESSION",
    "WM_DISPLAYCHANGE", "WM_DEVICECHANGE",  "WM_NCHITTEST",     "WM_NCLBUTTONDOWN",  "WM_NCLBUTTONDBLCLK",
    "WM_KEYDOWN",       "WM_KEYUP",         "WM_CHAR",          "WM_IME_STARTCOMPOSITION",
    "WM_IME_COMPOSITION", "WM_IME_RESULT",  "WM_APPCOMMAND",    "WM_DROPFILES",      "WM_POINTERDOWN",
    "WM_POINTERUPDATE", "WM_POINTERUP",     "WM_MOUSEWHEEL",    "WM_MOUSEHWHEEL",    "WT_PACKET",
    "WT_PROXIMITY",
};

static int32_t Scaled(int32_t value) { return Metric_Scale(value, win_scale_level); }

// ---- placement ------------------------------------------------------------------

// The smallest the window may be made on a work area `work` pixels across:
// the metric, but never more than the window that opens there by default
// (the work area less a margin on either side), so that a window at its
// default place fits the work area at every interface scale.
static int32_t MinTrack(int32_t metric, int32_t work, int32_t margin) {
    if (work <= 0) {
        return metric;
    }
    int32_t fits = work - 2 * margin > 0 ? work - 2 * margin : work;
    return fits < metric ? fits : metric;
}

win_placement_t Win_PlaceWindow(int32_t saved_x, int32_t saved_y, int32_t saved_w, int32_t saved_h, int other_window,
                                const sys_rect_t *work_areas, int area_count, int scale_level) {
    static const sys_rect_t fallback = {0, 0, 1024, 768};
    if (work_areas == nullptr || area_count < 1) {
        work_areas = &fallback;
        area_count = 1;
    }
    int32_t margin = Metric_Scale(WINDOW_MARGIN, scale_level);
    int64_t x = (int64_t)saved_x - win_window.inset_left;
    int64_t y = (int64_t)saved_y - win_window.inset_top;
    int64_t w = (int64_t)saved_w + win_window.inset_left + win_window.inset_right;
    int64_t h = (int64_t)saved_h + win_window.inset_top + win_window.inset_bottom;
    int saved = !other_window && saved_x >= NEVER_SAVED && saved_y >= NEVER_SAVED && saved_w >= NEVER_SAVED &&
                saved_h >= NEVER_SAVED && w >= 1 && h >= 1;
    const sys_rect_t *area = &work_areas[saved ? Sys_DisplayOfRect(work_areas, area_count, x, y, w, h) : 0];
    // A saved size that the work area cannot hold (a settings file edited by
    // hand, written on other hardware, or a panel that has grown since) is
    // no placement to keep.
    if (!saved || w > area->width || h > area->height) {
        x = (int64_t)area->x + margin;
        y = (int64_t)area->y + margin;
        w = (int64_t)area->width - 2 * margin;
        h = (int64_t)area->height - 2 * margin;
    }
    // The system makes the window no smaller than its minimum; the place is
    // chosen for the size it will have, wholly inside the work area.
    int64_t least_w = MinTrack(Metric_Scale(MIN_TRACK_WIDTH, scale_level), area->width, margin);
    int64_t least_h = MinTrack(Metric_Scale(MIN_TRACK_HEIGHT, scale_level), area->height, margin);
    w = w > least_w ? w : least_w;
    h = h > least_h ? h : least_h;
    Sys_FitRectInto(area, &x, &y, &w, &h);
    win_placement_t p;
    p.x = (int32_t)x;
    p.y = (int32_t)y;
    p.width = (int32_t)w;
    p.height = (int32_t)h;
    if (other_window) {
        // Another window of the program is open: the system places this one.
        p.x = p.y = SYS_WINDOWPOS_DEFAULT;
    }
    return p;
}

static int FindOtherWindow(void *data, const char *window_class, const char *, unsigned long) {
    if (strcmp(window_class, "CorvellaWindow") == 0) {
        *(int *)data = 1;
        return 0;
    }
    return 1;
}

// The work areas of the displays as they are now, the primary one first;
// their number.
static int WorkAreas(sys_rect_t *work) {
    int displays = 0;
    for (int i = 0; i < Sys_GetDisplayCount() && displays < WINDOW_MAX_DISPLAYS; i++) {
        displays += Sys_GetDisplayUsableBounds(i, &work[displays]) && work[displays].width > 0 &&
                    work[displays].height > 0;
    }
    return displays;
}

// After a change of the displays, a window in its normal state is kept
// wholly inside the work area of the display it is on, as a start there
// would open it; the system only keeps a maximised or full-screen window
// on its screen.
static void FitToWorkArea(void) {
    sys_rect_t work[WINDOW_MAX_DISPLAYS];
    int displays = WorkAreas(work);
    int x, y, width, height;
    if (displays < 1 || win_window.fullscreen || Win_GetWindowState() != WIN_STATE_NORMAL ||
        !Sys_GetWindowRect(&x, &y, &width, &height)) {
        return;
    }
    win_placement_t p = Win_PlaceWindow(x, y, width, height, 0, work, displays, win_scale_level);
    int32_t px = p.x + win_window.inset_left, py = p.y + win_window.inset_top;
    int32_t pw = p.width - win_window.inset_left - win_window.inset_right;
    int32_t ph = p.height - win_window.inset_top - win_window.inset_bottom;
    if (pw != width || ph != height) {
        Sys_SetWindowSize(pw, ph);
    }
    if (px != x || py != y) {
        Sys_SetWindowPosition(px, py);
    }
}

static void RootTakesSize(int width, int height) {
    WG_SetRight(win_window.root, 2, width);
    WG_SetBottom(win_window.root, 5, height);
}

static int64_t WindowProcedure(const sys_msg_t *msg) { return Win_WndProc(msg); }

int Win_CreateWindow(void) {
    if (!win_initialised || win_window.handle || win_window.root) {
        ASSERT(0);
        return 1;
    }
    char tag[64];
    Str_Printf(tag, sizeof(tag), "win_window:%i", __LINE__);
    win_window.root = WG_Create(nullptr, tag);
    win_window.root->handler = Win_RootProc;

    int other = 0;
    Sys_EnumerateWindows(FindOtherWindow, &other);
    sys_rect_t work[WINDOW_MAX_DISPLAYS];
    int displays = WorkAreas(work);
    win_placement_t p = Win_PlaceWindow(host_values.corvella_window_x, host_values.corvella_window_y,
                                        host_values.corvella_window_w, host_values.corvella_window_h, other, work,
                                        displays, win_scale_level);

    RootTakesSize(1000, 1000);
    // The window's context uses the driver the start began loading.
    Gx_FinishDriverLoad();
    // Under an address-space limit (a container's, prlimit's) too tight for
    // the renderer, the start ends in words the person can act on; the
    // document is stored already.
    uint64_t room = 0;
    if (Sys_AddressSpaceRoom(&room) && (room < Gx_WindowRoomNeeded() || Gx_DriverMissing())) {
        Print_Printf("Win_CreateWindow: %llu bytes of address space left, the window needs %llu%s\n",
                     (unsigned long long)room, (unsigned long long)Gx_WindowRoomNeeded(),
                     Gx_DriverMissing() ? " (the graphics driver could not load)" : "");
        return 0;
    }
    char error[256];
    win_window.handle = Sys_CreateMainWindow("Corvella", p.x, p.y, p.width, p.height, WindowProcedure, error,
                                             sizeof(error));
    if (!win_window.handle) {
        Print_Printf("SDL_CreateWindow: %s\n", error);
        Win_ReportAssert("SDL_CreateWindow() failed");
        return 1;
    }
    Sys_SetWindowMinimumSize(Win_GetMinTrackWidth(), Win_GetMinTrackHeight());
    int x, y, width, height;
    Sys_GetWindowRect(&x, &y, &width, &height);
    Win_SetClientOrigin(x, y);
    win_window.client_width = width;
    win_window.client_height = height;
    RootTakesSize(width, height);
    R_Init(width, height, win_window.handle);
    win_window.renderer_started = 1;
    // A file dialog of another program leaves the window drawing.
    Sys_SetDialogFrame(Win_DialogFrame);
    return 1;
}

int Win_ShowWindow(int maximized) {
    win_window.shown = 1;
    return Sys_ShowMainWindow(maximized);
}

int32_t Win_RootProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    if (message == MSG_DESTROY && widget == win_window.root) {
        Win_CloseWintabContext();
        Sys_DestroyMainWindow();
        win_window.handle = nullptr;
        win_window.root = nullptr;
        win_window.renderer_started = 0;
        win_window.shown = 0;
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

int Win_GetMinTrackWidth(void) {
    return MinTrack(Scaled(MIN_TRACK_WIDTH), Win_GetWorkAreaWidth(), Scaled(WINDOW_MARGIN));
}

int Win_GetMinTrackHeight(void) {
    return MinTrack(Scaled(MIN_TRACK_HEIGHT), Win_GetWorkAreaHeight(), Scaled(WINDOW_MARGIN));
}

void Win_PlaceImeComposition(void) {
    Sys_SetTextInputRect(win_ime_anchor.x, win_ime_anchor.y, Scaled(IME_CARET_WIDTH), win_ime_anchor.height);
}

// ---- the window procedure -----------------------------------------------------

static int64_t OnSize(const sys_msg_t *m) {
    if (m->a == SYS_SIZE_MINIMIZED || !win_window.renderer_started) {
        return 0;
    }
    win_window.client_width = m->x;
    win_window.client_height = m->y;
    if (!win_window.shown) {
        // Not yet the user's placement: the saved one still decides how
        // the window is shown.
    } else if (m->a == SYS_SIZE_RESTORED && !win_window.fullscreen) {
        // A full-screen window reports its size as restored too; that size
        // is the monitor's and never the one to reopen with.
        host_values.corvella_window_maximized = 0;
        host_values.corvella_window_w = m->x;
        host_values.corvella_window_h = m->y;
        // The place goes with the size: a window sized but never moved
        // (sized from its bottom right corner, or by a command) reopens
        // where it is, not at the place of a window never saved.
        int x, y, width, height;
        if (Win_GetWindowState() == WIN_STATE_NORMAL && Sys_GetWindowRect(&x, &y, &width, &height)) {
            host_values.corvella_window_x = x;
            host_values.corvella_window_y = y;
        }
    } else if (m->a == SYS_SIZE_MAXIMIZED) {
        host_values.corvella_window_maximized = 1;
    }
    if (!win_window.in_size_move) {
        RootTakesSize(m->x, m->y);
        R_Resize(m->x, m->y);
    }
    FrameLog_IgnoreFrame();
    Com_InvalidatePanels();
    return 0;
}

static int64_t OnHitTest(const sys_msg_t *m) {
    win_window.frame_hit = 0;
    widget_t *widget = WG_HitTest(win_window.root, m->x, m->y);
    if (!widget) {
        return SYS_HT_CLIENT;
    }
    int answer = WG_Send(widget, MSG_HITTEST_FRAME, m->x, m->y, nullptr);
    if (answer > 1) {
        win_window.frame_hit = 1;
    }
    return answer >= SYS_HT_CAPTION && answer <= SYS_HT_TOPLEFT ? answer : SYS_HT_CLIENT;
}

static int64_t OnAppCommand(int command) {
    int message = 0;
    switch (command) {
    case SYS_APPCOMMAND_BROWSER_BACKWARD:
    case SYS_APPCOMMAND_UNDO:
        message = MSG_APP_UNDO;
        break;
    case SYS_APPCOMMAND_BROWSER_FORWARD:
    case SYS_APPCOMMAND_REDO:
        message = MSG_APP_REDO;
        break;
    case SYS_APPCOMMAND_CUT:
        message = MSG_APP_CUT;
        break;
    case SYS_APPCOMMAND_COPY:
        message = MSG_APP_COPY;
        break;
    case SYS_APPCOMMAND_PASTE:
        message = MSG_APP_PASTE;
        break;
    case SYS_APPCOMMAND_HELP:
        message = MSG_APP_HELP;
        break;
    case SYS_APPCOMMAND_BROWSER_HOME:
        return 1;
    default:
        return 0;
    }
    WG_Send(win_window.root, message, 0, 0, nullptr);
    return 1;
}

static void OnDropFile(const sys_msg_t *m) {
    FrameLog_Begin("OnDropFiles( win.hwnd, (HDROP)wparam )");
    // A dropped path of any length reaches the root whole: UTF-16 never
    // needs more units than its UTF-8 has bytes.
    int64_t bytes = (int64_t)strlen(m->path);
    char16_t *path = (char16_t *)Mem_Alloc((bytes + 1) * (int64_t)sizeof(char16_t));
    if (path && Str_Utf8ToWide(path, m->path, (int)(bytes + 1)) >= 0) {
        WG_Send(win_window.root, MSG_DROP_FILE, m->x, m->y, path);
    }
    if (path) {
        Mem_Free(path);
    }
    FrameLog_End();
    Sys_RaiseMainWindow();
}

// Keys, characters and input-method text go straight to the keyboard
// target, while the pointer's input waits in the queue for the frame's pump.
// Under load a stroke's release and the shortcut pressed after it come in
// one frame: the key, handled first, found the stroke still running and was
// refused. What came before a key is handled before it.
static void InputBeforeKeys(void) {
    if (wg_input_queue.next != &wg_input_queue) {
        WG_PumpInput();
    }
}

static void LogMessage(const sys_msg_t *m) {
    if (m->message > 0 && m->message < SYS_WM_COUNT) {
        Print_Printfln("Frame %i: %s", win_frame_count, message_names[m->message]);
    } else {
        Print_Printfln("Frame %i: WM(0x%.4x)", win_frame_count, m->message);
    }
}

int64_t Win_WndProc(const sys_msg_t *m) {
    if (!win_initialised || !win_window.handle || !win_window.root) {
        return m->message == SYS_WM_NCHITTEST ? SYS_HT_CLIENT : 0;
    }
    if (win_window.message_log) {
        LogMessage(m);
    }
    switch (m->message) {
    case SYS_WM_DESTROY:
        if (!win_quit.quit) {
            win_quit.quit = 1;
            Sys_MessageBox("Corvella Error", "Corvella received a WM_DESTROY unexpectedly");
        }
        return 0;
    case SYS_WM_MOVE:
        if (win_window.shown && Win_GetWindowState() == WIN_STATE_NORMAL) {
            host_values.corvella_window_x = m->x;
            host_values.corvella_window_y = m->y;
        }
        Win_SetClientOrigin(m->x, m->y);
        Com_InvalidatePanels();
        return 0;
    case SYS_WM_SIZE:
        return OnSize(m);
    case SYS_WM_ACTIVATE:
        if (!m->a) {
            Win_TabletLeftProximity();
            Win_ClearPointerButtons();
        }
        return 0;
    case SYS_WM_SETFOCUS:
        return 0;
    case SYS_WM_KILLFOCUS:
        Com_InvalidatePanels();  // the open menus close with the panels
        return 0;
    case SYS_WM_PAINT:
        Win_Paint(1);
        return 0;
    case SYS_WM_CLOSE:
        Com_RunAction(ACTION_FILE_CLOSE);
        return 0;
    case SYS_WM_ENDSESSION:
        Com_EndSession();
        return 0;
    case SYS_WM_NCHITTEST:
        return OnHitTest(m);
    case SYS_WM_NCLBUTTONDOWN:
        FrameLog_IgnoreFrame();
        Shell_CloseMenus();
        return 0;
    case SYS_WM_NCLBUTTONDBLCLK:
        if (m->a == SYS_HT_CAPTION) {
            Com_RunAction(ACTION_WINDOW_MAXIMIZE);
        }
        return 0;
    case SYS_WM_KEYDOWN:
    case SYS_WM_KEYUP: {
        int32_t key = Win_TranslateKey(m->a, m->b);
        if (key != KEY_NONE) {
            InputBeforeKeys();
            int32_t b = m->message == SYS_WM_KEYUP ? KEY_RELEASE : (m->c ? KEY_REPEAT : KEY_PRESS);
            WG_Send(WG_GetFocus(), MSG_KEY, key, b, nullptr);
        }
        return 0;
    }
    case SYS_WM_CHAR:
        InputBeforeKeys();
        WG_SendChar(m->a);
        return 0;
    case SYS_WM_IME_STARTCOMPOSITION:
        InputBeforeKeys();
        WG_Send(WG_GetFocus(), MSG_IME_START, 0, 0, nullptr);
        Win_PlaceImeComposition();  // the field has just set the anchor
        return 0;
    case SYS_WM_IME_COMPOSITION:
        InputBeforeKeys();
        WG_Send(WG_GetFocus(), MSG_IME_COMPOSE, m->a, m->b, (void *)(m->text ? m->text : u""));
        Win_PlaceImeComposition();
        return 0;
    case SYS_WM_IME_RESULT:
        InputBeforeKeys();
        WG_Send(WG_GetFocus(), MSG_IME_RESULT, 0, 0, (void *)(m->text ? m->text : u""));
        Win_PlaceImeComposition();
        return 0;
    case SYS_WM_APPCOMMAND:
        return OnAppCommand(m->a);
    case SYS_WM_DROPFILES:
        if (m->path) {
            OnDropFile(m);
        }
        return 0;
    case SYS_WM_DEVICECHANGE:
        win_tablet.reload_countdown = 10;
        return 0;
    case SYS_WM_DISPLAYCHANGE:
        // The minimum follows the work area of the display the window is on
        // now; when the displays themselves changed, the window follows the
        // minimum and the work area (a window the user drags onto another
        // display is left to the user).
        Sys_SetWindowMinimumSize(Win_GetMinTrackWidth(), Win_GetMinTrackHeight());
        if (m->a) {
            FitToWorkArea();
        }
        if (win_window.fullscreen) {
            // Cover the monitor as it is now.
            Win_SetWindowState(WIN_STATE_RESTORE);
            Win_SetWindowState(WIN_STATE_FULLSCREEN);
        }
        Win_CloseWintabContext();
        Win_LoadWintabContext();
        return 0;
    case SYS_WM_POINTERDOWN:
    case SYS_WM_POINTERUPDATE:
    case SYS_WM_POINTERUP:
    case SYS_WM_MOUSEWHEEL:
    case SYS_WM_MOUSEHWHEEL:
        return Win_OnPointerMessage(m);
    case SYS_WM_PEN_PACKET:
        if (m->pen) {
            Win_OnWintabPacket(m->pen);
        }
        return 0;
    case SYS_WM_PEN_PROXIMITY:
        Win_OnWintabProximity(m->a);
        return 0;
    default:
        return 0;
    }
}

int Win_PumpMessages(void) { return Sys_PumpWindowMessages(); }

