// The canvas widget: a layer over the main view that lets the input fall
// through to the view and carries what floats on the document, here the
// notice box that tells the user something briefly.
//
// The notice has no queue on purpose: a newer message replaces the older
// one, and a hide that names a title only hides that very message, so a
// late "done" of one subsystem never closes another's warning.
//
// The rest of what floats on the canvas: the "Show panels" button that
// brings hidden panels back, the busy read-out that rises only when the
// engine has worked long enough to make the user wonder, the zoom read-out
// of a pinch in full screen, the compass whose needle turns with the
// canvas, and the two Escape-hint stacks. Each fades through the toolkit's
// transitions and takes input only once fully shown, so a click meant for
// the canvas never lands on something still appearing.
#include <math.h>
#include <string.h>

#include "corvella/render/r_text.h"
#include "corvella/shell/ui_local.h"
#include "server/sv_public.h"
#include "utilities/framelog.h"
#include "utilities/math.h"
#include "utilities/standard.h"
#include "utilities/mt_sprintf.h"
#include "win/win_window_state.h"
#include "utilities/stringz.h"

// Builds the canvas's children once in UI_CreateCanvas, then moves and fades them from MSG_THINK,
// where UI_CanvasStep handles the read-outs, the buttons and the compass and calls UI_NoticeStep
// for the notice. Other code reaches the notice through UI_ShowNotice and UI_HideNotice, which set
// texts, a time and a rate; the steps that follow do the fading. Clicks come back as command
// messages to the canvas or, for the compass, to the compass itself. The static canvas_widget is
// the shared way in, so UI_ForgetCanvas has to clear it once the widget is no longer to be used.
#define NOTICE_TOP (32 + 8)
#define NOTICE_CLOSE 1001
#define NOTICE_MIN_WIDTH 300
#define NOTICE_MARGIN 8
#define NOTICE_TEXT_LEFT 12
#define NOTICE_CLOSE_SIZE 40
#define NOTICE_TITLE_HEIGHT 38
#define NOTICE_TITLE_LINES 4
#define NOTICE_TITLE_FLAGS (TF_LARGE | TF_CENTER_Y)
#define NOTICE_TEXT_FLAGS TF_CENTER_Y
#define NOTICE_SHAKE_MS 225
#define CANVAS_TOGGLE_CHROME 1002
#define CANVAS_LINE_NORMAL 1003
// The same number as NOTICE_CLOSE. The two do not clash because the compass sends its command to
// itself and the close icon sends its own to the canvas.
#define COMPASS_SNAP 1001
#define BUTTON_WIDTH 84
#define BUTTON_HEIGHT 26
#define BUTTON_INSET 11
// The room a canvas button leaves on each side of its text.
#define BUTTON_TEXT_PAD 10
#define BUSY_PAD 8
#define BUSY_RISE (30 + 8)
#define BUSY_SHOW_MS 2200
#define BUSY_HIDE_MS 1200
#define BUSY_FINE_MS 10000
#define COMPASS_SIZE 50
#define ZOOM_WIDTH 70
#define ZOOM_HEIGHT 30
#define ZOOM_TOP 8
#define ZOOM_KEEP_MS 950
#define FADE_RATE 6.25f

const char16_t *textComShowPanels = u"Show panels";
const char16_t *textComCalculatingPixels = u"Calculating pixels";

static widget_t *canvas_widget;

static int32_t NoticeMoreProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);

// Stops at the first difference or at the end of `a`; the texts are equal only if both end there,
// so "ab" and "abc" differ.
static int SameText(const char16_t *a, const char16_t *b) {
    while (*a && *a == *b) {
        a++, b++;
    }
    return *a == *b;
}

// Null before UI_CreateCanvas has finished and after UI_ForgetCanvas, so callers have to check.
canvas_t *UI_GetCanvas(void) { return canvas_widget ? (canvas_t *)WG_GetData(canvas_widget) : nullptr; }

void UI_ForgetCanvas(void) { canvas_widget = nullptr; }

static void NoticeStyle(widget_t *box) {
    float rgb[3];
    UI_Hex(rgb, 0xD2AE3C);
    WG_SetFrameColor(box, rgb);
    WG_SetFrameWidth(box, 1);
    UI_Hex(rgb, 0xFED555);
    WG_SetBackground(box, rgb);
    WG_SetRadius(box, UI_Scale(3));
    box->flags |= WG_FLAG_HEADER;
    UI_Hex(box->header_color, 0xFFEFBD);
    box->header_height = 1;
    box->flags |= WG_FLAG_SHADOW;
    box->shadow_offset_x = 0;
    box->shadow_offset_y = 1;
    box->shadow_blur = 10;
    box->shadow_spread = 0;
    box->shadow_opacity = 0.5f;
}

