// The RGB, HSV and HSL slider pages of the colour panel and the colour
// footer under them (the hex code, Copy, a typed code and the picker icon).
//
// Each page keeps its three values in its own model and takes the current
// colour again only when the two differ in RGB. So values that name the
// same colour are left alone: a grey keeps the hue it had on the HSV page,
// and black keeps its saturation, instead of snapping to what the current
// colour's HSL happens to hold.
#include <math.h>

#include "corvella/app/com_public.h"
#include "corvella/panels/p_color.h"
#include "corvella/panels/p_local.h"
#include "corvella/render/r_text.h"
#include "utilities/color.h"
#include "utilities/stringz.h"
#include "win/win_clipboard.h"

// Builds one slider page for three colour models, plus a footer that works on the current colour
// directly. The sliders write into the record's values and raise its edited flag; the next think
// then either pushes those values to color_current as HSL or, with no edit, pulls the current
// colour in if it differs. The footer holds a pointer to color_current, so a code typed there
// reaches the sliders by the same think. com.paint_override ties the parts together: the picker
// icon toggles it, the sliders stand back while it is set, and destroying the page clears it.
extern const char16_t *textColorPanelColor;
extern const char16_t *textColorPanelRGB;
extern const char16_t *textColorPanelHSV;
extern const char16_t *textColorPanelHSL;
const char16_t *textColorSlidersRed = u"Red";
const char16_t *textColorSlidersGreen = u"Green";
const char16_t *textColorSlidersBlue = u"Blue";
const char16_t *textColorSlidersLightness = u"Lightness";
extern const char16_t *textComHue;
extern const char16_t *textComSaturation;
extern const char16_t *textComValue;
extern const char16_t *textComCopy;

#define SLIDERS_GAP 11
#define FOOTER_CODE_INSET 70
#define FOOTER_FIELD_INSET 7
#define FOOTER_PICKER_WIDTH 34
#define FOOTER_RADIUS 3

// A slider stores 0 to maximum and shows the value times scale with the suffix: red 0.2 shows as
// 51, saturation 0.25 as 25%, hue 210 as 210°. The label is the address of a string pointer, so
// the text is looked up when the page is built.
struct slider_row_t {
    const char16_t **label;
    int32_t track;
    float maximum;
    float scale;
    const char16_t *suffix;
};

// Indexed by the model number, so the rows must stay in the order of the COLOR_MODEL_ values: RGB,
// HSV, HSL.
static const slider_row_t slider_rows[3][3] = {
    {{&textColorSlidersRed, 1, 1, 255, u""}, {&textColorSlidersGreen, 2, 1, 255, u""}, {&textColorSlidersBlue, 3, 1, 255, u""}},
    {{&textComHue, 4, 360, 1, u"\u00B0"}, {&textComSaturation, 6, 1, 100, u"%"}, {&textComValue, 7, 1, 100, u"%"}},
    {{&textComHue, 4, 360, 1, u"\u00B0"}, {&textComSaturation, 9, 1, 100, u"%"}, {&textColorSlidersLightness, 10, 1, 100, u"%"}},
};

// ---- model conversions -------------------------------------------------------------------------

static void ModelToRgb(int32_t model, const float v[3], float rgb[3]) {
    // The last branch takes RGB, which needs no conversion. Hue is in degrees, 0 to 360, and the
    // other components run from 0 to 1.
    if (model == COLOR_MODEL_HSV) {
        Color_HsvToRgb(rgb, v);
    } else if (model == COLOR_MODEL_HSL) {
        Color_HslToRgb(rgb, v[0], v[1], v[2]);
    } else {
        rgb[0] = v[0], rgb[1] = v[1], rgb[2] = v[2];
    }
}

static void ModelToHsl(int32_t model, const float v[3], float hsl[3]) {
    // Here HSL is the plain copy, since color_current is kept in HSL.
    if (model == COLOR_MODEL_HSV) {
        Color_HsvToHsl(hsl, v);
    } else if (model == COLOR_MODEL_RGB) {
        Color_RgbToHsl(hsl, v);
    } else {
        hsl[0] = v[0], hsl[1] = v[1], hsl[2] = v[2];
    }
}

static void HslToModel(int32_t model, const float hsl[3], float v[3]) {
    if (model == COLOR_MODEL_HSV) {
        Color_HslToHsv(v, hsl);
    } else if (model == COLOR_MODEL_RGB) {
        Color_HslToRgb(v, hsl[0], hsl[1], hsl[2]);
    } else {
        v[0] = hsl[0], v[1] = hsl[1], v[2] = hsl[2];
    }
}

// ---- the page ------------------------------------------------------------------------------------

static widget_t *FooterOf(const color_sliders_t *record) { return record->footer; }

