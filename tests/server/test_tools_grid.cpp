// Units, grid, guides, the symmetry line and the background colour.
#include <math.h>
#include <string.h>

#include <string>

#include "server/sv_grid.h"
#include "server/sv_unit.h"
#include "tests/common/test_env.h"
#include "tests/server/engine_fixture.h"
#include "utilities/color.h"
#include "utilities/mem_heap.h"
#include "utilities/spin.h"
#include "utilities/print.h"
#include "utilities/mt_system.h"
#include "utilities/mt_variable.h"

namespace {

// Ends the capture started by Print_BeginCapture and copies the text, so the buffer can be freed
// before the string is compared; a null result reads as empty. Free is called with heap_lock held.
// Tests that don't care about the wording still call this, to end the capture.
std::string Captured() {
    char *text = Print_EndCapture();
    std::string out = text ? text : "";
    Spin_Lock(&heap_lock);
    Free(text);
    Spin_Unlock(&heap_lock);
    return out;
}

// Narrows each 16-bit unit with a plain cast, so the result is right for ASCII alone. That is
// enough for the unit names and printf formats compared below.
std::string Utf8(const char16_t *text) {
    std::string out;
    for (; *text; text++) {
        out += (char)*text;
    }
    return out;
}

// S() reads sv_current_snapshot afresh at each call, so it follows the document when a change or
// an undo switches steps. A test that has to compare two steps must keep the older pointer itself.
struct ToolsTest : EngineTest {
    snapshot_t *S() { return sv_current_snapshot; }
};

// Each row is one conversion. Rounding belongs to pixel results without SV_UNIT_UNROUNDED: 1 mm at
// 300 dpi is 300 / 25.4 = 11.81, which gives 12, while the same row with the flag keeps the
// fraction. Results in inches, millimetres or centimetres keep their fractions without the flag.
TEST_F(ToolsTest, ConversionsFollowTheUnitTable) {
    struct Row {
        double value;
        int32_t from, resolution, to, flags;
        double expected;
    } rows[] = {
        {1, UNIT_INCH, 300, UNIT_PIXEL, 0, 300},
        {25.4, UNIT_MILLIMETER, 300, UNIT_PIXEL, 0, 300},
        {2.54, UNIT_CENTIMETER, 300, UNIT_PIXEL, 0, 300},
        {1, UNIT_MILLIMETER, 300, UNIT_PIXEL, 0, 12},  // 11.81 rounded
        {1, UNIT_MILLIMETER, 300, UNIT_PIXEL, SV_UNIT_UNROUNDED, 300 / 25.4},
        {10.5, UNIT_PIXEL, 72, UNIT_PIXEL, 0, 11},   // halves round upward
        {-10.5, UNIT_PIXEL, 72, UNIT_PIXEL, 0, -10},
        {-10.6, UNIT_PIXEL, 72, UNIT_PIXEL, 0, -11},
        {10.4, UNIT_PIXEL, 72, UNIT_PIXEL, SV_UNIT_UNROUNDED, 10.4},
        {150, UNIT_PIXEL, 300, UNIT_INCH, 0, 0.5},
        {300, UNIT_PIXEL, 300, UNIT_MILLIMETER, 0, 25.4},
        {300, UNIT_PIXEL, 300, UNIT_CENTIMETER, 0, 2.54},
        {2, UNIT_INCH, 96, UNIT_CENTIMETER, 0, 5.08},
        {7, 9, 300, UNIT_PIXEL, 0, 7},  // unknown units pass the value through
        {7, UNIT_PIXEL, 300, -1, 0, 7},
        {1, UNIT_INCH, 0, UNIT_PIXEL, 0, 1},  // no division by a zero resolution
    };
    // Outlives the whole table, so the check after the loop also covers the rows with unknown
    // units and a zero resolution: they return the value as it came and report nothing.
    ReportCatcher catcher;
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.value << " " << r.from << "->" << r.to << " @" << r.resolution);
        EXPECT_NEAR(SV_ConvertUnit(r.value, r.from, r.resolution, r.to, r.flags), r.expected, 1e-9);
    }
    EXPECT_TRUE(catcher.Take().empty());
}

