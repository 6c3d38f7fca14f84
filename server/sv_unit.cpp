// Document units (pixels, inches, millimetres, centimetres) and conversions
// between them at the document's resolution.
#include "server/sv_unit.h"

#include <math.h>

#include "server/sv_local.h"
#include "utilities/math.h"
#include "utilities/print.h"
#include "utilities/mt_variable.h"

// The units' short names as the interface writes them after a number.
const char16_t *textUnitPX = u"px";
const char16_t *textUnitIN = u"in";
const char16_t *textUnitMM = u"mm";
const char16_t *textUnitCM = u"cm";
const char16_t *textUnknownUnit = u"Unknown unit %i";

int SV_IsValidUnit(int32_t unit) { return unit >= UNIT_PIXEL && unit <= UNIT_CENTIMETER; }

// A resolution read from a document is clamped to 1..9600 there; a zero that
// slips through here must not turn every length into infinity.
static double SafeResolution(int32_t resolution) { return resolution < 1 ? 1.0 : (double)resolution; }

static double ToPixels(double value, int32_t unit, double resolution) {
    switch (unit) {
    case UNIT_PIXEL:
        return value;
    case UNIT_INCH:
        return value * resolution;
    case UNIT_MILLIMETER:
        return value * resolution / 25.4;
    case UNIT_CENTIMETER:
        return value * resolution / 2.54;
    }
    return value;
}

static double FromPixels(double value, int32_t unit, double resolution, int32_t flags) {
    switch (unit) {
    case UNIT_PIXEL:
        return (flags & SV_UNIT_UNROUNDED) ? value : Math_Round(value);
    case UNIT_INCH:
        return value / resolution;
    case UNIT_MILLIMETER:
        return value / resolution * 25.4;
    case UNIT_CENTIMETER:
        return value / resolution * 2.54;
    }
    return value;
}

double SV_ConvertUnit(double value, int32_t from_unit, int32_t resolution, int32_t to_unit, int32_t flags) {
    // Units come from documents and console lines: an unknown one leaves the
    // value as it is instead of stopping the program.
    if (!SV_IsValidUnit(from_unit) || !SV_IsValidUnit(to_unit)) {
        return value;
    }
    double dpi = SafeResolution(resolution);
    return FromPixels(ToPixels(value, from_unit, dpi), to_unit, dpi, flags);
}

double SV_UnitToPixels(const snapshot_t *snapshot, double value) {
    return SV_ConvertUnit(value, snapshot->unit, snapshot->resolution, UNIT_PIXEL, SV_UNIT_UNROUNDED);
}

double SV_PixelsToUnit(const snapshot_t *snapshot, double value) {
    return SV_ConvertUnit(value, UNIT_PIXEL, snapshot->resolution, snapshot->unit, 0);
}

const char16_t *SV_UnitFormat(int32_t unit, int32_t resolution) {
    switch (unit) {
    case UNIT_INCH:
        return resolution <= 96 ? u"%.2f" : resolution <= 600 ? u"%.3f" : u"%.4f";
    case UNIT_MILLIMETER:
        return resolution <= 300 ? u"%.1f" : resolution <= 1200 ? u"%.2f" : u"%.3f";
    case UNIT_CENTIMETER:
        return resolution <= 300 ? u"%.2f" : resolution <= 1200 ? u"%.3f" : u"%.4f";
    }
    return u"%.0f";
}

const char16_t *SV_UnitName(int32_t unit) {
    switch (unit) {
    case UNIT_PIXEL:
        return textUnitPX;
    case UNIT_INCH:
        return textUnitIN;
    case UNIT_MILLIMETER:
        return textUnitMM;
    case UNIT_CENTIMETER:
        return textUnitCM;
    }
    return u"";
}

int SV_SetUnit(int32_t, int32_t unit) {
    if (!SV_IsValidUnit(unit)) {
        Print_ErrorWide(textUnknownUnit, unit);
        return ERR_UNEXPECTED_TOKEN;
    }
    snapshot_t *snapshot = sv_current_snapshot;
    if (snapshot == nullptr || snapshot->unit == unit) {
        return 0;
    }
    // A pixel document shows whole pixels: its grid and guides sit on them.
    if (unit == UNIT_PIXEL) {
        snapshot->gridSize = Math_Round(snapshot->gridSize);
        for (guide_t *guide = snapshot->guides; guide != nullptr; guide = guide->next) {
            guide->position = Math_Round(guide->position);
        }
    }
    snapshot->unit = unit;
    SV_MarkDirty(&snapshot->header);
    MT_SetVariableInt64("last_unit", unit);
    return 0;
}
