// The colour panel: its root list of the ways to pick a colour, the square
// and wheel pages, and what every colour sub-page shares (the compare
// colour and the picker modes).
//
// The pages never keep a colour of their own that could drift from the
// current paint colour: the pickers edit it in place and the pages read it
// again every frame, so a colour changed elsewhere (the ribbon, a pick, the
// history) shows at once. A picker mode lasts only while its page lives:
// destroying the page always turns it off, so no mode outlives what shows it.
#include "corvella/app/com_public.h"
#include "corvella/panels/p_color.h"
#include "corvella/panels/p_local.h"
#include "corvella/render/r_text.h"
#include "utilities/color.h"
#include "utilities/stringz.h"

// Builds the root list, the square page and the wheel page, and handles the messages that colour
// sub-pages share. A root row sends its path to UI_ColorRootProc, which moves on to that page. A
// sub-page hands messages to UI_ColorSubPageMessage, which captures the compare colour at a press,
// ends the capture when the panel is left, and serves Done and back. The wheel page adds the pick,
// erase and blur modes: its icons toggle com.paint_override, and each MSG_THINK fades the wheel to
// match.
const char16_t *textColorPanelColor = u"Color";
const char16_t *textColorPanelWheel = u"Wheel";
const char16_t *textColorPanelSquare = u"Square";
const char16_t *textColorPanelRGB = u"RGB";
const char16_t *textColorPanelHSV = u"HSV";
const char16_t *textColorPanelHSL = u"HSL";
extern const char16_t *textMenuHistory;
const char16_t *textColorPanelSwatches = u"Swatches";
const char16_t *textColorPanelDone = u"Done";
const char16_t *textColorSquare = u"Color square";
const char16_t *textColorWheel = u"Color wheel";
const char16_t *textColorPickerMode = u"Color picker mode";
const char16_t *textColorEraserMode = u"Eraser mode";
const char16_t *textColorBlurMode = u"Blur mode";
extern const char16_t *textComHue;

#define COLOR_ICON_SIZE 36
#define MODE_FADE_RATE 10.0f
#define MODE_TEXT_RISE 18

void UI_CaptureCompareColor(void) {
    // The flag stays set until COLOR_CMD_LEAVE clears it, so after several drags the compare
    // colour is still the one from before the first.
    if (ui_color_compare.captured) {
        return;
    }
    for (int i = 0; i < 3; i++) {
        ui_color_compare.colour[i] = color_current[i];
    }
    ui_color_compare.shown = 1.0f;
    ui_color_compare.captured = 1;
}

// ---- shared by the sub-pages -------------------------------------------------------------------

void UI_SetupColorSubPage(page_t *page, uint32_t direction, const char16_t *title) {
    UI_SetPageTitle(page, direction, title);
    UI_SetPageWideButton(page, COLOR_CMD_DONE, textColorPanelDone);
    UI_SetPageBackButton(page, page->widget, COLOR_CMD_BACK);
    // Only the current page may claim the panel's leave notice; a page built while another is
    // shown would otherwise take it over from that page.
    if (page->panel && UI_IsPageCurrent(page)) {
        page->panel->leave_target = page->widget;
        page->panel->leave_command = COLOR_CMD_LEAVE;
    }
}

// A caller stops at 1 and goes on to WG_DefaultProc at 0. The capture must run before the pressed
// child acts, or the compare colour would already be the changed one.
int32_t UI_ColorSubPageMessage(page_t *page, int32_t message) {
    switch (message) {
    case MSG_CHILD_POINTER_DOWN:
        UI_CaptureCompareColor();
        return 0;  // the press goes on to the child
    case COLOR_CMD_LEAVE:
        ui_color_compare.captured = 0;
        return 1;
    case COLOR_CMD_DONE:
        if (page->panel) {
            UI_ClosePage(page);
        }
        return 1;
    case COLOR_CMD_BACK:
        UI_PageGoTo(page, PAGE_BACK, "/color/");
        return 1;
    }
    return 0;
}

float UI_ColorModeFade(float fade, int32_t on, int32_t ms) {
    // At 16 ms a frame the step is 0.16, so a full fade takes seven frames, the last one cut off
    // at 1. With ms = 0 the fade stays as it is.
    float step = (float)ms * MODE_FADE_RATE / 1000.0f;
    fade += on ? step : -step;
    return fade < 0.0f ? 0.0f : fade > 1.0f ? 1.0f : fade;
}

