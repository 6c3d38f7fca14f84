// The guide pages of the line panel: exact values and options for the ruler,
// the ellipse, the perspective and the symmetry line that the guide line
// modes draw along. The user drags the same guides on the canvas; the ruler
// page reads its guide every frame so that a drag shows here at once.
//
// The ruler and the ellipse belong to the session, so their edits are not
// undone; the perspective and the symmetry line live in the document, and
// every change made here is one undoable step with its history text.
#include <math.h>

#include "brush/lm_main.h"
#include "corvella/app/com_public.h"
#include "corvella/settings/host.h"
#include "corvella/panels/p_line.h"
#include "corvella/panels/p_local.h"
#include "corvella/view/vi_public.h"
#include "server/sv_grid.h"
#include "server/sv_public.h"
#include "server/sv_perspective.h"
#include "server/sv_unit.h"

extern const char16_t *textLineRuler;
extern const char16_t *textLineEllipse;
extern const char16_t *textLinePerspective;
extern const char16_t *textComSymmetry;
extern const char16_t *textKeyRMB;
extern const char16_t *textLineHoldStillForLine;

const char16_t *textLineGuidesAngle = u"Angle";
const char16_t *textLineGuidesLength = u"Length";
const char16_t *textLineClipToSides = u"Clip to sides";
const char16_t *textLineShowAngle = u"Show angle";
const char16_t *textLineShowLength = u"Show length";
const char16_t *textLineSnapToGuidesAndGrids = u"Snap to guides and grids";
const char16_t *textLineGuidesCircle = u"Circle";
const char16_t *textLineEllipseIn3D = u"Ellipse in 3D";
const char16_t *textLineKeepProportions = u"Keep proportions";
const char16_t *textLineOnePoint = u"One point";
const char16_t *textLineTwoPoint = u"Two points";
const char16_t *textLineThreePoint = u"Three points";
const char16_t *textLineGuidesHorizontal = u"Horizontal";
const char16_t *textLineGuidesLocked = u"Locked";
const char16_t *textLinePrelockLine = u"Prelock line";
const char16_t *textLineGuidesOff = u"Off";
const char16_t *textLineResetVanishingPoints = u"Reset vanishing points";
const char16_t *textLineResetPoints = u"Reset points";
// These five go to SV_BeginChange as the history text of an edit to the perspective or the
// symmetry line.
const char16_t *textSnapshotPerspectiveType = u"Set perspective type";
const char16_t *textSnapshotPerspectiveHorz = u"Make perspective line horizontal";
const char16_t *textSnapshotPerspectiveLock = u"Lock perspective";
const char16_t *textSnapshotSymmetryLock = u"Lock symmetry line";
const char16_t *textSnapshotSymmetryReset = u"Reset symmetry line";

#define CHECKMARK "cvl_page_checkmark_small_light.png"
// The steps of the plus and minus cells. The length step is in canvas pixels whatever unit the
// length cell shows.
#define RULER_STEP_DEGREES 5.0f
#define RULER_STEP_PIXELS 10.0f
#define RULER_MIN_LENGTH 0.001f
// Ids of the option rows below the choices of a page: a click on them is
// not a choice.
#define OPTION_ROW 5000

// ---- shared pieces -------------------------------------------------------------------------

static void Think(page_t *page) { WG_Send(page->widget, MSG_THINK, 0, 0, nullptr); }

// Gives the check mark and the selected look to the choice row `id` alone.
static void MarkChoice(i_list_t *list, int32_t id) {
    // The rows form a ring that starts and ends at the list's own link, so the walk stops when it
    // comes back there. The cast from link to row needs the links to be the first member of a row.
    r_image_t *check = R_FindImage(CHECKMARK);
    for (i_row_links_t *l = list->rows.next; l != &list->rows; l = l->next) {
        i_row_t *row = (i_row_t *)l;
        // Separators and option rows keep their look. An option row must therefore have an id of
        // OPTION_ROW or more, or it would lose its icon here.
        if (row->separator || row->id >= OPTION_ROW) {
            continue;
        }
        int32_t on = row->id == id;
        // The icon is touched only when it has to appear or go, since the perspective page calls
        // this on every think. An id that matches no row clears the mark from all the choices.
        if ((row->icon != nullptr) != on) {
            I_RowSetIcon(row, on ? check : nullptr, 0);
        }
        row->selected = on;
    }
}

