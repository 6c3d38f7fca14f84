// The main window as the program builds it: UI_CreateWindow under the
// toolkit's root with the real application core, image engine, panels and
// brush, on a headless Mesa renderer whose pixels are read back. No recording
// shell stands in for the furniture here, so an entry of the shell interface
// that the product never fills does nothing in these tests as it does for
// the user: the cockpit and its lagometer, the full-screen tool bar and its
// hiding, the brush-size preview, the refresh read-out, the Escape chain, the
// furniture over panels, the flipped tool bar, the export bar and the
// side-bar keys.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <math.h>
#include <X11/Xlib.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "corvella/app/com_dialog.h"
#include "corvella/settings/host.h"
#include "corvella/texts/text.h"
#include "corvella/panels/p_public.h"
#include "corvella/panels/p_settings.h"
#include "corvella/panels/p_view.h"
#include "corvella/shell/ui_panel.h"
#include "corvella/render/r_public.h"
#include "corvella/shell/ui_console.h"
#include "corvella/shell/ui_local.h"
#include "corvella/shell/ui_ribbon.h"
#include "corvella/shell/ui_side_bar.h"
#include "corvella/shell/ui_toolbar.h"
#include "corvella/view/ui_ruler.h"
#include "corvella/view/vi_paint.h"
#include "corvella/widgets/i_list.h"
#include "corvella/widgets/vi_keys.h"
#include "server/sv_database.h"
#include "server/sv_grid.h"
#include "server/sv_database.h"
#include "sys/sys.h"
#include "sys/sys_display.h"
#include "brush/br_brush.h"
#include "tests/app/round_brush.h"
#include "tests/common/test_env.h"
#include "tests/common/test_x11.h"
#include "tests/widgets/pointer_input.h"
#include "tests/widgets/widget_test_env.h"
#include "tests/shell/product_window.h"
#include "utilities/print.h"
#include "utilities/stringz.h"
#include "win/win_input.h"
#include "win/win_keys.h"
#include "win/win_language.h"
#include "utilities/mt_path.h"
#include "utilities/mt_system.h"
#include "utilities/mt_variable.h"
#include "corvella/frame/win_window.h"

namespace {

// ---- the interface records -------------------------------------------------------------

TEST_F(ProductWindow, EveryInterfaceEntryIsFilledOnceTheWindowIsBuilt) {
    EXPECT_EQ(Shell_FirstEmptyEntry(), nullptr) << Shell_FirstEmptyEntry();
    // The check sees each kind of record: the shell's, the core's window
    // table, the engine's callbacks and the toolkit's hooks.
    const com_shell_t shell = com_shell;
    const com_window_calls_t table = com_window;
    auto dismiss = sv_dismiss_message;
    com_shell.UI_HideChrome = nullptr;
    EXPECT_STREQ(Shell_FirstEmptyEntry(), "com_shell.UI_HideChrome");
    com_shell = shell;
    com_shell.show_refresh = nullptr;
    EXPECT_STREQ(Shell_FirstEmptyEntry(), "com_shell.show_refresh");
    com_shell = shell;
    com_window.set_state = nullptr;
    EXPECT_STREQ(Shell_FirstEmptyEntry(), "com_window.set_state");
    com_window = table;
    sv_dismiss_message = nullptr;
    EXPECT_STREQ(Shell_FirstEmptyEntry(), "sv_dismiss_message");
    sv_dismiss_message = dismiss;
    wg.post_hook = WG_DefaultProc;
    EXPECT_STREQ(Shell_FirstEmptyEntry(), "wg.post_hook");
    wg.post_hook = Com_PostMessageHook;
    EXPECT_EQ(Shell_FirstEmptyEntry(), nullptr);
}

// A window built without the start-up's window table reports it at once.
class WindowWithoutItsTable : public ProductWindow {
  protected:
    void SetUp() override {
        fill_window_table = false;
        ProductWindow::SetUp();
        reports = catcher.Take();
    }
    ReportCatcher catcher;
    std::vector<std::string> reports;
};

TEST_F(WindowWithoutItsTable, IsReportedByTheWindow) {
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("Found a bug at ui_main"), std::string::npos) << reports[0];
}

// ---- cockpit ------------------------------------------------------------------------------

TEST_F(ProductWindow, ShowCockpitOpensTheColumnWithItsLagometerAndClosesIt) {
    Settle();
    int32_t column_x = kWidth - UI_COCKPIT_WIDTH / 2, graph_y = UI_TitleBarHeight() + 20;
    screen_t before = Screen();
    EXPECT_FALSE(Near(before.At(column_x, graph_y), 0x101010)) << std::hex << before.At(column_x, graph_y);

    // "Show cockpit" of the console's menu runs the action.
    Com_RunAction(ACTION_PANEL_COCKPIT);
    EXPECT_EQ(ui.cockpit_shown, 1);
    Frame(16, 60);
    ASSERT_NE(ui_chrome.cockpit_column, nullptr);
    screen_t shown = Screen();
    // The lagometer's dark picture at the top of the column, the read-outs'
    // grey below its rows, and the canvas moved out of the column's way.
    EXPECT_TRUE(Near(shown.At(column_x - 60, UI_TitleBarHeight() + 3), 0x101010))
        << std::hex << shown.At(column_x - 60, UI_TitleBarHeight() + 3);
    EXPECT_TRUE(Near(shown.At(column_x, kHeight - 5), 0x414141)) << std::hex << shown.At(column_x, kHeight - 5);
    EXPECT_EQ(ui.view->inset_right, UI_COCKPIT_WIDTH + UI_RulerThickness());

    Com_RunAction(ACTION_PANEL_COCKPIT);
    Frame(16, 60);
    EXPECT_EQ(ui_chrome.cockpit_column, nullptr);
    EXPECT_EQ(ui.view->inset_right, UI_RulerThickness());
}

// ---- the program's own full screen ------------------------------------------------------------

class FullScreen : public ProductWindow {
  protected:
    void SetUp() override {
        ProductWindow::SetUp();
        host_values.sticky_tool_bar = 0;
        host_values.flip_toolbar = 0;
        host_values.show_toolbar = 1;
        host_values.show_rulers = 1;
        // In full screen through the core's window table, as F11 does.
        com_window.set_state(WIN_STATE_FULLSCREEN);
        ASSERT_EQ(Win_GetWindowState(), WIN_STATE_FULLSCREEN);
        PointerAt(kWidth / 2, kHeight / 2);
    }
    void PointerAt(int32_t x, int32_t y) {
        WG_UpdateLayout(root);
        WG_UpdateHover(x, y);
    }
    // Width of the left tool bar and height of the top bar now.
    int32_t ToolBar() {
        WG_UpdateLayout(root);
        return WG_GetWidth(ui.tool_bar[0]);
    }
    int32_t TopBar() {
        WG_UpdateLayout(root);
        return WG_GetHeight(ui.top_bar);
    }
};

TEST_F(FullScreen, TheChromeFadesAfterItsTimeAndComesBackAtTheEdges) {
    int32_t full = UI_Scale(UI_TOOL_BAR_WIDTH);
    ASSERT_EQ(ToolBar(), full);
    ASSERT_GT(TopBar(), 0);
    // Kept for 0.55 s, then fading at 2.15 per second: still whole at 0.5 s,
    // at 0.75 s faded to about 0.55, which the easing shows as about 55 % of
    // the width (frame steps move the keep's end by one frame).
    Frame(25, 20);
    EXPECT_EQ(ToolBar(), full);
    EXPECT_EQ(TopBar(), UI_TopBarHeight());
    Frame(25, 10);
    EXPECT_NEAR(ToolBar(), 28, 5);
    Frame(25, 20);
    EXPECT_EQ(ToolBar(), 0);
    EXPECT_EQ(TopBar(), 0);
    EXPECT_EQ(ui.view->inset_top, 0);
    // The top row brings the top bar back, the left edge the tool bar;
    // away from the edges both go again.
    PointerAt(kWidth / 2, 0);
    Frame(25, 20);
    EXPECT_EQ(TopBar(), UI_TopBarHeight());
    PointerAt(0, kHeight / 2);
    Frame(25, 20);
    EXPECT_EQ(ToolBar(), full);
    EXPECT_EQ(TopBar(), UI_TopBarHeight());
    PointerAt(kWidth / 2, kHeight / 2);
    Frame(25, 50);
    EXPECT_EQ(ToolBar(), 0);
    EXPECT_EQ(TopBar(), 0);
}

