// The actions on layers, on the active brush and on the paint colours. A
// layer action changes the selected layers in one undoable change; the
// background layer is never given a blend mode, an opacity, an alpha lock
// or a clip, since nothing lies below it. Brush and colour actions change
// settings, not the document, and record nothing in the history.
#include <math.h>
#include <string.h>

#include "brush/br_brush.h"
#include "corvella/app/com_execute.h"
#include "corvella/app/com_local.h"
#include "corvella/settings/host.h"
#include "server/sv_public.h"
#include "utilities/color.h"
#include "utilities/standard.h"
#include "win/win_clipboard.h"
#include "utilities/mt_sprintf.h"

// Layer blend modes are numbered 0 to 10, and 0 is the one ACTION_LAYER_BLEND_NORMAL sets. The
// previous and next actions wrap modulo this count, so it has to grow with the list of modes.
#define BLEND_MODES 11
// A blend value for brushes only. It lies outside the 0 to 10 that the layer actions cycle
// through, so no layer reaches it from there.
#define BLEND_BRUSH_LAYER 13

// These strings name the undoable changes and are handed to SV_BeginChange. The merge-all question
// and its button text go only to the confirmation dialog, which takes textMergeAllLayers as well.
const char16_t *textCreateLayer = u"Create layer";
const char16_t *textMoveLayer = u"Move layer up/down";
const char16_t *textSelectLayer = u"Select layer";
const char16_t *textDuplicateLayer = u"Duplicate layer";
const char16_t *textDeleteLayer = u"Delete layer";
const char16_t *textClearLayer = u"Clear layer";
const char16_t *textMergeLayers = u"Merge layers";
const char16_t *textMergeAllLayers = u"Merge all layers";
const char16_t *textMergeAllQuestion = u"Are you sure you would like to merge all layers?";
const char16_t *textMergeAll = u"Merge all";
const char16_t *textShowHideLayer = u"Show/hide layer";
const char16_t *textClipLayer = u"Clip/unclip layer";
const char16_t *textLockLayer = u"Lock/unlock layer";
const char16_t *textLayerBlendMode = u"Layer blend mode";
const char16_t *textLayerOpacity = u"Layer opacity";
const char16_t *textBakeLayerOpacity = u"Bake layer opacity";

// Accepts null, so the result of Com_LayerAt can be passed in directly.
static int IsSelected(const layer_t *layer) { return layer != nullptr && (layer->flags & LAYER_SELECTED); }

// Unlike IsSelected this reads the layer without a null test, so callers check IsSelected or the
// pointer first.
static int IsBackground(const layer_t *layer) { return (layer->flags & LAYER_BACKGROUND) != 0; }

// ---------------------------------------------------------------------------
// The stack

static void CreateLayer(void) {
    // The active layer is carried across SV_BeginChange as an id, not a pointer, and looked up
    // again in the snapshot that call returns. Ids start at 1, so 0 can stand for no layer.
    layer_t *active = SV_GetActiveLayerOrTop();
    int32_t active_id = active ? active->id : 0;
    snapshot_t *s = SV_BeginChange(textCreateLayer, nullptr, 0);
    if (s == nullptr) {
        return;
    }
    layer_t *place = active_id ? s->layersById[active_id] : nullptr;
    // The new layer is created at the active layer's own index, or at the top when there is none.
    int32_t index = place ? SV_LayerOrderIndex(place) : 0;
    // If the layer just above the insertion point is clipped, the new layer is created clipped
    // too, so that it joins the run instead of splitting it. With the active layer at index 2, the
    // layer at index 1 decides. At index 0 the lookup of -1 gives null and the new layer is
    // unclipped.
    layer_t *above = Com_LayerAt(s, index - 1);
    int32_t flags = above != nullptr && (above->flags & LAYER_CLIPPED) ? SV_NEW_LAYER_CLIPPED : 0;
    SV_CreateLayer(s, index < 0 ? 0 : index, nullptr, flags);
}

