/*
 * Builds the program's whole window on a headless renderer for one test case and takes it down
 * again. Much of the state is global and outlives a case, so SetUp puts settings, hooks and chrome
 * back to known values before it creates the document and the widgets, and TearDown clears them.
 * In between, a case sends keys and mouse input, lets time pass with Frame or Settle, and reads
 * the pixels with Screen. Time moves only through those calls, so input that starts an animation
 * or a view request needs one of them before the picture is final.
 */
#include "tests/shell/product_window.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "corvella/frame/win_window.h"
#include "corvella/panels/p_public.h"
#include "corvella/render/r_public.h"
#include "corvella/settings/host.h"
#include "corvella/shell/ui_local.h"
#include "corvella/view/vi_paint.h"
#include "corvella/widgets/metric.h"
#include "corvella/widgets/vi_keys.h"
#include "server/sv_grid.h"
#include "server/sv_public.h"
#include "utilities/mt_path.h"
#include "sys/sys.h"
#include "tests/app/round_brush.h"
#include "tests/widgets/pointer_input.h"
#include "utilities/mt_system.h"
#include "utilities/print.h"
#include "win/win_keys.h"

namespace {

// The settings as the first case found them, before any case changed one.
host_values_t fresh_host_values;
bool have_fresh_host_values;

// Answers the window code's question about focus with yes, whatever the desktop is doing during
// the test.
int Focused(void) { return 1; }

}  // namespace

// Reports every key as up, so a key held on the real keyboard cannot turn a test's click into a
// modified one.
int32_t ProductWindow::NoKeyHeld(int32_t) { return 0; }

// Compares the three low bytes one by one and ignores the top byte. The tolerance is inclusive and
// holds per channel: with 2, 0x102030 is near 0x122030 but not 0x132030.
bool Near(uint32_t color, uint32_t expected, int32_t tolerance) {
    for (int shift = 0; shift <= 16; shift += 8) {
        int32_t a = (int32_t)((color >> shift) & 0xFF), b = (int32_t)((expected >> shift) & 0xFF);
        if (a - b > tolerance || b - a > tolerance) {
            return false;
        }
    }
    return true;
}

void ProductWindow::SetUp() {
    // Each case starts from the default settings: what an earlier case
    // stored (a flipped tool bar, say) would otherwise carry over.
    unlink((std::string(getenv("XDG_CONFIG_HOME")) + "/Corvella/v1.settings").c_str());
    // The driver's shader cache would live in a home that each test removes.
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    WidgetTest_InitHunk();
    MT_CreateFolders();
    Host_RegisterSettings();
    Host_LoadSettings();
    // What an earlier case set by hand (a flipped tool bar, the console's
    // height) starts again from the values a new process has.
    if (!have_fresh_host_values) {
        // Taken just after a load with the settings file removed, so the copy holds the defaults.
        fresh_host_values = host_values;
        have_fresh_host_values = true;
    }
    host_values = fresh_host_values;
    saved_print_flags = print_flags;
    Print_SetFlags(PRINT_MEMORY | PRINT_ERRORS | PRINT_NO_STDOUT);
    win_scale_level = scale_level;
    // The metrics are scaled before any widget exists, so everything built below is measured at
    // the chosen scale.
    if (scale_level != 0) {
        Metric_ScaleTable(scale_level);
    }
    win_largest_monitor_width = 1920;
    win_largest_monitor_height = 1080;
    win_focus_hook = Focused;
    win_key_state_hook = NoKeyHeld;
    WG_Init();
    root = WG_Create(nullptr, "root");
    WG_SetRight(root, WG_EDGE_WIDTH, kWidth);
    WG_SetBottom(root, WG_EDGE_HEIGHT, kHeight);
    ASSERT_TRUE(R_Init(kWidth, kHeight, nullptr)) << "no headless OpenGL device";
    R_LoadMedia(0);
    VI_InitCanvasTextures();
    Com_Init();
    // What the program's start-up installs before it builds the window.
    if (fill_window_table) {
        com_window = {Win_GetWindowState, Win_SetWindowState, Win_SetWindowOpacity};
    }
    sv_show_message = UI_ShowTitleNotice;
    sv_dismiss_message = UI_HideNotice;
    wg.pre_hook = Com_PreMessageHook;
    wg.post_hook = Com_PostMessageHook;
    const float white[3] = {0.0f, 0.0f, 1.0f};
    ASSERT_EQ(SV_Init(u"*", page_width, page_height, UNIT_PIXEL, 300, white, 64, SV_INIT_CREATE | SV_INIT_EMPTY_LAYER),
              1);
    // Kept before the round brush goes in, so that TearDown can put the earlier value back.
    saved_br = br;
    ASSERT_NE(Test_UseRoundBrush(), nullptr);
    // The chrome's shown fractions start as in a new process: a console
    // an earlier case left open would cover this case's furniture.
    ui_chrome = ui_chrome_t{};
    UI_InstallPages();
    UI_CreateWindow(root);
    Frame(0);
}