TEST_F(FullScreen, AnEdgeSwipePinsTheChromeAndTheNextOneLetsItGo) {
    Frame(25, 50);
    ASSERT_EQ(TopBar(), 0);
    UI_ToggleChrome();
    Frame(25, 80);  // two seconds: pinned, it does not fade
    EXPECT_EQ(TopBar(), UI_TopBarHeight());
    EXPECT_EQ(ToolBar(), UI_Scale(UI_TOOL_BAR_WIDTH));
    WG_UpdateLayout(root);
    EXPECT_EQ(WG_GetHeight(ui.ruler_v), UI_RulerThickness());
    UI_ToggleChrome();
    Frame(25, 50);
    EXPECT_EQ(TopBar(), 0);
    EXPECT_EQ(ToolBar(), 0);
}

TEST_F(FullScreen, F2BringsTheToolBarUntilAPressOnTheCanvas) {
    Frame(25, 50);
    ASSERT_EQ(ToolBar(), 0);
    int32_t x = UI_Scale(UI_TOOL_BAR_WIDTH) / 2, y = kHeight / 2;
    uint32_t canvas = Screen().At(x, y);
    EXPECT_EQ(Key(KEY_F1 + 1), 1);
    Frame(25, 80);  // it stays while nothing hides it
    EXPECT_EQ(ToolBar(), UI_Scale(UI_TOOL_BAR_WIDTH));
    screen_t shown = Screen();
    EXPECT_NE(shown.At(x, y), canvas);
    EXPECT_EQ(host_values.show_toolbar, 1) << "in full screen F2 shows the bar, it does not switch it off";
    // A press on the canvas lets it go.
    MousePress(kWidth / 2, kHeight / 2);
    MouseRelease(kWidth / 2, kHeight / 2);
    Frame(25, 50);
    EXPECT_EQ(ToolBar(), 0);
    EXPECT_EQ(Screen().At(x, y), canvas);
}

// ---- brush-size preview -----------------------------------------------------------------------

TEST_F(ProductWindow, DraggingTheSizeGaugeHangsTheBrushOutlineUnderIt) {
    Settle();
    label_segment_t *gauge = Segment([](const label_segment_t *s) { return (s->flags & SEGF_DRAG_SIZE) != 0; });
    ASSERT_NE(gauge, nullptr);
    screen_t plain = Screen();
    int32_t x = MidX(gauge->widget), y = MidY(gauge->widget);
    MousePress(x, y);
    for (int32_t dx = 2; br.params->size < 286.0f && dx < 400; dx += 2) {
        MouseMove(x + dx, y);
        Frame();
    }
    ASSERT_GE(br.params->size, 286.0f);
    Frame(16, 3);
    screen_t preview = Screen();
    float r = com.brush_preview.size / 2.0f;
    int32_t cx = x, cy = WG_GetBottom(gauge->widget) + UI_Scale(14) + (int32_t)r;
    auto changed_near = [&](int32_t px, int32_t py) {
        for (int32_t dy = -3; dy <= 3; dy++) {
            for (int32_t dx = -3; dx <= 3; dx++) {
                if (abs(preview.Luma(px + dx, py + dy) - plain.Luma(px + dx, py + dy)) > 40) {
                    return true;
                }
            }
        }
        return false;
    };
    int32_t ri = (int32_t)r;
    // The outline runs through the four points of the circle under the gauge.
    EXPECT_TRUE(changed_near(cx, cy - ri));
    EXPECT_TRUE(changed_near(cx, cy + ri));
    EXPECT_TRUE(changed_near(cx - ri, cy));
    EXPECT_TRUE(changed_near(cx + ri, cy));
    // Inside and outside it the canvas is untouched.
    EXPECT_FALSE(changed_near(cx + ri / 2, cy + ri / 2));
    EXPECT_FALSE(changed_near(cx + ri + 20, cy + ri + 20));
    // Released, it fades out within the next frames.
    MouseRelease(x + 100, y);
    Frame(16, 30);
    screen_t after = Screen();
    EXPECT_LT(abs(after.Luma(cx, cy + ri) - plain.Luma(cx, cy + ri)), 40);
}

// ---- refresh read-out -----------------------------------------------------------------------

class RefreshReadout : public ProductWindow {
  protected:
    void SetUp() override {
        ProductWindow::SetUp();
        saved_display = getenv("DISPLAY") ? getenv("DISPLAY") : "";
        Sys_StopVideo();
        server_up = TestX11_StartXvfbSized(320, 240);
    }
    void TearDown() override {
        Sys_StopVideo();
        if (server_up) {
            TestX11_StopXvfb();
        }
        setenv("DISPLAY", saved_display.c_str(), 1);
        ProductWindow::TearDown();
    }
    // A desktop whose panel takes the bottom `strip` rows.
    void SetWorkArea(int32_t strip) {
        Display *d = XOpenDisplay(nullptr);
        ASSERT_NE(d, nullptr);
        long area[4] = {0, 0, 320, 240 - strip};
        Atom workarea = XInternAtom(d, "_NET_WORKAREA", False);
        XChangeProperty(d, DefaultRootWindow(d), workarea, XA_CARDINAL, 32, PropModeReplace, (unsigned char *)area,
                        4);
        XSync(d, False);
        XCloseDisplay(d);
    }
    std::vector<uint8_t> Desktop() {
        std::vector<uint8_t> out(320 * 240 * 4);
        EXPECT_EQ(Sys_ReadScreen(0, 0, 320, 240, out.data()), 1);
        return out;
    }
    std::string saved_display;
    bool server_up = false;
};

TEST_F(RefreshReadout, TheConsoleSwitchShowsItInTheStripUnderTheWorkArea) {
    ASSERT_TRUE(server_up) << "no Xvfb";
    SetWorkArea(40);
    ASSERT_EQ(Sys_StartVideo(), 1) << Sys_VideoError();
    std::vector<uint8_t> desktop = Desktop();
    // The console menu's "Show refresh" entry.
    WG_Send(UI_GetConsole()->view, CONSOLE_CMD_SHOW_REFRESH, 0, 0, nullptr);
    ASSERT_EQ(ui_console_show_refresh, 1);
    Frame();
    std::vector<uint8_t> shown = Desktop();
    int32_t x0 = 320, x1 = -1, y0 = 240, y1 = -1;
    for (int32_t y = 0; y < 240; y++) {
        for (int32_t x = 0; x < 320; x++) {
            if (memcmp(&shown[4 * (y * 320 + x)], &desktop[4 * (y * 320 + x)], 3) != 0) {
                x0 = x < x0 ? x : x0;
                x1 = x > x1 ? x : x1;
                y0 = y < y0 ? y : y0;
                y1 = y > y1 ? y : y1;
            }
        }
    }
    // One line in the strip, centred on the screen and in the strip.
    ASSERT_GE(x1, x0) << "nothing was drawn";
    EXPECT_GE(y0, 200);
    EXPECT_LE(abs((x0 + x1) / 2 - 160), 2);
    EXPECT_LE(abs((y0 + y1) / 2 - 220), 2);
    EXPECT_GT(x1 - x0, 60) << "the figures are written out";
    // Switched off, the line is taken away.
    WG_Send(UI_GetConsole()->view, CONSOLE_CMD_SHOW_REFRESH, 0, 0, nullptr);
    Frame();
    EXPECT_EQ(Desktop(), desktop);
}

// ---- the Escape chain -------------------------------------------------------------------------

// The engine's messages reach the person as notices on the canvas: the
// title alone, shaking as it comes, for ten seconds; the engine takes back
// only the notice it showed.
TEST_F(ProductWindow, TheEnginesMessagesShowAsAShakingTitleForTenSeconds) {
    Settle();
    const char16_t *told = u"Area too big for magic wand tool";
    sv_show_message(told);
    canvas_t *c = UI_GetCanvas();
    EXPECT_EQ(std::u16string(c->notice_title->text), told);
    EXPECT_EQ(std::u16string(c->notice_text->text), u"");
    EXPECT_GT(c->notice->shake_time, 0) << "it shakes as it comes";
    Frame(16, 30);
    ASSERT_EQ(c->notice_fade, 1.0f);
    WG_UpdateLayout(root);
    const wg_rect_t box = *WG_GetContentRect(c->notice);
    screen_t shown = Screen();
    EXPECT_TRUE(Near(shown.At(box.x0 + 6, (box.y0 + box.y1) / 2), 0xFED555))
        << std::hex << shown.At(box.x0 + 6, (box.y0 + box.y1) / 2);

    sv_dismiss_message(u"Some other text");
    EXPECT_GT(c->notice_rate, 0.0f) << "another text's dismissal leaves it";
    sv_dismiss_message(told);
    EXPECT_LT(c->notice_rate, 0.0f);

    sv_show_message(told);
    Frame(100, 99);
    EXPECT_GT(c->notice_rate, 0.0f) << "still shown after 9.9 seconds";
    Frame(100, 1);
    EXPECT_LT(c->notice_rate, 0.0f) << "gone after 10 seconds";
}

