// The main window on a private X server without a window manager: its size,
// name, focus, frame hit codes, the window procedure's table, placement,
// states and opacity.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "corvella/app/com_public.h"
#include "sys/sys.h"
#include "sys/sys_display.h"
#include "sys/sys_window.h"
#include "tests/common/test_env.h"
#include "tests/platform/platform_fixture.h"
#include "win/win_keys.h"
#include "corvella/frame/win_pointer.h"
#include "corvella/frame/win_window.h"
#include "corvella/frame/win_wintab.h"
#include "corvella/frame/win_frame.h"

// Last: Xlib's short macro names clash with the test framework's.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

// Passed through the void pointer of Sys_EnumerateWindows: the caller fills in `id`, and FindOurs
// writes `title` and `found` back on a match. `found` must start at 0, since a search without a
// match writes nothing.
struct class_search_t {
    unsigned long id;
    std::string title;
    int found;
};

// Asks for both the class and the id, so a window of the same class that belongs to another
// process is not taken for ours. `data` is cast unchecked and must point to a class_search_t. The
// match returns 0, every other window 1.
int FindOurs(void *data, const char *window_class, const char *title, unsigned long id) {
    class_search_t *s = (class_search_t *)data;
    if (std::string(window_class) == "CorvellaWindow" && id == s->id) {
        s->found = 1;
        s->title = title;
        return 0;
    }
    return 1;
}

// What the X server says about the window, on a connection of the test.
struct x_view_t {
    // A null name makes Xlib take the server from DISPLAY. The result is null when no connection
    // can be made: the destructor allows for that, but Focus and Opacity need an open display.
    Display *display = XOpenDisplay(nullptr);
    ~x_view_t() {
        if (display) {
            XCloseDisplay(display);
        }
    }
    // Asks the server itself, so the answer does not rest on what the program believes about its
    // own focus. `revert` is there only because the call demands a place for it.
    unsigned long Focus() {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(display, &focus, &revert);
        return focus;
    }
    // _NET_WM_WINDOW_OPACITY, or -1 when the window has none.
    long long Opacity(unsigned long window) {
        Atom atom = XInternAtom(display, "_NET_WM_WINDOW_OPACITY", False);
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char *data = nullptr;
        long long value = -1;
        // The length of 1 counts 32-bit units, and False leaves the property in place. A window
        // without the property, or with one of another type, still gives Success but no items, so
        // the count decides whether there is a value.
        if (XGetWindowProperty(display, window, atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                               &data) == Success &&
            data && count == 1) {
            // Xlib hands 32-bit properties back as an array of long, which is wider than the
            // property on 64-bit systems. The cast through uint32_t drops any sign extension:
            // 0xFFFFFFFF stays 4294967295 and cannot be mistaken for the -1 of a missing property.
            value = (long long)(uint32_t) * (long *)data;
        }
        // Freed whether or not the value was usable, because Xlib may allocate a buffer even when
        // it returns no items.
        if (data) {
            XFree(data);
        }
        return value;
    }
};

class MainWindow : public PlatformWindow {};

