// The document's grid: its size, offset and visibility, kept in the snapshot.
#include "server/sv_grid.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "server/sv_local.h"
#include "server/sv_unit.h"
#include "utilities/color.h"
#include "utilities/math.h"
#include "utilities/print.h"
#include "win/win_misc.h"
#include "utilities/mt_variable.h"

// What a command refused is told in the person's words.
const char16_t *textInvalidGridSize = u"Invalid grid size";
const char16_t *textUnknownGuideType = u"Unknown guide type %i";
const char16_t *textInvalidGuidePosition = u"Invalid guide position";
const char16_t *textInvalidSymmetryLine = u"Invalid symmetry line";
const char16_t *textInvalidBackgroundColor = u"Invalid background colour";
const char16_t *textNoBackgroundLayer = u"The document has no background layer";
const char16_t *textMustSelectLayer = u"You must have a layer selected";

// For changes that go straight into the snapshot without SV_BeginChange.
static void Touch(snapshot_t *snapshot) {
    snapshot->header.access_time = sv.frame_clock;
    SV_MarkDirty(&snapshot->header);
}

// ---------------------------------------------------------------------------
// Grid

void SV_RememberGrid(const snapshot_t *snapshot) {
    // Stores the grid as settings for TakeRememberedGrid. The size is kept in pixels, as in the
    // snapshot, which is why the unit is stored with it.
    MT_SetVariableInt64("last_grid_unit", snapshot->unit);
    MT_SetVariableInt64("last_grid_show", snapshot->gridShow);
    MT_SetVariableInt64("last_grid_style", snapshot->gridStyle);
    MT_SetVariableInt64("last_grid_subdiv", snapshot->gridSubdiv);
    MT_SetVariableFloat("last_grid_size", (float)snapshot->gridSize);
}

void SV_GridDefaults(snapshot_t *snapshot) {
    snapshot->gridStyle = GRID_LINES;
    snapshot->gridSubdiv = 10;
    // A resolution below 1 counts as 1, so the inch and metric grids never get a size of zero.
    double dpi = snapshot->resolution < 1 ? 1.0 : (double)snapshot->resolution;
    switch (snapshot->unit) {
    case UNIT_INCH:
        snapshot->gridSize = dpi;
        break;
    case UNIT_MILLIMETER:
    case UNIT_CENTIMETER:
        // Both metric units start with a grid of one centimetre: at 300 dots per inch that is 300
        // / 2.54, about 118.1 pixels.
        snapshot->gridSize = dpi / 2.54;
        break;
    default:
        // The reader refuses unknown units, so anything else is a pixel grid.
        snapshot->gridSize = SV_IsLargeInterface() ? 200 : 100;
        break;
    }
}

// The remembered grid comes from the settings file, which anybody can edit:
// a grid that cannot be drawn falls back to the defaults.
static int TakeRememberedGrid(snapshot_t *snapshot) {
    // A grid remembered under another unit is not taken over, as its pixel size was chosen for
    // that unit.
    if (!MT_VariableExists("last_grid_unit") || MT_GetVariableInt("last_grid_unit") != snapshot->unit) {
        return 0;
    }
    int32_t style = MT_GetVariableInt("last_grid_style");
    int32_t subdiv = MT_GetVariableInt("last_grid_subdiv");
    double size = MT_GetVariableFloat("last_grid_size");
    // The isfinite test is needed beside the lower limit, because a NaN compares false with 0.1
    // and would get through.
    if (style < GRID_LINES || style > GRID_LINES_HORZ || subdiv < 1 || !isfinite(size) || size < 0.1) {
        return 0;
    }
    // The snapshot is written only after every check has passed, so a return of 0 leaves it
    // untouched for SV_GridDefaults.
    snapshot->gridStyle = style;
    snapshot->gridSubdiv = subdiv;
    snapshot->gridSize = size;
    return 1;
}

