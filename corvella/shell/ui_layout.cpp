// Chrome layout and full-screen auto-hide.
//
// Every frame the furniture is placed around the canvas from show fractions
// that ease toward what the settings and the `ui` record ask for, so a piece
// slides in or out instead of jumping. The layout must never move the
// canvas when nothing changed (the edge setters invalidate only on a
// change, so a still window costs no re-layout), and the free canvas area it
// hands the painting view is exactly what the furniture leaves. A piece
// whose module is not built takes no room.
#include <math.h>

#include "corvella/shell/ui_local.h"
#include "corvella/shell/ui_side_bar.h"
#include "win/win_input.h"
#include "utilities/mt_system.h"
#include "win/win_window_state.h"
#include "corvella/widgets/metric.h"

// Two per-frame passes share this state. UI_UpdateFullscreen turns the pointer, pins and settings
// into keep timers, and the timers into fades from 0 to 1. UI_UpdateLayout eases the show
// fractions toward their targets, combines them with the fades into pixel sizes, and derives the
// edges, canvas insets and shadows from those. A fade computed after the layout pass shows up only
// in the next one. The hide, toggle and reveal calls merely set timers and pins, which take effect
// when the passes next run.
ui_chrome_t ui_chrome;

// Fades change by these amounts per second: a full fade in takes about 0.29 s (1 / 3.45) and a
// full fade out about 0.47 s (1 / 2.15).
#define FADE_IN_RATE 3.45f
#define FADE_OUT_RATE 2.15f
#define MAX_DT (1.0f / 30.0f)
#define TITLE_HEIGHT 27
#define TITLE_HEIGHT_MAXIMIZED 24
#define SHADOW_OPACITY 0.45f

int32_t UI_Scale(int32_t value) { return Metric_Scale(value, win_scale_level); }

float UI_Ease(float t) {
    if (t < 0.0f) {
        return 0.0f;
    }
    if (t >= 1.0f) {
        return 1.0f;
    }
    return (3.0f - 2.0f * t) * t * t;
}

// Takes 0xRRGGBB and ignores the top eight bits. 0x414141 becomes 65 / 255, about 0.255, in all
// three channels.
void UI_Hex(float out[3], uint32_t rgb) {
    out[0] = (float)((rgb >> 16) & 0xFF) / 255.0f;
    out[1] = (float)((rgb >> 8) & 0xFF) / 255.0f;
    out[2] = (float)(rgb & 0xFF) / 255.0f;
}

r_color_t UI_HexColor(uint32_t rgb) {
    float c[3];
    UI_Hex(c, rgb);
    return {c[0], c[1], c[2]};
}

// Runs at the full rate until 0.3 from the target, then slows linearly toward a hundredth of the
// rate. With rate 2 and a distance of 0.15 the speed is 0.02 + 1.98 * 0.5 = 1.01 per second.
void UI_DampStep(show_frac_t *pair, float rate, float dt) {
    float d = fabsf(pair->target - pair->current);
    // Without this floor the speed would shrink with the distance and the fraction would creep
    // toward its target without arriving.
    float slowest = rate / 100.0f > 0.001f ? rate / 100.0f : 0.001f;
    float speed = d > 0.3f ? rate : slowest + (rate - slowest) * d / 0.3f;
    float step = speed * dt;
    // Landing exactly on the target prevents overshoot and lets the sizes derived from it settle,
    // so later frames set the same edges again.
    if (step >= d) {
        pair->current = pair->target;
    } else {
        pair->current += pair->target > pair->current ? step : -step;
    }
}

// ---- sizes ---------------------------------------------------------------------------

int32_t UI_TitleBarHeight(void) {
    if (Win_GetOSVersion() < 3) {
        return 0;
    }
    int state = Win_GetWindowState();
    // Before the first layout the saved setting also counts as maximized, so the first frame
    // already gets the lower bar even if the window does not report that state yet.
    if (state == WIN_STATE_MAXIMIZED || (!ui_chrome.laid_out && host_values.corvella_window_maximized)) {
        return UI_Scale(TITLE_HEIGHT_MAXIMIZED);
    }
    if (state == WIN_STATE_MINIMIZED || state == WIN_STATE_FULLSCREEN) {
        return 0;
    }
    return UI_Scale(TITLE_HEIGHT);
}