// Takes things down roughly from the top: the interface lets go of its widgets before the tree is
// freed, and the canvas textures go while the renderer that holds them is still up.
void ProductWindow::TearDown() {
    WG_ClearPressed();
    UI_ForgetWindow();
    UI_SetPageTable(nullptr);
    WG_Shutdown();
    UI_ForgetPanels();
    VI_ShutdownCanvasTextures();
    br = saved_br;
    Test_ForgetRoundBrush();
    R_Shutdown();
    // A failed ASSERT in SetUp still leads here, possibly before the server was started.
    if (SV_IsRunning()) {
        SV_Shutdown();
    }
    Com_Shutdown();
    VI_Shutdown();
    Host_ShutdownSettings();
    // These globals hold functions that act on this window. Left set, they would be called by a
    // later case after the window is gone.
    com_window = com_window_calls_t{};
    sv_show_message = nullptr;
    sv_dismiss_message = nullptr;
    win_focus_hook = nullptr;
    win_key_state_hook = nullptr;
    win_window.fullscreen = 0;
    memset(key_latch, 0, sizeof(key_latch));
    br = saved_br;
    Print_SetFlags(saved_print_flags);
    Metric_Shutdown();
    win_scale_level = 0;
}

// Each pass advances by ms, so Frame(16, 2) lets 32 ms go by. The server's turn comes last, after
// the widgets have had theirs.
void ProductWindow::Frame(int32_t ms, int32_t times) {
    for (int32_t i = 0; i < times; i++) {
        Com_Frame(ms);
        WG_ThinkRecursive(root, ms);
        Com_UpdateServerFrame(0);
    }
}

// At rest means that no view request is waiting and each panel is either open or hidden. Two more
// frames then run before it returns. The limit of 400 turns a panel stuck halfway into a failure
// instead of a hang.
void ProductWindow::Settle() {
    for (int i = 0; i < 400; i++) {
        bool busy = SV_CountViewRequests() != 0;
        // The panels form a ring with ui_panels as its head, so an empty ring points back to the
        // head and the loop does not run.
        for (panel_t *p = ui_panels.next; p != &ui_panels; p = p->next) {
            busy = busy || (p->state != PANEL_STATE_OPEN && p->state != PANEL_STATE_HIDDEN);
        }
        if (!busy) {
            Frame(16, 2);
            return;
        }
        Frame();
    }
    // FAIL returns from Settle alone; the calling case records the failure and runs on.
    FAIL() << "the window never settled";
}

// Draws the window as it stands and reads it back as four bytes per pixel. No think runs here, so
// animations stay where the last Frame left them.
screen_t ProductWindow::Screen() {
    WG_UpdateLayout(root);
    R_BeginFrame();
    WG_Paint(root);
    R_EndFrame();
    r_frame_memory_t memory = {};
    rb_frame_stats_t stats = {};
    const char *reason = "";
    EXPECT_EQ(R_SubmitFrame(&memory, 1, &stats, &reason), 1);
    screen_t out;
    out.rgba.resize((size_t)kWidth * kHeight * 4);
    EXPECT_TRUE(RB_ReadBackBuffer(0, 0, kWidth, kHeight, out.rgba.data()));
    return out;
}

int32_t ProductWindow::Key(int32_t key) { return WG_Send(WG_GetFocus(), MSG_KEY, key, 0, nullptr); }

// The layout is brought up to date first, so the press lands on widgets where they are now and not
// where they were before the last change.
void ProductWindow::MousePress(int32_t x, int32_t y) {
    WG_UpdateLayout(root);
    Test_MousePress(x, y);
}

void ProductWindow::MouseMove(int32_t x, int32_t y) { Test_MouseMove(x, y); }

void ProductWindow::MouseRelease(int32_t x, int32_t y) { Test_MouseRelease(x, y); }

// Walks the ribbon with a stack, taking the last child first, so of several matches the one in the
// later branch is returned. The handler is compared before a widget is read as a label segment,
// and empty child slots are skipped.
label_segment_t *ProductWindow::Segment(const std::function<bool(const label_segment_t *)> &match) {
    std::vector<widget_t *> todo = {ui.ribbon};
    while (!todo.empty()) {
        widget_t *w = todo.back();
        todo.pop_back();
        label_segment_t *s = w->handler == UI_LabelSegmentProc ? UI_GetLabelSegment(w) : nullptr;
        if (s && s->visible && match(s)) {
            return s;
        }
        for (int32_t i = 0; i < w->child_count; i++) {
            if (w->children[i]) {
                todo.push_back(w->children[i]);
            }
        }
    }
    return nullptr;
}

// A panel that is fading out counts as gone, so a case can test for null right after closing one.
panel_t *ProductWindow::OpenPanel(int32_t id) {
    for (panel_t *p = ui_panels.next; p != &ui_panels; p = p->next) {
        if (p->id == id && p->state != PANEL_STATE_CLOSING) {
            return p;
        }
    }
    return nullptr;
}

// The old guides are cleared first, so the list is the full set: {100} after {50} leaves one
// guide, and an empty list leaves none.
screen_t ProductWindow::Guides(const std::vector<double> &at) {
    snapshot_t *s = SV_BeginChange(u"Guides", nullptr, 0);
    SV_ClearGuides(s);
    for (double x : at) {
        SV_AddGuide(s, GUIDE_VERTICAL, x);
    }
    Settle();
    return Screen();
}
