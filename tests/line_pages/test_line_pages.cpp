// The line panel, its guide pages and the zoom page on a document of the
// real image engine: the angle steppers and typed values, the sub-pages
// that leave once no tool uses their mode, the ruler's exact angle and
// length, the ellipse kinds, the perspective and symmetry options as undo
// steps, and the typed zoom within its limits.
#include <gtest/gtest.h>

#include <math.h>

#include <string>
#include <vector>

#include "brush/lm_main.h"
#include "corvella/settings/host.h"
#include "corvella/panels/p_line.h"
#include "corvella/panels/p_local.h"
#include "corvella/view/vi_public.h"
#include "server/sv_grid.h"
#include "server/sv_public.h"
#include "server/sv_perspective.h"
#include "tests/panels/panel_fixture.h"
#include "utilities/command.h"
#include "utilities/mem_temp.h"

namespace {

// This is atan(1/2) in degrees, the slope of one pixel up for every two across.
constexpr float kPixelAngle = 26.565052f;

float RulerAngle() { return Com_GetRulerGuideAngle(); }

// The length comes from the two end points on each call, so it shows what a command did to the
// guide itself and not what the page's record says.
float RulerLength() {
    return hypotf(lm_guides.ruler_e2[0] - lm_guides.ruler_e1[0], lm_guides.ruler_e2[1] - lm_guides.ruler_e1[1]);
}

// Writes the end points straight into the guide, with no command in between, much as a drag on the
// canvas would leave them. Y grows down the screen.
void PutRuler(float x1, float y1, float x2, float y2) {
    lm_guides.ruler_e1[0] = x1, lm_guides.ruler_e1[1] = y1;
    lm_guides.ruler_e2[0] = x2, lm_guides.ruler_e2[1] = y2;
}

// The formatted text has to be given back with locked_Free, so it is copied into a string before
// the release.
std::u16string Shown(const i_cell_t *cell) {
    char16_t *text = I_CellFormat(cell);
    std::u16string shown(text);
    locked_Free("test", 1, text);
    return shown;
}

// A missing row or label reads as an empty string, so a comparison fails with a message instead of
// crashing the test.
std::u16string Text(const i_row_t *row) { return row && row->label ? row->label->text : u""; }

// Fixture for the page tests: it opens a real 2000 x 1500 document, puts all four tools into the
// stabilizer mode and keeps copies of the guides and the ellipse settings. Those are globals that
// the tests overwrite freely, so TearDown puts the copies back.
class LinePages : public PanelTest {
  protected:
    void SetUp() override {
        PanelTest::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it has to be asked
        // for here before a document is opened on top of it.
        if (!HasFatalFailure()) {
            R_LoadMedia(0);
            OpenDocument("*", true, 2000, 1500);
            saved_guides = lm_guides;
            saved_kind = vi_ellipse;
            // The mode in use is reached through this pointer. With it on the main tool's mode, a
            // mode chosen in the panel lands in line_mode_main, where the tests read it.
            com.line_mode = &com.line_mode_main;
            // All tools start alike, so a test that moves only the main tool to a guide mode knows
            // that no other tool holds that guide's page open.
            com.line_mode_main = com.line_mode_pixel = com.line_mode_eraser = com.line_mode_smudge = LM_STABILIZER;
        }
    }
    void TearDown() override {
        lm_guides = saved_guides;
        vi_ellipse = saved_kind;
        PanelTest::TearDown();
    }
    // Counts the snapshots before the current one by walking back until there is none. The current
    // one is left out, which does not matter to callers that compare a count before and after.
    int Steps() {
        int n = 0;
        for (snapshot_t *s = SV_GetPrevSnapshot(sv_current_snapshot); s; s = SV_GetPrevSnapshot(s)) {
            n++;
        }
        return n;
    }
    lm_guides_t saved_guides;
    vi_ellipse_t saved_kind;
};

// ---- number rules -------------------------------------------------------------------------

TEST(LineNumbers, TypedLineAngleWrapsIntoAQuarterTurn) {
    // Each row is the typed angle and the angle kept, which lies in 0 to 89. 275 loses three
    // quarter turns and gives 5, and 90 gives 0. The negative rows matter because % keeps the sign
    // in C++: -10 % 90 is -10 and still needs 90 added to become 80.
    const int32_t rows[][2] = {{-10, 80}, {100, 10}, {0, 0}, {89, 89}, {90, 0}, {-90, 0}, {-1, 89}, {275, 5}};
    for (const auto &r : rows) {
        EXPECT_EQ(UI_LineAngleOfTyped(r[0]), r[1]) << r[0];
    }
}

// The stops are 15, the pixel angle, 30 and 45. A step goes to the next stop in its direction, so
// 20 goes up to the pixel angle and 28 goes down to it. Beyond the outer stops an outward step
// changes nothing (60 plus stays 60, 3 minus stays 3), while 60 minus comes back to 45.
TEST(LineNumbers, IsometricStepsUpAndDown) {
    struct {
        float from;
        int32_t up;
        float to;
    } rows[] = {
        {10, 1, 15}, {15, 1, kPixelAngle}, {20, 1, kPixelAngle}, {kPixelAngle, 1, 30}, {30, 1, 45}, {45, 1, 45},
        {60, 1, 60}, {60, 0, 45}, {45, 0, 30}, {30, 0, kPixelAngle}, {28, 0, kPixelAngle}, {kPixelAngle, 0, 15},
        {15, 0, 15}, {3, 0, 3},
        // Between the two thresholds both directions leave the stored
        // pixel angle behind: up to 30, down to 15.
        {26.5651f, 1, 30}, {26.5651f, 0, 15},
    };
    for (const auto &r : rows) {
        EXPECT_FLOAT_EQ(UI_IsometricStep(r.from, r.up), r.to) << r.from << (r.up ? " plus" : " minus");
    }
}

TEST(LineNumbers, RulerPageAngleWrapsAndSnapsAFullTurnToZero) {
    // The angle is first brought into one turn, then a value just short of 360 becomes 0: -0.5 is
    // 359.5 and so ends at 0. 358 is kept, so the snapping begins somewhere between 358 and 359.5.
    const float rows[][2] = {{363, 3}, {359.5f, 0}, {-90, 270}, {720, 0}, {358, 358}, {-0.5f, 0}, {90, 90}};
    for (const auto &r : rows) {
        EXPECT_NEAR(UI_RulerPageAngle(r[0]), r[1], 1e-3f) << r[0];
    }
}

// Leading blanks are skipped and reading stops at the first character that is not part of the
// number, so "8px" gives 8. Text without a number, empty text and null all give 0. So does "nan",
// which the standard number parsers would accept and which would then spread through the guide's
// arithmetic.
TEST(LineNumbers, TypedDecimalsTakeACommaAndTheMinusSign) {
    struct {
        const char16_t *text;
        float value;
    } rows[] = {{u"12,5", 12.5f}, {u"\u22127", -7.0f}, {u" 3.25", 3.25f}, {u"abc", 0.0f}, {u"", 0.0f},
                {nullptr, 0.0f},  {u"nan", 0.0f},      {u"8px", 8.0f}};
    for (const auto &r : rows) {
        EXPECT_FLOAT_EQ(UI_TypedDecimal(r.text), r.value);
    }
}

// ---- "/line/" -----------------------------------------------------------------------------

TEST_F(LinePages, TypedAndSteppedLineAnglesSetTheLineMode) {
    line_page_t *record = Open<line_page_t>(PANEL_LINE, "/line/");
    // A fatal check, because the lines below write through the record. It ends the test here when
    // the page did not open.
    ASSERT_NE(record, nullptr);
    // The typed value is wrapped like the rows of the number test, and entering it also switches
    // the tool from the stabilizer to this mode.
    Send(record, LINE_CMD_ANGLE_TYPED, 2, u"-10");
    EXPECT_EQ(lm_guides.line_angle, 80);
    EXPECT_EQ(com.line_mode_main, LM_SQUARE);
    Send(record, LINE_CMD_ANGLE_TYPED, 2, u"100");
    EXPECT_EQ(lm_guides.line_angle, 10);
    Send(record, LINE_CMD_ANGLE_MINUS);  // minus: 10 - 15 comes round to 85
    EXPECT_EQ(lm_guides.line_angle, 85);
    // 85 + 15 is 100, which wraps to 10, so plus undoes the minus before it even across the end of
    // the range.
    Send(record, LINE_CMD_ANGLE_PLUS);
    EXPECT_EQ(lm_guides.line_angle, 10);
    // The row of the mode in use carries the check mark, and only it.
    for (i_row_t *row : record->rows) {
        EXPECT_EQ(row->selected, row->id == LM_SQUARE) << row->id;
        EXPECT_EQ(row->icon != nullptr, row->id == LM_SQUARE) << row->id;
    }
}

TEST_F(LinePages, IsometricValueShowsThreeDecimalsOnlyAtThePixelAngle) {
    line_page_t *record = Open<line_page_t>(PANEL_LINE, "/line/");
    ASSERT_NE(record, nullptr);
    // Set directly, which leaves the mode alone. The plus that follows has to change both the
    // angle and the mode.
    lm_guides.iso_angle = 20;
    Send(record, LINE_CMD_ISOMETRIC_PLUS);
    Think();
    EXPECT_FLOAT_EQ(lm_guides.iso_angle, kPixelAngle);
    EXPECT_EQ(com.line_mode_main, LM_ISOMETRIC);
    EXPECT_EQ(Shown(record->isometric_cell), u"26.565\u00B0");
    // Kept to compare with the width at 30 degrees, where the shorter text should make the cell
    // narrower.
    int32_t wide = record->isometric_cell->width;
    Send(record, LINE_CMD_ISOMETRIC_PLUS);
    Think();
    EXPECT_FLOAT_EQ(lm_guides.iso_angle, 30);
    EXPECT_EQ(Shown(record->isometric_cell), u"30\u00B0");
    EXPECT_LT(record->isometric_cell->width, wide);
    // The first plus goes from 30 to 45, the second finds no further stop and leaves 45.
    Send(record, LINE_CMD_ISOMETRIC_PLUS);
    Send(record, LINE_CMD_ISOMETRIC_PLUS);
    EXPECT_FLOAT_EQ(lm_guides.iso_angle, 45);

    lm_guides.iso_angle = kPixelAngle;
    Send(record, LINE_CMD_ISOMETRIC_MINUS);
    EXPECT_FLOAT_EQ(lm_guides.iso_angle, 15);
    Send(record, LINE_CMD_ISOMETRIC_MINUS);
    EXPECT_FLOAT_EQ(lm_guides.iso_angle, 15);

    // Typed isometric angles are held between 1 and 89 and do not wrap as the line angle does: 90
    // becomes 89, not 0. Fractions are kept, with a comma or a point.
    const struct {
        const char16_t *typed;
        float stored;
    } typed[] = {{u"0", 1}, {u"90", 89}, {u"-5", 1}, {u"33,5", 33.5f}};
    for (const auto &t : typed) {
        Send(record, LINE_CMD_ISOMETRIC_TYPED, 2, t.typed);
        EXPECT_FLOAT_EQ(lm_guides.iso_angle, t.stored);
    }
}

TEST_F(LinePages, ChoosingTheRulerAgainLeavesTheGuideWhereItIs) {
    line_page_t *record = Open<line_page_t>(PANEL_LINE, "/line/");
    ASSERT_NE(record, nullptr);
    // Far outside the view: choosing the mode anew brings it into view.
    PutRuler(1e6f, 1e6f, 1e6f + 400, 1e6f);
    // The tool comes from the stabilizer here, so this is a change of mode and the guide is moved.
    Send(record, LINE_CMD_MODE, LM_RULER);
    EXPECT_EQ(com.line_mode_main, LM_RULER);
    EXPECT_LT(fabsf(lm_guides.ruler_e1[0]), 1e5f);
    PutRuler(1e6f, 1e6f, 1e6f + 400, 1e6f);
    // The mode is already the ruler, so the same command must not touch the end points.
    Send(record, LINE_CMD_MODE, LM_RULER);
    EXPECT_FLOAT_EQ(lm_guides.ruler_e1[0], 1e6f);
    // A panel that opened for one choice closes with it.
    panel_t *panel = UI_FindPanel(PANEL_LINE);
    ASSERT_NE(panel, nullptr);
    // Two mode choices have gone by and the panel is still open. Only the flag set below makes the
    // next choice close it.
    EXPECT_EQ(panel->state, PANEL_STATE_OPEN);
    panel->flags |= PANEL_FLAG_TRANSIENT;
    Send(record, LINE_CMD_MODE, LM_ELLIPSE);
    EXPECT_EQ(com.line_mode_main, LM_ELLIPSE);
    EXPECT_NE(panel->state, PANEL_STATE_OPEN);
}

TEST_F(LinePages, SubPagesLeaveOnceNoToolUsesTheirMode) {
    panel_t *panel = nullptr;
    line_normal_page_t *normal = Open<line_normal_page_t>(PANEL_LINE, "/line/normal/", &panel);
    ASSERT_NE(normal, nullptr);
    // One tool leaves, three are still on the stabilizer, so the page has to stay.
    com.line_mode_eraser = LM_SMOOTHING;
    Think();
    EXPECT_STREQ(panel->path, "/line/normal/");
    // The tool in use leaves mode 0 while another still uses it: the page stays.
    com.line_mode_pixel = LM_STABILIZER;
    com.line_mode_main = com.line_mode_smudge = LM_SQUARE;
    Think();
    EXPECT_STREQ(panel->path, "/line/normal/");
    // Now no tool is on the stabilizer. The eraser is still on smoothing, and that does not hold
    // the page.
    com.line_mode_pixel = LM_SQUARE;
    Think();
    EXPECT_STREQ(panel->path, "/line/");
}

TEST_F(LinePages, HoldTimeStopsAtItsEndsAndSwitchesTheHoldOn) {
    line_normal_page_t *record = Open<line_normal_page_t>(PANEL_LINE, "/line/normal/");
    ASSERT_NE(record, nullptr);
    // The hold is switched off by hand before each step, so the 1 read afterwards can only come
    // from the command. 4.95 is close enough to the end that a step would pass 5.0.
    host_values.hold_for_line_normal = 0;
    host_values.hold_for_line_normal_time = 4.95f;
    Send(record, NORMAL_CMD_HOLD_PLUS);
    EXPECT_FLOAT_EQ(host_values.hold_for_line_normal_time, 5.0f);
    EXPECT_EQ(host_values.hold_for_line_normal, 1);
    host_values.hold_for_line_normal = 0;
    host_values.hold_for_line_normal_time = 0.15f;
    Send(record, NORMAL_CMD_HOLD_MINUS);
    EXPECT_FLOAT_EQ(host_values.hold_for_line_normal_time, 0.1f);
    EXPECT_EQ(host_values.hold_for_line_normal, 1);
    // A typed time is held to the same upper end as the stepped one: 12 becomes 5.
    Send(record, NORMAL_CMD_HOLD_TYPED, 2, u"12");
    EXPECT_FLOAT_EQ(host_values.hold_for_line_normal_time, 5.0f);
    // The stabilizer strength is held between 0 and 10.
    Send(record, NORMAL_CMD_STABILIZER_TYPED, 2, u"25");
    EXPECT_EQ(host_values.normal_filter, 10);
    Send(record, NORMAL_CMD_STABILIZER_TYPED, 2, u"-3");
    EXPECT_EQ(host_values.normal_filter, 0);
}

// ---- "/line/ruler/" -----------------------------------------------------------------------

TEST_F(LinePages, RulerAngleStepsAndTypedAnglesKeepMidpointAndLength) {
    // The mode has to be set before the page opens, since a guide page goes back to "/line/" when
    // no tool uses its mode.
    com.line_mode_main = LM_RULER;
    PutRuler(100, 200, 300, 200);
    line_ruler_page_t *record = Open<line_ruler_page_t>(PANEL_LINE, "/line/ruler/");
    ASSERT_NE(record, nullptr);
    // 358 degrees: a short step clockwise of the positive x axis on screen.
    UI_SetRulerGuideAngle(358);
    EXPECT_NEAR(RulerAngle(), 358, 1e-2);
    // The step is 5 degrees: 358 + 5 is 363, which wraps to 3.
    Send(record, RULER_CMD_ANGLE_PLUS);
    EXPECT_NEAR(record->angle, 3, 1e-2);
    Send(record, RULER_CMD_ANGLE_TYPED, 2, u"359.5");
    EXPECT_NEAR(record->angle, 0, 1e-2);
    Send(record, RULER_CMD_ANGLE_TYPED, 2, u"-90");
    EXPECT_NEAR(record->angle, 270, 1e-2);
    // Checked only after several turns in a row, so a drift of the midpoint or the length would
    // have added up. The ruler started from (100, 200) to (300, 200).
    EXPECT_NEAR((lm_guides.ruler_e1[0] + lm_guides.ruler_e2[0]) / 2, 200, 1e-3);
    EXPECT_NEAR((lm_guides.ruler_e1[1] + lm_guides.ruler_e2[1]) / 2, 200, 1e-3);
    EXPECT_NEAR(RulerLength(), 200, 1e-3);
    // 270 points down the screen: B lies below A.
    EXPECT_GT(lm_guides.ruler_e2[1], lm_guides.ruler_e1[1]);
}

TEST_F(LinePages, RulerLengthStepsDownToAFloorKeepingMidpointAndDirection) {
    com.line_mode_main = LM_RULER;
    PutRuler(100, 100, 103, 104);  // length 5 along (0.6, 0.8)
    line_ruler_page_t *record = Open<line_ruler_page_t>(PANEL_LINE, "/line/ruler/");
    ASSERT_NE(record, nullptr);
    // The step is 10, which would take the length of 5 to -5. It stops at 0.001 instead.
    Send(record, RULER_CMD_LENGTH_MINUS);
    EXPECT_NEAR(RulerLength(), 0.001f, 1e-5f);
    EXPECT_NEAR((lm_guides.ruler_e1[0] + lm_guides.ruler_e2[0]) / 2, 101.5f, 1e-4f);
    EXPECT_NEAR((lm_guides.ruler_e1[1] + lm_guides.ruler_e2[1]) / 2, 102.0f, 1e-4f);
    Send(record, RULER_CMD_LENGTH_PLUS);
    EXPECT_NEAR(RulerLength(), 10.001f, 1e-3f);
    // The ruler has been down to its floor and back. Since the floor is above zero, the end points
    // still held a direction from which 0.6 could be recovered.
    EXPECT_NEAR((lm_guides.ruler_e2[0] - lm_guides.ruler_e1[0]) / RulerLength(), 0.6f, 1e-3f);
    Send(record, RULER_CMD_LENGTH_TYPED, 2, u"-4");
    EXPECT_NEAR(RulerLength(), 0.001f, 1e-5f);
    // A ruler of no length at all gets one along the x axis.
    PutRuler(50, 50, 50, 50);
    // 40 around the midpoint 50 gives 20 to each side, from 30 to 70.
    Send(record, RULER_CMD_LENGTH_TYPED, 2, u"40");
    EXPECT_NEAR(lm_guides.ruler_e1[0], 30, 1e-4f);
    EXPECT_NEAR(lm_guides.ruler_e2[0], 70, 1e-4f);
    Think();
    EXPECT_NEAR(record->length, 40, 1e-3f);
    // rfind with position 0 tests for a beginning only, so the value inside the parentheses is
    // left open.
    EXPECT_EQ(Text(record->length_row).rfind(u"Length (", 0), 0u);
}

TEST_F(LinePages, RulerPageFollowsADragAndLeavesWithTheMode) {
    com.line_mode_main = LM_RULER;
    panel_t *panel = nullptr;
    line_ruler_page_t *record = Open<line_ruler_page_t>(PANEL_LINE, "/line/ruler/", &panel);
    ASSERT_NE(record, nullptr);
    PutRuler(0, 0, 0, -30);  // straight up the screen
    // Nothing was sent to the page. Think alone has to read the moved guide into the record's
    // angle and length.
    Think();
    EXPECT_NEAR(record->angle, 90, 1e-2);
    EXPECT_NEAR(record->length, 30, 1e-3);
    com.line_mode_main = LM_SQUARE;
    Think();
    EXPECT_STREQ(panel->path, "/line/");
}

// ---- "/line/ellipse/" ---------------------------------------------------------------------

TEST_F(LinePages, EllipseKindsSquareTheGuideOnlyWhenMoreConstrained) {
    com.line_mode_main = LM_ELLIPSE;
    // The kind is set before the page opens, so the first command below is a real change from 3D
    // to the tighter circle.
    vi_ellipse.kind = VI_ELLIPSE_3D;
    // A parallelogram: the projective centre is the mean of its corners.
    const float skewed[4][2] = {{100, 100}, {300, 120}, {320, 200}, {120, 180}};
    memcpy(lm_guides.ellipse, skewed, sizeof(skewed));
    line_ellipse_page_t *record = Open<line_ellipse_page_t>(PANEL_LINE, "/line/ellipse/");
    ASSERT_NE(record, nullptr);
    // Keeping the proportions is offered for the plain ellipse only. The row is off here for 3D,
    // stays off for the circle and comes on with the plain kind.
    EXPECT_FALSE(record->keep_row->enabled);
    Send(record, ELLIPSE_CMD_KIND, VI_ELLIPSE_CIRCLE);
    EXPECT_EQ(vi_ellipse.kind, VI_ELLIPSE_CIRCLE);
    // Bounding box 220 x 100: a square of side 100 around (210, 150).
    const float square[4][2] = {{160, 100}, {260, 100}, {260, 200}, {160, 200}};
    for (int i = 0; i < 4; i++) {
        // The corners are compared in order, from the top left round to the bottom left, so a
        // square that came out turned or mirrored would fail too.
        EXPECT_NEAR(lm_guides.ellipse[i][0], square[i][0], 1e-3) << i;
        EXPECT_NEAR(lm_guides.ellipse[i][1], square[i][1], 1e-3) << i;
    }
    EXPECT_FALSE(record->keep_row->enabled);
    Send(record, ELLIPSE_CMD_KIND, VI_ELLIPSE_PLAIN);
    EXPECT_TRUE(record->keep_row->enabled);
    // From circle to plain is a loosening, so the corners must stay exactly as they were, compared
    // byte for byte.
    EXPECT_EQ(memcmp(lm_guides.ellipse, square, sizeof(square)), 0);
    std::vector<int32_t> marked;
    // The rows form a ring closed by the list's own head, which is not a row, so the walk ends on
    // coming back to it. The casts rely on the links standing at the start of each row.
    for (i_row_links_t *l = record->list->rows.next; l != &record->list->rows; l = l->next) {
        if (((i_row_t *)l)->selected) {
            marked.push_back(((i_row_t *)l)->id);
        }
    }
    EXPECT_EQ(marked, std::vector<int32_t>{VI_ELLIPSE_PLAIN});
}

// ---- "/line/perspective/" and "/line/symmetry/" ---------------------------------------------

TEST_F(LinePages, PerspectiveOptionsAreUndoStepsAndResetRestoresTwoPoints) {
    com.line_mode_main = LM_PERSPECTIVE;
    SV_CreatePerspective(0);
    line_perspective_page_t *record = Open<line_perspective_page_t>(PANEL_LINE, "/line/perspective/");
    ASSERT_NE(record, nullptr);
    // Counted once the guide exists and the page is open, so that whatever steps those took are
    // not charged to the command.
    int before = Steps();
    // The row ids are 1000 plus the number of points, as 1002 and 1003 further down show.
    Send(record, PERSPECTIVE_CMD_POINTS, 1003);
    EXPECT_EQ(sv_current_snapshot->perspectiveCount, 3);
    EXPECT_EQ(Steps(), before + 1);
    // Shifts one vanishing point off its height, so that the equal heights checked below have to
    // come from the horizontal option.
    sv_current_snapshot->perspectivePoint2[1] += 40;
    // For a switch the test first writes the new state into the record, then sends the command,
    // which takes the state from there. The lock switches below work the same way.
    record->horizontal = 1;
    Send(record, PERSPECTIVE_CMD_HORIZONTAL);
    EXPECT_EQ(sv_current_snapshot->perspectiveHorz, 1);
    EXPECT_FLOAT_EQ(sv_current_snapshot->perspectivePoint1[1], sv_current_snapshot->perspectivePoint2[1]);
    Send(record, PERSPECTIVE_CMD_RESET);
    EXPECT_EQ(sv_current_snapshot->perspectiveCount, 2);
    // Undo of the reset brings three points back, and the mark follows.
    SV_Undo();
    // The undo changes the document behind the page's back, and the page picks up the mark in its
    // next Think.
    Think();
    EXPECT_EQ(sv_current_snapshot->perspectiveCount, 3);
    EXPECT_TRUE(I_ListFindRow(record->list, 1003)->selected);
    EXPECT_FALSE(I_ListFindRow(record->list, 1002)->selected);
    // Goes forward to the reset state again, so the lock is added as a new step on top of it.
    SV_Redo();
    record->locked = 1;
    Send(record, PERSPECTIVE_CMD_LOCK);
    EXPECT_EQ(sv_current_snapshot->perspectiveLock, 1);
    Think();
    EXPECT_FALSE(record->reset_row->enabled);
    SV_Undo();
    // One undo takes the lock away, so locking was a step of its own.
    EXPECT_EQ(sv_current_snapshot->perspectiveLock, 0);
}

TEST_F(LinePages, PrelockRowCountsThroughTheLinesThenOff) {
    com.line_mode_main = LM_PERSPECTIVE;
    line_perspective_page_t *record = Open<line_perspective_page_t>(PANEL_LINE, "/line/perspective/");
    ASSERT_NE(record, nullptr);
    Think();
    EXPECT_EQ(Text(record->prelock_row), u"Prelock line");
    // The first label has no suffix. Each command then moves one place on, and "(off)" appears
    // only after all three lines have been gone through.
    const char16_t *expected[] = {u"Prelock line (1)", u"Prelock line (2)", u"Prelock line (3)",
                                  u"Prelock line (off)"};
    for (const char16_t *text : expected) {
        Send(record, PERSPECTIVE_CMD_PRELOCK);
        Think();
        EXPECT_EQ(Text(record->prelock_row), text);
    }
}

TEST_F(LinePages, SymmetryLockDisablesResetAndHidingLeavesThePage) {
    line_page_t *line = Open<line_page_t>(PANEL_LINE, "/line/");
    ASSERT_NE(line, nullptr);
    // This command does two things: it shows the symmetry line in the document and leads to its
    // page. The panel is looked at only after Settle, when the change of page is done.
    Send(line, LINE_CMD_SYMMETRY_PAGE);
    Settle();
    panel_t *panel = UI_FindPanel(PANEL_LINE);
    ASSERT_NE(panel, nullptr);
    EXPECT_STREQ(panel->path, "/line/symmetry/");
    EXPECT_EQ(sv_current_snapshot->symmetryShown, 1);
    // The page was reached by a command and not by Open, so its record has to be fetched from the
    // widget of the panel's current page.
    line_symmetry_page_t *record = (line_symmetry_page_t *)WG_GetData(UI_CurrentPage(panel)->widget);
    // Copied as numbers before the line is moved 50 to the right, so the reset has something to be
    // compared with.
    float before[2] = {sv_current_snapshot->symmetryPoint1[0], sv_current_snapshot->symmetryPoint1[1]};
    SV_MoveSymmetryLine(before[0] + 50, before[1], before[0] + 50, before[1] + 100);
    Send(record, SYMMETRY_CMD_RESET);
    EXPECT_FLOAT_EQ(sv_current_snapshot->symmetryPoint1[0], before[0]);
    record->locked = 1;
    Send(record, SYMMETRY_CMD_LOCK);
    EXPECT_EQ(sv_current_snapshot->symmetryLock, 1);
    Think();
    EXPECT_FALSE(record->reset_row->enabled);
    // This page depends on the line being shown and not on a tool's mode, so hiding the line is
    // what sends the panel back.
    SV_ShowSymmetryLine(0);
    Think();
    EXPECT_STREQ(panel->path, "/line/");
}

// ---- "/zoom/" -----------------------------------------------------------------------------

TEST_F(LinePages, TypedZoomPercentagesStayWithinTheLimits) {
    float most = Com_GetMaxZoom();
    // Zoom is the negative base-2 logarithm of the scale: 50% is 1, 200% is -1 and 6400% is -6.
    // 20000% would be about -7.6 and stops at -6. Zero, negative and unreadable input has no
    // logarithm and goes to the far end, as does 0.0001%, which would be about 20.
    const struct {
        const char16_t *typed;
        float zoom;
    } rows[] = {{u"50", 1}, {u"100", 0}, {u"200", -1}, {u"20000", -6}, {u"6400", -6},
                {u"0", most}, {u"-50", most}, {u"", most}, {u"abc", most}, {u"0,0001", most}};
    // Fixed by hand so that 6400% falls exactly on the limit, whatever the setting was before.
    host_values.zoom_in_limit = -6;
    for (const auto &r : rows) {
        EXPECT_FLOAT_EQ(UI_ZoomOfTypedPercent(r.typed), r.zoom);
    }
}

TEST_F(LinePages, ZoomPageTypedValueIsIgnoredWhileTheViewIsLocked) {
    zoom_page_t *record = Open<zoom_page_t>(PANEL_ZOOM, "/zoom/");
    ASSERT_NE(record, nullptr);
    Send(record, ZOOM_CMD_EDIT);
    ASSERT_NE(record->zoom_field, nullptr);
    Send(record, ZOOM_CMD_TYPED, 0, u"50");
    EXPECT_FLOAT_EQ(com.target.zoom, 1.0f);
    Think();
    EXPECT_EQ(std::u16string(record->zoom_label->text), u"50%");
    // The edit command is a toggle: the first one made the field, this one takes it away and the
    // pointer goes back to null.
    Send(record, ZOOM_CMD_EDIT);
    EXPECT_EQ(record->zoom_field, nullptr);
    com.view_locked = 1;
    // Without the lock 200% would set the target to -1, so a target still at 1 shows that the
    // value was dropped.
    Send(record, ZOOM_CMD_TYPED, 0, u"200");
    EXPECT_FLOAT_EQ(com.target.zoom, 1.0f);
    Think();
    EXPECT_FALSE(record->zoom_label->widget->enabled);
    // The lock is a global, so it is released for the tests that follow. The checks since it was
    // set are non-fatal, so a failure among them does not skip this line.
    com.view_locked = 0;
}

TEST_F(LinePages, ZoomLabelShowsTheTargetWhileThePageZooms) {
    zoom_page_t *record = Open<zoom_page_t>(PANEL_ZOOM, "/zoom/");
    ASSERT_NE(record, nullptr);
    com.camera.zoom = com.target.zoom = 0;
    Send(record, ZOOM_CMD_IN);
    // The camera has to lag behind the target here. If both were equal, the label could not tell
    // which of them it shows.
    ASSERT_NE(com.camera.zoom, com.target.zoom);
    Think(1);
    EXPECT_EQ(std::u16string(record->zoom_label->text), std::u16string(Com_FormatZoomPercent(com.target.zoom, u"%")));
    // A zoom from elsewhere shows where the camera is.
    record->own_change = 0;
    com.camera.zoom = 0.5f;
    com.target.zoom = 2.0f;
    Think(1);
    EXPECT_EQ(std::u16string(record->zoom_label->text), std::u16string(Com_FormatZoomPercent(0.5f, u"%")));
}

TEST_F(LinePages, ZoomRowKeyTextIsNeverRunAsAConsoleLine) {
    zoom_page_t *record = Open<zoom_page_t>(PANEL_ZOOM, "/zoom/");
    ASSERT_NE(record, nullptr);
    // The probe does change the variable when it is run as a line.
    Cmd_Execute("mipmap 1");
    ASSERT_EQ(com.mipmap.value, 1);
    // Back to 0, so that a key text run by mistake would show up as 1.
    Cmd_Execute("mipmap 0");
    ASSERT_EQ(com.mipmap.value, 0);
    // A row hands its key text along with its second command.
    Send(record, ZOOM_CMD_CLOSE, 0, (const char16_t *)(const void *)"mipmap 1");
    EXPECT_EQ(com.mipmap.value, 0);
    EXPECT_NE(UI_FindPanel(PANEL_ZOOM), nullptr);
}

// The plus and minus stops just either side of the pixel angle's two
// thresholds (a hair below atan(1/2) going up, a hair above going down).
TEST(LineNumbers, IsometricStepsEitherSideOfThePixelAngleThresholds) {
    // Together with the first table these rows narrow down both thresholds. Going up, 26.56505
    // still stops at the pixel angle while the pixel angle itself goes on to 30. Going down,
    // 26.5652 stops at it while 26.5651 goes on to 15.
    struct {
        float from;
        int32_t up;
        float to;
    } rows[] = {
        {26.56505f, 1, kPixelAngle}, {26.5f, 1, kPixelAngle}, {26.5652f, 1, 30},
        {26.5652f, 0, kPixelAngle},  {27.0f, 0, kPixelAngle}, {26.56505f, 0, 15},
    };
    for (const auto &r : rows) {
        EXPECT_FLOAT_EQ(UI_IsometricStep(r.from, r.up), r.to) << r.from << (r.up ? " plus" : " minus");
    }
}

// Three decimals, and the wider cell, only within 0.001 of 26.565.
TEST_F(LinePages, IsometricValueShowsThreeDecimalsOnlyWithinAThousandthOfThePixelAngle) {
    line_page_t *record = Open<line_page_t>(PANEL_LINE, "/line/");
    ASSERT_NE(record, nullptr);
    lm_guides.iso_angle = 30;
    Think();
    // The width for whole degrees, taken at 30, is the measure for all the rows below.
    const int32_t narrow = record->isometric_cell->width;
    // 26.5641 is 0.0009 from 26.565 and shows its decimals. 26.5639 is 0.0011 away and is rounded
    // to 27. The other two rows do the same on the upper side.
    struct {
        float angle;
        const char16_t *shown;
        bool wide;
    } rows[] = {
        {26.5641f, u"26.564\u00B0", true}, {26.5639f, u"27\u00B0", false},
        {26.5659f, u"26.566\u00B0", true}, {26.5661f, u"27\u00B0", false},
    };
    for (const auto &r : rows) {
        lm_guides.iso_angle = r.angle;
        Think();
        EXPECT_EQ(Shown(record->isometric_cell), r.shown) << r.angle;
        if (r.wide) {
            EXPECT_GT(record->isometric_cell->width, narrow) << r.angle;
        } else {
            EXPECT_EQ(record->isometric_cell->width, narrow) << r.angle;
        }
    }
}

// Choosing the kind already in use again changes nothing: the guide keeps
// its corners even when they are not square.
TEST_F(LinePages, ChoosingTheSameEllipseKindAgainKeepsTheCorners) {
    com.line_mode_main = LM_ELLIPSE;
    const float skewed[4][2] = {{100, 100}, {300, 120}, {320, 200}, {120, 180}};
    line_ellipse_page_t *record = Open<line_ellipse_page_t>(PANEL_LINE, "/line/ellipse/");
    ASSERT_NE(record, nullptr);
    for (int32_t kind : {VI_ELLIPSE_3D, VI_ELLIPSE_PLAIN, VI_ELLIPSE_CIRCLE}) {
        // The kind is written first, so the command meets a kind that is already in use. The
        // corners are laid down anew in each pass, so one kind's result cannot hide another's.
        vi_ellipse.kind = kind;
        memcpy(lm_guides.ellipse, skewed, sizeof(skewed));
        Send(record, ELLIPSE_CMD_KIND, kind);
        EXPECT_EQ(vi_ellipse.kind, kind);
        EXPECT_EQ(memcmp(lm_guides.ellipse, skewed, sizeof(skewed)), 0) << kind;
    }
}

}  // namespace