// Moves only the first selected layer, by swapping it with its neighbour, even when several are
// selected.
static void MoveLayer(int up) {
    snapshot_t *s = SV_BeginChange(textMoveLayer, "layer_z", 0);
    layer_t *first = s ? SV_GetFirstSelectedLayer(s) : nullptr;
    if (first != nullptr) {
        SV_SwapLayers(first, up ? SV_LayerAbove(first) : SV_LayerBelow(first));
    }
}

// Leaves the selection untouched when given null: the test comes before the deselecting, so a
// failed lookup can't end with nothing selected.
static void SelectOnly(snapshot_t *s, layer_t *layer) {
    if (layer == nullptr) {
        return;
    }
    SV_DeselectAllLayers(s);
    layer->flags |= LAYER_SELECTED;
    SV_MarkDirty(&s->header);
}

// The layer above the active one, or below the lowest selected one; past
// either end of the stack it wraps around.
static void SelectNeighbour(int up) {
    snapshot_t *s = SV_BeginChange(textSelectLayer, "layer_select", 0);
    if (s == nullptr || s->layerCount == 0) {
        return;
    }
    int32_t index;
    // In a stack of five, going up from index 0 gives -1 and wraps to 4, while going down from 4
    // gives 5 and wraps to 0. With nothing selected, both directions pick index 0.
    if (up) {
        layer_t *active = SV_GetFirstSelectedLayer(s);
        index = active ? SV_LayerOrderIndex(active) - 1 : 0;
        index = index < 0 ? s->layerCount - 1 : index;
    } else {
        layer_t *lowest = SV_GetLastSelectedLayer(s);
        index = lowest ? SV_LayerOrderIndex(lowest) + 1 : 0;
        index = index >= s->layerCount ? 0 : index;
    }
    SelectOnly(s, Com_LayerAt(s, index));
}

static void SelectAllLayers(void) {
    snapshot_t *s = SV_BeginChange(textSelectLayer, nullptr, 0);
    for (int32_t i = 0; s != nullptr && i < s->layerCount; i++) {
        Com_LayerAt(s, i)->flags |= LAYER_SELECTED;
    }
    if (s != nullptr) {
        SV_MarkDirty(&s->header);
    }
}

static void DeleteLayers(void) {
    snapshot_t *s = SV_BeginChange(textDeleteLayer, nullptr, 0);
    if (s == nullptr) {
        return;
    }
    int32_t below_id = 0;
    // The index advances only past layers that stay. After a deletion the next layer has moved
    // into the same index, so stepping on would skip it.
    for (int32_t i = 0; i < s->layerCount;) {
        layer_t *layer = Com_LayerAt(s, i);
        // Only a layer whose group is its own id is deleted here. Selected layers that belong to
        // another layer's group are passed over, and so is the background.
        if (IsSelected(layer) && layer->group == layer->id && !IsBackground(layer)) {
            // Remembers the lower neighbour of the latest layer to be deleted, by id because the
            // stack is changing. With A, B, C and the background in order and A and B selected,
            // deleting A records B, then deleting B records C, and C ends up selected.
            layer_t *below = Com_LayerAt(s, i + 1);
            below_id = below ? below->id : 0;
            if (SV_DeleteLayer(s, i, 1) != 0) {
                break;
            }
            continue;
        }
        i++;
    }
    // When no deletion was tried, or the recorded layer is gone, the selection falls back to the
    // background.
    layer_t *chosen = below_id ? s->layersById[below_id] : nullptr;
    SelectOnly(s, chosen ? chosen : SV_GetBackgroundLayer(s));
}

static void MergeSelected(void) {
    // The count returned here is what SV_MergeSelectedLayers is given. Below two there is nothing
    // to merge together.
    int32_t n = Com_CollectMergeLayers();
    if (SV_BeginChange(textMergeLayers, nullptr, 0) == nullptr || n < 2) {
        return;
    }
    SV_MergeSelectedLayers(n, SV_MERGE_BAKE_OPACITY);
}

