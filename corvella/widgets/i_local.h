// What the item kinds share among themselves.
#pragma once

#include "corvella/widgets/metric.h"
#include "corvella/widgets/wg_extern.h"
#include "corvella/widgets/wg_local.h"

// A colour of the renderer from "#RRGGBB".
r_color_t I_HexColor(const char *hex);
// The record of an item's widget; a null widget or one without a record is
// reported (wg_alloc lines 41 and 42).
#define I_DATA(type, widget) ((type *)WG_GetData(widget))
// Copies at most room - 1 units and a terminator, never cutting a
// surrogate pair in half.
void I_CopyText(char16_t *out, int32_t room, const char16_t *text);
// A vertical gradient background from "#RRGGBB" at the top to the one at
// the bottom, at once (no blending toward it), and the background on.
void I_SetGradient(widget_t *widget, const char *top, const char *bottom);