// The way to pixels must be unrounded: 0.1 mm at 72 dpi is about 0.28 pixels, which would round to
// 0 and be lost. The way back needs no flag, as its result is not in pixels.
TEST_F(ToolsTest, ConversionsRoundTrip) {
    for (int32_t unit : {UNIT_INCH, UNIT_MILLIMETER, UNIT_CENTIMETER}) {
        for (int32_t dpi : {1, 72, 96, 300, 600, 9600}) {
            for (double v : {0.0, 0.1, 1.0, 12.345, -3.5, 1000.0}) {
                double pixels = SV_ConvertUnit(v, unit, dpi, UNIT_PIXEL, SV_UNIT_UNROUNDED);
                // The tolerance grows with the value, from 1e-9 at 0 to about 1e-6 at 1000,
                // because floating-point error is relative.
                EXPECT_NEAR(SV_ConvertUnit(pixels, UNIT_PIXEL, dpi, unit, 0), v, 1e-9 * (1 + fabs(v)));
            }
        }
    }
    S()->unit = UNIT_CENTIMETER;
    S()->resolution = 300;
    // These helpers take unit and resolution from the snapshot. 3.3 cm is 389.76 pixels; had it
    // been rounded to 390, it would come back as 3.302 and fail.
    EXPECT_NEAR(SV_PixelsToUnit(S(), SV_UnitToPixels(S(), 3.3)), 3.3, 1e-12);
    S()->unit = UNIT_PIXEL;
    // In a pixel document the same round trip does round, so 3.3 comes back as exactly 3.
    EXPECT_EQ(SV_PixelsToUnit(S(), SV_UnitToPixels(S(), 3.3)), 3.0);
}

// The number of decimals rises with the resolution, and the rows sit on both sides of each step:
// inches change above 96 and 600 dpi, millimetres above 300 and 1200. Centimetres show one decimal
// more than millimetres at the same resolution. An unknown unit is formatted like pixels.
TEST_F(ToolsTest, FormatsAndNames) {
    struct Row {
        int32_t unit, resolution;
        const char *format;
    } rows[] = {
        {UNIT_PIXEL, 9600, "%.0f"},       {7, 300, "%.0f"},
        {UNIT_INCH, 96, "%.2f"},          {UNIT_INCH, 97, "%.3f"},
        {UNIT_INCH, 300, "%.3f"},         {UNIT_INCH, 600, "%.3f"},
        {UNIT_INCH, 601, "%.4f"},         {UNIT_MILLIMETER, 300, "%.1f"},
        {UNIT_MILLIMETER, 301, "%.2f"},   {UNIT_MILLIMETER, 1200, "%.2f"},
        {UNIT_MILLIMETER, 1201, "%.3f"},  {UNIT_CENTIMETER, 300, "%.2f"},
        {UNIT_CENTIMETER, 301, "%.3f"},   {UNIT_CENTIMETER, 1201, "%.4f"},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(Utf8(SV_UnitFormat(r.unit, r.resolution)), r.format) << r.unit << " @" << r.resolution;
    }
    EXPECT_EQ(Utf8(SV_UnitName(UNIT_PIXEL)), "px");
    EXPECT_EQ(Utf8(SV_UnitName(UNIT_INCH)), "in");
    EXPECT_EQ(Utf8(SV_UnitName(UNIT_MILLIMETER)), "mm");
    EXPECT_EQ(Utf8(SV_UnitName(UNIT_CENTIMETER)), "cm");
    // Utf8 reads its argument without a null check, so an unknown unit has to give an empty string
    // and not a null pointer.
    EXPECT_EQ(Utf8(SV_UnitName(4)), "");
    EXPECT_EQ(Utf8(SV_UnitName(-1)), "");
}