TEST_F(MainWindow, OpensAtTheRequestedSizeNamedAndFocused) {
    OpenWindow(100, 120, 900, 650);
    int x, y, w, h;
    ASSERT_TRUE(Sys_GetWindowRect(&x, &y, &w, &h));
    EXPECT_EQ(x, 100);
    EXPECT_EQ(y, 120);
    EXPECT_EQ(w, 900);
    EXPECT_EQ(h, 650);
    EXPECT_EQ(win_window.renderer_started, 1);
    EXPECT_EQ(r_window_width, 900);
    EXPECT_EQ(r_window_height, 650);
    EXPECT_EQ(wg.root, win_window.root);
    EXPECT_EQ(WG_GetWidth(win_window.root), 900);
    EXPECT_EQ(WG_GetHeight(win_window.root), 650);

    // Smaller than the minimum client size (800 x 600 at scale 1) it is not.
    Sys_SetWindowSize(300, 200);
    // The new size comes by way of the X server, so it is polled while messages are pumped. The
    // lambda writes w and h by reference, which lets the failure text show the last size seen.
    ASSERT_TRUE(PumpUntil([&] {
        Sys_GetWindowRect(&x, &y, &w, &h);
        return w == 800 && h == 600;
    })) << w << "x" << h;

    class_search_t search = {Sys_GetMainWindowId(), "", 0};
    Sys_EnumerateWindows(FindOurs, &search);
    EXPECT_EQ(search.found, 1) << "other processes find the window by its class";
    EXPECT_EQ(search.title, "Corvella");

    // Nobody else gives the focus on a server without a window manager.
    EXPECT_EQ(Sys_HaveWindowManager(), 0);
    x_view_t x11;
    ASSERT_NE(x11.display, nullptr);
    EXPECT_EQ(x11.Focus(), Sys_GetMainWindowId());
    EXPECT_EQ(Win_GetWindowState(), WIN_STATE_NORMAL);
}

// Lays out a 640 x 480 frame of widgets inside the larger window, gives each a hit code, and sends
// points through the window procedure. What comes back must follow the code of the widget under
// the point, not the window's own edges.
TEST_F(MainWindow, TheWidgetUnderAPointAnswersTheFrameHitTest) {
    OpenWindow(0, 0, 900, 650);
    widget_t *root = win_window.root;
    // The border codes run clockwise in even numbers: 2 top, 4 right, 6 bottom, 8 left. 1 is the
    // caption and 0 the client area.
    struct {
        int32_t x0, y0, x1, y1, code;
    } parts[] = {
        {0, 0, 640, 4, 2},    // top border
        {636, 4, 640, 476, 4},  // right border
        {0, 476, 640, 480, 6},  // bottom border
        {0, 4, 4, 476, 8},    // left border
        {4, 4, 636, 30, 1},   // caption
        {600, 4, 636, 30, 0}, // a title-bar button: client
        {4, 30, 636, 476, 0}, // the canvas
    };
    // Added in table order, which matters where two overlap: the button at 600..636 lies over the
    // caption, and being added later it must win. The point 610,15 is in both and is expected to
    // be client.
    for (const auto &p : parts) {
        Platform_Answers(Platform_AddWidget(root, p.x0, p.y0, p.x1, p.y1))->hit_frame = p.code;
    }
    // `frame_hit` is 1 for the four borders only; the caption answers SYS_HT_CAPTION yet leaves it
    // 0. The last point, 700,700, is under no widget at all and still counts as client.
    struct {
        int32_t x, y, expected;
        int32_t frame_hit;
    } points[] = {
        {300, 1, SYS_HT_TOP, 1},    {639, 200, SYS_HT_RIGHT, 1}, {300, 478, SYS_HT_BOTTOM, 1},
        {1, 200, SYS_HT_LEFT, 1},   {300, 15, SYS_HT_CAPTION, 0}, {610, 15, SYS_HT_CLIENT, 0},
        {300, 300, SYS_HT_CLIENT, 0}, {700, 700, SYS_HT_CLIENT, 0},
    };
    // The border points come first, so the later ones also show that `frame_hit` goes back to 0
    // and does not stick from the message before.
    for (const auto &p : points) {
        sys_msg_t m = {};
        m.message = SYS_WM_NCHITTEST;
        m.x = p.x;
        m.y = p.y;
        EXPECT_EQ(Sys_SendWindowMessage(&m), p.expected) << p.x << "," << p.y;
        EXPECT_EQ(win_window.frame_hit, p.frame_hit) << p.x << "," << p.y;
    }
    // Every answer above 9 is the client area.
    Platform_Answers(Platform_AddWidget(root, 100, 100, 110, 110))->hit_frame = 42;
    sys_msg_t m = {};
    m.message = SYS_WM_NCHITTEST;
    m.x = m.y = 105;
    EXPECT_EQ(Win_WndProc(&m), SYS_HT_CLIENT);
}

