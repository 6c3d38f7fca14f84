// The main window: one widget over the whole root that owns every piece of
// furniture, takes the keys nobody else wanted, answers the resize band of
// the program's own window frame and lays the chrome out every frame.
//
// Escape is the user's one way back out of whatever state the program is
// in, so it undoes exactly one thing per press, the most local first: a
// running drag before a panel, a panel before a mode, and only at the very
// end anything that changes the view.
#include <string.h>

#include "corvella/app/com_dialog.h"
#include "corvella/shell/ui_panel.h"
#include "corvella/shell/ui_ribbon.h"
#include "corvella/shell/ui_console.h"
#include "corvella/shell/ui_export_bar.h"
#include "corvella/shell/ui_local.h"
#include "corvella/shell/ui_side_bar.h"
#include "corvella/shell/ui_bubble.h"
#include "corvella/shell/ui_toolbar.h"
#include "corvella/view/ui_ruler.h"
#include "corvella/widgets/i_list.h"
#include "corvella/view/vi_paint.h"
#include "server/sv_public.h"
#include "utilities/framelog.h"
#include "utilities/print.h"
#include "win/win_keys.h"
#include "win/win_misc.h"
#include "win/win_window_state.h"

ui_t ui;

// ---- keys -------------------------------------------------------------------------------

static int AnyKeyLatched(void) {
    for (uint8_t latched : key_latch) {
        if (latched) {
            return 1;
        }
    }
    return 0;
}

static int PaintToolStep(void) {
    if (com.show_channel) {
        Com_RunAction(ACTION_VIEW_SHOW_CHANNEL);
        return 1;
    }
    if (com.view_locked) {
        Com_SetViewLocked(0);
        return 1;
    }
    if (com.target.rotation != 0.0f) {
        Com_SnapRotationTo90();
        return 1;
    }
    if (ui.export_bar_shown) {
        Com_RunAction(ACTION_PANEL_EXPORT);
        return 1;
    }
    return 0;
}

int32_t UI_EscapeChain(void) {
    const pen_sample_t none = {};
    if (ui.view && Com_SendToolMessage(ui.view, TM_CANCEL, &none, nullptr)) {
        return 1;
    }
    panel_t *pulled = UI_PulledDownPanel();
    if (Shell_CountPanels(PANEL_FLAG_TRANSIENT) > 0 || pulled) {
        Shell_CloseTransientPanels();
        if (pulled) {
            UI_ClosePanel(pulled, -1);
            UI_ForgetPulledDownPanel();
        }
        return 2;
    }
    if (com.paint_override == COM_OVERRIDE_PICK) {
        Com_SetPaintOverride(0);
        return 3;
    }
    canvas_t *canvas = UI_GetCanvas();
    if (canvas && canvas->notice_fade == 1.0f) {
        canvas->notice_rate = UI_NOTICE_HIDE_RATE;
        return 4;
    }
    if (AnyKeyLatched()) {
        IN_ClearHeldKeys();
        return 5;
    }
    int32_t tool = com.selected_tool;
    if (tool == TOOL_RULER || tool == TOOL_EXPORT || tool == TOOL_TRANSFORM) {
        Com_FallBackTool(COM_LEAVE_ROLLBACK);
        return 6;
    }
    if (com.line_mode && *com.line_mode != 0) {
        Com_SetLineMode(0);
        return 7;
    }
    if (UI_EscapeStateHolds(ESCAPE_SYMMETRY)) {
        UI_EndEscapeState(ESCAPE_SYMMETRY);
        return 8;
    }
    if (sv_current_snapshot && sv_current_snapshot->selection && host_values.esc_to_deselect) {
        Com_RunAction(ACTION_SELECT_DESELECT);
        return 9;
    }
    if (tool != TOOL_PAINT) {
        Com_FallBackTool(COM_LEAVE_ROLLBACK);
        return 10;
    }
    return PaintToolStep() ? 11 : 0;
}

static void Key(int32_t key, int32_t how) {
    if (key == KEY_ESCAPE && how == KEY_PRESS) {
        UI_EscapeChain();
        return;
    }
    if (key == KEY_ENTER && how == KEY_PRESS) {
        if (com.selected_tool >= TOOL_ADJUST_VALUE && com.selected_tool <= TOOL_TRANSFORM) {
            Com_FallBackTool(COM_LEAVE_KEEP);
        }
        return;
    }
    static const int32_t arrows[4][3] = {
        {KEY_UP, 0, -1}, {KEY_DOWN, 0, 1}, {KEY_LEFT, -1, 0}, {KEY_RIGHT, 1, 0}};
    if (how == KEY_PRESS && com.active_tool == TOOL_MOVE) {
        for (const auto &arrow : arrows) {
            if (arrow[0] == key) {
                SV_MoveNudge(arrow[1], arrow[2], VI_GetModifierKeys());
                return;
            }
        }
    }
    IN_RunShortcut(VI_GetModifierKeys(), key, how);
}