TEST_F(ProductWindow, EachEscapeUndoesOneThingInTheChainsOrder) {
    Settle();
    host_values.show_sidebar = 1;
    host_values.esc_to_deselect = 1;
    Com_SetTool(TOOL_ERASER, 0);
    Com_SetLineMode(2);
    snapshot_t *s = SV_BeginChange(u"Show symmetry line", "test_symmetry", 0);
    ASSERT_NE(s, nullptr);
    s->symmetryShown = 1;
    com.show_channel = 1;
    com.view_locked = 1;
    com.target.rotation = 30.0f;
    ui.export_bar_shown = 1;
    Frame(16, 10);
    // A latched key through the side bar's own button.
    side_bar_t *side = (side_bar_t *)WG_GetData(ui.side_bar[0]);
    WG_Send(side->shift, MSG_LBUTTON_DOWN, 0, 0, nullptr);
    ASSERT_EQ(key_latch[KEY_SHIFT], 1);
    UI_ShowNotice(u"Something to say", nullptr, 100000, 0);
    Frame(16, 20);
    ASSERT_EQ(UI_GetCanvas()->notice_fade, 1.0f);
    com.paint_override = COM_OVERRIDE_PICK;
    Com_RunAction(ACTION_PANEL_LINE);  // the line panel, hung under its segment
    Settle();

    struct state_t {
        const char *name;
        std::function<bool()> holds;
    } states[] = {
        {"a transient panel", [] { return Shell_CountPanels(PANEL_FLAG_TRANSIENT) > 0; }},
        {"the picker override", [] { return com.paint_override == COM_OVERRIDE_PICK; }},
        {"the notice", [] { return UI_GetCanvas()->notice_rate > 0.0f; }},
        {"the latched Shift", [] { return key_latch[KEY_SHIFT] != 0; }},
        {"the line mode", [] { return *com.line_mode != 0; }},
        {"the symmetry line", [] { return sv_current_snapshot->symmetryShown != 0; }},
        {"the eraser", [] { return com.selected_tool == TOOL_ERASER; }},
        {"the channel view", [] { return com.show_channel != 0; }},
        {"the view lock", [] { return com.view_locked != 0; }},
        {"the rotation", [] { return com.target.rotation != 0.0f; }},
        {"the export bar", [] { return ui.export_bar_shown != 0; }},
    };
    const int32_t n = (int32_t)(sizeof(states) / sizeof(states[0]));
    for (int32_t press = 0; press <= n; press++) {
        for (int32_t i = 0; i < n; i++) {
            EXPECT_EQ(states[i].holds(), i >= press) << states[i].name << " before press " << press + 1;
        }
        Key(KEY_ESCAPE);
        // A closing panel still counts until it is gone.
        Settle();
    }
}

TEST_F(ProductWindow, EscapeClosesAPanelPulledDownFromTheRibbonAndKeepsTheTool) {
    Com_SetTool(TOOL_ERASER, 0);
    Frame(16, 60);  // the eraser's label slides in
    Settle();
    label_segment_t *clear = Segment([](const label_segment_t *s) { return s->panel_id == PANEL_CLEAR; });
    ASSERT_NE(clear, nullptr);
    int32_t x = MidX(clear->widget), y = MidY(clear->widget);
    MousePress(x, y);
    ASSERT_EQ(wg.pointer_capture, clear->widget);
    for (int32_t dy = 10; dy <= 200; dy += 10) {
        MouseMove(x + dy / 4, y + dy);
        Frame();
    }
    MouseRelease(x + 50, y + 200);
    Settle();
    panel_t *panel = OpenPanel(PANEL_CLEAR);
    ASSERT_NE(panel, nullptr) << "the pull-down opened the panel";
    ASSERT_EQ(panel->flags & PANEL_FLAG_TRANSIENT, 0u) << "and the drag tore it off";

    Key(KEY_ESCAPE);
    Settle();
    EXPECT_EQ(OpenPanel(PANEL_CLEAR), nullptr);
    EXPECT_EQ(com.selected_tool, TOOL_ERASER) << "the next strokes still erase";
    Key(KEY_ESCAPE);
    EXPECT_EQ(com.selected_tool, TOOL_PAINT);
}

// ---- furniture over panels ------------------------------------------------------------------

TEST_F(ProductWindow, WithTheConsoleOpenPanelsOfTheMomentStayAboveTheFurniture) {
    Com_RunAction(ACTION_PANEL_CONSOLE);  // the console at half the window
    Frame(16, 60);
    Settle();
    ASSERT_EQ(ui_chrome.console.current, 0.5f);
    // The save panel that "quit" opens over unsaved changes: modal, centred,
    // over the console and the top bar.
    Shell_OpenPanel(PANEL_SAVE);
    Settle();
    panel_t *save = OpenPanel(PANEL_SAVE);
    ASSERT_NE(save, nullptr);
    WG_UpdateLayout(root);
    screen_t screen = Screen();
    // The panel's title bar where the console is.
    int32_t px = MidX(save->widget), py = save->widget->rect[WG_BOX_CONTENT].y0 + 20;
    ASSERT_LT(py, ui.console->rect[WG_BOX_OUTER].y1);
    EXPECT_FALSE(Near(screen.At(px, py), 0x232323, 8)) << std::hex << screen.At(px, py);
    uint32_t own = screen.At(px, py);
    // It holds the keyboard, and it shows: an answer closes it.
    UI_ClosePanel(save, -1);
    Settle();
    EXPECT_NE(Screen().At(px, py), own);

    // A panel hung under a ribbon segment covers the tool bar beneath it.
    host_values.flip_toolbar = 1;
    Frame(16, 60);
    Com_RunAction(ACTION_PANEL_LAYER);  // the layer panel under the right end of the ribbon
    Settle();
    panel_t *layers = OpenPanel(10);
    ASSERT_NE(layers, nullptr);
    ASSERT_NE(layers->flags & PANEL_FLAG_UNDER_OPENER, 0u);
    WG_UpdateLayout(root);
    int32_t bar_x = MidX(ui.tool_bar[1]);
    int32_t bar_y = layers->widget->rect[WG_BOX_CONTENT].y0 + 60;
    ASSERT_GT(layers->widget->rect[WG_BOX_OUTER].x1, bar_x);
    ASSERT_LT(layers->widget->rect[WG_BOX_OUTER].x0, bar_x);
    screen = Screen();
    uint32_t over_bar = screen.At(bar_x, bar_y);
    UI_ClosePanel(layers, -1);
    Settle();
    EXPECT_NE(Screen().At(bar_x, bar_y), over_bar) << "the tool bar was drawn over the panel";
}

TEST_F(ProductWindow, APanelOpenedWithTheConsoleOpenShowsWholeInTheWindow) {
    // Without the console the line panel hangs from the ribbon's Line segment.
    Settle();
    Com_RunAction(ACTION_PANEL_LINE);
    Settle();
    panel_t *line = OpenPanel(PANEL_LINE);
    ASSERT_NE(line, nullptr);
    ASSERT_NE(line->flags & PANEL_FLAG_UNDER_OPENER, 0u);
    WG_UpdateLayout(root);
    const int32_t hung = line->widget->rect[WG_BOX_OUTER].y0;
    UI_ClosePanel(line, -1);
    Settle();

    // The console at half the window pushes the ribbon down so far that the
    // panel hung from it would end below the window: it rises over the
    // console until its last row shows.
    Com_RunAction(ACTION_PANEL_CONSOLE);
    Frame(16, 60);
    Settle();
    ASSERT_EQ(ui_chrome.console.current, 0.5f);
    Com_RunAction(ACTION_PANEL_LINE);
    Settle();
    line = OpenPanel(PANEL_LINE);
    ASSERT_NE(line, nullptr);
    WG_UpdateLayout(root);
    const wg_rect_t r = line->widget->rect[WG_BOX_OUTER];
    const wg_rect_t window = ui.window->rect[WG_BOX_CONTENT];
    ASSERT_GT(WG_GetY(ui.ribbon) + WG_GetHeight(ui.ribbon) + (r.y1 - r.y0), window.y1) << "the case needs a panel that overflows";
    EXPECT_LE(r.y1, window.y1);
    EXPECT_GE(r.y0, window.y0);
    // Drawn there: the bottom rows differ from the same frame without it.
    screen_t with = Screen();
    line->widget->visible = 0;
    screen_t without = Screen();
    line->widget->visible = 1;
    int32_t differ = 0;
    for (int32_t x = r.x0; x < r.x1; x++) {
        differ += with.At(x, r.y1 - 8) != without.At(x, r.y1 - 8);
    }
    EXPECT_GT(differ, (r.x1 - r.x0) / 2);
    UI_ClosePanel(line, -1);
    Settle();

    // With the console closed again the panel hangs where it did.
    Com_RunAction(ACTION_PANEL_CONSOLE);
    Frame(16, 60);
    Settle();
    Com_RunAction(ACTION_PANEL_LINE);
    Settle();
    line = OpenPanel(PANEL_LINE);
    ASSERT_NE(line, nullptr);
    WG_UpdateLayout(root);
    EXPECT_EQ(line->widget->rect[WG_BOX_OUTER].y0, hung);
}