// Runs one message per row through Win_WndProc and compares the widget messages and actions it
// causes, then checks by hand the messages whose effect lies elsewhere: input method texts, menus,
// painting, the tablet and the quit flag.
TEST_F(MainWindow, TheWindowProcedureTable) {
    OpenWindow(10, 10, 900, 650);
    std::string log = TestEnv_Home() + "/messages.txt";
    // Has to be set before the WM_DESTROY at the end of the test, whose log line is read back from
    // this file.
    setenv("CORVELLA_MESSAGE_LOG", log.c_str(), 1);
    widget_t *root = win_window.root;
    widget_t *field = Platform_AddWidget(root, 10, 10, 100, 30);
    wg.window = root;
    // The focus is on the field while the window is the root, so the rows can tell the two routes
    // apart: keys and characters go to the field, application commands to the root.
    ASSERT_EQ(WG_SetFocus(field, 0), 1);
    Win_InitKeyTable();
    // A null `target` means that no widget message may be sent at all, and message, a and b are
    // then not compared. `actions` is compared in every row, so an empty list demands that nothing
    // was performed.
    struct row_t {
        const char *what;
        sys_msg_t msg;
        widget_t *target;       // where a widget message goes, or null
        int32_t message;        // which
        int32_t a, b;
        std::vector<int32_t> actions;
    };
    auto M = [](int32_t message, int32_t a = 0, int32_t b = 0, int32_t c = 0) {
        sys_msg_t m = {};
        m.message = message;
        m.a = a;
        m.b = b;
        m.c = c;
        return m;
    };
    // In the key rows, b of the resulting MSG_KEY tells the phase: 0 for a press, 1 for a repeat
    // (c was 1 in the window message), 2 for a release.
    std::vector<row_t> table = {
        {"close", M(SYS_WM_CLOSE), nullptr, 0, 0, 0, {ACTION_FILE_CLOSE}},
        // The end of the session asks nothing: no close action, no save page.
        {"end of session", M(SYS_WM_ENDSESSION), nullptr, 0, 0, 0, {}},
        {"caption double click", M(SYS_WM_NCLBUTTONDBLCLK, SYS_HT_CAPTION), nullptr, 0, 0, 0,
         {ACTION_WINDOW_MAXIMIZE}},
        {"border double click", M(SYS_WM_NCLBUTTONDBLCLK, SYS_HT_TOP), nullptr, 0, 0, 0, {}},
        {"key press", M(SYS_WM_KEYDOWN, 'a', 4), field, MSG_KEY, KEY_A, 0, {}},
        {"key repeat", M(SYS_WM_KEYDOWN, 'a', 4, 1), field, MSG_KEY, KEY_A, 1, {}},
        {"key release", M(SYS_WM_KEYUP, 'a', 4), field, MSG_KEY, KEY_A, 2, {}},
        {"character", M(SYS_WM_CHAR, 0x20AC), field, MSG_CHAR, 0x20AC, 0, {}},
        {"composition start", M(SYS_WM_IME_STARTCOMPOSITION), field, MSG_IME_START, 0, 0, {}},
        {"undo key", M(SYS_WM_APPCOMMAND, SYS_APPCOMMAND_UNDO), root, MSG_APP_UNDO, 0, 0, {}},
        {"mouse back button", M(SYS_WM_APPCOMMAND, SYS_APPCOMMAND_BROWSER_BACKWARD), root, MSG_APP_UNDO, 0, 0, {}},
        {"redo key", M(SYS_WM_APPCOMMAND, SYS_APPCOMMAND_REDO), root, MSG_APP_REDO, 0, 0, {}},
        {"paste key", M(SYS_WM_APPCOMMAND, SYS_APPCOMMAND_PASTE), root, MSG_APP_PASTE, 0, 0, {}},
        {"help key", M(SYS_WM_APPCOMMAND, SYS_APPCOMMAND_HELP), root, MSG_APP_HELP, 0, 0, {}},
        {"home key", M(SYS_WM_APPCOMMAND, SYS_APPCOMMAND_BROWSER_HOME), nullptr, 0, 0, 0, {}},
        {"a key no widget knows", M(SYS_WM_KEYDOWN, 0x40000046, 70), nullptr, 0, 0, 0, {}},
    };
    // What opening the window queued (the pointer over it) would be handled
    // ahead of the first key.
    Platform_ClearQueue();
    // Each row starts from a cleared record, so it is judged by its own message alone.
    for (const row_t &row : table) {
        platform_messages.clear();
        com_last_action = 0;
        Win_WndProc(&row.msg);
        EXPECT_EQ(Fake_PerformedIds(), row.actions) << row.what;
        if (row.target) {
            // A fatal check, because the lines below index the first element. It also catches a
            // message delivered twice.
            ASSERT_EQ(platform_messages.size(), 1u) << row.what;
            EXPECT_EQ(platform_messages[0].widget, row.target) << row.what;
            EXPECT_EQ(platform_messages[0].message, row.message) << row.what;
            EXPECT_EQ(platform_messages[0].a, row.a) << row.what;
            EXPECT_EQ(platform_messages[0].b, row.b) << row.what;
        } else {
            EXPECT_TRUE(platform_messages.empty()) << row.what;
        }
    }

    // Texts of the input method reach the field.
    platform_messages.clear();
    // M fills only the numbers, so the text is attached afterwards. The 2 in b must come out
    // unchanged as b of MSG_IME_COMPOSE.
    sys_msg_t compose = M(SYS_WM_IME_COMPOSITION, 0, 2);
    compose.text = u"\u304b\u3042";
    Win_WndProc(&compose);
    sys_msg_t result = M(SYS_WM_IME_RESULT);
    result.text = u"\u5bb6";
    Win_WndProc(&result);
    ASSERT_EQ(platform_messages.size(), 2u);
    EXPECT_EQ(platform_messages[0].message, MSG_IME_COMPOSE);
    EXPECT_EQ(platform_messages[0].b, 2);
    EXPECT_EQ(platform_messages[0].text, u"\u304b\u3042");
    EXPECT_EQ(platform_messages[1].message, MSG_IME_RESULT);
    EXPECT_EQ(platform_messages[1].text, u"\u5bb6");

    // Effects on the window and the rest of the program.
    int menus = fake.close_menus, panels = fake.closed_transient;
    Win_WndProc(&compose);  // keeps the counters unchanged
    sys_msg_t kill = M(SYS_WM_KILLFOCUS);
    Win_WndProc(&kill);
    // The counters are compared with their values from before, and they add up: losing the focus
    // makes it one more, the caption press below makes it two.
    EXPECT_EQ(fake.close_menus, menus + 1);
    EXPECT_EQ(fake.closed_transient, panels + 1);
    sys_msg_t press = M(SYS_WM_NCLBUTTONDOWN, SYS_HT_CAPTION);
    Win_WndProc(&press);
    EXPECT_EQ(fake.close_menus, menus + 2);
    int rendered = win_frames_rendered;
    sys_msg_t paint = M(SYS_WM_PAINT);
    Win_WndProc(&paint);
    EXPECT_EQ(win_frames_rendered, rendered + 1);  // drawn although nothing changed
    sys_msg_t device = M(SYS_WM_DEVICECHANGE);
    Win_WndProc(&device);
    EXPECT_EQ(win_tablet.reload_countdown, 10);
    // Both are set to 1 by hand first, so that the zeros expected below can only come from the
    // deactivation, an SYS_WM_ACTIVATE with a of 0.
    win_tablet.in_proximity = 1;
    win_pointer.mouse_first = 1;
    sys_msg_t inactive = M(SYS_WM_ACTIVATE, 0);
    Win_WndProc(&inactive);
    EXPECT_EQ(win_tablet.in_proximity, 0);
    EXPECT_EQ(win_pointer.mouse_first, 0);

    // The window going away under the program ends it with the message (the
    // close rows above asked the real core to end the program: forgotten).
    win_quit.quit = 0;
    sys_msg_t destroy = M(SYS_WM_DESTROY);
    Win_WndProc(&destroy);
    EXPECT_EQ(win_quit.quit, 1);
    EXPECT_NE(TestEnv_ReadFile(log).find("Corvella received a WM_DESTROY unexpectedly"), std::string::npos);
    TestEnv_RestoreMessageLog();
}