// The first time a grid is shown it gets the remembered settings or else the defaults. gridInit
// then keeps later calls from overwriting what the user has set.
void SV_ShowGrid(snapshot_t *snapshot, int32_t show) {
    snapshot->gridShow = show;
    if (show && !snapshot->gridInit) {
        if (!TakeRememberedGrid(snapshot)) {
            SV_GridDefaults(snapshot);
        }
        snapshot->gridInit = 1;
    }
    Touch(snapshot);
    // Comes after the set-up above, so that the values stored are the ones now in use.
    SV_RememberGrid(snapshot);
}

// Takes the size in the document's unit and stores it in pixels. A size that is too small, zero or
// negative is raised to the smallest allowed; only one that is not finite is an error.
int SV_SetGridSize(double size) {
    snapshot_t *snapshot = sv_current_snapshot;
    if (snapshot == nullptr) {
        return 0;
    }
    if (!isfinite(size)) {
        Print_ErrorWide(textInvalidGridSize);
        return ERR_UNEXPECTED_TOKEN;
    }
    double pixels = SV_UnitToPixels(snapshot, size);
    // The smallest grid is one pixel, one millimetre, or a tenth of an inch or centimetre,
    // depending on the unit.
    double smallest = 1;
    switch (snapshot->unit) {
    case UNIT_MILLIMETER:
        smallest = SV_UnitToPixels(snapshot, 1.0);
        break;
    case UNIT_INCH:
    case UNIT_CENTIMETER:
        smallest = SV_UnitToPixels(snapshot, 0.1);
        break;
    }
    // In centimetres at 254 dots per inch the smallest is 0.1 cm, or 10 pixels, so a request for
    // 0.05 cm is stored as 10.
    snapshot->gridSize = pixels < smallest ? smallest : pixels;
    Touch(snapshot);
    SV_RememberGrid(snapshot);
    return 0;
}

double SV_GetGridSize(void) {
    const snapshot_t *snapshot = sv_current_snapshot;
    if (snapshot == nullptr) {
        return 0;
    }
    // The way back from SV_SetGridSize, unrounded so that the stored size is not altered by being
    // shown.
    return SV_ConvertUnit(snapshot->gridSize, UNIT_PIXEL, snapshot->resolution, snapshot->unit, SV_UNIT_UNROUNDED);
}

// How far the frame's edge lies past the last grid line before it on the given axis, in pixels.
// Without a snapshot or a set frame it is 0.
static double GridOffset(int axis) {
    const snapshot_t *snapshot = sv_current_snapshot;
    if (snapshot == nullptr || !snapshot->frameSet) {
        return 0;
    }
    double size = snapshot->gridSize;
    double cells = snapshot->frameMins[axis] / size;
    // floor rounds down for negative edges too, so the offset does not go negative: with an edge
    // at -30 and a size of 100, -0.3 - (-1) = 0.7 gives 70.
    double offset = (cells - floor(cells)) * size;
    // A grid size of 0 leads to infinity minus infinity or 0 / 0, both NaN, and is answered with
    // 0.
    return isnan(offset) ? 0 : offset;
}

double SV_GridOffsetX(void) { return GridOffset(0); }
double SV_GridOffsetY(void) { return GridOffset(1); }

// ---------------------------------------------------------------------------
// Guides

guide_t *SV_AddGuide(snapshot_t *snapshot, int32_t type, double position) {
    // Type and position are checked before the record is allocated, so a refusal leaves nothing to
    // free.
    if (type != GUIDE_VERTICAL && type != GUIDE_HORIZONTAL) {
        Print_ErrorWide(textUnknownGuideType, type);
        return nullptr;
    }
    if (!isfinite(position)) {
        Print_ErrorWide(textInvalidGuidePosition);
        return nullptr;
    }
    guide_t *guide = SV_AllocGuide();
    guide->snapshot = snapshot;
    // Guides of a pixel document sit on whole pixels; in other units the fraction is kept.
    guide->position = snapshot->unit == UNIT_PIXEL ? Math_Round(position) : position;
    guide->serial = sv.guide_serial++;
    guide->type = type;
    // Walks to the last guide so that the new one goes to the end and the list keeps the order of
    // adding. In an empty list last stays null and the guide becomes the head.
    guide_t *last = snapshot->guides;
    while (last != nullptr && last->next != nullptr) {
        last = last->next;
    }
    guide->prev = last;
    if (last == nullptr) {
        snapshot->guides = guide;
    } else {
        last->next = guide;
    }
    SV_MarkDirty(&snapshot->header);
    return guide;
}

