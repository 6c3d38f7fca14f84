// The pages that refine one side of the active brush: how pen pressure
// drives its size, opacity, flow and interior, its own stabilizer, and its
// texture. They live in the options panel's mount, and the size and opacity
// pages are also the first pages of the panels the ribbon's gauges open.
//
// Every control is bound through the address of the brush globals' parameter
// pointer, never to a block read once: a brush switch while a page is open
// retargets every slider, checkbox and cell at the next paint. The pages keep
// no values of their own; every think reads the brush again to enable rows.
#include <stddef.h>

#include "brush/br_brush.h"
#include "corvella/panels/p_brush_pages.h"
#include "corvella/panels/p_local.h"
#include "server/sv_unit.h"
#include "utilities/mt_sprintf.h"
#include "utilities/stringz.h"

extern const char16_t *textBrushSize;
extern const char16_t *textComOpacity;
extern const char16_t *textBrushFlow;
extern const char16_t *textBrushInterior;
extern const char16_t *textBrushMenuUseSize;
extern const char16_t *textBrushMenuUseOpacity;
extern const char16_t *textBrushMenuUseFlow;
extern const char16_t *textBrushMenuUseInterior;
const char16_t *textBrushPressureMinimum = u"Minimum";
const char16_t *textBrushPressureFirmness = u"Firmness";
extern const char16_t *textBrushPanelDone;
const char16_t *textBrushStabilizer = u"Stabilizer";
const char16_t *textBrushUseBrushStabilizer = u"Use brush stabilizer";
const char16_t *textBrushStabilize = u"Stabilize";
extern const char16_t *textBrushTexture;
const char16_t *textBrushDampen = u"Dampen";
extern const char16_t *textComScale;

#define PARAMETER_PATH "/options/parameter/"
#define CHECK_ROW_HEIGHT 36
#define CHECK_BOX_WIDTH 31
#define PAGE_BOTTOM_GAP 3
#define TEXTURE_INDEX 3

// Yields the address of `br.params` itself, not the block it points at. The cast drops the type,
// so an offset paired with this binding must be an `offsetof` into `brush_params_t`; nothing
// checks that at compile time.
static void **BrushParams(void) { return (void **)&br.params; }

// `index` is a bit number in the `exposed` mask and must stay below 32 for the shift to be
// defined: index 3 tests 0x8. With no active brush the answer is 0, so the rows that depend on it
// go grey.
static int32_t Exposed(int32_t index) { return br.params && (br.params->exposed & (1u << index)) != 0; }

// Unlike `Exposed`, this takes a ready mask such as `BRF_STABILIZER`, not a bit number. It also
// gives 0 with no active brush.
static int32_t FlagSet(uint32_t flag) { return br.params && (br.params->flags & flag) != 0; }

// Works on sliders, checkboxes and graphs alike by reading the first pointer of the struct as its
// widget. Whatever is passed must therefore begin with its `widget_t *` member; because the
// parameter is `void *`, another struct would compile and the write would land in the wrong place.
static void SetEnabled(void *item, int32_t enabled) {
    widget_t *widget = *(widget_t **)item;
    widget->enabled = enabled != 0;
}

// Serves as a marker: `UI_SliderSuffix` compares its address and prints `textUnitPX` instead of
// this text. The `extern` declaration in the header is what gives this const array external
// linkage, so that tables in other source files can name the same object.
const char16_t UI_SUFFIX_PIXELS[] = u" px";

// The test is on the pointer, not the characters. A separate literal u" px" would come back
// unchanged, without the translated unit.
const char16_t *UI_SliderSuffix(const char16_t *suffix) {
    if (suffix != UI_SUFFIX_PIXELS) {
        return suffix;
    }
    // One buffer for every slider: the language is that of the run.
    static char16_t pixels[24];
    // Each call with the marker rewrites the same buffer. It has to be static because sliders keep
    // the returned pointer after this function ends.
    MT_SnPrintfWide(pixels, 24, u" %ls", textUnitPX);
    return pixels;
}

