// Pop-up bubbles: a small box beside a column of rows (a tool bar, a page
// list) that points at one row with its hat and glides from row to row as
// its owner adds items. Bubbles take no input. The scratchpad's owners and
// the ribbon's try-out balloon reach bubbles through this header.
#pragma once

#include <stdint.h>

struct widget_t;
struct bubble_t;

struct bubble_item_t {
    bubble_item_t *next, *prev;
    bubble_t *bubble;
    widget_t *anchor;
    widget_t *holder;  // a child of the bubble widget; the owner puts the item's content into it
    int32_t anchor_serial;
};

struct bubble_t {
    bubble_t *next, *prev;
    widget_t *owner;
    widget_t *widget;
    int32_t mode;  // 0 jump, 1 glide, 2 glide with fading items, 3 glide with items scrolling along
    int32_t width, height;
    int32_t side;   // 3: left of the rows (hat on the right edge); else right of them
    int32_t gap;
    int32_t range;  // an item this far from its row has faded out and goes
    int32_t item_count;
    double target_y, current_y;  // the bubble's top, window pixels
    float opacity;
    float rate;  // per second; an owner closes the bubble with UI_BUBBLE_CLOSE_RATE
    bubble_item_t items;  // sentinel, newest first
};

#define UI_BUBBLE_OPEN_RATE 7.75f
#define UI_BUBBLE_CLOSE_RATE (-6.25f)

// The bubble list's sentinel, newest first.
extern bubble_t ui_bubbles;

bubble_t *UI_CreateBubble(widget_t *owner, int32_t side, int32_t width, int32_t height, int32_t range);
bubble_item_t *UI_AddBubbleItem(bubble_t *bubble, widget_t *anchor);
void UI_LayoutBubble(bubble_item_t *item, int32_t mode);
// Places each item's holder where its row is seen from the bubble's top: it
// scrolls along in mode 3 and fades with the distance in modes 2 and 3; an
// item a whole range away goes.
void UI_LayoutBubbleItems(bubble_t *bubble);
// The bubble top at which the bubble is centred on the item's row; 0 once
// the row's widget is gone.
double UI_BubbleItemY(const bubble_item_t *item);
// The owner's live bubble (not fading out), or null.
bubble_t *UI_FindBubble(widget_t *owner);
// The item anchored at that row, or null.
bubble_item_t *UI_FindBubbleItem(bubble_t *bubble, widget_t *anchor);
// The side of a bubble `width` pixels wide beside a column of rows: 3 (to
// its left) unless the column stands too close to the screen's left edge,
// 4 (to its right) then; for the left hand the right side first, where
// there is room.
int32_t UI_BubbleSide(widget_t *column, int32_t width);
// The owner lets it go: it fades out from where it is and then goes.
void UI_CloseBubble(bubble_t *bubble);
int32_t UI_BubbleProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_BubbleItemProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
// Forgets every bubble (the tree is going).
void UI_ForgetBubbles(void);
