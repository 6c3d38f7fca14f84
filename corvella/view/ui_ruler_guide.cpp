// Making and editing guides on the rulers: a double click makes a guide
// under the pointer, its label drags it, the trash can deletes it, and a
// right click offers to snap it to a round value or delete it.
//
// Every change is one undo step of the document. The drag's steps share the
// key "guide", so a whole drag (and further moves with nothing between
// them) is one step, and a guide made by a double click and dragged at once
// stays the one "Create guide" step; the release after a creation clears
// the key so that the next move is a step of its own. A dragged guide lands
// on the precision its label shows, so what the user reads is where it is.
#include <math.h>

#include "corvella/render/r_public.h"
#include "corvella/view/ui_ruler.h"
#include "corvella/view/vi_local.h"
#include "server/sv_grid.h"
#include "server/sv_unit.h"
#include "utilities/math.h"
#include "win/win_misc.h"
#include "utilities/mt_sprintf.h"

// Turns pointer gestures on a ruler into edits of the document's guides. UI_RulerProc receives the
// messages: a press stores the guide under the pointer in held_guide with the offset to its
// crossing point, drags move that guide, and the release drops or deletes it and clears the hold.
// A double click adds a guide and then enters the same press path, so it can be dragged at once.
// Hit tests read the label array of UI_BuildRulerLabels, which has to be current by then. Edits
// are written to the snapshot that SV_BeginChange returns.
const char16_t *textSnapshotGuideCreate = u"Create guide";
const char16_t *textSnapshotGuideMove = u"Move guide";
const char16_t *textSnapshotGuideDelete = u"Delete guide";
const char16_t *textSnapshotGuideSnap = u"Snap guide";
const char16_t *textRulersSnapGuideTo = u"Snap guide to";
const char16_t *textRulersDeleteGuide = u"Delete guide";
const char16_t *textComDelete = u"Delete";

// Interface metrics at 96 dpi.
#define LABEL_SLACK 4
#define LABEL_MIN_HIT 10
#define LABEL_HIT_PAD 7
#define BALLOON_WIDTH 90
#define BALLOON_HEIGHT 26
#define BALLOON_DISTANCE 3

enum { CURSOR_SIZE_WE = 5, CURSOR_SIZE_NS = 7, CURSOR_LOCK = 18 };

static int32_t Scale(int32_t v) { return Metric_Scale(v, win_scale_level); }

static snapshot_t *Snapshot(void) { return VI_Snapshot(); }

// Having no snapshot counts as locked, so code that gets past this test can use Snapshot() without
// a null check.
static int GuidesLocked(void) {
    snapshot_t *s = Snapshot();
    return !s || s->guidesLock;
}

// ---- hit tests ------------------------------------------------------------------------------

int32_t UI_RulerHitLabel(ruler_t *ruler, int32_t x, int32_t y, int32_t *dx, int32_t *dy) {
    // The walk goes backwards, so where two hit ranges overlap the later label in the array wins.
    for (int32_t i = ruler->label_count - 1; i >= 0; i--) {
        const ruler_label_t *label = &ruler->labels[i];
        if (label->guide_id < 0 || !label->shown) {
            continue;
        }
        int32_t L = label->text_width + Scale(LABEL_HIT_PAD);
        L = L > Scale(LABEL_MIN_HIT) ? L : Scale(LABEL_MIN_HIT);
        int32_t P = (int32_t)label->pos;
        int32_t along = ruler->kind == RULER_BOTTOM ? x : y;
        if (P - Scale(LABEL_SLACK) < along && along < P + L) {
            // This is the distance from the pointer to the point where the guide crosses the edge.
            // Drag adds it back, so a guide grabbed by the end of its text does not jump to the
            // pointer.
            if (dx) {
                *dx = (int32_t)label->x - x;
            }
            if (dy) {
                *dy = (int32_t)label->y - y;
            }
            return label->guide_id;
        }
    }
    return 0;
}