void UI_ColorSlidersThink(color_sliders_t *record, int32_t ms) {
    // An edit wins over the current colour for this think. The values themselves are not read
    // back, so the slider being dragged does not jump through a conversion.
    if (record->edited) {
        ModelToHsl(record->model, record->values, color_current);
    } else {
        float mine[3], current[3];
        ModelToRgb(record->model, record->values, mine);
        Color_HslToRgb(current, color_current[0], color_current[1], color_current[2]);
        float dr = mine[0] - current[0], dg = mine[1] - current[1], db = mine[2] - current[2];
        // One step of an 8-bit channel is 1/255, about 0.0039, some forty times this tolerance. A
        // real change of colour passes it, while the small rounding of a conversion there and back
        // does not.
        if (sqrtf(dr * dr + dg * dg + db * db) > 1e-4f) {
            HslToModel(record->model, color_current, record->values);
        }
    }
    // Cleared once the edit has been pushed. Left set, it would write the sliders' values over a
    // colour chosen elsewhere on every think.
    record->edited = 0;
    record->mode_fade = UI_ColorModeFade(record->mode_fade, com.paint_override != 0, ms);
    widget_t *sliders = record->sliders;
    // A fade of 1 gives progress 0.5 and a fade of 0 gives 1, so the sliders go no further than
    // halfway out. At 0 the transition is switched off altogether.
    sliders->transition = record->mode_fade > 0.0f ? WG_TRANSITION_GROW_FADE : WG_TRANSITION_NONE;
    sliders->transition_progress = 1.0f - record->mode_fade / 2.0f;
    panel_t *panel = record->page->panel;
    // The bottom corners are rounded by 3 units, also when the page has no panel; only a panel
    // with this flag gets square ones.
    int32_t radius = panel && (panel->flags & PANEL_FLAG_UNDER_OPENER) ? 0 : UI_Scale(FOOTER_RADIUS);
    widget_t *footer = FooterOf(record);
    // Both bottom corners are set together, so comparing one is enough to skip the call while
    // nothing changes.
    if (footer->radius[WG_CORNER_BOTTOM_LEFT] != radius) {
        WG_SetBottomRadius(footer, radius);
    }
}