TEST_F(ProductWindow, OnlyWithTheConsoleOpenIsTheFurnitureRaisedOverAFloatingPanel) {
    Settle();
    Com_RunAction(ACTION_PANEL_PERFORMANCE);  // the performance panel, floating in the middle
    Settle();
    panel_t *panel = OpenPanel(30);
    ASSERT_NE(panel, nullptr);
    // Dragged by its title bar to the lower left, half over the tool bar.
    WG_UpdateLayout(root);
    const wg_rect_t &r = panel->widget->rect[WG_BOX_OUTER];
    int32_t grab_x = (r.x0 + r.x1) / 2, grab_y = r.y0 + 17;
    int32_t to_x = grab_x - r.x0 + 10, to_y = grab_y - r.y0 + kHeight * 3 / 5;
    MousePress(grab_x, grab_y);
    MouseMove((grab_x + to_x) / 2, (grab_y + to_y) / 2);
    MouseMove(to_x, to_y);
    MouseRelease(to_x, to_y);
    Settle();
    WG_UpdateLayout(root);
    ASSERT_LT(panel->widget->rect[WG_BOX_OUTER].x0, UI_Scale(UI_TOOL_BAR_WIDTH) / 2);
    ASSERT_GT(panel->widget->rect[WG_BOX_OUTER].x1 - 60, UI_Scale(UI_TOOL_BAR_WIDTH) + 10);
    ASSERT_GT(panel->widget->rect[WG_BOX_OUTER].y0, kHeight / 2);
    // Whether the panel shows where it lies over the tool bar: the same
    // frame drawn without the panel differs there only while it is on top.
    auto panel_on_top = [&] {
        screen_t with = Screen();
        panel->widget->visible = 0;
        screen_t without = Screen();
        panel->widget->visible = 1;
        const wg_rect_t &r = panel->widget->rect[WG_BOX_OUTER];
        int32_t differ = 0;
        for (int32_t py = r.y0; py < r.y1; py++) {
            for (int32_t px = r.x0; px < ui.tool_bar[0]->rect[WG_BOX_OUTER].x1; px++) {
                differ += with.At(px, py) != without.At(px, py);
            }
        }
        return differ > 100;
    };
    // In the window the panel dragged over the tool bar stays above it.
    EXPECT_TRUE(panel_on_top());
    // With the console open the furniture comes back over it.
    Com_RunAction(ACTION_PANEL_CONSOLE);
    Frame(16, 60);
    Settle();
    EXPECT_FALSE(panel_on_top());
    Com_RunAction(ACTION_PANEL_CONSOLE);
    Frame(16, 60);
    EXPECT_EQ(ui_chrome.console.current, 0.0f);
    // A press on the panel puts it on top again, and there it stays.
    Click(panel->widget->rect[WG_BOX_OUTER].x1 - 60, panel->widget->rect[WG_BOX_OUTER].y0 + 17);
    Frame(16, 5);
    EXPECT_TRUE(panel_on_top());
}

// ---- tool bars, export bar, side bar ------------------------------------------------------------

// Rows of the column whose pixels are the near-white pictures of buttons.
int32_t ButtonPixels(const screen_t &s, int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
    int32_t n = 0;
    for (int32_t y = y0; y < y1; y++) {
        for (int32_t x = x0; x < x1; x++) {
            n += s.Luma(x, y) > 200;
        }
    }
    return n;
}

TEST_F(ProductWindow, TheFlippedToolBarShowsItsButtonsOnTheRight) {
    Com_RunAction(ACTION_TOGGLE_FLIP_TOOLBAR);  // Settings > Flip toolbar
    ASSERT_EQ(host_values.flip_toolbar, 1);
    Frame(16, 90);
    WG_UpdateLayout(root);
    widget_t *bar = ui.tool_bar[1];
    const wg_rect_t &r = bar->rect[WG_BOX_OUTER];
    ASSERT_EQ(r.x1, ui.window->rect[WG_BOX_CONTENT].x1);
    ASSERT_EQ(r.x1 - r.x0, UI_Scale(UI_TOOL_BAR_WIDTH));
    tool_bar_t *record = UI_GetToolBar(bar);
    for (tool_button_t *b = record->buttons; b; b = b->next) {
        const wg_rect_t &br_rect = b->widget->rect[WG_BOX_OUTER];
        EXPECT_EQ(br_rect.x1 - br_rect.x0, UI_Scale(50)) << "tool " << b->tool;
        EXPECT_GE(br_rect.x0, r.x0);
        EXPECT_LE(br_rect.x1, r.x1);
    }
    screen_t s = Screen();
    EXPECT_GT(ButtonPixels(s, r.x0, r.x1, r.y0 + UI_TopBarHeight(), r.y1), 500);
    // The click selects as on the left.
    tool_button_t *hand = record->buttons;
    while (hand && hand->tool != TOOL_HAND) {
        hand = hand->next;
    }
    ASSERT_NE(hand, nullptr);
    Click(MidX(hand->widget), MidY(hand->widget));
    EXPECT_EQ(com.selected_tool, TOOL_HAND);
}

TEST_F(ProductWindow, TheExportBarIsGreyWithACloseIcon) {
    Com_RunAction(ACTION_PANEL_EXPORT);
    Settle();
    Frame(16, 60);
    WG_UpdateLayout(root);
    const wg_rect_t r = ui.export_bar->rect[WG_BOX_OUTER];
    ASSERT_EQ(r.y1 - r.y0, UI_Scale(UI_EXPORT_BAR_HEIGHT));
    ASSERT_EQ(r.y1, ui.window->rect[WG_BOX_CONTENT].y1);
    screen_t s = Screen();
    EXPECT_TRUE(Near(s.At(r.x0 + 10, r.y1 - 5), 0x424242)) << std::hex << s.At(r.x0 + 10, r.y1 - 5);
    EXPECT_TRUE(Near(s.At(r.x0 + 10, r.y0 + 1), 0x767676)) << "the header line";
    // The close icon in the last 40 pixels, and pressing it hides the bar.
    int32_t icon_x = r.x1 - UI_Scale(20), icon_y = (r.y0 + r.y1) / 2;
    EXPECT_GT(ButtonPixels(s, r.x1 - UI_Scale(40), r.x1, r.y0 + 2, r.y1), 10);
    Click(icon_x, icon_y);
    EXPECT_EQ(ui.export_bar_shown, 0);
}

TEST_F(ProductWindow, WithTheCockpitShownTheExportBarStillStartsAtTheWindowsLeftEdge) {
    Com_RunAction(ACTION_PANEL_COCKPIT);  // the cockpit at the right
    Com_RunAction(ACTION_PANEL_EXPORT);   // the export bar
    Settle();
    Frame(16, 60);
    ASSERT_NE(ui_chrome.cockpit_column, nullptr);
    WG_UpdateLayout(root);
    const wg_rect_t r = ui.export_bar->rect[WG_BOX_OUTER];
    const wg_rect_t column = ui_chrome.cockpit_column->rect[WG_BOX_OUTER];
    EXPECT_EQ(r.x0, ui.window->rect[WG_BOX_CONTENT].x0);
    EXPECT_EQ(r.x1, column.x0) << "the bar ends beside the cockpit";
    // No canvas showing at the bar's left end: its grey from the first column.
    screen_t s = Screen();
    for (int32_t x : {2, UI_COCKPIT_WIDTH / 2, UI_COCKPIT_WIDTH + 10}) {
        EXPECT_TRUE(Near(s.At(x, r.y1 - 5), 0x424242)) << "x " << x << ": " << std::hex << s.At(x, r.y1 - 5);
    }
}

TEST_F(ProductWindow, ALongKeyNameStaysOnItsSideBarKey) {
    host_values.show_sidebar = 1;
    side_bar_t *side = (side_bar_t *)WG_GetData(ui.side_bar[0]);
    side_bar_item_t *shift = (side_bar_item_t *)WG_GetData(side->shift);
    // The German interface's Shift.
    Str_WideCopy(shift->text, u"Umschalt", 256);
    Frame(16, 60);
    WG_UpdateLayout(root);
    const wg_rect_t r = side->shift->rect[WG_BOX_CONTENT];
    int32_t cy = (r.y0 + r.y1) / 2;
    screen_t s = Screen();
    // The key's edges along a row under the label: its dark outline.
    int32_t row = cy + UI_Scale(14), left = -1, right = -1;
    for (int32_t x = r.x0; x < r.x1; x++) {
        if (s.Luma(x, row) < 0x35) {
            left = left < 0 ? x : left;
            right = x;
        }
    }
    ASSERT_GE(left, 0) << "no key drawn";
    // The label's light pixels.
    int32_t text_left = r.x1, text_right = r.x0 - 1;
    for (int32_t y = cy - UI_Scale(8); y <= cy + UI_Scale(8); y++) {
        for (int32_t x = r.x0; x < r.x1; x++) {
            if (s.Luma(x, y) > 200) {
                text_left = x < text_left ? x : text_left;
                text_right = x > text_right ? x : text_right;
            }
        }
    }
    ASSERT_GE(text_right, text_left) << "no label drawn";
    EXPECT_GT(text_left, left);
    EXPECT_LT(text_right, right);
    EXPECT_GE(left, r.x0);
    EXPECT_LT(right, r.x1);
}