// Creates the slider at `cursor`, pins it to both sides of the parent and fills in its fields. The
// label is copied, but `format` and the suffix are stored as pointers, so both must outlive the
// slider; literals and static buffers do.
i_slider_t *UI_BoundSlider(widget_t *parent, int32_t *cursor, const char16_t *label, void **binding, int32_t offset,
                           float minimum, float maximum, const char16_t *format, const char16_t *suffix, float scale,
                           int32_t flags) {
    i_slider_t *slider = I_CreateSlider(parent, UI_Scale(4), UI_Scale(4), UI_Scale(4), nullptr, cursor, flags);
    WG_SetLeft(slider->widget, WG_EDGE_LEFT, 0);
    WG_SetRight(slider->widget, WG_EDGE_RIGHT, 0);
    Str_WideCopy(slider->label, label, I_SLIDER_LABEL);
    if (binding) {
        slider->binding = binding;
    }
    // The offset is set even without a binding. It counts in bytes from the start of the record
    // that `binding` leads to.
    slider->offset = offset;
    slider->minimum = minimum;
    slider->maximum = maximum;
    slider->format = format;
    slider->suffix = UI_SliderSuffix(suffix);
    slider->scale = scale;
    return slider;
}

// Fixes the binding to the active brush, so callers give just an offset into `brush_params_t`.
static i_slider_t *BrushSlider(widget_t *parent, int32_t *cursor, const char16_t *label, int32_t offset,
                               float minimum, float maximum, const char16_t *format, const char16_t *suffix,
                               float scale, int32_t flags) {
    return UI_BoundSlider(parent, cursor, label, BrushParams(), offset, minimum, maximum, format, suffix, scale,
                          flags);
}

// The size slider's range and curve come from the brush: a brush switch may
// change both.
static void FollowSizeRange(i_slider_t *slider) {
    const brush_params_t *p = br.params;
    // With no active brush the slider keeps the range it last had.
    if (p == nullptr) {
        return;
    }
    slider->minimum = p->size_min;
    slider->maximum = p->size_max;
    // A brush without a curve gives zero points whatever its count says, so a stale count cannot
    // go with a null curve. The count is then capped at `I_SLIDER_POINTS`: a brush with more
    // points has the surplus dropped from the end.
    int32_t points = p->size_curve ? p->size_curve_points : 0;
    I_SliderSetCurve(slider, points > I_SLIDER_POINTS ? I_SLIDER_POINTS : points, p->size_curve);
}

// A 2-pixel line between the value and the pressure controls.
static void Separator(widget_t *parent, int32_t *cursor) {
    // Two one-pixel bands, the dark one above the lighter one. Their heights are not passed
    // through `UI_Scale`, so the cursor moves by exactly 2 at any interface scale.
    static const char *const bands[2] = {"#272727", "#545454"};
    for (const char *band : bands) {
        widget_t *line = WG_Create(parent, WG_HERE);
        WG_SetLeft(line, WG_EDGE_LEFT, 0);
        WG_SetRight(line, WG_EDGE_RIGHT, 0);
        WG_SetTop(line, WG_EDGE_TOP, *cursor);
        WG_SetBottom(line, WG_EDGE_HEIGHT, 1);
        WG_SetBackgroundHex(line, band);
        // Keeps the line out of hit testing, as it is decoration and handles no input.
        line->hit_testable = 0;
        *cursor += 1;
    }
}

// Back to the parameter list, in the container that shows the page.
static void BackToParameters(page_t *page) {
    // A page that is no longer the current one may still deliver a command; ignoring it keeps a
    // second press from navigating the container again.
    if (!UI_IsPageCurrent(page)) {
        return;
    }
    // The panel is asked first, so a page with both a panel and a mount goes back in its panel.
    // With neither, nothing happens.
    if (page->panel) {
        UI_SetPanelPage(page->panel, PAGE_BACK, PARAMETER_PATH, nullptr);
    } else if (page->mount) {
        UI_SetMountPage(page->mount, PAGE_BACK, PARAMETER_PATH);
    }
}

// ---- the pressure pages -----------------------------------------------------------------------

