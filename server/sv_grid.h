// Canvas settings that live in each snapshot and follow undo and redo: the
// grid, the guides, the symmetry line and the background colour, plus the
// common refusal of commands that need a selected layer.
#pragma once

#include <stdint.h>

struct guide_t;
struct snapshot_t;

// Grid
void SV_GridDefaults(snapshot_t *snapshot);
void SV_ShowGrid(snapshot_t *snapshot, int32_t show);
// Keeps the snapshot's grid as the one new documents of its unit start with.
void SV_RememberGrid(const snapshot_t *snapshot);
// 0, or ERR_UNEXPECTED_TOKEN for a size that is not a finite number.
int SV_SetGridSize(double size);
double SV_GetGridSize(void);
double SV_GridOffsetX(void);
double SV_GridOffsetY(void);

// Guides. SV_AddGuide refuses (null, with an error printed) an unknown type or
// a position that is not a finite number.
guide_t *SV_AddGuide(snapshot_t *snapshot, int32_t type, double position);
double SV_GuidePosition(const guide_t *guide);
void SV_RemoveGuide(guide_t *guide);
void SV_ClearGuides(snapshot_t *snapshot);

// Symmetry line. SV_MoveSymmetryLine returns ERR_UNEXPECTED_TOKEN for points
// that are not finite numbers, else 0.
void SV_ShowSymmetryLine(int32_t show);
int SV_MoveSymmetryLine(float x1, float y1, float x2, float y2);
void SV_ResetSymmetryLine(snapshot_t *snapshot);

// Background colour: hue in degrees, saturation and value 0..1. 0, or
// ERR_UNEXPECTED_TOKEN for a colour that is not finite or a hue above 360,
// or ERR_UNKNOWN when the snapshot has no background layer.
int SV_SetBackgroundColor(snapshot_t *snapshot, float hue, float saturation, float value);
// The current state moved from `from` to `to` (undo, redo, a jump in the
// history, a rolled-back transaction): when its background colour changed,
// the colour new documents start with follows, so it never comes from a
// change that was taken back.
void SV_FollowBackground(const snapshot_t *from, const snapshot_t *to);

// 1 (and "<ERROR>You must have a layer selected" printed) when no layer of
// the current snapshot is selected.
int SV_NoLayerSelected(void);
