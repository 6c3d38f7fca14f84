// The Escape hints: a small box along the canvas's top edge for every state
// that stays on until the user ends it (a line mode, a selection, the
// symmetry line, the channel view, the locked view), telling that it is on
// and how to leave it; a click on the box ends it. The hints show on the
// side away from the drawing hand, newest at the edge, and slide aside,
// rearrange and fade as states come and go.
#include <string.h>

#include "corvella/render/r_text.h"
#include "corvella/shell/ui_local.h"
#include "corvella/shell/ui_panel.h"
#include "server/sv_grid.h"
#include "server/sv_public.h"
#include "utilities/math.h"
#include "utilities/mt_sprintf.h"

// On each think a stack compares the states that hold with the hints it shows: Think asks
// UI_EscapeStateHolds about every id, adds hints through UI_AddEscapeHint, marks those whose state
// has ended, then places and animates the rest. Nothing announces a change to the stack, so a hint
// comes or goes only at the next think. A press runs the other way: UI_EscapeHintProc ends the
// state through UI_EndEscapeState, and the hint fades once Think finds the state gone.
extern const char16_t *textKeyEsc;
const char16_t *textLineSmooth = u"Smooth";
const char16_t *textLineLine = u"Line";
const char16_t *textLineRuler = u"Ruler";
const char16_t *textLineRadio = u"Radio";
const char16_t *textLineEllipse = u"Ellipse";
const char16_t *textLineIsometric = u"Isometric";
const char16_t *textLinePerspective = u"Perspective";
const char16_t *textSelectInvertSelection = u"Invert selection";
const char16_t *textComSelection = u"Selection";
const char16_t *textComSymmetry = u"Symmetry";
const char16_t *textComChannel = u"Channel";
const char16_t *textViewLockView = u"Lock view";

#define HINT_HEIGHT 48
#define HINT_MARGIN 10
// Progress per second: 3.35 completes a slide in about 0.3 seconds, 2.25 in about 0.44, and a full
// fade at 4.0 takes 0.25.
#define SLIDE_IN_RATE 3.35f
#define SLIDE_BACK_RATE 2.25f
#define FADE_OUT_RATE 4.0f

struct escape_hint_t {
    escape_hint_t *next, *prev;
    widget_t *widget;
    int32_t width;
    int32_t id;
    int32_t removing;
    float (*easing)(float t);
    float rate;
    // Runs up from 0 to 1 during a slide. Once removing is set it counts down from where it
    // stands, so a hint caught in mid-slide fades sooner than a settled one.
    float progress;
    float start_x, target_x;
};

struct escape_stack_t {
    widget_t *widget;
    int32_t side;
    escape_hint_t hints;  // sentinel, newest first
};

// ---- the states ---------------------------------------------------------------------------

static snapshot_t *Snapshot(void) { return SV_IsRunning() ? sv_current_snapshot : nullptr; }

static int32_t LineMode(void) { return com.line_mode ? *com.line_mode : com.line_mode_main; }

int32_t UI_EscapeStateHolds(int32_t id) {
    snapshot_t *s = Snapshot();
    if (id >= 0 && id <= ESCAPE_LINE_MODE_LAST) {
        // Ids count from 0 and line modes from 1: id 2, the ruler, holds while the mode is 3. Mode
        // 0 therefore matches no id.
        return LineMode() == id + 1;
    }
    switch (id) {
    case ESCAPE_INVERTED:
        return s && s->selection && (s->selectionFlags & 1);
    case ESCAPE_SELECTION:
        return s && s->selection != nullptr;
    case ESCAPE_SYMMETRY:
        return s && s->symmetryShown;
    case ESCAPE_CHANNEL:
        return com.show_channel != 0;
    case ESCAPE_VIEW_LOCKED:
        return com.view_locked != 0;
    }
    return 0;
}

const char16_t *UI_EscapeStateName(int32_t id) {
    // Line modes 1 to 7 first, in their order.
    const char16_t *names[UI_ESCAPE_STATES] = {
        textLineSmooth,      textLineLine,    textLineRuler,    textLineRadio,   textLineEllipse,  textLineIsometric,
        textLinePerspective, textSelectInvertSelection, textComSelection, textComSymmetry, textComChannel,
        textViewLockView};
    return id >= 0 && id < UI_ESCAPE_STATES ? names[id] : u"";
}