// The height of the fully shown bar, whatever its fade; UI_UpdateLayout applies the fade itself.
// The font's line height is added unscaled, while the fixed parts go through UI_Scale. With no
// font loaded the line counts as 0.
int32_t UI_TopBarHeight(void) {
    int32_t height = 0;
    if (ui.menu_bar) {
        height += UI_Scale(UI_MENU_HEIGHT);
    }
    if (ui.ribbon) {
        int32_t line = R_GetFont(0) ? R_GetFont(0)->line_height : 0;
        height += UI_Scale(2) + line + UI_Scale(6 + 6 + 24 + 7);
    }
    return height;
}

int32_t UI_RulerThickness(void) { return UI_Scale(22); }

static int32_t Margin(void) { return host_values.side_margins_show ? UI_Scale(host_values.side_margins_size) : 0; }

// Each edge is a mode, naming the side of the parent it is measured from, and a distance inward
// from that side. A null widget is a piece that was not built, so callers need not test for it.
static void Edges(widget_t *w, int32_t top_mode, int32_t top, int32_t left_mode, int32_t left, int32_t right_mode,
                  int32_t right, int32_t bottom_mode, int32_t bottom) {
    if (!w) {
        return;
    }
    WG_SetTop(w, top_mode, top);
    WG_SetLeft(w, left_mode, left);
    WG_SetRight(w, right_mode, right);
    WG_SetBottom(w, bottom_mode, bottom);
}

static void Shadow(widget_t *w, int32_t x, int32_t y, float opacity) {
    if (!w) {
        return;
    }
    w->flags |= WG_FLAG_SHADOW;
    w->shadow_offset_x = x;
    w->shadow_offset_y = y;
    w->shadow_blur = 5;
    w->shadow_spread = 0;
    w->shadow_opacity = opacity;
}

// Raises the flag but does not clear it, so one flag can collect the result of several calls.
static void SetWidth(int32_t *slot, int32_t value, int *changed) {
    if (*slot != value) {
        *slot = value;
        *changed = 1;
    }
}

// The outline colour follows the focus and is written on each call without a new layout. Only a
// changed width invalidates the layout, which would otherwise be redone every frame. Outside the
// normal state all the widths drop to 0.
static void FrameTheWindow(int state) {
    widget_t *w = ui.window;
    UI_Hex(w->outline_color, Win_IsWindowFocused() ? 0x474747 : 0x707070);
    w->outline_opacity = 1.0f;
    int normal = state == WIN_STATE_NORMAL;
    int changed = 0;
    SetWidth(&w->outline_width[WG_SIDE_TOP], normal && Win_GetOSVersion() >= 3 ? 2 : 0, &changed);
    for (int side = 0; side < 4; side++) {
        SetWidth(&w->frame_width[side], normal ? 1 : 0, &changed);
    }
    if (changed) {
        WG_InvalidateLayout(w);
    }
}

// ---- cockpit -------------------------------------------------------------------------

static void OpenCockpit(void) {
    widget_t *column = WG_Create(ui.window, WG_HERE);
    widget_t *readout = WG_Create(column, WG_HERE);
    // The read-out keeps its full width, measured from the column's left edge, while the column
    // itself grows or shrinks. The contents therefore slide with the column instead of being
    // squeezed.
    WG_SetRight(readout, WG_EDGE_LEFT, UI_Scale(UI_COCKPIT_WIDTH));
    readout->frame_width[WG_SIDE_LEFT] = 1;
    readout->saved_handler = readout->handler;
    readout->handler = UI_CockpitProc;
    cockpit_t *c = (cockpit_t *)I_AttachData(readout, sizeof(cockpit_t));
    c->widget = readout;
    widget_t *graph = UI_CreateLagometer(readout, UI_Scale(UI_COCKPIT_WIDTH));
    WG_SetBottom(graph, WG_EDGE_TOP, UI_Scale(UI_LAGOMETER_HEIGHT));
    i_list_t *list = I_CreateList(readout, 0);
    WG_SetTop(list->widget, WG_EDGE_TOP, UI_Scale(UI_LAGOMETER_HEIGHT));
    // Read-out rows are lines of text, closer than the rows of a page.
    list->margin_left = 0;
    list->margin_right = UI_Scale(10);
    list->row_height = UI_Scale(22);
    c->list = list;
    c->background = WG_Create(readout, WG_HERE);
    float grey[3];
    UI_Hex(grey, 0x414141);
    WG_SetBackground(c->background, grey);
    // The background is created last, so it has to be lowered or it would cover the graph and the
    // list.
    WG_LowerToBottom(c->background);
    ui_chrome.cockpit_column = column;
}

