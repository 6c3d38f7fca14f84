// The selection tools on a real document: each tool's area against its
// drag, the combine modes, a click that deselects, and the magic wand on a
// known layer with the engine's refusals.
#include <math.h>

#include "corvella/settings/host.h"
#include "server/sv_select_all.h"
#include "tests/app/tools_fixture.h"
#include "utilities/stringz.h"

namespace {

// Indexes into fake.keys, the held-key states that a test sets before a drag and clears after it.
constexpr int32_t kShift = 1, kCtrl = 2;

class SelectTest : public ToolsTest {
  protected:
    // Zeroed options keep a shape or polygon option set by one test out of the next. The three
    // assignments come after the base set-up so that it can't overwrite them.
    void SetUp() override {
        ToolsTest::SetUp();
        com.options = {};
        host_values.auto_fill_selection = 0;
        host_values.click_to_deselect = 1;
    }
    // A drag from one canvas point to another through the tool in effect.
    void DragFromTo(float x0, float y0, float x1, float y1) {
        std::vector<sample_t> samples;
        // Nine samples 20 ms apart, both ends included. From (-30, -20) to (50, 40) the fifth, at
        // t = 0.5, is (10, 10).
        for (int i = 0; i <= 8; i++) {
            float t = (float)i / 8.0f;
            samples.push_back({x0 + (x1 - x0) * t, y0 + (y1 - y0) * t, 1.0f, 1000 + 20 * i});
        }
        // A failed ASSERT leaves only this helper, so the calling test still runs on to its own
        // checks.
        ASSERT_EQ(Drag(samples), 1);
        Settle();
    }
    // The selected pixels of a box.
    int32_t CountSelected(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
        int32_t n = 0;
        for (int32_t y = y0; y < y1; y++) {
            for (int32_t x = x0; x < x1; x++) {
                // The box is half-open: x1 and y1 are not counted. Selected gives a bool, which
                // adds 0 or 1.
                n += Selected(x, y);
            }
        }
        return n;
    }
    const char16_t *HistoryText() { return sv_current_snapshot->wtext; }
};

TEST_F(SelectTest, TheRectangleToolSelectsThePixelsItsDragCovers) {
    NewDocument();
    Select(TOOL_RECTANGLE);
    DragFromTo(-30, -20, 50, 40);
    // The box reaches ten pixels beyond the drag on every side, so the exact count also shows that
    // nothing outside the drag was selected.
    EXPECT_EQ(CountSelected(-40, -30, 60, 50), 80 * 60);
    EXPECT_TRUE(Selected(-30, -20));
    EXPECT_TRUE(Selected(49, 39));
    // The far edge is exclusive: a drag from x = -30 to x = 50 takes columns -30 to 49, which
    // makes 80.
    EXPECT_FALSE(Selected(50, 0));
    EXPECT_FALSE(Selected(-31, 0));
    EXPECT_EQ(Str_WideCompareNoCase(HistoryText(), *Com_GetTool(TOOL_RECTANGLE)->name), 0);
}

TEST_F(SelectTest, TheEllipseAndTheSquareFollowTheirOptions) {
    NewDocument();
    Select(TOOL_RECTANGLE);
    com.options.rect_shape = 1;
    DragFromTo(0, 0, 100, 60);
    EXPECT_TRUE(Selected(50, 30));
    // The ellipse has its centre at (50, 30) and radii 50 and 30. For pixel (50, 2) the sum of
    // squares is about 0.84, inside; for the corner pixel (2, 2) it is about 0.90 + 0.84, well
    // over 1.
    EXPECT_TRUE(Selected(50, 2));
    EXPECT_TRUE(Selected(2, 30));
    EXPECT_FALSE(Selected(2, 2));
    EXPECT_FALSE(Selected(97, 57));
    // Clears the ellipse first, so the count below can hold nothing but the square.
    ASSERT_NE(Com_RunAction(ACTION_SELECT_DESELECT), 0);
    Settle();
    com.options.rect_shape = 0;
    com.options.rect_square = 1;
    DragFromTo(0, 0, 100, 60);
    // The shorter side of the drag sets the square: 100 by 60 gives 60 by 60 from the starting
    // corner, which leaves x = 70 outside.
    EXPECT_EQ(CountSelected(-10, -10, 110, 70), 60 * 60);
    EXPECT_FALSE(Selected(70, 30));
}

TEST_F(SelectTest, TheLassoSelectsTheInsideOfItsPath) {
    NewDocument();
    Select(TOOL_LASSO);
    // A right triangle with its corner at the origin.
    std::vector<sample_t> path;
    int32_t t = 1000;
    for (int i = 0; i <= 10; i++) path.push_back({10.0f * i, 0, 1, t += 10});
    // The second and third legs start at i = 1 because the leg before already ended on that
    // corner. The last sample returns to the origin and closes the path.
    for (int i = 1; i <= 10; i++) path.push_back({100.0f - 10.0f * i, 10.0f * i, 1, t += 10});
    for (int i = 1; i <= 10; i++) path.push_back({0, 100.0f - 10.0f * i, 1, t += 10});
    ASSERT_EQ(Drag(path), 1);
    Settle();
    EXPECT_TRUE(Selected(10, 10));
    EXPECT_TRUE(Selected(40, 40));
    // The long side is the line x + y = 100, so (40, 40) with a sum of 80 is inside and (60, 60)
    // with 120 is not.
    EXPECT_FALSE(Selected(60, 60));
    EXPECT_FALSE(Selected(-5, 10));
    int32_t n = CountSelected(-10, -10, 110, 110);
    // The exact area is 100 * 100 / 2 = 5000. The tolerance leaves room for the roughly 100 pixels
    // that the slanted edge cuts through.
    EXPECT_NEAR(n, 5000, 150);
    EXPECT_EQ(Str_WideCompareNoCase(HistoryText(), *Com_GetTool(TOOL_LASSO)->name), 0);
}

// Shift adds the new area to the selection, Ctrl takes it away; each is one
// step that one undo takes back.
TEST_F(SelectTest, ShiftAddsAndCtrlSubtracts) {
    NewDocument();
    Select(TOOL_RECTANGLE);
    DragFromTo(0, 0, 40, 40);
    // The key stays down until the drag has settled, so the press, the moves and the release all
    // see it.
    fake.keys[kShift] = true;
    DragFromTo(60, 0, 100, 40);
    fake.keys[kShift] = false;
    EXPECT_TRUE(Selected(20, 20));
    EXPECT_TRUE(Selected(80, 20));
    EXPECT_FALSE(Selected(50, 20));
    fake.keys[kCtrl] = true;
    // This press lands inside the selection, where a press without a key would move the pixels;
    // with Ctrl held it has to subtract instead.
    DragFromTo(10, 10, 30, 30);
    fake.keys[kCtrl] = false;
    EXPECT_FALSE(Selected(20, 20));
    EXPECT_TRUE(Selected(5, 5));
    EXPECT_TRUE(Selected(80, 20));
    // The first undo fills the hole at (20, 20) again. The second removes the area added with
    // Shift and must leave the first square selected.
    ASSERT_NE(Com_RunAction(ACTION_HISTORY_UNDO), 0);
    Settle();
    EXPECT_TRUE(Selected(20, 20));
    ASSERT_NE(Com_RunAction(ACTION_HISTORY_UNDO), 0);
    Settle();
    EXPECT_FALSE(Selected(80, 20));
    EXPECT_TRUE(Selected(20, 20));
}

TEST_F(SelectTest, AClickThatDrawsNothingDeselects) {
    NewDocument();
    Select(TOOL_RECTANGLE);
    DragFromTo(0, 0, 40, 40);
    ASSERT_TRUE(Selected(20, 20));
    Select(TOOL_LASSO);
    // The click has to fall outside the 40 by 40 square, since a press inside a selection starts a
    // move.
    ASSERT_EQ(Click(60, 60), 1);
    Settle();
    EXPECT_FALSE(Selected(20, 20));
    EXPECT_NE(sv_current_snapshot->wtext[0], 0);
}

// A press inside the selection moves the selected pixels instead of
// drawing a new area.
TEST_F(SelectTest, APressInsideTheSelectionMovesItsPixels) {
    NewDocument();
    int32_t layer = TopId();
    FillRect(layer, 0, 0, 20, 20, 1, 0, 0);
    Select(TOOL_RECTANGLE);
    DragFromTo(-5, -5, 25, 25);
    // The press at (10, 10) is inside the selection and the drag goes 50 pixels right, so the red
    // columns 0 to 19 land on 50 to 69. Pixel (5, 5) is left empty and (71, 10) was never reached.
    DragFromTo(10, 10, 60, 10);
    Select(TOOL_PAINT);
    Settle();
    EXPECT_EQ(Pixel(layer, 5, 5).a, 0.0f);
    EXPECT_EQ(Pixel(layer, 55, 5).r, 1.0f);
    EXPECT_EQ(Pixel(layer, 69, 19).r, 1.0f);
    EXPECT_EQ(Pixel(layer, 71, 10).a, 0.0f);
}

TEST_F(SelectTest, TheMagicWandSelectsTheAreaOfTheColourClicked) {
    host_values.magic_all_layers = 0;
    host_values.magic_only_alpha = 0;
    host_values.magic_threshold = 0.1f;
    NewDocument();
    int32_t layer = TopId();
    // A red square in a blue frame.
    FillPattern(layer, 0, 0, 100, 100, [](int32_t x, int32_t y) {
        bool inside = x >= 30 && x < 70 && y >= 30 && y < 70;
        return inside ? pixel_t{1, 0, 0, 1} : pixel_t{0, 0, 1, 1};
    });
    Select(TOOL_MAGIC);
    ASSERT_EQ(Click(50, 50), 1);
    Settle();
    // The red square covers 30 to 69 both ways, so the count over the whole pattern also proves
    // that no blue pixel was taken.
    EXPECT_EQ(CountSelected(0, 0, 100, 100), 40 * 40);
    EXPECT_TRUE(Selected(30, 30));
    EXPECT_FALSE(Selected(29, 50));
    EXPECT_EQ(Str_WideCompareNoCase(HistoryText(), u"Magic wand tool"), 0);
}

TEST_F(SelectTest, TheMagicWandRefusesWhatItCannotFlood) {
    struct {
        int32_t all_layers, only_alpha;
        bool content;
        const char16_t *notice;
    } cases[] = {
        {0, 0, false, u"You can't magic wand an empty area"},
        {1, 1, true, u"You can't use magic wand with only alpha when background layer is visible"},
    };
    for (const auto &c : cases) {
        // The distance from the start of the array is the row number, which tells failures inside
        // ExpectRefusedClick apart.
        SCOPED_TRACE((int)(&c - cases));
        host_values.magic_all_layers = c.all_layers;
        host_values.magic_only_alpha = c.only_alpha;
        ExpectRefusedClick(TOOL_MAGIC, c.content, c.notice);
    }
}

// The lasso's path holds 8192 points: a freehand drag keeps its first 8192
// and drops the rest; a polygon corner (two points) goes in only while both
// fit.
TEST_F(SelectTest, TheLassoPathStopsAt8192Points) {
    NewDocument();
    Select(TOOL_LASSO);
    const com_lasso_t &path = com.lasso;
    // The press stores point 0 and move i stores point i, so the count after it is i + 1 until i =
    // 8191 fills the path. Moves 8192 to 8199 must change nothing. No release is sent, so the path
    // is still there to be read.
    ASSERT_EQ(Send(TM_PEN_DOWN, 0, -1), 1);
    for (int32_t i = 1; i < 8200; i++) {
        Send(TM_PEN_MOVE_SLOW, (float)i, (float)-i - 1);
        ASSERT_EQ(path.count, i < 8192 ? i + 1 : 8192) << i;
    }
    EXPECT_EQ(path.x[0], 0.0f);
    EXPECT_EQ(path.y[0], -1.0f);
    EXPECT_EQ(path.x[8191], 8191.0f);
    EXPECT_EQ(path.y[8191], -8192.0f);
    // Switching to another tool drops the unfinished path.
    Select(TOOL_PAINT);
    EXPECT_EQ(path.count, 0);

    com.options.lasso_polygon = 1;
    Select(TOOL_LASSO);
    struct {
        // From 8188 both corners fit. From 8189 the first leaves one free place, too few for the
        // second corner's two points. From 8190 the first corner fills the path.
        int32_t stored, after_one, after_two;
    } cases[] = {{8188, 8190, 8192}, {8189, 8191, 8191}, {8190, 8192, 8192}};
    for (const auto &c : cases) {
        // A long path far from where the corners are clicked.
        for (int32_t i = 0; i < c.stored; i++) {
            com.lasso.x[i] = 5000.0f + (float)i;
            com.lasso.y[i] = 5000.0f;
        }
        com.lasso.count = c.stored;
        ASSERT_EQ(Click(10, 10), 1);
        EXPECT_EQ(path.count, c.after_one) << c.stored;
        // In polygon mode the path outlives the release, so this click builds on what the first
        // one stored.
        ASSERT_EQ(Click(20, 30), 1);
        EXPECT_EQ(path.count, c.after_two) << c.stored;
        if (c.after_one > c.stored) {
            // Both points of the first corner keep the clicked x of 10; the second click, at x =
            // 20, must not overwrite them.
            EXPECT_EQ(path.x[c.stored], 10.0f);
            EXPECT_EQ(path.x[c.stored + 1], 10.0f);
        }
        EXPECT_EQ(path.y[0], 5000.0f);
    }
    ASSERT_EQ(Send(TM_CANCEL), 1);
    EXPECT_EQ(path.count, 0);
}

}  // namespace
