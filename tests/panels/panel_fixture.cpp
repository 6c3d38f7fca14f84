/*
 * Runs the panel system in a headless 1200 by 800 window, so that tests can open panels, click
 * them and read back the pixels. SetUp builds the window, renderer and panel tables, then puts a
 * counting guard in front of the shell's panel opener; TearDown fails the test if that guard ever
 * refused. Time moves only through Think, which Click, Settle and CloseAll use to let the widgets
 * react. A picture is made in two steps: the window's paint is recorded as a frame, then that
 * frame is submitted and may be read back.
 */
#include "tests/panels/panel_fixture.h"

#include <stdlib.h>
#include <sys/stat.h>

#include "corvella/app/com_shell.h"
#include "corvella/panels/p_local.h"
#include "corvella/shell/ui_panel_local.h"
#include "corvella/render/r_public.h"
#include "corvella/widgets/metric.h"
#include "tests/common/test_env.h"
#include "corvella/frame/win_init.h"
#include "utilities/mt_system.h"

// The most panels the window shows at once is a handful (a page, its
// message, a wait over it): many more means a page keeps opening them, a
// panel at each think of the last, which would end no wait and no think.
// The panels the core opens are refused from there on, so the think ends
// and the test fails.
#define PANELS_AT_MOST 32

// Set by SetUp to the opener found in com_shell, which the guard forwards to.
static void (*installed_open_panel)(int32_t id);
// Holds how many panels stood open at the last refusal, not how many were refused; 0 means none
// was.
static int32_t panels_refused;

// With 31 panels open the 32nd still goes through; with 32 open the request is dropped and noted.
static void OpenPanelWithinReason(int32_t id) {
    int32_t open = UI_CountPanels(0);
    if (open >= PANELS_AT_MOST) {
        panels_refused = open;
        return;
    }
    if (installed_open_panel != nullptr) {
        installed_open_panel(id);
    }
}

void PanelTest::SetUp() {
    // The driver's shader cache would live in a home that each test removes.
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    // The scale is set before the window and renderer exist; level 0 leaves the metric table as it
    // is.
    win_scale_level = scale_level;
    if (scale_level != 0) {
        Metric_ScaleTable(scale_level);
    }
    AppTest::SetUp();
    ASSERT_TRUE(R_Init(1200, 800, nullptr)) << "no headless OpenGL device";
    memset(&ui, 0, sizeof(ui));
    memset(&ui_chrome, 0, sizeof(ui_chrome));
    ui.window = window;
    top_bar = WG_Create(window, "top_bar");
    PlaceWidget(top_bar, 100, 0, 1000, 60);
    ui.top_bar = top_bar;
    UI_InstallPanels();
    UI_InstallPages();
    panels_refused = 0;
    // Taken after UI_InstallPanels, so the guard wraps the opener in use at that point.
    installed_open_panel = com_shell.panels.UI_OpenPanel;
    com_shell.panels.UI_OpenPanel = OpenPanelWithinReason;
}

void PanelTest::TearDown() {
    EXPECT_EQ(panels_refused, 0) << "a page kept opening panels";
    AppTest::TearDown();  // destroys the tree: every panel leaves the list
    // The list is circular: a head that points to itself means no panel outlived the widget tree.
    EXPECT_EQ(ui_panels.next, &ui_panels);
    UI_ForgetPanels();
    UI_SetPageTable(nullptr);
    memset(&ui, 0, sizeof(ui));
    R_Shutdown();
    Metric_Shutdown();
    win_scale_level = 0;
}

// For loops that wait on a page: true tells them to stop, with the failure already reported.
bool PanelTest::PanelsRunAway() {
    if (panels_refused == 0) {
        return false;
    }
    ADD_FAILURE() << "a page kept opening panels (" << panels_refused << " open) while the test waited";
    return true;
}

void RoomTest::SetUp() {
    // Must precede PanelTest::SetUp, which reads the level.
    scale_level = 3;
    PanelTest::SetUp();
    R_LoadMedia(0);
}

// Lays the window out first, so that changes made since the last frame count.
wg_rect_t RoomTest::Rect(widget_t *w) {
    WG_UpdateLayout(window);
    return *WG_GetFrameRect(w);
}


void PanelTest::Think(int32_t ms, int32_t times) {
    for (int32_t i = 0; i < times; i++) {
        WG_ThinkRecursive(window, ms);
    }
}

static void RecordWindow(widget_t *window) {
    WG_UpdateLayout(window);
    R_BeginFrame();
    WG_Paint(window);
    R_EndFrame();
}

static int SubmitRecorded(void) {
    r_frame_memory_t memory = {};
    rb_frame_stats_t stats = {};
    const char *reason = "";
    return R_SubmitFrame(&memory, 1, &stats, &reason);
}

// Submits the frame recorded last, so one must have been recorded before; pixel x, y is at y *
// 1200 + x.
std::vector<screen_pixel_t> ReadBackFrame() {
    EXPECT_EQ(SubmitRecorded(), 1);
    std::vector<screen_pixel_t> out((size_t)1200 * 800);
    EXPECT_TRUE(RB_ReadBackBuffer(0, 0, 1200, 800, (uint8_t *)out.data()));
    return out;
}