// True while the held guide still exists, has a label on this ruler and the pointer has reached
// the corner box. One axis is enough: x for the bottom ruler, y for the right one, so a pointer
// beyond the box along the ruler counts too. A label that is not shown is accepted.
int32_t UI_RulerOverTrash(ruler_t *ruler) {
    if (!ruler->held_guide || !UI_FindGuide(ruler->held_guide)) {
        return 0;
    }
    int listed = 0;
    for (int32_t i = 0; i < ruler->label_count && !listed; i++) {
        listed = ruler->labels[i].guide_id == ruler->held_guide;
    }
    if (!listed) {
        return 0;
    }
    // The corner's position is read just below, so its layout is brought up to date first.
    WG_UpdateLayout(ruler->corner);
    if (ruler->kind == RULER_BOTTOM) {
        return (int32_t)floorf(wg.last_pointer.x) >= WG_GetX(ruler->corner);
    }
    return (int32_t)floorf(wg.last_pointer.y) >= WG_GetY(ruler->corner);
}

void UI_UpdateGuideBalloon(ruler_t *ruler, int32_t x, int32_t y) {
    if (!ruler->balloon || !ruler->held_guide) {
        return;
    }
    guide_t *guide = UI_FindGuide(ruler->held_guide);
    // The trash test comes before the guide's text, so over the corner the balloon names the
    // deletion instead of a position.
    if (UI_RulerOverTrash(ruler)) {
        Shell_SetBalloonText(ruler->balloon, textComDelete);
    } else if (guide) {
        char16_t text[RULER_BALLOON_TEXT];
        Shell_SetBalloonText(ruler->balloon, UI_GuideText(guide, 1, text, RULER_BALLOON_TEXT));
    }
    // The balloon lives under the root: its point is in window pixels.
    WG_UpdateLayout(ruler->widget);
    int32_t ox = WG_GetContentX(ruler->widget), oy = WG_GetContentY(ruler->widget);
    // Along the ruler the balloon follows the guide's crossing point, not the pointer, because the
    // grab offset is added. Across it the balloon stays at the content's origin.
    if (ruler->kind == RULER_BOTTOM) {
        Shell_MoveBalloon(ruler->balloon, ox + x + ruler->grab_dx, oy);
    } else {
        Shell_MoveBalloon(ruler->balloon, ox, oy + y + ruler->grab_dy);
    }
}

// ---- rounding -----------------------------------------------------------------------------

// Decimals of a guide's label for the unit and resolution: those of the
// format the label is written with ("%.Nf").
static int32_t Decimals(int32_t unit, int32_t resolution) {
    const char16_t *format = SV_UnitFormat(unit, resolution);
    // Only one digit after "%." is read: "%.2f" gives 2, and a format of another shape counts as
    // no decimals.
    return format[0] == u'%' && format[1] == u'.' && format[2] >= u'0' && format[2] <= u'9' ? format[2] - u'0' : 0;
}

double UI_RoundGuideDrag(double c) {
    snapshot_t *s = Snapshot();
    if (!s || s->unit == UNIT_PIXEL) {
        return Math_Round(c);
    }
    // The rounding is done in the document's unit and converted back. With two decimals k is 100,
    // so 3.14159 becomes 314 / 100 = 3.14 before it is turned into pixels again.
    double k = pow(10.0, Decimals(s->unit, s->resolution));
    double u = Math_Round(SV_PixelsToUnit(s, c) * k) / k;
    return SV_UnitToPixels(s, u);
}

double UI_RoundGuideValue(int32_t unit, double v, char16_t *buffer, int32_t capacity) {
    // With a null buffer the text goes into this shared array and the passed capacity is ignored.
    // The next such call overwrites it.
    static char16_t scratch[256];
    if (!buffer) {
        buffer = scratch;
        capacity = 256;
    }
    double r;
    const char16_t *format;
    // The step depends on the unit: 123 pixels become 120, 2.34 inches or centimeters become 2.3,
    // and 12.6 millimeters become 13.
    switch (unit) {
    case UNIT_PIXEL:
        r = Math_Round(v / 10.0) * 10.0, format = u"%.0f";
        break;
    case UNIT_INCH:
    case UNIT_CENTIMETER:
        r = Math_Round(v * 10.0) / 10.0, format = u"%.1f";
        break;
    case UNIT_MILLIMETER:
        r = Math_Round(v), format = u"%.0f";
        break;
    default:
        return 0.0;
    }
    MT_SnPrintfWide(buffer, capacity, format, r);
    return r;
}