// A `top` of zero or more places the line in a band measured from the box's top. A negative one
// puts it in the last `height` pixels, where it follows the bottom edge as the box grows. The
// right edge stays clear of the close icon.
static i_text_t *NoticeLine(widget_t *box, uint32_t flags, int32_t top, int32_t height, float opacity) {
    i_text_t *line = I_CreateText(box);
    line->text_flags = flags;
    UI_Hex(line->color, 0x2E2F08);
    line->opacity = opacity;
    line->widget->hit_testable = 0;
    WG_SetLeft(line->widget, WG_EDGE_LEFT, UI_Scale(NOTICE_TEXT_LEFT));
    WG_SetRight(line->widget, WG_EDGE_RIGHT, UI_Scale(NOTICE_CLOSE_SIZE));
    WG_SetTop(line->widget, top >= 0 ? WG_EDGE_TOP : WG_EDGE_BOTTOM, top >= 0 ? top : height);
    WG_SetBottom(line->widget, top >= 0 ? WG_EDGE_TOP : WG_EDGE_BOTTOM, top >= 0 ? top + height : 0);
    return line;
}

void UI_FloatingButtonStyle(widget_t *w) {
    float rgb[3];
    UI_Hex(rgb, 0x272727);
    WG_SetFrameColor(w, rgb);
    WG_SetFrameWidth(w, 1);
    w->flags |= WG_FLAG_HEADER | WG_FLAG_SHADOW;
    UI_Hex(w->header_color, 0x6B6B6B);
    w->header_height = 1;
    UI_Hex(rgb, 0x525252);
    WG_SetBackground(w, rgb);
    UI_Hex(w->background[1], 0x4C4C4C);
    // The current and the target colour get the same value, so the two agree from the start.
    UI_Hex(w->background_target[1], 0x4C4C4C);
    WG_SetRadius(w, UI_Scale(3));
    w->shadow_offset_x = 0;
    w->shadow_offset_y = 1;
    w->shadow_blur = 4;
    w->shadow_spread = 0;
    w->shadow_opacity = 0.5f;
    w->edge_rate = 2.25f;
}

// Makes a hidden button in the bottom right corner that toggles the panels and cannot be clicked
// yet. UI_CreateCanvas also uses it for the busy and zoom labels and then overrides what differs,
// so a change to these defaults reaches all three.
i_text_t *UI_CreateCanvasButton(widget_t *canvas) {
    i_text_t *item = I_CreateTextEx(canvas, textComShowPanels, TF_CENTER_X | TF_CENTER_Y);
    widget_t *w = item->widget;
    UI_FloatingButtonStyle(w);
    UI_Hex(item->color, 0xEEEEEE);
    w->hit_testable = 0;
    w->flags &= ~WG_FLAG_COMMAND_ON_PRESS;
    w->command_target = canvas;
    w->command_id = ACTION_PANEL_TOGGLE_ALL;
    WG_SetLeft(w, WG_EDGE_RIGHT, UI_Scale(BUTTON_INSET + BUTTON_WIDTH));
    // The right edge stays 11 units in; the left starts at 11 + 84 = 95 and is moved by
    // UI_CanvasStep to suit the text.
    WG_SetRight(w, WG_EDGE_RIGHT, UI_Scale(BUTTON_INSET));
    WG_SetTop(w, WG_EDGE_BOTTOM, UI_Scale(BUTTON_INSET + BUTTON_HEIGHT));
    WG_SetBottom(w, WG_EDGE_HEIGHT, UI_Scale(BUTTON_HEIGHT));
    w->transition = WG_TRANSITION_SHRINK_FADE;
    w->transition_progress = 0.0f;
    w->visible = 0;
    return item;
}

