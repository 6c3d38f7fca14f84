/*
 * Builds the world the platform tests run in and takes it down again. Platform_Reset brings the
 * window side, the toolkit and the recorders to their start state; PlatformWindow calls it around
 * each test, and the static world object once more at exit. Messages pass through Recording, set
 * as the toolkit's pre-hook, into platform_messages, while AnsweringProc gives the replies a test
 * has put into a widget's attached data. The display starts on first request and its outcome is
 * kept for the process.
 */
#include "tests/platform/platform_fixture.h"

#include <dlfcn.h>
#include <ftw.h>
#include <link.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "sys/sys.h"
#include "sys/sys_display.h"
#include "sys/sys_osk.h"
#include "sys/sys_window.h"
#include "tests/common/test_env.h"
#include "tests/common/test_x11.h"
#include "utilities/mem_hunk.h"
#include "corvella/frame/win_init.h"
#include "win/win_keys.h"
#include "utilities/mt_variable.h"
#include "corvella/frame/win_pointer.h"
#include "corvella/frame/win_window.h"
#include "corvella/frame/win_wintab.h"
#include "corvella/frame/win_frame.h"

const char16_t *fake_text_hello = u"Hello";
const char16_t *fake_text_cancel = u"Cancel";

const dictionary_t platform_test_dictionary[] = {
    {&fake_text_hello, {{2, u"Bonjour"}, {3, u"Hallo"}, {9, nullptr}, {11, nullptr}, {0, nullptr}}},
    // A second row for the same variable: only consulted when the first
    // has no entry for the language.
    {&fake_text_hello, {{11, u"Konnichiwa"}, {2, u"Salut"}, {0, nullptr}, {0, nullptr}, {0, nullptr}}},
    {&fake_text_cancel, {{3, u"Abbrechen"}, {0, nullptr}, {0, nullptr}, {0, nullptr}, {0, nullptr}}},
    {nullptr, {}},
};

std::vector<int32_t> Fake_PerformedIds(void) {
    std::vector<int32_t> ids;
    if (com_last_action) {
        ids.push_back(com_last_action);
    }
    return ids;
}