// ---- gestures -------------------------------------------------------------------------------

static void Press(ruler_t *ruler, int32_t x, int32_t y, int32_t created) {
    if (Com_IsToolBusy()) {
        return;
    }
    ruler_created_guide = created;
    // With locked guides nothing is held, and since Drag and Release work from held_guide, this
    // one test keeps a locked guide from being dragged or dropped on the trash.
    ruler->held_guide = GuidesLocked() ? 0 : UI_RulerHitLabel(ruler, x, y, &ruler->grab_dx, &ruler->grab_dy);
    ruler->press_x = x;
    ruler->press_y = y;
    if (ruler->held_guide) {
        // A balloon left from a press whose release never came goes first.
        Shell_HideBalloon(ruler->balloon);
        int bottom = ruler->kind == RULER_BOTTOM;
        ruler->balloon = Shell_CreateBalloon(RULER_BALLOON_ID, bottom ? BALLOON_ABOVE : BALLOON_LEFT,
                                             bottom ? BALLOON_TAIL_DOWN : BALLOON_TAIL_RIGHT, Scale(BALLOON_WIDTH),
                                             Scale(BALLOON_HEIGHT), Scale(BALLOON_DISTANCE));
    }
    UI_UpdateGuideBalloon(ruler, x, y);
}

static void Drag(ruler_t *ruler, int32_t x, int32_t y) {
    view_t *view = com_shell.view;
    // The guide is looked up before the change begins, so a guide that vanished during the drag
    // leaves no empty undo step.
    if (!ruler->held_guide || !UI_FindGuide(ruler->held_guide) || !view) {
        return;
    }
    int32_t ox, oy;
    UI_RulerOrigin(ruler, &ox, &oy);
    double px = ox + x + ruler->grab_dx, py = oy + y + ruler->grab_dy;
    // Both screen coordinates go into each conversion, because under a rotated camera a canvas x
    // depends on screen x and y together.
    double cx = VI_ScreenToCanvasXD(view, px, py), cy = VI_ScreenToCanvasYD(view, px, py);
    snapshot_t *s = SV_BeginChange(textSnapshotGuideMove, "guide", 0);
    // The guide is looked up again in the snapshot the change returned; a pointer found before
    // SV_BeginChange must not be written through.
    guide_t *guide = UI_GuideIn(s, ruler->held_guide);
    if (guide) {
        guide->position = UI_RoundGuideDrag(guide->type == GUIDE_VERTICAL ? cx : cy);
        SV_MarkDirty(&s->header);
    }
    // A press that has not left its starting point does not arm, so a guide just made by Create
    // stays unarmed until it really moves or the button is released.
    if (x != ruler->press_x || y != ruler->press_y) {
        ruler_delete_armed = 1;
    }
    UI_UpdateGuideBalloon(ruler, x, y);
}

static void Release(ruler_t *ruler) {
    // The trash test needs held_guide and its label, so it has to run before the state is cleared
    // below.
    if (UI_RulerOverTrash(ruler)) {
        snapshot_t *s = SV_BeginChange(textSnapshotGuideDelete, nullptr, 0);
        guide_t *guide = UI_GuideIn(s, ruler->held_guide);
        if (guide) {
            SV_RemoveGuide(guide);
        }
    }
    snapshot_t *s = Snapshot();
    if (ruler_created_guide && s) {
        s->changeKey[0] = 0;
    }
    Shell_HideBalloon(ruler->balloon);
    ruler->balloon = nullptr;
    ruler->held_guide = 0;
    ruler_delete_armed = 1;
}

