// The details at the top of the layer page: the first selected layer's
// thumbnail, its opacity and its blend mode, applied to every selected
// layer. A whole drag of the slider, or a run of combo choices, is one undo
// step: the edits share a change key. The background keeps its own opacity
// and mode, since nothing lies below it.
#include <stddef.h>

#include "corvella/app/com_public.h"
#include "corvella/panels/p_layer.h"
#include "corvella/panels/p_local.h"
#include "server/sv_public.h"
#include "utilities/stringz.h"

// Fills a slot of the layer page with controls that point straight at the fields of one
// layer_details_t record, and moves values between that record and the engine's snapshot. On a
// think, a changed flag raised by a control sends the record's value through Apply into the
// selected layers; without one, the record is loaded again from the layer it was built for. The
// index of the layer shown last lives outside the record, because it has to outlast a rebuild to
// give the next one its slide direction.
const char16_t *textLayerPleaseSelectALayer = u"Please select a layer";
extern const char16_t *textLayerOpacity;
extern const char16_t *textLayerBlendMode;

const char16_t *textLayerBlendNormal = u"Normal";
const char16_t *textLayerBlendMultiply = u"Multiply";
const char16_t *textLayerBlendScreen = u"Screen";
const char16_t *textLayerBlendOverlay = u"Overlay";
const char16_t *textLayerBlendLighten = u"Lighten";
const char16_t *textLayerBlendDarken = u"Darken";
const char16_t *textLayerBlendColorDodge = u"Color dodge";
const char16_t *textLayerBlendColorBurn = u"Color burn";
const char16_t *textLayerBlendCvlDodge = u"Cvl dodge";
const char16_t *textLayerBlendCvlBurn = u"Cvl burn";
const char16_t *textLayerBlendColor = u"Color";
static const char16_t *textBlendSeparator = u"---";

// The entry holds the address of the text variable, not the text, so a text pointer replaced at
// run time is picked up the next time the table is read.
struct blend_entry_t {
    int32_t id;
    const char16_t **text;  // "---": a separator
};

// The id, not the position, is what ends up in layer->blend: Screen sits at index 3 but has id 2.
// Separators share id 0 with Normal, so the id alone can't tell them apart.
static const blend_entry_t blend_entries[] = {
    {0, &textLayerBlendNormal},     {0, &textBlendSeparator},       {1, &textLayerBlendMultiply},
    {2, &textLayerBlendScreen},     {3, &textLayerBlendOverlay},    {0, &textBlendSeparator},
    {4, &textLayerBlendLighten},    {5, &textLayerBlendDarken},     {0, &textBlendSeparator},
    {6, &textLayerBlendColorDodge}, {7, &textLayerBlendColorBurn},  {0, &textBlendSeparator},
    {8, &textLayerBlendCvlDodge},   {9, &textLayerBlendCvlBurn},    {0, &textBlendSeparator},
    {10, &textLayerBlendColor},
};
#define BLEND_ENTRY_COUNT ((int32_t)(sizeof(blend_entries) / sizeof(blend_entries[0])))

// The order index of the layer the details showed last: a new selection
// lower in the stack slides in from below.
static int32_t shown_index = -1;

int32_t UI_WidestBlendName(void) {
    int32_t widest = 0;
    for (int32_t i = 0; i < BLEND_ENTRY_COUNT; i++) {
        const char16_t *t = *blend_entries[i].text;
        int32_t w = R_TextWidth(t, 0, Str_WideLength(t));
        widest = w > widest ? w : widest;
    }
    return widest;
}

static int IsTopLevel(const layer_t *layer) { return layer && layer->group == layer->id; }

// Walks the layer order from index 0, so with the order 5, 3, 9 and both 3 and 9 selected it
// returns layer 3 and index 1. A null snapshot or an empty selection gives nullptr and -1. Unlike
// Apply, it accepts the background.
static layer_t *FirstSelectedTopLevel(snapshot_t *s, int32_t *index) {
    for (int32_t i = 0; s && i < s->layerCount; i++) {
        layer_t *layer = s->layersById[s->layerOrder[i]];
        if (IsTopLevel(layer) && (layer->flags & LAYER_SELECTED)) {
            *index = i;
            return layer;
        }
    }
    *index = -1;
    return nullptr;
}

