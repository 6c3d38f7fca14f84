// The scroll bar and its companions, one for every scroller of the
// interface: lists, panels cut to the window, menus and the tool bar. A
// scroller keeps its own scroll position and room; these give the thumb's
// place and size, what a press, a drag and a wheel step make of the scroll,
// the arrows at a cut scroller's ends and the carry of a slow held scroll,
// so no two scrollers answer one press differently.
#pragma once

#include <stdint.h>

struct i_icon_t;
struct widget_t;

// A scroll bar's thumb for `visible` pixels of `content`, and its top for a
// scroll position; the scroll position a thumb dragged by `moved` pixels
// from `start_scroll` gives (not yet kept inside the content). Lists and
// every other scroller of the interface share them.
int32_t I_ThumbLength(int32_t visible, int32_t content);
int32_t I_ThumbPos(int32_t visible, int32_t content, int32_t scroll);
int32_t I_ThumbDragScroll(int32_t visible, int32_t content, int32_t start_scroll, int32_t moved);
// What a wheel step of `delta` scrolls the scroller that asks first (the
// innermost one under the pointer), in pixels down its content; 0 for
// every scroller around it, which the step no longer concerns.
int32_t I_WheelScroll(int32_t delta);
// The arrow at one end (0 top, 1 bottom) of a scroller cut to its room: an
// icon across its parent that sends `command_id` to `target` when pressed
// (p = the arrow); the caller places its top and bottom.
i_icon_t *I_CreateScrollArrow(widget_t *parent, int32_t end, widget_t *target, int32_t command_id);
// The whole pixels of a scroll that moves `step` pixels a frame, often less
// than one: the rest waits in `carry` for the next frame, and a stop (a step
// of 0) drops it.
int32_t I_TakeWholePixels(float *carry, float step);
// The scroll position after a press at `y` (from the bar's top) in a scroll
// bar: a press beside the thumb jumps there, centring the thumb on the
// press; a press on the thumb keeps the scroll for the drag that follows.
int32_t I_ScrollBarPress(int32_t visible, int32_t content, int32_t scroll, int32_t y);
// Draws the thumb in a bar `width` pixels wide whose left edge is at `x`.
void I_PaintScrollThumb(int32_t x, int32_t width, int32_t visible, int32_t content, int32_t scroll);