void UI_EndEscapeState(int32_t id) {
    if (id >= 0 && id <= ESCAPE_LINE_MODE_LAST) {
        Com_SetLineMode(0);
        return;
    }
    switch (id) {
    case ESCAPE_INVERTED:
        Com_RunAction(ACTION_SELECT_INVERT);
        break;
    case ESCAPE_SELECTION:
        Com_RunAction(ACTION_SELECT_DESELECT);
        break;
    case ESCAPE_SYMMETRY:
        if (Snapshot()) {
            SV_ShowSymmetryLine(0);
        }
        break;
    case ESCAPE_CHANNEL:
        Com_SetChannelShown(0);
        break;
    case ESCAPE_VIEW_LOCKED:
        // Passes the opposite of the current flag, so this unlocks only if the view is locked when
        // it is called.
        Com_SetViewLocked(!com.view_locked);
        break;
    }
}

// ---- the stack -----------------------------------------------------------------------------

static escape_stack_t *Stack(widget_t *w) { return w ? (escape_stack_t *)WG_GetData(w) : nullptr; }

widget_t *UI_CreateEscapeStack(widget_t *canvas, int32_t side) {
    widget_t *w = I_CreateWidget(canvas, WG_HERE, UI_EscapeStackProc);
    w->hit_testable = 0;
    escape_stack_t *stack = (escape_stack_t *)I_AttachData(w, sizeof(escape_stack_t));
    stack->widget = w;
    stack->side = side;
    stack->hints.next = stack->hints.prev = &stack->hints;
    return w;
}

// Adding a state that already has a hint does nothing, so Think can call this on every pass. A
// hint that is fading out doesn't count: a state switched on again during the fade gets a new one.
void UI_AddEscapeHint(widget_t *stack_widget, int32_t id, const char16_t *name) {
    escape_stack_t *stack = Stack(stack_widget);
    for (escape_hint_t *h = stack->hints.next; h != &stack->hints; h = h->next) {
        if (h->id == id && !h->removing) {
            return;
        }
    }
    // The state's name follows the key as a word of running text: German
    // keeps its nouns capitalised.
    char16_t text[160];
    MT_SnPrintfWide(text, 160, u"%ls: %ls", textKeyEsc, UI_InRunningText(name));
    int32_t margin = UI_Scale(HINT_MARGIN);
    // The text plus three margins: one outside the box and one on each side of the text inside it.
    // At scale 1 a text 100 wide gives a hint of 130 with a box of 120.
    int32_t w = R_TextWidth(text, 0, 0x7FFFFFFF) + 3 * margin;

    widget_t *hint = I_CreateWidget(stack_widget, WG_HERE, UI_EscapeHintProc);
    escape_hint_t *h = (escape_hint_t *)I_AttachData(hint, sizeof(escape_hint_t));
    hint->user_value = id;
    h->widget = hint;
    h->width = w;
    h->id = id;
    // Puts the hint just beyond the stack's edge. The offset is that of its left side, so on the
    // left it starts at minus its width and on the right at 0.
    h->start_x = h->target_x = stack->side == 0 ? (float)-w : 0.0f;
    h->easing = Math_SmoothStep;
    h->rate = SLIDE_IN_RATE;
    WG_SetTop(hint, WG_EDGE_TOP, 0);
    WG_SetBottom(hint, WG_EDGE_HEIGHT, UI_Scale(HINT_HEIGHT));
    WG_SetLeft(hint, stack->side == 0 ? WG_EDGE_LEFT : WG_EDGE_RIGHT, (int32_t)h->start_x);
    WG_SetRight(hint, WG_EDGE_WIDTH, w);

    widget_t *box = WG_Create(hint, WG_HERE);
    box->hit_testable = 0;
    UI_FloatingButtonStyle(box);
    WG_SetTop(box, WG_EDGE_TOP, margin);
    WG_SetBottom(box, WG_EDGE_BOTTOM, margin);
    WG_SetLeft(box, WG_EDGE_LEFT, stack->side == 0 ? margin : 0);
    WG_SetRight(box, WG_EDGE_RIGHT, stack->side == 0 ? 0 : margin);
    i_text_t *label = I_CreateTextEx(box, text, TF_SHADOW_30 | TF_CENTER_X | TF_CENTER_Y);
    label->widget->hit_testable = 0;
    UI_Hex(label->color, 0xEEEEEE);

    h->next = stack->hints.next;
    h->prev = &stack->hints;
    stack->hints.next->prev = h;
    stack->hints.next = h;
}

