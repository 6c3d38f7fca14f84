// A panel's life every frame: its open, hide, show and close animation,
// keeping it inside the window and anchored to the nearer edges, the footer
// layout and the slide between its two page slots; dragging (which tears a
// panel off the ribbon segment it hangs under), painting and the commands of
// its icons and footer buttons.
//
// A panel must never end up where the user cannot reach it: every think and
// every drag clamps it so that its title bar stays inside the window.
#include <string.h>

#include "corvella/app/com_public.h"
#include "corvella/shell/ui_panel_local.h"
#include "utilities/math.h"
#include "win/win_keys.h"
#include "win/win_misc.h"
#include "utilities/mt_system.h"
#include "win/win_window_state.h"

// UI_PanelProc receives a panel widget's messages and hands them to the static helpers, which
// share their state through the panel_t record and its widget. MSG_THINK runs the per-frame chain:
// pick the state, advance its animation, clamp, fit, anchor, then lay out the close icon, footer
// and page slots. A pointer press stores the grab point that later drag messages measure from, and
// a drag repeats the clamp, roam and anchor steps in the same order. Placement works in window
// pixels, with TopLimit and SideLimits as the common source of the allowed area. Icon and button
// commands go out to the current page or to a stored target widget.
#define TRANSITION_FADE 1

// ---- the state animation ----------------------------------------------------------------------

void UI_AnimatePanel(panel_t *panel, float dt) {
    // Caps the step after a long frame so that the animation stays visible: at a rate of 6.25 one
    // call adds at most 0.2 to the fraction, so a full run takes at least five calls.
    dt = dt > 0.032f ? 0.032f : dt;
    widget_t *w = panel->widget;
    float rate = 0;
    int32_t kind = WG_TRANSITION_NONE;
    int32_t reversed = 1;  // the transition shows 1 - fraction
    switch (panel->state) {
    case PANEL_STATE_SHOWING:
        rate = 6.25f, kind = WG_TRANSITION_SHRINK_FADE, reversed = 0;
        break;
    case PANEL_STATE_OPENING:
        rate = 7.75f, kind = WG_TRANSITION_FROM_ABOVE, reversed = 0;
        break;
    case PANEL_STATE_HIDING:
        rate = 6.25f, kind = WG_TRANSITION_SHRINK_FADE;
        break;
    case PANEL_STATE_CLOSING:
        switch (panel->close_style) {
        case PANEL_CLOSE_SLIDE:
            rate = 6.25f, kind = WG_TRANSITION_FROM_ABOVE;
            break;
        case PANEL_CLOSE_FADE:
            rate = 6.25f, kind = TRANSITION_FADE;
            break;
        case PANEL_CLOSE_SHRINK:
            rate = 4.0f, kind = WG_TRANSITION_GROW_FADE;
            break;
        default:
            BUG();
            return;
        }
        break;
    // A resting state has nothing to advance, so the fraction is left as it is and the transition
    // is reset on each call.
    default:  // open, hidden
        w->transition = WG_TRANSITION_NONE;
        w->transition_progress = 1.0f;
        w->visible = panel->state != PANEL_STATE_HIDDEN;
        return;
    }
    panel->fraction += rate * dt;
    panel->fraction = panel->fraction > 1.0f ? 1.0f : panel->fraction;
    w->transition = kind;
    w->transition_progress = reversed ? 1.0f - panel->fraction : panel->fraction;
    int32_t leaving = panel->state == PANEL_STATE_HIDING || panel->state == PANEL_STATE_CLOSING;
    // Set on each animated frame, so a panel turned back from hiding to showing answers the
    // pointer again without further work.
    w->interactive = !leaving;
    if (panel->fraction >= 1.0f) {
        if (panel->state == PANEL_STATE_CLOSING) {
            // The state stays closing and the transition stays at its end, so the panel does not
            // flash back to full view before the widget is destroyed.
            w->destroy_requested = 1;
        } else {
            // The other animated states settle here: hiding ends hidden, opening and showing both
            // end open. From the next call on, the resting branch above handles them.
            panel->state = panel->state == PANEL_STATE_HIDING ? PANEL_STATE_HIDDEN : PANEL_STATE_OPEN;
            w->transition = WG_TRANSITION_NONE;
            w->transition_progress = 1.0f;
        }
    }
    w->visible = panel->state != PANEL_STATE_HIDDEN;
}