static void MergeAll(void) {
    snapshot_t *s = SV_BeginChange(textMergeAllLayers, nullptr, 0);
    if (s == nullptr) {
        return;
    }
    // Fills the shared sv_merge_layers list itself, from the top down and regardless of selection,
    // taking only layers that head their own group. Hidden layers are listed too;
    // SV_MERGE_VISIBLE_ONLY leaves their treatment to the merge.
    int32_t n = 0;
    for (int32_t i = 0; i < s->layerCount; i++) {
        layer_t *layer = Com_LayerAt(s, i);
        if (layer != nullptr && layer->group == layer->id) {
            sv_merge_layers[n++] = layer;
        }
    }
    SV_MergeSelectedLayers(n, SV_MERGE_BAKE_OPACITY | SV_MERGE_VISIBLE_ONLY);
}

// ---------------------------------------------------------------------------
// Properties of the selected layers

// Sets a flag on every selected layer unless all have it; then clears it.
// 1 when some layer changed.
static int ToggleFlag(snapshot_t *s, int32_t flag, int skip_background) {
    // The first pass only looks, the second writes, because the direction depends on the whole
    // selection. With three layers selected and one locked, all is 0 and all three become locked;
    // the next call finds all at 1 and unlocks them. If no layer qualifies, any stays 0 and the
    // second pass is skipped.
    int all = 1, any = 0;
    for (int32_t i = 0; i < s->layerCount; i++) {
        layer_t *layer = Com_LayerAt(s, i);
        if (IsSelected(layer) && !(skip_background && IsBackground(layer))) {
            any = 1;
            all &= (layer->flags & flag) != 0;
        }
    }
    int changed = 0;
    for (int32_t i = 0; any && i < s->layerCount; i++) {
        layer_t *layer = Com_LayerAt(s, i);
        if (!IsSelected(layer) || (skip_background && IsBackground(layer))) {
            continue;
        }
        // Nothing can clip to the background.
        if (flag == LAYER_CLIPPED && !all && Com_LayerAt(s, i + 1) != nullptr &&
            IsBackground(Com_LayerAt(s, i + 1))) {
            continue;
        }
        // Compares the flags before and after, so layers that already had the flag don't count as
        // a change.
        int32_t before = layer->flags;
        layer->flags = all ? layer->flags & ~flag : layer->flags | flag;
        changed |= before != layer->flags;
    }
    SV_MarkDirty(&s->header);
    return changed;
}

// Follows the same rule as ToggleFlag, a mixed selection becoming all visible, but sets the state
// through SV_SetLayerVisible instead of writing the flag. The background can be hidden too.
static void ShowHide(void) {
    snapshot_t *s = SV_BeginChange(textShowHideLayer, "layer_show", 0);
    if (s == nullptr) {
        return;
    }
    int all_visible = 1;
    for (int32_t i = 0; i < s->layerCount; i++) {
        layer_t *layer = Com_LayerAt(s, i);
        if (IsSelected(layer)) {
            all_visible &= (layer->flags & LAYER_VISIBLE) != 0;
        }
    }
    for (int32_t i = 0; i < s->layerCount; i++) {
        layer_t *layer = Com_LayerAt(s, i);
        if (IsSelected(layer)) {
            SV_SetLayerVisible(layer, !all_visible);
        }
    }
    SV_MarkDirty(&s->header);
}

static void Toggle(const char16_t *text, const char *key, int32_t flag, int skip_background) {
    snapshot_t *s = SV_BeginChange(text, key, 0);
    // ToggleFlag has to stand before the test of the flag, since the toggling happens inside this
    // condition. Only a clip change that altered some layer drops the composite here.
    if (s != nullptr && ToggleFlag(s, flag, skip_background) && flag == LAYER_CLIPPED) {
        SV_AtlasInvalidateComposite();
    }
}