// ---- the window widget ------------------------------------------------------------------------

int32_t UI_FrameHitCode(int32_t x, int32_t y, int32_t width, int32_t border, int state) {
    if (y >= border || state != WIN_STATE_NORMAL) {
        return 0;
    }
    return x < border ? 9 : x > width - border ? 3 : 2;
}

// Only where the furniture overlaps the canvas (own full screen without the
// sticky tool bar, or an open console) is it raised again every frame; in
// the windowed mode a panel dragged over the tool bar stays above it. What
// the user is working in right now stays above the furniture: a panel hung
// under its opener, a modal panel (which holds the keyboard, so covering it
// would leave the program unusable), the panel being dragged, the cockpit
// and the dialog.
static void RaisePanels(uint32_t flags) {
    for (panel_t *p = ui_panels.next; p != &ui_panels; p = p->next) {
        if ((p->flags & flags) && p->widget) {
            WG_RaiseToTop(p->widget);
        }
    }
}

static void RaiseDraggedPanel(void) {
    widget_t *capture = wg.pointer_capture ? wg.pointer_capture : wg.touch_capture;
    for (panel_t *p = ui_panels.next; capture && p != &ui_panels; p = p->next) {
        if (p->widget == capture) {
            WG_RaiseToTop(p->widget);
            return;
        }
    }
}

// Whether the last frame raised the furniture over the panels.
static int furniture_raised;

static void RaiseCockpitAndDialog(void) {
    if (ui_chrome.cockpit_column) {
        WG_RaiseToTop(ui_chrome.cockpit_column);
    }
    dt_dialog_t *dialog = DT_CurrentDialog();
    if (dialog && dialog->widget) {
        WG_RaiseToTop(dialog->widget);
    }
}

static int IsPanelWidget(const widget_t *w) {
    for (panel_t *p = ui_panels.next; p != &ui_panels; p = p->next) {
        if (p->widget == w) {
            return 1;
        }
    }
    return 0;
}

// Once the furniture no longer overlaps the canvas, the panels it was raised
// over come back above it, each where it was among the others: otherwise a
// torn-off panel stays under the rulers, its close icon hidden, until pressed.
static void ReturnPanelsOverTheFurniture(void) {
    widget_t *window = ui.window;
    if (!window) {
        return;
    }
    // A raised panel goes past every sibling, so walking the children from
    // the bottom once and raising each panel as it comes keeps the panels'
    // order among themselves; each child is met exactly once.
    int32_t count = window->child_count;
    for (int32_t i = 0, met = 0; met < count && i < window->child_count; met++) {
        widget_t *w = window->children[i];
        if (w && IsPanelWidget(w)) {
            WG_RaiseToTop(w);
        } else {
            i++;
        }
    }
    RaiseCockpitAndDialog();
}

static void KeepFurnitureOnTop(void) {
    int own_full_screen = Win_GetWindowState() == WIN_STATE_FULLSCREEN && !host_values.sticky_tool_bar;
    if (!own_full_screen && ui_chrome.console.current == 0.0f) {
        if (furniture_raised) {
            furniture_raised = 0;
            ReturnPanelsOverTheFurniture();
        }
        return;
    }
    furniture_raised = 1;
    widget_t *order[] = {ui.ruler_v,     ui.ruler_h,     ui.side_bar[0],  ui.side_bar[1], ui.tool_bar[0],
                         ui.tool_bar[1], ui.margin_left, ui.margin_right, ui.export_bar,  ui.console,
                         ui.top_bar,     ui.title_bar};
    for (widget_t *w : order) {
        if (w) {
            WG_RaiseToTop(w);
        }
    }
    RaisePanels(PANEL_FLAG_UNDER_OPENER);
    RaisePanels(PANEL_FLAG_MODAL);
    RaiseDraggedPanel();
    RaiseCockpitAndDialog();
}