ink_columns_t InkColumns(const std::vector<screen_pixel_t> &frame, const std::vector<screen_pixel_t> &bare,
                         int32_t width, int32_t y0, int32_t y1) {
    ink_columns_t ink;
    for (int32_t y = y0; y < y1; y++) {
        for (int32_t x = 0; x < width; x++) {
            const screen_pixel_t &a = frame[(size_t)y * 1200 + x], &b = bare[(size_t)y * 1200 + x];
            // The three channel differences are summed: 8 in each makes 24 and is ignored, 9, 8
            // and 8 make 25 and count as ink.
            if (abs(a.r - b.r) + abs(a.g - b.g) + abs(a.b - b.b) > 24) {
                ink.x0 = x < ink.x0 ? x : ink.x0;
                // The last inked column itself, not the one after it.
                ink.x1 = x > ink.x1 ? x : ink.x1;
            }
        }
    }
    return ink;
}

int PanelTest::PaintFrame() {
    Think(0);
    RecordWindow(window);
    return SubmitRecorded();
}

std::vector<screen_pixel_t> PanelTest::Screen() {
    Think(0);
    return PaintStill();
}

// Paints without a think, so the widgets show the state the test left them in.
std::vector<screen_pixel_t> PanelTest::PaintStill() {
    RecordWindow(window);
    return ReadBackFrame();
}

// Parents come before their children, and root itself may be among the results.
std::vector<widget_t *> PanelTest::WidgetsOf(widget_t *root, wg_proc_t handler) {
    std::vector<widget_t *> out;
    if (root->handler == handler) {
        out.push_back(root);
    }
    for (int32_t i = 0; i < root->child_count; i++) {
        if (root->children[i]) {
            std::vector<widget_t *> below = WidgetsOf(root->children[i], handler);
            out.insert(out.end(), below.begin(), below.end());
        }
    }
    return out;
}

void PanelTest::Click(int32_t x, int32_t y) {
    wg_event_t *e = WG_NewInputEvent(WG_EV_POINTER_DOWN);
    e->mouse.x = x;
    e->mouse.y = y;
    WG_QueueMouseButton(WG_BTN_LEFT_DOWN, x, y, WG_DEVICE_MOUSE, 0);
    WG_PumpInput();
    // Thinks between press and release, so the widgets handle the two as separate steps.
    Think();
    WG_QueueMouseButton(WG_BTN_LEFT_UP, x, y, WG_DEVICE_MOUSE, 0);
    WG_NewInputEvent(WG_EV_POINTER_UP);
    WG_PumpInput();
    Think();
}

void PanelTest::SetLanguage(int32_t language) {
    win_language = language;
    Win_ApplyDictionary(language);
    R_SetLanguage(language);
}

void PanelTest::CloseAll() {
    for (panel_t *p = ui_panels.next; p != &ui_panels; p = p->next) {
        UI_ClosePanel(p, -1);
    }
    // Closing may take several thinks; the wait gives up after 400 without failing.
    for (int i = 0; i < 400 && ui_panels.next != &ui_panels; i++) {
        Think();
    }
}

void PanelTest::Settle() {
    for (int i = 0; i < 200; i++) {
        bool busy = false;
        for (panel_t *p = ui_panels.next; p != &ui_panels; p = p->next) {
            // A panel is at rest when it is open or hidden and its slide direction is PAGE_FIRST.
            busy = busy || (p->state != PANEL_STATE_OPEN && p->state != PANEL_STATE_HIDDEN) ||
                   p->slide_direction != PAGE_FIRST;
        }
        if (!busy) {
            return;
        }
        Think();
    }
    FAIL() << "the panels never settled";
}

int32_t PanelTest::Left(panel_t *panel) { return UI_PanelLeft(panel); }
int32_t PanelTest::Top(panel_t *panel) { return UI_PanelTop(panel); }

std::u16string PageRowText(panel_t *panel) {
    page_t *page = UI_CurrentPage(panel);
    i_list_t *list = (i_list_t *)WG_GetData(page->widget->children[0]);
    // The links sit inside the row, so their offset is subtracted to reach the row's start; the
    // list must hold at least one row.
    i_row_t *row = (i_row_t *)((char *)list->rows.next - offsetof(i_row_t, links));
    return row->label ? row->label->text : u"";
}

ScopedDialog::ScopedDialog(const std::string &answer) {
    std::string dir = std::string(getenv("HOME")) + "/bin";
    mkdir(dir.c_str(), 0700);
    TestEnv_WriteFile(dir + "/zenity", answer.empty() ? "#!/bin/sh\nexit 1\n"
                                                      : "#!/bin/sh\nprintf '%s\\n' '" + answer + "'\n");
    chmod((dir + "/zenity").c_str(), 0755);
    old_path = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (dir + ":" + old_path).c_str(), 1);
}

ScopedDialog::~ScopedDialog() { setenv("PATH", old_path.c_str(), 1); }