struct pressure_kind_t {
    // Title and check text are addresses of the text variables, not the strings. They are read
    // when a page is built, so the table can be constant and still show what the variables hold at
    // that time.
    const char16_t *const *title;
    const char16_t *const *check_text;
    int32_t value_offset;
    float minimum, maximum, scale;
    const char16_t *format, *suffix;
    // `flag` is a mask in the brush's `flags`, whereas `min_index` is a bit number in `exposed`.
    // The two look alike in the table but go to `FlagSet` and `Exposed` respectively.
    uint32_t flag;
    int32_t min_index;
    int32_t min_offset, firm_offset;
    int32_t own_panel;  // also the first page of a panel of its own, with "Done"
};

// Indexed by `PRESSURE_*`, so the rows must keep the order of that enum, as must `pressure_procs`.
// The fractions carry scale 100 and a percent sign: a stored 0.5 reads as 50%. The size row's 1 to
// 1000 is a starting range that `FollowSizeRange` replaces once there is a brush. The exposed bits
// are 16, 17, 18 and 20, so an index cannot be computed from the kind.
static const pressure_kind_t pressure_kinds[PRESSURE_KINDS] = {
    {&textBrushSize, &textBrushMenuUseSize, (int32_t)offsetof(brush_params_t, size), 1, 1000, 1, u"%.1f", UI_SUFFIX_PIXELS,
     BRF_PRESSURE_SIZE, 16, (int32_t)offsetof(brush_params_t, min_size), (int32_t)offsetof(brush_params_t, firm_size),
     1},
    {&textComOpacity, &textBrushMenuUseOpacity, (int32_t)offsetof(brush_params_t, opacity), 0.01f, 1, 100, u"%.0f",
     u"%", BRF_PRESSURE_OPACITY, 17, (int32_t)offsetof(brush_params_t, min_opacity),
     (int32_t)offsetof(brush_params_t, firm_opacity), 1},
    {&textBrushFlow, &textBrushMenuUseFlow, (int32_t)offsetof(brush_params_t, flow), 0.01f, 1, 100, u"%.0f", u"%",
     BRF_PRESSURE_FLOW, 18, (int32_t)offsetof(brush_params_t, min_flow), (int32_t)offsetof(brush_params_t, firm_flow),
     0},
    {&textBrushInterior, &textBrushMenuUseInterior, (int32_t)offsetof(brush_params_t, interior), 0, 1, 100, u"%.0f",
     u"%", BRF_PRESSURE_INTERIOR, 20, (int32_t)offsetof(brush_params_t, min_interior),
     (int32_t)offsetof(brush_params_t, firm_interior), 0},
};

// The checkbox needs the exposed bit; the graph, minimum and firmness need that bit and the
// pressure flag. Example: a brush that exposes bit 16 but has `BRF_PRESSURE_SIZE` off shows a live
// checkbox above three grey controls. The flag itself is left alone here, so hiding a parameter
// does not lose its setting.
static void EnablePressureRows(pressure_page_t *record) {
    const pressure_kind_t *kind = &pressure_kinds[record->kind];
    int32_t exposed = Exposed(kind->min_index);
    int32_t curve = exposed && FlagSet(kind->flag);
    SetEnabled(record->checkbox, exposed);
    SetEnabled(record->graph, curve);
    SetEnabled(record->minimum, curve);
    SetEnabled(record->firmness, curve);
    // The main value can be edited whether or not pressure drives it.
    SetEnabled(record->value, 1);
    // Runs at each think as well as at build time, which is how a brush switch brings the new
    // range and curve to an open page.
    if (record->kind == PRESSURE_SIZE) {
        FollowSizeRange(record->value);
    }
}

// Shared handler of the four pressure pages. A widget without a record falls through to the
// default handling. The two commands are consumed by returning 1, while a think goes on to
// `WG_DefaultProc` after the rows are updated.
static int32_t PressurePageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    pressure_page_t *record = (pressure_page_t *)WG_GetData(widget);
    if (record && message != MSG_DESTROY) {
        switch (message) {
        case MSG_THINK:
            EnablePressureRows(record);
            break;
        case BRUSH_SUB_CMD_BACK:
            BackToParameters(record->page);
            return 1;
        case PRESSURE_CMD_DONE:
            UI_CloseTransientPanelOf(record->page);
            return 1;
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

// The wrapper passes everything on unchanged. Which parameter the page edits is decided by
// `record->kind`, not by the procedure that was attached.
int32_t UI_SizePageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    return PressurePageProc(widget, message, a, b, p);
}

int32_t UI_OpacityPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    return PressurePageProc(widget, message, a, b, p);
}

