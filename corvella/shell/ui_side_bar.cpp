// The side bars. A latched key lives in the canvas view's latch table, which
// the canvas input and the shortcuts read as a held key, so a tap on Shift
// here does exactly what holding Shift on a keyboard would.
#include <string.h>

#include "corvella/render/r_text.h"
#include "corvella/shell/ui_local.h"
#include "corvella/shell/ui_side_bar.h"
#include "corvella/shell/ui_toolbar.h"
#include "server/sv_public.h"
#include "utilities/stringz.h"
#include "win/win_keys.h"

// Builds a column of Undo, Redo and four latching keys, paints it, and turns presses into snapshot
// steps or flips in key_latch. UI_CreateSideBar attaches the bar's data, adds the items and
// arrows, and installs the handlers. UI_FitSideBar then decides from the height whether the column
// scrolls and how much room it has, and UI_ScrollSideBar moves it within that room. Both leave the
// actual moving to PlaceItems, which works from the shared scroll and scrolls fields. The two
// handlers pass what they receive on to WG_DefaultProc.
extern const char16_t *textKeyCtrl;
extern const char16_t *textKeyAlt;
extern const char16_t *textKeyShift;
extern const char16_t *textKeyTab;

#define ITEM_SIZE 50
#define ITEM_COUNT 6
enum { SIDE_BAR_ARROW_PRESSED = 1001 };
#define KEY_TEXT_FLAGS (TF_SHADOW_30 | TF_CENTER_X | TF_CENTER_Y)
// The key picture is 40 pixels wide, its face 34 of them; a label keeps
// this much room on each side of the face.
#define KEY_PICTURE 40
#define KEY_FACE 34
#define KEY_TEXT_PAD 3

// Meant for the two picture items: whatever isn't the bar's undo widget is judged as redo. Without
// a current snapshot both come out disabled, before either neighbour is looked up.
static int Enabled(const side_bar_item_t *item, const side_bar_t *bar) {
    if (!sv_current_snapshot) {
        return 0;
    }
    if (item->widget == bar->undo) {
        return SV_GetPrevSnapshot(sv_current_snapshot) != nullptr;
    }
    return SV_GetNextSnapshot(sv_current_snapshot) != nullptr;
}

// The key picture centred at (cx, cy), `extra` pixels wider than it is
// when its label needs the room (a wide key, as Shift is on a keyboard),
// but never wider than the item: its two halves keep their rounded ends
// and its middle column is stretched between them.
static void DrawKeyFace(r_image_t *back, int32_t cx, int32_t cy, int32_t item_width, int32_t extra) {
    // A negative extra counts as 0. With a 40 pixel picture in a 50 pixel item, an extra of 6
    // gives 46, and an extra of 30 gives 70, cut to 50. The lower limit comes last so that it wins
    // in an item narrower than the picture; a smaller width would make the two halves overlap.
    int32_t width = back->width + (extra > 0 ? extra : 0);
    width = width < item_width ? width : item_width;
    width = width > back->width ? width : back->width;
    int32_t half = back->width / 2;
    int32_t x0 = cx - width / 2, x1 = x0 + width, y0 = cy - back->height / 2, y1 = y0 + back->height;
    R_DrawQuad(x0, y0, x0 + half, y1, 0.0f, 0.0f, 0.5f, 1.0f, back, nullptr, 1.0f, 0);
    // The gap between the halves is filled from the single column at u = 0.5, so it stretches
    // without distorting the ends. At 46 pixels with halves of 20 it is 6 wide; at the picture's
    // own even width there is no gap to draw.
    if (width > 2 * half) {
        R_DrawQuad(x0 + half, y0, x1 - half, y1, 0.5f, 0.0f, 0.5f, 1.0f, back, nullptr, 1.0f, 0);
    }
    R_DrawQuad(x1 - half, y0, x1, y1, 0.5f, 0.0f, 1.0f, 1.0f, back, nullptr, 1.0f, 0);
}