// Positions are stored in document pixels but reported from the frame's edge, in the document's
// unit. A vertical guide at 250 with the frame starting at x 100 is reported as 150 pixels,
// converted.
double SV_GuidePosition(const guide_t *guide) {
    const snapshot_t *snapshot = guide->snapshot;
    double position = guide->position;
    if (snapshot->frameSet) {
        position -= snapshot->frameMins[guide->type == GUIDE_VERTICAL ? 0 : 1];
    }
    return SV_PixelsToUnit(snapshot, position);
}

// Takes the guide out of its list and frees the record, so the caller's pointer is dead
// afterwards. A guide without a predecessor is the head, and the snapshot must then point to the
// next one.
static void Unlink(guide_t *guide) {
    snapshot_t *snapshot = guide->snapshot;
    if (guide->prev != nullptr) {
        guide->prev->next = guide->next;
    } else {
        snapshot->guides = guide->next;
    }
    if (guide->next != nullptr) {
        guide->next->prev = guide->prev;
    }
    guide->prev = nullptr;
    guide->snapshot = nullptr;
    SV_FreeGuideRecord(guide);
}

void SV_RemoveGuide(guide_t *guide) {
    // Must come first: Unlink clears guide->snapshot and frees the guide.
    SV_MarkDirty(&guide->snapshot->header);
    Unlink(guide);
}

void SV_ClearGuides(snapshot_t *snapshot) {
    SV_MarkDirty(&snapshot->header);
    // Each Unlink moves the head on to the next guide, so the loop ends with an empty list.
    while (snapshot->guides != nullptr) {
        Unlink(snapshot->guides);
    }
}

// ---------------------------------------------------------------------------
// Symmetry line

// Half the length of a fresh line: 200 screen pixels of the focused view.
static float ScreenLength(void) { return 200.0f * exp2f(sv.view_zoom); }

// Places a vertical line centred on the view position. At zoom 0 each half is 200 document units,
// at zoom 1 it is 400. symmetrySet is left alone.
void SV_ResetSymmetryLine(snapshot_t *snapshot) {
    float half = ScreenLength();
    snapshot->symmetryPoint1[0] = sv.view_position[0];
    snapshot->symmetryPoint1[1] = sv.view_position[1] + half;
    snapshot->symmetryPoint2[0] = sv.view_position[0];
    snapshot->symmetryPoint2[1] = sv.view_position[1] - half;
}

void SV_ShowSymmetryLine(int32_t show) {
    snapshot_t *snapshot = SV_BeginChange(show ? textSnapshotShowSymmetryLine : textSnapshotHideSymmetryLine, "__symmetry_active", 0);
    if (snapshot == nullptr) {
        return;
    }
    snapshot->symmetryShown = show;
    SV_MarkDirty(&snapshot->header);
    // Only a move sets symmetrySet in these functions, so a line that was never moved is placed
    // afresh in the current view each time it is shown.
    if (show && !snapshot->symmetrySet) {
        SV_ResetSymmetryLine(snapshot);
    }
}