// The cockpit exists only while it is at least one pixel wide. Closing it therefore keeps the
// widgets alive until the slide has ended, and a hidden cockpit costs nothing.
static void FollowCockpit(int32_t title, int32_t right_margin, int32_t width) {
    if (!ui_chrome.cockpit_column && width >= 1) {
        OpenCockpit();
    } else if (ui_chrome.cockpit_column && width < 1) {
        // Destruction is only requested here, so the pointer is cleared at once: the dying column
        // gets no more edges, and reopening builds a new one.
        ui_chrome.cockpit_column->destroy_requested = 1;
        ui_chrome.cockpit_column = nullptr;
    }
    if (ui_chrome.cockpit_column) {
        WG_SetTop(ui_chrome.cockpit_column, WG_EDGE_TOP, title);
        WG_SetLeft(ui_chrome.cockpit_column, WG_EDGE_RIGHT, right_margin + width);
        WG_SetRight(ui_chrome.cockpit_column, WG_EDGE_RIGHT, right_margin);
    }
}

// ---- layout ----------------------------------------------------------------------------

void UI_UpdateLayout(int animate, float dt) {
    if (!ui.window) {
        return;
    }
    int state = Win_GetWindowState();
    ui_chrome_t &c = ui_chrome;
    int flip = host_values.flip_toolbar != 0;
    c.rulers.target = host_values.show_rulers ? 1.0f : 0.0f;
    c.console.target = ui.console ? ui.console_size : 0.0f;
    c.cockpit.target = ui.cockpit_shown ? 1.0f : 0.0f;
    // Each side has its own fraction. Flipping the tool bar sends one side's target to 0 and the
    // other's to 1, so the old bar slides out while the new one slides in.
    c.tool_bar[0].target = host_values.show_toolbar && !flip ? 1.0f : 0.0f;
    c.tool_bar[1].target = host_values.show_toolbar && flip ? 1.0f : 0.0f;
    c.side_bar[0].target = host_values.show_sidebar && !flip ? 1.0f : 0.0f;
    c.side_bar[1].target = host_values.show_sidebar && flip ? 1.0f : 0.0f;
    c.export_bar.target = ui.export_bar_shown ? 1.0f : 0.0f;
    show_frac_t *all[] = {&c.rulers, &c.console, &c.cockpit, &c.tool_bar[0], &c.tool_bar[1],
                          &c.side_bar[0], &c.side_bar[1], &c.export_bar};
    for (show_frac_t *pair : all) {
        if (animate) {
            UI_DampStep(pair, UI_CHROME_RATE, dt);
        } else {
            pair->current = pair->target;
        }
    }

    int32_t height = WG_GetInnerHeight(ui.window);
    int32_t title = UI_TitleBarHeight();
    int32_t top_full = UI_TopBarHeight();
    // The console's fraction is a share of the height below the title bar: 0.5 of a 1000 pixel
    // window with a 27 pixel title gives 486 after truncation.
    int32_t console = (int32_t)((float)(height - title) * c.console.current);
    // Outside full screen UI_UpdateFullscreen holds fade_top at 1, so the bar has its full height
    // there.
    int32_t top = (int32_t)((float)top_full * UI_Ease(c.fade_top));
    int32_t cockpit = (int32_t)((float)UI_Scale(UI_COCKPIT_WIDTH) * c.cockpit.current);
    int32_t export_bar = (int32_t)((float)UI_Scale(UI_EXPORT_BAR_HEIGHT) * c.export_bar.current);
    int32_t ml = Margin(), mr = Margin();
    int32_t R = UI_RulerThickness();
    int32_t rv, rh, bar[2], side[2];
    for (int i = 0; i < 2; i++) {
        float shown = ui.tool_bar[i] ? c.tool_bar[i].current : 0.0f;
        float beside = ui.side_bar[i] ? c.side_bar[i].current : 0.0f;
        // A side bar follows the tool bar's setting even where no tool bar is built.
        float wanted = c.tool_bar[i].current;
        // In full screen the auto-hide fade is multiplied in before easing. Elsewhere the
        // fractions are used as they are, because UI_DampStep has already slowed them near the
        // target.
        if (state == WIN_STATE_FULLSCREEN) {
            bar[i] = (int32_t)((float)UI_Scale(UI_TOOL_BAR_WIDTH) * UI_Ease(c.fade_tool_bar[i] * shown));
            side[i] = (int32_t)((float)UI_Scale(UI_SIDE_BAR_WIDTH) * UI_Ease(c.fade_tool_bar[i] * wanted * beside));
        } else {
            bar[i] = (int32_t)((float)UI_Scale(UI_TOOL_BAR_WIDTH) * shown);
            side[i] = (int32_t)((float)UI_Scale(UI_SIDE_BAR_WIDTH) * wanted * beside);
        }
    }
    if (state == WIN_STATE_FULLSCREEN) {
        rv = (int32_t)((float)R * c.rulers.current * UI_Ease(c.fade_ruler_v));
        rh = (int32_t)((float)R * c.rulers.current * UI_Ease(c.fade_ruler_h));
    } else {
        rv = rh = (int32_t)((float)R * c.rulers.current);
    }

    FrameTheWindow(state);

    int32_t y = title + console + top;
    int32_t b0 = bar[0], b1 = bar[1], k = cockpit, e = export_bar;
    // Built from top_full, not from the faded height, so the side bar does not ride up and down as
    // the top bar fades.
    int32_t side_top = title + console + top_full + UI_Scale(50);
    int32_t side_height = UI_Scale(UI_SIDE_BAR_HEIGHT);
    int32_t side_bottom = height - e;  // where the tool bars end
    // Too short a window (200 % on a small screen) would leave the lower
    // keys below it, out of every hand's reach: the bar rises toward the top
    // bar first, then it is cut at the tool bars' end and its keys scroll.
    if (side_top + side_height > side_bottom) {
        int32_t highest = title + console + top_full;
        // Take an end at 600, a top bar ending at 100 and a bar starting at 150. A height of 480
        // moves the start up to 120 and stays whole; a height of 550 would need 50, so it starts
        // at 100 and is cut to 500.
        side_top = side_bottom - side_height > highest ? side_bottom - side_height : highest;
        side_height = side_bottom - side_top > 0 ? side_bottom - side_top : 0;
    }
    int32_t side_width = UI_Scale(UI_SIDE_BAR_WIDTH);
    // The title bar runs across the cockpit, so its right edge leaves out k, which the pieces
    // below it add.
    Edges(ui.title_bar, WG_EDGE_TOP, 0, WG_EDGE_LEFT, ml, WG_EDGE_RIGHT, mr, WG_EDGE_TOP, title);
    Edges(ui.console, WG_EDGE_TOP, title, WG_EDGE_LEFT, ml, WG_EDGE_RIGHT, mr + k, WG_EDGE_TOP, title + console);
    Edges(ui.top_bar, WG_EDGE_TOP, title + console, WG_EDGE_LEFT, ml, WG_EDGE_RIGHT, mr + k, WG_EDGE_TOP, y);
    Edges(ui.canvas, WG_EDGE_TOP, y, WG_EDGE_LEFT, ml + b0, WG_EDGE_RIGHT, mr + rh + b1 + k, WG_EDGE_BOTTOM, rv + e);
    // ruler_v is the strip along the bottom, rv high, and ruler_h the strip down the right side,
    // rh wide. Both run into the bottom right corner, where they overlap.
    Edges(ui.ruler_v, WG_EDGE_BOTTOM, rv + e, WG_EDGE_LEFT, ml + b0, WG_EDGE_RIGHT, mr + b1 + k, WG_EDGE_BOTTOM, e);
    Edges(ui.ruler_h, WG_EDGE_TOP, y, WG_EDGE_RIGHT, mr + rh + b1 + k, WG_EDGE_RIGHT, mr + b1 + k, WG_EDGE_BOTTOM, e);
    Edges(ui.tool_bar[0], WG_EDGE_TOP, title + console, WG_EDGE_LEFT, ml, WG_EDGE_LEFT, ml + b0, WG_EDGE_BOTTOM, e);
    Edges(ui.tool_bar[1], WG_EDGE_TOP, title + console, WG_EDGE_RIGHT, mr + b1 + k, WG_EDGE_RIGHT, mr + k,
          WG_EDGE_BOTTOM, e);
    // The side bar keeps its full width and slides out from the tool bar's inner edge. With no
    // margin, a tool bar of 60, a width of 200 and side[0] at 50 it spans -90 to 110, so 50 pixels
    // show. It lies over the canvas, whose edges do not count it.
    Edges(ui.side_bar[0], WG_EDGE_TOP, side_top, WG_EDGE_LEFT, ml + b0 - side_width + side[0], WG_EDGE_LEFT,
          ml + b0 + side[0], WG_EDGE_HEIGHT, side_height);
    Edges(ui.side_bar[1], WG_EDGE_TOP, side_top, WG_EDGE_RIGHT, mr + k + b1 + side[1], WG_EDGE_RIGHT,
          mr + k + b1 - side_width + side[1], WG_EDGE_HEIGHT, side_height);
    for (int i = 0; i < 2; i++) {
        if (ui.side_bar[i]) {
            // At 0 the bar would still lie behind the tool bar at its full width, so it is hidden
            // outright.
            ui.side_bar[i]->visible = side[i] != 0;
            UI_FitSideBar(ui.side_bar[i], side_height);
        }
    }
    if (ui.export_bar) {
        WG_SetTop(ui.export_bar, WG_EDGE_BOTTOM, e);
        // The cockpit stands at the right only: an inset at the left would
        // leave a block of canvas showing under the tool bar's end.
        WG_SetLeft(ui.export_bar, WG_EDGE_LEFT, ml);
        WG_SetRight(ui.export_bar, WG_EDGE_RIGHT, mr + k);
    }
    if (ui.margin_left) {
        WG_SetRight(ui.margin_left, WG_EDGE_LEFT, ml);
    }
    if (ui.margin_right) {
        WG_SetLeft(ui.margin_right, WG_EDGE_RIGHT, mr);
    }

    if (ui.view) {
        // These insets repeat the four distances given to ui.canvas above. Change both together,
        // or the view's free area no longer matches the canvas.
        ui.view->inset_top = y;
        ui.view->inset_left = ml + b0;
        ui.view->inset_right = mr + rh + b1 + k;
        ui.view->inset_bottom = rv + e;
    }
    FollowCockpit(title, mr, k);

    // Opacity follows how far each piece is shown, so a piece slid away leaves no shadow line at
    // the window's edge. The title bar's shadow grows with the console instead.
    Shadow(ui.ruler_v, 0, -1, SHADOW_OPACITY * c.rulers.current);
    Shadow(ui.ruler_h, -1, 0, SHADOW_OPACITY * c.rulers.current);
    Shadow(ui.title_bar, 0, 1, c.console.current);
    Shadow(ui.top_bar, 0, 1, SHADOW_OPACITY * c.fade_top);
    for (int i = 0; i < 2; i++) {
        Shadow(ui.side_bar[i], 0, 1, SHADOW_OPACITY * c.fade_tool_bar[i]);
        Shadow(ui.tool_bar[i], 0, 0, SHADOW_OPACITY * c.fade_tool_bar[i]);
    }
    Shadow(ui.export_bar, 0, -1, SHADOW_OPACITY * c.export_bar.current);
    // From here on UI_TitleBarHeight goes by the real window state and no longer by the saved
    // setting.
    c.laid_out = 1;
}