// The guide pointers are taken before the switch and read after it, so this also pins that
// SV_SetUnit rounds the existing records in place and does not replace them.
TEST_F(ToolsTest, SwitchingToPixelsRoundsGridAndGuides) {
    S()->unit = UNIT_CENTIMETER;
    S()->resolution = 300;
    // One centimetre at 300 dpi is 118.11 pixels, a size that a pixel document rounds to 118.
    S()->gridSize = 118.11;
    guide_t *a = SV_AddGuide(S(), GUIDE_VERTICAL, 10.5);
    guide_t *b = SV_AddGuide(S(), GUIDE_HORIZONTAL, -4.5);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->position, 10.5);  // not rounded outside a pixel document
    EXPECT_EQ(SV_SetUnit(0, UNIT_PIXEL), 0);
    EXPECT_EQ(S()->unit, UNIT_PIXEL);
    EXPECT_EQ(S()->gridSize, 118);
    // Halves go upward for both signs, as in SV_ConvertUnit: 10.5 becomes 11 and -4.5 becomes -4.
    EXPECT_EQ(a->position, 11);
    EXPECT_EQ(b->position, -4);
    EXPECT_EQ(MT_GetVariableInt("last_unit"), UNIT_PIXEL);
    EXPECT_EQ(S()->header.state, BLOB_STATE_DIRTY);

    // Back to inches keeps the pixel values; an unknown unit is refused.
    EXPECT_EQ(SV_SetUnit(0, UNIT_INCH), 0);
    EXPECT_EQ(S()->gridSize, 118);
    Print_BeginCapture();
    EXPECT_EQ(SV_SetUnit(0, 4), ERR_UNEXPECTED_TOKEN);
    EXPECT_EQ(Captured(), "Unknown unit 4\n");
    EXPECT_EQ(S()->unit, UNIT_INCH);
}

// SV_SetGridSize takes the size in the document's unit, raises it to a minimum and stores pixels.
// The minimum is 1 pixel, 1 mm, 0.1 inch or 0.1 cm: 0.01 inch becomes 0.1 inch, stored as 30
// pixels at 300 dpi. Pixel sizes keep their fraction, and a negative size is raised like a small
// one.
TEST_F(ToolsTest, GridSizeHasAFloorPerUnit) {
    S()->resolution = 300;
    struct Row {
        int32_t unit;
        // "pixels" is what the snapshot stores, "back" what SV_GetGridSize returns in the row's
        // unit.
        double size, pixels, back;
    } rows[] = {
        {UNIT_PIXEL, 0.01, 1, 1},
        {UNIT_PIXEL, 37.5, 37.5, 37.5},
        {UNIT_MILLIMETER, 0.01, 300 / 25.4, 1},
        {UNIT_MILLIMETER, 5, 5 * 300 / 25.4, 5},
        {UNIT_INCH, 0.01, 30, 0.1},
        {UNIT_INCH, 2, 600, 2},
        {UNIT_CENTIMETER, -3, 0.1 * 300 / 2.54, 0.1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.unit << " " << r.size);
        // Set directly and not through SV_SetUnit, which would itself round the grid size on a
        // switch to pixels.
        S()->unit = r.unit;
        EXPECT_EQ(SV_SetGridSize(r.size), 0);
        EXPECT_NEAR(S()->gridSize, r.pixels, 1e-9);
        EXPECT_NEAR(SV_GetGridSize(), r.back, 1e-9);
        EXPECT_EQ(MT_GetVariableInt("last_grid_unit"), r.unit);
        // The tolerance is wide enough for single precision, where numbers near 600 lie about 6e-5
        // apart.
        EXPECT_NEAR(MT_GetVariableFloat("last_grid_size"), r.pixels, 1e-4);
    }
    Print_BeginCapture();
    EXPECT_EQ(SV_SetGridSize(NAN), ERR_UNEXPECTED_TOKEN);
    EXPECT_EQ(SV_SetGridSize(INFINITY), ERR_UNEXPECTED_TOKEN);
    Captured();
    // Still the size from the last row, -3 cm raised to 0.1 cm: the refused values changed
    // nothing.
    EXPECT_NEAR(S()->gridSize, 0.1 * 300 / 2.54, 1e-9);
}

