// The swatches page ("/color/swatches/"): the user's own palette as a grid of
// five swatches to a row, ended by an add button. A tap picks a colour, a
// drag reorders, and a drop on the add button (shown as a trash can while a
// swatch is held) deletes.
//
// The palette is read when the page is built and written when the page goes
// away, only after a change and only when it was read whole: a page that
// failed to read its file shows so, naming the file, and never writes over
// it.
//
// A palette may be long. Every swatch has its record, but only the rows in
// view (and a swatch held or flying) have widgets, so a palette of any
// length costs the window a screenful of widgets; and nothing done per
// swatch looks at every other swatch.
#include <math.h>
#include <stddef.h>
#include <string.h>

#include "corvella/settings/host.h"
#include "corvella/panels/p_color_pages.h"
#include "corvella/panels/p_local.h"
#include "corvella/view/vi_public.h"
#include "utilities/color.h"
#include "utilities/math.h"
#include "utilities/mem_heap.h"
#include "utilities/standard.h"
#include "utilities/mt_sprintf.h"
#include "utilities/stringz.h"
#include "win/win_window_state.h"

const char16_t *textColorSwatches = u"Color swatches";
const char16_t *textColorSwatchesError = u"Error parsing swatches.json";
const char16_t *textColorSwatchesCantRead = u"Couldn't read swatches.json";
const char16_t *textColorSwatchesTooLarge = u"swatches.json is too large to open";
// Where a palette file went wrong, under the error: a line of the file, a
// member ("created", "hex") of it, or both.
const char16_t *textColorSwatchesErrorAtLine = u"Line %i";
const char16_t *textColorSwatchesErrorAtMember = u"Line %i, \"%ls\"";
const char16_t *textColorSwatchesErrorMember = u"Missing or wrong: \"%ls\"";
extern const char16_t *textPageDone;

#define SWATCH_GAP 4
#define SWATCH_SPEED 300.0f       // pixels per second
#define SWATCH_DRAG_START 5       // pixels before a press becomes a drag
#define SWATCH_NO_PICK 15         // pixels after which the release picks nothing
#define SWATCH_TRASH_DELAY 250    // ms held before the add button turns into the trash can
#define SWATCH_FAILED_HEIGHT 50
#define SWATCH_FAILED_LINE 20   // each of the two lines of a failure that says where
#define SWATCH_BAR_WIDTH 16

static int32_t swatch_serial;

// ---- the grid -----------------------------------------------------------------------------------

static int32_t Gap(void) { return UI_Scale(SWATCH_GAP); }

static int32_t Cell(swatch_page_t *record) {
    int32_t width = WG_GetWidth(record->widget);
    if (width <= 0) {
        width = UI_Scale(PAGE_MIN_WIDTH);
    }
    int32_t c = (width - 2 * Gap()) / SWATCH_COLUMNS;
    return c > 1 ? c : 1;
}

static int32_t CountAll(swatch_page_t *record) { return record->colour_count + (record->add_button != nullptr); }

static int32_t CountColours(swatch_page_t *record) { return record->colour_count; }

static int32_t ContentHeight(swatch_page_t *record) {
    int32_t n = CountAll(record);
    return 2 * Gap() + Cell(record) * ((n + SWATCH_COLUMNS - 1) / SWATCH_COLUMNS);
}

int32_t UI_SwatchesInOrder(swatch_page_t *record, swatch_t **out, int32_t size) {
    int32_t count = CountColours(record);
    int32_t n = count < size ? count : size;
    for (int32_t k = 0; k < n; k++) {
        out[k] = nullptr;
    }
    for (swatch_t *s = record->swatches.next; s != &record->swatches; s = s->next) {
        if (s->kind == 0 && s->slot >= 0 && s->slot < n) {
            out[s->slot] = s;
        }
    }
    return count;
}

static void Rgb8(const float hsl[3], int out[3]) {
    float rgb[3];
    Color_HslToRgb(rgb, hsl[0], hsl[1], hsl[2]);
    for (int i = 0; i < 3; i++) {
        double v = Math_Round((double)rgb[i] * 255);
        out[i] = v < 0 ? 0 : v > 255 ? 255 : (int)v;
    }
}