int32_t UI_FlowPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    return PressurePageProc(widget, message, a, b, p);
}

int32_t UI_InteriorPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    return PressurePageProc(widget, message, a, b, p);
}

// Must match the order of `PRESSURE_*`, because `BuildPressurePage` picks the procedure and the
// table row with the same index.
static const wg_proc_t pressure_procs[PRESSURE_KINDS] = {UI_SizePageProc, UI_OpacityPageProc, UI_FlowPageProc,
                                                         UI_InteriorPageProc};

// Lays the page out from top to bottom with one running `cursor`: value slider, separator,
// checkbox row, graph, then minimum and firmness. Moving a block means moving its cursor steps
// along with it, since the final page height is taken from where the cursor ends.
static void BuildPressurePage(page_t *page, uint32_t direction, int32_t which) {
    const pressure_kind_t *kind = &pressure_kinds[which];
    pressure_page_t *record =
        (pressure_page_t *)UI_AttachPageRecord(page, pressure_procs[which], sizeof(pressure_page_t));
    // Set before the controls are made, because `EnablePressureRows` uses it to index the table.
    record->kind = which;
    UI_SetPageTitle(page, direction, *kind->title);
    // Size and opacity are also a panel's own first page: there the panel's
    // close icon serves, and "Done" closes a panel hung under the ribbon.
    if (!kind->own_panel || page->mount) {
        UI_SetPageBackButton(page, page->widget, BRUSH_SUB_CMD_BACK);
    }
    // "Done" needs both a kind with a panel of its own and an actual panel, so a size page in the
    // options mount has the back button alone.
    if (kind->own_panel && page->panel) {
        UI_SetPageWideButton(page, PRESSURE_CMD_DONE, textBrushPanelDone);
    }
    widget_t *widget = page->widget;
    int32_t cursor = 0;
    record->value = BrushSlider(widget, &cursor, *kind->title, kind->value_offset, kind->minimum, kind->maximum,
                                kind->format, kind->suffix, kind->scale, 0);
    Separator(widget, &cursor);

    widget_t *row = WG_Create(widget, WG_HERE);
    WG_SetLeft(row, WG_EDGE_LEFT, 0);
    WG_SetRight(row, WG_EDGE_RIGHT, 0);
    WG_SetTop(row, WG_EDGE_TOP, cursor);
    WG_SetBottom(row, WG_EDGE_HEIGHT, UI_Scale(CHECK_ROW_HEIGHT));
    cursor += UI_Scale(CHECK_ROW_HEIGHT);
    i_checkbox_t *box = record->checkbox = I_CreateCheckbox(row, UI_Scale(CHECK_BOX_WIDTH), CHECKBOX_OFF_DISABLED);
    Str_WideCopy(box->label, *kind->check_text, I_CHECKBOX_LABEL);
    // The checkbox is bound to the whole `flags` word and the mask narrows it to this kind's bit,
    // leaving the brush's other flags as they are.
    box->binding = BrushParams();
    box->offset = (int32_t)offsetof(brush_params_t, flags);
    box->mask = kind->flag;
    box->notify = widget;
    WG_SetLeft(box->widget, WG_EDGE_LEFT, 0);
    WG_SetRight(box->widget, WG_EDGE_RIGHT, 0);
    WG_SetTop(box->widget, WG_EDGE_TOP, 0);
    WG_SetBottom(box->widget, WG_EDGE_BOTTOM, 0);

    int32_t top = 0;
    i_graph_t *graph = record->graph = I_CreateGraph(widget, UI_Scale(1), UI_Scale(8), &top, &cursor);
    WG_SetLeft(graph->widget, WG_EDGE_LEFT, 0);
    WG_SetRight(graph->widget, WG_EDGE_RIGHT, 0);
    // The curve the stroke builds: minimum at no pressure, full at full
    // pressure, bent by the firmness.
    graph->binding[I_GRAPH_START_Y] = BrushParams();
    graph->offset[I_GRAPH_START_Y] = kind->min_offset;
    graph->binding[I_GRAPH_EXPONENT] = BrushParams();
    graph->offset[I_GRAPH_EXPONENT] = kind->firm_offset;

    record->minimum =
        BrushSlider(widget, &cursor, textBrushPressureMinimum, kind->min_offset, 0, 1, u"%.0f", u"%", 100, 0);
    // The range starts at 0.1 rather than 0, which keeps the value used as the graph's exponent
    // positive.
    record->firmness =
        BrushSlider(widget, &cursor, textBrushPressureFirmness, kind->firm_offset, 0.1f, 4, u"%.1f", u"", 1, 0);
    UI_SetPageWidth(page, direction != PAGE_FIRST, nullptr);
    UI_SetPageHeight(page, direction != PAGE_FIRST, cursor + UI_Scale(PAGE_BOTTOM_GAP));
    // Called directly instead of waiting for a think, so the page starts with the right rows
    // enabled and, for size, with the brush's own range.
    EnablePressureRows(record);
}

