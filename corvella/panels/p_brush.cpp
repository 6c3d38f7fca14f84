// The options panel of the active brush: a try-out strip on a dark band,
// and below it a mount that shows the parameter sliders or one of the
// option sub-pages, with the options menu behind the mount's menu icon.
//
// Nothing here keeps a brush: every slider is bound through the address of
// the brush globals' parameter pointer and every think reads the active
// brush again, so the pages follow a brush switch, an undo of a reset or a
// shortcut that changes a parameter without being rebuilt.
#include <stddef.h>
#include <strings.h>

#include "corvella/app/com_public.h"
#include "corvella/panels/p_brush.h"
#include "corvella/panels/p_brush_pages.h"
#include "corvella/panels/p_local.h"
#include "corvella/shell/ui_scratchpad.h"
#include "corvella/view/vi_public.h"
#include "utilities/stringz.h"
#include "win/win_keys.h"

// Builds two pages for tuning a brush and keeps them in step with the brush globals. The outer
// page holds the strip and the mount, takes the menu and sub-page commands, and stores the mount's
// path for the next build. The inner page creates a slider for each table row and lays out those
// the active brush exposes. Both builders attach their record first, fill it, and end by sending
// MSG_THINK; each later think copies the current brush state into the controls.
const char16_t *textBrushParameters = u"Parameters";
const char16_t *textBrushSize = u"Size";
extern const char16_t *textComOpacity;
const char16_t *textBrushFlow = u"Flow";
const char16_t *textBrushTexture = u"Texture";
const char16_t *textBrushJagged = u"Jagged";
const char16_t *textBrushInterior = u"Interior";
const char16_t *textBrushHardness = u"Hardness";
const char16_t *textBrushRoundness = u"Roundness";
const char16_t *textBrushAngle = u"Angle";
const char16_t *textBrushSpacing = u"Spacing";
extern const char16_t *textComScale;
const char16_t *textBrushSmudge = u"Smudge";
extern const char16_t *textSelectBlur;
// Named in English in every language.
const char16_t *textBrushResaturation = u"Resaturation";
const char16_t *textBrushPanelDone = u"Done";
const char16_t *textBrushMenuUseSize = u"Use pressure for size";
const char16_t *textBrushMenuUseOpacity = u"Use pressure for opacity";
const char16_t *textBrushMenuUseFlow = u"Use pressure for flow";
const char16_t *textBrushMenuUseInterior = u"Use pressure for interior";
const char16_t *textBrushMenuSetSize = u"Set pressure for size";
const char16_t *textBrushMenuSetOpacity = u"Set pressure for opacity";
const char16_t *textBrushMenuSetFlow = u"Set pressure for flow";
const char16_t *textBrushMenuSetInterior = u"Set pressure for interior";
const char16_t *textBrushMenuTexture = u"Set texture";
const char16_t *textBrushMenuStabilizer = u"Set stabilizer";
const char16_t *textBrushMenuMarkerStyle = u"Use marker style blending";
const char16_t *textBrushMenuLinearHack = u"Use linear hack (better color mixing, worse edge blurring)";
const char16_t *textBrushMenuResetBrush = u"Reset brush";

// Starts on the sliders. Each think of the options page overwrites it with the mount's current
// path, so it is up to date however the page is closed.
char ui_options_mount_path[PAGE_PATH_SIZE] = "/options/parameter/";

// Sizes at 100 % interface scale.
#define STRIP_HEIGHT 96
#define STRIP_WIDTH 228
#define STRIP_SHADE 4
#define STRIP_SHADE_OPACITY 0.175f
#define SLIDER_SIDE_MARGIN 10
#define PREVIEW_OFFSET 16
// Below this both smudge and blur do next to nothing.
#define SMUDGE_FLOOR 0.01f