// What the person did first is handled first: keys go straight to their
// target and the pointer's input waits for the frame's pump, yet a key (or
// a character) that comes in the frame of a click reaches its target after
// the widget under the click had the press and the release. A shortcut
// pressed right after a stroke found the stroke still running and was
// refused.
TEST_F(MainWindow, AKeyInTheFrameOfAClickComesAfterTheClick) {
    OpenWindow(10, 10, 900, 650);
    widget_t *root = win_window.root;
    // Covers the click at 100,100 while the root keeps the focus. Click and typing thus arrive at
    // different widgets, and the record shows which came first.
    widget_t *canvas = Platform_AddWidget(root, 0, 0, 400, 400);
    wg.window = root;
    ASSERT_EQ(WG_SetFocus(root, 0), 1);
    Win_InitKeyTable();
    auto Mouse = [](int32_t message, int32_t buttons) {
        sys_msg_t m = {};
        m.message = message;
        m.x = m.y = 100;
        m.pointer.type = SYS_POINTER_MOUSE;
        m.pointer.id = m.pointer.frame = 1;
        m.pointer.buttons = buttons;
        return m;
    };
    struct row_t {
        const char *what;
        sys_msg_t typed;
        int32_t message;
    } rows[] = {{"a key", {}, MSG_KEY}, {"a character", {}, MSG_CHAR}};
    rows[0].typed.message = SYS_WM_KEYDOWN;
    rows[0].typed.a = 'n';
    rows[0].typed.b = 17;
    rows[1].typed.message = SYS_WM_CHAR;
    rows[1].typed.a = 'n';
    for (const row_t &row : rows) {
        SCOPED_TRACE(row.what);
        Platform_ClearQueue();
        platform_messages.clear();
        // One frame: the messages pumped, then the queue.
        const sys_msg_t frame[] = {Mouse(SYS_WM_POINTERDOWN, SYS_POINTER_FIRST), Mouse(SYS_WM_POINTERUP, 0), row.typed};
        for (const sys_msg_t &m : frame) {
            Win_WndProc(&m);
        }
        // Handles whatever input is still queued once the window messages are through, as the end
        // of a frame would.
        WG_PumpInput();
        // Reduces the record to the three messages of interest; others that the pointer causes on
        // the way are passed over. A key delivered without waiting for the click would give
        // "typed", "press", "release" here.
        std::vector<std::string> order;
        for (const platform_message_t &m : platform_messages) {
            if (m.widget == canvas && (m.message == MSG_LBUTTON_DOWN || m.message == MSG_LBUTTON_UP)) {
                order.push_back(m.message == MSG_LBUTTON_DOWN ? "press" : "release");
            } else if (m.widget == root && m.message == row.message) {
                order.push_back("typed");
            }
        }
        EXPECT_EQ(order, (std::vector<std::string>{"press", "release", "typed"}));
    }
}