static int32_t ColorSlidersPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    auto *record = (color_sliders_t *)WG_GetData(widget);
    if (!record) {
        return WG_DefaultProc(widget, message, a, b, p);
    }
    switch (message) {
    case MSG_THINK:
        // For a think, a carries the milliseconds that drive the fade.
        UI_ColorSlidersThink(record, a);
        break;
    case MSG_PAINT_TOP:
        // The text is for picking only, though the sliders refuse the pointer in any override
        // mode.
        if (com.paint_override == COM_OVERRIDE_PICK) {
            UI_PaintColorModeText(record->sliders, record->mode_fade);
        }
        break;
    case MSG_DESTROY:
        // Ends the mode with the page, so that it does not outlive the footer icon that toggles
        // it. The default proc still runs afterwards.
        Com_SetPaintOverride(0);
        break;
    default:
        if (UI_ColorSubPageMessage(record->page, message)) {
            return 1;
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

// While a picker mode is on, the sliders take no pointer; a click on them
// turns the mode off instead.
static int32_t SlidersProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    // Refusing the pointer for the children leaves the click to this widget, where the next test
    // turns the mode off.
    if (message == MSG_CHILD_POINT && com.paint_override != 0) {
        return 0;
    }
    if (message == MSG_CLICK) {
        Com_SetPaintOverride(0);
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

static void BuildSlidersPage(page_t *page, uint32_t direction, int32_t model, const char16_t *name) {
    auto *record = (color_sliders_t *)UI_AttachPageRecord(page, ColorSlidersPageProc, sizeof(color_sliders_t));
    UI_SetupColorSubPage(page, direction, Com_Cat3W(textColorPanelColor, u" ", name));
    page->widget->flags |= WG_FLAG_TOP_OVERLAY;
    record->model = model;
    // RGB for every model: the first think sees it disagree and converts.
    Color_HslToRgb(record->values, color_current[0], color_current[1], color_current[2]);

    widget_t *sliders = record->sliders = I_CreateWidget(page->widget, WG_HERE, SlidersProc);
    // Each I_CreateSlider call gets this by address and moves it down; afterwards it is the height
    // of the three sliders and the base for the footer's top.
    int32_t cursor = 0;
    for (int32_t i = 0; i < 3; i++) {
        const slider_row_t &row = slider_rows[model][i];
        i_slider_t *s = I_CreateSlider(sliders, UI_Scale(6), UI_Scale(4), UI_Scale(6), nullptr, &cursor, 0);
        WG_SetLeft(s->widget, WG_EDGE_LEFT, UI_Scale(10));
        WG_SetRight(s->widget, WG_EDGE_RIGHT, UI_Scale(10));
        // The slider works on the record's value in place, and all three share one edited flag,
        // since a think converts the three values together.
        s->record = &record->values[i];
        s->changed = &record->edited;
        s->minimum = 0;
        s->maximum = row.maximum;
        s->format = u"%.0f";
        s->suffix = row.suffix;
        s->scale = row.scale;
        s->color_mode = row.track;
        // The whole triple is handed over, not just this slider's value, as a track's colours can
        // depend on the other two.
        s->color_source = record->values;
        I_SliderSetTabCycle(s, sliders, i, 3);
        Str_WideCopy(s->label, *row.label, I_SLIDER_LABEL);
        record->slider[i] = s;
    }
    WG_SetLeft(sliders, WG_EDGE_LEFT, 0);
    WG_SetRight(sliders, WG_EDGE_RIGHT, 0);
    WG_SetTop(sliders, WG_EDGE_TOP, 0);
    WG_SetBottom(sliders, WG_EDGE_HEIGHT, cursor);

    int32_t footer_top = cursor + UI_Scale(SLIDERS_GAP), footer_height = UI_Scale(COLOR_FOOTER_HEIGHT);
    widget_t *footer = record->footer = UI_CreateColorFooter(page->widget);
    WG_SetLeft(footer, WG_EDGE_LEFT, 0);
    WG_SetRight(footer, WG_EDGE_RIGHT, 0);
    WG_SetTop(footer, WG_EDGE_TOP, footer_top);
    WG_SetBottom(footer, WG_EDGE_HEIGHT, footer_height);
    // The page ends with the footer: the sliders, a gap of 11 units and the footer's own height.
    UI_SetPageHeight(page, direction != PAGE_FIRST, footer_top + footer_height);
    // Needs sliders and footer stored in the record, as the think uses both, and edited at 0, or
    // the RGB start values would be pushed as if they were the model's. Pure green on the HSV page
    // starts as 0, 1, 0, which reads as black, so the think replaces it with 120, 1, 1.
    WG_Send(page->widget, MSG_THINK, 0, 0, nullptr);
}

void UI_BuildColorRgbPage(page_t *page, uint32_t direction) {
    BuildSlidersPage(page, direction, COLOR_MODEL_RGB, textColorPanelRGB);
}
void UI_BuildColorHsvPage(page_t *page, uint32_t direction) {
    BuildSlidersPage(page, direction, COLOR_MODEL_HSV, textColorPanelHSV);
}
void UI_BuildColorHslPage(page_t *page, uint32_t direction) {
    BuildSlidersPage(page, direction, COLOR_MODEL_HSL, textColorPanelHSL);
}

// ---- the footer ----------------------------------------------------------------------------------

static const char16_t *HexOf(const float hsl[3], const char *prefix) {
    float rgb[3];
    Color_HslToRgb(rgb, hsl[0], hsl[1], hsl[2]);
    return Color_ToHexText(prefix, rgb);
}

static void OpenOrCloseField(color_footer_t *f) {
    // The same call opens and closes the field, and null means that it has just been closed, with
    // nothing left to set up.
    i_field_t *field = I_ToggleField(&f->field, f->widget, f->widget, FIELD_HEX | FIELD_KEYBOARD_TOUCH);
    if (!field) {
        return;
    }
    I_FieldSetText(field, HexOf(f->colour, nullptr));
    // The inset is the one the code text uses, so the field lies over the text it edits.
    int32_t inset = UI_Scale(FOOTER_CODE_INSET), v = UI_Scale(FOOTER_FIELD_INSET);
    WG_SetLeft(field->widget, WG_EDGE_LEFT, inset);
    WG_SetRight(field->widget, WG_EDGE_RIGHT, inset);
    WG_SetTop(field->widget, WG_EDGE_TOP, v);
    WG_SetBottom(field->widget, WG_EDGE_BOTTOM, v);
    field->enter_command = COLOR_FOOTER_ENTER;
    field->focus_lost_command = COLOR_FOOTER_FIELD_GONE;
    WG_SetFocus(field->widget, wg.last_pointer.device);
}

static int32_t ColorFooterProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    auto *f = (color_footer_t *)WG_GetData(widget);
    if (!f) {
        return WG_DefaultProc(widget, message, a, b, p);
    }
    switch (message) {
    case MSG_THINK:
        // Written on each think because the colour behind the pointer can be changed by the
        // sliders or any other code that sets color_current.
        I_TextSet(f->code, HexOf(f->colour, "#"));
        break;
    case COLOR_FOOTER_COPY: {
        // The digits are copied before HexOf runs again for the rising text, so the clipboard does
        // not depend on how long the first result lasts. Six digits and a terminator fit in 8.
        char16_t digits[8];
        Str_WideCopy(digits, HexOf(f->colour, nullptr), 8);
        UI_ShowRisingText(widget, 0, 0, 0, 0, HexOf(f->colour, "#"), 0);
        Win_ClipboardSetText(digits, Str_WideLength(digits));
        return 1;
    }
    case COLOR_FOOTER_FIELD:
        OpenOrCloseField(f);
        return 1;
    case COLOR_FOOTER_PICKER:
        // Picking turns off; anything else, including another override mode, becomes picking.
        com.paint_override = com.paint_override == COM_OVERRIDE_PICK ? 0 : COM_OVERRIDE_PICK;
        return 1;
    case COLOR_FOOTER_ENTER:
        if (f->field) {
            float rgb[3];
            Color_ParseHexWide(rgb, I_FieldGetText(f->field, FIELD_TEXT_TRIM));
            Color_RgbToHsl(f->colour, rgb);
        }
        return 1;
    case COLOR_FOOTER_FIELD_GONE:
        // The test matters because toggling with no field open would open a new one.
        if (f->field) {
            I_ToggleField(&f->field, widget, widget, 0);
        }
        WG_LowerToBottom(widget);
        return 1;
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

// A footer text that acts on release and dips while pressed.
static i_text_t *FooterText(widget_t *footer, const char16_t *text, int32_t command) {
    i_text_t *item = I_CreateTextEx(footer, text, TF_SHADOW_30 | TF_CENTER_Y | TF_CENTER_X | TF_LARGE);
    UI_Hex(item->color, 0xDDDDDD);
    item->press_offset = 1;
    // Commands go to the footer widget, so ColorFooterProc answers them whichever item was
    // pressed.
    item->widget->command_target = footer;
    item->widget->command_id = command;
    item->widget->flags &= ~(uint32_t)WG_FLAG_COMMAND_ON_PRESS;
    return item;
}

widget_t *UI_CreateColorFooter(widget_t *parent) {
    widget_t *widget = I_CreateWidget(parent, WG_HERE, ColorFooterProc);
    auto *f = (color_footer_t *)I_AttachData(widget, sizeof(color_footer_t));
    f->widget = widget;
    // A pointer to the global and not a copy: the footer follows the current colour, and a typed
    // code is written straight into it.
    f->colour = color_current;
    WG_SetBackgroundHex(widget, "#494949");
    widget->frame_width[WG_SIDE_TOP] = 1;
    Color_ParseHex(widget->frame_color[WG_SIDE_TOP], "#363636");
    Color_ParseHex(widget->frame_target[WG_SIDE_TOP], "#363636");

    f->code = FooterText(widget, u"", COLOR_FOOTER_FIELD);
    // Keeps 70 units free on both sides, for Copy at the left and the 34 unit picker at the right.
    int32_t inset = UI_Scale(FOOTER_CODE_INSET);
    WG_SetLeft(f->code->widget, WG_EDGE_LEFT, inset);
    WG_SetRight(f->code->widget, WG_EDGE_RIGHT, inset);
    WG_SetTop(f->code->widget, WG_EDGE_TOP, 0);
    WG_SetBottom(f->code->widget, WG_EDGE_BOTTOM, 0);

    f->copy = FooterText(widget, textComCopy, COLOR_FOOTER_COPY);
    // Measured with the item's own text flags so that the width fits the font drawn. The extra 16
    // units widen the area that takes the click, and a longer translation widens it further.
    int32_t copy_width = R_TextWidth(textComCopy, f->copy->text_flags, Str_WideLength(textComCopy)) + UI_Scale(16);
    WG_SetLeft(f->copy->widget, WG_EDGE_LEFT, 0);
    WG_SetRight(f->copy->widget, WG_EDGE_WIDTH, copy_width);
    WG_SetTop(f->copy->widget, WG_EDGE_TOP, 0);
    WG_SetBottom(f->copy->widget, WG_EDGE_BOTTOM, 0);

    f->picker = I_CreateIcon(widget, R_FindImage("cvl_quick_picker.png"), ICON_CENTER_X | ICON_CENTER_Y | ICON_PRESS_DIM, 0);
    // Both sides are measured from the right edge, which makes the icon 34 units wide and keeps it
    // at the right whatever the footer's width.
    WG_SetLeft(f->picker->widget, WG_EDGE_RIGHT, UI_Scale(FOOTER_PICKER_WIDTH));
    WG_SetRight(f->picker->widget, WG_EDGE_RIGHT, 0);
    WG_SetTop(f->picker->widget, WG_EDGE_TOP, 0);
    WG_SetBottom(f->picker->widget, WG_EDGE_BOTTOM, 0);
    f->picker->widget->command_target = widget;
    f->picker->widget->command_id = COLOR_FOOTER_PICKER;
    // The code text was created empty, so this fills it in at once; f->colour and f->code have to
    // be set by now.
    WG_Send(widget, MSG_THINK, 0, 0, nullptr);
    return widget;
}
