// The tool bars. The buttons spread over the column's free height but never
// closer than a minimum step and never over the top bar, which is raised
// above the column's upper part; a column too short for them all at that
// step scrolls them, so that no tool is ever out of reach (at 200 % on a
// 720-pixel screen only six would show). A press with a pen barrel button or the
// right or middle mouse button assigns the tool to that button instead of
// selecting it, so the button stays what the user set it to until the
// next assignment; the magic wand has no button function and leaves the
// setting alone.
#include "corvella/shell/ui_toolbar.h"

#include <string.h>

#include "corvella/render/r_text.h"
#include "corvella/settings/host.h"
#include "corvella/shell/ui_bubble.h"
#include "corvella/shell/ui_local.h"
#include "utilities/framelog.h"
#include "utilities/standard.h"
#include "utilities/mt_sprintf.h"

extern const char16_t *textKeyRMB;
extern const char16_t *textKeyMMB;

#define BUTTON_WIDTH 50
#define BUTTON_HEIGHT 50
#define MIN_STEP 36
#define BOTTOM_RESERVE 4
#define SLIDE_RATE 3.0f
#define BUBBLE_WIDTH 100
#define BUBBLE_HEIGHT 30
#define BUBBLE_RANGE 50
#define BUBBLE_PADDING 8
#define BUTTON_TEXT_FLAGS (TF_CENTER_X | TF_CENTER_Y | TF_SHADOW_70 | TF_SHADOW_WIDE)

// What a scroll arrow sends its tool bar when pressed (p = the arrow).
enum { TOOL_BAR_ARROW_PRESSED = 1001 };

struct button_row_t {
    int32_t tool;
    const char *picture;
};

static const button_row_t button_rows[UI_TOOL_BUTTON_COUNT] = {
    {TOOL_PAINT, "cvl_tool_paint.png"},         {TOOL_ERASER, "cvl_tool_erase.png"},
    {TOOL_SMUDGE, "cvl_tool_smudge.png"},       {TOOL_BUCKET, "cvl_tool_bucket.png"},
    {TOOL_PICKER, "cvl_tool_picker.png"},       {TOOL_RULER, "cvl_ribbon_stroke_ruler.png"},
    {TOOL_MOVE, "cvl_tool_move.png"},           {TOOL_MAGIC, "cvl_tool_magic.png"},
    {TOOL_LASSO, "cvl_tool_lasso.png"},         {TOOL_RECTANGLE, "cvl_tool_rect.png"},
    {TOOL_GRADIENT, "cvl_tool_gradient.png"},   {TOOL_SLICE, "cvl_tool_slice.png"},
    {TOOL_ROTATE, "cvl_tool_rotate.png"},       {TOOL_HAND, "cvl_tool_hand.png"},
};

// The button function codes of the button settings for each tool.
static const int32_t button_codes[][2] = {
    {TOOL_PAINT, HOST_BUTTON_PAINT},       {TOOL_ERASER, HOST_BUTTON_ERASER},
    {TOOL_SMUDGE, HOST_BUTTON_SMUDGE},     {TOOL_BUCKET, HOST_BUTTON_BUCKET},
    {TOOL_PICKER, HOST_BUTTON_PICKER},     {TOOL_RULER, HOST_BUTTON_RULER},
    {TOOL_MOVE, HOST_BUTTON_MOVE},         {TOOL_LASSO, HOST_BUTTON_LASSO},
    {TOOL_RECTANGLE, HOST_BUTTON_RECTANGLE}, {TOOL_GRADIENT, HOST_BUTTON_GRADIENT},
    {TOOL_SLICE, HOST_BUTTON_SLICE},       {TOOL_ROTATE, HOST_BUTTON_ROTATE},
    {TOOL_HAND, HOST_BUTTON_HAND},
};

tool_bar_t *UI_GetToolBar(widget_t *widget) {
    return widget && widget->handler == UI_ToolBarProc ? (tool_bar_t *)WG_GetData(widget) : nullptr;
}