// The offset is the frame's corner modulo the grid size, brought into 0 up to but not including
// that size. With a size of 100, a corner at -30 gives 70 and one at -250 gives 50; whole
// multiples such as -100 give 0, not 100.
TEST_F(ToolsTest, GridOffsetFollowsTheFrameCorner) {
    S()->gridSize = 100;
    EXPECT_EQ(SV_GridOffsetX(), 0);  // no frame
    S()->frameSet = 1;
    struct Row {
        int32_t min;
        double offset;
    } rows[] = {{50, 50}, {-30, 70}, {0, 0}, {100, 0}, {-100, 0}, {250, 50}, {-250, 50}};
    for (const Row &r : rows) {
        S()->frameMins[0] = r.min;
        // The y corner lies 10 further than x, so mixing up the axes would show. For x = -30 the y
        // corner is -20 and its offset 80, which is (70 + 10) mod 100.
        S()->frameMins[1] = r.min + 10;
        EXPECT_NEAR(SV_GridOffsetX(), r.offset, 1e-9) << r.min;
        EXPECT_NEAR(SV_GridOffsetY(), fmod(r.offset + 10, 100), 1e-9) << r.min;
    }
    S()->gridSize = 0;  // a broken size gives no phase, not a NaN
    EXPECT_EQ(SV_GridOffsetX(), 0);
}

// The remembered grid is used only if it was remembered in the document's unit. Here it is in
// pixels and the document in centimetres, so size 64 and 3 subdivisions are passed over for the
// defaults, one centimetre in 10 parts. Showing the grid then remembers centimetres, which the
// later parts of this test rely on.
TEST_F(ToolsTest, FirstShownGridTakesRememberedOrDefaults) {
    S()->unit = UNIT_CENTIMETER;
    S()->resolution = 300;
    MT_SetVariableInt64("last_grid_unit", UNIT_PIXEL);
    MT_SetVariableInt64("last_grid_subdiv", 3);
    MT_SetVariableFloat("last_grid_size", 64);
    SV_ShowGrid(S(), 1);
    EXPECT_EQ(S()->gridShow, 1);
    EXPECT_EQ(S()->gridInit, 1);
    EXPECT_NEAR(S()->gridSize, 300 / 2.54, 1e-9);
    EXPECT_EQ(S()->gridSubdiv, 10);
    EXPECT_EQ(S()->gridStyle, GRID_LINES);
    EXPECT_EQ(MT_GetVariableInt("last_grid_unit"), UNIT_CENTIMETER);
    EXPECT_EQ(MT_GetVariableInt("last_grid_show"), 1);

    // Hidden and shown again: the grid is not initialised twice.
    S()->gridSubdiv = 4;
    SV_ShowGrid(S(), 0);
    SV_ShowGrid(S(), 1);
    // 4 is not the default of 10, so a second initialisation would show here.
    EXPECT_EQ(S()->gridSubdiv, 4);

    // Another document in the remembered unit takes the remembered grid.
    S()->gridInit = 0;
    MT_SetVariableInt64("last_grid_style", GRID_LINES_HORZ);
    MT_SetVariableInt64("last_grid_subdiv", 5);
    // 42.5 is exact in binary floating point, which allows the plain equality check below.
    MT_SetVariableFloat("last_grid_size", 42.5);
    SV_ShowGrid(S(), 1);
    EXPECT_EQ(S()->gridStyle, GRID_LINES_HORZ);
    EXPECT_EQ(S()->gridSubdiv, 5);
    EXPECT_EQ(S()->gridSize, 42.5);

    // A remembered grid that cannot be drawn gives way to the defaults.
    S()->gridInit = 0;
    MT_SetVariableFloat("last_grid_size", 0);
    SV_ShowGrid(S(), 1);
    EXPECT_NEAR(S()->gridSize, 300 / 2.54, 1e-9);
}