// From `left`; a negative `right` is a width, else the distance from the
// parent's right edge.
static void Place(widget_t *w, int32_t left, int32_t right, int32_t top, int32_t height) {
    WG_SetLeft(w, WG_EDGE_LEFT, left);
    // Zero counts as a distance, flush with the parent's right edge, so a width of zero can't be
    // asked for: 0 fills up to the edge, -62 makes the widget 62 wide.
    WG_SetRight(w, right >= 0 ? WG_EDGE_RIGHT : WG_EDGE_WIDTH, right >= 0 ? right : -right);
    WG_SetTop(w, WG_EDGE_TOP, top);
    WG_SetBottom(w, WG_EDGE_HEIGHT, height);
}

// In the column at the right edge, `width` wide.
static void PlaceRight(widget_t *w, int32_t width, int32_t top, int32_t height) {
    WG_SetLeft(w, WG_EDGE_RIGHT, width);
    WG_SetRight(w, WG_EDGE_RIGHT, 0);
    WG_SetTop(w, WG_EDGE_TOP, top);
    WG_SetBottom(w, WG_EDGE_HEIGHT, height);
}

int32_t UI_BuildLayerDetails(widget_t *slot, widget_t *page_widget) {
    // Marks the old contents before anything new is created; run later, the loop would mark the
    // new widgets too.
    for (int32_t i = 0; i < slot->child_count; i++) {
        if (slot->children[i]) {
            slot->children[i]->destroy_requested = 1;
        }
    }
    int32_t index = -1;
    snapshot_t *s = SV_IsRunning() ? sv_current_snapshot : nullptr;
    layer_t *layer = FirstSelectedTopLevel(s, &index);
    int32_t h = UI_Scale(LAYER_DETAILS_HEIGHT);
    if (!layer) {
        i_text_t *text = I_CreateTextEx(slot, Com_Cat2W(textLayerPleaseSelectALayer, u"..."), 3200);
        Place(text->widget, 0, 0, 0, h);
        text->widget->hit_testable = 0;
        // Any real index is above -1, so the next selected layer slides in from below.
        shown_index = -1;
        return 4;
    }
    widget_t *widget = WG_Create(slot, WG_HERE);
    widget->saved_handler = widget->handler;
    widget->handler = UI_LayerDetailsProc;
    Place(widget, 0, 0, 0, h);
    layer_details_t *d = (layer_details_t *)I_AttachData(widget, sizeof(layer_details_t));
    d->layer_id = layer->id;
    d->group_id = layer->group;
    d->opacity = layer->opacity;
    d->blend = layer->blend;

    int32_t m = UI_Scale(8), column = UI_Scale(42), thumb = UI_Scale(62);
    d->thumbnail = UI_CreateLayerStrip(widget, layer->id, layer->group);
    Place(d->thumbnail, 0, -thumb, 0, h);
    WG_SetMargins(d->thumbnail, m);
    d->thumbnail->flags |= WG_FLAG_SHADOW;
    d->thumbnail->shadow_offset_y = UI_Scale(1);
    d->thumbnail->shadow_blur = UI_Scale(3);
    d->thumbnail->shadow_opacity = 0.5f;

    int32_t cursor = UI_Scale(4);
    i_slider_t *slider = I_CreateSlider(widget, 0, 0, 0, nullptr, &cursor, SLIDER_NO_LABEL);
    WG_SetLeft(slider->widget, WG_EDGE_LEFT, thumb);
    WG_SetRight(slider->widget, WG_EDGE_RIGHT, column);
    // The slider and the number field share one value and one flag, so a drag and a typed number
    // take the same path through the handler. The record keeps 0 to 1 and the scale shows percent:
    // 0.35 reads 35.
    slider->record = &d->opacity;
    slider->offset = 0;
    slider->changed = &d->opacity_changed;
    slider->format = u"%.0f";
    slider->scale = 100;

    i_value_t *value = I_CreateValue(widget);
    value->value = &d->opacity;
    value->changed = &d->opacity_changed;
    value->format = u"%.0f";
    value->scale = 100;
    value->minimum = 0;
    value->maximum = 1;
    PlaceRight(value->widget, column, 0, h / 2);

    int32_t combo_h = UI_Scale(22);
    i_combo_t *combo = I_CreateCombo(widget, nullptr, nullptr);
    Place(combo->widget, thumb, column, h - m - combo_h, combo_h);
    combo->value = &d->blend;
    combo->changed = &d->blend_changed;
    for (int32_t i = 0; i < BLEND_ENTRY_COUNT; i++) {
        I_ComboAdd(combo, blend_entries[i].id, *blend_entries[i].text, *blend_entries[i].text, nullptr);
    }

    i_icon_t *menu = I_CreateIcon(widget, R_FindImage("cvl_layer_hamburger.png"),
                                  ICON_CENTER_X | ICON_CENTER_Y | ICON_PRESS_SHADE, 0);
    PlaceRight(menu->widget, column, h / 2, h / 2);
    menu->widget->command_target = page_widget;
    menu->widget->command_id = LAYER_CMD_MENU;
    menu->widget->flags |= WG_FLAG_COMMAND_ON_PRESS;

    // Compared before the new index is stored. Going from index 2 to 5 gives 4, from 5 to 2 gives
    // 3, and a rebuild for the same index also gives 3.
    int32_t direction = index > shown_index ? 4 : 3;
    shown_index = index;
    WG_Send(widget, MSG_THINK, 0, 0, nullptr);
    return direction;
}