widget_t *UI_CreateCanvas(widget_t *parent) {
    widget_t *w = WG_Create(parent, WG_HERE);
    w->hit_testable = 0;
    // The busy read-out waits below the canvas's bottom edge: out of sight.
    w->flags |= WG_FLAG_CLIP_CHILDREN;
    w->saved_handler = w->handler;
    w->handler = UI_CanvasProc;
    canvas_t *c = (canvas_t *)I_AttachData(w, sizeof(canvas_t));

    c->show_panels = UI_CreateCanvasButton(w);
    c->busy_label = UI_CreateCanvasButton(w);
    widget_t *busy = c->busy_label->widget;
    c->busy_label->text_flags = 0x800u;
    busy->padding[WG_SIDE_LEFT] = UI_Scale(BUSY_PAD);
    // Drops the panel toggle that UI_CreateCanvasButton gave it.
    busy->command_id = 0;
    busy->transition = WG_TRANSITION_NONE;
    // Unlike the other two labels this one stays visible and does not fade. It hides by position:
    // its top lies on the canvas's bottom edge, and the clip cuts off what is below.
    busy->visible = 1;
    WG_SetLeft(busy, WG_EDGE_LEFT, UI_Scale(BUSY_PAD));
    WG_SetRight(busy, WG_EDGE_WIDTH, UI_Scale(2 * BUSY_PAD));
    WG_SetTop(busy, WG_EDGE_BOTTOM, 0);
    WG_SetBottom(busy, WG_EDGE_HEIGHT, UI_Scale(BUTTON_HEIGHT));
    I_TextSet(c->busy_label, u"");
    c->zoom_label = UI_CreateCanvasButton(w);
    c->zoom_label->widget->command_id = 0;
    I_TextSet(c->zoom_label, u"");

    c->compass = WG_Create(w, WG_HERE);
    c->compass->saved_handler = c->compass->handler;
    c->compass->handler = UI_CompassProc;
    c->compass->command_target = c->compass;
    c->compass->command_id = COMPASS_SNAP;
    c->compass->transition = WG_TRANSITION_SHRINK_FADE;
    c->compass->transition_progress = 0.0f;
    c->compass->visible = 0;
    c->compass->hit_testable = 0;

    c->escape_stack[0] = UI_CreateEscapeStack(w, 0);
    c->escape_stack[1] = UI_CreateEscapeStack(w, 1);

    widget_t *box = WG_Create(w, WG_HERE);
    NoticeStyle(box);
    box->transition = WG_TRANSITION_GROW_FADE;
    box->transition_progress = 0.0f;
    box->visible = 0;
    c->notice = box;
    c->notice_title = NoticeLine(box, NOTICE_TITLE_FLAGS, 0, UI_Scale(NOTICE_TITLE_HEIGHT), 1.0f);
    c->notice_text = NoticeLine(box, NOTICE_TEXT_FLAGS, -1, UI_Scale(36), 0.55f);
    c->notice_more = NoticeLine(box, NOTICE_TITLE_FLAGS, 0, UI_Scale(NOTICE_TITLE_HEIGHT), 1.0f);
    c->notice_more->widget->handler = NoticeMoreProc;
    c->notice_more->widget->visible = 0;
    r_image_t *close = R_GetMedia("cvl_bulletin_close.png");
    // If the close image cannot be had, a plain white one stands in, so the notice still has
    // something to click.
    c->notice_close =
        I_CreateIcon(box, close ? close : R_WhiteImage(), ICON_CENTER_X | ICON_CENTER_Y | ICON_PRESS_DIM, 0);
    widget_t *icon = c->notice_close->widget;
    WG_SetLeft(icon, WG_EDGE_RIGHT, UI_Scale(NOTICE_CLOSE_SIZE));
    WG_SetRight(icon, WG_EDGE_RIGHT, 0);
    WG_SetTop(icon, WG_EDGE_TOP, 0);
    WG_SetBottom(icon, WG_EDGE_TOP, UI_Scale(NOTICE_CLOSE_SIZE));
    icon->command_target = w;
    icon->command_id = NOTICE_CLOSE;
    WG_SetTop(box, WG_EDGE_TOP, UI_Scale(NOTICE_TOP));
    WG_SetBottom(box, WG_EDGE_HEIGHT, UI_Scale(40));
    WG_SetLeft(box, WG_EDGE_CENTER, -UI_Scale(NOTICE_MIN_WIDTH / 2));
    WG_SetRight(box, WG_EDGE_CENTER, UI_Scale(NOTICE_MIN_WIDTH / 2));
    // Set last, so whoever gets the canvas through UI_GetCanvas finds all its children in place.
    canvas_widget = w;
    return w;
}

// ---- notice -------------------------------------------------------------------------------