// A widget dims and shrinks half-way while a mode covers it.
static void DimForMode(widget_t *widget, float fade) {
    // At fade 1 the progress is 0.5, so the wheel stays partly visible behind the mode's text; at
    // 0 the transition is switched off altogether.
    widget->transition = fade > 0.0f ? WG_TRANSITION_GROW_FADE : WG_TRANSITION_NONE;
    widget->transition_progress = 1.0f - fade / 2.0f;
}

void UI_PaintColorModeText(widget_t *over, float fade) {
    // The text follows the mode itself and not the fade: when the mode ends, text and hint vanish
    // at once while the wheel is still fading back.
    const char16_t *text = com.paint_override == COM_OVERRIDE_PICK    ? textColorPickerMode
                           : com.paint_override == COM_OVERRIDE_ERASE ? textColorEraserMode
                           : com.paint_override == COM_OVERRIDE_BLUR  ? textColorBlurMode
                                                                      : nullptr;
    if (!text || !over->parent) {
        return;
    }
    // The page paints in its content coordinates; the covered widget sits in it.
    const wg_rect_t *page = WG_GetContentRect(over->parent), *rect = WG_GetFrameRect(over);
    int32_t x = rect->x0 - page->x0, y = rect->y0 - page->y0, w = rect->x1 - rect->x0, h = rect->y1 - rect->y0;
    // At a scale of 1 the text box, 20 high, runs from 28 to 8 above the centre, leaving the
    // centre to the cancel hint.
    int32_t centre = y + h / 2, line = UI_Scale(20), text_y = centre - UI_Scale(MODE_TEXT_RISE) - line / 2;
    static const r_color_t black = {0, 0, 0}, white = {1, 1, 1};
    uint32_t flags = TF_CENTER_X | TF_CENTER_Y | TF_LARGE;
    R_DrawText(x, text_y + 1, w, line, &black, 0.7f * fade, text, flags | TF_SHADOW_WIDE);
    R_DrawText(x, text_y, w, line, &white, fade, text, flags);
    R_DrawCancelHint(centre, w, h / 2, fade);
}

// ---- "/color/" ----------------------------------------------------------------------------------