// One modal page at a time, the newer first: a modal panel under a newer
// one (the note on saving opened from the full disk's waiting page, the
// close page opened over that note) steps aside until the newer one goes,
// so that no two pages are read one through the other.
static int UnderNewerModal(const panel_t *panel) {
    return (panel->flags & PANEL_FLAG_MODAL) && UI_OtherModalUp(panel, 1);
}

// Starts hiding an open panel (`open_too`) or one on its way in, from where
// its animation stands.
static void StartHiding(panel_t *panel, int open_too) {
    if (panel->state == PANEL_STATE_OPEN && open_too) {
        panel->state = PANEL_STATE_HIDING;
        panel->fraction = 0;
    } else if (panel->state == PANEL_STATE_OPENING || panel->state == PANEL_STATE_SHOWING) {
        panel->state = PANEL_STATE_HIDING;
        // Showing draws the fraction and hiding draws one minus it, so mirroring keeps the drawn
        // progress. A panel 0.3 of the way in gets 0.7, which hiding draws as 0.3 again.
        panel->fraction = 1.0f - panel->fraction;
    }
    if (panel->state == PANEL_STATE_HIDING) {
        panel->widget->interactive = 0;  // at once, as a closing panel
    }
}

// Decides on every think whether the panel should be in view. A newer modal panel comes first,
// then the global hiding of panels; with neither in force, a hidden or hiding panel is brought
// back. Hidden therefore lasts only as long as its cause, and a closing panel is not turned back
// by the last part.
static void HideAndShow(panel_t *panel) {
    if (UnderNewerModal(panel)) {
        StartHiding(panel, 1);
        return;
    }
    if (ui.panels_hidden) {
        if (panel->flags & PANEL_FLAG_TRANSIENT) {
            UI_ClosePanel(panel, -1);
        } else {
            // The keep-shown flag spares a panel that is already open; one still on its way in is
            // hidden all the same.
            StartHiding(panel, !(panel->flags & PANEL_FLAG_KEEP_SHOWN));
        }
        return;
    }
    if (panel->state == PANEL_STATE_HIDDEN) {
        panel->state = PANEL_STATE_SHOWING;
        panel->fraction = 0;
    } else if (panel->state == PANEL_STATE_HIDING) {
        panel->state = PANEL_STATE_SHOWING;
        panel->fraction = 1.0f - panel->fraction;
    }
}

// ---- placement ---------------------------------------------------------------------------------

static void TopBarEdges(int32_t *left, int32_t *right, int32_t *top) {
    // Brings the bar's layout up to date before its edges are read, so that panels are not placed
    // by its former position. Callers check that ui.top_bar exists first.
    WG_UpdateLayout(ui.top_bar);
    *left = WG_CalcLeft(ui.top_bar);
    *right = WG_CalcRight(ui.top_bar);
    *top = WG_CalcTop(ui.top_bar);
}

// True when the full-screen window does not keep its tool bar; the limits below then ignore the
// bar's position.
static int32_t OwnFullScreen(void) {
    return Win_GetWindowState() == WIN_STATE_FULLSCREEN && !host_values.sticky_tool_bar;
}

// The highest a panel's top may go.
static int32_t TopLimit(const panel_t *panel) {
    // A closing panel keeps the bar's limit even in full screen, so the first think after closing
    // starts does not change its limit to 0.
    if (!ui.top_bar || (OwnFullScreen() && panel->state != PANEL_STATE_CLOSING)) {
        return 0;
    }
    int32_t bar_left, bar_right, bar_top;
    TopBarEdges(&bar_left, &bar_right, &bar_top);
    // The bar's top counts only for panels that belong to the bar, and only while the console is
    // fully shut. In other cases a panel may rise to the window's top.
    return (panel->flags & PANEL_FLAG_TOP_BAR) && ui_chrome.console.current == 0.0f ? bar_top : 0;
}

// The leftmost and rightmost a panel may reach across the window.
static void SideLimits(const panel_t *panel, int32_t *L, int32_t *R) {
    int32_t window_w = UI_PanelWindowWidth();
    int32_t m = host_values.side_margins_show ? UI_Scale(host_values.side_margins_size) : 0;
    int32_t has_top_bar = ui.top_bar != nullptr;
    int32_t bar_left = 0, bar_right = window_w, bar_top = 0;
    if (has_top_bar) {
        TopBarEdges(&bar_left, &bar_right, &bar_top);
    }
    // A closing panel gets the full window width, so that margins or the bar's span do not push it
    // sideways while it leaves. Otherwise a top-bar panel keeps to the bar's span until it is
    // marked as roaming, and the rest keep to the side margins.
    if (panel->state == PANEL_STATE_CLOSING) {
        *L = 0, *R = window_w;
    } else if (OwnFullScreen()) {
        *L = m, *R = window_w - m;
    } else if ((panel->flags & PANEL_FLAG_TOP_BAR) && !(panel->flags & PANEL_FLAG_ROAM) && has_top_bar) {
        *L = bar_left, *R = bar_right;
    } else {
        *L = m, *R = window_w - m;
    }
}

