// The small modal dialogs of the update code: a frame centred over a dimmed
// backdrop that rises into place while it fades in and sinks away while it
// fades out, and the dialog that edits the network proxy.
//
// What must never happen: two current dialogs, or a dialog record used after
// its widget is gone. At most one dialog is current; opening another
// dismisses it, and a record leaves the open list only in its widget's
// destroy message, so the backdrop never counts a dialog that no longer
// exists. The proxy is stored as typed, trimmed of spaces: user names,
// passwords and paths in a proxy address are case-sensitive.
#include "corvella/app/com_dialog.h"

#include <string.h>

#include "corvella/app/com_shell.h"
#include "corvella/render/r_public.h"
#include "corvella/render/r_text.h"
#include "corvella/widgets/i_field.h"
#include "corvella/widgets/i_public.h"
#include "corvella/widgets/metric.h"
#include "corvella/widgets/wg_public.h"
#include "utilities/spin.h"
#include "utilities/stringz.h"
#include "utilities/mt_system.h"
#include "utilities/mt_variable.h"
#include "win/win_keys.h"

// Builds a modal dialog's frame, title and content, and runs it through widget messages.
// DT_CreateDialog links the record into a ring and makes it current, and its caller then gives the
// content a handler and sets the height and width. Each think message passes its milliseconds to
// DT_DialogThink, which turns them into progress and position, while the backdrop reads the same
// ring for its glow. Keys and the close button send commands to the content, whose handler is
// expected to call DT_DismissDialog; later thinks play the fade and then request the widget's
// destruction.
const char16_t *textDesktopChangeProxyServer = u"Change proxy server";
const char16_t *textDesktopHost = u"Host";
const char16_t *textDesktopSave = u"Save";
const char16_t *textDesktopSaved = u"Saved";
const char16_t *textDesktopFormatSchemeAddressPort = u"Format: [scheme]://[address]:[port]";
const char16_t *textDesktopExampleHttps19216801 = u"Example: https://192.168.0.1:1080";
const char16_t *textDesktopLeaveEmptyForNoProxy = u"Leave empty for no proxy";

// Used unscaled, unlike the sizes below, which go through Scale before use.
#define DT_SLIDE 35
#define DT_MIN_WIDTH 200
#define DT_WIDTH_MARGIN 80
#define DT_TITLE_BAND 60
#define DT_TEXT_MARGIN 20
#define DT_CLOSE_SIZE 30

// Ring sentinel, not a dialog: an empty list points at itself, so linking and unlinking need no
// null tests.
static dt_dialog_t dt_open = {&dt_open, &dt_open};
// Null when no dialog is open or the remaining ones are closing; a closing dialog stays in the
// ring but is no longer current.
static dt_dialog_t *dt_current;
static widget_t *dt_backdrop;

static int32_t Scale(int32_t value) { return Metric_Scale(value, win_scale_level); }

// DT_DialogProc tests the result for null, since the frame gets its handler before I_AttachData
// gives it a record.
static dt_dialog_t *Dialog(widget_t *frame) { return frame ? (dt_dialog_t *)frame->private_data : nullptr; }

static widget_t *Layer(void) { return WG_GetRoot(); }

// Dialogs still fading out count too, as they stay linked until MSG_DESTROY.
int32_t DT_CountOpenDialogs(void) {
    int32_t n = 0;
    for (dt_dialog_t *d = dt_open.next; d != &dt_open; d = d->next) {
        n++;
    }
    return n;
}

dt_dialog_t *DT_CurrentDialog(void) { return dt_current; }

// Only marks the dialog; DT_DialogProc plays the fade from the current progress and ends the
// widget. The record therefore stays valid after this call, until the destroy message. With shown
// at 1 the slide term is zero, so a new slide direction causes no jump.
void DT_DismissDialog(dt_dialog_t *dialog, int32_t slide, int32_t delay) {
    dialog->state = DT_CLOSING;
    dialog->slide = slide;
    dialog->delay = delay;
    dialog->widget->interactive = 0;
    if (dt_current == dialog) {
        dt_current = nullptr;
    }
}

/*
==============================================================================
Backdrop
==============================================================================
*/