int SV_MoveSymmetryLine(float x1, float y1, float x2, float y2) {
    if (!isfinite(x1) || !isfinite(y1) || !isfinite(x2) || !isfinite(y2)) {
        Print_ErrorWide(textInvalidSymmetryLine);
        return ERR_UNEXPECTED_TOKEN;
    }
    // With no snapshot or a hidden line the move is ignored and still returns 0, before a history
    // step is begun.
    if (sv_current_snapshot == nullptr || !sv_current_snapshot->symmetryShown) {
        return 0;
    }
    // One key for every move: a drag makes one history step.
    snapshot_t *snapshot = SV_BeginChange(textSnapshotMoveSymmetryLine, "__symmetry_point", 0);
    if (snapshot == nullptr) {
        return 0;
    }
    // Two equal points would give the line no direction, so the second is shifted along y, by 200
    // at zoom 0.
    if (x1 == x2 && y1 == y2) {
        y2 = y1 + ScreenLength();
    }
    snapshot->symmetryPoint1[0] = x1;
    snapshot->symmetryPoint1[1] = y1;
    snapshot->symmetryPoint2[0] = x2;
    snapshot->symmetryPoint2[1] = y2;
    snapshot->symmetryShown = 1;
    snapshot->symmetrySet = 1;
    SV_MarkDirty(&snapshot->header);
    return 0;
}

// ---------------------------------------------------------------------------
// Background colour

static float Clamp01(float value) { return value < 0 ? 0 : value > 1 ? 1 : value; }

// The background colour a new document starts with.
static void RememberBackground(const float hsv[3]) {
    // Three numbers separated by spaces, with six significant digits: 210, 0.5 and 1 become "210
    // 0.5 1".
    char text[96];
    snprintf(text, sizeof(text), "%.6g %.6g %.6g", (double)hsv[0], (double)hsv[1], (double)hsv[2]);
    MT_SetVariableString("last_background_v2", text);
}

// Changes the given snapshot directly. All checks come before the first write, so an error leaves
// the colour as it was.
int SV_SetBackgroundColor(snapshot_t *snapshot, float hue, float saturation, float value) {
    if (!isfinite(hue) || !isfinite(saturation) || !isfinite(value) || hue > 360) {
        Print_ErrorWide(textInvalidBackgroundColor);
        return ERR_UNEXPECTED_TOKEN;
    }
    int32_t count = snapshot->layerCount;
    // The last entry of layerOrder is the bottom layer, and it must carry the background flag for
    // the colour to apply.
    const layer_t *bottom = count > 0 ? SV_GetLayerById(snapshot, snapshot->layerOrder[count - 1]) : nullptr;
    if (bottom == nullptr || !(bottom->flags & LAYER_BACKGROUND)) {
        Print_ErrorWide(textNoBackgroundLayer);
        return ERR_UNKNOWN;
    }
    // Saturation and value outside 0..1 are clamped rather than refused, unlike a hue above 360.
    float hsv[3] = {hue, Clamp01(saturation), Clamp01(value)};
    float rgb[3];
    Color_HsvToRgb(rgb, hsv);
    for (int i = 0; i < 3; i++) {
        snapshot->backgroundHsv[i] = hsv[i];
        // Fixed point with 16384 as one, the scale the tile converters use; the fraction is cut
        // off, so 0.5 becomes 8192.
        snapshot->clearColor[i] = (int16_t)(Clamp01(rgb[i]) * 16384);
    }
    snapshot->clearColor[3] = 16384;
    SV_MarkDirty(&snapshot->header);
    RememberBackground(hsv);
    // The composed tiles in the atlas were made with the old colour and have to be made again.
    SV_AtlasInvalidateComposite();
    return 0;
}

// Keeps the remembered colour in step when another snapshot takes over. It writes only when both
// snapshots exist, differ and have different colours.
void SV_FollowBackground(const snapshot_t *from, const snapshot_t *to) {
    if (from != nullptr && to != nullptr && from != to &&
        memcmp(from->backgroundHsv, to->backgroundHsv, sizeof(to->backgroundHsv)) != 0) {
        RememberBackground(to->backgroundHsv);
    }
}

// ---------------------------------------------------------------------------

int SV_NoLayerSelected(void) {
    const snapshot_t *snapshot = sv_current_snapshot;
    if (snapshot != nullptr) {
        for (int32_t i = 0; i < snapshot->layerCount; i++) {
            const layer_t *layer = SV_GetLayerById(snapshot, snapshot->layerOrder[i]);
            if (layer != nullptr && (layer->flags & LAYER_SELECTED)) {
                return 0;
            }
        }
    }
    Print_ErrorWide(textMustSelectLayer);
    return 1;
}