// ---- a page in the free canvas area --------------------------------------------------------

class PageWindow : public ProductWindow {
  protected:
    void SetUp() override {
        page_width = 2000;
        page_height = 1500;
        ProductWindow::SetUp();
    }
    // The page's white on the screen: the longest runs through the canvas
    // area's middle, down and then across.
    wg_rect_t PageOnScreen(const screen_t &s) {
        const wg_rect_t &area = ui.canvas->rect[WG_BOX_CONTENT];
        auto run = [&](int32_t x, int32_t y, int32_t dx, int32_t dy, int32_t *first) {
            int32_t best = 0, length = 0;
            for (int32_t i = 0; x + dx * i < kWidth && y + dy * i < kHeight; i++) {
                length = s.Luma(x + dx * i, y + dy * i) >= 250 ? length + 1 : 0;
                if (length > best) {
                    best = length;
                    *first = i - length + 1;
                }
            }
            return best;
        };
        int32_t cx = (area.x0 + area.x1) / 2, top = 0, left = 0;
        int32_t height = run(cx, 0, 0, 1, &top);
        int32_t width = run(0, top + height / 2, 1, 0, &left);
        return {left, top, left + width, top + height};
    }
};

TEST_F(PageWindow, FitOnScreenShowsTheWholePageInsideTheFurnitureAndIsOfferedWhileItChangesTheView) {
    Settle();
    Com_RunAction(ACTION_VIEW_ZOOM_IN_CENTER);  // zoom in: the page overflows the window
    Frame(16, 60);
    Settle();
    ASSERT_TRUE(Com_IsActionAvailable(ACTION_VIEW_FIT_ON_SCREEN))
        << "Fit on screen is greyed while it would show the page";
    Com_RunAction(ACTION_VIEW_FIT_ON_SCREEN);
    Frame(16, 60);
    Settle();
    WG_UpdateLayout(root);
    const wg_rect_t area = ui.canvas->rect[WG_BOX_CONTENT];
    ASSERT_GT(area.y0, UI_TopBarHeight()) << "the canvas area starts under the ribbon";
    wg_rect_t page = PageOnScreen(Screen());
    // The whole page, at the fitted scale, inside the area the furniture leaves.
    float scale = exp2f(com.camera.zoom);
    EXPECT_NEAR(page.x1 - page.x0, page_width / scale, 3.0f);
    EXPECT_NEAR(page.y1 - page.y0, page_height / scale, 3.0f);
    EXPECT_GT(page.y0, area.y0);
    EXPECT_LT(page.y1, area.y1);
    EXPECT_GT(page.x0, area.x0);
    EXPECT_LT(page.x1, area.x1);
    // Centred in the area, not in the window.
    EXPECT_NEAR((page.y0 + page.y1) / 2, (area.y0 + area.y1) / 2, 2);
    EXPECT_NEAR((page.x0 + page.x1) / 2, (area.x0 + area.x1) / 2, 2);
    // Fitted, it would change nothing: greyed until the view moves again.
    EXPECT_FALSE(Com_IsActionAvailable(ACTION_VIEW_FIT_ON_SCREEN));
    Com_RunAction(ACTION_VIEW_ZOOM_IN_CENTER);
    EXPECT_TRUE(Com_IsActionAvailable(ACTION_VIEW_FIT_ON_SCREEN));
}

TEST_F(PageWindow, ATransformOfASelectionKeepsTheLayersNameAndShowsItsOwnPicture) {
    Settle();
    ASSERT_NE(std::u16string(com.caption).find(u"[Layer 1]"), std::u16string::npos);
    screen_t painting = Screen();  // the painting tool's label
    Com_RunAction(ACTION_SELECT_ALL_FRAME);  // select the whole page
    Settle();
    ASSERT_NE(sv_current_snapshot->selection, nullptr);
    Com_RunAction(ACTION_TOOL_TRANSFORM);  // transform: the selected pixels lifted onto an attached copy
    Frame(16, 30);                         // the ribbon's slide runs out
    Settle();
    ASSERT_EQ(com.selected_tool, TOOL_TRANSFORM);
    ASSERT_TRUE(SV_IsTransformActive());
    char caption[1024];
    Str_WideToUtf8(caption, com.caption, sizeof(caption));
    EXPECT_NE(std::u16string(com.caption).find(u"[Layer 1]"), std::u16string::npos) << caption;

    // The ribbon's tool segment shows the transform's own picture, drawn.
    label_segment_t *tool = Segment([](const label_segment_t *s) { return std::u16string(s->caption) == u"Tool"; });
    ASSERT_NE(tool, nullptr);
    ASSERT_NE(tool->icon[tool->icon_index], nullptr);
    r_image_t *shown = tool->icon[tool->icon_index]->image;
    EXPECT_EQ(shown, R_GetMedia("cvl_tool_transform.png"));
    EXPECT_NE(shown, R_GetMedia("cvl_quest.png"));
    WG_UpdateLayout(root);
    const wg_rect_t r = tool->widget->rect[WG_BOX_OUTER];
    screen_t with = Screen();
    int32_t differ = 0;
    for (int32_t y = r.y0; y < r.y1; y++) {
        for (int32_t x = r.x0; x < r.x1; x++) {
            differ += with.Luma(x, y) > 200 && with.At(x, y) != painting.At(x, y);
        }
    }
    EXPECT_GT(differ, 20) << "no picture drawn for the transform";
}

// ---- guide labels on the ruler ------------------------------------------------------------------

TEST_F(ProductWindow, AGuideLabelThatDoesNotFitBesideItsNeighbourIsLeftOutWhole) {
    camera_t camera = com.target;
    camera.zoom = 0.0f;
    camera.rotation = 0.0f;
    Com_SetCamera(&camera);
    Settle();
    WG_UpdateLayout(root);
    const wg_rect_t band = ui.ruler_v->rect[WG_BOX_CONTENT];
    // Guides 25 pixels apart, closer than their labels are long.
    screen_t close = Guides({10, 35, 60});
    ASSERT_EQ(ruler_bottom->label_count, 3);
    const ruler_label_t *l = ruler_bottom->labels;
    ASSERT_LT(l[0].pos, l[1].pos);
    ASSERT_LT(l[1].pos, l[2].pos);
    EXPECT_EQ(std::u16string(l[0].text), u"10 ");
    // The one further along shows, its neighbour that would lie under it
    // is left out, and the next one down fits beside it.
    EXPECT_EQ(l[2].shown, 1);
    EXPECT_EQ(l[1].shown, 0);
    EXPECT_EQ(l[0].shown, 1);
    // On the screen: exactly the ruler of the two guides whose labels show,
    // so neither number is cut by a box drawn over it.
    screen_t two = Guides({10, 60});
    int32_t differ = 0;
    for (int32_t y = band.y0; y < band.y1; y++) {
        for (int32_t x = band.x0; x < band.x1; x++) {
            differ += close.At(x, y) != two.At(x, y);
        }
    }
    EXPECT_EQ(differ, 0);
    // Guides far enough apart all show.
    Guides({10, 110, 210});
    ASSERT_EQ(ruler_bottom->label_count, 3);
    for (int32_t i = 0; i < 3; i++) {
        EXPECT_EQ(ruler_bottom->labels[i].shown, 1) << i;
    }
}

// ---- keys on pages ----------------------------------------------------------------------------