TEST_F(MainWindow, DroppedFilesOfAnyLengthReachTheRoot) {
    OpenWindow(10, 10, 900, 650);
    // 616 bytes of UTF-8 that become 615 UTF-16 units, as the accented letter takes two bytes but
    // one unit. A fixed buffer of a few hundred characters, or a copy byte by byte, would show in
    // the comparison.
    std::string path = "/tmp/" + std::string(300, 'd') + "/caf\xc3\xa9 " + std::string(300, 'f') + ".png";
    std::u16string expected = u"/tmp/" + std::u16string(300, u'd') + u"/caf\u00e9 " + std::u16string(300, u'f') + u".png";
    sys_msg_t m = {};
    m.message = SYS_WM_DROPFILES;
    m.path = path.c_str();
    m.x = 40;
    m.y = 50;
    Sys_PostWindowMessage(&m);
    // Cleared after the post, so the drop has to arrive through the pump below; one recorded
    // during the post itself would be lost and the wait would fail.
    platform_messages.clear();
    ASSERT_TRUE(PumpUntil([] {
        for (const platform_message_t &f : platform_messages) {
            if (f.message == MSG_DROP_FILE) {
                return true;
            }
        }
        return false;
    }));
    for (const platform_message_t &f : platform_messages) {
        if (f.message == MSG_DROP_FILE) {
            EXPECT_EQ(f.widget, win_window.root);
            EXPECT_EQ(f.text, expected);
            EXPECT_EQ(f.a, 40);
            EXPECT_EQ(f.b, 50);
        }
    }
}

