// The update code's modal dialogs: a frame over a dimmed backdrop with a
// title band, a close button and a content area the caller fills; and the
// dialog that edits the network proxy (the setting "proxy").
#pragma once

#include <stdint.h>

struct widget_t;
struct i_text_t;

enum { DT_OPENING = 1, DT_CLOSING = 2 };
// Commands the dialog's content widget receives.
enum { DT_CMD_CLOSE = 1001, DT_CMD_SAVE = 1002 };

struct dt_dialog_t {
    dt_dialog_t *next;  // in the open-dialog list, from creation until the widget goes
    dt_dialog_t *prev;
    widget_t *widget;   // the frame
    i_text_t *title;
    widget_t *content;
    int32_t title_band;  // the title band's height and the 2-pixel rule under it
    float shown;         // the displayed opening after easing, 0..1
    float progress;      // the animation's linear progress, 0..1
    int32_t state;       // DT_OPENING or DT_CLOSING
    int32_t slide;       // pixels below its place it rises from and sinks to; negative: above
    int32_t delay;       // ms before the animation moves
    int32_t width;
};

// A new current dialog (any current one is dismissed), with its title item
// and its content widget.
dt_dialog_t *DT_CreateDialog(i_text_t **out_title, widget_t **out_content);
void DT_AddDialogCloseButton(dt_dialog_t *dialog);
void DT_SetDialogHeight(dt_dialog_t *dialog, int32_t content_height);
// Widens the dialog to the widest of the null-terminated texts plus a margin.
void DT_FitDialogWidth(dt_dialog_t *dialog, const char16_t *const *texts);
// Starts closing: it stops taking input and stops being the current dialog.
void DT_DismissDialog(dt_dialog_t *dialog, int32_t slide, int32_t delay);
int32_t DT_DialogProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t DT_DialogBackdropProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t DT_CountOpenDialogs(void);
dt_dialog_t *DT_CurrentDialog(void);
// The widget tree is going: the module returns to its start state.
void DT_ForgetDialogs(void);

// One think step of the dialog's animation and place: advances the
// progress by ms (at most 32 counted), and gives the frame's left and top
// edges in a layer of that size above an input pane of that height.
void DT_DialogThink(dt_dialog_t *dialog, int32_t ms, int32_t layer_width, int32_t layer_height, int32_t frame_width,
                    int32_t frame_height, int32_t pane_height, int32_t *out_x, int32_t *out_y);

// The proxy dialog; `done` (or null) runs after Save or close.
void DT_OpenProxyDialog(void (*done)(void));
int32_t DT_ProxyDialogProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