// At 254 dpi the physical defaults are whole numbers: one inch is 254 pixels, and 10 mm or 1 cm is
// 100. The interface density matters to the pixel unit alone, 100 at 96 and 144 dpi but 200 at
// 192; the centimetre row stays at 100 even at 240 dpi.
TEST_F(ToolsTest, GridDefaultsPerUnitAndScale) {
    S()->resolution = 254;
    // The interface's density of the scale levels 0, 2, 3 and 4.
    struct Row {
        int32_t unit, dpi;
        double size;
    } rows[] = {{UNIT_PIXEL, 96, 100}, {UNIT_PIXEL, 144, 100},      {UNIT_PIXEL, 192, 200},
                {UNIT_INCH, 96, 254},  {UNIT_MILLIMETER, 96, 100}, {UNIT_CENTIMETER, 240, 100}};
    for (const Row &r : rows) {
        S()->unit = r.unit;
        SV_SetInterfaceDpi(r.dpi);
        // Subdivision and style start with values other than the defaults, so the checks fail
        // unless SV_GridDefaults writes both.
        S()->gridSubdiv = 0;
        S()->gridStyle = GRID_LINES_VERT;
        SV_GridDefaults(S());
        EXPECT_NEAR(S()->gridSize, r.size, 1e-9) << r.unit << " at " << r.dpi << " dpi";
        EXPECT_EQ(S()->gridSubdiv, 10);
        EXPECT_EQ(S()->gridStyle, GRID_LINES);
    }
}

TEST_F(ToolsTest, GuidesListPositionsAndRefusals) {
    S()->unit = UNIT_INCH;
    S()->resolution = 100;
    // A known start makes the serials predictable: a gets 7, b 8 and c 9. New guides go to the end
    // of the list, so list order and serial order agree.
    sv.guide_serial = 7;
    guide_t *a = SV_AddGuide(S(), GUIDE_VERTICAL, 250);
    guide_t *b = SV_AddGuide(S(), GUIDE_HORIZONTAL, 50);
    guide_t *c = SV_AddGuide(S(), GUIDE_VERTICAL, 0);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(S()->guides, a);
    EXPECT_EQ(a->next, b);
    EXPECT_EQ(b->next, c);
    EXPECT_EQ(c->prev, b);
    EXPECT_EQ(a->prev, nullptr);
    EXPECT_EQ(a->serial, 7);
    EXPECT_EQ(c->serial, 9);
    EXPECT_EQ(b->snapshot, S());
    EXPECT_DOUBLE_EQ(SV_GuidePosition(a), 2.5);
    // With a frame, a vertical guide is measured from its left edge and a horizontal one from its
    // top: (250 - 50) / 100 = 2 inches and (50 + 50) / 100 = 1 inch.
    S()->frameSet = 1;
    S()->frameMins[0] = 50;
    S()->frameMins[1] = -50;
    EXPECT_DOUBLE_EQ(SV_GuidePosition(a), 2.0);  // measured from the frame
    EXPECT_DOUBLE_EQ(SV_GuidePosition(b), 1.0);
    S()->unit = UNIT_PIXEL;
    a->position = 100.5;
    // In a pixel document the position is rounded after the frame is subtracted: 100.5 - 50 =
    // 50.5, shown as 51.
    EXPECT_EQ(SV_GuidePosition(a), 51);

    // The middle record goes first, then the head, which covers both ways of unlinking: joining
    // two neighbours, and moving the list head while clearing the next record's prev.
    SV_RemoveGuide(b);
    EXPECT_EQ(a->next, c);
    EXPECT_EQ(c->prev, a);
    SV_RemoveGuide(a);
    EXPECT_EQ(S()->guides, c);
    EXPECT_EQ(c->prev, nullptr);
    // The record freed last is handed out first, so this is a's and not b's. It is in no list, so
    // it has to be freed by hand; SV_ClearGuides would not reach it.
    guide_t *again = SV_AllocGuide();
    EXPECT_EQ(again, a);  // back in the pool
    SV_FreeGuideRecord(again);
    SV_ClearGuides(S());
    EXPECT_EQ(S()->guides, nullptr);

    Print_BeginCapture();
    EXPECT_EQ(SV_AddGuide(S(), 0, 10), nullptr);
    EXPECT_EQ(SV_AddGuide(S(), 3, 10), nullptr);
    EXPECT_EQ(SV_AddGuide(S(), GUIDE_VERTICAL, NAN), nullptr);
    EXPECT_EQ(SV_AddGuide(S(), GUIDE_VERTICAL, -INFINITY), nullptr);
    // Comparing the whole text also shows that each refused call prints exactly one line, in call
    // order.
    EXPECT_EQ(Captured(),
              "Unknown guide type 0\nUnknown guide type 3\nInvalid guide position\nInvalid guide position\n");
    EXPECT_EQ(S()->guides, nullptr);
    EXPECT_TRUE(CheckAll().empty());
}