int32_t DT_DialogBackdropProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    if (message == MSG_THINK) {
        int32_t open = DT_CountOpenDialogs();
        if (open > 0) {
            widget->flags |= WG_FLAG_GLOW;
        } else {
            widget->flags &= ~(uint32_t)WG_FLAG_GLOW;
        }
        // A lone dialog drives the dimming with its own fade. With two or more it stays full, so
        // replacing a dialog does not flash the window bright: an old one needs about 250 ms to
        // fade from full, by when the new one's progress is 0.875 and its shown value 0.98.
        widget->glow = open == 1 ? dt_open.next->shown : open > 1 ? 1.0f : 0.0f;
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

// The backdrop lives as long as the widget tree; it is made with the
// first dialog, since nothing shows it before.
static void EnsureBackdrop(widget_t *layer) {
    // This reads through the old pointer, so DT_ForgetDialogs must have cleared it if the widget
    // tree went away.
    if (dt_backdrop && dt_backdrop->parent == layer && dt_backdrop->serial) {
        return;
    }
    dt_backdrop = WG_Create(layer, "dt_ui:150");
    dt_backdrop->handler = DT_DialogBackdropProc;
    dt_backdrop->hit_testable = 0;
    WG_SetLeft(dt_backdrop, WG_EDGE_LEFT, 0);
    WG_SetRight(dt_backdrop, WG_EDGE_RIGHT, 0);
    WG_SetTop(dt_backdrop, WG_EDGE_TOP, 0);
    WG_SetBottom(dt_backdrop, WG_EDGE_BOTTOM, 0);
    WG_Send(dt_backdrop, MSG_THINK, 0, 0, nullptr);
    WG_RaiseToTop(dt_backdrop);
}

// The ring is not reset here; records unlink themselves as their frames receive MSG_DESTROY.
void DT_ForgetDialogs(void) {
    dt_backdrop = nullptr;
    dt_current = nullptr;
}

/*
==============================================================================
Frame
==============================================================================
*/

void DT_DialogThink(dt_dialog_t *d, int32_t ms, int32_t layer_width, int32_t layer_height, int32_t frame_width,
                    int32_t frame_height, int32_t pane_height, int32_t *out_x, int32_t *out_y) {
    // Holds during the delay, when progress stands still. The delay must drop below zero before
    // anything moves: 675 ms in steps of 16 ends on the 43rd think, at -13.
    d->shown = d->progress;
    d->delay -= ms;
    if (d->delay < 0) {
        // The cap keeps a long stall from skipping the animation: one step opens by at most 0.112,
        // so opening takes at least nine thinks.
        float dt = (float)(ms < 32 ? ms : 32) / 1000.0f;
        if (d->state == DT_OPENING) {
            d->progress = d->progress + 3.5f * dt > 1.0f ? 1.0f : d->progress + 3.5f * dt;
            // Eases out: progress 0.5 shows 0.75. With a slide of 35 and a resting top of 100, the
            // frame's top is then 135 - 26.25, cut to 108.
            d->shown = d->progress * (2.0f - d->progress);
        } else {
            d->progress = d->progress - 4.0f * dt < 0.0f ? 0.0f : d->progress - 4.0f * dt;
            d->shown = d->progress;
        }
    }
    int32_t x = layer_width / 2 - frame_width / 2;
    int32_t y = layer_height / 2 - frame_height / 2;
    x = x < 0 ? 0 : x;
    y = y < 0 ? 0 : y;
    // Above an on-screen keyboard, but never above the layer's top.
    if (y + frame_height > layer_height - pane_height) {
        // With a layer 600 high, a frame of 200 and a pane of 300, the centred top of 200 becomes
        // 100; a pane of 450 would give -50, which becomes 0.
        y = layer_height - frame_height - pane_height;
        y = y < 1 ? 0 : y;
    }
    *out_x = x;
    *out_y = (int32_t)((float)(d->slide + y) - (float)d->slide * d->shown);
}

int32_t DT_DialogProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    dt_dialog_t *d = Dialog(widget);
    if (d && message == MSG_KEY && (a == KEY_ESCAPE || a == KEY_ENTER)) {
        // The keys nothing inside took: Escape closes as the close button
        // does, Return takes the dialog's button.
        if (b == KEY_PRESS && d->state == DT_OPENING) {
            // The content's handler decides what the command does. Testing for DT_OPENING keeps a
            // second press from repeating a save during the fade.
            WG_Send(d->content, a == KEY_ESCAPE ? DT_CMD_CLOSE : DT_CMD_SAVE, 0, 0, nullptr);
        }
        // Releases, and presses while closing, end here as well and do not reach WG_DefaultProc.
        return 1;
    }
    if (d && message == MSG_DESTROY) {
        d->next->prev = d->prev;
        d->prev->next = d->next;
        // Linked to itself, the record could be unlinked again without touching its former
        // neighbours.
        d->next = d->prev = d;
        // A frame can be destroyed without having been dismissed, for instance with the whole
        // tree.
        if (dt_current == d) {
            dt_current = nullptr;
        }
    } else if (d && message == MSG_THINK) {
        widget_t *layer = widget->parent;
        // The sizes read below must reflect edges changed since the last layout.
        WG_UpdateLayout(layer);
        // Measured on each think, so a title set after creation still widens the frame; the width
        // never shrinks again.
        int32_t title_width = R_TextWidth(d->title->text, d->title->text_flags, Str_WideLength(d->title->text)) + Scale(DT_WIDTH_MARGIN);
        if (title_width >= d->width) {
            d->width = title_width;
        }
        int32_t x = 0;
        int32_t y = 0;
        int32_t layer_height = WG_GetInnerHeight(layer);
        // The frame keeps above the keyboard where it lies on the screen:
        // the layer's rows below the room the work area leaves above the
        // pane count as the pane's, wherever the window stands.
        int32_t pane = Win_GetInputPaneHeight(), room = 0;
        if (Win_GetRoomAboveInputPane(&room)) {
            // A layer 600 high with room for 350 gives a pane of 250. Room beyond the layer gives
            // a negative pane, which leaves a frame that fits at its centred place.
            pane = layer_height - room;
        }
        DT_DialogThink(d, a, WG_GetInnerWidth(layer), layer_height, d->width, WG_GetHeight(widget), pane, &x, &y);
        if (d->state == DT_CLOSING && d->progress <= 0.0f) {
            // Destruction is requested rather than done here, and the return skips the placement
            // of a frame that is finished.
            widget->destroy_requested = 1;
            return 0;
        }
        WG_SetLeft(widget, WG_EDGE_LEFT, x);
        WG_SetRight(widget, WG_EDGE_WIDTH, d->width);
        WG_SetTop(widget, WG_EDGE_TOP, y);
        widget->transition = d->shown < 1.0f ? 1 : WG_TRANSITION_NONE;
        widget->transition_progress = d->shown;
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

// Splits 0xRRGGBB into channels from 0 to 1: 0x6B6B6B gives 107 / 255, about 0.42, in each.
static void SetHex(float rgb[3], uint32_t hex) {
    rgb[0] = (float)((hex >> 16) & 0xFF) / 255.0f;
    rgb[1] = (float)((hex >> 8) & 0xFF) / 255.0f;
    rgb[2] = (float)(hex & 0xFF) / 255.0f;
}

// The record is attached to the frame, so the returned pointer must not be used once the frame is
// destroyed.
dt_dialog_t *DT_CreateDialog(i_text_t **out_title, widget_t **out_content) {
    if (dt_current) {
        DT_DismissDialog(dt_current, DT_SLIDE, 0);
    }
    Shell_SetConsoleSize(0.0f);
    widget_t *layer = Layer();
    EnsureBackdrop(layer);

    widget_t *frame = WG_Create(layer, "dt_ui:182");
    frame->handler = DT_DialogProc;
    WG_SetRadius(frame, Scale(4));
    WG_SetFrameColorHex(frame, "#272727");
    WG_SetFrameWidth(frame, 1);
    frame->flags |= WG_FLAG_HEADER | WG_FLAG_SHADOW;
    SetHex(frame->header_color, 0x6B6B6B);
    frame->header_height = 1;
    WG_SetBackgroundHex(frame, "#505050");
    frame->shadow_offset_x = 0;
    frame->shadow_offset_y = Scale(4);
    frame->shadow_spread = Scale(1);
    frame->shadow_opacity = 0.4f;

    // Delay, shown and progress are not set below; opening from nothing needs them to be zero in
    // the attached memory.
    dt_dialog_t *d = (dt_dialog_t *)I_AttachData(frame, sizeof(dt_dialog_t));
    d->widget = frame;
    d->state = DT_OPENING;
    d->slide = DT_SLIDE;
    d->width = Scale(DT_MIN_WIDTH) + Scale(DT_WIDTH_MARGIN);
    dt_current = d;
    WG_PushModal(frame);
    // Inserted at the head, so the sentinel's next is the newest dialog.
    d->next = dt_open.next;
    d->prev = &dt_open;
    dt_open.next->prev = d;
    dt_open.next = d;

    int32_t band = Scale(DT_TITLE_BAND);
    d->title = I_CreateTextEx(frame, u"", TF_LARGE | TF_CENTER_X | TF_CENTER_Y | TF_DOWN2);
    SetHex(d->title->color, 0xF7F7F7);
    WG_SetLeft(d->title->widget, WG_EDGE_LEFT, 0);
    WG_SetRight(d->title->widget, WG_EDGE_RIGHT, 0);
    WG_SetTop(d->title->widget, WG_EDGE_TOP, 0);
    WG_SetBottom(d->title->widget, WG_EDGE_TOP, band);

    widget_t *rule = WG_Create(frame, "dt_ui:221");
    WG_SetLeft(rule, WG_EDGE_LEFT, 0);
    WG_SetRight(rule, WG_EDGE_RIGHT, 0);
    WG_SetTop(rule, WG_EDGE_TOP, band);
    WG_SetBottom(rule, WG_EDGE_TOP, band + 2);
    rule->frame_width[WG_SIDE_TOP] = 1;
    rule->frame_width[WG_SIDE_BOTTOM] = 1;
    SetHex(rule->frame_color[WG_SIDE_TOP], 0x272727);
    SetHex(rule->frame_color[WG_SIDE_BOTTOM], 0x6B6B6B);
    d->title_band = band + 2;

    d->content = WG_Create(frame, "dt_ui:232");
    WG_SetLeft(d->content, WG_EDGE_LEFT, 0);
    WG_SetRight(d->content, WG_EDGE_RIGHT, 0);
    WG_SetTop(d->content, WG_EDGE_TOP, band);
    WG_SetBottom(d->content, WG_EDGE_BOTTOM, 0);
    // The content starts at the band's lower edge, two pixels under the rule, and would otherwise
    // cover it.
    WG_RaiseToTop(rule);

    // Zero milliseconds place the frame without advancing its animation.
    WG_Send(frame, MSG_THINK, 0, 0, nullptr);
    // The backdrop goes above a dismissed dialog still sinking away, then the new frame above the
    // backdrop.
    WG_RaiseToTop(dt_backdrop);
    WG_RaiseToTop(frame);
    *out_title = d->title;
    *out_content = d->content;
    return d;
}

void DT_AddDialogCloseButton(dt_dialog_t *dialog) {
    r_image_t *picture = R_GetMedia("cvl_dialog_close.png");
    i_icon_t *close = I_CreateIcon(dialog->widget, picture ? picture : R_WhiteImage(), 0x30, 0);
    int32_t size = Scale(DT_CLOSE_SIZE);
    // Both side edges are measured from the right, which puts a square in the top right corner.
    WG_SetLeft(close->widget, WG_EDGE_RIGHT, size);
    WG_SetRight(close->widget, WG_EDGE_RIGHT, 0);
    WG_SetTop(close->widget, WG_EDGE_TOP, 0);
    WG_SetBottom(close->widget, WG_EDGE_TOP, size);
    close->widget->flags |= WG_FLAG_MODAL_EXEMPT;
    // Sent to the content like Escape, so both ways of closing run the same handler.
    close->widget->command_target = dialog->content;
    close->widget->command_id = DT_CMD_CLOSE;
}

// Takes a height already scaled. The added 2 matches the frame's one-pixel border at top and
// bottom: content of 200 under a title band of 62 makes 264.
void DT_SetDialogHeight(dt_dialog_t *dialog, int32_t content_height) {
    WG_SetBottom(dialog->widget, WG_EDGE_HEIGHT, content_height + dialog->title_band + 2);
    WG_Send(dialog->widget, MSG_THINK, 0, 0, nullptr);
}

// Only widens, so the title's width and earlier calls still hold; the array must end in a null
// pointer.
void DT_FitDialogWidth(dt_dialog_t *dialog, const char16_t *const *texts) {
    for (int i = 0; texts[i]; i++) {
        int32_t w = R_TextWidth(texts[i], 0, Str_WideLength(texts[i])) + Scale(DT_TEXT_MARGIN);
        if (w > dialog->width) {
            dialog->width = w;
        }
    }
    WG_Send(dialog->widget, MSG_THINK, 0, 0, nullptr);
}