int32_t UI_ColorRootProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    page_t *page = UI_PageOf(widget);
    // p is the path the row was given as ROW_KEY. A COLOR_CMD_LEAVE without one is no row click
    // and goes to the default procedure.
    if (page && message == COLOR_CMD_LEAVE && p) {
        UI_PageGoTo(page, PAGE_FORWARD, (const char *)p);
        return 1;
    }
    if (page && message == COLOR_CMD_DONE) {
        return UI_ColorSubPageMessage(page, message);
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

void UI_BuildColorRootPage(page_t *page, uint32_t direction) {
    UI_AttachPageRecord(page, UI_ColorRootProc, sizeof(page_t *));
    UI_SetPageTitle(page, direction, textColorPanelColor);
    UI_SetPageWideButton(page, COLOR_CMD_DONE, textColorPanelDone);
    i_list_t *list = I_CreateList(page->widget, LIST_HL_PRESS | LIST_HL_TARGET);
    list->margin_left = list->margin_right = UI_Scale(10);
    struct {
        const char16_t *text;
        const char *path;
    } rows[] = {{textColorPanelWheel, "/color/wheel/"}, {textColorPanelSquare, "/color/square/"}, {nullptr, nullptr},
                {textColorPanelRGB, "/color/rgb/"},     {textColorPanelHSV, "/color/hsv/"},       {textColorPanelHSL, "/color/hsl/"},
                {nullptr, nullptr},              {textMenuHistory, "/color/history/"},
                {textColorPanelSwatches, "/color/swatches/"}};
    r_image_t *arrow = R_FindImage("cvl_page_arrow_right.png");
    for (const auto &row : rows) {
        // An entry with null text stands for a separator between groups. The other rows send one
        // and the same command, so the path in ROW_KEY is what tells them apart.
        if (!row.text) {
            I_ListAddSeparator(list);
            continue;
        }
        I_ListAddRow(list, ROW_TEXT, row.text, ROW_ICON_RIGHT, arrow, ROW_CLICK_CMD, COLOR_CMD_LEAVE, ROW_KEY, row.path,
                     ROW_TAGS_END);
    }
    list->notify = page->widget;
    UI_FinishPageList(page, direction, list);
    WG_Send(page->widget, MSG_THINK, 0, 0, nullptr);
}

// ---- "/color/square/" ------------------------------------------------------------------------------

int32_t UI_ColorSquarePageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    page_t *page = UI_PageOf(widget);
    if (page && message != MSG_DESTROY && UI_ColorSubPageMessage(page, message)) {
        return 1;
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

void UI_BuildColorSquarePage(page_t *page, uint32_t direction) {
    UI_AttachPageRecord(page, UI_ColorSquarePageProc, sizeof(page_t *));
    UI_SetupColorSubPage(page, direction, textColorSquare);
    // I_CreateSlider moves the cursor past the slider, and the square's top and the page's height
    // are both taken from it afterwards, so the slider must be made first.
    int32_t cursor = 0;
    i_slider_t *slider = I_CreateSlider(page->widget, UI_Scale(6), UI_Scale(4), UI_Scale(6), nullptr, &cursor, 0);
    WG_SetLeft(slider->widget, WG_EDGE_LEFT, UI_Scale(10));
    WG_SetRight(slider->widget, WG_EDGE_RIGHT, UI_Scale(10));
    // Points into the current paint colour, not at a copy, so dragging changes the hue in place.
    // The array is HSL with the hue in degrees, hence 0 to 360.
    slider->record = &color_current[0];
    slider->minimum = 0;
    slider->maximum = 360;
    slider->format = u"%.0f";
    slider->suffix = u"\u00B0";
    slider->scale = 1;
    slider->color_mode = 4;
    slider->color_source = color_current;
    Str_WideCopy(slider->label, textComHue, I_SLIDER_LABEL);

    int32_t height = UI_Scale(COLOR_SQUARE_HEIGHT);
    widget_t *square = I_CreateWidget(page->widget, WG_HERE, UI_ColorSquareProc);
    auto *data = (color_square_t *)I_AttachData(square, sizeof(color_square_t));
    data->widget = square;
    data->mode = 1;
    data->hue = &color_current[0];
    data->saturation = &color_current[1];
    data->lightness = &color_current[2];
    data->last_saturation = data->last_lightness = -1;
    square->takes_pointer_down = 1;
    WG_SetLeft(square, WG_EDGE_LEFT, 0);
    WG_SetRight(square, WG_EDGE_RIGHT, 0);
    WG_SetTop(square, WG_EDGE_TOP, cursor);
    WG_SetBottom(square, WG_EDGE_HEIGHT, height);
    WG_Send(square, MSG_THINK, 0, 0, nullptr);
    UI_SetPageHeight(page, direction != PAGE_FIRST, cursor + height);
    WG_Send(page->widget, MSG_THINK, 0, 0, nullptr);
}

// ---- "/color/wheel/" -------------------------------------------------------------------------------

static int32_t ModeIconsAllowed(const color_wheel_page_t *record) {
    // Erasing and blurring are offered only with one of these three tools selected, and not in a
    // panel flagged PANEL_FLAG_UNDER_OPENER. The picker icon does not depend on this.
    int32_t tool = com.selected_tool;
    int32_t brush = tool == TOOL_PAINT || tool == TOOL_ERASER || tool == TOOL_SMUDGE;
    panel_t *panel = record->page->panel;
    return brush && !(panel && (panel->flags & PANEL_FLAG_UNDER_OPENER));
}

// Asking for the mode that is on turns it off; asking for another switches straight to it. With
// erase on, a pick command gives pick, and a second one gives 0.
static void ToggleMode(int32_t mode) { com.paint_override = com.paint_override == mode ? 0 : mode; }

static void IconsActOnPress(color_wheel_page_t *record, int32_t on_press) {
    i_icon_t *icons[3] = {record->blur_icon, record->eraser_icon, record->picker_icon};
    for (i_icon_t *icon : icons) {
        if (on_press) {
            icon->widget->flags |= WG_FLAG_COMMAND_ON_PRESS;
        } else {
            icon->widget->flags &= ~(uint32_t)WG_FLAG_COMMAND_ON_PRESS;
        }
    }
}

int32_t UI_ColorWheelPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    auto *record = (color_wheel_page_t *)WG_GetData(widget);
    if (!record) {
        return WG_DefaultProc(widget, message, a, b, p);
    }
    switch (message) {
    case MSG_THINK: {
        int32_t allowed = ModeIconsAllowed(record);
        record->eraser_icon->widget->enabled = allowed;
        record->blur_icon->widget->enabled = allowed;
        // For MSG_THINK, a is the elapsed time in milliseconds. Whichever mode is set counts as
        // on, so going from one to another does not restart the fade.
        record->mode_fade = UI_ColorModeFade(record->mode_fade, com.paint_override != 0, a);
        DimForMode(record->wheel, record->mode_fade);
        break;
    }
    case MSG_CHILD_POINT:
        // Keeps the pointer off the covered wheel, so a press there cannot change the colour while
        // a mode is on.
        if (com.paint_override != 0 && p == record->wheel) {
            return 0;
        }
        break;
    case MSG_POINTER_UP:
    case MSG_CHILD_POINTER_UP:
        // A release decides how the icons act next: on press while no mode is on, and not on press
        // while one is.
        IconsActOnPress(record, com.paint_override == 0);
        break;
    case MSG_CLICK:
    case MSG_DESTROY:
        // A click that reaches the page cancels the mode, just as destroying the page does; both
        // messages still go on to the default procedure.
        Com_SetPaintOverride(0);
        break;
    case MSG_PAINT_TOP:
        UI_PaintColorModeText(record->wheel, record->mode_fade);
        break;
    case COLOR_CMD_PICKER:
        ToggleMode(COM_OVERRIDE_PICK);
        return 1;
    case COLOR_CMD_ERASER:
        ToggleMode(COM_OVERRIDE_ERASE);
        return 1;
    case COLOR_CMD_BLUR:
        ToggleMode(COM_OVERRIDE_BLUR);
        return 1;
    default:
        if (UI_ColorSubPageMessage(record->page, message)) {
            return 1;
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

static i_icon_t *ModeIcon(widget_t *page_widget, const char *picture, int32_t command, int32_t right, int32_t bottom) {
    int32_t size = UI_Scale(COLOR_ICON_SIZE);
    i_icon_t *icon = I_CreateIcon(page_widget, R_FindImage(picture), ICON_CENTER_X | ICON_CENTER_Y | ICON_PRESS_DIM, 0);
    if (right) {
        WG_SetLeft(icon->widget, WG_EDGE_RIGHT, size);
        WG_SetRight(icon->widget, WG_EDGE_RIGHT, 0);
    } else {
        WG_SetLeft(icon->widget, WG_EDGE_LEFT, 0);
        WG_SetRight(icon->widget, WG_EDGE_WIDTH, size);
    }
    WG_SetTop(icon->widget, WG_EDGE_TOP, bottom ? UI_Scale(COLOR_WHEEL_SIZE) - size : 0);
    WG_SetBottom(icon->widget, WG_EDGE_HEIGHT, size);
    icon->widget->command_target = page_widget;
    icon->widget->command_id = command;
    icon->widget->flags |= WG_FLAG_COMMAND_ON_PRESS;
    return icon;
}

void UI_BuildColorWheelPage(page_t *page, uint32_t direction) {
    auto *record = (color_wheel_page_t *)UI_AttachPageRecord(page, UI_ColorWheelPageProc,
                                                             sizeof(color_wheel_page_t));
    UI_SetupColorSubPage(page, direction, textColorWheel);
    page->widget->flags |= WG_FLAG_TOP_OVERLAY;

    // The wheel stays round when the panel is wider than the wheel.
    int32_t half = (UI_Scale(COLOR_WHEEL_SIZE) - 2 * UI_Scale(COLOR_WHEEL_MARGIN)) / 2;
    widget_t *wheel = record->wheel = I_CreateWidget(page->widget, WG_HERE, UI_ColorWheelProc);
    I_AttachData(wheel, sizeof(color_wheel_t));
    wheel->takes_pointer_down = 1;
    // At a scale of 1 half is 104, so the wheel spans 208 around the page's centre line. The
    // height is 2 * half as well, so an odd scaled size cannot make the two sides differ by a
    // pixel.
    WG_SetLeft(wheel, WG_EDGE_CENTER, -half);
    WG_SetRight(wheel, WG_EDGE_CENTER, half);
    WG_SetTop(wheel, WG_EDGE_TOP, UI_Scale(COLOR_WHEEL_MARGIN));
    WG_SetBottom(wheel, WG_EDGE_HEIGHT, 2 * half);

    record->blur_icon = ModeIcon(page->widget, "cvl_quick_eraser.png", COLOR_CMD_BLUR, 0, 0);
    record->eraser_icon = ModeIcon(page->widget, "cvl_quick_eraser.png", COLOR_CMD_ERASER, 0, 1);
    record->picker_icon = ModeIcon(page->widget, "cvl_quick_picker.png", COLOR_CMD_PICKER, 1, 1);
    UI_SetPageHeight(page, direction != PAGE_FIRST, UI_Scale(COLOR_WHEEL_SIZE));
    // Must follow the icons, because the handler enables two of them through the record. The
    // elapsed time is 0, so the fade does not move.
    WG_Send(page->widget, MSG_THINK, 0, 0, nullptr);
}