// Moves the panel by the least amount that brings it within the limits. Where two limits conflict,
// the one applied last wins: right over left, and lowest over top.
void UI_ClampPanel(panel_t *panel) {
    int32_t window_h = UI_PanelWindowHeight();
    int32_t L, R, T = TopLimit(panel);
    SideLimits(panel, &L, &R);
    int32_t left = UI_PanelLeft(panel), top = UI_PanelTop(panel);
    int32_t new_left = left > L ? left : L;
    // A panel wider than the allowed span lines up with its right end and hangs out on the left:
    // with limits 0 and 300 and a width of 400, the left becomes -100.
    if (new_left + panel->width > R) {
        new_left = R - panel->width;
    }
    // The lowest top that still shows the whole title bar, with one pixel to spare. In a window
    // 800 high with a scaled title height of 30 it is 769.
    int32_t lowest = window_h - 1 - UI_Scale(PANEL_TITLE_HEIGHT);
    // The console pushes everything under the title bar down: a panel hung
    // from the ribbon would reach past the window's bottom, so it rises
    // over the console far enough to show whole.
    if (ui_chrome.console.current > 0.0f && panel->state != PANEL_STATE_CLOSING) {
        // One taller than the window keeps its title bar at the top.
        int32_t whole = window_h - panel->height > 0 ? window_h - panel->height : 0;
        lowest = whole < lowest ? whole : lowest;
    }
    int32_t new_top = top > T ? top : T;
    new_top = new_top < lowest ? new_top : lowest;
    // A panel already within the limits is not placed again, so its edge modes and any running
    // edge animation are left alone.
    if (new_left != left || new_top != top) {
        UI_PlacePanel(panel, new_left, new_top);
    }
}

int32_t UI_PanelRoom(const panel_t *panel) {
    int32_t top = TopLimit(panel);
    // A panel hung under its opener stays there: its room is what lies
    // below. While the console pushes the ribbon down, it rises over the
    // console instead (UI_ClampPanel), and has the whole window.
    if ((panel->flags & PANEL_FLAG_UNDER_OPENER) && ui_chrome.console.current == 0.0f && panel->y + 1 > top) {
        top = panel->y + 1;
    }
    int32_t room = UI_PanelWindowHeight() - top - PANEL_BOTTOM_GAP;
    // The least height wins even when it reaches past the window's bottom, so the result can be
    // larger than the space that is really free.
    int32_t least = UI_PanelHeightFor(panel, UI_Scale(PANEL_LEAST_PAGE));
    return room > least ? room : least;
}

int32_t UI_FooterFitsWindow(panel_t *panel) {
    int32_t L, R;
    SideLimits(panel, &L, &R);
    // Tests the width the footer would need, frame and scroll bar included, and not the panel's
    // present width. The span depends on the panel's state and flags, so the answer can change
    // when those do.
    return UI_PanelWidthFor(panel, UI_FooterWidth(panel)) <= R - L;
}

void UI_RisePanelIntoWindow(panel_t *panel, wg_easing_t ease, float rate) {
    if ((panel->flags & PANEL_FLAG_UNDER_OPENER) || panel->state == PANEL_STATE_CLOSING) {
        return;
    }
    int32_t top = UI_PanelTop(panel), left = UI_PanelLeft(panel);
    int32_t whole = UI_PanelWindowHeight() - PANEL_BOTTOM_GAP - panel->height;
    int32_t limit = TopLimit(panel);
    int32_t target = whole > limit ? whole : limit;
    // The panel only rises here. With a window of 800, a gap of 10 and a height of 500, the target
    // is 290: a top at 400 moves up to 290, while a top at 100 stays. A panel too tall for the
    // window stops at the top limit.
    if (target >= top) {
        return;
    }
    widget_t *w = panel->widget;
    if (ease) {
        // From where it stands, measured from the window's top.
        UI_PlacePanel(panel, left, top);
        UI_AnimateEdge(w, WG_AT_TOP, ease, rate, target);
    } else {
        // The top edge's animation is stopped before the panel is placed, so that it does not
        // carry the edge away from the new position.
        w->edge_running[WG_AT_TOP] = 0;
        UI_PlacePanel(panel, left, target);
    }
}