// The result counts the hints that aren't fading, even past capacity, while ids receives only the
// first capacity of them: 3 hints with a capacity of 2 fill two ids and return 3.
int32_t UI_EscapeHintOrder(widget_t *stack_widget, int32_t *ids, int32_t capacity) {
    escape_stack_t *stack = Stack(stack_widget);
    int32_t n = 0;
    for (escape_hint_t *h = stack->hints.next; h != &stack->hints; h = h->next) {
        if (!h->removing) {
            if (n < capacity) {
                ids[n] = h->id;
            }
            n++;
        }
    }
    return n;
}

static void Think(escape_stack_t *stack, int32_t ms) {
    int32_t side_now = host_values.left_handed ? 1 : 0;
    for (int32_t id = 0; id < UI_ESCAPE_STATES; id++) {
        // When the drawing hand changes, the side test fails for every id, so all hints of this
        // stack fade out while a stack on the other side adds its own.
        if (UI_EscapeStateHolds(id) && stack->side == side_now) {
            UI_AddEscapeHint(stack->widget, id, UI_EscapeStateName(id));
            continue;
        }
        for (escape_hint_t *h = stack->hints.next; h != &stack->hints; h = h->next) {
            if (h->id == id && !h->removing) {
                h->removing = 1;
                break;
            }
        }
    }
    // Widths of 130 and 90, newest first, get the offsets 0 and 130 on the left side, 130 and 220
    // on the right. Fading hints take no room, so the others close up at once.
    float s = 0.0f;
    for (escape_hint_t *h = stack->hints.next; h != &stack->hints; h = h->next) {
        if (h->removing) {
            continue;
        }
        if (stack->side == 1) {
            s += (float)h->width;
        }
        if (h->target_x != s) {
            // Moving outward (a newer hint took the edge) swings with a
            // small overshoot; coming in from outside slides smoothly.
            int inward = h->target_x > s;
            // A shrinking offset, as when a hint nearer the edge has gone, takes the smooth curve.
            // A growing one, a new hint's first slide included, takes the curve with the
            // overshoot.
            h->easing = inward ? Math_SmoothStep : Math_EaseOutBack;
            h->rate = inward ? SLIDE_IN_RATE : SLIDE_BACK_RATE;
            h->progress = 0.0f;
            h->target_x = s;
        }
        if (stack->side == 0) {
            s += (float)h->width;
        }
    }
    for (escape_hint_t *h = stack->hints.next, *next; h != &stack->hints; h = next) {
        next = h->next;
        widget_t *w = h->widget;
        if (!h->removing) {
            h->progress = h->progress + (float)ms * h->rate / 1000.0f;
            h->progress = h->progress > 1.0f ? 1.0f : h->progress;
            float x = h->start_x + (h->target_x - h->start_x) * h->easing(h->progress);
            if (h->progress >= 1.0f) {
                h->start_x = h->target_x;
            }
            WG_SetTop(w, WG_EDGE_TOP, WG_IsPressed(w) ? 1 : 0);
            WG_SetBottom(w, WG_EDGE_HEIGHT, UI_Scale(HINT_HEIGHT));
            WG_SetLeft(w, stack->side == 0 ? WG_EDGE_LEFT : WG_EDGE_RIGHT, (int32_t)x);
            WG_SetRight(w, WG_EDGE_WIDTH, h->width);
            continue;
        }
        h->progress -= (float)ms * FADE_OUT_RATE / 1000.0f;
        w->transition = WG_TRANSITION_GROW_FADE;
        w->transition_progress = h->progress > 0.0f ? h->progress : 0.0f;
        w->interactive = 0;
        if (h->progress < 0.0f) {
            // The record is attached to the widget, so it leaves the list before the widget is
            // asked to go. The loop already holds next.
            h->prev->next = h->next;
            h->next->prev = h->prev;
            w->destroy_requested = 1;
        }
    }
}

int32_t UI_EscapeStackProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    escape_stack_t *stack = Stack(widget);
    if (message == MSG_THINK && stack) {
        Think(stack, a);
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

int32_t UI_EscapeHintProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    if (message == MSG_LBUTTON_DOWN) {
        UI_EndEscapeState(widget->user_value);
    }
    return WG_DefaultProc(widget, message, a, b, p);
}