// The first Save shows the note on saving and exporting; its "Got it", by
// the mouse or by Return, goes on with the save that was asked for: the
// untitled document's save dialog opens (the stand-in records it).
TEST_F(ProductWindow, TheFirstSaveShowsTheNoteAndGotItGoesOnToTheSave) {
    struct {
        const char *name;
        int32_t action;
        bool by_return;
    } table[] = {
        {"Save, Return", ACTION_FILE_SAVE, true},
        {"Save, a click on Got it", ACTION_FILE_SAVE, false},
        {"Save as, Return", ACTION_FILE_SAVE_AS, true},
    };
    std::string log = home.path + "/dialogs.log";
    setenv("CORVELLA_STAND_IN_LOG", log.c_str(), 1);
    for (const auto &row : table) {
        SCOPED_TRACE(row.name);
        unlink(log.c_str());
        host_values.shown_save_export_panel = 0;
        Com_RunAction(row.action);
        Settle();
        panel_t *note = OpenPanel(PANEL_MESSAGE);
        ASSERT_NE(note, nullptr) << "the note stands in the way of the first save";
        EXPECT_EQ(TestEnv_ReadFile(log), "") << "nothing asked yet";
        if (row.by_return) {
            Key(KEY_ENTER);
        } else {
            ASSERT_NE(note->button1, nullptr);
            WG_UpdateLayout(root);
            Click(MidX(note->button1->widget), MidY(note->button1->widget));
        }
        std::string asked = TestEnv_ReadFile(log);
        EXPECT_EQ(asked.rfind("zenity\t", 0), 0u) << "the save dialog opened: " << asked;
        EXPECT_NE(asked.find("Save"), std::string::npos) << asked;
        Settle();
        EXPECT_EQ(OpenPanel(PANEL_MESSAGE), nullptr) << "and the note went";
    }
    unsetenv("CORVELLA_STAND_IN_LOG");
    EXPECT_EQ(host_values.shown_save_export_panel, 1);
}

// A named document's first Save: "Got it" saves it in place.
TEST_F(ProductWindow, TheNoteBeforeANamedDocumentsFirstSaveGoesOnToSaveItInPlace) {
    host_values.auto_save = 0;
    MT_SetVariableInt64("auto_save", 0);
    SV_Shutdown();
    const float white[3] = {0.0f, 0.0f, 1.0f};
    std::string path = home.path + "/named.cvl";
    char16_t wide[1024];
    Str_Utf8ToWide(wide, path.c_str(), 1024);
    ASSERT_EQ(SV_Init(wide, 0, 0, UNIT_PIXEL, 300, white, 64, SV_INIT_CREATE | SV_INIT_EMPTY_LAYER), 1);
    Settle();
    ASSERT_NE(SV_BeginChange(u"Step", nullptr, 0), nullptr);
    Settle();
    ASSERT_EQ(SV_IsSynchronized(), 0) << "a change waits for Save";
    host_values.shown_save_export_panel = 0;
    Com_RunAction(ACTION_FILE_SAVE);
    Settle();
    ASSERT_NE(OpenPanel(PANEL_MESSAGE), nullptr);
    EXPECT_EQ(SV_IsSynchronized(), 0) << "the note comes first";
    Key(KEY_ENTER);
    // On a busy machine the save outlasts the key's own wait: the page that
    // waits for the save then shows, and its frames finish it.
    EXPECT_TRUE(SV_IsSynchronized() || OpenPanel(PANEL_WAIT_SAVING) != nullptr) << "Got it went on with the save";
    for (int i = 0; i < 2000 && !SV_IsSynchronized(); i++) {
        Frame();
    }
    EXPECT_EQ(SV_IsSynchronized(), 1) << "Got it saved the document in place";
    Settle();
    EXPECT_EQ(OpenPanel(PANEL_WAIT_SAVING), nullptr);
    EXPECT_EQ(OpenPanel(PANEL_MESSAGE), nullptr);
    MT_SetVariableInt64("auto_save", 1);
}

// A modal page takes the keys nothing inside it took: Return its first
// footer button, Escape its Cancel, else its close icon, else the one
// button of a note. Escape never presses a second button that is not a
// Cancel: the recovery page's "Delete it", the saving page's "Skip", the
// cloud warning's "I'll take the risk" stay unpressed.
TEST_F(ProductWindow, ReturnTakesAPagesFirstChoiceAndEscapeItsCancelOrClose) {
    std::string recovered = home.path + "/recovered.cvl", risky = home.path + "/cloud.cvl";
    auto exists = [](const std::string &path) { return access(path.c_str(), F_OK) == 0; };
    bool saving_held = false;
    struct {
        const char *name;
        std::function<void()> open;
        int32_t panel_id;
        int32_t key;
        bool view_locked;  // the confirmation's action locks the view
        bool stays;        // the page has no Cancel nor close: the key leaves it as it is
        std::function<bool()> untouched;  // what the destructive choice would have changed
    } table[] = {
        {"a note, Return", [] { UI_ShowMessage(u"Note", u"Something to know."); }, PANEL_MESSAGE, KEY_ENTER, false},
        {"a note, Escape", [] { UI_ShowMessage(u"Note", u"Something to know."); }, PANEL_MESSAGE, KEY_ESCAPE, false},
        {"a confirmation, Return", [] { UI_ShowConfirm(u"Lock", u"Lock the view?", u"Lock", ACTION_VIEW_LOCK); },
         PANEL_CONFIRM, KEY_ENTER, true},
        {"a confirmation, Escape", [] { UI_ShowConfirm(u"Lock", u"Lock the view?", u"Lock", ACTION_VIEW_LOCK); },
         PANEL_CONFIRM, KEY_ESCAPE, false},
        {"the save page, Escape", [] { Shell_OpenPanel(PANEL_SAVE); }, PANEL_SAVE, KEY_ESCAPE, false},
        {"User interface, Return", [] { Shell_OpenPanel(PANEL_SETTINGS_USER_INTERFACE); },
         PANEL_SETTINGS_USER_INTERFACE, KEY_ENTER, false},
        {"User interface, Escape", [] { Shell_OpenPanel(PANEL_SETTINGS_USER_INTERFACE); },
         PANEL_SETTINGS_USER_INTERFACE, KEY_ESCAPE, false},
        {"Language, Escape", [] { Shell_OpenPanel(PANEL_SETTINGS_LANGUAGE); }, PANEL_SETTINGS_LANGUAGE, KEY_ESCAPE,
         false},
        {"the recovery page, Escape",
         [&] {
             TestEnv_WriteFile(recovered, "a document of an earlier run");
             Str_Utf8ToWide(com_recovery_path, recovered.c_str(), COM_RECOVERY_PATH_SIZE);
             Shell_OpenPanel(PANEL_RECOVERY);
         },
         PANEL_RECOVERY, KEY_ESCAPE, false, false, [&] { return exists(recovered); }},
        // The saving page closes itself once the document is saved: a
        // rename the storage has not yet answered keeps it waiting. Its
        // close icon and its second button both leave the save going on in
        // the background; Escape takes the close and nothing more.
        {"the saving page, Escape",
         [&] {
             SV_CountSent(SV_COUNT_RENAMES, 1);
             saving_held = true;
             Shell_OpenPanel(PANEL_WAIT_SAVING);
         },
         PANEL_WAIT_SAVING, KEY_ESCAPE, false, false},
        {"the cloud warning, Escape",
         [&] {
             Str_Utf8ToWide(com_pending_save_path, risky.c_str(), COM_PENDING_SAVE_PATH);
             Shell_OpenPanel(PANEL_INFO_SAVE_CLOUD);
         },
         PANEL_INFO_SAVE_CLOUD, KEY_ESCAPE, false, true, [&] { return !exists(risky) && com_pending_save_path[0]; }},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.name);
        com.view_locked = 0;
        row.open();
        Settle();
        ASSERT_NE(OpenPanel(row.panel_id), nullptr);
        Key(row.key);
        Settle();
        Frame(16, 20);
        if (row.stays) {
            EXPECT_NE(OpenPanel(row.panel_id), nullptr) << "a page without a Cancel or a close stays";
            UI_ClosePanel(OpenPanel(row.panel_id), -1);
            Settle();
        } else {
            EXPECT_EQ(OpenPanel(row.panel_id), nullptr) << "the key answered the page";
        }
        EXPECT_EQ(com.view_locked != 0, row.view_locked);
        EXPECT_EQ(win_quit.quit, 0) << "Cancel is not Don't save";
        if (row.untouched) {
            EXPECT_TRUE(row.untouched()) << "Escape took the page's destructive choice";
        }
        if (saving_held) {
            SV_CountSent(SV_COUNT_RENAMES, -1);
            saving_held = false;
        }
    }
    com.view_locked = 0;
    com_recovery_path[0] = 0;
    com_pending_save_path[0] = 0;
}

// The proxy dialog has no Cancel: Escape throws away what was typed and
// closes it; Return, with nothing inside holding the keys, saves.
TEST_F(ProductWindow, EscapeClosesTheProxyDialogWithoutItsTypingAndReturnSaves) {
    MT_SetVariable("proxy", u"https://before.example:8080");
    DT_OpenProxyDialog(nullptr);
    Frame(16, 30);
    for (const char16_t *c = u"zzz"; *c; c++) {
        WG_SendChar(*c);
    }
    ASSERT_NE(DT_CurrentDialog(), nullptr);
    Key(KEY_ESCAPE);
    EXPECT_EQ(DT_CurrentDialog(), nullptr) << "one Escape closes it";
    char16_t proxy[256] = {};
    ASSERT_TRUE(MT_GetVariable("proxy", proxy, 256));
    EXPECT_EQ(std::u16string(proxy), u"https://before.example:8080");
    Frame(16, 60);

    DT_OpenProxyDialog(nullptr);
    Frame(16, 30);
    WG_ClearFocus(WG_GetFocus(), 0);
    ASSERT_NE(DT_CurrentDialog(), nullptr);
    ASSERT_EQ(WG_GetFocus(), DT_CurrentDialog()->widget) << "the dialog itself holds the keys";
    Key(KEY_ENTER);
    EXPECT_EQ(DT_CurrentDialog(), nullptr) << "Return took its Save";
    Frame(16, 60);
    MT_SetVariable("proxy", u"");
}