// Ends roaming once the panel lies wholly within the bar's span; from then on SideLimits holds a
// top-bar panel to that span. With a bar from 100 to 900 and a width of 300, a left of 650 keeps
// roaming and a left of 600 ends it. Callers clamp first, so the position tested is one the panel
// may keep.
void UI_UpdatePanelRoam(panel_t *panel) {
    if (!ui.top_bar || (panel->flags & PANEL_FLAG_UNDER_OPENER)) {
        return;
    }
    int32_t bar_left, bar_right, bar_top;
    TopBarEdges(&bar_left, &bar_right, &bar_top);
    int32_t left = UI_PanelLeft(panel);
    if (left >= bar_left && left + panel->width <= bar_right) {
        panel->flags &= ~PANEL_FLAG_ROAM;
    }
}

// Rewrites the left and top edges as distances from the nearer window sides without moving the
// panel, so that it keeps that distance when the window is resized. In a window 1000 wide, a panel
// 200 wide at 700 is stored as 300 from the right; at a width of 1200 its left becomes 900.
void UI_AnchorPanel(panel_t *panel) {
    widget_t *w = panel->widget;
    // An edge in motion keeps its mode until it settles; a later think anchors the panel then.
    if (WG_IsAnimating(w)) {
        return;
    }
    int32_t window_w = UI_PanelWindowWidth(), window_h = UI_PanelWindowHeight();
    int32_t left = UI_PanelLeft(panel), top = UI_PanelTop(panel);
    if (left + panel->width / 2 < window_w / 2) {
        WG_SetLeft(w, WG_EDGE_LEFT, left);
    } else {
        WG_SetLeft(w, WG_EDGE_RIGHT, window_w - left);
    }
    if (top + panel->height / 2 < window_h / 2) {
        WG_SetTop(w, WG_EDGE_TOP, top);
    } else {
        WG_SetTop(w, WG_EDGE_BOTTOM, window_h - top);
    }
}

int32_t UI_PanelArrowTip(int32_t level) {
    static const int32_t tips[5] = {3, 4, 5, 6, 8};
    // The level indexes the table directly, so it is checked first; one outside 0 to 4 is reported
    // and gives 0.
    if (level < 0 || level > 4) {
        BUG();
        return 0;
    }
    return tips[level];
}

// ---- footer and slide ----------------------------------------------------------------------------

static void PlaceFooterButton(i_button_t *button, int32_t right_offset, int32_t width, int32_t left_margin,
                              int32_t right_margin, int32_t footer) {
    if (!button) {
        return;
    }
    widget_t *w = button->widget;
    // The offset runs from the panel's right side to the button's left edge, so it includes the
    // button's own width as well as the buttons to its right.
    WG_SetLeft(w, WG_EDGE_RIGHT, right_offset);
    WG_SetRight(w, WG_EDGE_WIDTH, width);
    WG_SetTop(w, WG_EDGE_BOTTOM, footer);
    WG_SetBottom(w, WG_EDGE_HEIGHT, footer);
    int32_t m = UI_Scale(PANEL_BUTTON_MARGIN);
    I_SetMargins(button, m, left_margin, right_margin, m);
}

static void LayOutFooter(panel_t *panel) {
    // Without a footer this is 0, which puts the top of the wide button and of the text at the
    // panel's bottom edge, outside the panel.
    int32_t footer = (panel->flags & PANEL_FLAG_FOOTER) ? UI_Scale(PANEL_FOOTER_HEIGHT) : 0;
    int32_t height = UI_Scale(PANEL_FOOTER_HEIGHT);
    if (panel->wide_button) {
        widget_t *w = panel->wide_button->widget;
        WG_SetLeft(w, WG_EDGE_LEFT, 0);
        WG_SetRight(w, WG_EDGE_RIGHT, 0);
        WG_SetTop(w, WG_EDGE_BOTTOM, footer);
        WG_SetBottom(w, WG_EDGE_HEIGHT, height);
    }
    if (panel->footer_text) {
        widget_t *w = panel->footer_text->widget;
        WG_SetLeft(w, WG_EDGE_LEFT, UI_Scale(10));
        WG_SetRight(w, WG_EDGE_RIGHT, 0);
        WG_SetTop(w, WG_EDGE_BOTTOM, footer);
        WG_SetBottom(w, WG_EDGE_HEIGHT, height);
    }
    int32_t m = UI_Scale(PANEL_BUTTON_MARGIN), half = m / 2;
    // An absent button counts as width 0, so the others close up to the right. With widths 80 for
    // cancel, 100 for the second and 90 for the first, the left edges lie 80, 180 and 270 from the
    // right; without the second, the first lies at 170.
    int32_t c = panel->cancel_button ? panel->cancel_width : 0;
    int32_t b2 = panel->button2 ? panel->button2_width : 0;
    int32_t b1 = panel->button1 ? panel->button1_width : 0;
    // Neighbouring buttons share the gap between them: 4 on each facing side.
    int32_t one_two = panel->button1 && panel->button2;
    int32_t two_cancel = panel->button2 && panel->cancel_button;
    int32_t one_cancel = panel->button1 && !panel->button2 && panel->cancel_button;
    PlaceFooterButton(panel->cancel_button, c, c, (two_cancel || one_cancel) ? half : m, m, height);
    PlaceFooterButton(panel->button2, c + b2, b2, one_two ? half : m, two_cancel ? half : m, height);
    PlaceFooterButton(panel->button1, c + b2 + b1, b1, m, (one_two || one_cancel) ? half : m, height);
    (void)footer;
}