swatch_t *UI_MatchingSwatch(swatch_page_t *record) {
    int want[3];
    Rgb8(color_current, want);
    swatch_t *best = nullptr;
    for (swatch_t *s = record->swatches.next; s != &record->swatches; s = s->next) {
        if (s->kind == 0 && s->rgb[0] == want[0] && s->rgb[1] == want[1] && s->rgb[2] == want[2] &&
            (!best || s->serial > best->serial)) {
            best = s;
        }
    }
    return best;
}

// The slot under a point of the page (y on the screen, without the scroll).
static int32_t SlotAt(swatch_page_t *record, int32_t x, int32_t y) {
    int32_t c = Cell(record), g = Gap(), edge = UI_Scale(8);
    int32_t row = (int32_t)floorf((float)(y + record->scroll + g - edge) / (float)c);
    int32_t column = (int32_t)floorf((float)(x + g - edge) / (float)c);
    return row * SWATCH_COLUMNS + column;
}

// Takes a swatch out of its slot and puts it at `slot`; the others close up
// behind it and make room in front of it.
static void MoveToSlot(swatch_page_t *record, swatch_t *swatch, int32_t slot) {
    for (swatch_t *s = record->swatches.next; s != &record->swatches; s = s->next) {
        if (s != swatch && s->slot > swatch->slot) {
            s->slot--;
        }
    }
    for (swatch_t *s = record->swatches.next; s != &record->swatches; s = s->next) {
        if (s != swatch && s->slot >= slot) {
            s->slot++;
        }
    }
    swatch->slot = slot;
}

// ---- size and layout ----------------------------------------------------------------------------

static int32_t VisibleHeight(swatch_page_t *record) {
    // In full screen the tool bar fades away, so it takes no room unless it stays.
    int full_screen = Win_GetWindowState() == WIN_STATE_FULLSCREEN && !host_values.sticky_tool_bar;
    int32_t inset = ui.view && !full_screen ? ui.view->inset_bottom : 0;
    // What the panel keeps below its page (the footer with "Done") must
    // stay on the screen too.
    panel_t *panel = record->page->panel;
    int32_t below = panel ? UI_PanelHeightFor(panel, 0) - UI_Scale(PANEL_TITLE_HEIGHT) : 0;
    int32_t visible = UI_PanelWindowHeight() - WG_GetContentY(record->widget) - inset - below - 2;
    return visible < 10 ? 10 : visible;
}

static void UpdateSize(swatch_page_t *record, int32_t animate) {
    page_t *page = record->page;
    if (!UI_IsPageCurrent(page)) {
        return;
    }
    int32_t height = UI_Scale(SWATCH_FAILED_HEIGHT);
    panel_t *panel = page->panel;
    int sliding = panel && panel->slide_direction != PAGE_FIRST;
    if (!record->failed) {
        int32_t visible = VisibleHeight(record), content = ContentHeight(record);
        height = content < visible ? content : visible;
        if (panel) {
            UI_SetPanelBottomRadius(panel, content <= visible);
        }
        int32_t most = content - visible > 0 ? content - visible : 0;
        record->scroll = record->scroll < 0 ? 0 : record->scroll > most ? most : record->scroll;
    }
    record->show_bar = panel && !sliding;
    if (height != record->height) {
        record->height = height;
        UI_SetPageHeight(page, animate, height);
    }
}

static float Toward(float from, float to, float step, int *arrived) {
    if (fabsf(to - from) <= step) {
        *arrived = 1;
        return to;
    }
    *arrived = 0;
    return from + (to > from ? step : -step);
}

static void Place(swatch_page_t *record, swatch_t *s, int32_t c) {
    widget_t *w = s->widget;
    WG_SetLeft(w, WG_EDGE_LEFT, (int32_t)lroundf(s->x));
    WG_SetRight(w, WG_EDGE_WIDTH, c);
    WG_SetTop(w, WG_EDGE_TOP, (int32_t)lroundf(s->y) - record->scroll);
    WG_SetBottom(w, WG_EDGE_HEIGHT, c);
}

static int32_t ColourSwatchProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
static int32_t AddButtonProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
static void Look(swatch_t *s);

