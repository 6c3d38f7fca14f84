// The adjustment panels: brightness and exposure, hue and saturation,
// colorize and alpha on one slider page, and colour balance on a disc. Each
// belongs to an adjustment tool of the application core, which opens the
// engine's preview when it starts and commits or rolls it back when it ends.
//
// The page never edits pixels itself and never keeps an engine state of its
// own: it sends the engine's adjust command once in each frame in which a
// control moved, and leaves the tool with OK (keep) or Cancel (discard). So
// a frame without movement sends nothing, and Cancel, the close icon and an
// undo all end with the pixels the preview started from.
#include <math.h>
#include <stdio.h>

#include "corvella/app/com_public.h"
#include "corvella/panels/p_color.h"
#include "corvella/panels/p_image_pages.h"
#include "corvella/panels/p_local.h"
#include "utilities/color.h"
#include "utilities/command.h"
#include "utilities/stringz.h"
#include "win/win_misc.h"
#include "utilities/math.h"

extern const char16_t *textComOk;
extern const char16_t *textComCancel;

extern const char16_t *textAdjustBrightness;
extern const char16_t *textAdjustColorHue;
extern const char16_t *textAdjustColorize;
extern const char16_t *textAdjustAlpha;
extern const char16_t *textAdjustColorBalance;
const char16_t *textComBrightness = u"Brightness";
const char16_t *textComExposure = u"Exposure";
const char16_t *textComHue = u"Hue";
const char16_t *textComSaturation = u"Saturation";
const char16_t *textComScale = u"Scale";

#define ADJUST_PANEL_WIDTH 264
#define ADJUST_SIDE_MARGIN 10
#define ADJUST_ALPHA_TOP 8
#define BALANCE_DISC_SIZE COLOR_DISK_SIZE
#define BALANCE_GAMMA 0.95f

// ---- the slider pages -------------------------------------------------------------------------

struct adjust_slider_t {
    const char16_t **label;
    float minimum, maximum;
    const char16_t *format;
    const char16_t *suffix;
    float scale;
    int32_t color_mode;
    float start, reset;
};

struct adjust_kind_t {
    int32_t tool;
    const char16_t **title;
    const char *command;
    int32_t has_first;  // alpha has no first slider; its value stays 0
    adjust_slider_t first, second;
};

static const adjust_kind_t adjust_kinds[] = {
    {TOOL_ADJUST_VALUE, &textAdjustBrightness, ".adjustValue %f %f", 1,
     {&textComBrightness, -1, 1, u"%+.2f", u"", 1, 0, 0, 0},
     {&textComExposure, 0, 2, u"%.0f", u"%", 100, 0, 1, 1}},
    {TOOL_ADJUST_HUE_SATURATION, &textAdjustColorHue, ".adjustColor 0 0 %f %f", 1,
     {&textComHue, -180, 180, u"%.0f", u"\u00B0", 1, 0, 0, 0},
     {&textComSaturation, 0, 2, u"%.0f", u"%", 100, 0, 1, 1}},
    {TOOL_COLORIZE, &textAdjustColorize, ".adjustColorize %f %f", 1,
     {&textComHue, 0, 360, u"%.0f", u"\u00B0", 1, 4, 0, 0},
     {&textComSaturation, 0, 1, u"%.0f", u"%", 100, 0, 0.3f, 0.3f}},
    {TOOL_ALPHA, &textAdjustAlpha, ".adjustAlpha %f %f", 0,
     {nullptr, 0, 0, nullptr, nullptr, 1, 0, 0, 0},
     {&textComScale, 0, 2, u"%.0f", u"%", 100, 0, 1, 1}},
};

static const adjust_kind_t *FindKind(int32_t tool) {
    for (const adjust_kind_t &kind : adjust_kinds) {
        if (kind.tool == tool) {
            return &kind;
        }
    }
    return nullptr;
}

static void SendFormat(const char *format, float a, float b) {
    char line[160];
    snprintf(line, sizeof(line), format, (double)a, (double)b);
    Cmd_Execute(line);
}

// While the engine shows the preview, a value the page has not sent is a
// control moved without effect; once the preview has ended (an undo, the
// tool left elsewhere) the controls go back to where they start.
static int32_t PreviewShown(void) { return com.frame.preview != 0; }