// Adds a check row under a page's choices. The row is given the address of the int, not its value,
// so the int must outlive the row; the callers pass globals. It has no command of its own, so the
// page procs here have no case for it.
static i_row_t *OptionRow(i_list_t *list, int32_t id, const char16_t *text, int32_t *value) {
    return I_ListAddRow(list, ROW_ID, OPTION_ROW + id, ROW_TEXT, text, ROW_CHECK_INT, value, ROW_TAGS_END);
}

// Drops the result that tells whether the page went back, because the think handlers do the same
// work either way.
static void Leave(page_t *page, int32_t in_use) { UI_LeaveUnusedLinePage(page, in_use); }

// ---- the ruler guide -------------------------------------------------------------------------------

float UI_RulerPageAngle(float degrees) {
    // Wrapping comes first, so the test sees a value below 360. For example -5 becomes 355 and
    // stays, while 359.5 is half a degree short of a full turn and becomes 0. Exactly 359 also
    // becomes 0.
    float x = Com_WrapAngle(degrees);
    return 360.0f - x <= 1.0f ? 0.0f : x;
}

// The distance between the ruler's ends in canvas pixels, worked out afresh because no length is
// stored with the guide.
static float RulerLength(void) {
    float dx = lm_guides.ruler_e2[0] - lm_guides.ruler_e1[0], dy = lm_guides.ruler_e2[1] - lm_guides.ruler_e1[1];
    return sqrtf(dx * dx + dy * dy);
}

// Puts the ruler's ends half a length either side of its midpoint along a
// unit direction.
static void PlaceRuler(float ux, float uy, float length) {
    // The midpoint has to be taken before either end is overwritten. With ends (0, 0) and (10, 0),
    // direction (0, -1) and length 10, the midpoint is (5, 0) and the ends become (5, 5) and (5,
    // -5). A direction that is not of unit length would scale the ruler as well.
    float mx = (lm_guides.ruler_e1[0] + lm_guides.ruler_e2[0]) * 0.5f;
    float my = (lm_guides.ruler_e1[1] + lm_guides.ruler_e2[1]) * 0.5f;
    lm_guides.ruler_e1[0] = mx - ux * length * 0.5f;
    lm_guides.ruler_e1[1] = my - uy * length * 0.5f;
    lm_guides.ruler_e2[0] = mx + ux * length * 0.5f;
    lm_guides.ruler_e2[1] = my + uy * length * 0.5f;
}

void UI_SetRulerGuideAngle(float degrees) {
    // A NaN or an infinity written into the ends would spoil the midpoint too, and no later edit
    // could bring the guide back from it. The guide stays as it was instead.
    if (!isfinite(degrees)) {
        return;
    }
    // The page's angle runs against the direction in which cos and sin turn on the guide's
    // coordinates, hence the subtraction from 360. An angle of 90 gives t = 270 degrees and the
    // direction (0, -1), so the second end gets the smaller y.
    double t = (360.0 - UI_RulerPageAngle(degrees)) * M_PI / 180.0;
    // The length is an argument, so it is measured from the old ends before PlaceRuler moves them.
    // A ruler of length 0 stays at length 0 here.
    PlaceRuler((float)cos(t), (float)sin(t), RulerLength());
}