int32_t UI_SlideSlots(widget_t *slot[2], page_t *page[2], int32_t current, int32_t *direction, float *progress,
                      float rate, int32_t ms, int32_t width) {
    // A slide that passes 1 is set back to the first-page direction here, so the same call goes on
    // to the default case below, settles the slots and returns 0.
    if (*direction != PAGE_FIRST) {
        *progress += (float)ms / 1000.0f * rate;
        if (*progress > 1.0f) {
            *progress = 1.0f;
            *direction = PAGE_FIRST;
        }
    }
    widget_t *fresh = slot[current], *old = slot[1 - current];
    // Both widths are set on every call, so a panel that changes width during the slide keeps its
    // pages side by side.
    WG_SetRight(fresh, WG_EDGE_WIDTH, width);
    WG_SetRight(old, WG_EDGE_WIDTH, width);
    float s = Math_SmoothStep(*progress);
    // The distance travelled so far. With a width of 400 and an eased progress of 0.25 it is 100:
    // going forward, the old page sits at -100 and the new one at 300; going back, the new one
    // sits at -300 and the old one at 100. The two touch throughout.
    int32_t ws = (int32_t)((float)width * s);
    switch (*direction) {
    case PAGE_FORWARD:
        WG_SetLeft(old, WG_EDGE_LEFT, -ws);
        WG_SetLeft(fresh, WG_EDGE_LEFT, width - ws);
        return 1;
    case PAGE_BACK:
        WG_SetLeft(fresh, WG_EDGE_LEFT, ws - width);
        WG_SetLeft(old, WG_EDGE_LEFT, ws);
        return 1;
    default:
        // Any other direction is placed at once, like the first page.
        *direction = PAGE_FIRST;
        // The settled position is written on each call without a slide, and the other slot's page
        // pointer goes to UI_FreePage each time, not just when a slide ends.
        WG_SetLeft(fresh, WG_EDGE_LEFT, 0);
        WG_SetLeft(old, WG_EDGE_LEFT, width);
        UI_FreePage(&page[1 - current]);
        return 0;
    }
}

// Only a floating panel shows its close icon; for the others the icon's left edge sits on the
// panel's right side, out of the panel.
static void PlaceCloseIcon(panel_t *panel) {
    widget_t *close = panel->close_icon->widget;
    int32_t target = (panel->flags & PANEL_FLAG_FLOATING) ? UI_Scale(PANEL_TITLE_HEIGHT) : 0;
    if (target == 0) {
        close->edge_running[WG_AT_LEFT] = 0;
        // This also leaves the edge measured from the right, the mode UI_AnimateEdge keeps when
        // the icon later slides in.
        WG_SetLeft(close, WG_EDGE_RIGHT, 0);
    } else if (close->edge_value[WG_AT_LEFT] != target || close->mode_left != WG_EDGE_RIGHT) {
        UI_AnimateEdge(close, WG_AT_LEFT, close->edge_easing ? close->edge_easing : Math_SmoothStep,
                       close->edge_rate > 0 ? close->edge_rate : 2.5f, target);
    }
}

