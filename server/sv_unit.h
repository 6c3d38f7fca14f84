// Measuring units of a document: conversions between the document's unit and
// canvas pixels, and how the interface prints lengths.
#pragma once

#include <stdint.h>

struct snapshot_t;

// Flag of SV_ConvertUnit: keep a pixel result unrounded.
#define SV_UNIT_UNROUNDED 1

// 0, or ERR_UNEXPECTED_TOKEN for an unknown unit (refused with an error).
int SV_SetUnit(int32_t ignored, int32_t unit);
// An unknown unit passes the value through unchanged.
double SV_ConvertUnit(double value, int32_t from_unit, int32_t resolution, int32_t to_unit, int32_t flags);
double SV_UnitToPixels(const snapshot_t *snapshot, double value);
double SV_PixelsToUnit(const snapshot_t *snapshot, double value);
const char16_t *SV_UnitFormat(int32_t unit, int32_t resolution);
// The unit's short name in the interface language ("px", "in", "mm", "cm"),
// "" for another unit.
const char16_t *SV_UnitName(int32_t unit);
extern const char16_t *textUnitPX;
extern const char16_t *textUnitIN;
extern const char16_t *textUnitMM;
extern const char16_t *textUnitCM;
// 1 for the four units the engine knows.
int SV_IsValidUnit(int32_t unit);