static i_slider_t *AddSlider(adjust_page_t *record, const adjust_slider_t &def, float *value, int32_t *changed,
                             int32_t *cursor) {
    widget_t *page = record->page->widget;
    i_slider_t *slider = I_CreateSlider(page, UI_Scale(6), UI_Scale(4), UI_Scale(6), nullptr, cursor, 0);
    WG_SetLeft(slider->widget, WG_EDGE_LEFT, UI_Scale(ADJUST_SIDE_MARGIN));
    WG_SetRight(slider->widget, WG_EDGE_RIGHT, UI_Scale(ADJUST_SIDE_MARGIN));
    slider->record = value;
    slider->changed = changed;
    slider->minimum = def.minimum;
    slider->maximum = def.maximum;
    slider->format = def.format;
    slider->suffix = def.suffix;
    slider->scale = def.scale;
    slider->color_mode = def.color_mode;
    if (def.color_mode != 0) {
        slider->color_source = record->track_color;
    }
    Str_WideCopy(slider->label, *def.label, I_SLIDER_LABEL);
    return slider;
}

// The panel floats, and its close icon cancels.
static void FloatWithCancel(page_t *page) {
    panel_t *panel = page->panel;
    if (panel == nullptr) {
        return;
    }
    panel->flags |= PANEL_FLAG_FLOATING;
    panel->close_target = page->widget;
    panel->close_command = ADJUST_CMD_CANCEL;
}

static void Finish(int32_t *done, int32_t how) {
    if (*done) {
        return;
    }
    *done = 1;
    Com_FallBackTool(how);
}

void UI_AdjustPageThink(adjust_page_t *record) {
    if (record->done) {
        return;
    }
    if (record->changed1 || record->changed2) {
        SendFormat(record->command, record->value1, record->value2);
        record->applied1 = record->value1;
        record->applied2 = record->value2;
    } else if (PreviewShown()) {
        record->value1 = record->applied1;
        record->value2 = record->applied2;
    } else {
        record->value1 = record->reset1;
        record->value2 = record->reset2;
    }
    record->changed1 = 0;
    record->changed2 = 0;
}