// The order matters. The state is chosen before it is animated, the clamp uses the resulting
// state, the roam test reads the clamped position, and anchoring comes after the steps that may
// still move or resize the panel. The layout of the contents follows, once the panel has its size.
static void Think(panel_t *panel, int32_t ms) {
    HideAndShow(panel);
    UI_AnimatePanel(panel, (float)ms / 1000.0f);
    UI_ClampPanel(panel);
    UI_FitPanel(panel);
    UI_UpdatePanelRoam(panel);
    UI_AnchorPanel(panel);

    widget_t *w = panel->widget;
    int32_t id = panel->id;
    ui_panel_remembered[id] = !(panel->flags & PANEL_FLAG_TRANSIENT);
    // The centre is remembered rather than the corner, so the stored point does not depend on the
    // panel's size. The id is used directly as an index and must lie within these arrays.
    ui_panel_remembered_x[id] = UI_PanelLeft(panel) + panel->width / 2;
    ui_panel_remembered_y[id] = UI_PanelTop(panel) + panel->height / 2;

    w->glow = panel->state == PANEL_STATE_OPEN ? 1.0f
              : panel->state == PANEL_STATE_OPENING ? panel->fraction
                                                     : 1.0f - panel->fraction;
    PlaceCloseIcon(panel);
    LayOutFooter(panel);

    // The steps above may have changed the panel's size, so the layout is refreshed before the
    // slots take their width from it.
    WG_UpdateLayout(panel->content);
    int32_t width = panel->content->size[WG_BOX_CONTENT].width;
    int32_t sliding = UI_SlideSlots(panel->slot, panel->page, panel->current, &panel->slide_direction,
                                    &panel->slide_progress, panel->slide_rate, ms, width);
    // A footer or a scrolling page means the page can reach past its area, so the content is
    // clipped; both clip flags are worked out again on every think.
    if ((panel->flags & PANEL_FLAG_FOOTER) || panel->scrolls) {
        panel->content->flags |= WG_FLAG_CLIP_CHILDREN;
    } else {
        panel->content->flags &= ~(uint32_t)WG_FLAG_CLIP_CHILDREN;
    }
    if (sliding || WG_IsAnimating(panel->close_icon->widget) || WG_IsAnimating(w)) {
        w->flags |= WG_FLAG_CLIP_CHILDREN;
    } else {
        w->flags &= ~(uint32_t)WG_FLAG_CLIP_CHILDREN;
    }
}

// ---- dragging ----------------------------------------------------------------------------------

static void DestroyFooter(panel_t *panel) {
    i_item_t *items[5] = {(i_item_t *)panel->wide_button, (i_item_t *)panel->footer_text, (i_item_t *)panel->button1,
                          (i_item_t *)panel->button2, (i_item_t *)panel->cancel_button};
    // The widgets are only marked for destruction, while the panel's pointers are cleared at once,
    // so the next LayOutFooter does not touch them.
    for (i_item_t *item : items) {
        if (item) {
            item->widget->destroy_requested = 1;
        }
    }
    panel->wide_button = nullptr;
    panel->footer_text = nullptr;
    panel->button1 = panel->button2 = panel->cancel_button = nullptr;
    panel->button1_width = panel->button2_width = panel->cancel_width = 0;
}

// The first drag of a panel hung under its opener makes it a floating panel
// of its own: the options and colour families then lose the footer band that
// only made sense under the ribbon.
static void TearOff(panel_t *panel) {
    // The tests below use the flags as they were on entry, since the first branch already changes
    // the panel's own.
    uint32_t f = panel->flags;
    if (f & PANEL_FLAG_UNDER_OPENER) {
        panel->flags |= PANEL_FLAG_FLOATING;
    }
    if ((f & PANEL_FLAG_OPTIONS) && (f & PANEL_FLAG_UNDER_OPENER)) {
        panel->flags &= ~(PANEL_FLAG_FOOTER | PANEL_FLAG_OPTIONS | PANEL_FLAG_UNDER_OPENER);
        // The content takes over the band the footer held, down to the panel's bottom edge.
        WG_SetBottom(panel->content, WG_EDGE_BOTTOM, 0);
        int32_t page_height = panel->page_height;
        panel->page_height = -1;  // so that the height counts as changed
        UI_SetPanelHeight(panel, Math_EaseOutQuad, 2.5f, page_height);
        DestroyFooter(panel);
    }
    // Runs on every drag, though after the first the branches above no longer apply. Without the
    // transient flag the panel is hidden and shown again with the others instead of being closed,
    // and Think marks it as remembered.
    panel->opener = nullptr;
    panel->flags &= ~(PANEL_FLAG_UNDER_OPENER | PANEL_FLAG_TRANSIENT);
}