// Parameter indices of the brush parameter table.
enum {
    // A value here is both the bit number in the brush's exposed mask and the position in the page
    // record's sliders array, so it has to agree with the index column of parameter_sliders.
    PARAM_SIZE = 0,
    PARAM_TEXTURE = 3,
    PARAM_ROUNDNESS = 8,
    PARAM_ANGLE = 9,
    PARAM_SMUDGE = 14,
    PARAM_BLUR = 15,
    PARAM_MIN_SIZE = 16,
    PARAM_MIN_OPACITY = 17,
    PARAM_MIN_FLOW = 18,
    PARAM_MIN_INTERIOR = 20,
};

#define MARKER_BLEND 13

static brush_params_t *Params(void) { return br.params; }

// Tests the parameter's bit in the mask: for PARAM_TEXTURE, 3, that is 1u << 3, or 8. Without
// parameters nothing counts as exposed, so callers need no null check of their own.
static int32_t Exposed(int32_t index) {
    const brush_params_t *p = Params();
    return p != nullptr && (p->exposed & (1u << index)) != 0;
}

// Both comparisons test for null first; otherwise no active brush and an empty paint slot would
// compare equal and give the paint slot. No active brush ends in the smudge slot.
int32_t UI_ActiveBrushSlot(void) {
    if (br.active != nullptr && br.active == br.paint) {
        return BRUSH_SLOT_PAINT;
    }
    return br.active != nullptr && br.active == br.eraser ? BRUSH_SLOT_ERASER : BRUSH_SLOT_SMUDGE;
}

int32_t UI_MountShows(const mount_t *mount, const char *path) {
    return mount != nullptr && strcasecmp(mount->path, path) == 0;
}

// ---- "/options/" -----------------------------------------------------------------------------

static void SetTitleToBrush(brush_options_page_t *record, uint32_t direction) {
    // The serial kept here is what MSG_THINK compares, so the title is set again only when another
    // brush becomes active. With no brush it is recorded as 0.
    const char16_t *name = br.active ? br.active->name : u"";
    UI_SetPageTitle(record->page, direction, name);
    record->brush_serial = br.active ? br.active->serial : 0;
}