static void Paint(widget_t *widget, side_bar_item_t *item) {
    const wg_rect_t *content = WG_GetContentRect(widget);
    // The centre is measured from the content's own corner, not from the parent, which is why the
    // label below is drawn from x = 0.
    int32_t cx = (content->x1 - content->x0) / 2, cy = (content->y1 - content->y0) / 2;
    int pressed = WG_IsPressTarget(widget);
    float rgb[3];
    if (item->picture) {
        side_bar_t *bar = (side_bar_t *)WG_GetData(widget->parent);
        int enabled = Enabled(item, bar);
        UI_Hex(rgb, enabled ? 0xFFFFFF : 0xCCCCCC);
        r_color_t tint = {rgb[0], rgb[1], rgb[2]};
        // The one pixel nudge needs an enabled item, so a greyed button gives no sign of being
        // pressed.
        R_DrawImageCentered(cx, cy + (pressed && enabled ? 1 : 0), item->picture, &tint, 1.0f, 0);
        return;
    }
    // The range test comes before the table is read, as key is used directly as its index. A
    // latched key stays down after release, and a key being unlatched still looks down until it is
    // let go.
    int down = (item->key > 0 && item->key < KEY_COUNT && key_latch[item->key]) || pressed;
    r_image_t *back = R_GetMedia(down ? "cvl_tool_down.png" : "cvl_tool_up.png");
    int32_t w = content->x1 - content->x0;
    uint32_t flags = KEY_TEXT_FLAGS;
    // Multiplying before dividing keeps the integer result exact: a picture 40 wide has a face of
    // 34, one 80 wide a face of 68. With the padding at 3 pixels, a face of 34 leaves 28 for the
    // label.
    int32_t face = back ? back->width * KEY_FACE / KEY_PICTURE : UI_Scale(KEY_FACE);
    int32_t room = face - 2 * UI_Scale(KEY_TEXT_PAD);
    // A long label first falls back to the small font, and the face is widened just for what still
    // doesn't fit. The width is therefore measured again below with the changed flags: a small
    // label of 34 in a room of 28 asks for 6 more pixels.
    if (R_TextWidth(item->text, flags, 0x7FFFFFFF) > room) {
        flags |= TF_SMALL;
    }
    if (back) {
        DrawKeyFace(back, cx, cy, w, R_TextWidth(item->text, flags, 0x7FFFFFFF) - room);
    }
    int32_t y = cy + (down ? 1 : 0);
    r_font_t *font = R_GetFont(flags);
    int32_t h = font ? font->box_height : UI_Scale(16);
    // Dimming follows the press alone, so a latched key that nobody is touching keeps its full
    // white label.
    UI_Hex(rgb, pressed ? 0xEEEEEE : 0xFFFFFF);
    r_color_t color = {rgb[0], rgb[1], rgb[2]};
    // The flags' shadow pass draws the black, blurred copy a pixel lower.
    R_DrawText(0, y - h / 2, w, h, &color, 1.0f, item->text, flags);
}