TEST_F(MainWindow, PlacementIsKeptInTheNormalStateAndReopensTheSame) {
    OpenWindow(100, 100, 900, 650);
    Sys_SetWindowSize(1000, 720);
    Sys_SetWindowPosition(150, 60);
    // Size and position are two requests and may arrive in separate events, so the wait is for all
    // four stored values together.
    ASSERT_TRUE(PumpUntil([] {
        return host_values.corvella_window_w == 1000 && host_values.corvella_window_h == 720 &&
               host_values.corvella_window_x == 150 && host_values.corvella_window_y == 60;
    }));
    EXPECT_EQ(r_window_width, 1000);
    EXPECT_EQ(r_window_height, 720);
    EXPECT_EQ(WG_GetWidth(win_window.root), 1000);
    EXPECT_EQ(host_values.corvella_window_maximized, 0);

    // Maximised, the window stores only that it is.
    Win_SetWindowState(WIN_STATE_MAXIMIZED);
    ASSERT_TRUE(PumpUntil([] { return host_values.corvella_window_maximized == 1; }));
    EXPECT_EQ(Win_GetWindowState(), WIN_STATE_MAXIMIZED);
    int x, y, w, h;
    Sys_GetWindowRect(&x, &y, &w, &h);
    EXPECT_EQ(w, PLATFORM_SCREEN_WIDTH);
    EXPECT_EQ(h, PLATFORM_SCREEN_HEIGHT);
    // One more round lets late size events arrive. The stored width must still be 1000 after it,
    // not that of the screen.
    Pump();
    EXPECT_EQ(host_values.corvella_window_w, 1000);
    EXPECT_EQ(host_values.corvella_window_x, 150);
    Win_SetWindowState(WIN_STATE_NORMAL);
    ASSERT_TRUE(PumpUntil([] {
        return host_values.corvella_window_maximized == 0 && host_values.corvella_window_w == 1000 &&
               host_values.corvella_window_h == 720 && host_values.corvella_window_x == 150 &&
               host_values.corvella_window_y == 60;
    }));

    // The next start opens the same client rectangle.
    sys_rect_t again = Reopen();
    EXPECT_EQ(again.x, 150);
    EXPECT_EQ(again.y, 60);
    EXPECT_EQ(again.width, 1000);
    EXPECT_EQ(again.height, 720);
}