TEST_F(ToolsTest, GuidesFollowUndo) {
    SV_AddGuide(S(), GUIDE_VERTICAL, 10);
    // Kept because SV_BeginChange makes another snapshot current, after which S() no longer gives
    // this one.
    snapshot_t *first = S();
    snapshot_t *next = SV_BeginChange(u"Add guide", "guide", 0);
    ASSERT_NE(next, first);
    SV_AddGuide(next, GUIDE_HORIZONTAL, 20);
    // The new step starts with its own copy of the first guide, so after the second is added its
    // list holds two.
    ASSERT_NE(next->guides, nullptr);
    ASSERT_NE(next->guides->next, nullptr);
    EXPECT_EQ(first->guides->next, nullptr);  // the older step keeps its own list
    SV_Undo();
    EXPECT_EQ(sv_current_snapshot, first);
    EXPECT_TRUE(CheckAll().empty());
}

TEST_F(ToolsTest, SymmetryLine) {
    sv.view_position[0] = 40;
    sv.view_position[1] = -10;
    sv.view_zoom = 1;  // two canvas pixels per screen pixel
    Print_BeginCapture();
    EXPECT_EQ(SV_MoveSymmetryLine(1, 2, 3, 4), 0);  // hidden: nothing moves
    Captured();
    // A refused move also leaves the line unset, which is why showing it next still picks a
    // default place.
    EXPECT_EQ(S()->symmetrySet, 0);

    SV_ShowSymmetryLine(1);
    snapshot_t *shown = S();
    EXPECT_EQ(shown->symmetryShown, 1);
    EXPECT_EQ(shown->symmetrySet, 0);
    // The default is a vertical line through the view position, 400 canvas pixels each way. That
    // is 200 screen pixels at this zoom: -10 + 400 = 390 and -10 - 400 = -410.
    EXPECT_FLOAT_EQ(shown->symmetryPoint1[0], 40);
    EXPECT_FLOAT_EQ(shown->symmetryPoint1[1], 390);
    EXPECT_FLOAT_EQ(shown->symmetryPoint2[0], 40);
    EXPECT_FLOAT_EQ(shown->symmetryPoint2[1], -410);

    // Two equal ends would give no direction, so the second end is put 400 canvas pixels further
    // along y: 6 + 400 = 406.
    EXPECT_EQ(SV_MoveSymmetryLine(5, 6, 5, 6), 0);
    snapshot_t *moved = S();
    EXPECT_NE(moved, shown);
    EXPECT_EQ(moved->symmetrySet, 1);
    EXPECT_FLOAT_EQ(moved->symmetryPoint1[0], 5);
    EXPECT_FLOAT_EQ(moved->symmetryPoint1[1], 6);
    EXPECT_FLOAT_EQ(moved->symmetryPoint2[0], 5);
    EXPECT_FLOAT_EQ(moved->symmetryPoint2[1], 406);
    EXPECT_EQ(SV_MoveSymmetryLine(-1, -2, 7, 8), 0);
    EXPECT_EQ(S(), moved);  // a drag is one history step
    EXPECT_FLOAT_EQ(moved->symmetryPoint2[1], 8);

    Print_BeginCapture();
    EXPECT_EQ(SV_MoveSymmetryLine(NAN, 0, 1, 1), ERR_UNEXPECTED_TOKEN);
    Captured();
    EXPECT_FLOAT_EQ(moved->symmetryPoint1[0], -1);

    // A line that was placed is not reset when shown again.
    SV_ShowSymmetryLine(0);
    EXPECT_EQ(S()->symmetryShown, 0);
    SV_ShowSymmetryLine(1);
    EXPECT_FLOAT_EQ(S()->symmetryPoint1[0], -1);
    EXPECT_TRUE(CheckAll().empty());
}