int32_t UI_SideBarItemProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    side_bar_item_t *item = (side_bar_item_t *)WG_GetData(widget);
    if (item && widget->parent) {
        side_bar_t *bar = (side_bar_t *)WG_GetData(widget->parent);
        switch (message) {
        case MSG_LBUTTON_DOWN:
            // Undo and Redo are told apart by widget, not by key: both carry key 0, which the
            // range test below would reject. The action happens on the press, without waiting for
            // the release.
            if (widget == bar->undo) {
                SV_Undo();
            } else if (widget == bar->redo) {
                SV_Redo();
            } else if (item->key > 0 && item->key < KEY_COUNT) {
                key_latch[item->key] = key_latch[item->key] ? 0 : 1;
            }
            break;
        case MSG_PAINT:
            Paint(widget, item);
            break;
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

// ---- a bar cut to the window ---------------------------------------------------------------------

static side_bar_t *BarOf(widget_t *widget) { return widget ? (side_bar_t *)WG_GetData(widget) : nullptr; }

// With keys 50 pixels high the column is 300, so a room of 200 allows a scroll of 100. A bar that
// doesn't scroll, or whose keys all fit, gets 0, which lets callers clamp without asking first.
static int32_t MostScroll(side_bar_t *bar) {
    int32_t most = ITEM_COUNT * UI_Scale(ITEM_SIZE) - bar->room;
    return bar->scrolls && most > 0 ? most : 0;
}

static void PlaceItems(side_bar_t *bar) {
    // Top to bottom, in the order UI_CreateSideBar adds them. A missing item still takes up its
    // slot, since top advances outside the test.
    widget_t *items[ITEM_COUNT] = {bar->undo, bar->redo, bar->ctrl, bar->alt, bar->shift, bar->tab};
    // A scrolling column starts below the upper arrow strip and is shifted up by the scroll, so at
    // a scroll of one key height the first key lies wholly above the strip's lower edge.
    int32_t top = bar->scrolls ? UI_Scale(UI_TOOL_ARROW_STRIP) - bar->scroll : 0, size = UI_Scale(ITEM_SIZE);
    for (widget_t *item : items) {
        if (item && item->edge_value[WG_AT_TOP] != top) {
            WG_SetTop(item, WG_EDGE_TOP, top);
            WG_SetBottom(item, WG_EDGE_TOP, top + size);
        }
        top += size;
    }
}

void UI_ScrollSideBar(widget_t *widget, int32_t pixels) {
    side_bar_t *bar = BarOf(widget);
    if (!bar) {
        return;
    }
    int32_t scroll = bar->scroll + pixels, most = MostScroll(bar);
    // With a limit of 100, 80 plus 50 stops at 100 and 80 minus 200 stops at 0. The limit is never
    // negative, so the result stays in range.
    scroll = scroll > most ? most : scroll < 0 ? 0 : scroll;
    if (scroll != bar->scroll) {
        bar->scroll = scroll;
        PlaceItems(bar);
    }
}

void UI_FitSideBar(widget_t *widget, int32_t height) {
    side_bar_t *bar = BarOf(widget);
    if (!bar || !bar->scroll_arrow[0]) {
        return;
    }
    int32_t scrolls = height < UI_Scale(UI_SIDE_BAR_HEIGHT);
    int32_t frames = widget->frame_width[WG_SIDE_TOP] + widget->frame_width[WG_SIDE_BOTTOM];
    // MostScroll reads both room and scrolls, so the two must be up to date before it is called
    // below.
    bar->room = height - frames - 2 * UI_Scale(UI_TOOL_ARROW_STRIP);
    if (scrolls != bar->scrolls) {
        // Switching modes starts again at the first key. Clipping goes with scrolling because keys
        // are then placed partly or wholly beyond the bar's ends.
        bar->scrolls = scrolls;
        bar->scroll = 0;
        if (scrolls) {
            widget->flags |= WG_FLAG_CLIP_CHILDREN;
        } else {
            widget->flags &= ~WG_FLAG_CLIP_CHILDREN;
        }
    }
    int32_t most = MostScroll(bar);
    // A growing window shrinks the limit: a scroll of 100 under a new limit of 60 becomes 60,
    // which leaves no gap below the last key.
    bar->scroll = bar->scroll > most ? most : bar->scroll;
    int32_t strip = UI_Scale(UI_TOOL_ARROW_STRIP);
    int32_t can[2] = {bar->scroll > 0, bar->scroll < most};
    for (int32_t end = 0; end < 2; end++) {
        i_icon_t *arrow = bar->scroll_arrow[end];
        widget_t *w = arrow->widget;
        w->visible = scrolls;
        w->enabled = can[end];
        arrow->opacity = can[end] ? 1.0f : 0.3f;
        if (end == 0) {
            WG_SetTop(w, WG_EDGE_TOP, 0);
            WG_SetBottom(w, WG_EDGE_TOP, strip);
        } else {
            // The lower arrow hangs from the bottom edge, so both of its distances are counted
            // from there.
            WG_SetTop(w, WG_EDGE_BOTTOM, strip);
            WG_SetBottom(w, WG_EDGE_BOTTOM, 0);
        }
    }
    PlaceItems(bar);
}

int32_t UI_SideBarProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    side_bar_t *bar = BarOf(widget);
    if (bar) {
        switch (message) {
        case SIDE_BAR_ARROW_PRESSED:
            // The sender's widget arrives in p; one that isn't the upper arrow scrolls towards the
            // last key.
            UI_ScrollSideBar(widget, p == bar->scroll_arrow[0]->widget ? -UI_Scale(ITEM_SIZE) : UI_Scale(ITEM_SIZE));
            break;
        case MSG_CHAIN_WHEEL:
            if (bar->scrolls) {
                UI_ScrollSideBar(widget, I_WheelScroll(a));
            }
            break;
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

widget_t *UI_AddSideBarItem(widget_t *bar, r_image_t *picture, int32_t key, const char16_t *text, int32_t *top,
                            int32_t *bottom) {
    widget_t *w = WG_Create(bar, WG_HERE);
    WG_SetTop(w, WG_EDGE_TOP, *top);
    WG_SetBottom(w, WG_EDGE_TOP, *bottom);
    WG_SetLeft(w, WG_EDGE_RIGHT, UI_Scale(ITEM_SIZE));
    WG_SetRight(w, WG_EDGE_RIGHT, 0);
    side_bar_item_t *item = (side_bar_item_t *)I_AttachData(w, (int32_t)sizeof(side_bar_item_t));
    item->widget = w;
    item->picture = picture;
    item->key = key;
    Str_WideCopy(item->text, text ? text : u"", 256);
    // The old handler must be saved before it is replaced, or the item would store its own.
    w->saved_handler = w->handler;
    w->handler = UI_SideBarItemProc;
    *top += UI_Scale(ITEM_SIZE);
    *bottom += UI_Scale(ITEM_SIZE);
    return w;
}

widget_t *UI_CreateSideBar(widget_t *parent, int32_t side) {
    widget_t *w = WG_Create(parent, WG_HERE);
    float rgb[3];
    UI_Hex(rgb, 0x272727);
    WG_SetFrameColor(w, rgb);
    w->flags |= WG_FLAG_HEADER | WG_FLAG_BACKGROUND;
    UI_Hex(w->header_color, 0x767676);
    w->header_height = 1;
    UI_Hex(rgb, 0x424242);
    WG_SetBackground(w, rgb);
    w->flags |= WG_FLAG_BACKGROUND;
    int32_t r = UI_Scale(3);
    // Side 0 is rounded and framed on its right, side 1 on its left; the edge facing the tool bar
    // stays square and has no frame line.
    w->radius[WG_CORNER_TOP_LEFT] = w->radius[WG_CORNER_BOTTOM_LEFT] = side == 0 ? 0 : r;
    w->radius[WG_CORNER_TOP_RIGHT] = w->radius[WG_CORNER_BOTTOM_RIGHT] = side == 0 ? r : 0;
    w->frame_width[WG_SIDE_LEFT] = side == 1 ? 1 : 0;
    w->frame_width[WG_SIDE_RIGHT] = side == 0 ? 1 : 0;
    w->frame_width[WG_SIDE_TOP] = w->frame_width[WG_SIDE_BOTTOM] = 1;

    side_bar_t *bar = (side_bar_t *)I_AttachData(w, (int32_t)sizeof(side_bar_t));
    bar->widget = w;
    int32_t top = 0, bottom = UI_Scale(ITEM_SIZE);
    bar->undo = UI_AddSideBarItem(w, R_GetMedia("cvl_ribbon_undo.png"), 0, u"", &top, &bottom);
    bar->redo = UI_AddSideBarItem(w, R_GetMedia("cvl_ribbon_redo.png"), 0, u"", &top, &bottom);
    bar->ctrl = UI_AddSideBarItem(w, nullptr, KEY_CTRL, textKeyCtrl, &top, &bottom);
    bar->alt = UI_AddSideBarItem(w, nullptr, KEY_ALT, textKeyAlt, &top, &bottom);
    bar->shift = UI_AddSideBarItem(w, nullptr, KEY_SHIFT, textKeyShift, &top, &bottom);
    bar->tab = UI_AddSideBarItem(w, nullptr, KEY_TAB, textKeyTab, &top, &bottom);
    for (int32_t end = 0; end < 2; end++) {
        bar->scroll_arrow[end] = UI_CreateBarScrollArrow(w, end, SIDE_BAR_ARROW_PRESSED);
    }
    w->saved_handler = w->handler;
    // Installed after the arrows exist, because the handler follows scroll_arrow[0] without
    // testing it.
    w->handler = UI_SideBarProc;

    // Above the rulers, below the tool bars it slides out from under. A bar
    // made before this one is raised over the rulers again: raised under
    // them, side bar 0 would lose its lowest keys to the bottom ruler where
    // a short window brings them down to it.
    widget_t *earlier = ui.side_bar[0] != w ? ui.side_bar[0] : nullptr;
    widget_t *order[] = {ui.ruler_v,     ui.ruler_h,      earlier,    w,           ui.tool_bar[0],
                         ui.tool_bar[1], ui.margin_left, ui.margin_right, ui.top_bar, ui.title_bar};
    // Each raise puts a widget above those before it, so the list reads from lowest to topmost.
    for (widget_t *o : order) {
        if (o) {
            WG_RaiseToTop(o);
        }
    }
    return w;
}