namespace {

std::string home;
int display_state;  // 0 not tried, 1 running, -1 failed

// nftw stops at the first non-zero return, so an entry that cannot be removed ends the walk. With
// FTW_DEPTH a folder comes after its contents and is empty by then.
int RemoveEntry(const char *path, const struct stat *, int, struct FTW *) { return remove(path); }

// Stopping SDL unloads the GL driver; the blocks it keeps for the process
// would then lose the globals that point at them and look like our leaks.
// Every library loaded now stays mapped until the process ends.
int PinLibrary(struct dl_phdr_info *info, size_t, void *) {
    // The main program is reported with an empty name and needs no pinning. RTLD_NOLOAD loads
    // nothing new; it lets RTLD_NODELETE be added to a library already mapped.
    if (info->dlpi_name && info->dlpi_name[0]) {
        dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }
    return 0;
}

struct world_t {
    // The order matters: the renderer stops while its window and the X server still exist, the
    // libraries are pinned before SDL unloads them, and the server ends after its last client
    // here.
    ~world_t() {
        Platform_Reset();
        dl_iterate_phdr(PinLibrary, nullptr);
        Sys_StopVideo();
        if (display_state == 1) {
            TestX11_StopXvfb();
        }
        if (!home.empty()) {
            nftw(home.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
        }
    }
} world;

int32_t Recording(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    switch (message) {
    case MSG_ACCEPT_POINT:
    case MSG_CHILD_POINT:
    case MSG_WIDTH_CHANGED:
    case MSG_HEIGHT_CHANGED:
        return 1;
    }
    std::u16string text;
    if (p && (message == MSG_IME_COMPOSE || message == MSG_IME_RESULT || message == MSG_DROP_FILE)) {
        text = (const char16_t *)p;
    }
    platform_messages.push_back({widget, message, a, b, text});
    return 1;
}

int32_t AnsweringProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    platform_answers_t *answers = Platform_Answers(widget);
    if (message == MSG_HITTEST_FRAME) {
        return answers->hit_frame;
    }
    // Just the angle is filled in here; the query still goes on to WG_DefaultProc, whose return
    // value is the answer.
    if (message == MSG_GET_CURSOR && p) {
        *(float *)p = answers->cursor_angle;
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

}  // namespace

std::vector<platform_message_t> platform_messages;

widget_t *Platform_AddWidget(widget_t *parent, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    widget_t *w = I_CreateWidget(parent, "platform_test_widget", AnsweringProc);
    platform_answers_t *answers = (platform_answers_t *)I_AttachData(w, sizeof(platform_answers_t));
    answers->widget = w;
    WG_SetLeft(w, WG_EDGE_LEFT, x0);
    WG_SetTop(w, WG_EDGE_TOP, y0);
    WG_SetRight(w, WG_EDGE_WIDTH, x1 - x0);
    WG_SetBottom(w, WG_EDGE_HEIGHT, y1 - y0);
    return w;
}

// Valid just for widgets from Platform_AddWidget: the cast takes whatever data is attached to be a
// platform_answers_t.
platform_answers_t *Platform_Answers(widget_t *widget) { return (platform_answers_t *)WG_GetData(widget); }

std::vector<wg_event_t> Platform_QueuedEvents(void) {
    std::vector<wg_event_t> out;
    for (wg_event_t *e = wg_input_queue.prev; e != &wg_input_queue; e = e->prev) {
        out.push_back(*e);
    }
    return out;
}

void Platform_ClearQueue(void) {
    while (wg_input_queue.next != &wg_input_queue) {
        WG_FreeInputEvent(wg_input_queue.next);
    }
}

int Platform_TouchCount(void) {
    int n = 0;
    for (wg_touch_record_t *t = wg_touch_list.next; t != &wg_touch_list; t = t->next) {
        n++;
    }
    return n;
}

bool Platform_StartDisplay(void) {
    // A failed start is remembered as -1, so later tests skip at once instead of trying again.
    if (display_state == 0) {
        display_state = TestX11_StartXvfbSized(PLATFORM_SCREEN_WIDTH, PLATFORM_SCREEN_HEIGHT) ? 1 : -1;
    }
    return display_state == 1;
}

void Platform_Reset(void) {
    if (home.empty()) {
        home = TestEnv_Home();
    }
    if (win_window.renderer_started) {
        R_Shutdown();  // while its window still exists
    }
    if (!hunk) {
        Hunk_Init(HUNK_SIZE);
    }
    if (wg.initialised) {
        WG_Shutdown();  // the tree with the window's root, the queue, the touch list
    }
    WG_Init();
    wg.pre_hook = Recording;
    platform_messages.clear();
    while (wg_touch_list.next != &wg_touch_list) {
        WG_FreeTouch(wg_touch_list.next);
    }
    memset(&host_values, 0, sizeof(host_values));
    win_key_state_hook = nullptr;
    Sys_ResetWindowMessages();
    Sys_SetWindowProcedure(nullptr);
    Fake_Reset();
    Sys_OskDisconnect();
    Win_ResetFrameLoop();
    win_dictionary = platform_test_dictionary;
    // Zeroes alone are not the start state here: the opacity and the tablet sample's device and
    // tilt_z begin at 1, and have to be set after the memset that would wipe them.
    memset(&win_window, 0, sizeof(win_window));
    win_window.opacity = 1.0f;
    memset(&win_tablet, 0, sizeof(win_tablet));
    win_tablet.sample.device = 1;
    win_tablet.sample.tilt_z = 1.0f;
    memset(&win_pointer, 0, sizeof(win_pointer));
    win_pen_used = 0;
    win_touch_samples = win_mouse_events = win_pen_events = 0;
    win_initialised = 0;
}

void PlatformWindow::SetUp() {
    // GTEST_SKIP returns from this SetUp alone, so a derived fixture has to check IsSkipped before
    // it goes on.
    if (!Platform_StartDisplay()) {
        GTEST_SKIP() << "no Xvfb";
    }
    Platform_Reset();
}

void PlatformWindow::TearDown() { Platform_Reset(); }

void PlatformWindow::OpenWindow(int x, int y, int width, int height) {
    MT_SetVariableString("dppx_after_restart", "1.0");
    ASSERT_EQ(Win_Init(), 1);
    host_values.corvella_window_x = x;
    host_values.corvella_window_y = y;
    host_values.corvella_window_w = width;
    host_values.corvella_window_h = height;
    Win_CreateWindow();
    ASSERT_NE(win_window.handle, nullptr);
    ASSERT_EQ(Win_ShowWindow(0), 1);
    ASSERT_TRUE(PumpUntil([] { return (Sys_GetWindowStateFlags() & SYS_WINDOW_FOCUSED) != 0; }));
}

sys_rect_t PlatformWindow::Reopen(void) {
    // Copied first, because Platform_Reset zeroes host_values. Just the four placement fields are
    // carried over.
    host_values_t saved = host_values;
    Platform_Reset();
    OpenWindow(saved.corvella_window_x, saved.corvella_window_y, saved.corvella_window_w, saved.corvella_window_h);
    sys_rect_t r;
    Sys_GetWindowRect(&r.x, &r.y, &r.width, &r.height);
    return r;
}

void PlatformWindow::Pump(void) { Win_PumpMessages(); }

bool PlatformWindow::PumpUntil(const std::function<bool()> &done, int ms) {
    // Counts the sleeps, not the clock: ms = 3000 allows 601 checks, and the time spent pumping
    // comes on top. With ms = 0 the condition is still tested once.
    for (int waited = 0; waited <= ms; waited += 5) {
        Win_PumpMessages();
        if (done()) {
            return true;
        }
        Sys_SleepMilliseconds(5);
    }
    return false;
}