int32_t UI_NoticeWidth(const char16_t *title, const char16_t *second_line) {
    // The allowances leave room for margins and the close icon. Unscaled, a title of 200 and a
    // second line of 250 ask for 310 and 280, so the box is 310 wide; a title of 100 with no
    // second line asks for 210 and gets the least width, 300.
    int32_t t = R_TextWidth(title, NOTICE_TITLE_FLAGS, 0x7FFFFFFF) + UI_Scale(110);
    int32_t s = R_TextWidth(second_line, NOTICE_TEXT_FLAGS, 0x7FFFFFFF);
    int32_t width = t < s + UI_Scale(30) ? s + UI_Scale(30) : t;
    int32_t least = UI_Scale(NOTICE_MIN_WIDTH);
    return width > least ? width : least;
}

// `text` as it fits `room` pixels: whole, or its start and an ellipsis.
static void ShortenLine(char16_t *out, const char16_t *text, int32_t room, uint32_t flags) {
    Str_WideCopy(out, text, I_TEXT_SIZE);
    int32_t n = Str_WideLength(out);
    if (R_TextWidth(out, flags, n) <= room) {
        return;
    }
    static const char16_t ellipsis[] = u"\u2026";
    int32_t dots = R_TextWidth(ellipsis, flags, 1);
    // The ellipsis counts towards the width from the start. Spaces at the cut go too, so the dots
    // stand right behind a word.
    while (n > 0 && (out[n - 1] == ' ' || R_TextWidth(out, flags, n) + dots > room)) {
        n--;
    }
    // A line that has any text has lost at least one character by now, since it was too wide even
    // without the dots. The ellipsis and the terminator therefore fit where the text was.
    out[n] = ellipsis[0];
    out[n + 1] = 0;
}