// ---- full-screen auto-hide ----------------------------------------------------------------

static int Captured(void) { return wg.pointer_capture != nullptr || wg.touch_capture != nullptr; }

static int Modal(void) {
    for (int i = 0; i < WG_MODAL_LEVELS; i++) {
        if (wg.modal_root[i]) {
            return 1;
        }
    }
    return 0;
}

static int Hovered(widget_t *w) { return w && WG_IsHovered(w); }
static int Pressed(widget_t *w) { return w && WG_IsPressed(w); }

// A drop-down menu opened from the menu bar is open.
static int MenuBarMenuOpen(void) {
    if (!ui.menu_bar) {
        return 0;
    }
    widget_t *menus[16], *owners[16];
    int32_t n = Shell_GetOpenMenus(menus, owners, 16);
    // Bounded by the array size as well as by n, so a larger count cannot read past the arrays.
    for (int32_t i = 0; i < n && i < 16; i++) {
        // The owner may sit anywhere inside the menu bar, so its chain of parents is searched.
        for (widget_t *w = owners[i]; w; w = w->parent) {
            if (w == ui.menu_bar) {
                return 1;
            }
        }
    }
    return 0;
}

// The sticky setting wins over an open modal, and a modal over everything else, pins included. The
// top pixel row counts only while nothing is captured, so a drag to the top edge does not call up
// the bar.
static int TopBarWanted(void) {
    if (host_values.sticky_tool_bar) {
        return 1;
    }
    if (Modal()) {
        return 0;
    }
    int32_t tool = com.active_tool;
    return Hovered(ui.menu_bar) || Hovered(ui.ribbon) || ui_chrome.pin_top ||
           Shell_CountPanels(PANEL_FLAG_UNDER_OPENER) > 0 || MenuBarMenuOpen() ||
           (ui.window->pointer_y < 1 && !Captured()) || tool == TOOL_SLICE || tool == TOOL_EXPORT ||
           tool == TOOL_RESIZE || tool == TOOL_TRANSFORM || ui.console_size != 0.0f;
}

