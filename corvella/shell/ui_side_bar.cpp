// The side bars. A latched key lives in the canvas view's latch table, which
// the canvas input and the shortcuts read as a held key, so a tap on Shift
// here does exactly what holding Shift on a keyboard would.
#include <string.h>

#include "corvella/render/r_text.h"
#include "corvella/shell/ui_local.h"
#include "corvella/shell/ui_side_bar.h"
#include "server/sv_public.h"
#include "utilities/stringz.h"
#include "win/win_keys.h"

const char16_t *textKeyCtrl = u"Ctrl";
const char16_t *textKeyAlt = u"Alt";
const char16_t *textKeyShift = u"Shift";
const char16_t *textKeyTab = u"Tab";

#define ITEM_SIZE 50
#define KEY_TEXT_FLAGS (0x200000u | 0x400u | 0x800u)

static int Enabled(const side_bar_item_t *item, const side_bar_t *bar) {
    if (!sv_current_snapshot) {
        return 0;
    }
    if (item->widget == bar->undo) {
        return SV_GetPrevSnapshot(sv_current_snapshot) != nullptr;
    }
    return SV_GetNextSnapshot(sv_current_snapshot) != nullptr;
}

static void Paint(widget_t *widget, side_bar_item_t *item) {
    const wg_rect_t *content = WG_GetContentRect(widget);
    int32_t cx = (content->x1 - content->x0) / 2, cy = (content->y1 - content->y0) / 2;
    int pressed = WG_IsPressTarget(widget);
    float rgb[3];
    if (item->picture) {
        side_bar_t *bar = (side_bar_t *)WG_GetData(widget->parent);
        int enabled = Enabled(item, bar);
        UI_Hex(rgb, enabled ? 0xFFFFFF : 0xCCCCCC);
        r_color_t tint = {rgb[0], rgb[1], rgb[2]};
        R_DrawImageCentered(cx, cy + (pressed && enabled ? 1 : 0), item->picture, &tint, 1.0f, 0);
        return;
    }
    int down = (item->key > 0 && item->key < KEY_COUNT && key_latch[item->key]) || pressed;
    r_image_t *back = R_GetMedia(down ? "cvl_tool_down.png" : "cvl_tool_up.png");
    if (back) {
        R_DrawImageCentered(cx, cy, back, nullptr, 1.0f, 0);
    }
    int32_t y = cy + (down ? 1 : 0);
    int32_t w = content->x1 - content->x0;
    r_font_t *font = R_GetFont(KEY_TEXT_FLAGS);
    int32_t h = font ? font->box_height : UI_Scale(16);
    UI_Hex(rgb, pressed ? 0xEEEEEE : 0xFFFFFF);
    r_color_t color = {rgb[0], rgb[1], rgb[2]};
    // The flags' shadow pass draws the black, blurred copy a pixel lower.
    R_DrawText(0, y - h / 2, w, h, &color, 1.0f, item->text, KEY_TEXT_FLAGS);
}

int32_t UI_SideBarItemProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    side_bar_item_t *item = (side_bar_item_t *)WG_GetData(widget);
    if (item && widget->parent) {
        side_bar_t *bar = (side_bar_t *)WG_GetData(widget->parent);
        switch (message) {
        case MSG_LBUTTON_DOWN:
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

    // Above the rulers, below the tool bars it slides out from under.
    widget_t *order[] = {ui.ruler_v,      ui.ruler_h,     w,         ui.tool_bar[0], ui.tool_bar[1],
                         ui.margin_left, ui.margin_right, ui.top_bar, ui.title_bar};
    for (widget_t *o : order) {
        if (o) {
            WG_RaiseToTop(o);
        }
    }
    return w;
}