// A swatch widget holds only a pointer to its record: the records belong to
// the page, which still needs them when its widget goes (after its children)
// to write the palette. A swatch out of view, or deleted, lets its widget
// go: the widget then holds null until the think pass destroys it.
static swatch_t *SwatchOf(widget_t *widget) {
    swatch_t **slot = (swatch_t **)WG_GetData(widget);
    return slot ? *slot : nullptr;
}

static void Realize(swatch_page_t *record, swatch_t *s) {
    widget_t *w = I_CreateWidget(record->widget, WG_HERE, s->kind == 0 ? ColourSwatchProc : AddButtonProc);
    *(swatch_t **)I_AttachData(w, sizeof(swatch_t *)) = s;
    s->widget = w;
    WG_SetMargins(w, UI_Scale(4));
    w->takes_pointer_down = 1;
    if (s->kind == 0) {
        WG_SetRadius(w, UI_Scale(3));
        w->flags |= WG_FLAG_BACKGROUND | WG_FLAG_HEADER | WG_FLAG_SHADOW;
        w->header_height = 1;
        w->opacity = 1;
        w->shadow_offset_y = 1;
        w->shadow_blur = UI_Scale(4);
        w->shadow_opacity = 0.5f;
        Look(s);
    }
}

static void LetWidgetGo(swatch_t *s, int32_t destroy_now) {
    widget_t *widget = s->widget;
    if (!widget) {
        return;
    }
    *(swatch_t **)WG_GetData(widget) = nullptr;
    if (destroy_now) {
        WG_Destroy(widget);
    } else {
        widget->visible = 0;
        widget->destroy_requested = 1;
    }
    s->widget = nullptr;
}

// A swatch within a row of the part of the grid the page shows.
static int InView(swatch_page_t *record, const swatch_t *s, int32_t c, int32_t visible) {
    float top = (float)(record->scroll - c), bottom = (float)(record->scroll + visible + c);
    return s->y + (float)c > top && s->y < bottom;
}

static void Layout(swatch_page_t *record, int32_t ms, int32_t animate) {
    int32_t c = Cell(record), g = Gap(), visible = VisibleHeight(record);
    float row_length = (float)(SWATCH_COLUMNS * c);
    float step = (float)UI_Scale((int32_t)SWATCH_SPEED) * (float)ms / 1000.0f;
    for (swatch_t *s = record->swatches.next; s != &record->swatches; s = s->next) {
        int held = s->widget && wg.pointer_capture == s->widget;
        if (held && s->dragging) {
            const wg_pointer_t *pointer = WG_GetPointer(record->widget);
            s->x = pointer->x - (float)s->grab_x - (float)g;
            s->y = pointer->y - (float)s->grab_y - (float)g + (float)record->scroll;
            s->flying = 1;
            WG_RaiseToTop(s->widget);
            Place(record, s, c);
            continue;
        }
        s->target_x = (float)(g + (s->slot % SWATCH_COLUMNS) * c);
        s->target_y = (float)(g + (s->slot / SWATCH_COLUMNS) * c);
        s->flow_target = (float)(s->slot * c);
        if (!animate) {
            s->x = s->target_x;
            s->y = s->target_y;
            s->flow = s->flow_target;
            s->flying = 0;
        } else if (s->flying) {
            // Straight back to its slot at a steady speed.
            float dx = s->target_x - s->x, dy = s->target_y - s->y;
            float distance = sqrtf(dx * dx + dy * dy);
            if (distance <= step) {
                s->x = s->target_x;
                s->y = s->target_y;
                s->flying = 0;
                s->flow = s->flow_target;
            } else {
                s->x += dx / distance * step;
                s->y += dy / distance * step;
            }
        } else {
            // Along the rows in reading order.
            int arrived;
            s->flow = Toward(s->flow, s->flow_target, step, &arrived);
            s->x = (float)g + fmodf(s->flow, row_length);
            s->y = (float)g + (float)c * floorf(s->flow / row_length);
        }
        if (held || s->flying || InView(record, s, c, visible)) {
            if (!s->widget) {
                Realize(record, s);
            }
            Place(record, s, c);
        } else {
            LetWidgetGo(s, 0);
        }
    }
}

// ---- a swatch -----------------------------------------------------------------------------------