// The title's lines after its first, one under another a line of the
// title's font apart, each centred in a band as high as the first line's.
static int32_t NoticeMoreProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    auto *item = (i_text_t *)WG_GetData(widget);
    // Only painting differs from a plain text widget; everything else goes to I_TextProc.
    if (!item || message != MSG_PAINT) {
        return I_TextProc(widget, message, a, b, p);
    }
    r_font_t *font = R_GetFont(item->text_flags);
    int32_t step = font ? font->line_height : 0, y = 0;
    r_color_t color = {item->color[0], item->color[1], item->color[2]};
    char16_t line[I_TEXT_SIZE];
    for (const char16_t *rest = item->text; *rest; y += step) {
        int32_t n = 0;
        while (rest[n] && rest[n] != '\n') {
            line[n] = rest[n];
            n++;
        }
        line[n] = 0;
        R_DrawText(0, y, WG_GetInnerWidth(widget), UI_Scale(NOTICE_TITLE_HEIGHT), &color, item->opacity, line,
                   item->text_flags);
        // Steps over the newline, but not over the terminator, which ends the loop.
        rest += rest[n] ? n + 1 : n;
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

// Sizes the box for the told lines on the canvas as wide as it is now. A box
// wider than the canvas would be cut at both ends, so it takes the canvas's
// width less a margin: the title wraps onto up to NOTICE_TITLE_LINES lines
// and what still does not fit, of it or of the second line, ends in an
// ellipsis.
static void FitNotice(canvas_t *c) {
    // Works from the full texts as told, not from what the widgets show. A notice shortened on a
    // narrow canvas thus gets its whole text back when the canvas widens.
    const char16_t *title = c->notice_told_title, *second_line = c->notice_told_text;
    int32_t canvas = WG_GetInnerWidth(c->notice->parent);
    // UI_NoticeStep compares this with the current width to see whether the notice must be fitted
    // again.
    c->notice_fitted_width = canvas;
    int32_t width = UI_NoticeWidth(title, second_line);
    int32_t room = canvas - 2 * UI_Scale(NOTICE_MARGIN);
    char16_t first[I_TEXT_SIZE], more[I_TEXT_SIZE], rest[I_TEXT_SIZE];
    Str_WideCopy(first, title, I_TEXT_SIZE);
    Str_WideCopy(rest, second_line, I_TEXT_SIZE);
    more[0] = 0;
    int32_t more_lines = 0;
    // Where the canvas is no wider than its two margins there is no sensible room to wrap in, and
    // the box keeps its natural width. Otherwise, unscaled, a canvas of 400 gives a room of 384
    // and lines of 384 - 52 = 332.
    if (room > 0 && width > room) {
        width = room;
        // The lines run between the box's left margin and its close icon.
        int32_t line = width - UI_Scale(NOTICE_TEXT_LEFT + NOTICE_CLOSE_SIZE);
        char16_t piece[I_TEXT_SIZE];
        const char16_t *after = title;
        int32_t used = 0;
        for (int32_t i = 0; i < NOTICE_TITLE_LINES && *after; i++) {
            // The last line allowed takes all that is left of the title and is shortened to fit;
            // the empty rest then ends the loop.
            if (i == NOTICE_TITLE_LINES - 1) {
                ShortenLine(piece, after, line, NOTICE_TITLE_FLAGS);
                after = u"";
            } else {
                after = R_WrapText(after, line, I_TEXT_SIZE - 1, piece, NOTICE_TITLE_FLAGS);
            }
            int32_t n = Str_WideLength(piece);
            // Spaces around a break are dropped on both sides: here those that end the piece,
            // below those that would start the next line. A title that has only spaces left thus
            // ends without an empty line.
            while (n > 0 && piece[n - 1] == ' ') {
                piece[--n] = 0;
            }
            while (*after == ' ') {
                after++;
            }
            // The first line has its own widget; the later ones are gathered in `more`, parted by
            // newlines, for NoticeMoreProc to draw.
            if (i == 0) {
                Str_WideCopy(first, piece, I_TEXT_SIZE);
                continue;
            }
            // The 2 stands for a newline before the piece and the terminator after it. A piece
            // that would not fit ends the title there.
            if (used + n + 2 > I_TEXT_SIZE) {
                break;
            }
            if (used > 0) {
                more[used++] = '\n';
            }
            memcpy(more + used, piece, (size_t)n * sizeof(char16_t));
            used += n;
            more[used] = 0;
            more_lines++;
        }
        ShortenLine(rest, second_line, line, NOTICE_TEXT_FLAGS);
    }
    int32_t half = width / 2;
    WG_SetLeft(c->notice, WG_EDGE_CENTER, -half);
    WG_SetRight(c->notice, WG_EDGE_CENTER, half);
    I_TextSet(c->notice_title, first);
    I_TextSet(c->notice_more, more);
    I_TextSet(c->notice_text, rest);
    // The box grows by a line of the title's font for each further line.
    r_font_t *font = R_GetFont(NOTICE_TITLE_FLAGS);
    int32_t grown = font ? font->line_height * more_lines : 0;
    int32_t step = font ? font->line_height : 0;
    widget_t *m = c->notice_more->widget;
    WG_SetTop(m, WG_EDGE_TOP, step);
    // With a line height of 24 and two further lines, unscaled, the bands start at 24 and 48 from
    // the box's top. Each is 38 high, so the last ends at 86, which is 48 + 38.
    WG_SetBottom(m, WG_EDGE_TOP, grown + UI_Scale(NOTICE_TITLE_HEIGHT));
    m->visible = more_lines > 0;
    // The second line hangs from the bottom edge and moves down with it, below the added title
    // lines.
    WG_SetBottom(c->notice, WG_EDGE_HEIGHT, UI_Scale(second_line[0] ? 56 : 40) + grown);
}

void UI_ShowNotice(const char16_t *title, const char16_t *second_line, int32_t duration, int32_t flags) {
    canvas_t *c = UI_GetCanvas();
    if (!c) {
        return;
    }
    // The texts are copied, so the caller's buffers need not outlive the call. A null counts as
    // empty.
    Str_WideCopy(c->notice_told_title, title ? title : u"", I_TEXT_SIZE);
    Str_WideCopy(c->notice_told_text, second_line ? second_line : u"", I_TEXT_SIZE);
    FitNotice(c);
    if (flags & 1) {
        c->notice->shake_time = NOTICE_SHAKE_MS;
    }
    // A duration of zero or less starts no countdown, and the notice stays until it is hidden or
    // closed. The fade is not reset, so a message that replaces a fully shown one appears without
    // fading in again.
    c->notice_ms = duration;
    c->notice_rate = UI_NOTICE_SHOW_RATE;
}

void UI_ShowTitleNotice(const char16_t *title) { UI_ShowNotice(title, nullptr, 10000, 1); }

// The engine may report the end of its work before the window exists, or
// after it is gone: a hide then has nothing to hide.
void UI_HideNotice(const char16_t *title) {
    canvas_t *c = UI_GetCanvas();
    if (!c) {
        return;
    }
    // A null title hides whatever is shown. The comparison uses the title as told, so it also
    // matches when the box shows it wrapped or shortened.
    if (!title || SameText(title, c->notice_told_title)) {
        c->notice_rate = UI_NOTICE_HIDE_RATE;
    }
}

void UI_NoticeStep(canvas_t *c, int32_t ms) {
    if (c->notice->visible && WG_GetInnerWidth(c->notice->parent) != c->notice_fitted_width) {
        FitNotice(c);
    }
    if (c->notice_ms > 0) {
        // At most 100 ms are taken off per step, so one long stall of, say, 3 seconds does not use
        // up the time the user has to read the notice.
        c->notice_ms -= ms < 100 ? ms : 100;
        if (c->notice_ms < 1) {
            c->notice_rate = UI_NOTICE_HIDE_RATE;
        }
    }
    float fade = c->notice_fade + c->notice_rate * (float)ms / 1000.0f;
    c->notice_fade = fade < 0.0f ? 0.0f : fade > 1.0f ? 1.0f : fade;
    c->notice->transition_progress = c->notice_fade;
    c->notice->visible = c->notice_fade > 0.0f;
    // The clamp above gives exactly 1 at the end of the fade, so comparing for equality works.
    c->notice->interactive = c->notice_fade == 1.0f;
}

// ---- busy and zoom read-outs, fades, compass -------------------------------------------------

int32_t UI_BusyWish(int calculating, int32_t now, int32_t calc_time, int32_t idle_time) {
    // Returns 1 to rise, 0 to sink and -1 to leave the read-out as it is. Work must have gone on
    // for more than 2200 ms since idle_time, and rest for more than 1200 ms since calc_time. A
    // pause of 1000 ms between two spells of work thus gives -1 and does not make it sink.
    if (calculating && now - idle_time > BUSY_SHOW_MS) {
        return 1;
    }
    if (!calculating && now - calc_time > BUSY_HIDE_MS) {
        return 0;
    }
    return -1;
}

void UI_BusyText(char16_t *out, int32_t size, int calculating, float progress, int32_t busy_ms) {
    if (!calculating) {
        MT_SnPrintfWide(out, size, u"%ls...  (100%%)", textComCalculatingPixels);
        return;
    }
    // Taking off half a percent makes the rounding of "%.0f" act as rounding down: 0.999 becomes
    // 99.4 and shows 99, not 100. Very small progress would turn negative and is held at 0.
    double p = progress * 100.0 - 0.5;
    p = p > 0.0 ? p : 0.0;
    // After 10 seconds of work a decimal is added, so slow progress can still be seen to move.
    MT_SnPrintfWide(out, size, busy_ms <= BUSY_FINE_MS ? u"%ls...  (%.0f%%)" : u"%ls...  (%.1f%%)",
                    textComCalculatingPixels, p);
}

static void BusyStep(canvas_t *c) {
    if (!SV_IsRunning()) {
        return;
    }
    float progress = 0.0f;
    int calculating = SV_GetStatus(&progress) == SV_STATUS_CALCULATING;
    int32_t now = (int32_t)Std_Milliseconds();
    char16_t text[I_TEXT_SIZE];
    UI_BusyText(text, I_TEXT_SIZE, calculating, progress, now - com.idle_time);
    int32_t width = R_TextWidth(text, TF_CENTER_Y, 0x7FFFFFFF);
    // While the read-out is in sight its width only grows, so the box does not jitter as the
    // digits change. It is reset below once the box is clipped out.
    c->busy_width = width > c->busy_width ? width : c->busy_width;
    widget_t *w = c->busy_label->widget;
    WG_SetRight(w, WG_EDGE_WIDTH, c->busy_width + UI_Scale(2 * BUSY_PAD));
    I_TextSet(c->busy_label, text);
    int32_t wish = UI_BusyWish(calculating, now, com.calc_time, com.idle_time);
    if (wish == 1) {
        // The easing is chosen before the move it shapes. The top goes to 38 above the canvas's
        // bottom edge; at 26 high the box then leaves a gap of 12 beneath it.
        w->edge_easing = Math_EaseOutBack;
        WG_AnimateTop(w, UI_Scale(BUSY_RISE));
    } else if (wish == 0) {
        w->edge_easing = Math_EaseInBack;
        WG_AnimateTop(w, 0);
    }
    if (WG_IsClippedOut(w)) {
        c->busy_width = 0;
    }
}

static int ZoomReadoutWanted(canvas_t *c, int32_t now) {
    // Each frame of a two-finger pinch in full screen renews the time stamp, and the read-out is
    // wanted for 950 ms after the last one. A stamp of 0 means there has been no pinch yet.
    if (!com.view_locked && wg.contact_count == 2 && vi_pinch.gesture_active && host_values.two_finger_touch != 0 &&
        Win_GetWindowState() == WIN_STATE_FULLSCREEN && !host_values.sticky_tool_bar &&
        com.active_tool != TOOL_EXPOSE) {
        c->pinch_ms = now;
    }
    return c->pinch_ms != 0 && now - c->pinch_ms < ZOOM_KEEP_MS;
}

static void Fade(int32_t now_true, int32_t *seen, float *fade, float *rate, float dt) {
    // Acts only on a change of state: the fade is set to its starting end and the rate to its
    // direction. Later calls with the same state just carry it on.
    if (now_true != *seen) {
        *seen = now_true;
        *rate = now_true ? 1.0f : -1.0f;
        *fade = now_true ? 0.0f : 1.0f;
    }
    // At 6.25 per second a frame of 16 ms moves the fade by 0.1, and the whole way takes 160 ms.
    float f = *fade + *rate * FADE_RATE * dt;
    *fade = f < 0.0f ? 0.0f : f > 1.0f ? 1.0f : f;
}

int32_t UI_CanvasButtonWidth(const i_text_t *button, int32_t least) {
    int32_t text = R_TextWidth(button->text, button->text_flags, Str_WideLength(button->text));
    int32_t frame = 2 * button->widget->frame_width[WG_SIDE_LEFT];
    // Unscaled and with a frame of 1, a text of 70 gives 70 + 20 + 2 = 92. A text of 50 gives 72,
    // so a least width of 84 wins.
    int32_t width = text + UI_Scale(2 * BUTTON_TEXT_PAD) + frame;
    return width > UI_Scale(least) ? width : UI_Scale(least);
}

static void ShowThrough(widget_t *w, float fade, int clickable) {
    w->transition = WG_TRANSITION_SHRINK_FADE;
    w->transition_progress = fade;
    w->visible = fade > 0.0f;
    // Clickable only at exactly 1, the value Fade's clamp ends on, and no longer from the first
    // step of fading out.
    w->hit_testable = clickable && fade == 1.0f;
}

void UI_CanvasStep(canvas_t *c, int32_t ms) {
    float dt = (float)ms / 1000.0f;
    int32_t now = (int32_t)Std_Milliseconds();
    BusyStep(c);
    // The target counts as well as the current camera, so the compass stays while either of them
    // is still turned.
    int rotated = com.camera.rotation != 0.0f || com.target.rotation != 0.0f;
    int zoom = ZoomReadoutWanted(c, now);
    // Reduced to 0 or 1 first, since Fade takes any change of the value as a new state and would
    // start over.
    Fade(ui.panels_hidden != 0, &c->panels_hidden_seen, &c->show_panels_fade, &c->show_panels_rate, dt);
    Fade(rotated, &c->rotated_seen, &c->compass_fade, &c->compass_rate, dt);
    Fade(zoom, &c->zoom_seen, &c->zoom_fade, &c->zoom_rate, dt);
    UI_NoticeStep(c, ms);

    int left_handed = host_values.left_handed != 0;
    int32_t size = UI_Scale(COMPASS_SIZE);
    widget_t *compass = c->compass;
    WG_SetTop(compass, WG_EDGE_TOP, 0);
    WG_SetBottom(compass, WG_EDGE_HEIGHT, size);
    // The compass takes the top right corner, or the top left one for the left hand.
    WG_SetLeft(compass, left_handed ? WG_EDGE_LEFT : WG_EDGE_RIGHT, left_handed ? 0 : size);
    WG_SetRight(compass, WG_EDGE_WIDTH, size);
    widget_t *zl = c->zoom_label->widget;
    // The text must be set before the width is measured below. The fade has already been stepped,
    // so the first frame that shows the label has the right number.
    if (c->zoom_fade > 0.0f) {
        I_TextSet(c->zoom_label, Com_FormatZoomPercent(com.camera.zoom, u"%"));
    }
    // Each button is as wide as its text in the language and scale it is
    // drawn in, and grows away from the edge it keeps to.
    int32_t zoom_width = UI_CanvasButtonWidth(c->zoom_label, ZOOM_WIDTH);
    WG_SetTop(zl, WG_EDGE_TOP, UI_Scale(ZOOM_TOP));
    WG_SetBottom(zl, WG_EDGE_HEIGHT, UI_Scale(ZOOM_HEIGHT));
    // The zoom label stands beside the compass: unscaled and 70 wide, its left edge is 120 from
    // the right and it ends at 50, where the compass begins.
    WG_SetLeft(zl, left_handed ? WG_EDGE_LEFT : WG_EDGE_RIGHT, left_handed ? size : size + zoom_width);
    WG_SetRight(zl, WG_EDGE_WIDTH, zoom_width);
    WG_SetLeft(c->show_panels->widget, WG_EDGE_RIGHT,
               UI_Scale(BUTTON_INSET) + UI_CanvasButtonWidth(c->show_panels, BUTTON_WIDTH));
    ShowThrough(c->show_panels->widget, c->show_panels_fade, 1);
    ShowThrough(compass, c->compass_fade, 1);
    ShowThrough(zl, c->zoom_fade, 0);
}

int32_t UI_CompassProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    if (message == COMPASS_SNAP) {
        Com_SnapRotationTo90();
        return 1;
    }
    if (message == MSG_PAINT) {
        // While pressed, the background and the needle both sit one pixel lower.
        int32_t cx = WG_GetInnerWidth(widget) / 2, cy = WG_GetInnerHeight(widget) / 2 + (WG_IsPressed(widget) ? 1 : 0);
        r_color_t white = {1, 1, 1};
        r_image_t *bg = R_GetMedia("cvl_compass_bg.png");
        if (bg) {
            R_DrawImageCentered(cx, cy, bg, &white, 1.0f, 0);
        }
        r_image_t *needle = R_GetMedia("cvl_compass_needle.png");
        if (needle) {
            const camera_t &cam = com.camera;
            // Turns degrees into radians. With flips of 1 or -1, mirroring one axis reverses the
            // needle's turn and mirroring both leaves it as it was.
            float angle = cam.flip_x * cam.rotation * cam.flip_y * 0.017453292f;
            float cs = cosf(angle), sn = sinf(angle);
            float hw = needle->width * 0.5f, hh = needle->height * 0.5f;
            const float corners[4][4] = {{-hw, -hh, 0, 0}, {hw, -hh, 1, 0}, {hw, hh, 1, 1}, {-hw, hh, 0, 1}};
            r_vertex_t v[4];
            for (int i = 0; i < 4; i++) {
                float x = corners[i][0], y = corners[i][1];
                // Turns each corner about the centre. As y grows downwards, an angle of 90 degrees
                // takes a point to the right of the centre to the same distance above it.
                v[i] = r_vertex_t{cx + x * cs + y * sn, cy - x * sn + y * cs, corners[i][2], corners[i][3],
                                  255, 255, 255, 255};
            }
            R_DrawPolygon(4, v, needle, 0);
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

int32_t UI_CanvasProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    canvas_t *c = (canvas_t *)WG_GetData(widget);
    switch (message) {
    case MSG_THINK:
        FrameLog_Begin("WG_Think( canvas )");
        // The data may still be missing, since UI_CreateCanvas sets this handler before it
        // attaches the data.
        if (c) {
            UI_CanvasStep(c, a);
        }
        // The view maps screen points and draws with the camera of this
        // frame, never the last one's.
        if (ui.view) {
            VI_SetCamera(ui.view, &com.camera);
        }
        FrameLog_End();
        break;
    case MSG_PAINT_BEGIN:
        FrameLog_Begin("WG_Paint( canvas )");
        break;
    case MSG_PAINT_END:
        FrameLog_End();
        break;
    case CANVAS_TOGGLE_CHROME:
        UI_ToggleChrome();
        return 1;
    case CANVAS_LINE_NORMAL:
        Com_SetLineMode(0);
        return 1;
    case NOTICE_CLOSE:
        if (c) {
            // Only the direction of the fade changes; UI_NoticeStep then takes the box out of
            // sight.
            c->notice_rate = UI_NOTICE_HIDE_RATE;
        }
        return 1;
    }
    return WG_DefaultProc(widget, message, a, b, p);
}