// The brush at the size a slider or a label shows, hung below it over the
// canvas so the user sees the size while dragging: its top touches the point
// under the anchor, and it fades faster than linearly.
void UI_DrawBrushSizePreview(void) {
    const com_brush_preview_t *preview = &com.brush_preview;
    widget_t *anchor = preview->anchor;
    view_t *view = ui.view;
    if (!(preview->opacity > 0.0f) || !anchor || anchor->destroy_requested || !view) {
        return;
    }
    WG_UpdateLayout(anchor);
    WG_UpdateLayout(view->widget);
    const wg_rect_t *origin = &view->widget->rect[WG_BOX_CONTENT];
    float x = (float)(WG_GetCenterX(anchor) - origin->x0);
    float y = (float)(WG_GetBottom(anchor) + preview->offset - origin->y0) + preview->size / 2.0f / view->scale;
    float cx = VI_ScreenToCanvasX(view, x, y), cy = VI_ScreenToCanvasY(view, x, y);
    // The drawing functions place in the view's own pixels.
    r_point_t at = {origin->x0, origin->y0};
    R_SetOffset(&at);
    float alpha = preview->opacity * preview->opacity * preview->opacity;
    VI_DrawBrushContour(view, cx, cy, preview->size, alpha);
    VI_DrawBrushCrosshair(view, cx, cy, preview->size, alpha);
}