static void Drag(panel_t *panel, const wg_pointer_t *pointer) {
    int32_t band = (panel->flags & PANEL_FLAG_FOOTER) ? UI_Scale(PANEL_FOOTER_HEIGHT) : 0;
    // A press on the footer or the last 4 pixels above it does not drag. With a height of 300 and
    // a footer of 40, that means a press below 256.
    if (panel->press_y > panel->height - 4 - band) {
        return;
    }
    TearOff(panel);
    // Pointer and press are both measured within the panel, so their difference is the move still
    // to make: pressed at 50 and now at 62, the panel goes 12 down and the grabbed point is under
    // the pointer again.
    int32_t top = UI_PanelTop(panel) + (int32_t)pointer->y - panel->press_y;
    int32_t left = UI_PanelLeft(panel) + (int32_t)pointer->x - panel->press_x;
    UI_PlacePanel(panel, left, top);
    UI_ClampPanel(panel);
    UI_UpdatePanelRoam(panel);
    UI_AnchorPanel(panel);
}

// ---- painting ------------------------------------------------------------------------------------

static r_color_t Hex(uint32_t rgb) {
    float c[3];
    UI_Hex(c, rgb);
    return r_color_t{c[0], c[1], c[2]};
}

static int32_t ArrowX(const panel_t *panel, int32_t w, int32_t low) {
    // Turns the opener's window position into one within the panel, then keeps it clear of both
    // corners. In a panel too narrow for both limits, the right one wins. With the opener at 500
    // and the panel's left at 400, the arrow points at 100.
    int32_t ax = panel->x - UI_PanelLeft(panel);
    int32_t high = w - UI_Scale(22);
    ax = ax < UI_Scale(low) ? UI_Scale(low) : ax;
    return ax > high ? high : ax;
}

static void DrawArrow(const panel_t *panel, const char *picture, int32_t low) {
    r_image_t *image = R_FindImage(picture);
    if (!image) {
        return;
    }
    int32_t w = panel->widget->size[WG_BOX_CONTENT].width;
    int32_t tip = UI_Scale(UI_PanelArrowTip(win_scale_level));
    int32_t ax = ArrowX(panel, w, low);
    r_color_t white = {1, 1, 1};
    // The picture is centred on the opener and starts its full height above the tip. It is drawn 2
    // pixels shorter than it is, so its lower edge ends 2 above the tip.
    R_DrawImageStretched(ax - image->width / 2, tip - image->height, image->width, image->height - 2, image, &white,
                         1.0f);
}

static void Paint(panel_t *panel) {
    widget_t *widget = panel->widget;
    int32_t w = widget->size[WG_BOX_CONTENT].width, h = widget->size[WG_BOX_CONTENT].height;
    int32_t bar = UI_Scale(PANEL_TITLE_HEIGHT), r = panel->top_radius, br = panel->bottom_radius;
    r_color_t rim = Hex(0x979797), top = Hex(0x727272), bottom = Hex(0x4A4A4A), body = Hex(0x424242);
    R_DrawRoundedRect(0, 0, w, bar, r, r, 0, 0, &rim, &rim, 1.0f, 0);
    // Starting one pixel lower leaves a line of the rim colour showing along the top of the title
    // bar.
    R_DrawRoundedRect(0, 1, w, bar - 1, r, r, 0, 0, &top, &bottom, 1.0f, 0);
    R_DrawRoundedRect(0, bar, w, h - bar, 0, 0, br, br, &body, &body, 1.0f, 0);
    if (panel->flags & PANEL_FLAG_FOOTER) {
        int32_t f = UI_Scale(PANEL_FOOTER_HEIGHT);
        r_color_t dark = Hex(0x272727);
        // The footer is painted over the body: a dark line, a light line and then the gradient,
        // which together fill the band. With a height of 300 and a footer of 40 these start at
        // 260, 261 and 262.
        R_DrawRect(0, h - f, w, 1, &dark, 1.0f);
        R_DrawRect(0, h - f + 1, w, 1, &rim, 1.0f);
        R_DrawRoundedRect(0, h - f + 2, w, f - 2, 0, 0, br, br, &top, &bottom, 1.0f, 0);
    }
    if (panel->flags & PANEL_FLAG_UNDER_OPENER) {
        DrawArrow(panel, "cvl_panel_arrow_filling.png", 22);
    }
}

// ---- commands ------------------------------------------------------------------------------------

static void ToPage(panel_t *panel, int32_t command, void *p) {
    page_t *page = UI_CurrentPage(panel);
    // A command of 0 means the button has none, and a press with no current page or page widget is
    // dropped.
    if (page && page->widget && command) {
        WG_Send(page->widget, command, 0, 0, p);
    }
}