int32_t UI_ToolButtonCode(int32_t *setting, int32_t tool) {
    for (const auto &row : button_codes) {
        if (row[0] == tool) {
            *setting = row[1];
            return row[1];
        }
    }
    return 0;
}

// ---- buttons -------------------------------------------------------------------------------

static void PaintButton(widget_t *widget, tool_button_t *button) {
    const wg_rect_t *content = WG_GetContentRect(widget);
    int32_t cx = (content->x1 - content->x0) / 2, cy = (content->y1 - content->y0) / 2;
    int assigned = button->right_pressed || button->middle_pressed;
    int selected = com.selected_tool == button->tool;
    r_color_t white = UI_HexColor(0xFFFFFF);
    if (selected || assigned) {
        R_DrawImageCentered(cx, cy, R_GetMedia("cvl_tool_down.png"), &white, 1.0f, 0);
    }
    r_color_t tint = UI_HexColor(assigned ? 0xCCCCCC : button->pressed ? 0xEEEEEE : 0xFFFFFF);
    R_DrawImageCentered(cx, cy - (selected || assigned ? 0 : 1), button->picture, &tint, 1.0f, 0);
    if (assigned) {
        const char16_t *text = button->right_pressed ? textKeyRMB : textKeyMMB;
        // The flags' shadow pass draws the black, blurred copy a pixel lower.
        R_DrawText(0, 0, content->x1 - content->x0, content->y1 - content->y0, &white, 1.0f, text,
                   BUTTON_TEXT_FLAGS);
    }
}