TEST_F(MainWindow, FullScreenCoversTheMonitorAndReturnsToMaximised) {
    OpenWindow(100, 100, 900, 650);
    // Two states are stacked on the normal one: RESTORE must lead from full screen back to
    // maximised, and NORMAL from there to the 900 x 650 the window was opened with.
    Win_SetWindowState(WIN_STATE_MAXIMIZED);
    Win_SetWindowState(WIN_STATE_FULLSCREEN);
    EXPECT_EQ(Win_GetWindowState(), WIN_STATE_FULLSCREEN);
    int x, y, w, h;
    ASSERT_TRUE(PumpUntil([&] {
        Sys_GetWindowRect(&x, &y, &w, &h);
        return w == PLATFORM_SCREEN_WIDTH && h == PLATFORM_SCREEN_HEIGHT;
    }));
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    Pump();
    EXPECT_EQ(host_values.corvella_window_w, 900) << "the monitor's size is never the one to reopen with";
    Win_SetWindowState(WIN_STATE_RESTORE);
    EXPECT_EQ(Win_GetWindowState(), WIN_STATE_MAXIMIZED);
    Win_SetWindowState(WIN_STATE_NORMAL);
    ASSERT_TRUE(PumpUntil([&] {
        Sys_GetWindowRect(&x, &y, &w, &h);
        return w == 900 && h == 650;
    }));
    EXPECT_EQ(x, 100);

    Win_SetWindowState(WIN_STATE_MINIMIZED);
    EXPECT_EQ(Win_GetWindowState(), WIN_STATE_MINIMIZED);
    Win_SetWindowState(WIN_STATE_NORMAL);
    EXPECT_EQ(Win_GetWindowState(), WIN_STATE_NORMAL);
    EXPECT_TRUE(Sys_GetWindowStateFlags() & SYS_WINDOW_VISIBLE);
    // 7 stands for a state that does not exist: the call must make exactly one report.
    ReportCatcher catcher;
    Win_SetWindowState(7);
    EXPECT_EQ(catcher.Take().size(), 1u);
}

TEST_F(MainWindow, OpacityIsClampedAndSetOnTheWindow) {
    OpenWindow(100, 100, 900, 650);
    x_view_t x11;
    // Values are held between 0.1 and 1. NAN has a row of its own because it compares false with
    // both bounds; it must end at 0.1. The last row shows that the window can turn translucent
    // again after full opacity.
    struct {
        float set;
        float kept;
    } table[] = {{0.5f, 0.5f}, {0.01f, 0.1f}, {NAN, 0.1f}, {7.0f, 1.0f}, {0.9f, 0.9f}};
    for (const auto &row : table) {
        Win_SetWindowOpacity(row.set);
        Pump();
        EXPECT_FLOAT_EQ(win_window.opacity, row.kept);
        long long property = x11.Opacity(Sys_GetMainWindowId());
        if (row.kept < 1.0f) {
            // The alpha is a whole step of 255.
            double alpha = (double)(int)(row.kept * 255.0f) / 255.0;
            // The property spreads 0..1 over 32 bits. For 0.5 the alpha is 127.5 cut to 127, and
            // 127 / 255 is about 0.498; the tolerance is far finer than one step of 255, so an
            // unrounded 0.5 would fail.
            EXPECT_NEAR((double)property / 4294967295.0, alpha, 1e-6) << row.set;
        } else {
            // Full opacity may be expressed either way: no property at all, or one with every bit
            // set.
            EXPECT_TRUE(property == -1 || property == 0xFFFFFFFFll);
        }
    }
}

// No window is opened here. A close request must then perform no action and answer 0, and a hit
// test must answer client although there is no widget to ask.
TEST_F(MainWindow, ProcedureBeforeTheWindowAnswersByDefault) {
    sys_msg_t m = {};
    m.message = SYS_WM_CLOSE;
    com_last_action = 0;
    EXPECT_EQ(Win_WndProc(&m), 0);
    EXPECT_TRUE(Fake_PerformedIds().empty());
    m.message = SYS_WM_NCHITTEST;
    EXPECT_EQ(Win_WndProc(&m), SYS_HT_CLIENT);
}

}  // namespace