void UI_UpdateFullscreen(float dt) {
    if (!ui.window) {
        return;
    }
    // Caps one step at 1/30 s, so after a long stall a fade moves at most 0.115 in or 0.072 out
    // instead of jumping to its end.
    dt = dt < MAX_DT ? dt : MAX_DT;
    ui_chrome_t &c = ui_chrome;
    int current = host_values.flip_toolbar ? 1 : 0;
    if (Win_GetWindowState() != WIN_STATE_FULLSCREEN) {
        // Outside full screen everything on the current side is kept fully shown with fresh
        // timers. Entering full screen thus starts with the chrome visible, and it fades only once
        // the timers run out.
        c.fade_top = 1.0f;
        c.keep_top = UI_KEEP_SECONDS;
        c.keep_tool_bar[current] = UI_KEEP_SECONDS;
        c.fade_tool_bar[current] = 1.0f;
        c.keep_tool_bar[1 - current] = 0.0f;
        c.fade_tool_bar[1 - current] = 0.0f;
        c.keep_ruler_v = c.keep_ruler_h = UI_KEEP_SECONDS;
        c.fade_ruler_v = c.fade_ruler_h = 1.0f;
        return;
    }
    int32_t px = ui.window->pointer_x, py = ui.window->pointer_y;
    int32_t w = 0, h = 0;
    if (ui.canvas) {
        WG_UpdateLayout(ui.canvas);
        w = WG_GetWidth(ui.canvas);
        h = WG_GetHeight(ui.canvas);
    }
    int held_bar[2] = {0, 0};

    if (TopBarWanted()) {
        c.keep_top = UI_KEEP_SECONDS;
    }
    if (host_values.sticky_tool_bar) {
        c.keep_ruler_v = c.keep_ruler_h = UI_KEEP_SECONDS;
        c.keep_tool_bar[current] = UI_KEEP_SECONDS;
        held_bar[current] = 1;
        // A timer of 0 falls below 0 when dt is subtracted further down, so the opposite bar
        // starts to fade out in this same call.
        c.keep_tool_bar[1 - current] = 0.0f;
    } else if (!Modal()) {
        // Tool bars.
        if (c.pin_tool_bars) {
            // One reason at most holds a bar per frame, in this order: pin, screen edge, then
            // hover. The edge answers only on the side flip_toolbar selects, but hover holds
            // either side, so a bar being flipped away stays while the pointer is on it.
            held_bar[current] = 1;
            c.keep_tool_bar[1 - current] = 0.0f;
        } else if (px >= w - 1 && !Captured() && host_values.flip_toolbar) {
            held_bar[1] = 1;
        } else if (px < 1 && !Captured() && !host_values.flip_toolbar) {
            held_bar[0] = 1;
        } else if (Hovered(ui.tool_bar[0])) {
            held_bar[0] = 1;
        } else if (Hovered(ui.tool_bar[1])) {
            held_bar[1] = 1;
        } else if (Hovered(ui.side_bar[0])) {
            held_bar[0] = 1;
        } else if (Hovered(ui.side_bar[1])) {
            held_bar[1] = 1;
        }
        for (int i = 0; i < 2; i++) {
            if (held_bar[i]) {
                c.keep_tool_bar[i] = UI_KEEP_SECONDS;
            }
        }
        // Rulers.
        if (c.pin_rulers) {
            c.keep_ruler_v = c.keep_ruler_h = UI_KEEP_SECONDS;
        } else if (px >= w - 1 && !Captured()) {
            // The right edge calls the right-hand ruler and the bottom edge the lower one. The
            // corner belongs to both, hence the inner test.
            c.keep_ruler_h = UI_KEEP_SECONDS;
            if (py >= h - 1) {
                c.keep_ruler_v = UI_KEEP_SECONDS;
            }
        } else if (py >= h - 1 && !Captured()) {
            c.keep_ruler_v = UI_KEEP_SECONDS;
        } else if (Hovered(ui.ruler_v)) {
            c.keep_ruler_v = UI_KEEP_SECONDS;
        } else if (Hovered(ui.ruler_h)) {
            // The pressed tests that follow keep a ruler up while it is held, even when the
            // pointer has moved off it.
            c.keep_ruler_h = UI_KEEP_SECONDS;
        } else if (Pressed(ui.ruler_v)) {
            c.keep_ruler_v = UI_KEEP_SECONDS;
        } else if (Pressed(ui.ruler_h)) {
            c.keep_ruler_h = UI_KEEP_SECONDS;
        }
    }

    // The top bar and the current tool bar come and go together, also once
    // both have faded and their timers run below 0: the top row brings back
    // the tool bar with the top bar, and the tool bar's edge the top bar with
    // the tool bar.
    if (held_bar[0] || held_bar[1]) {
        c.keep_top = UI_KEEP_SECONDS;
    }
    // Equality means the timer was renewed and has lost no time yet, so this test must stay above
    // the subtraction. Together with the step before it, it ties the two bars both ways.
    if (c.keep_top == UI_KEEP_SECONDS) {
        c.keep_tool_bar[current] = UI_KEEP_SECONDS;
    }

    // An open console shows the top bar at once, without a fade, and stops its timer from running.
    if (ui.console_size != 0.0f) {
        c.keep_top = UI_KEEP_SECONDS;
        c.fade_top = 1.0f;
    } else {
        c.keep_top -= dt;
    }
    c.keep_tool_bar[0] -= dt;
    c.keep_tool_bar[1] -= dt;
    c.keep_ruler_v -= dt;
    c.keep_ruler_h -= dt;
    struct {
        float keep;
        float *fade;
    } groups[] = {{c.keep_top, &c.fade_top},
                  {c.keep_tool_bar[0], &c.fade_tool_bar[0]},
                  {c.keep_tool_bar[1], &c.fade_tool_bar[1]},
                  {c.keep_ruler_v, &c.fade_ruler_v},
                  {c.keep_ruler_h, &c.fade_ruler_h}};
    for (auto &g : groups) {
        // Timers may run far below 0; only the sign matters here. Each fade is clamped to 0 to 1,
        // and one that turns round midway continues from where it stands.
        if (g.keep < 0.0f) {
            *g.fade = *g.fade - FADE_OUT_RATE * dt > 0.0f ? *g.fade - FADE_OUT_RATE * dt : 0.0f;
        } else {
            *g.fade = *g.fade + FADE_IN_RATE * dt < 1.0f ? *g.fade + FADE_IN_RATE * dt : 1.0f;
        }
    }
}