// ---- keys on pages that are not modal, and lists of choices -----------------------------------

int32_t ctrl_held;
int32_t CtrlHeld(int32_t key) { return key == KEY_CTRL && ctrl_held; }

// A page that is not modal holds the keys from its opening until a press
// elsewhere: Escape closes it, Return takes its OK, and every other key goes
// on to the main window as if the page were not there (the canvas and the
// shortcuts see it, modifiers too). After a press on the canvas Escape is
// the main window's again.
TEST_F(ProductWindow, APageThatIsNotModalAnswersTheKeysItHolds) {
    struct {
        const char *name;
        int32_t panel_id;
        int32_t key;
    } table[] = {
        {"Shortcuts, Escape", PANEL_SETTINGS_SHORTCUTS, KEY_ESCAPE},
        {"Shortcuts, Return", PANEL_SETTINGS_SHORTCUTS, KEY_ENTER},
        {"Software update, Escape", PANEL_UPDATE, KEY_ESCAPE},
        {"Software update, Return", PANEL_UPDATE, KEY_ENTER},
    };
    // In every language of the interface: the keys answer the page, not
    // words on its buttons.
    const dictionary_t *saved_dictionary = win_dictionary;
    const int32_t saved_language = win_language;
    win_dictionary = dictionary_list;
    for (int32_t language :
         {LANGUAGE_ENGLISH, LANGUAGE_FRENCH, LANGUAGE_GERMAN, LANGUAGE_CHINESE, LANGUAGE_JAPANESE}) {
        SCOPED_TRACE(language);
        win_language = language;
        Win_ApplyDictionary(language);
        R_SetLanguage(language);
        for (const auto &row : table) {
            SCOPED_TRACE(row.name);
            Shell_OpenPanel(row.panel_id);
            Settle();
            ASSERT_NE(OpenPanel(row.panel_id), nullptr);
            Key(row.key);
            Settle();
            EXPECT_EQ(OpenPanel(row.panel_id), nullptr) << "the key answered the page";
            EXPECT_EQ(WG_GetFocus(), ui.window) << "the keys went back to the window with the page";
        }
    }
    win_language = saved_language;
    Win_ApplyDictionary(saved_language);
    R_SetLanguage(saved_language);
    win_dictionary = saved_dictionary;

    Shell_OpenPanel(PANEL_SETTINGS_SHORTCUTS);
    Settle();
    ASSERT_NE(OpenPanel(PANEL_SETTINGS_SHORTCUTS), nullptr);
    ASSERT_NE(WG_GetFocus(), ui.window) << "the page holds the keys";
    Key(KEY_A + ('E' - 'A'));
    Frame(16, 2);
    EXPECT_EQ(com.selected_tool, TOOL_ERASER) << "a tool key reached the shortcuts";
    ctrl_held = 1;
    win_key_state_hook = CtrlHeld;
    EXPECT_EQ(VI_GetModifierKeys(), 2) << "a modifier held counts for the canvas";
    win_key_state_hook = NoKeyHeld;
    ctrl_held = 0;
    // A press on the canvas takes the keys back: Escape leaves the eraser,
    // the page stays.
    // Clear of the page, which stands in the window's middle.
    WG_UpdateLayout(root);
    const wg_rect_t canvas = ui.view->widget->rect[WG_BOX_CONTENT];
    Click(canvas.x0 + 120, canvas.y1 - 120);
    Frame(16, 2);
    EXPECT_EQ(WG_GetFocus(), ui.window);
    Key(KEY_ESCAPE);
    Settle();
    EXPECT_NE(OpenPanel(PANEL_SETTINGS_SHORTCUTS), nullptr) << "Escape after the press is the window's";
    EXPECT_EQ(com.selected_tool, TOOL_PAINT);
    UI_ClosePanel(OpenPanel(PANEL_SETTINGS_SHORTCUTS), -1);
    Settle();
}

// The history limit: a changed value shows Apply and Cancel; Return then
// applies it (the second Return, after the one that ended the typing),
// Escape takes it back, and a second Escape closes the page.
TEST_F(ProductWindow, TheHistoryLimitAppliesOnReturnAndTakesBackOnEscape) {
    const int32_t before = SV_GetSnapshotCap();
    Shell_OpenPanel(PANEL_HISTORY_LIMIT);
    Settle();
    panel_t *panel = OpenPanel(PANEL_HISTORY_LIMIT);
    ASSERT_NE(panel, nullptr);
    widget_t *page = UI_CurrentPage(panel)->widget;
    WG_Send(page, LIMIT_CMD_PLUS, 0, 0, nullptr);
    Key(KEY_ESCAPE);
    Settle();
    ASSERT_EQ(OpenPanel(PANEL_HISTORY_LIMIT), panel) << "Escape took back the change, the page stays";
    EXPECT_EQ(SV_GetSnapshotCap(), before);
    Key(KEY_ESCAPE);
    Settle();
    EXPECT_EQ(OpenPanel(PANEL_HISTORY_LIMIT), nullptr) << "a second Escape closes";

    Shell_OpenPanel(PANEL_HISTORY_LIMIT);
    Settle();
    panel = OpenPanel(PANEL_HISTORY_LIMIT);
    ASSERT_NE(panel, nullptr);
    WG_Send(UI_CurrentPage(panel)->widget, LIMIT_CMD_PLUS, 0, 0, nullptr);
    Settle();
    Key(KEY_ENTER);
    Settle();
    EXPECT_EQ(SV_GetSnapshotCap(), before + 1) << "Return applied the limit";
    EXPECT_EQ(OpenPanel(PANEL_HISTORY_LIMIT), nullptr);
    SV_SetSnapshotCap(before);
}

// Up and Down walk a page's list of choices as clicks on the rows would:
// the interface scale and the language for the next start.
TEST_F(ProductWindow, UpAndDownWalkAPagesChoices) {
    const int32_t scale = win_scale_level_to_save, language = win_language_to_save;
    win_scale_level_to_save = 1;
    Shell_OpenPanel(PANEL_SETTINGS_USER_INTERFACE);
    Settle();
    ASSERT_NE(OpenPanel(PANEL_SETTINGS_USER_INTERFACE), nullptr);
    Key(KEY_DOWN);
    EXPECT_EQ(win_scale_level_to_save, 2);
    Key(KEY_DOWN);
    Key(KEY_DOWN);
    Key(KEY_DOWN);
    EXPECT_EQ(win_scale_level_to_save, 4) << "the last scale is the end of the walk";
    Key(KEY_UP);
    EXPECT_EQ(win_scale_level_to_save, 3);
    Key(KEY_ESCAPE);
    Settle();

    win_language_to_save = LANGUAGE_ENGLISH;
    Shell_OpenPanel(PANEL_SETTINGS_LANGUAGE);
    Settle();
    ASSERT_NE(OpenPanel(PANEL_SETTINGS_LANGUAGE), nullptr);
    Key(KEY_DOWN);
    EXPECT_EQ(win_language_to_save, LANGUAGE_FRENCH);
    Key(KEY_DOWN);
    EXPECT_EQ(win_language_to_save, LANGUAGE_GERMAN);
    Key(KEY_UP);
    Key(KEY_UP);
    Key(KEY_UP);
    EXPECT_EQ(win_language_to_save, LANGUAGE_ENGLISH) << "the first language is the end of the walk";
    Key(KEY_ESCAPE);
    Settle();
    win_scale_level_to_save = scale;
    win_language_to_save = language;
}