int32_t UI_ToolButtonProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    tool_button_t *button = (tool_button_t *)WG_GetData(widget);
    if (button) {
        int32_t flags = wg.last_pointer.flags;
        switch (message) {
        case MSG_LBUTTON_DOWN:
            if (flags & WG_POINTER_SECONDARY) {
                UI_ToolButtonCode(&host_values.right_button, button->tool);
            } else if (flags & WG_POINTER_TERTIARY) {
                UI_ToolButtonCode(&host_values.middle_button, button->tool);
            } else {
                Com_SetTool(button->tool, 0);
            }
            button->pressed = 1;
            break;
        case MSG_LBUTTON_UP:
            button->pressed = 0;
            break;
        case MSG_RBUTTON_DOWN:
            UI_ToolButtonCode(&host_values.right_button, button->tool);
            button->right_pressed = 1;
            break;
        case MSG_RBUTTON_UP:
            button->right_pressed = 0;
            break;
        case MSG_MBUTTON_DOWN:
            UI_ToolButtonCode(&host_values.middle_button, button->tool);
            button->middle_pressed = 1;
            break;
        case MSG_MBUTTON_UP:
            button->middle_pressed = 0;
            break;
        case MSG_THINK:
            // A pen barrel button keeps the feedback while it is held.
            if (!(flags & WG_POINTER_SECONDARY)) {
                button->right_pressed = 0;
            }
            if (!(flags & WG_POINTER_TERTIARY)) {
                button->middle_pressed = 0;
            }
            break;
        case MSG_PAINT:
            PaintButton(widget, button);
            break;
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

tool_button_t *UI_AddToolButton(tool_bar_t *bar, r_image_t *picture, int32_t tool) {
    widget_t *w = WG_Create(bar->widget, WG_HERE);
    tool_button_t *button = (tool_button_t *)I_AttachData(w, (int32_t)sizeof(tool_button_t));
    w->saved_handler = w->handler;
    w->handler = UI_ToolButtonProc;
    // Presses with a barrel button held come here too: they assign the tool.
    w->flags |= WG_FLAG_SECONDARY_PRESS | WG_FLAG_TERTIARY_PRESS;
    button->bar = bar;
    button->widget = w;
    button->picture = picture;
    button->tool = tool;
    button->next = bar->buttons;
    bar->buttons = button;
    return button;
}

// ---- the column --------------------------------------------------------------------------------

// Both edges from the parent's right (tool bar 0) or left (tool bar 1): the
// buttons slide toward the window edge their column stands at.
static void SetHorizontal(widget_t *w, int32_t mode, int32_t left, int32_t right) {
    if (w->mode_left != mode || w->edge_value[WG_AT_LEFT] != left || w->mode_right != mode ||
        w->edge_value[WG_AT_RIGHT] != right) {
        WG_SetLeft(w, mode, left);
        WG_SetRight(w, mode, right);
        WG_InvalidateLayout(w);
    }
}

void UI_ToolBarSlide(tool_bar_t *bar, float dt) {
    tool_t *tool = Com_GetTool(com.selected_tool);
    int32_t tool_flags = tool ? tool->flags : 0;
    float direction = -1.0f;
    if ((wg.last_pointer.flags & WG_POINTER_ERASER) && !(tool_flags & TOOLF_PEN)) {
        direction = 1.0f;
        bar->pen_picture->widget->visible = 1;
        bar->null_picture->widget->visible = 0;
    } else if (tool_flags & TOOLF_TRANSIENT) {
        direction = 1.0f;
        bar->pen_picture->widget->visible = 0;
        bar->null_picture->widget->visible = 1;
    }
    bar->slide += direction * dt * SLIDE_RATE;
    bar->slide = bar->slide < 0.0f ? 0.0f : bar->slide > 1.0f ? 1.0f : bar->slide;
    int32_t width = UI_Scale(BUTTON_WIDTH);
    int32_t o = (int32_t)((float)width * UI_Ease(bar->slide));
    for (tool_button_t *b = bar->buttons; b; b = b->next) {
        if (bar->side == 0) {
            SetHorizontal(b->widget, WG_EDGE_RIGHT, width + o, o);
        } else {
            SetHorizontal(b->widget, WG_EDGE_LEFT, o, width + o);
        }
    }
    if (bar->side == 0) {
        SetHorizontal(bar->swap, WG_EDGE_RIGHT, o, o - width);
    } else {
        SetHorizontal(bar->swap, WG_EDGE_LEFT, o - width, o);
    }
    // Scrolled buttons run on under the arrows, past the column's ends.
    if ((bar->slide > 0.0f && bar->slide < 1.0f) || bar->scrolls) {
        bar->widget->flags |= WG_FLAG_CLIP_CHILDREN;
    } else {
        bar->widget->flags &= ~WG_FLAG_CLIP_CHILDREN;
    }
}

static int32_t ContentHeight(widget_t *w) {
    const wg_rect_t *content = WG_GetContentRect(w);
    return content->y1 - content->y0;
}

// ---- scrolling -----------------------------------------------------------------------------------

static int32_t ButtonCount(const tool_bar_t *bar) {
    int32_t n = 0;
    for (tool_button_t *b = bar->buttons; b; b = b->next) {
        n++;
    }
    return n;
}

// The buttons' run from the first one's top to the last one's bottom at the
// least step, and the part of the column a scrolling column shows them in.
static int32_t ButtonsLength(const tool_bar_t *bar) {
    int32_t n = ButtonCount(bar);
    return n == 0 ? 0 : UI_Scale(BUTTON_HEIGHT) + (n - 1) * UI_Scale(MIN_STEP);
}

static int32_t ScrollRoom(const tool_bar_t *bar) {
    return ContentHeight(bar->widget) - UI_TopBarHeight() - 2 * UI_Scale(UI_TOOL_ARROW_STRIP);
}

static int32_t MostScroll(const tool_bar_t *bar) {
    int32_t most = ButtonsLength(bar) - ScrollRoom(bar);
    return bar->scrolls && most > 0 ? most : 0;
}

void UI_ScrollToolBar(tool_bar_t *bar, int32_t pixels) {
    int32_t scroll = bar->scroll + pixels, most = MostScroll(bar);
    scroll = scroll > most ? most : scroll < 0 ? 0 : scroll;
    if (scroll != bar->scroll) {
        bar->scroll = scroll;
        UI_LayoutToolButtons(bar, 1);
    }
}

i_icon_t *UI_CreateBarScrollArrow(widget_t *bar, int32_t end, int32_t command_id) {
    i_icon_t *icon = I_CreateScrollArrow(bar, end, bar, command_id);
    widget_t *w = icon->widget;
    float rgb[3];
    UI_Hex(rgb, 0x424242);
    WG_SetBackground(w, rgb);
    w->flags |= WG_FLAG_BACKGROUND;
    w->visible = 0;
    return icon;
}

// Where the arrows stand, whether they can go their way, and the scrolling
// while one is held. The pointer only resting on an arrow scrolls nothing:
// a hand on its way to the last button must not move the buttons away.
static void ThinkScrollArrows(tool_bar_t *bar, int32_t ms) {
    int32_t strip = UI_Scale(UI_TOOL_ARROW_STRIP), top = UI_TopBarHeight(), most = MostScroll(bar);
    int32_t can[2] = {bar->scroll > 0, bar->scroll < most};
    float step = 0;
    for (int32_t end = 0; end < 2; end++) {
        widget_t *w = bar->scroll_arrow[end]->widget;
        w->visible = bar->scrolls;
        w->enabled = can[end];
        bar->scroll_arrow[end]->opacity = can[end] ? 1.0f : 0.3f;
        if (end == 0) {
            WG_SetTop(w, WG_EDGE_TOP, top);
            WG_SetBottom(w, WG_EDGE_TOP, top + strip);
        } else {
            WG_SetTop(w, WG_EDGE_BOTTOM, strip);
            WG_SetBottom(w, WG_EDGE_BOTTOM, 0);
        }
        int32_t held = (int32_t)Std_Milliseconds() - bar->arrow_pressed_at;
        if (bar->scrolls && can[end] && WG_IsPressed(w) && held > UI_TOOL_ARROW_REPEAT_DELAY) {
            float pixels = (float)(UI_TOOL_ARROW_BUTTONS_PER_SECOND * UI_Scale(MIN_STEP)) * (float)ms / 1000.0f;
            step += end == 0 ? -pixels : pixels;
        }
    }
    UI_ScrollToolBar(bar, I_TakeWholePixels(&bar->scroll_carry, step));
}

// A tool chosen by a key or a menu brings its button into view once.
static void ShowSelectedButton(tool_bar_t *bar) {
    if (bar->shown_tool == com.selected_tool) {
        return;
    }
    bar->shown_tool = com.selected_tool;
    // The first button is a whole button high, each later one a step.
    int32_t y = 0, height = UI_Scale(BUTTON_HEIGHT), room = ScrollRoom(bar);
    for (tool_button_t *b = bar->buttons; b; b = b->next) {
        if (b->tool == com.selected_tool) {
            int32_t scroll = y < bar->scroll ? y : y + height > bar->scroll + room ? y + height - room : bar->scroll;
            UI_ScrollToolBar(bar, scroll - bar->scroll);
            return;
        }
        y += height;
        height = UI_Scale(MIN_STEP);
    }
}

void UI_LayoutToolButtons(tool_bar_t *bar, int32_t force) {
    // While the console slides the column, the buttons hold still.
    if (ui_chrome.console.current != 0.0f && !force) {
        return;
    }
    int32_t n = ButtonCount(bar);
    if (n == 0) {
        return;
    }
    int32_t h = ContentHeight(bar->widget);
    int32_t top = UI_TopBarHeight();
    int32_t height = UI_Scale(BUTTON_HEIGHT);
    float step = n > 1 ? (float)(h - top - height - UI_Scale(BOTTOM_RESERVE)) / (float)(n - 1) : (float)height;
    // Too short even at the least step, the buttons run below the column;
    // once the last one's middle would lie below it, out of reach, they
    // scroll between the arrows instead.
    bar->scrolls = top + ButtonsLength(bar) - UI_Scale(MIN_STEP) / 2 > h;
    // The picture that slides in stands where the first button would, under
    // the upper arrow of a scrolling column rather than behind it.
    int32_t swap_top = top + (bar->scrolls ? UI_Scale(UI_TOOL_ARROW_STRIP) : 0);
    if (bar->swap->edge_value[WG_AT_TOP] != swap_top) {
        WG_SetTop(bar->swap, WG_EDGE_TOP, swap_top);
        WG_SetBottom(bar->swap, WG_EDGE_TOP, swap_top + height);
    }
    int32_t most = MostScroll(bar);
    bar->scroll = bar->scroll > most ? most : bar->scroll;
    if (bar->scrolls) {
        top += UI_Scale(UI_TOOL_ARROW_STRIP) - bar->scroll;
    }
    step = step < (float)UI_Scale(MIN_STEP) ? (float)UI_Scale(MIN_STEP) : step;
    step = step > (float)height ? (float)height : step;
    tool_button_t *first = bar->buttons;
    WG_SetTop(first->widget, WG_EDGE_TOP, top);
    WG_SetBottom(first->widget, WG_EDGE_TOP, top + height);
    float y = (float)(top + height);
    for (tool_button_t *b = first->next; b; b = b->next) {
        WG_SetTop(b->widget, WG_EDGE_TOP, (int32_t)y);
        y += step;
        WG_SetBottom(b->widget, WG_EDGE_TOP, (int32_t)y);
    }
}

void UI_UpdateSideToggle(tool_bar_t *bar) {
    tool_button_t *last = bar->buttons;
    while (last && last->next) {
        last = last->next;
    }
    int32_t h = ContentHeight(bar->widget);
    int32_t limit = h - UI_Scale(BUTTON_HEIGHT) * 17 / 20;
    bar->side_toggle->widget->visible = last && WG_CalcBottom(last->widget) <= limit;
    r_image_t *picture = R_GetMedia(host_values.show_sidebar ? "cvl_tool_ext_out.png" : "cvl_tool_ext.png");
    bar->side_toggle->image = picture;
    bar->side_toggle->pressed_image = picture;
}

// ---- tooltip ------------------------------------------------------------------------------------

static tool_button_t *TooltipButton(tool_bar_t *bar, int shown) {
    int32_t now = (int32_t)Std_Milliseconds();
    for (tool_button_t *b = bar->buttons; b; b = b->next) {
        widget_t *w = b->widget;
        if (WG_IsHovered(w) && w->press_counter == 0 && (shown || now - w->hover_start > UI_TOOLTIP_DELAY)) {
            return b;
        }
    }
    return nullptr;
}

static i_text_t *Label(widget_t *holder, const char16_t *text, uint32_t flags, uint32_t rgb) {
    i_text_t *label = I_CreateTextEx(holder, text, flags);
    label->widget->hit_testable = 0;
    UI_Hex(label->color, rgb);
    label->widget->visible = text[0] != 0;
    return label;
}

static void FillTooltip(bubble_t *bubble, bubble_item_t *item, int32_t tool_id) {
    tool_t *tool = Com_GetTool(tool_id);
    const char16_t *name = tool && tool->name && *tool->name ? *tool->name : u"";
    const char16_t *key = tool ? IN_GetActionShortcutText(tool->action) : nullptr;
    char16_t shortcut[I_TEXT_SIZE] = u"";
    if (key && key[0]) {
        MT_SnPrintfWide(shortcut, I_TEXT_SIZE, u"(%s)", key);
    }
    widget_t *holder = item->holder;
    WG_SetPadding(holder, UI_Scale(BUBBLE_PADDING));
    i_text_t *name_label = Label(holder, name, TF_CENTER_Y, 0xEEEEEE);
    i_text_t *key_label = Label(holder, shortcut, TF_CENTER_Y | TF_RIGHT, 0x888888);
    int32_t name_width = name[0] ? R_TextWidth(name, TF_CENTER_Y, 0x7FFFFFFF) : 0;
    int32_t key_width = shortcut[0] ? R_TextWidth(shortcut, TF_CENTER_Y | TF_RIGHT, 0x7FFFFFFF) : 0;
    int32_t wanted = name_width + key_width + UI_Scale(30);
    if (wanted >= bubble->width) {
        bubble->width = wanted;
        WG_SetRight(bubble->widget, WG_EDGE_WIDTH, wanted);
    }
    WG_SetLeft(name_label->widget, WG_EDGE_LEFT, 0);
    WG_SetRight(name_label->widget, WG_EDGE_WIDTH, name_width + 1);
    WG_SetTop(name_label->widget, WG_EDGE_TOP, 0);
    WG_SetBottom(name_label->widget, WG_EDGE_BOTTOM, 0);
    WG_SetLeft(key_label->widget, WG_EDGE_LEFT, 0);
    WG_SetRight(key_label->widget, WG_EDGE_RIGHT, 0);
    WG_SetTop(key_label->widget, WG_EDGE_TOP, 0);
    WG_SetBottom(key_label->widget, WG_EDGE_BOTTOM, 0);
}

void UI_ToolBarTooltip(tool_bar_t *bar) {
    bubble_t *bubble = UI_FindBubble(bar->widget);
    // Leaving the column closes the tooltip as leaving a button does.
    tool_button_t *button = WG_IsHovered(bar->widget) ? TooltipButton(bar, bubble != nullptr) : nullptr;
    if (!button) {
        UI_CloseBubble(bubble);
        return;
    }
    if (!bubble) {
        bubble = UI_CreateBubble(bar->widget, bar->side == 0 ? 4 : 3, UI_Scale(BUBBLE_WIDTH), UI_Scale(BUBBLE_HEIGHT),
                                 UI_Scale(BUBBLE_RANGE));
        if (!bubble) {
            return;
        }
    }
    bubble_item_t *item = UI_FindBubbleItem(bubble, button->widget);
    if (!item) {
        item = UI_AddBubbleItem(bubble, button->widget);
        FillTooltip(bubble, item, button->tool);
    }
    UI_LayoutBubble(item, 0);
}

// ---- the tool bar widget -----------------------------------------------------------------------

int32_t UI_ToolBarProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    tool_bar_t *bar = (tool_bar_t *)WG_GetData(widget);
    if (bar) {
        switch (message) {
        case MSG_THINK_BEGIN:
            FrameLog_Begin("WG_Think( toolbar )");
            break;
        case MSG_THINK_END:
            FrameLog_End();
            break;
        case MSG_THINK:
            UI_ToolBarSlide(bar, (float)a / 1000.0f);
            UI_LayoutToolButtons(bar, 0);
            ShowSelectedButton(bar);
            ThinkScrollArrows(bar, a);
            UI_UpdateSideToggle(bar);
            UI_ToolBarTooltip(bar);
            break;
        case TOOL_BAR_ARROW_PRESSED:
            bar->arrow_pressed_at = (int32_t)Std_Milliseconds();
            UI_ScrollToolBar(bar, p == bar->scroll_arrow[0]->widget ? -UI_Scale(MIN_STEP) : UI_Scale(MIN_STEP));
            break;
        case MSG_CHAIN_WHEEL:
            if (bar->scrolls) {
                UI_ScrollToolBar(bar, I_WheelScroll(a));
            }
            break;
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

widget_t *UI_CreateToolBar(widget_t *parent, int32_t side) {
    widget_t *w = WG_Create(parent, WG_HERE);
    float rgb[3];
    UI_Hex(rgb, 0x424242);
    WG_SetBackground(w, rgb);
    w->flags |= WG_FLAG_BACKGROUND;
    UI_Hex(rgb, 0x272727);
    WG_SetFrameColor(w, rgb);
    w->frame_width[WG_SIDE_LEFT] = side == 1 ? 1 : 0;
    w->frame_width[WG_SIDE_RIGHT] = side == 0 ? 1 : 0;
    tool_bar_t *bar = (tool_bar_t *)I_AttachData(w, (int32_t)sizeof(tool_bar_t));
    w->saved_handler = w->handler;
    w->handler = UI_ToolBarProc;
    bar->widget = w;
    bar->side = side;
    for (int32_t i = UI_TOOL_BUTTON_COUNT - 1; i >= 0; i--) {
        UI_AddToolButton(bar, R_GetMedia(button_rows[i].picture), button_rows[i].tool);
    }

    bar->swap = WG_Create(w, WG_HERE);
    bar->swap->hit_testable = 0;
    WG_SetTop(bar->swap, WG_EDGE_TOP, UI_TopBarHeight());
    WG_SetBottom(bar->swap, WG_EDGE_TOP, UI_TopBarHeight() + UI_Scale(BUTTON_HEIGHT));
    bar->pen_picture = I_CreateIcon(bar->swap, R_GetMedia("cvl_tool_wacom.png"), ICON_CENTER_X | ICON_CENTER_Y, 0);
    bar->null_picture = I_CreateIcon(bar->swap, R_GetMedia("cvl_tool_null.png"), ICON_CENTER_X | ICON_CENTER_Y, 0);
    widget_t *pictures[2] = {bar->pen_picture->widget, bar->null_picture->widget};
    for (widget_t *picture : pictures) {
        WG_SetLeft(picture, WG_EDGE_LEFT, 0);
        WG_SetRight(picture, WG_EDGE_RIGHT, 0);
        WG_SetTop(picture, WG_EDGE_TOP, 0);
        WG_SetBottom(picture, WG_EDGE_BOTTOM, 0);
    }

    for (int32_t end = 0; end < 2; end++) {
        bar->scroll_arrow[end] = UI_CreateBarScrollArrow(w, end, TOOL_BAR_ARROW_PRESSED);
    }
    bar->shown_tool = com.selected_tool;

    uint32_t toggle_flags = ICON_CENTER_X | ICON_CENTER_Y | ICON_PRESS_DIM | (side == 1 ? ICON_MIRROR : 0u);
    bar->side_toggle = I_CreateIcon(w, nullptr, toggle_flags, 0);
    widget_t *toggle = bar->side_toggle->widget;
    if (side == 0) {
        WG_SetLeft(toggle, WG_EDGE_RIGHT, UI_Scale(BUTTON_WIDTH));
        WG_SetRight(toggle, WG_EDGE_RIGHT, 0);
    } else {
        WG_SetLeft(toggle, WG_EDGE_LEFT, 0);
        WG_SetRight(toggle, WG_EDGE_LEFT, UI_Scale(BUTTON_WIDTH));
    }
    WG_SetTop(toggle, WG_EDGE_BOTTOM, UI_Scale(BUTTON_HEIGHT));
    WG_SetBottom(toggle, WG_EDGE_BOTTOM, 0);
    toggle->command_target = w;
    toggle->command_id = ACTION_PANEL_SIDE;
    toggle->flags |= WG_FLAG_COMMAND_ON_PRESS;

    // The top bar and the title bar cover the column's upper part.
    if (ui.top_bar) {
        WG_RaiseToTop(ui.top_bar);
    }
    if (ui.title_bar) {
        WG_RaiseToTop(ui.title_bar);
    }
    UI_ToolBarSlide(bar, 0.0f);
    UI_LayoutToolButtons(bar, 1);
    UI_UpdateSideToggle(bar);
    return w;
}