int32_t UI_WindowProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    switch (message) {
    case MSG_KEY:
        Key(a, b);
        return 1;
    case MSG_HITTEST_FRAME: {
        int32_t code = UI_FrameHitCode(a, b, WG_GetWidth(widget), Win_GetFrameBorder(), Win_GetWindowState());
        if (code) {
            return code;
        }
        break;
    }
    case MSG_THINK: {
        float dt = (float)a / 1000.0f;
        dt = dt > 1.0f / 30.0f ? 1.0f / 30.0f : dt;
        FrameLog_Begin("UpdateFullscreen( time )");
        UI_UpdateFullscreen(dt);
        FrameLog_End();
        FrameLog_Begin("UpdateLayout( 1, time )");
        UI_UpdateLayout(1, dt);
        FrameLog_End();
        break;
    }
    case MSG_THINK_CHILDREN: {
        int32_t result = WG_DefaultProc(widget, message, a, b, p);
        KeepFurnitureOnTop();
        return result;
    }
    case MSG_THINK_BEGIN:
        FrameLog_Begin("WG_Think( window )");
        break;
    case MSG_THINK_END:
        FrameLog_End();
        break;
    case MSG_PAINT_BEGIN:
        FrameLog_Begin("WG_Paint( window )");
        break;
    case MSG_PAINT_END:
        FrameLog_End();
        break;
    case MSG_PAINT_TOP:
        FrameLog_Begin("VI_DrawCursorPreview( ui.view )");
        UI_DrawBrushSizePreview();
        FrameLog_End();
        break;
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

// ---- creation -----------------------------------------------------------------------------

static int32_t GetOpenMenus(widget_t **menus, widget_t **owners, int32_t capacity) {
    int32_t n = 0;
    for (i_menu_t *m = i_open_menus.next; m && m != &i_open_menus; m = m->next) {
        if (n < capacity) {
            menus[n] = m->widget;
            owners[n] = m->owner;
        }
        n++;
    }
    return n;
}

static void ShowOverlayText(widget_t *anchor, int32_t mode, float x, float y, float fade_rate, const char16_t *text) {
    UI_ShowOverlayText(anchor, mode, (int32_t)x, (int32_t)y, fade_rate, text);
}

static void OfferToTheCore(void) {
    com_shell.view = ui.view;
    com_shell.window = ui.window;
    // The furniture covers the view's edges: the core fits, centres and
    // exposes within the part it leaves free, which the canvas widget spans.
    com_shell.canvas_area = ui.canvas;
    com_shell.export_bar = ui.export_bar;
    com_shell.export_bar_shown = &ui.export_bar_shown;
    com_shell.console_size = &ui.console_size;
    com_shell.console_fraction = &ui_chrome.console.current;
    com_shell.UI_ShowNotice = UI_ShowNotice;
    com_shell.UI_HideNotice = UI_HideNotice;
    com_shell.UI_ToggleChrome = UI_ToggleChrome;
    com_shell.UI_HideChrome = UI_HideChrome;
    com_shell.UI_RevealToolBar = UI_RevealToolBar;
    com_shell.UI_ToggleCockpit = UI_ToggleCockpit;
    com_shell.UI_SetTitleBarText = UI_SetTitleBarText;
    com_shell.I_CloseMenus = I_CloseMenus;
    com_shell.I_GetOpenMenus = GetOpenMenus;
    com_shell.I_MenuKey = I_MenuKey;
    com_shell.UI_UpdateBalloon = UI_UpdateBalloon;
    com_shell.UI_CreateBalloon = UI_CreateBalloon;
    com_shell.UI_SetBalloonText = UI_SetBalloonText;
    com_shell.UI_MoveBalloon = UI_MoveBalloon;
    com_shell.UI_HideBalloon = UI_HideBalloon;
    com_shell.UI_ShowOverlayText = ShowOverlayText;
    com_shell.UI_FadeOverlayText = UI_FadeOverlayText;
    com_shell.UI_AddActionMenuItem = UI_AddActionMenuItem;
    com_shell.UI_RebuildRibbon = UI_RebuildRibbon;
    com_shell.UI_AddExportBarItem = UI_AddExportBarItem;
    com_shell.UI_ToggleExportBar = UI_ToggleExportBar;
    UI_InstallPanels();
    UI_InstallConsole();
}

static widget_t *Plain(widget_t *parent) { return WG_Create(parent, WG_HERE); }

void UI_CreateWindow(widget_t *root) {
    memset(&ui, 0, sizeof(ui));
    memset(&ui_chrome, 0, sizeof(ui_chrome));
    ui_chrome.keep_top = UI_KEEP_SECONDS;
    ui_chrome.fade_top = 1.0f;

    widget_t *window = WG_Create(root, WG_HERE);
    float rgb[3];
    UI_Hex(rgb, 0x272727);
    WG_SetFrameColor(window, rgb);
    window->flags |= WG_FLAG_TOP_OVERLAY;
    window->saved_handler = window->handler;
    window->handler = UI_WindowProc;
    ui.window = window;
    wg.window = window;
    WG_SetFocusSlot(&wg.window_focus, window, 0, 0);

    ui.view = VI_Create(window, -1, R_ChessboardImage(UI_Scale(8), 225), 0);
    ui.title_bar = UI_CreateTitleBar(window);
    ui.console = UI_CreateConsole(window);
    ui.canvas = UI_CreateCanvas(ui.view ? ui.view->widget : window);
    ui.ruler_v = UI_CreateVerticalRuler(window);
    ui.ruler_h = UI_CreateHorizontalRuler(window);
    ui.top_bar = Plain(window);
    ui.menu_bar = UI_CreateMenuBar(ui.top_bar);
    ui.ribbon = UI_CreateRibbon(ui.top_bar);
    WG_SetTop(ui.ribbon, WG_EDGE_TOP, UI_Scale(UI_MENU_HEIGHT));
    WG_SetBottom(ui.ribbon, WG_EDGE_HEIGHT, UI_GetRibbonLabelHeight() + UI_Scale(2));
    ui.margin_left = Plain(window);
    ui.margin_right = Plain(window);
    widget_t *margins[2] = {ui.margin_left, ui.margin_right};
    for (widget_t *margin : margins) {
        UI_Hex(rgb, 0x000000);
        WG_SetBackground(margin, rgb);
        WG_SetTop(margin, WG_EDGE_TOP, 0);
        WG_SetBottom(margin, WG_EDGE_BOTTOM, 0);
    }
    WG_SetLeft(ui.margin_left, WG_EDGE_LEFT, 0);
    WG_SetRight(ui.margin_right, WG_EDGE_RIGHT, 0);
    ui.tool_bar[0] = UI_CreateToolBar(window, 0);
    ui.tool_bar[1] = UI_CreateToolBar(window, 1);
    ui.side_bar[0] = UI_CreateSideBar(window, 0);
    ui.side_bar[1] = UI_CreateSideBar(window, 1);
    ui.export_bar = UI_CreateExportBar(window);

    OfferToTheCore();
    UI_UpdateLayout(0, 0.0f);
    UI_UpdateFullscreen(0.0f);
    // From here on the core reaches the furniture only through these
    // records: an entry left empty would be a key or a menu entry that
    // silently does nothing.
    const char *empty = Shell_FirstEmptyEntry();
    if (empty) {
        Print_Printfln("The interface entry %s was never filled", empty);
        BUG();
    }
}

void UI_ForgetWindow(void) {
    com_shell = com_shell_t{};
    memset(&ui, 0, sizeof(ui));
    memset(&ui_chrome, 0, sizeof(ui_chrome));
    furniture_raised = 0;
    UI_ForgetCanvas();
    UI_ForgetMenuBar();
    UI_ForgetRulers();
    UI_ForgetBalloons();
    UI_ForgetBubbles();
    UI_ForgetOverlayText();
    UI_ForgetConsole();
    UI_ForgetExportBar();
    UI_ForgetPulledDownPanel();
}