// A ruler without length has no direction of its own; it keeps the one a
// ruler at angle 0 has, so that lengthening it gives a usable guide.
void UI_SetRulerGuideLength(float pixels) {
    if (!isfinite(pixels)) {
        return;
    }
    // The floor keeps the two ends apart, so that the direction can still be read from them later.
    // Minus on a ruler 5 pixels long asks for -5 and gets 0.001.
    float length = pixels > RULER_MIN_LENGTH ? pixels : RULER_MIN_LENGTH;
    float current = RulerLength();
    float ux = 1.0f, uy = 0.0f;
    // Dividing by the current length gives the unit direction that PlaceRuler needs; the test
    // keeps a zero length out of the division.
    if (current > 0.0f) {
        ux = (lm_guides.ruler_e2[0] - lm_guides.ruler_e1[0]) / current;
        uy = (lm_guides.ruler_e2[1] - lm_guides.ruler_e1[1]) / current;
    }
    PlaceRuler(ux, uy, length);
}

// Copies the guide into the record fields that the two value cells point at. It runs before the
// cells are built, on every think and after each edit, so the cells show what the guide really
// became, after wrapping and clamping, and not what was typed.
static void ReadRulerGuide(line_ruler_page_t *record) {
    record->angle = Com_GetRulerGuideAngle();
    record->length = (float)SV_PixelsToUnit(sv_current_snapshot, RulerLength());
}

// ---- "/line/ruler/" ----------------------------------------------------------------------------------