static void Command(panel_t *panel, int32_t message, void *p) {
    switch (message) {
    case PANEL_CMD_BACK:
        if (panel->back_target) {
            WG_Send(panel->back_target, panel->back_command, 0, 0, panel->back_icon->widget);
        }
        break;
    case PANEL_CMD_WIDE:
        ToPage(panel, panel->wide_command, p);
        break;
    case PANEL_CMD_CLOSE:
        // A panel with its own close command does not close itself here: the message goes to the
        // target, and what happens next is up to that widget.
        if (panel->close_command != 0) {
            if (panel->close_target) {
                WG_Send(panel->close_target, panel->close_command, 0, 0, panel->back_icon->widget);
            }
        } else {
            UI_ClosePanel(panel, -1);
        }
        break;
    case PANEL_CMD_BUTTON1:
        ToPage(panel, panel->button1_command, p);
        break;
    case PANEL_CMD_BUTTON2:
        ToPage(panel, panel->button2_command, p);
        break;
    case PANEL_CMD_CANCEL:
        ToPage(panel, panel->cancel_command, p);
        break;
    }
}

// Messages handled here still go on to WG_DefaultProc, except keys that were taken or passed to
// the main window, which return at once. A widget with no panel attached gets only the default
// handling.
int32_t UI_PanelProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    panel_t *panel = (panel_t *)WG_GetData(widget);
    if (!panel) {
        return WG_DefaultProc(widget, message, a, b, p);
    }
    switch (message) {
    case MSG_THINK:
        Think(panel, a);
        break;
    case MSG_POINTER_DOWN: {
        const wg_pointer_t *pointer = (const wg_pointer_t *)p;
        panel->press_x = pointer ? (int32_t)pointer->x : 0;
        panel->press_y = pointer ? (int32_t)pointer->y : 0;
        int32_t least = UI_Scale(PANEL_TITLE_HEIGHT) / 4;
        // A press close to the top edge counts as a quarter of the title height down. With a title
        // of 28, a press at 2 is stored as 7, so the first drag lifts the panel by 5 and the
        // pointer holds the bar more firmly.
        panel->press_y = panel->press_y > least ? panel->press_y : least;
        break;
    }
    case MSG_POINTER_DRAG:
        if (p) {
            Drag(panel, (const wg_pointer_t *)p);
        }
        break;
    case MSG_CHAIN_WHEEL:
        UI_PanelScrollWheel(panel, a);
        UI_RaisePanel(panel);
        break;
    case MSG_CHAIN_LBUTTON_DOWN:
    case MSG_CHAIN_RBUTTON_DOWN:
        // Only the left and right buttons give the panel the keyboard; the middle button and the
        // wheels just raise it.
        UI_PanelTakeKeys(panel);
        UI_RaisePanel(panel);
        break;
    case MSG_CHAIN_MBUTTON_DOWN:
    case MSG_CHAIN_HWHEEL:
        UI_RaisePanel(panel);
        break;
    case MSG_PAINT_SHADOW:
        if (panel->flags & PANEL_FLAG_UNDER_OPENER) {
            DrawArrow(panel, "cvl_panel_arrow_shadow.png", 20);
        }
        break;
    case MSG_PAINT:
        Paint(panel);
        break;
    case MSG_KEY:
        // The panel's own keys come before scrolling, and scrolling gets a key only when the panel
        // left it.
        if (UI_PanelKey(panel, a, b) || UI_PanelScrollKey(panel, a, b)) {
            return 1;
        }
        // What a panel that is not modal, or a modal one on its way out,
        // leaves goes on to the main window.
        if ((!(panel->flags & PANEL_FLAG_MODAL) || (widget->flags & WG_FLAG_PASSES_KEYS)) && ui.window &&
            ui.window != widget) {
            return WG_Send(ui.window, MSG_KEY, a, b, p);
        }
        break;
    case MSG_DESTROY:
        UI_DropPages(panel->page);
        // The pages are dropped before the panel is unlinked, and the panel is not used again
        // after this; the default handling gets only the widget.
        UI_UnlinkPanel(panel);
        break;
    default:
        // Relies on the panel commands being numbered without other messages in between, from back
        // as the lowest to cancel as the highest.
        if (message >= PANEL_CMD_BACK && message <= PANEL_CMD_CANCEL) {
            Command(panel, message, p);
        }
        break;
    }
    return WG_DefaultProc(widget, message, a, b, p);
}