static void OpenOptionsMenu(brush_options_page_t *record, widget_t *icon) {
    if (I_FindMenuOf(icon)) {
        I_CloseMenusFrom(icon);
        return;
    }
    // Checked before I_OpenMenu, so that no empty menu is left open.
    const brush_params_t *p = Params();
    if (p == nullptr) {
        return;
    }
    mount_t *mount = record->mount;
    i_menu_t *menu = I_OpenMenu(icon, record->page->widget, MENU_PLACE_RIGHT,
                                MENU_ROUND_TR | MENU_ROUND_BL | MENU_ROUND_BR);
    struct pressure_entry_t {
        // The address of the text variable rather than the string, so that this table, set up
        // once, gives whatever text the variable holds when the menu opens.
        const char16_t *const *use;
        const char16_t *const *set;
        int32_t action;
        int32_t gate;
        uint32_t flag;
        int32_t command;
        const char *path;
    };
    static const pressure_entry_t entries[4] = {
        {&textBrushMenuUseSize, &textBrushMenuSetSize, ACTION_PRESSURE_SIZE, PARAM_MIN_SIZE, BRF_PRESSURE_SIZE,
         BRUSH_OPTIONS_CMD_SIZE_PAGE, "/options/size/"},
        {&textBrushMenuUseOpacity, &textBrushMenuSetOpacity, ACTION_PRESSURE_OPACITY, PARAM_MIN_OPACITY,
         BRF_PRESSURE_OPACITY, BRUSH_OPTIONS_CMD_OPACITY_PAGE, "/options/opacity/"},
        {&textBrushMenuUseFlow, &textBrushMenuSetFlow, ACTION_PRESSURE_FLOW, PARAM_MIN_FLOW, BRF_PRESSURE_FLOW,
         BRUSH_OPTIONS_CMD_FLOW_PAGE, "/options/flow/"},
        {&textBrushMenuUseInterior, &textBrushMenuSetInterior, ACTION_PRESSURE_INTERIOR, PARAM_MIN_INTERIOR,
         BRF_PRESSURE_INTERIOR, BRUSH_OPTIONS_CMD_INTERIOR_PAGE, "/options/interior/"},
    };
    for (const pressure_entry_t &e : entries) {
        // A toggle whose minimum is not exposed is disabled rather than left out, so the entries
        // keep their places from brush to brush.
        UI_AddActionMenuToggle(menu, *e.use, e.action, !Exposed(e.gate), (p->flags & e.flag) != 0);
    }
    I_MenuAdd(menu, u"---", nullptr, 0, nullptr, 0, 0, 0, 0);
    for (const pressure_entry_t &e : entries) {
        // Disabled when it would lead to the page already showing, or when the brush does not
        // expose the row's gate parameter.
        int32_t off = UI_MountShows(mount, e.path) || !Exposed(e.gate);
        I_MenuAdd(menu, Com_Cat2W(*e.set, u"..."), nullptr, 0, nullptr, e.command, 0, 0, off ? ENTRY_DISABLED : 0);
    }
    I_MenuAdd(menu, u"---", nullptr, 0, nullptr, 0, 0, 0, 0);
    if (Exposed(PARAM_TEXTURE)) {
        I_MenuAdd(menu, Com_Cat2W(textBrushMenuTexture, u"..."), nullptr, 0, nullptr, BRUSH_OPTIONS_CMD_TEXTURE_PAGE, 0,
                  0, UI_MountShows(mount, "/options/texture/") ? ENTRY_DISABLED : 0);
    }
    I_MenuAdd(menu, Com_Cat2W(textBrushMenuStabilizer, u"..."), nullptr, 0, nullptr, BRUSH_OPTIONS_CMD_STABILIZER_PAGE,
              0, 0, UI_MountShows(mount, "/options/stabilizer/") ? ENTRY_DISABLED : 0);
    I_MenuAdd(menu, u"---", nullptr, 0, nullptr, 0, 0, 0, 0);
    UI_AddActionMenuToggle(menu, textBrushMenuMarkerStyle, ACTION_MARKER_STYLE, 0, p->blend == MARKER_BLEND);
    // Offered for the smudge brush only; the null test keeps an empty smudge slot from matching
    // when no brush is active.
    if (br.active != nullptr && br.active == br.smudge) {
        UI_AddActionMenuToggle(menu, textBrushMenuLinearHack, ACTION_LINEAR_HACK, 0,
                               (p->flags & BRF_LINEAR_HACK_V2) != 0);
    }
    I_MenuAdd(menu, u"---", nullptr, 0, nullptr, 0, 0, 0, 0);
    UI_AddActionMenuItem(menu, textBrushMenuResetBrush, ACTION_BRUSH_RESET,
                         br.active == nullptr || !BR_BrushModified(br.active));
    I_MenuLayout(menu);
}