int32_t UI_AdjustPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    adjust_page_t *record = (adjust_page_t *)WG_GetData(widget);
    if (message == MSG_DESTROY) {
        return WG_DefaultProc(widget, message, a, b, p);  // the page record may be gone already
    }
    if (record) {
        switch (message) {
        case MSG_THINK:
            UI_AdjustPageThink(record);
            break;
        case ADJUST_CMD_OK:
            Finish(&record->done, COM_LEAVE_KEEP);
            return 1;
        case ADJUST_CMD_CANCEL:
            Finish(&record->done, COM_LEAVE_ROLLBACK);
            return 1;
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

void UI_BuildAdjustPage(page_t *page, uint32_t direction, int32_t tool) {
    const adjust_kind_t *kind = FindKind(tool);
    if (kind == nullptr) {
        Win_ReportAssert("Found a bug at %s @ %i", "p_adjust", __LINE__);
        return;
    }
    adjust_page_t *record = (adjust_page_t *)UI_AttachPageRecord(page, UI_AdjustPageProc, sizeof(adjust_page_t));
    record->tool = tool;
    record->title = *kind->title;
    record->command = kind->command;
    record->value1 = record->applied1 = kind->first.start;
    record->value2 = record->applied2 = kind->second.start;
    record->reset1 = kind->first.reset;
    record->reset2 = kind->second.reset;
    // The colorize hue track shows pure hues; the colour only names the kind.
    record->track_color[0] = 0, record->track_color[1] = 1, record->track_color[2] = 1;

    int32_t cursor = kind->has_first ? 0 : UI_Scale(ADJUST_ALPHA_TOP);
    if (kind->has_first) {
        record->slider1 = AddSlider(record, kind->first, &record->value1, &record->changed1, &cursor);
    }
    record->slider2 = AddSlider(record, kind->second, &record->value2, &record->changed2, &cursor);
    if (tool == TOOL_COLORIZE) {
        // The preview starts at the start values before anything is touched.
        Cmd_Execute(".adjustColorize 0 0.3");
    }
    UI_SetPageTitle(page, direction, record->title);
    UI_SetPageButton(page, ADJUST_CMD_OK, textComOk);
    UI_SetPageButton2(page, ADJUST_CMD_CANCEL, textComCancel);
    FloatWithCancel(page);
    if (page->panel) {
        UI_SetPanelWidth(page->panel, direction != PAGE_FIRST ? Math_SmoothStep : nullptr, 3.4f,
                         UI_Scale(ADJUST_PANEL_WIDTH));
    }
    UI_SetPageHeight(page, direction != PAGE_FIRST, cursor);
}

void UI_BuildAdjustValuePage(page_t *page, uint32_t direction) {
    UI_BuildAdjustPage(page, direction, TOOL_ADJUST_VALUE);
}
void UI_BuildAdjustHueSaturationPage(page_t *page, uint32_t direction) {
    UI_BuildAdjustPage(page, direction, TOOL_ADJUST_HUE_SATURATION);
}
void UI_BuildAdjustColorizePage(page_t *page, uint32_t direction) {
    UI_BuildAdjustPage(page, direction, TOOL_COLORIZE);
}
void UI_BuildAdjustAlphaPage(page_t *page, uint32_t direction) { UI_BuildAdjustPage(page, direction, TOOL_ALPHA); }

// ---- colour balance ---------------------------------------------------------------------------

void UI_ColorBalanceOffsets(float x, float y, float gamma, float *cb, float *cr) {
    float hue = UI_HueFromAngle(-atan2f(y, x) * (float)(180.0 / M_PI));
    float hsv[3] = {hue, fminf(1.0f, powf(x * x + y * y, gamma)), 1.0f};
    float rgb[3];
    Color_HsvToRgb(rgb, hsv);
    float b = 0.5f * rgb[2] - 0.331264f * rgb[1] - 0.168736f * rgb[0];
    float r = 0.5f * rgb[0] - 0.418688f * rgb[1] - 0.081312f * rgb[2];
    *cb = b < -1 ? -1 : b > 1 ? 1 : b;
    *cr = r < -1 ? -1 : r > 1 ? 1 : r;
}

void UI_ColorBalanceThink(color_balance_page_t *record) {
    if (record->done) {
        return;
    }
    int32_t changed = record->changed;
    record->changed = 0;
    if (changed) {
        float cb, cr;
        UI_ColorBalanceOffsets(record->x, record->y, record->gamma, &cb, &cr);
        char line[96];
        snprintf(line, sizeof(line), ".adjustColor %f %f", (double)cb, (double)cr);
        Cmd_Execute(line);
        record->applied_x = record->x;
        record->applied_y = record->y;
    } else if (PreviewShown()) {
        record->x = record->applied_x;
        record->y = record->applied_y;
    } else {
        record->x = record->y = 0;
    }
}

int32_t UI_ColorBalancePageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    color_balance_page_t *record = (color_balance_page_t *)WG_GetData(widget);
    if (message == MSG_DESTROY) {
        return WG_DefaultProc(widget, message, a, b, p);  // the page record may be gone already
    }
    if (record) {
        switch (message) {
        case MSG_THINK:
            UI_ColorBalanceThink(record);
            break;
        case ADJUST_CMD_OK:
            Finish(&record->done, COM_LEAVE_KEEP);
            return 1;
        case ADJUST_CMD_CANCEL:
            Finish(&record->done, COM_LEAVE_ROLLBACK);
            return 1;
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

void UI_BuildColorBalancePage(page_t *page, uint32_t direction) {
    color_balance_page_t *record = (color_balance_page_t *)UI_AttachPageRecord(page, UI_ColorBalancePageProc,
                                                                                 sizeof(color_balance_page_t));
    UI_SetPageTitle(page, direction, textAdjustColorBalance);
    int32_t size = UI_Scale(BALANCE_DISC_SIZE);
    if (page->panel) {
        page->panel->min_button_width = size / 2;
    }
    UI_SetPageButton(page, ADJUST_CMD_OK, textComOk);
    UI_SetPageButton2(page, ADJUST_CMD_CANCEL, textComCancel);
    FloatWithCancel(page);
    record->gamma = BALANCE_GAMMA;

    widget_t *disc = record->disc = I_CreateWidget(page->widget, WG_HERE, UI_ColorDiskProc);
    color_disk_t *data = (color_disk_t *)I_AttachData(disc, sizeof(color_disk_t));
    data->widget = disc;
    data->changed = &record->changed;
    data->x = &record->x;
    data->y = &record->y;
    data->gamma = record->gamma;
    disc->takes_pointer_down = 1;
    WG_SetLeft(disc, WG_EDGE_LEFT, 0);
    WG_SetRight(disc, WG_EDGE_RIGHT, 0);
    WG_SetTop(disc, WG_EDGE_TOP, 0);
    WG_SetBottom(disc, WG_EDGE_HEIGHT, size);
    if (page->panel) {
        UI_SetPanelWidth(page->panel, direction != PAGE_FIRST ? Math_SmoothStep : nullptr, 3.4f, size);
    }
    UI_SetPageHeight(page, direction != PAGE_FIRST, size);
}