// clearColor holds fixed-point channels in which 16384 is 1.0, while backgroundHsv keeps the
// clamped input. For hue 300, saturation 0.5 and value 1, red and blue are full and green is 1 -
// 0.5, giving 16384, 8192, 16384. White keeps its hue of 60, which could not be recovered from the
// channels.
TEST_F(ToolsTest, BackgroundColourRoundTrips) {
    struct Row {
        float h, s, v;
        float hsv[3];
        int16_t clear[3];
    } rows[] = {
        {0, 1, 1, {0, 1, 1}, {16384, 0, 0}},
        {120, 1, 0.5f, {120, 1, 0.5f}, {0, 8192, 0}},
        {240, 2, -1, {240, 1, 0}, {0, 0, 0}},  // saturation and value clamped
        {60, 0, 1, {60, 0, 1}, {16384, 16384, 16384}},
        {300, 0.5f, 1, {300, 0.5f, 1}, {16384, 8192, 16384}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.h << " " << r.s << " " << r.v);
        ASSERT_EQ(SV_SetBackgroundColor(S(), r.h, r.s, r.v), 0);
        for (int i = 0; i < 3; i++) {
            EXPECT_FLOAT_EQ(S()->backgroundHsv[i], r.hsv[i]);
            EXPECT_EQ(S()->clearColor[i], r.clear[i]);
        }
        EXPECT_EQ(S()->clearColor[3], 16384);
        float back[3];
        float rgb[3] = {S()->clearColor[0] / 16384.0f, S()->clearColor[1] / 16384.0f, S()->clearColor[2] / 16384.0f};
        Color_RgbToHsv(back, rgb);
        // Grey and black have no hue, so it is compared only when saturation and value are above
        // 0. Adding 360 before fmod brings a negative hue into range.
        if (r.hsv[1] > 0 && r.hsv[2] > 0) {
            EXPECT_NEAR(fmod(back[0] + 360, 360), r.hsv[0], 0.01);
        }
        EXPECT_NEAR(back[2], r.hsv[2], 1e-4);
    }
    const char *stored = MT_GetVariableString("last_background_v2", "");
    // Hue, saturation and value of the last row, separated by spaces.
    EXPECT_STREQ(stored, "300 0.5 1");

    Print_BeginCapture();
    EXPECT_EQ(SV_SetBackgroundColor(S(), NAN, 1, 1), ERR_UNEXPECTED_TOKEN);
    // Unlike saturation and value, a finite hue out of range is refused and not clamped.
    EXPECT_EQ(SV_SetBackgroundColor(S(), 400, 1, 1), ERR_UNEXPECTED_TOKEN);
    EXPECT_EQ(SV_SetBackgroundColor(S(), 0, INFINITY, 1), ERR_UNEXPECTED_TOKEN);
    // The colour itself is valid here; the call fails because the layer has lost its background
    // flag. The flag is not put back, so calls that need a background belong above this line.
    background->flags &= ~LAYER_BACKGROUND;
    EXPECT_EQ(SV_SetBackgroundColor(S(), 0, 1, 1), ERR_UNKNOWN);
    Captured();
    // 8192 is the green of the table's last row. The refused pure red would have made it 0.
    EXPECT_EQ(S()->clearColor[1], 8192);
}

TEST_F(ToolsTest, NoLayerSelectedRefuses) {
    Print_BeginCapture();
    EXPECT_EQ(SV_NoLayerSelected(), 1);
    EXPECT_EQ(Captured(), "You must have a layer selected\n");
    layer_t *top = AddLayer(S(), LAYER_VISIBLE | LAYER_SELECTED);
    Print_BeginCapture();
    EXPECT_EQ(SV_NoLayerSelected(), 0);
    EXPECT_EQ(Captured(), "");
    // The background alone counts as a selected layer too.
    top->flags &= ~LAYER_SELECTED;
    background->flags |= LAYER_SELECTED;
    EXPECT_EQ(SV_NoLayerSelected(), 0);
}

}  // namespace