static void Create(ruler_t *ruler, int32_t x, int32_t y) {
    view_t *view = com_shell.view;
    if (GuidesLocked() || ruler->held_guide || Com_IsToolBusy() || !view) {
        return;
    }
    snapshot_t *s = SV_BeginChange(textSnapshotGuideCreate, "guide", 0);
    if (!s) {
        return;
    }
    int32_t ox, oy;
    UI_RulerOrigin(ruler, &ox, &oy);
    double cx = VI_ScreenToCanvasXD(view, ox + x, oy + y), cy = VI_ScreenToCanvasYD(view, ox + x, oy + y);
    float r = com.camera.rotation;
    // Within 45 degrees of 0 or 180 the bottom ruler measures x and makes vertical guides. At a
    // rotation of 90 upright is 0, so the bottom ruler makes a horizontal guide and the right one
    // a vertical guide.
    int upright = Math_AngleDistance(r, 0.0f) < 45.0f || Math_AngleDistance(r, 180.0f) < 45.0f;
    int vertical = (ruler->kind == RULER_BOTTOM) == upright;
    SV_AddGuide(s, vertical ? GUIDE_VERTICAL : GUIDE_HORIZONTAL, vertical ? cx : cy);
    ruler_delete_armed = 0;
    // The labels are otherwise rebuilt on MSG_THINK. Without this call the hit test in Press would
    // not find the guide just added, and it could not be dragged right away.
    UI_BuildRulerLabels(ruler);
    Press(ruler, x, y, 1);
}

static void OpenGuideMenu(ruler_t *ruler, int32_t x, int32_t y) {
    if (Com_IsToolBusy()) {
        return;
    }
    if (I_CloseMenusFrom(ruler->widget) == 0) {
        return;
    }
    if (GuidesLocked()) {
        return;
    }
    guide_t *guide = UI_FindGuide(UI_RulerHitLabel(ruler, x, y, nullptr, nullptr));
    if (!guide) {
        return;
    }
    snapshot_t *s = Snapshot();
    double v = SV_GuidePosition(guide);
    char16_t rounded[128];
    double r = UI_RoundGuideValue(s->unit, v, rounded, 128);
    i_menu_t *menu = I_OpenMenu(ruler->widget, ruler->widget, ruler->kind == RULER_BOTTOM ? MENU_PLACE_POINTER_ABOVE
                                                                                        : MENU_PLACE_POINTER,
                                0);
    if (!menu) {
        return;
    }
    char16_t text[256];
    MT_SnPrintfWide(text, 256, u"%ls %ls %ls", textRulersSnapGuideTo, rounded, SV_UnitName(s->unit));
    Shell_AddActionMenuItem(menu, text, RULER_SNAP_GUIDE, r == v);
    Shell_AddActionMenuItem(menu, u"---", 0, 0);
    Shell_AddActionMenuItem(menu, textRulersDeleteGuide, RULER_DELETE_GUIDE, 0);
    // The menu carries the guide's id rather than a pointer, so the command can look the guide up
    // afresh when it arrives.
    menu->value = guide->serial;
    I_MenuLayout(menu);
}