// Sets the opacity or the mode of every selected top-level layer but the
// background, as one step per drag; changed layers drop their composite.
static void Apply(layer_details_t *d, int opacity) {
    // Opacity and blend mode have separate keys, so edits of one don't merge with edits of the
    // other. If no change can begin, the layers stay as they are, and a later think without a
    // raised flag loads the layer's value back into the record.
    snapshot_t *s = SV_BeginChange(opacity ? textLayerOpacity : textLayerBlendMode,
                                   opacity ? "layer_opacity" : "layer_blend", 0);
    if (!s) {
        return;
    }
    float v = d->opacity < 0 ? 0 : d->opacity > 1 ? 1 : d->opacity;
    for (int32_t i = 0; i < s->layerCount; i++) {
        layer_t *layer = s->layersById[s->layerOrder[i]];
        if (!IsTopLevel(layer) || !(layer->flags & LAYER_SELECTED) || (layer->flags & LAYER_BACKGROUND)) {
            continue;
        }
        // Layers that already have the value keep their composite: with 0.5 applied to layers at
        // 0.5, 0.8 and 0.5, just the second is written and invalidated.
        int changed = opacity ? layer->opacity != v : layer->blend != d->blend;
        if (changed) {
            if (opacity) {
                layer->opacity = v;
            } else {
                layer->blend = d->blend;
            }
            SV_InvalidateLayerComposite(layer);
        }
    }
    SV_MarkDirty(&s->header);
}

int32_t UI_LayerDetailsProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    layer_details_t *d = (layer_details_t *)WG_GetData(widget);
    if (d && message == MSG_THINK) {
        snapshot_t *s = SV_IsRunning() ? sv_current_snapshot : nullptr;
        // Looked up by id on each think, since undo can replace the snapshot and the layer may be
        // gone; the record then keeps its last values.
        layer_t *layer = s ? SV_GetLayerById(s, d->layer_id) : nullptr;
        int busy = Com_IsToolBusy();
        int opacity_changed = d->opacity_changed, blend_changed = d->blend_changed;
        // The flags are cleared even while a tool is busy, so an edit made during a stroke is
        // dropped, not postponed: the branch below puts the layer's own value back into the
        // control.
        d->opacity_changed = d->blend_changed = 0;
        if (opacity_changed && !busy && s) {
            Apply(d, 1);
        } else if (layer) {
            d->opacity = layer->opacity;
        }
        if (blend_changed && !busy && s) {
            Apply(d, 0);
        } else if (layer) {
            d->blend = layer->blend;
        }
        com.thumbnail_held = d->thumbnail && WG_IsPressTarget(d->thumbnail);
    }
    return WG_DefaultProc(widget, message, a, b, p);
}