void UI_BuildSizePage(page_t *page, uint32_t direction) { BuildPressurePage(page, direction, PRESSURE_SIZE); }

void UI_BuildOpacityPage(page_t *page, uint32_t direction) { BuildPressurePage(page, direction, PRESSURE_OPACITY); }

void UI_BuildFlowPage(page_t *page, uint32_t direction) { BuildPressurePage(page, direction, PRESSURE_FLOW); }

void UI_BuildInteriorPage(page_t *page, uint32_t direction) {
    BuildPressurePage(page, direction, PRESSURE_INTERIOR);
}

// ---- "/options/stabilizer/" -----------------------------------------------------------------

static void SetStabilizer(int32_t amount) {
    // Values are clamped to 0 through `BRUSH_STABILIZER_MAX`: plus at 10 asks for 11 and stays at
    // 10, minus at 0 stays at 0, and a typed 25 becomes 10. Without an active brush the request is
    // dropped.
    if (br.params) {
        br.params->stabilizer = amount < 0 ? 0 : amount > BRUSH_STABILIZER_MAX ? BRUSH_STABILIZER_MAX : amount;
    }
}

// Handles the stepper's commands by writing straight to the brush; the cell is bound to that same
// field and needs no separate update. The checkbox writes its flag through its own binding, and
// the think that follows enables or greys the amount row.
int32_t UI_StabilizerPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    stabilizer_page_t *record = (stabilizer_page_t *)WG_GetData(widget);
    if (record && message != MSG_DESTROY) {
        switch (message) {
        case MSG_THINK:
            // Without a stabilizer of its own the brush uses the line
            // mode's global one.
            I_RowSetEnabled(record->stabilize_row, FlagSet(BRF_STABILIZER));
            break;
        case BRUSH_SUB_CMD_BACK:
            BackToParameters(record->page);
            return 1;
        case STABILIZER_CMD_PLUS:
        case STABILIZER_CMD_MINUS:
            if (br.params) {
                SetStabilizer(br.params->stabilizer + (message == STABILIZER_CMD_PLUS ? 1 : -1));
            }
            return 1;
        case STABILIZER_CMD_TYPED:
            // For this command `p` carries the typed text; the parsed number goes through the same
            // clamp as the buttons.
            SetStabilizer(UI_TypedNumber((const char16_t *)p));
            return 1;
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

void UI_BuildStabilizerPage(page_t *page, uint32_t direction) {
    stabilizer_page_t *record =
        (stabilizer_page_t *)UI_AttachPageRecord(page, UI_StabilizerPageProc, sizeof(stabilizer_page_t));
    UI_SetPageTitle(page, direction, textBrushStabilizer);
    UI_SetPageBackButton(page, page->widget, BRUSH_SUB_CMD_BACK);
    i_list_t *list = I_CreateList(page->widget, LIST_ZEBRA);
    // The row's settings are a tagged argument list closed by `ROW_TAGS_END`. The casts matter:
    // `offsetof` yields a `size_t`, and an argument of the wrong width in a variadic call would be
    // misread.
    record->use_row = I_ListAddRow(list, ROW_TEXT, textBrushUseBrushStabilizer, ROW_CHECK_RECORD, BrushParams(),
                                   ROW_CHECK_OFFSET, (int32_t)offsetof(brush_params_t, flags), ROW_CHECK_MASK,
                                   (int32_t)BRF_STABILIZER, ROW_TAGS_END);
    // No direct integer address is given, because the amount lives in a block that changes with
    // the brush. The cell is instead bound below through the parameter pointer and an offset.
    record->value_cell = UI_AddStepperRow(list, page->widget, textBrushStabilize, nullptr, STABILIZER_CMD_PLUS,
                                          STABILIZER_CMD_TYPED, STABILIZER_CMD_MINUS);
    record->value_cell->int_binding = (int32_t **)BrushParams();
    record->value_cell->offset = (int32_t)offsetof(brush_params_t, stabilizer);
    // The stepper helper returns its cell, so the row is recovered through the cell's array; the
    // think handler needs the row to grey it as a whole.
    record->stabilize_row = record->value_cell->array->owner_row;
    UI_FinishPageList(page, direction, list);
    // Sent last, once `stabilize_row` is set, since the think handler passes that row to
    // `I_RowSetEnabled`.
    WG_Send(page->widget, MSG_THINK, 0, 0, nullptr);
}

// ---- "/options/texture/" ----------------------------------------------------------------------

static void EnableTextureSliders(texture_page_t *record) {
    // One exposed bit governs the four sliders together, flow included. On the flow page, by
    // contrast, the same flow value stays editable regardless of that bit.
    int32_t exposed = Exposed(TEXTURE_INDEX);
    i_slider_t *sliders[4] = {record->flow, record->texture, record->dampen, record->scale};
    for (i_slider_t *slider : sliders) {
        SetEnabled(slider, exposed);
    }
}

// Same pattern as the pressure handler: a think refreshes the rows and continues to the default,
// the back command is consumed.
int32_t UI_TexturePageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    texture_page_t *record = (texture_page_t *)WG_GetData(widget);
    if (record && message != MSG_DESTROY) {
        switch (message) {
        case MSG_THINK:
            EnableTextureSliders(record);
            break;
        case BRUSH_SUB_CMD_BACK:
            BackToParameters(record->page);
            return 1;
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

// Four stacked sliders without a list. The flow slider edits the same brush field as the flow
// page, so the two pages cannot disagree.
void UI_BuildTexturePage(page_t *page, uint32_t direction) {
    texture_page_t *record =
        (texture_page_t *)UI_AttachPageRecord(page, UI_TexturePageProc, sizeof(texture_page_t));
    UI_SetPageTitle(page, direction, textBrushTexture);
    UI_SetPageBackButton(page, page->widget, BRUSH_SUB_CMD_BACK);
    widget_t *widget = page->widget;
    int32_t cursor = 0;
    record->flow = BrushSlider(widget, &cursor, textBrushFlow, (int32_t)offsetof(brush_params_t, flow), 0.01f, 1,
                               u"%.0f", u"%", 100, 0);
    record->texture = BrushSlider(widget, &cursor, textBrushTexture, (int32_t)offsetof(brush_params_t, texture), 0,
                                  1, u"%.0f", u"%", 100, 0);
    record->dampen = BrushSlider(widget, &cursor, textBrushDampen, (int32_t)offsetof(brush_params_t, dampen), 1, 4,
                                 u"%.1f", u"", 1, 0);
    // The scale lies in the `grain` descriptor nested in the parameters, so its offset is the sum
    // of both: the descriptor's place in the brush block plus the field's place in the descriptor.
    record->scale = BrushSlider(widget, &cursor, textComScale,
                                (int32_t)(offsetof(brush_params_t, grain) + offsetof(br_texture_desc_t, scale)), 1,
                                5, u"%.0f", u"", 1, SLIDER_INTEGER);
    UI_SetPageWidth(page, direction != PAGE_FIRST, nullptr);
    UI_SetPageHeight(page, direction != PAGE_FIRST, cursor + UI_Scale(PAGE_BOTTOM_GAP));
    EnableTextureSliders(record);
}