// Zeroes the timers but not the fades, so in full screen the pieces fade out over the next frames.
// Pins are cleared too, or they would renew the timers at once. The sticky setting is untouched
// and still brings its pieces back.
void UI_HideChrome(void) {
    ui_chrome_t &c = ui_chrome;
    c.keep_top = c.keep_tool_bar[0] = c.keep_tool_bar[1] = c.keep_ruler_v = c.keep_ruler_h = 0.0f;
    c.pin_top = c.pin_tool_bars = c.pin_rulers = 0;
}

void UI_ToggleChrome(void) {
    // Tests the timer, not the fade: a bar already fading out counts as hidden, so the toggle pins
    // it and brings it back.
    if (ui_chrome.keep_top > 0.0f) {
        UI_HideChrome();
    } else {
        ui_chrome.pin_top = ui_chrome.pin_tool_bars = ui_chrome.pin_rulers = 1;
    }
}

// The tool bar stays until the chrome is hidden again (a press on the
// canvas, an edge swipe): a key that brought it back only for the moment
// the pointer needs to reach it would show it and take it away again.
void UI_RevealToolBar(int32_t side) {
    int32_t i = side ? 1 : 0;
    // UI_UpdateFullscreen turns this pin into a held bar, and a held bar renews the top bar's
    // timer, so the top bar returns as well.
    ui_chrome.pin_tool_bars = 1;
    ui_chrome.keep_tool_bar[i] = UI_KEEP_SECONDS;
}

// Only the wish is flipped here. UI_UpdateLayout eases the width toward it, and FollowCockpit
// creates or removes the widgets along the way.
void UI_ToggleCockpit(void) { ui.cockpit_shown = !ui.cockpit_shown; }