// The layer panel's blend list, opened by a click, walks with Up and Down
// from the mode the combo shows, past the separators, and Return chooses.
TEST_F(ProductWindow, UpAndDownWalkTheBlendList) {
    Com_RunAction(ACTION_LAYER_CREATE_ABOVE);
    Settle();
    layer_t *layer = SV_GetFirstSelectedLayer(sv_current_snapshot);
    ASSERT_NE(layer, nullptr);
    ASSERT_NE(layer, SV_GetBackgroundLayer(sv_current_snapshot));
    ASSERT_EQ(layer->blend, 0) << "Normal";
    Com_RunAction(ACTION_PANEL_LAYER);
    Settle();
    panel_t *layers = OpenPanel(PANEL_LAYER);
    ASSERT_NE(layers, nullptr);
    widget_t *combo = nullptr;
    std::vector<widget_t *> todo = {layers->widget};
    while (!todo.empty() && !combo) {
        widget_t *w = todo.back();
        todo.pop_back();
        combo = w->handler == I_ComboProc && w->visible ? w : nullptr;
        for (int32_t i = 0; i < w->child_count; i++) {
            todo.push_back(w->children[i]);
        }
    }
    ASSERT_NE(combo, nullptr) << "no blend combo";
    struct {
        std::vector<int32_t> keys;
        int32_t blend;
    } walks[] = {
        // From Normal past the separator: Multiply, Screen, Overlay, back to Screen.
        {{KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_UP}, 2},
        // From Screen, what the combo now shows, on to Overlay.
        {{KEY_DOWN}, 3},
        // From Overlay up past the separator to Normal, the first mode.
        {{KEY_UP, KEY_UP, KEY_UP}, 0},
    };
    for (const auto &walk : walks) {
        SCOPED_TRACE(walk.blend);
        WG_UpdateLayout(root);
        Click(MidX(combo), MidY(combo));
        Frame(16, 10);
        ASSERT_NE(I_FindMenuOf(combo), nullptr) << "the click opened no list";
        for (int32_t key : walk.keys) {
            Key(key);
        }
        Key(KEY_ENTER);
        Settle();
        EXPECT_EQ(I_FindMenuOf(combo), nullptr) << "Return left the list open";
        layer = SV_GetFirstSelectedLayer(sv_current_snapshot);
        ASSERT_NE(layer, nullptr);
        EXPECT_EQ(layer->blend, walk.blend);
    }
    UI_ClosePanel(OpenPanel(PANEL_LAYER), -1);
    Settle();
}

// Return in a field of "Create guides" commits what was typed and creates
// the guides, as the button does.
TEST_F(ProductWindow, ReturnInACreateGuidesFieldCreatesTheGuides) {
    Shell_OpenPanelPage(PANEL_VIEW, "/view/rulers/create/");
    Settle();
    panel_t *panel = OpenPanel(PANEL_VIEW);
    ASSERT_NE(panel, nullptr);
    create_guides_page_t *record = (create_guides_page_t *)WG_GetData(UI_CurrentPage(panel)->widget);
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(sv_current_snapshot->guides, nullptr);
    // Typed over the whole text, which the field selects as it takes the keys.
    WG_SetFocus(record->count_field->widget, 0);
    for (const char16_t *c = u"300"; *c; c++) {
        WG_SendChar(*c);
    }
    ASSERT_EQ(std::u16string(record->count_field->text), u"300");
    Key(KEY_ENTER);
    Settle();
    int32_t count = 0;
    for (guide_t *g = sv_current_snapshot->guides; g; g = g->next) {
        count++;
    }
    EXPECT_EQ(count, 100) << "the count put back into range, and the guides made";
    EXPECT_EQ(std::u16string(record->count_field->text), u"100");
    UI_ClosePanel(panel, -1);
    Settle();
}

// The colour adjustments name their tool in the ribbon with a picture of
// their own, drawn, not the question mark of a tool without a label.
TEST_F(ProductWindow, TheAdjustmentsShowTheirOwnPictureInTheRibbon) {
    const int32_t actions[] = {ACTION_TOOL_ADJUST_VALUE, ACTION_TOOL_ADJUST_COLOR_BALANCE,
                               ACTION_TOOL_ADJUST_HUE_SATURATION};
    for (int32_t action : actions) {
        SCOPED_TRACE(action);
        Com_RunAction(action);
        Frame(16, 10);
        Settle();
        label_segment_t *tool =
            Segment([](const label_segment_t *s) { return std::u16string(s->caption) == u"Tool"; });
        ASSERT_NE(tool, nullptr);
        ASSERT_NE(tool->icon[tool->icon_index], nullptr);
        r_image_t *shown = tool->icon[tool->icon_index]->image;
        EXPECT_EQ(shown, R_GetMedia("cvl_tool_adjust.png"));
        EXPECT_NE(shown, R_GetMedia("cvl_quest.png"));
        EXPECT_GT(shown->width, 0);
        Key(KEY_ESCAPE);
        Settle();
    }
}

// While a passing tool works, the tool bar shows the sign that no tool can
// be chosen there: a whole ring crossed by a line through its middle, not
// the dashed ring of a placeholder.
TEST_F(ProductWindow, APassingToolShowsTheNoToolSignInTheToolBar) {
    Com_RunAction(ACTION_TOOL_ADJUST_VALUE);
    for (int i = 0; i < 60; i++) {
        Frame();
    }
    Settle();
    tool_bar_t *bar = (tool_bar_t *)WG_GetData(ui.tool_bar[0]);
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(bar->null_picture->widget->visible);
    WG_UpdateLayout(root);
    screen_t s = Screen();
    const wg_rect_t r = bar->null_picture->widget->rect[WG_BOX_OUTER];
    const int32_t cx = (r.x0 + r.x1) / 2, cy = (r.y0 + r.y1) / 2;
    const int32_t ring = 8;  // the picture's radius at 100 %
    int32_t lit_centre = 0, lit_ring = 0, around = 0;
    for (int32_t dy = -1; dy <= 1; dy++) {
        for (int32_t dx = -1; dx <= 1; dx++) {
            lit_centre += s.Luma(cx + dx, cy + dy) > 110;
        }
    }
    for (int32_t step = 0; step < 72; step++) {
        double a = step * 2.0 * M_PI / 72.0;
        int32_t x = cx + (int32_t)lround(ring * cos(a)), y = cy + (int32_t)lround(ring * sin(a));
        int lit = 0;
        for (int32_t d = -1; d <= 1 && !lit; d++) {
            lit = s.Luma(x + d, y) > 110 || s.Luma(x, y + d) > 110;
        }
        lit_ring += lit;
        around++;
    }
    EXPECT_GT(lit_centre, 0) << "nothing crosses the middle";
    EXPECT_GE(lit_ring, around - 2) << "the ring has gaps";
    Key(KEY_ESCAPE);
    Settle();
}

// A scale number that a guide's label would cover in part is left out: no
// piece of it shows beside the label.
TEST_F(ProductWindow, AScaleNumberUnderAGuideLabelIsLeftOutWhole) {
    camera_t camera = com.target;
    camera.zoom = 0.0f;
    camera.rotation = 0.0f;
    Com_SetCamera(&camera);
    Settle();
    WG_UpdateLayout(root);
    const wg_rect_t band = ui.ruler_v->rect[WG_BOX_CONTENT];
    // Where the number 100 stands along the ruler: where a guide at 100 is.
    Guides({100});
    ASSERT_EQ(ruler_bottom->label_count, 1);
    const int32_t p = (int32_t)lround(ruler_bottom->labels[0].pos - 0.001) + band.x0;
    screen_t plain = Guides({});
    // A guide 15 pixels before it: its label reaches over the number's start.
    screen_t covered = Guides({85});
    ASSERT_EQ(ruler_bottom->label_count, 1);
    ASSERT_EQ(ruler_bottom->labels[0].shown, 1);
    const int32_t label_end = p - 15 - 10 + ruler_bottom->labels[0].text_width + 6 + 20;
    const int32_t number_end = p + 5 + R_TextWidth(u"100", 0, 0x7FFFFFFF);
    ASSERT_LT(label_end, number_end) << "the label covers the whole number";
    int32_t shown_plain = 0, shown_covered = 0;
    // Below the minor ticks, which run down from the ruler's top edge.
    for (int32_t y = band.y0 + 4; y < band.y1; y++) {
        for (int32_t x = label_end + 1; x < number_end; x++) {
            shown_plain += plain.Luma(x, y) > 150;
            shown_covered += covered.Luma(x, y) > 150;
        }
    }
    ASSERT_GT(shown_plain, 0) << "the number 100 is not where it was looked for";
    EXPECT_EQ(shown_covered, 0) << "a piece of the number shows beside the label";
    Guides({});
}

// Help > View keyboard shortcuts on a system without xdg-open says so on the
// canvas, as the file dialogs do without zenity, instead of doing nothing.
TEST_F(ProductWindow, WithoutAnOpenerAHelpPageSaysSo) {
    std::string empty = home.path + "/no-programs";
    ASSERT_EQ(mkdir(empty.c_str(), 0700), 0);
    std::string path = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", empty.c_str(), 1);
    UI_OpenHelpPage(4);
    setenv("PATH", path.c_str(), 1);
    Frame(16, 2);
    canvas_t *canvas = UI_GetCanvas();
    ASSERT_NE(canvas, nullptr);
    std::u16string shown = std::u16string(canvas->notice_title->text) + u"|" + canvas->notice_text->text;
    EXPECT_NE(shown.find(u"xdg-open"), std::u16string::npos) << std::string(shown.begin(), shown.end());
    EXPECT_GT(canvas->notice_rate, 0.0f) << "the notice is showing";
}

}  // namespace