// A command for a guide that is gone (undone, deleted elsewhere) makes no
// step: an empty step would only be one more Ctrl+Z that does nothing.
void UI_SnapGuide(int32_t id) {
    if (Com_IsToolBusy() || !UI_FindGuide(id)) {
        return;
    }
    // The key differs from the drag's "guide", so a snap does not merge into the drag before it.
    snapshot_t *s = SV_BeginChange(textSnapshotGuideSnap, "guide_snap", 0);
    guide_t *guide = UI_GuideIn(s, id);
    if (!guide) {
        return;
    }
    double r = UI_RoundGuideValue(s->unit, SV_GuidePosition(guide), nullptr, 0);
    // A resolution of zero or less is taken as 1, which keeps the conversions from collapsing the
    // position to 0.
    double res = s->resolution > 0 ? s->resolution : 1;
    double p = r;
    // Turns the rounded value back into pixels. At a resolution of 300, 2.5 inches give 750, 13
    // millimeters give 153.5 and so 154, and 2.5 centimeters give 295.3 and so 295.
    switch (s->unit) {
    case UNIT_PIXEL:
        break;
    case UNIT_INCH:
        p = r * res;
        break;
    case UNIT_MILLIMETER:
        p = r * res / 25.4;
        break;
    case UNIT_CENTIMETER:
        p = r * res / 2.54;
        break;
    default:
        Win_ReportAssert("Found a bug at %s @ %i", "sv_unit", 80);
        break;
    }
    p = Math_Round(p);
    // The value was measured from the frame's corner while guide->position is a canvas coordinate,
    // so the frame's origin is added back: its x for a vertical guide, its y for a horizontal one.
    if (s->frameSet) {
        p += s->frameMins[guide->type == GUIDE_VERTICAL ? 0 : 1];
    }
    guide->position = p;
    SV_MarkDirty(&s->header);
}

void UI_DeleteGuide(int32_t id) {
    if (Com_IsToolBusy() || !UI_FindGuide(id)) {
        return;
    }
    snapshot_t *s = SV_BeginChange(textSnapshotGuideDelete, nullptr, 0);
    guide_t *guide = UI_GuideIn(s, id);
    if (guide) {
        SV_RemoveGuide(guide);
    }
}

// Returns -1 when the ruler has no wish of its own, which lets UI_RulerProc fall through to the
// default cursor. The lock is shown only over a label.
static int32_t Cursor(ruler_t *ruler, int32_t x, int32_t y) {
    if (Com_IsToolBusy() || (!ruler->held_guide && !UI_RulerHitLabel(ruler, x, y, nullptr, nullptr))) {
        return -1;
    }
    if (GuidesLocked()) {
        return CURSOR_LOCK;
    }
    return ruler->kind == RULER_BOTTOM ? CURSOR_SIZE_WE : CURSOR_SIZE_NS;
}

int32_t UI_RulerProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    ruler_t *ruler = (ruler_t *)WG_GetData(widget);
    if (!ruler) {
        return WG_DefaultProc(widget, message, a, b, p);
    }
    switch (message) {
    case MSG_POINTER_DOWN:
        Press(ruler, a, b, 0);
        break;
    case MSG_POINTER_DRAG:
        Drag(ruler, a, b);
        break;
    case MSG_POINTER_UP:
        Release(ruler);
        break;
    case MSG_LBUTTON_DOWN:
        // The menus are only marked here, so the ring is not altered while it is walked. It ends
        // at its own head, and a null link ends it as well.
        for (i_menu_t *m = i_open_menus.next; m && m != &i_open_menus; m = m->next) {
            m->widget->destroy_requested = 1;
        }
        break;
    case MSG_RCLICK:
        OpenGuideMenu(ruler, a, b);
        break;
    case MSG_DBLCLICK:
        Create(ruler, a, b);
        break;
    case MSG_THINK:
        WG_UpdateLayout(widget);
        // A ruler with no inner area keeps its old labels, as there is no edge to lay them along.
        if (WG_GetInnerWidth(widget) * WG_GetInnerHeight(widget) != 0) {
            UI_BuildRulerLabels(ruler);
        }
        break;
    case MSG_GET_CURSOR: {
        int32_t cursor = Cursor(ruler, a, b);
        if (cursor >= 0) {
            return cursor;
        }
        break;
    }
    case MSG_PAINT:
        UI_PaintRuler(ruler);
        break;
    case RULER_SNAP_GUIDE:
        UI_SnapGuide(a);
        break;
    case RULER_DELETE_GUIDE:
        UI_DeleteGuide(a);
        break;
    }
    // Apart from a cursor chosen above, messages handled here still go on to the default
    // procedure.
    return WG_DefaultProc(widget, message, a, b, p);
}