static float Clamp01(float v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

// Unlinks the record, cuts its widget loose and frees it.
static void Forget(swatch_t *swatch, int32_t destroy_now) {
    swatch_page_t *record = swatch->owner;
    swatch->prev->next = swatch->next;
    swatch->next->prev = swatch->prev;
    if (swatch->kind == 0) {
        record->colour_count--;
    } else if (record->add_button == swatch) {
        record->add_button = nullptr;
    }
    if (record->matching == swatch) {
        record->matching = nullptr;
    }
    LetWidgetGo(swatch, destroy_now);
    Mem_Free(swatch);
}

static void Look(swatch_t *s) {
    widget_t *w = s->widget;
    float rgb[3];
    Color_HslToRgb(rgb, s->colour[0], s->colour[1], s->colour[2]);
    float l = s->colour[2];
    float d = l < 0 ? 0.15f : l > 1 ? 0.25f : 0.15f + 0.1f * l;
    int pressed = WG_IsPressTarget(w);
    for (int i = 0; i < 3; i++) {
        float header = Clamp01(rgb[i] + d);
        w->header_color[i] = pressed ? header * 0.6f : header;
        w->background[0][i] = w->background_target[0][i] = pressed ? rgb[i] * 0.9f : rgb[i];
        w->background[1][i] = w->background_target[1][i] = pressed ? rgb[i] * 0.925f : rgb[i];
    }
}

static void Delete(swatch_page_t *record, swatch_t *swatch) {
    for (swatch_t *s = record->swatches.next; s != &record->swatches; s = s->next) {
        if (s->slot > swatch->slot) {
            s->slot--;
        }
    }
    Forget(swatch, 0);
    record->changed = 1;
    UpdateSize(record, 1);
}

static void Pick(swatch_page_t *record, swatch_t *swatch) {
    color_current[0] = swatch->colour[0];
    color_current[1] = swatch->colour[1];
    color_current[2] = swatch->colour[2];
    swatch->serial = ++swatch_serial;
    // A picked swatch is the new colour, not an edit to compare with the old.
    ui_color_compare.captured = 0;
    UI_CloseTransientPanelOf(record->page);
}

static int32_t ColourSwatchProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    swatch_t *s = SwatchOf(widget);
    swatch_page_t *record = s ? s->owner : nullptr;
    if (!record || message == MSG_DESTROY) {
        return WG_DefaultProc(widget, message, a, b, p);
    }
    const wg_pointer_t *pointer = WG_GetPointer(record->widget);
    int32_t px = (int32_t)pointer->x, py = (int32_t)pointer->y;
    switch (message) {
    case MSG_POINTER_DOWN:
        record->press_x = px;
        record->press_y = py + record->scroll;
        s->grab_x = a;
        s->grab_y = b;
        s->press_ms = Std_Milliseconds();
        s->dragging = s->moved = 0;
        break;
    case MSG_POINTER_DRAG: {
        int32_t dx = px - record->press_x, dy = py + record->scroll - record->press_y;
        int32_t distance2 = dx * dx + dy * dy;
        int32_t start = UI_Scale(SWATCH_DRAG_START), no_pick = UI_Scale(SWATCH_NO_PICK);
        s->dragging |= distance2 > start * start;
        s->moved |= distance2 > no_pick * no_pick;
        if (s->dragging) {
            int32_t last = CountColours(record) - 1;
            int32_t slot = SlotAt(record, px, py);
            slot = slot < 0 ? 0 : slot > last ? last : slot;
            if (slot != s->slot) {
                MoveToSlot(record, s, slot);
                record->changed = 1;
            }
        }
        break;
    }
    case MSG_POINTER_UP: {
        int32_t slot = SlotAt(record, px, py);
        int32_t moved = s->moved;
        s->dragging = s->moved = 0;
        if (slot == CountColours(record)) {
            Delete(record, s);  // dropped on the trash can
            return WG_DefaultProc(widget, message, a, b, p);
        }
        if (!moved) {
            Pick(record, s);
        }
        break;
    }
    case MSG_THINK:
        Look(s);
        break;
    case MSG_PAINT:
        if (record->matching == s) {
            r_image_t *check = R_FindImage(color_current[2] < 0.6f ? "cvl_page_checkmark_light.png"
                                                                   : "cvl_page_checkmark_dark.png");
            if (check) {
                r_color_t white = {1, 1, 1};
                R_DrawImageCentered(widget->size[WG_BOX_CONTENT].width / 2, widget->size[WG_BOX_CONTENT].height / 2,
                                    check, &white, 1, 0);
            }
        }
        break;
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

// A colour swatch of this page holding the pointer, or null.
static swatch_t *HeldSwatch(swatch_page_t *record) {
    widget_t *w = wg.pointer_capture;
    swatch_t *s = w && w->handler == ColourSwatchProc ? SwatchOf(w) : nullptr;
    return s && s->owner == record ? s : nullptr;
}

static int32_t AddButtonProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    swatch_t *s = SwatchOf(widget);
    swatch_page_t *record = s ? s->owner : nullptr;
    if (!record || message == MSG_DESTROY) {
        return WG_DefaultProc(widget, message, a, b, p);
    }
    switch (message) {
    case MSG_CLICK:
        UI_AddSwatch(record, 0, color_current);
        record->changed = 1;
        UpdateSize(record, 1);
        break;
    case MSG_THINK: {
        swatch_t *held = HeldSwatch(record);
        int rising = held && (held->dragging || (int32_t)(Std_Milliseconds() - held->press_ms) > SWATCH_TRASH_DELAY);
        s->trash_fade = Clamp01(s->trash_fade + (rising ? 10.0f : -10.0f) * (float)a / 1000.0f);
        break;
    }
    case MSG_PAINT: {
        float f = s->trash_fade, smooth = (3 - 2 * f) * f * f;
        int32_t cx = widget->size[WG_BOX_CONTENT].width / 2, cy = widget->size[WG_BOX_CONTENT].height / 2;
        r_color_t white = {1, 1, 1};
        r_image_t *plus = R_FindImage("cvl_panel_plus.png"), *trash = R_FindImage("cvl_page_trashcan.png");
        if (plus && smooth < 1) {
            R_DrawImageCentered(cx, cy, plus, &white, 1 - smooth, 0);
        }
        if (trash && smooth > 0) {
            R_DrawImageCentered(cx, cy, trash, &white, smooth, 0);
        }
        break;
    }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

// Its widget comes with the next layout, if it is in view.
swatch_t *UI_AddSwatch(swatch_page_t *record, int32_t kind, const float hsl[3]) {
    swatch_t *s = (swatch_t *)Mem_Alloc(sizeof(swatch_t));
    memset(s, 0, sizeof(swatch_t));
    s->owner = record;
    s->kind = kind;
    s->serial = ++swatch_serial;
    s->colour[0] = hsl[0];
    s->colour[1] = hsl[1];
    s->colour[2] = hsl[2];
    int rgb[3];
    Rgb8(hsl, rgb);
    for (int i = 0; i < 3; i++) {
        s->rgb[i] = (uint8_t)rgb[i];
    }
    // In front of the add button, the only swatch from that slot on.
    int32_t slot = CountColours(record);
    if (kind == 0) {
        if (record->add_button) {
            record->add_button->slot++;
        }
        record->colour_count++;
    } else {
        record->add_button = s;
    }
    s->slot = slot;
    s->prev = record->swatches.prev;
    s->next = &record->swatches;
    record->swatches.prev->next = s;
    record->swatches.prev = s;
    int32_t c = Cell(record), g = Gap();
    s->flow = s->flow_target = (float)(slot * c);
    s->x = s->target_x = (float)(g + (slot % SWATCH_COLUMNS) * c);
    s->y = s->target_y = (float)(g + (slot / SWATCH_COLUMNS) * c);
    return s;
}

// ---- the page -----------------------------------------------------------------------------------

static int32_t ThumbLength(swatch_page_t *record, int32_t visible, int32_t content) {
    int32_t thumb = (int32_t)((int64_t)visible * visible / (content > 0 ? content : 1));
    int32_t least = Gap() + UI_Scale(16);
    return thumb > least ? thumb : least;
}

// 1 while the grid is taller than the page, with the sizes.
static int Scrollable(swatch_page_t *record, int32_t *visible, int32_t *content) {
    *visible = WG_GetHeight(record->widget);
    *content = ContentHeight(record);
    return !record->failed && *content > *visible && *visible > 0;
}

static void ScrollTo(swatch_page_t *record, int32_t scroll) {
    int32_t visible, content;
    if (!Scrollable(record, &visible, &content)) {
        record->scroll = 0;
        return;
    }
    record->scroll = scroll < 0 ? 0 : scroll > content - visible ? content - visible : scroll;
}

static int InBar(swatch_page_t *record, int32_t x) {
    int32_t visible, content;
    return record->show_bar && Scrollable(record, &visible, &content) &&
           x >= WG_GetWidth(record->widget) - UI_Scale(SWATCH_BAR_WIDTH);
}

static void PaintBar(swatch_page_t *record) {
    int32_t visible, content;
    if (!record->show_bar || !Scrollable(record, &visible, &content)) {
        return;
    }
    int32_t thumb = ThumbLength(record, visible, content);
    int32_t top = (int32_t)((int64_t)(visible - thumb) * record->scroll / (content - visible));
    int32_t inset = UI_Scale(4), bar = UI_Scale(SWATCH_BAR_WIDTH), r = UI_Scale(4);
    int32_t left = WG_GetWidth(record->widget) - bar + inset;
    r_color_t black = {0, 0, 0};
    R_DrawRoundedRect(left, top + inset, bar - 2 * inset, thumb - 2 * inset, r, r, r, r, &black, &black, 0.5f, 0);
}

// Frees every record; `destroy_now` also destroys their widgets (else they
// are already gone with the page).
static void FreeSwatches(swatch_page_t *record, int32_t destroy_now) {
    while (record->swatches.next != &record->swatches) {
        swatch_t *s = record->swatches.next;
        if (!destroy_now) {
            s->widget = nullptr;
        }
        Forget(s, destroy_now);
    }
}

int32_t UI_SwatchesPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    swatch_page_t *record = (swatch_page_t *)WG_GetData(widget);
    if (!record) {
        return WG_DefaultProc(widget, message, a, b, p);
    }
    switch (message) {
    case MSG_DESTROY:
        if (record->changed && !record->failed) {
            UI_WriteSwatches(record);
        }
        FreeSwatches(record, 0);
        break;
    case MSG_THINK:
        UpdateSize(record, 1);
        ScrollTo(record, record->scroll);
        Layout(record, a, 1);
        record->matching = UI_MatchingSwatch(record);
        break;
    case MSG_PAINT_TOP:
        PaintBar(record);
        break;
    case MSG_CHILD_POINT:
        if (InBar(record, a)) {
            return 0;
        }
        break;
    case MSG_POINTER_DOWN: {
        int32_t visible, content;
        record->scroll_start = record->scroll;
        record->scroll_pointer = b;
        if (InBar(record, a) && Scrollable(record, &visible, &content)) {
            int32_t thumb = ThumbLength(record, visible, content);
            int32_t top = (int32_t)((int64_t)(visible - thumb) * record->scroll / (content - visible));
            if (b < top || b >= top + thumb) {
                ScrollTo(record, (int32_t)((int64_t)content * (b - thumb / 2) / visible));
                record->scroll_start = record->scroll;
            }
        }
        break;
    }
    case MSG_POINTER_DRAG: {
        int32_t visible, content;
        if (Scrollable(record, &visible, &content)) {
            int32_t thumb = ThumbLength(record, visible, content);
            int64_t moved = (int64_t)(b - record->scroll_pointer) * (content - visible);
            int32_t delta = thumb == visible ? b - record->scroll_pointer : (int32_t)(moved / (visible - thumb));
            ScrollTo(record, record->scroll_start + delta);
        }
        break;
    }
    case MSG_CHAIN_WHEEL:
        ScrollTo(record, record->scroll + a * UI_Scale(2) / -4);
        wg.wheel_taken = 1;
        return 1;
    case COLOR_SUB_CMD_DONE:
    case COLOR_SUB_CMD_BACK:
        UI_ColorSubPageCommand(record->page, message);
        return 1;
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

// What the page says when it cannot show the palette, naming the file it
// could not show: the texts name "swatches.json", and a palette may have
// come from the older "swatches.xsw".
static const char16_t *FailureText(swatch_page_t *record) {
    const char16_t *text = record->failure == SWATCHES_READ_FAILED ? textColorSwatchesCantRead
                           : record->failure == SWATCHES_TOO_LARGE ? textColorSwatchesTooLarge
                                                                    : textColorSwatchesError;
    static const char16_t json[] = u"swatches.json";
    static const char16_t xsw[] = u"swatches.xsw";
    int32_t n = Str_WideLength(json), length = Str_WideLength(text);
    static char16_t named[256];
    if (!record->from_old_file || length + 1 > (int32_t)(sizeof(named) / sizeof(named[0]))) {
        return text;
    }
    for (int32_t i = 0; i + n <= length; i++) {
        if (memcmp(text + i, json, (size_t)n * sizeof(char16_t)) == 0) {
            memcpy(named, text, (size_t)i * sizeof(char16_t));
            memcpy(named + i, xsw, sizeof(xsw) - sizeof(char16_t));
            Str_WideCopy(named + i + (n - 1), text + i + n, (int32_t)(sizeof(named) / sizeof(named[0])) - i - n + 1);
            return named;
        }
    }
    return text;
}

// Where the file went wrong, when the reading found out; null otherwise.
static const char16_t *FailurePlace(swatch_page_t *record) {
    static char16_t where[128];
    if (record->failure != SWATCHES_PARSE_FAILED || (!record->error_line && !record->error_member[0])) {
        return nullptr;
    }
    if (!record->error_line) {
        MT_SnPrintfWide(where, 128, textColorSwatchesErrorMember, record->error_member);
    } else if (record->error_member[0]) {
        MT_SnPrintfWide(where, 128, textColorSwatchesErrorAtMember, record->error_line, record->error_member);
    } else {
        MT_SnPrintfWide(where, 128, textColorSwatchesErrorAtLine, record->error_line);
    }
    return where;
}

static void FailureLabel(widget_t *page, const char16_t *text, int32_t top, int32_t height) {
    i_text_t *label = I_CreateTextEx(page, text, TF_CENTER_X | TF_CENTER_Y);
    WG_SetLeft(label->widget, WG_EDGE_LEFT, 0);
    WG_SetRight(label->widget, WG_EDGE_RIGHT, 0);
    WG_SetTop(label->widget, WG_EDGE_TOP, top);
    WG_SetBottom(label->widget, WG_EDGE_HEIGHT, height);
}

void UI_BuildSwatchesPage(page_t *page, uint32_t direction) {
    swatch_page_t *record =
        (swatch_page_t *)UI_AttachPageRecord(page, UI_SwatchesPageProc, sizeof(swatch_page_t));
    record->widget = page->widget;
    record->swatches.next = record->swatches.prev = &record->swatches;
    record->height = -1;
    UI_SetPageTitle(page, direction, textColorSwatches);
    UI_SetPageBackButton(page, page->widget, COLOR_SUB_CMD_BACK);
    UI_SetPageWideButton(page, COLOR_SUB_CMD_DONE, textPageDone);
    page->widget->flags |= WG_FLAG_CLIP_CHILDREN | WG_FLAG_TOP_OVERLAY;
    page->widget->takes_pointer_down = 1;
    WG_UpdateLayout(page->widget);
    if (UI_ReadSwatches(record)) {
        float none[3] = {0, 0, 0};
        UI_AddSwatch(record, 1, none);
    } else {
        // Whatever was read before the fault stays out of sight with the file.
        FreeSwatches(record, 1);
        record->failed = 1;
        const char16_t *where = FailurePlace(record);
        int32_t h = UI_Scale(SWATCH_FAILED_HEIGHT), line = where ? UI_Scale(SWATCH_FAILED_LINE) : h;
        FailureLabel(page->widget, FailureText(record), where ? (h - 2 * line) / 2 : 0, line);
        if (where) {
            FailureLabel(page->widget, where, h / 2, line);
        }
    }
    Layout(record, 0, 0);
    record->matching = UI_MatchingSwatch(record);
    UpdateSize(record, direction != PAGE_FIRST);
}