// Handles the think and the page's commands. A message that arrives before the record is attached,
// or the one that destroys the widget, goes straight to WG_DefaultProc, so the cases below can
// rely on record.
int32_t UI_BrushOptionsPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    auto *record = (brush_options_page_t *)WG_GetData(widget);
    if (record == nullptr || message == MSG_DESTROY) {
        return WG_DefaultProc(widget, message, a, b, p);
    }
    // In the order of the page commands, as the command minus BRUSH_OPTIONS_CMD_SIZE_PAGE picks
    // the entry: 1005 - 1003 is 2, the opacity page. A new page needs its place in both.
    static const char *const sub_pages[6] = {"/options/size/",     "/options/flow/",    "/options/opacity/",
                                             "/options/interior/", "/options/texture/", "/options/stabilizer/"};
    switch (message) {
    case MSG_THINK: {
        UI_CopyPath(ui_options_mount_path, record->mount->path);
        if (br.active != nullptr && br.active->serial != record->brush_serial) {
            SetTitleToBrush(record, PAGE_FIRST);
        }
        scratchpad_t *pad = record->scratchpad ? UI_GetScratchpad(record->scratchpad) : nullptr;
        if (pad != nullptr && br.active != nullptr) {
            // Brush, parameters and slot are replaced together, so the pad does not pair one brush
            // with another's parameters.
            pad->brush = br.active;
            pad->params = br.params;
            pad->slot = UI_ActiveBrushSlot();
        }
        break;
    }
    case BRUSH_OPTIONS_CMD_DONE:
        if (record->page->panel) {
            UI_ClosePanel(record->page->panel, -1);
        }
        return 1;
    case BRUSH_OPTIONS_CMD_MENU:
        OpenOptionsMenu(record, p ? (widget_t *)p : record->mount->menu_icon->widget);
        return 1;
    case BRUSH_OPTIONS_CMD_SIZE_PAGE:
    case BRUSH_OPTIONS_CMD_FLOW_PAGE:
    case BRUSH_OPTIONS_CMD_OPACITY_PAGE:
    case BRUSH_OPTIONS_CMD_INTERIOR_PAGE:
    case BRUSH_OPTIONS_CMD_TEXTURE_PAGE:
    case BRUSH_OPTIONS_CMD_STABILIZER_PAGE:
        UI_SetMountPage(record->mount, PAGE_FORWARD, sub_pages[message - BRUSH_OPTIONS_CMD_SIZE_PAGE]);
        return 1;
    case BRUSH_OPTIONS_CMD_HEIGHT:
        // b is the height wanted for the mount. The strip lies above it and has to be added: at
        // 100 % a height of 200 makes a page of 296.
        UI_SetPageHeight(record->page, a, b + UI_Scale(STRIP_HEIGHT));
        return 1;
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

// Puts the strip at the top and lets the mount fill the rest. The record is attached first because
// setting the title writes into it, and record->mount has to be set before the closing think,
// which reads its path.
void UI_BuildBrushOptionsPage(page_t *page, uint32_t direction) {
    auto *record = (brush_options_page_t *)UI_AttachPageRecord(page, UI_BrushOptionsPageProc,
                                                               sizeof(brush_options_page_t));
    widget_t *widget = page->widget;
    SetTitleToBrush(record, direction);
    UI_SetPageWideButton(page, BRUSH_OPTIONS_CMD_DONE, textBrushPanelDone);
    if (page->panel && UI_IsPageCurrent(page)) {
        // The dark band meets the header without a shade between them.
        widget_t *slot = page->container;
        slot->overlay_width[WG_SIDE_TOP] = 0;
        slot->overlay_width[WG_SIDE_RIGHT] = 0;
    }
    int32_t strip = UI_Scale(STRIP_HEIGHT);

    widget_t *band = WG_Create(widget, WG_HERE);
    WG_SetLeft(band, WG_EDGE_LEFT, 0);
    WG_SetRight(band, WG_EDGE_RIGHT, 0);
    WG_SetTop(band, WG_EDGE_TOP, 0);
    WG_SetBottom(band, WG_EDGE_HEIGHT, strip);
    WG_SetBackgroundHex(band, "#3B3B3B");
    band->hit_testable = 0;
    band->takes_pointer_down = 0;

    int32_t width = UI_Scale(STRIP_WIDTH);
    // Can come back null; the page is then built without a pad, and think skips updating it.
    record->scratchpad = UI_CreateScratchpad(widget, br.active, width, strip, UI_ActiveBrushSlot());
    if (record->scratchpad) {
        widget_t *pad = record->scratchpad;
        WG_SetLeft(pad, WG_EDGE_CENTER, -width / 2);
        WG_SetRight(pad, WG_EDGE_WIDTH, width);
        WG_SetTop(pad, WG_EDGE_TOP, 0);
        WG_SetBottom(pad, WG_EDGE_HEIGHT, strip);
        pad->flags |= WG_FLAG_OVERLAY;
        static const int32_t shaded[2] = {WG_SIDE_TOP, WG_SIDE_BOTTOM};
        for (int32_t side : shaded) {
            pad->overlay_width[side] = UI_Scale(STRIP_SHADE);
            pad->overlay_opacity[side] = STRIP_SHADE_OPACITY;
        }
    }

    mount_t *mount = record->mount = UI_CreateMount(widget);
    WG_SetLeft(mount->widget, WG_EDGE_LEFT, 0);
    WG_SetRight(mount->widget, WG_EDGE_RIGHT, 0);
    WG_SetTop(mount->widget, WG_EDGE_TOP, strip);
    WG_SetBottom(mount->widget, WG_EDGE_BOTTOM, 0);
    UI_SetPageWidth(page, direction != PAGE_FIRST, nullptr);
    UI_SetMountPage(mount, direction == PAGE_FIRST ? PAGE_FIRST : 6, ui_options_mount_path);
    mount->menu_icon->widget->visible = 1;
    mount->menu_target = widget;
    mount->menu_command = BRUSH_OPTIONS_CMD_MENU;
    WG_Send(widget, MSG_THINK, 0, 0, nullptr);
}

// ---- "/options/parameter/" -----------------------------------------------------------------

struct parameter_slider_t {
    int32_t index;
    int32_t offset;
    const char16_t *const *label;
    float minimum, maximum;
    // Factor from the stored value to the displayed one: 0.5 with a scale of 100 and "%.0f" reads
    // 50.
    float scale;
    const char16_t *format;
    const char16_t *suffix;
    int32_t integer;
    // Sent by a double click on the label; 0 where the parameter has no page to open.
    int32_t command;
};

#define FIELD(name) (int32_t) offsetof(brush_params_t, name)
// An index without a row, such as 4 or the PARAM_MIN_ ones, gets no slider, so code that walks the
// sliders array has to expect a null there. Ranges are in stored units: resaturation from 0 to
// 0.01 is displayed as 0.00 to 1.00 %. The size range is only a placeholder that FollowSizeRange
// replaces.
static const parameter_slider_t parameter_sliders[] = {
    {0, FIELD(size), &textBrushSize, 1, 1000, 1, u"%.1f", UI_SUFFIX_PIXELS, 0, PARAMETERS_CMD_SIZE},
    {1, FIELD(opacity), &textComOpacity, 0.01f, 1, 100, u"%.0f", u"%", 0, PARAMETERS_CMD_OPACITY},
    {2, FIELD(flow), &textBrushFlow, 0.01f, 1, 100, u"%.0f", u"%", 0, PARAMETERS_CMD_FLOW},
    {3, FIELD(texture), &textBrushTexture, 0, 1, 100, u"%.0f", u"%", 0, PARAMETERS_CMD_TEXTURE},
    {5, FIELD(jagged), &textBrushJagged, 0, 1, 100, u"%.0f", u"%", 0, 0},
    {6, FIELD(interior), &textBrushInterior, 0, 1, 100, u"%.0f", u"%", 0, PARAMETERS_CMD_INTERIOR},
    {7, FIELD(hardness), &textBrushHardness, 0, 1, 100, u"%.0f", u"%", 0, 0},
    {8, FIELD(roundness), &textBrushRoundness, 0.1f, 1, 100, u"%.0f", u"%", 0, 0},
    {9, FIELD(angle), &textBrushAngle, 0, 360, 1, u"%.0f", u"\u00B0", 0, 0},
    {10, FIELD(spacing), &textBrushSpacing, 0.01f, 2, 100, u"%.1f", u"%", 0, 0},
    {12, FIELD(deckle.scale), &textComScale, 1, 10, 1, u"%.0f", u"", 1, 0},
    {13, FIELD(resaturation), &textBrushResaturation, 0, 0.01f, 100, u"%.2f", u"%", 0, 0},
    {14, FIELD(smudge), &textBrushSmudge, 0, 0.99f, 100, u"%.0f", u"%", 0, 0},
    {15, FIELD(blur), &textSelectBlur, 0, 6, 1, u"%.0f", u"", 1, 0},
};
#undef FIELD

// The label commands of the parameters page: the sub-page each opens and
// the parameter that must be exposed for it.
struct label_command_t {
    const char *path;
    int32_t gate;
};
// Indexed by the command minus PARAMETERS_CMD_SIZE: 1003 gives entry 2, opacity. The order differs
// from that of parameter_sliders, where opacity comes before flow.
static const label_command_t label_commands[5] = {
    {"/options/size/", PARAM_MIN_SIZE},         {"/options/flow/", PARAM_MIN_FLOW},
    {"/options/opacity/", PARAM_MIN_OPACITY},   {"/options/interior/", PARAM_MIN_INTERIOR},
    {"/options/texture/", PARAM_TEXTURE},
};

// The range is tested first because Exposed uses the index as a shift count. The layout asks again
// every think, so smudge and blur come into view while both keys are down and go when either is
// released.
int32_t UI_IsParameterShown(int32_t index) {
    if (index < 0 || index >= BR_PARAM_COUNT) {
        return 0;
    }
    if (Exposed(index)) {
        return 1;
    }
    return (index == PARAM_SMUDGE || index == PARAM_BLUR) && VI_IsKeyDown(KEY_CTRL) && VI_IsKeyDown(KEY_ALT);
}

// Takes the size limits and the curve from the active brush, so the slider's scale changes with
// it. Without a curve the point count is forced to 0.
static void FollowSizeRange(i_slider_t *slider) {
    const brush_params_t *p = Params();
    if (slider == nullptr || p == nullptr) {
        return;
    }
    slider->minimum = p->size_min;
    slider->maximum = p->size_max;
    int32_t points = p->size_curve ? p->size_curve_points : 0;
    I_SliderSetCurve(slider, points, p->size_curve);
}

// Stacks the visible sliders in index order and leaves no gap for hidden ones. At 100 % two
// sliders 30 high sit at 2 and 32, and the page becomes 2 + 60 + 3 = 65 high.
static void LayoutParameterSliders(parameters_page_t *record, int32_t animate) {
    int32_t y = UI_Scale(2);
    for (int32_t index = 0; index < BR_PARAM_COUNT; index++) {
        i_slider_t *slider = record->sliders[index];
        if (slider == nullptr) {
            continue;
        }
        int32_t shown = UI_IsParameterShown(index);
        if (shown) {
            // Still the answer of the previous layout; it is updated at the end of the loop body.
            // Updating it sooner would lose the moment a slider appears.
            if (!record->shown[index]) {
                // Appearing, the handle starts where the value is.
                slider->displayed = I_SliderValueToPos(I_SliderGetValue(slider), slider->minimum, slider->maximum,
                                                       slider->curve, slider->curve_count);
            }
            int32_t height = slider->total_height;
            WG_SetTop(slider->widget, WG_EDGE_TOP, y);
            WG_SetBottom(slider->widget, WG_EDGE_HEIGHT, height);
            y += height;
        }
        slider->widget->visible = shown;
        record->shown[index] = shown;
    }
    int32_t height = y + UI_Scale(3);
    // Layout runs every think, so an unchanged height is not reported again.
    if (height != record->height) {
        record->height = height;
        UI_SetPageHeight(record->page, animate, height);
    }
}

static panel_t *OpenOptionsPanel(void) {
    // The panels form a ring with ui_panels as its head, and the walk ends on coming back to it. A
    // closing panel is passed over, so that one open further along can still be found.
    for (panel_t *panel = ui_panels.next; panel != &ui_panels; panel = panel->next) {
        if (panel->id == PANEL_OPTIONS && panel->state != PANEL_STATE_CLOSING) {
            return panel;
        }
    }
    return nullptr;
}

static void SetWarning(i_slider_t *slider, int32_t on) {
    if (slider != nullptr) {
        slider->flags = on ? slider->flags | SLIDER_WARNING : slider->flags & ~SLIDER_WARNING;
    }
}

// Lays out the sliders, then updates the preview, the warnings and the size range. Missing
// sliders, a missing options panel and missing parameters are each tested separately, so one does
// not stop the other updates.
static void ParametersThink(parameters_page_t *record) {
    LayoutParameterSliders(record, 1);
    const brush_params_t *p = Params();
    panel_t *panel = OpenOptionsPanel();
    if (panel != nullptr) {
        i_slider_t *size = record->sliders[PARAM_SIZE], *angle = record->sliders[PARAM_ANGLE];
        // While size or angle is dragged, the brush preview is anchored to the panel. Afterwards
        // it is detached only if its anchor is this panel, which leaves a preview anchored
        // elsewhere alone.
        if ((size && size->dragging) || (angle && angle->dragging)) {
            Com_SetBrushPreviewAnchor(panel->widget, UI_Scale(PREVIEW_OFFSET));
        } else if (com.brush_preview.anchor == panel->widget) {
            Com_DetachBrushPreview();
        }
    }
    if (p != nullptr) {
        // Both have to be under the floor: with smudge at 0 and blur at 2, neither slider is
        // marked.
        int32_t still = p->smudge < SMUDGE_FLOOR && p->blur < SMUDGE_FLOOR;
        SetWarning(record->sliders[PARAM_SMUDGE], still);
        SetWarning(record->sliders[PARAM_BLUR], still);
        // A round dab of a generated tip looks the same at every angle.
        int32_t round = p->roundness >= 1.0f && br.active != nullptr && br.active->tip_a_name[0] == 0;
        SetWarning(record->sliders[PARAM_ANGLE], round);
    }
    FollowSizeRange(record->sliders[PARAM_SIZE]);
}

int32_t UI_ParametersPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    auto *record = (parameters_page_t *)WG_GetData(widget);
    if (record == nullptr || message == MSG_DESTROY) {
        return WG_DefaultProc(widget, message, a, b, p);
    }
    if (message == MSG_THINK) {
        ParametersThink(record);
    } else if (message >= PARAMETERS_CMD_SIZE && message <= PARAMETERS_CMD_TEXTURE) {
        const label_command_t &c = label_commands[message - PARAMETERS_CMD_SIZE];
        // When the gate is not exposed the double click does nothing, but the command still counts
        // as handled.
        if (Exposed(c.gate)) {
            page_t *page = record->page;
            // The sub-page takes the place of this page in whichever holds it, a panel or a mount.
            if (page->panel) {
                UI_SetPanelPage(page->panel, PAGE_FORWARD, c.path, nullptr);
            } else if (page->mount) {
                UI_SetMountPage(page->mount, PAGE_FORWARD, c.path);
            }
        }
        return 1;
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

void UI_BuildParametersPage(page_t *page, uint32_t direction) {
    auto *record = (parameters_page_t *)UI_AttachPageRecord(page, UI_ParametersPageProc, sizeof(parameters_page_t));
    UI_SetPageTitle(page, direction, textBrushParameters);
    int32_t margin = UI_Scale(SLIDER_SIDE_MARGIN);
    for (const parameter_slider_t &def : parameter_sliders) {
        i_slider_t *slider = I_CreateSlider(page->widget, UI_Scale(4), UI_Scale(4), UI_Scale(4), nullptr, nullptr,
                                            def.integer ? SLIDER_INTEGER : 0);
        WG_SetLeft(slider->widget, WG_EDGE_LEFT, margin);
        WG_SetRight(slider->widget, WG_EDGE_RIGHT, margin);
        slider->binding = (void **)&br.params;
        slider->offset = def.offset;
        slider->minimum = def.minimum;
        slider->maximum = def.maximum;
        slider->scale = def.scale;
        slider->format = def.format;
        slider->suffix = UI_SliderSuffix(def.suffix);
        slider->dblclick_command = def.command;
        slider->widget->visible = 0;
        Str_WideCopy(slider->label, *def.label, I_SLIDER_LABEL);
        record->sliders[def.index] = slider;
    }
    // Has to come before the layout, which works out the handle position of an appearing slider
    // from its limits and curve. With the table's 1 to 1000 the size handle could start in the
    // wrong place.
    FollowSizeRange(record->sliders[PARAM_SIZE]);
    LayoutParameterSliders(record, direction != PAGE_FIRST);
    WG_Send(page->widget, MSG_THINK, 0, 0, nullptr);
}