int32_t UI_LineRulerPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    line_ruler_page_t *record = (line_ruler_page_t *)WG_GetData(widget);
    // Without a record there is nothing to work on, and on destroy the record is left alone; the
    // default handler takes both cases.
    if (record == nullptr || message == MSG_DESTROY) {
        return WG_DefaultProc(widget, message, a, b, p);
    }
    const char16_t *typed = (const char16_t *)p;
    switch (message) {
    case MSG_THINK: {
        Leave(record->page, UI_AnyToolUsesLineMode(LM_RULER));
        ReadRulerGuide(record);
        // The document is looked up on each think, so a change of its unit reaches the row title
        // and the cell's number format. With no document the page falls back to pixels at a
        // resolution of 72.
        snapshot_t *s = sv_current_snapshot;
        int32_t unit = s ? s->unit : COM_UNIT_PX;
        // This replaces the plain whole-number format the builder gave the cell. It must suit the
        // same unit into which ReadRulerGuide converted the length.
        record->length_cell->text = SV_UnitFormat(unit, s ? s->resolution : 72);
        I_RowSetText(record->length_row, Com_FormatW(u"%s (%s)", textLineGuidesLength, SV_UnitName(unit)));
        break;
    }
    case LINE_CMD_BACK:
        UI_PageGoTo(record->page, PAGE_BACK, "/line/");
        return 1;
    case RULER_CMD_ANGLE_PLUS:
    case RULER_CMD_ANGLE_MINUS:
        // The step starts from the guide's own angle, not from the rounded number in the cell, so
        // 12.4 goes to 17.4 and shows as 17. The setter wraps the sum: 357 plus 5 gives 2, and 4
        // minus 5 gives -1, which wraps to 359 and is set as 0.
        UI_SetRulerGuideAngle(Com_GetRulerGuideAngle() +
                              (message == RULER_CMD_ANGLE_PLUS ? RULER_STEP_DEGREES : -RULER_STEP_DEGREES));
        ReadRulerGuide(record);
        return 1;
    case RULER_CMD_ANGLE_TYPED:
        UI_SetRulerGuideAngle(UI_TypedDecimal(typed));
        ReadRulerGuide(record);
        return 1;
    case RULER_CMD_LENGTH_PLUS:
    case RULER_CMD_LENGTH_MINUS:
        // Steps are taken in canvas pixels from the measured length, while a typed length is in
        // the document's unit and has to be converted first.
        UI_SetRulerGuideLength(RulerLength() +
                               (message == RULER_CMD_LENGTH_PLUS ? RULER_STEP_PIXELS : -RULER_STEP_PIXELS));
        ReadRulerGuide(record);
        return 1;
    case RULER_CMD_LENGTH_TYPED:
        // The setter works in canvas pixels, so the typed number is converted from the document's
        // unit before the minimum length is applied.
        UI_SetRulerGuideLength((float)SV_UnitToPixels(sv_current_snapshot, UI_TypedDecimal(typed)));
        ReadRulerGuide(record);
        return 1;
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

void UI_BuildLineRulerPage(page_t *page, uint32_t direction) {
    // UI_BeginLineSubPage fills this in; it must not be used before that call.
    line_ruler_page_t *record;
    i_list_t *list = UI_BeginLineSubPage(page, direction, UI_LineRulerPageProc, sizeof(line_ruler_page_t),
                                         textLineRuler, LIST_SEPARATOR_LINES | LIST_ZEBRA, (void **)&record);
    record->list = list;
    // The fields get their values before the cells that point at them are added.
    ReadRulerGuide(record);
    i_row_t *angle = I_ListAddRow(list, ROW_TEXT, textLineGuidesAngle, ROW_TAGS_END);
    UI_LineStepperCells(angle, page->widget, nullptr, &record->angle, u"%.0f", u"\u00B0", RULER_CMD_ANGLE_PLUS,
                        RULER_CMD_ANGLE_TYPED, RULER_CMD_ANGLE_MINUS);
    record->length_row = I_ListAddRow(list, ROW_TEXT, textLineGuidesLength, ROW_TAGS_END);
    record->length_cell =
        UI_LineStepperCells(record->length_row, page->widget, nullptr, &record->length, u"%.0f", nullptr,
                            RULER_CMD_LENGTH_PLUS, RULER_CMD_LENGTH_TYPED, RULER_CMD_LENGTH_MINUS);
    I_ListAddSeparator(list);
    OptionRow(list, 0, textLineClipToSides, &lm_ruler_clip);
    OptionRow(list, 1, textLineShowAngle, &host_values.show_ruler_angle);
    OptionRow(list, 2, textLineShowLength, &host_values.show_ruler_length);
    OptionRow(list, 3, textLineSnapToGuidesAndGrids, &host_values.snap_ruler);
    // One think by hand gives the length row its unit and the length cell its format before the
    // list is finished.
    Think(page);
    UI_FinishPageList(page, direction, list);
}

// ---- "/line/ellipse/" --------------------------------------------------------------------------------

// A more constrained kind squares the guide up around its projective
// centre: an axis-aligned box of the guide's extent, or for a circle a
// square of its smaller side. A freer kind keeps the corners.
static void SetEllipseKind(int32_t kind) {
    // The old kind must be kept before it is overwritten, because the comparison decides whether
    // the corners move. It relies on the order of the kinds' values, from circle through plain to
    // 3D. Choosing the same kind again leaves the corners alone.
    int32_t old = vi_ellipse.kind;
    vi_ellipse.kind = kind;
    if (kind >= old) {
        return;
    }
    // The smallest upright box around the four corners. The corners may stand in any arrangement,
    // as in a 3D ellipse, so each one is compared.
    float x0 = lm_guides.ellipse[0][0], x1 = x0, y0 = lm_guides.ellipse[0][1], y1 = y0;
    for (int32_t i = 1; i < 4; i++) {
        x0 = fminf(x0, lm_guides.ellipse[i][0]);
        x1 = fmaxf(x1, lm_guides.ellipse[i][0]);
        y0 = fminf(y0, lm_guides.ellipse[i][1]);
        y1 = fmaxf(y1, lm_guides.ellipse[i][1]);
    }
    float cx = (x0 + x1) * 0.5f, cy = (y0 + y1) * 0.5f;
    // The box's midpoint is only the value the centre goes in with; the call gets its address and
    // may move it to the projected centre. The extent below comes from the box alone and does not
    // depend on the centre.
    LM_PerspectiveToCanvas(0.0f, 0.0f, &cx, &cy);
    float w = x1 - x0, h = y1 - y0;
    if (kind == VI_ELLIPSE_CIRCLE) {
        // A box of 200 by 100 becomes a square of 100, so the circle is never larger than the old
        // guide's extent in either direction.
        w = h = fminf(w, h);
    }
    // The corners go round the box in order, so neighbours in the array share a side. With centre
    // (50, 40) and w = h = 20 they are (40, 30), (60, 30), (60, 50) and (40, 50).
    const float corner[4][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
    for (int32_t i = 0; i < 4; i++) {
        lm_guides.ellipse[i][0] = cx + corner[i][0] * w;
        lm_guides.ellipse[i][1] = cy + corner[i][1] * h;
    }
}

// Handles the choice of a kind and leaves the page once no tool uses the ellipse mode. The marks
// and the state of the keep row change only with a click here, so its think has nothing to
// refresh, unlike that of the perspective page.
int32_t UI_LineEllipsePageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    line_ellipse_page_t *record = (line_ellipse_page_t *)WG_GetData(widget);
    if (record == nullptr || message == MSG_DESTROY) {
        return WG_DefaultProc(widget, message, a, b, p);
    }
    switch (message) {
    case MSG_THINK:
        Leave(record->page, UI_AnyToolUsesLineMode(LM_ELLIPSE));
        break;
    case LINE_CMD_BACK:
        UI_PageGoTo(record->page, PAGE_BACK, "/line/");
        return 1;
    case ELLIPSE_CMD_KIND:
        // The command carries the id of the clicked row in a, and the ids of the choice rows are
        // the kinds themselves. An id outside the three kinds changes nothing, but the command
        // still counts as handled.
        if (a >= VI_ELLIPSE_CIRCLE && a <= VI_ELLIPSE_3D) {
            SetEllipseKind(a);
            MarkChoice(record->list, a);
            // Only the plain ellipse has proportions left to choose, so the row is greyed for the
            // circle and the 3D kind. The builder applies the same rule, and the two must stay in
            // step.
            I_RowSetEnabled(record->keep_row, a == VI_ELLIPSE_PLAIN);
        }
        return 1;
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

// Builds the three kinds as choice rows whose ids are the kind values, with the options under a
// separator. As it sends no think, it sets the mark and the keep row's state itself.
void UI_BuildLineEllipsePage(page_t *page, uint32_t direction) {
    line_ellipse_page_t *record;
    i_list_t *list = UI_BeginLineSubPage(page, direction, UI_LineEllipsePageProc, sizeof(line_ellipse_page_t),
                                         textLineEllipse, LIST_SEPARATOR_LINES | LIST_ZEBRA, (void **)&record);
    record->list = list;
    // The list's click command serves the choice rows, which name no command of their own.
    list->click_command = ELLIPSE_CMD_KIND;
    I_ListAddRow(list, ROW_ID, VI_ELLIPSE_CIRCLE, ROW_TEXT, textLineGuidesCircle, ROW_TAGS_END);
    I_ListAddRow(list, ROW_ID, VI_ELLIPSE_PLAIN, ROW_TEXT, textLineEllipse, ROW_TAGS_END);
    I_ListAddRow(list, ROW_ID, VI_ELLIPSE_3D, ROW_TEXT, textLineEllipseIn3D, ROW_TAGS_END);
    I_ListAddSeparator(list);
    record->keep_row = OptionRow(list, 0, textLineKeepProportions, &vi_ellipse.keep_proportions);
    OptionRow(list, 1, textLineSnapToGuidesAndGrids, &host_values.snap_ruler);
    MarkChoice(list, vi_ellipse.kind);
    I_RowSetEnabled(record->keep_row, vi_ellipse.kind == VI_ELLIPSE_PLAIN);
    UI_FinishPageList(page, direction, list);
}

// ---- "/line/perspective/" -------------------------------------------------------------------------

// Sets the prelock row's text once it has been used: which line is locked,
// or "off".
static void PrelockText(line_perspective_page_t *record) {
    // Until the first click the row keeps its plain title, even if a handle is already selected.
    if (record->prelock_clicks <= 0) {
        return;
    }
    // Handles count from 0 and the text from 1: handle 1 reads "Prelock line (2)". A negative
    // handle means that none is selected and reads "Prelock line (off)".
    int32_t line = lm_guides.selected_handle;
    I_RowSetText(record->prelock_row, line < 0 ? Com_FormatW(u"%s (%s)", textLinePrelockLine, Com_ToLowerW(textLineGuidesOff))
                                               : Com_FormatW(u"%s (%i)", textLinePrelockLine, line + 1));
}

int32_t UI_LinePerspectivePageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    line_perspective_page_t *record = (line_perspective_page_t *)WG_GetData(widget);
    if (record == nullptr || message == MSG_DESTROY) {
        return WG_DefaultProc(widget, message, a, b, p);
    }
    snapshot_t *s = nullptr;
    switch (message) {
    case MSG_THINK: {
        // The mode comes through the pointer when one is set, and from the main line mode
        // otherwise.
        int32_t mode = com.line_mode ? *com.line_mode : com.line_mode_main;
        Leave(record->page, mode == LM_PERSPECTIVE);
        // Repeated on each think, so the number follows a handle that is changed outside this
        // page.
        PrelockText(record);
        // The perspective may be made only after the page (choosing the
        // mode places it), and undo changes its kind.
        if (sv_current_snapshot) {
            MarkChoice(record->list, 1000 + sv_current_snapshot->perspectiveCount);
        }
        // A locked perspective cannot be reset. The comparison avoids setting the row's state
        // again on each think.
        int32_t enabled = record->locked == 0;
        if (record->reset_row->enabled != enabled) {
            I_RowSetEnabled(record->reset_row, enabled);
        }
        break;
    }
    case LINE_CMD_BACK:
        UI_PageGoTo(record->page, PAGE_BACK, "/line/");
        return 1;
    case PERSPECTIVE_CMD_POINTS:
        // The range is tested first, so a stray id opens no undo step. Row ids are 1000 plus the
        // number of points, which makes 1002 two points. If no change can be begun, the document
        // and the check mark both stay as they are.
        if (a >= 1001 && a <= 1003 && (s = SV_BeginChange(textSnapshotPerspectiveType, "__perspective_count", 0))) {
            s->perspectiveCount = a - 1000;
            SV_MarkDirty(&s->header);
            MarkChoice(record->list, a);
        }
        return 1;
    case PERSPECTIVE_CMD_HOLD_PLUS:
    case PERSPECTIVE_CMD_HOLD_TYPED:
    case PERSPECTIVE_CMD_HOLD_MINUS:
        // One call serves all three commands: 1 steps up, -1 steps down and 0 reads the text in p.
        UI_LineHoldTime(&host_values.hold_for_line_perspective_time, &host_values.hold_for_line_perspective,
                        message == PERSPECTIVE_CMD_HOLD_PLUS    ? 1
                        : message == PERSPECTIVE_CMD_HOLD_MINUS ? -1
                                                                : 0,
                        (const char16_t *)p);
        return 1;
    case PERSPECTIVE_CMD_HORIZONTAL:
        if ((s = SV_BeginChange(textSnapshotPerspectiveHorz, "__perspective_horz", 0))) {
            // The record's flag already holds the state the user asked for, as the check row works
            // on it. The handler only carries it into the document, within the change just begun.
            s->perspectiveHorz = record->horizontal;
            s->perspectiveSet = 1;
            // Switching the option on levels the first two vanishing points at their mean height:
            // y values of 100 and 140 both become 120. Their x values are kept, and the third
            // point is not touched. Switching it off moves nothing.
            if (record->horizontal) {
                float y = (s->perspectivePoint1[1] + s->perspectivePoint2[1]) * 0.5f;
                s->perspectivePoint1[1] = s->perspectivePoint2[1] = y;
            }
            SV_MarkDirty(&s->header);
        }
        return 1;
    case PERSPECTIVE_CMD_LOCK:
        if ((s = SV_BeginChange(textSnapshotPerspectiveLock, "__perspective_lock", 0))) {
            s->perspectiveLock = record->locked;
            s->perspectiveSet = 1;
            SV_MarkDirty(&s->header);
        }
        return 1;
    case PERSPECTIVE_CMD_PRELOCK:
        // The handle is cycled before the click is counted and the text set, so the row shows the
        // new handle at once.
        Com_CycleLineHandle();
        record->prelock_clicks++;
        PrelockText(record);
        return 1;
    case PERSPECTIVE_CMD_RESET:
        SV_CreatePerspective(1);
        // The count is read back from the document after the reset, so the mark shows what is
        // there now and not the earlier choice.
        if (sv_current_snapshot) {
            MarkChoice(record->list, 1000 + sv_current_snapshot->perspectiveCount);
        }
        return 1;
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

// Builds the page from the current document, or with unlocked, not horizontal and two points when
// there is none. The horizontal and locked rows work on copies in the record, because a change to
// the document has to go through SV_BeginChange in the handler.
void UI_BuildLinePerspectivePage(page_t *page, uint32_t direction) {
    line_perspective_page_t *record;
    i_list_t *list = UI_BeginLineSubPage(page, direction, UI_LinePerspectivePageProc,
                                         sizeof(line_perspective_page_t), textLinePerspective,
                                         LIST_HL_TARGET | LIST_SEPARATOR_LINES | LIST_ZEBRA, (void **)&record);
    record->list = list;
    snapshot_t *s = sv_current_snapshot;
    record->horizontal = s ? s->perspectiveHorz : 0;
    record->locked = s ? s->perspectiveLock : 0;
    list->click_command = PERSPECTIVE_CMD_POINTS;
    // These ids equal 1000 plus the number of points, which the handler and MarkChoice both count
    // on. They share numbers with some commands but do not clash, since a row id travels in a and
    // a command in message.
    I_ListAddRow(list, ROW_ID, 1001, ROW_TEXT, textLineOnePoint, ROW_TAGS_END);
    I_ListAddRow(list, ROW_ID, 1002, ROW_TEXT, textLineTwoPoint, ROW_TAGS_END);
    I_ListAddRow(list, ROW_ID, 1003, ROW_TEXT, textLineThreePoint, ROW_TAGS_END);
    I_ListAddSeparator(list);
    i_row_t *hold = I_ListAddRow(list, ROW_ID, OPTION_ROW, ROW_TEXT, textLineHoldStillForLine, ROW_CHECK_INT,
                                 &host_values.hold_for_line_perspective, ROW_TAGS_END);
    UI_LineStepperCells(hold, page->widget, nullptr, &host_values.hold_for_line_perspective_time, u"%.1f", nullptr,
                        PERSPECTIVE_CMD_HOLD_PLUS, PERSPECTIVE_CMD_HOLD_TYPED, PERSPECTIVE_CMD_HOLD_MINUS);
    // This row and those below carry their own click command, so they do not send the list's
    // command for the choice rows.
    I_ListAddRow(list, ROW_ID, OPTION_ROW + 1, ROW_TEXT, textLineGuidesHorizontal, ROW_CHECK_INT, &record->horizontal,
                 ROW_CLICK_CMD, PERSPECTIVE_CMD_HORIZONTAL, ROW_TAGS_END);
    I_ListAddRow(list, ROW_ID, OPTION_ROW + 2, ROW_TEXT, textLineGuidesLocked, ROW_CHECK_INT, &record->locked, ROW_CLICK_CMD,
                 PERSPECTIVE_CMD_LOCK, ROW_TAGS_END);
    I_ListAddSeparator(list);
    record->prelock_row = I_ListAddRow(list, ROW_ID, OPTION_ROW + 3, ROW_TEXT, textLinePrelockLine, ROW_VALUE_TEXT,
                                       textKeyRMB, ROW_CLICK_CMD, PERSPECTIVE_CMD_PRELOCK, ROW_TAGS_END);
    record->reset_row = I_ListAddRow(list, ROW_ID, OPTION_ROW + 4, ROW_TEXT, textLineResetVanishingPoints,
                                     ROW_CLICK_CMD, PERSPECTIVE_CMD_RESET, ROW_TAGS_END);
    MarkChoice(list, 1000 + (s ? s->perspectiveCount : 2));
    Think(page);
    UI_FinishPageList(page, direction, list);
}

// ---- "/line/symmetry/" -----------------------------------------------------------------------------

int32_t UI_LineSymmetryPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    line_symmetry_page_t *record = (line_symmetry_page_t *)WG_GetData(widget);
    if (record == nullptr || message == MSG_DESTROY) {
        return WG_DefaultProc(widget, message, a, b, p);
    }
    snapshot_t *s = nullptr;
    switch (message) {
    case MSG_THINK: {
        // The same rule as on the perspective page: the reset row is enabled only while the line
        // is not locked.
        int32_t enabled = record->locked == 0;
        if (record->reset_row->enabled != enabled) {
            I_RowSetEnabled(record->reset_row, enabled);
        }
        // Here the page's guide counts as in use while the document shows the symmetry line; no
        // line mode is asked. Without a document it is not in use.
        Leave(record->page, sv_current_snapshot && sv_current_snapshot->symmetryShown);
        break;
    }
    case LINE_CMD_BACK:
        UI_PageGoTo(record->page, PAGE_BACK, "/line/");
        return 1;
    case SYMMETRY_CMD_LOCK:
        if ((s = SV_BeginChange(textSnapshotSymmetryLock, "__symmetry_lock", 0))) {
            s->symmetryLock = record->locked;
            s->symmetrySet = 1;
            SV_MarkDirty(&s->header);
        }
        // The panel is closed even if no change could be begun. The record is not used after this
        // call, and the handler returns at once.
        UI_CloseTransientPanelOf(record->page);
        return 1;
    case SYMMETRY_CMD_RESET:
        if ((s = SV_BeginChange(textSnapshotSymmetryReset, "__symmetry_reset", 0))) {
            // The line is reset in the snapshot that SV_BeginChange returned, so the reset belongs
            // to that undo step.
            SV_ResetSymmetryLine(s);
            SV_MarkDirty(&s->header);
        }
        return 1;
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

// Builds the two rows of the symmetry page. The lock row works on the record's copy, which starts
// unlocked without a document, and its command writes that copy to the document.
void UI_BuildLineSymmetryPage(page_t *page, uint32_t direction) {
    line_symmetry_page_t *record;
    i_list_t *list = UI_BeginLineSubPage(page, direction, UI_LineSymmetryPageProc, sizeof(line_symmetry_page_t),
                                         textComSymmetry, LIST_HL_TARGET | LIST_SEPARATOR_LINES | LIST_ZEBRA,
                                         (void **)&record);
    record->list = list;
    record->locked = sv_current_snapshot ? sv_current_snapshot->symmetryLock : 0;
    I_ListAddRow(list, ROW_TEXT, textLineGuidesLocked, ROW_CHECK_INT, &record->locked, ROW_CLICK_CMD, SYMMETRY_CMD_LOCK,
                 ROW_TAGS_END);
    record->reset_row =
        I_ListAddRow(list, ROW_TEXT, textLineResetPoints, ROW_CLICK_CMD, SYMMETRY_CMD_RESET, ROW_TAGS_END);
    UI_FinishPageList(page, direction, list);
    // The builder leaves the reset row's state to this think, which disables it when the line is
    // already locked.
    Think(page);
}