// Applies a change to each selected layer but the background.
template <typename F> static void EachSelected(const char16_t *text, const char *key, F change) {
    // One change is opened for the whole selection, so a single undo covers every layer touched.
    // The callback runs before this function returns, which is why callers may pass lambdas that
    // capture locals by reference.
    snapshot_t *s = SV_BeginChange(text, key, 0);
    for (int32_t i = 0; s != nullptr && i < s->layerCount; i++) {
        layer_t *layer = Com_LayerAt(s, i);
        if (IsSelected(layer) && !IsBackground(layer)) {
            change(layer);
        }
    }
    if (s != nullptr) {
        SV_MarkDirty(&s->header);
        SV_AtlasInvalidateComposite();
    }
}

static float Clamp01(float v) { return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v; }

static void BakeOpacity(layer_t *layer) {
    // Layers at full opacity have nothing to bake and are left alone.
    if (!(layer->opacity < 1.0f)) {
        return;
    }
    SV_BakeLayerOpacity(layer);
    // Set only after baking: the pixels now carry the opacity, and keeping the old value would
    // apply it twice.
    layer->opacity = 1.0f;
}

void Com_PerformLayerAction(int32_t id, int32_t value) {
    // The opacity ids form one consecutive row, so the offset from the first gives the tenths:
    // offset 5 is 50 percent, stored as 0.5. A second key typed quickly counts as hundredths.
    if (id >= ACTION_LAYER_OPACITY_00 && id <= ACTION_LAYER_OPACITY_100) {
        // The layer's row takes the rule for its 100 % as well: "0" twice is 10 %.
        float opacity = (float)Com_TypedTenths(id - ACTION_LAYER_OPACITY_00, ACTION_LAYER_OPACITY_100, 10) / 100.0f;
        EachSelected(textLayerOpacity, "layer_opacity", [&](layer_t *l) { l->opacity = opacity; });
        return;
    }
    switch (id) {
    case ACTION_LAYER_CREATE_ABOVE:
        CreateLayer();
        break;
    // Both ids move an existing layer and create nothing; ASCEND moves it up.
    case ACTION_LAYER_CREATE_ASCEND:
    case ACTION_LAYER_CREATE_DESCEND:
        MoveLayer(id == ACTION_LAYER_CREATE_ASCEND);
        break;
    case ACTION_LAYER_SELECT_PREV:
    case ACTION_LAYER_SELECT_NEXT:
        SelectNeighbour(id == ACTION_LAYER_SELECT_PREV);
        break;
    case ACTION_LAYER_SELECT_ALL:
        SelectAllLayers();
        break;
    // Only the first selected layer is duplicated, however many are selected.
    case ACTION_LAYER_DUPLICATE: {
        snapshot_t *s = SV_BeginChange(textDuplicateLayer, nullptr, 0);
        if (s != nullptr) {
            SV_DuplicateLayer(SV_GetFirstSelectedLayer(s));
        }
        break;
    }
    case ACTION_LAYER_DELETE:
        DeleteLayers();
        break;
    // The background is emptied as well when it is selected, unlike in deletion.
    case ACTION_LAYER_CLEAR: {
        snapshot_t *s = SV_BeginChange(textClearLayer, nullptr, 0);
        for (int32_t i = 0; s != nullptr && i < s->layerCount; i++) {
            if (IsSelected(Com_LayerAt(s, i))) {
                SV_EmptyLayerTree(Com_LayerAt(s, i));
            }
        }
        break;
    }
    case ACTION_LAYER_MERGE:
        MergeSelected();
        break;
    // Only asks. The dialog is given ACTION_LAYER_MERGE_ALL as the action that does the merging.
    case ACTION_LAYER_MERGE_ALL_Q:
        Shell_ShowConfirm(textMergeAllLayers, textMergeAllQuestion, textMergeAll, ACTION_LAYER_MERGE_ALL);
        break;
    case ACTION_LAYER_MERGE_ALL:
        MergeAll();
        break;
    case ACTION_LAYER_SHOW:
        ShowHide();
        break;
    case ACTION_LAYER_CLIP:
        // The last argument leaves out the background, which may be pixel locked but not clipped
        // or alpha locked.
        Toggle(textClipLayer, "layer_clip", LAYER_CLIPPED, 1);
        break;
    case ACTION_LAYER_LOCK:
        Toggle(textLockLayer, "layer_lock", LAYER_PIXEL_LOCK, 0);
        break;
    case ACTION_LAYER_LOCK_ALPHA:
        Toggle(textLockLayer, "layer_lock_alpha", LAYER_ALPHA_LOCK, 1);
        break;
    // Adds 10 instead of subtracting 1, because the remainder of a negative number is negative in
    // C++. Mode 0 thus steps back to 10, and mode 10 to 9.
    case ACTION_LAYER_BLEND_PREV:
        EachSelected(textLayerBlendMode, "layer_blend",
                     [](layer_t *l) { l->blend = (l->blend + BLEND_MODES - 1) % BLEND_MODES; });
        break;
    case ACTION_LAYER_BLEND_NEXT:
        EachSelected(textLayerBlendMode, "layer_blend", [](layer_t *l) { l->blend = (l->blend + 1) % BLEND_MODES; });
        break;
    case ACTION_LAYER_BLEND_NORMAL:
        EachSelected(textLayerBlendMode, "layer_blend", [](layer_t *l) { l->blend = 0; });
        break;
    case ACTION_LAYER_OPACITY_DECREASE:
    case ACTION_LAYER_OPACITY_INCREASE: {
        // The value is in percentage points: 5 moves the opacity by 0.05. Each selected layer
        // moves from its own opacity, so differences between them last until one reaches 0 or 1.
        float step = (id == ACTION_LAYER_OPACITY_DECREASE ? -1.0f : 1.0f) * (float)value / 100.0f;
        EachSelected(textLayerOpacity, "layer_opacity", [&](layer_t *l) { l->opacity = Clamp01(l->opacity + step); });
        break;
    }
    case ACTION_LAYER_OPACITY_BAKE:
        EachSelected(textBakeLayerOpacity, "layer_opacity_bake", BakeOpacity);
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------
// Brush

static brush_t *FindBrush(void *a, void *b) {
    uint64_t words[2] = {(uint64_t)(uintptr_t)a, (uint64_t)(uintptr_t)b};
    for (brush_t *brush = br.first; brush != nullptr; brush = brush->next) {
        if (memcmp(brush->guid, words, sizeof(words)) == 0) {
            return brush;
        }
    }
    return nullptr;
}

static float ClampRange(float v, float low, float high) { return v < low ? low : v > high ? high : v; }

// Returns 1 when the id belongs to the brush actions, even if nothing could be done, and 0 to let
// PerformColor try it.
static int PerformBrush(int32_t id, int32_t value, void *a, void *b) {
    brush_params_t *p = br.params;
    // This and the reset of all brushes are handled before the test of p, as neither needs current
    // parameters.
    if (id == ACTION_BRUSH_SET) {
        brush_t *brush = FindBrush(a, b);
        if (brush != nullptr) {
            BR_SelectBrush(brush);
            Com_SetTool(TOOL_PAINT, 0);
        }
        return 1;
    }
    if (id == ACTION_BRUSH_RESET_ALL) {
        for (brush_t *brush = br.first; brush != nullptr; brush = brush->next) {
            BR_ResetParams(brush);
        }
        return 1;
    }
    // The remaining brush actions rely on their ids lying between these two; an id outside the
    // range is treated as not a brush action.
    if (id < ACTION_BRUSH_RESET || id > ACTION_LINEAR_HACK) {
        return 0;
    }
    if (p == nullptr) {
        return 1;
    }
    if (id >= ACTION_BRUSH_OPACITY_10 && id <= ACTION_BRUSH_OPACITY_100) {
        // This row starts at 10 percent, not 0, hence the + 1: the first id gives 1 tenth, or 0.1.
        p->opacity = (float)Com_TypedTenths(id - ACTION_BRUSH_OPACITY_10 + 1, ACTION_BRUSH_OPACITY_100, 9) / 100.0f;
        return 1;
    }
    // Indexed by the distance from ACTION_PRESSURE_SIZE, so the order here must match the order of
    // the ids.
    static const uint32_t flag_toggles[5] = {BRF_PRESSURE_SIZE, BRF_PRESSURE_FLOW, BRF_PRESSURE_OPACITY,
                                             BRF_PRESSURE_INTERIOR, BRF_PRESSURE_BRISTLE};
    if (id >= ACTION_PRESSURE_SIZE && id <= ACTION_PRESSURE_BRISTLE) {
        p->flags ^= flag_toggles[id - ACTION_PRESSURE_SIZE];
        return 1;
    }
    float sign = id % 2 == 0 ? -1.0f : 1.0f;  // the decreasing action of each pair has the even id
    switch (id) {
    case ACTION_BRUSH_RESET:
        if (br.active != nullptr) {
            BR_ResetParams(br.active);
        }
        break;
    case ACTION_BRUSH_SIZE_DECREASE:
    case ACTION_BRUSH_SIZE_INCREASE:
        // Size changes in proportion, not by a fixed amount: with a value of 10, size 200 drops to
        // 180, and increasing again gives 198. The brush's own limits bound the result.
        p->size = ClampRange(p->size * (100.0f + sign * (float)value) / 100.0f, p->size_min, p->size_max);
        break;
    case ACTION_BRUSH_ANGLE_DECREASE:
    case ACTION_BRUSH_ANGLE_INCREASE:
        p->angle = Com_WrapAngle(p->angle + sign * (float)value);
        break;
    case ACTION_BRUSH_FLOW_DECREASE:
    case ACTION_BRUSH_FLOW_INCREASE:
        // Flow and opacity move by percentage points and stop at 0.01, so these steps can't make a
        // brush paint nothing.
        p->flow = ClampRange(p->flow + sign * (float)value / 100.0f, 0.01f, 1.0f);
        break;
    case ACTION_BRUSH_OPACITY_DECREASE:
    case ACTION_BRUSH_OPACITY_INCREASE:
        p->opacity = ClampRange(p->opacity + sign * (float)value / 100.0f, 0.01f, 1.0f);
        break;
    case ACTION_MARKER_STYLE:
        // Any blend other than BLEND_BRUSH_LAYER switches to it. Switching back gives 0, not the
        // blend held before.
        p->blend = p->blend == BLEND_BRUSH_LAYER ? 0 : BLEND_BRUSH_LAYER;
        break;
    case ACTION_LINEAR_HACK:
        p->flags ^= BRF_LINEAR_HACK_V2;
        break;
    default:
        break;
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Colour

static void SetHue(float hue) { color_current[0] = hue; }

// The primary colour is held as hue in degrees, then saturation and lightness from 0 to 1. The
// value is therefore degrees for hue actions and percentage points for the others. Returns 1 when
// the id was a colour action.
static int PerformColor(int32_t id, int32_t value) {
    float *primary = color_current, *secondary = host_values.color_secondary;
    float v = (float)value;
    if (id >= ACTION_COLOR_LIGHTNESS_00 && id <= ACTION_COLOR_LIGHTNESS_100) {
        primary[2] = (float)Com_TypedTenths(id - ACTION_COLOR_LIGHTNESS_00, ACTION_COLOR_LIGHTNESS_100, 9) / 100.0f;
        return 1;
    }
    switch (id) {
    // Only the lightness is set, which makes the primary black and the secondary white. Hue and
    // saturation stay and show again once the lightness changes.
    case ACTION_COLOR_RESET:
        primary[2] = 0.0f;
        secondary[2] = 1.0f;
        return 1;
    case ACTION_COLOR_SWAP:
        for (int i = 0; i < 3; i++) {
            float t = primary[i];
            primary[i] = secondary[i];
            secondary[i] = t;
        }
        return 1;
    case ACTION_COLOR_COPY: {
        const float *rgb = Color_CurrentRgb();
        char16_t text[16];
        // Each channel is cut, not rounded, to a whole number: 0.5 becomes 127 and is written 7F.
        // The text is six digits with no leading #.
        MT_SnPrintfWide(text, 16, u"%.2X%.2X%.2X", (int)(rgb[0] * 255.0f), (int)(rgb[1] * 255.0f),
                        (int)(rgb[2] * 255.0f));
        Win_ClipboardSetText(text, 6);
        return 1;
    }
    case ACTION_COLOR_PASTE: {
        char16_t text[4200];
        // Puts a # in front for the parser, which suits the bare digits the copy action writes.
        MT_SnPrintfWide(text, 4200, u"#%s", Win_ClipboardGetText());
        float rgb[3];
        Color_ParseHexWide(rgb, text);
        Color_RgbToHsl(primary, rgb);
        return 1;
    }
    // From hue 200 a step of 50 stops at 240, and from 250 a step of 20 stops there too. At
    // exactly 240 nothing changes.
    case ACTION_COLOR_HUE_COOLER:
        // Cooler: toward blue, and no further.
        SetHue(primary[0] < 240.0f ? fminf(primary[0] + v, 240.0f) : fmaxf(primary[0] - v, 240.0f));
        return 1;
    // Moves away from blue toward red by the side the hue is already on: 300 climbs to at most
    // 360, 100 falls to at least 0. Exactly 240 goes down.
    case ACTION_COLOR_HUE_WARMER:
        SetHue(primary[0] > 240.0f ? fminf(primary[0] + v, 360.0f) : fmaxf(primary[0] - v, 0.0f));
        return 1;
    case ACTION_COLOR_HUE_ROTATE_180:
        // Wrapped, because adding half a turn can pass the end of the circle, as can the rotations
        // below.
        SetHue(Com_WrapAngle(primary[0] + 180.0f));
        return 1;
    case ACTION_COLOR_HUE_ROTATE_LEFT:
    case ACTION_COLOR_HUE_ROTATE_RIGHT:
        SetHue(Com_WrapAngle(primary[0] + (id == ACTION_COLOR_HUE_ROTATE_LEFT ? -v : v)));
        return 1;
    case ACTION_COLOR_SATURATION_DECREASE:
    case ACTION_COLOR_SATURATION_INCREASE:
        primary[1] = Clamp01(primary[1] + (id == ACTION_COLOR_SATURATION_DECREASE ? -v : v) / 100.0f);
        return 1;
    case ACTION_COLOR_LIGHTNESS_DECREASE:
    case ACTION_COLOR_LIGHTNESS_INCREASE:
        primary[2] = Clamp01(primary[2] + (id == ACTION_COLOR_LIGHTNESS_DECREASE ? -v : v) / 100.0f);
        return 1;
    default:
        return 0;
    }
}

void Com_PerformBrushOrColorAction(int32_t id, int32_t value, void *a, void *b) {
    // The brush actions are tried first, and the colour actions only if they decline the id.
    if (PerformBrush(id, value, a, b) || PerformColor(id, value)) {
        return;
    }
    if (id == ACTION_RESET_SHORTCUTS) {
        // The old shortcuts are freed before the defaults are loaded, and the file is written last
        // so that it holds the defaults. An open shortcuts panel is then closed, not refreshed.
        IN_FreeShortcuts();
        IN_LoadDefaultShortcuts();
        IN_SaveShortcutFile();
        if (Shell_IsPanelOpen(PANEL_SETTINGS_SHORTCUTS)) {
            Shell_ClosePanelById(PANEL_SETTINGS_SHORTCUTS);
        }
    }
}
