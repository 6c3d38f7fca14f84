// What the toolkit's modules share among themselves and nobody else needs.
#pragma once

#include "corvella/widgets/wg_public.h"

// The toolkit's assertion reports name the toolkit's own source and line
// ("Assert fail in %s @ %i", "Found a bug at %s @ %i"); when the report
// hook asks to stop, the program stops here.
void WG_AssertFail(const char *source, int line);
void WG_ReportBug(const char *source, int line);

// Appends a new child to its parent's child array, growing it as needed.
void WG_AddChild(widget_t *widget);
// Destroys a subtree without unlinking it from its parent.
void WG_DestroyTree(widget_t *widget);
// Returns one record to the free list; no slot of the state refers to it
// afterwards.
void WG_Free(widget_t *widget);

// The serial the next widget made gets: every widget that exists now has a
// lower one.
int32_t WG_NextSerial(void);

// 1 when `ancestor` is the widget itself or one of its ancestors.
int WG_IsWithin(const widget_t *widget, const widget_t *ancestor);

// The default painters of the look steps (glow, shadow, outline, frame,
// header, background, overlay), in the coordinates of the step's box.
void WG_PaintDefault(widget_t *widget, int32_t message);

// The side of a pooled render target for a widget's outer side: the side
// plus the off-screen margin on both ends, at least 256, as the next power
// of two up to 4096; beyond 4096 (on a device that does not demand powers
// of two) the monitor's side plus the margins when that is larger.
int32_t WG_OffscreenSide(int32_t outer, int32_t monitor, int32_t pow2_only);
// Frees the pooled render targets; called before the renderer shuts down.
void WG_ShutdownOffscreen(void);
// Empties the input queue and the touch list into their free lists and puts
// the pump back to its start state.
void WG_ShutdownInput(void);
// The begin, move or end message of a gesture of one to five fingers, from
// the one-finger message of that kind; MSG_NONE for other counts.
int32_t WG_TouchMessage(int32_t fingers, int32_t one_finger_message);
