// Sliders, progress bars and arrays of cells: the value and position
// mappings, typed values, drags through the input queue, the eased handle,
// the dots of a narrow bar, cell layout, formatting and inline editing.
#include <math.h>

#include <string>
#include <vector>

#include "corvella/widgets/metric.h"
#include "tests/common/test_env.h"
#include "tests/widgets/list_fixture.h"
#include "utilities/mem_temp.h"
#include "utilities/stringz.h"
#include "win/win_keys.h"

namespace {

// Checks the pure mapping functions of sliders first, with numbers worked out by hand, and then
// real sliders, progress bars and cell arrays on a root widget. The widget tests queue pointer
// input or send keys to an editor, run frames with a chosen number of milliseconds, and read back
// the bound value, the widget state, the logged messages or the drawn pixels. An editor commits on
// Enter, shows the value as it was stored, and is gone from its widget after the next frame. Tests
// that still need its text keep their own pointer to it.
enum { EDIT_COMMAND = 6001, CELL_CLICK = 6002, CELL_PRESS = 6003, CELL_RELEASE = 6004, DOUBLE = 6005 };

// ---- mappings ------------------------------------------------------------------------------

TEST(SliderMapping, ValuesAndPositionsLinearQuadraticAndThroughACurve) {
    // Pairs of position and value. The value 55 lies halfway between 10 and 100, so it maps to
    // halfway between 0.5 and 1, which is 0.75. The position 0.25 is halfway to 0.5 and gives 5.
    const float curve[3][2] = {{0, 0}, {0.5f, 10}, {1, 100}};
    // The quadratic case squares the position: 0.25 * 0.25 * 100 = 6.25. It gets a wider tolerance
    // because the function works from a table. A range whose ends are equal must give position 0
    // instead of dividing by zero.
    struct {
        const char *what;
        float got, want, tolerance;
    } table[] = {
        {"linear position", I_SliderPosToValue(0.25f, 0, 100, nullptr, 0), 25, 1e-4f},
        {"linear value", I_SliderValueToPos(25, 0, 100, nullptr, 0), 0.25f, 1e-6f},
        {"clamped below", I_SliderValueToPos(-5, 0, 100, nullptr, 0), 0, 0},
        {"clamped above", I_SliderPosToValue(1.5f, 0, 100, nullptr, 0), 100, 0},
        {"offset range", I_SliderPosToValue(0.5f, -180, 180, nullptr, 0), 0, 1e-4f},
        {"quadratic position", I_SliderPosToValueQuad(0.25f, 0, 100), 6.25f, 0.07f},
        {"quadratic value", I_SliderValueToPosQuad(6.25f, 0, 100), 0.25f, 0.005f},
        {"quadratic ends", I_SliderPosToValueQuad(1, 2, 50), 50, 1e-4f},
        {"curve value", I_SliderValueToPos(55, 0, 100, curve, 3), 0.75f, 1e-6f},
        {"curve position", I_SliderPosToValue(0.25f, 0, 100, curve, 3), 5, 1e-5f},
        {"empty range", I_SliderValueToPos(3, 3, 3, nullptr, 0), 0, 0},
    };
    for (const auto &r : table) {
        EXPECT_NEAR(r.got, r.want, r.tolerance) << r.what;
    }
    // The quadratic table is monotonic both ways.
    for (int i = 1; i <= 100; i++) {
        float p = (float)i / 100;
        EXPECT_GT(I_SliderPosToValueQuad(p, 0, 1), I_SliderPosToValueQuad(p - 0.01f, 0, 1));
        EXPECT_NEAR(I_SliderValueToPosQuad(I_SliderPosToValueQuad(p, 0, 1), 0, 1), p, 1e-4f);
    }
}

TEST(SliderMapping, TypedValuesWrapInAngleRangesAndClampElsewhere) {
    // A range spanning 360 wraps and leaves out its upper end: 370 becomes 10, 360 becomes 0, and
    // 190 in -180..180 becomes 190 - 360 = -170. Other ranges clamp, as 400 does to 100. A typed
    // NaN is stored as 0, since it would pass through plain comparisons.
    struct {
        float typed, min, max, stored;
    } table[] = {
        {370, 0, 360, 10},     {-10, 0, 360, 350},      {360, 0, 360, 0},     {400, 0, 100, 100},
        {-3, 0, 100, 0},       {-90, -180, 180, -90},   {190, -180, 180, -170}, {180, -180, 180, -180},
        {-200, -180, 180, 160}, {45.5f, -180, 180, 45.5f}, {NAN, 0, 100, 0},   {NAN, 0, 360, 0},
    };
    for (const auto &r : table) {
        EXPECT_NEAR(I_SliderFitTyped(r.typed, r.min, r.max), r.stored, 0.001f)
            << r.typed << " in " << r.min << ".." << r.max;
    }
}

TEST(SliderMapping, TheApproachSpeedGrowsWithTheDistance) {
    // Distance 0.5, near 0.2, far 1.0: speed 0.6.
    EXPECT_FLOAT_EQ(I_SliderApproach(1.0f, 0.5f, 0.2f, 1.0f, 0.1f), 0.56f);
    EXPECT_FLOAT_EQ(I_SliderApproach(0.0f, 0.5f, 0.2f, 1.0f, 0.1f), 0.44f);
    EXPECT_FLOAT_EQ(I_SliderApproach(5.0f, 1.0f, 0.2f, 1.0f, 0.5f), 1.5f) << "beyond 1 the far speed";
    // Only 0.01 is left, while a full second at more than 0.2 would go far past it, so the step is
    // cut to end on the target.
    EXPECT_FLOAT_EQ(I_SliderApproach(0.51f, 0.5f, 0.2f, 1.0f, 1.0f), 0.51f) << "no overshoot";
}

// ---- the slider ----------------------------------------------------------------------------------

class Slider : public ListTest {
  protected:
    void SetUp() override {
        ListTest::SetUp();
        Root();
    }
    // A slider at (10, 10), 200 wide, from 0 to 100, bound to `value`.
    i_slider_t *NewSlider(int32_t flags) {
        // The cursor is local and starts at 10 again on each call, so two sliders made this way
        // land on the same spot until one is moved.
        int32_t cursor = 10;
        i_slider_t *s = I_CreateSlider(root, 0, 4, 4, nullptr, &cursor, flags);
        WG_SetLeft(s->widget, WG_EDGE_LEFT, 10);
        WG_SetRight(s->widget, WG_EDGE_WIDTH, 200);
        s->record = &value;
        s->minimum = 0;
        s->maximum = 100;
        s->format = u"%.1f";
        Frame();
        return s;
    }
    // The picture has a transparent margin on both sides that is not part of the handle. Without a
    // picture, or with one narrower than its margins, the width counts as 0.
    int32_t HandleWidth() {
        r_image_t *h = R_GetMedia("cvl_slider_handle_rest.png");
        int32_t o = h ? h->width - 2 * metric_slider_picture_margin : 0;
        return o > 0 ? o : 0;
    }
    // The window x at which a drag puts the handle at the position.
    int32_t XOf(float pos) {
        // The handle's left edge travels over the 200 pixels less both insets and the handle
        // itself. Half a handle is added to reach its centre, so position 0 gives 10 + d + o / 2.
        int32_t d = metric_slider_inset, o = HandleWidth();
        return 10 + d + o / 2 + (int32_t)lroundf(pos * (float)(200 - o - 2 * d));
    }
    // The top of the track: the slider's top, the label row and the gap of 4 that NewSlider
    // passes.
    int32_t TrackY() { return 10 + metric_slider_label_row + 4; }
    float value = 0;
};

TEST_F(Slider, ItsLayoutTakesTheLabelRowTheGapAndTheHandle) {
    int32_t cursor = 5, top = -1;
    i_slider_t *s = I_CreateSlider(root, 2, 3, 4, &top, &cursor, 0);
    EXPECT_EQ(top, 5);
    // The 2 is the space above, the 3 the gap between label and track, and the 4 in the next line
    // the space below the handle.
    EXPECT_EQ(s->track_top, 2 + metric_slider_label_row + 3);
    EXPECT_EQ(s->total_height, s->track_top + s->handle_height + 4);
    EXPECT_EQ(cursor, 5 + s->total_height);
    // Both layout pointers may be null. Without the label row the track starts at 2 + 3 = 5.
    i_slider_t *bare = I_CreateSlider(root, 2, 3, 4, nullptr, nullptr, SLIDER_NO_LABEL);
    EXPECT_EQ(bare->label_height, 0);
    EXPECT_EQ(bare->track_top, 5);
}

TEST_F(Slider, APressOnTheTrackJumpsAndADragKeepsWhereTheHandleWasTaken) {
    i_slider_t *s = NewSlider(0);
    Press(XOf(0.25f), TrackY() + 2);
    Frame();
    // The pointer moves in whole pixels, and each is worth at least half a unit here, since 100
    // units share less than 200 pixels. Hence the tolerance of 0.6.
    EXPECT_NEAR(value, 25, 0.6f) << "the handle jumps under the pointer";
    EXPECT_EQ(s->dragging, 1);
    EXPECT_EQ(i_slider_dragging, 1);
    EXPECT_EQ(s->own_changed, 1);
    EXPECT_FLOAT_EQ(s->displayed, value / 100) << "a drag shows the value at once";
    // The pointer is now 30 pixels below the track, yet the drag goes on, as only the horizontal
    // move counts.
    Move(XOf(0.5f), TrackY() + 30);
    Frame();
    EXPECT_NEAR(value, 50, 0.6f);
    Release(XOf(0.5f), TrackY() + 30);
    Frame();
    EXPECT_EQ(i_slider_dragging, 0);
    // Taken off-centre (within the handle), the handle keeps that offset.
    int32_t o = HandleWidth();
    // At most 3 pixels, and no more than half the handle, so that the press still hits the handle.
    // With no handle picture the offset is 0.
    int32_t off = o / 2 >= 3 ? 3 : o / 2;
    float before = value;
    Press(XOf(0.5f) + off, TrackY() + 2);
    Frame();
    // A press on the handle must not centre it under the pointer; the offset taken here is kept
    // for the rest of the drag.
    EXPECT_NEAR(value, before, 0.6f) << "no jump";
    Move(XOf(0.75f) + off, TrackY() + 2);
    Frame();
    EXPECT_NEAR(value, 75, 0.6f);
    Release(XOf(0.75f), TrackY() + 2);
    Frame();
    // A press on the label row does not drag.
    float kept = value;
    // At y = 12 the pointer is in the label row, which starts at 10.
    Press(XOf(0.1f), 12);
    Frame();
    EXPECT_EQ(s->dragging, 0);
    EXPECT_EQ(value, kept);
    Release(XOf(0.1f), 12);
    Frame();
}

TEST_F(Slider, AnIntegerSliderNeverHoldsAFractionAndShowsATickPerWholeNumber) {
    i_slider_t *s = NewSlider(SLIDER_INTEGER);
    s->maximum = 4;
    // With a maximum of 4 these positions mean 0.4, 1.2, 2.4 and 3.6, which round to 0, 1, 2 and
    // 4.
    for (float pos : {0.1f, 0.3f, 0.6f, 0.9f}) {
        Press(XOf(pos), TrackY() + 2);
        Frame();
        // One pixel further is less than a whole number, so an unrounded drag would show up as a
        // fraction in the next check.
        Move(XOf(pos) + 1, TrackY() + 2);
        Frame();
        EXPECT_EQ(value, roundf(value)) << pos;
        Release(XOf(pos), TrackY() + 2);
        Frame();
        EXPECT_EQ(value, roundf(pos * 4)) << pos;
    }
    // The recorded draw calls are examined here instead of pixels, as ticks can be counted by
    // their shape and colour.
    R_BeginFrame();
    WG_Paint(root);
    R_EndFrame();
    int ticks = 0;
    const r_color_t tick = {0x55 / 255.0f, 0x55 / 255.0f, 0x55 / 255.0f};
    for (const record_t &r : Records()) {
        if (r.primitive && r.primitive->vertex_count == 4 && r.vertices[0].r == R_ColorByte(tick.r) &&
            r.vertices[0].g == R_ColorByte(tick.g)) {
            ticks++;
        }
    }
    // The whole numbers from 0 to 4, both ends included.
    EXPECT_EQ(ticks, 5);
}

TEST_F(Slider, TheHandleEasesTowardTheValueAndSnapsOnRequest) {
    i_slider_t *s = NewSlider(0);
    // Puts the handle at the start by hand, so that the distance to the value is known exactly.
    s->displayed = 0;
    value = 50;
    Frame(100);
    // Half a track away the speed is 3.65, so 100 ms move the handle by 0.365. With 7 at a full
    // track, this fits a speed of 0.3 close to the target.
    EXPECT_NEAR(s->displayed, 0.365f, 1e-5f) << "3.65 positions a second at half a track away";
    value = 100;
    s->displayed = 0;
    Frame(100);
    EXPECT_NEAR(s->displayed, 0.7f, 1e-5f) << "a full track away: 7 a second";
    // The request is used up by one frame: a single millisecond is enough to arrive, and the flag
    // is back at 0 afterwards.
    s->snap = 1;
    value = 20;
    Frame(1);
    EXPECT_FLOAT_EQ(s->displayed, 0.2f);
    EXPECT_EQ(s->snap, 0);
}

TEST_F(Slider, ATypedValueIsWrappedOrClampedAndShownAsStored) {
    i_slider_t *s = NewSlider(0);
    s->minimum = -180;
    s->maximum = 180;
    Click(10 + 200 - 20, 15);  // the value text
    Frame();
    ASSERT_NE(s->editor, nullptr);
    EXPECT_EQ(WG_GetFocus(), s->editor->widget);
    EXPECT_EQ(std::u16string(s->editor->text), u"0.0");
    // The slider drops its editor pointer when the focus leaves on Enter, but the field can still
    // be read until the next frame.
    i_field_t *editor = s->editor;
    // Three characters, "0.0", are to be deleted.
    for (int i = 0; i < 3; i++) {
        WG_Send(editor->widget, MSG_KEY, KEY_BACKSPACE, 0, nullptr);
    }
    for (const char16_t *c = u"-90"; *c; c++) {
        WG_SendChar(*c);
    }
    WG_Send(editor->widget, MSG_KEY, KEY_ENTER, 0, nullptr);
    EXPECT_EQ(value, -90.0f) << "an angle range keeps its own start";
    EXPECT_EQ(std::u16string(editor->text), u"-90.0");
    EXPECT_EQ(s->own_changed, 1);
    EXPECT_EQ(s->editor, nullptr) << "the focus left, the editor goes";
    Frame();
    // Beyond a plain range the value clamps.
    s->minimum = 0;
    s->maximum = 100;
    Click(10 + 200 - 20, 15);
    Frame();
    ASSERT_NE(s->editor, nullptr);
    editor = s->editor;
    // More than the field holds; backspaces on an empty field do no harm.
    for (int i = 0; i < 8; i++) {
        WG_Send(editor->widget, MSG_KEY, KEY_BACKSPACE, 0, nullptr);
    }
    for (const char16_t *c = u"400"; *c; c++) {
        WG_SendChar(*c);
    }
    WG_Send(editor->widget, MSG_KEY, KEY_ENTER, 0, nullptr);
    EXPECT_EQ(value, 100.0f);
    EXPECT_EQ(std::u16string(editor->text), u"100.0");
    Frame();
}

TEST_F(Slider, AColourSliderAndAPlainOneDrawnOnMesa) {
    i_slider_t *plain = NewSlider(0);
    value = 30;
    // Without this the picture would depend on how far the handle had eased by the time of the
    // frame.
    plain->snap = 1;
    Str_WideCopy(plain->label, u"Size", I_SLIDER_LABEL);
    int32_t cursor = 80;
    float hue = 120;
    i_slider_t *hues = I_CreateSlider(root, 0, 4, 4, nullptr, &cursor, SLIDER_NO_LABEL);
    WG_SetLeft(hues->widget, WG_EDGE_LEFT, 10);
    WG_SetRight(hues->widget, WG_EDGE_WIDTH, 200);
    hues->record = &hue;
    hues->minimum = 0;
    hues->maximum = 360;
    hues->color_mode = 4;
    hues->snap = 1;
    i_slider_t *off = NewSlider(0);
    // NewSlider has placed this one over the first slider, so it is moved down to 120 here.
    WG_SetTop(off->widget, WG_EDGE_TOP, 120);
    WG_SetBottom(off->widget, WG_EDGE_HEIGHT, off->total_height);
    off->widget->enabled = 0;
    Frame();
    DrawFrame(root);
    std::vector<rgba_t> pixels = ReadBack();
    // The value text, right-aligned in light ink.
    int lit = 0;
    // Covers the place of the value text at the right end of the label row. The same area, 110
    // pixels lower, is searched in the disabled slider.
    for (int32_t x = 150; x < 202; x++) {
        for (int32_t y = 10; y < 30; y++) {
            lit += At(pixels, x, y).r > 0xC0;
        }
    }
    EXPECT_GT(lit, 10);
    // The disabled slider is dimmed: nothing in it is as light as the text above.
    int bright = 0;
    for (int32_t x = 150; x < 202; x++) {
        for (int32_t y = 120; y < 140; y++) {
            bright += At(pixels, x, y).r > 0xC0;
        }
    }
    EXPECT_EQ(bright, 0);
    // The hue track runs from red through green to blue.
    r_image_t *track = R_GetMedia("cvl_slider_filled.png");
    ASSERT_NE(track, nullptr);
    // The track's picture starts one margin above the track, so its middle is found from there.
    int32_t y = 80 + hues->track_top - metric_slider_picture_margin + track->height / 2;
    // On a width of 200 for 360 degrees, 30 pixels are about 54 degrees, between red and green,
    // and 130 are about 234, in the blue.
    rgba_t warm = At(pixels, 10 + 30, y), blue = At(pixels, 10 + 130, y);
    EXPECT_GT(warm.r, warm.b);
    EXPECT_GT(blue.b, blue.r);
    EXPECT_GT(blue.b, blue.g);
    ExpectGolden("sliders.png", pixels);
}

// ---- the progress bar ---------------------------------------------------------------------------

TEST_F(Slider, ProgressDotsRunWithTimeAndANarrowBarNeverDividesByZero) {
    i_progress_t *bar = I_CreateProgress(root);
    Place(bar->widget, 10, 150, 200, 20);
    bar->dot_count = 3;
    bar->fraction = 0.5f;
    Frame(100);
    EXPECT_EQ(bar->dot_offset, 100 * metric_progress_dot_speed * 150 / 1000);
    int32_t c = metric_slider_picture_margin;
    // The offset is kept in tenths of a pixel. Dot 1 runs one gap ahead of dot 0, and both wrap at
    // the width less the margin c.
    EXPECT_EQ(I_ProgressDotX(bar, 200, 1), bar->inset - c + (bar->dot_offset / 10 + metric_progress_dot_gap) % (200 - c));
    // At these widths the length the dots wrap over is not positive, and at c it is exactly 0. The
    // dot must then stay at its starting place instead of taking a remainder.
    for (int32_t w : {0, 1, c}) {
        EXPECT_EQ(I_ProgressDotX(bar, w, 2), bar->inset - c) << w;
    }
    Place(bar->widget, 10, 150, c, 20);
    Frame();
    DrawFrame(root);  // no division by zero on the way
}

// ---- arrays of cells ------------------------------------------------------------------------------

class Array : public ListTest {
  protected:
    void SetUp() override {
        ListTest::SetUp();
        Root();
    }
    i_array_t *NewArray(i_row_t *owner = nullptr, widget_t *parent = nullptr) {
        i_array_t *array = I_CreateArray(parent ? parent : root, owner);
        if (!parent) {
            Place(array->widget, 10, 10, 300, 24);
        }
        return array;
    }
    // Gives a cell's distances from the array's left and right edge, which lie at 10 and 310 in
    // the window.
    std::pair<int32_t, int32_t> Span(i_cell_t *cell) {
        WG_UpdateLayout(root);
        const wg_rect_t *r = WG_GetFrameRect(cell->widget);
        return {r->x0 - 10, 310 - r->x1};
    }
};

TEST_F(Array, CellsArePlacedFromTheLeftFromTheRightAndFillTheGap) {
    // The cells are added out of order on purpose. Right cells stack inwards from the edge, so the
    // first, 40 wide, is outermost and the next ends 40 from the right. The fill cell gets what is
    // left, 20 + 30 = 50 from the left and 40 + 25 = 65 from the right, although two cells were
    // added after it.
    i_array_t *array = NewArray();
    i_cell_t *a = I_ArrayAddCell(array, CELL_RIGHT, CELL_ID, 1, CELL_WIDTH, 40, CELL_TAGS_END);
    i_cell_t *left1 = I_ArrayAddCell(array, CELL_LEFT, CELL_ID, 2, CELL_WIDTH, 20, CELL_TAGS_END);
    i_cell_t *fill = I_ArrayAddCell(array, CELL_FILL, CELL_ID, 3, CELL_TAGS_END);
    i_cell_t *left2 = I_ArrayAddCell(array, CELL_LEFT, CELL_ID, 4, CELL_WIDTH, 30, CELL_TAGS_END);
    i_cell_t *b = I_ArrayAddCell(array, CELL_RIGHT, CELL_ID, 5, CELL_WIDTH, 25, CELL_TAGS_END);
    struct {
        i_cell_t *cell;
        int32_t from_left, from_right;
    } table[] = {
        {left1, 0, 300 - 20}, {left2, 20, 300 - 50}, {fill, 50, 65}, {a, 300 - 40, 0}, {b, 300 - 65, 40},
    };
    for (const auto &r : table) {
        EXPECT_EQ(Span(r.cell), std::make_pair(r.from_left, r.from_right)) << r.cell->id;
    }
    // Updating by id changes a cell in place; an id nobody has adds one.
    i_cell_t *same = I_ArrayAddCellEx(array, CELL_LEFT, CELL_ADD_UPDATE, CELL_ID, 2, CELL_WIDTH, 10, CELL_TAGS_END);
    EXPECT_EQ(same, left1);
    // The first left cell went from 20 to 10, so the fill cell now starts at 10 + 30.
    EXPECT_EQ(Span(fill).first, 40);
    i_cell_t *added = I_ArrayAddCellEx(array, CELL_LEFT, CELL_ADD_UPDATE, CELL_ID, 77, CELL_WIDTH, 5, CELL_TAGS_END);
    EXPECT_NE(added, nullptr);
    EXPECT_EQ(Span(added).first, 40);
    ReportCatcher catcher;
    // A side that does not exist and an unknown tag each give null and a report. The tag list has
    // no length, so every call must end it with CELL_TAGS_END.
    EXPECT_EQ(I_ArrayAddCell(array, 3, CELL_TAGS_END), nullptr);
    EXPECT_EQ(I_ArrayAddCell(array, CELL_LEFT, 99, 0, CELL_TAGS_END), nullptr);
    EXPECT_EQ(catcher.Take(), (std::vector<std::string>{"Found a bug at i_array @ 689", "Found a bug at i_array @ 606"}));
}

TEST_F(Array, ACellShowsItsTextOrItsBoundValueWithPrefixAndSuffix) {
    i_array_t *array = NewArray();
    float half = 0.5f;
    int32_t count = 7;
    // The scale is applied before the format: 0.5 * 100 prints as 50 and 7 * 2 as 14. The suffix
    // is added as it stands, so its percent sign is not read as a format. In the last case a
    // format given after the text replaces it, and with no variable bound only the suffix remains.
    struct {
        i_cell_t *cell;
        std::u16string shown;
    } table[] = {
        {I_ArrayAddCell(array, CELL_LEFT, CELL_FLOAT_VAR, &half, CELL_FORMAT, u"%.0f", CELL_SCALE, 100, CELL_SUFFIX,
                        u"%", CELL_TAGS_END),
         u"50%"},
        {I_ArrayAddCell(array, CELL_LEFT, CELL_INT_VAR, &count, CELL_FORMAT, u"%d", CELL_PREFIX, u"x", CELL_SCALE, 2,
                        CELL_TAGS_END),
         u"x14"},
        {I_ArrayAddCell(array, CELL_LEFT, CELL_TEXT, u"Plain", CELL_PREFIX, u"[", CELL_SUFFIX, u"]", CELL_TAGS_END),
         u"[Plain]"},
        {I_ArrayAddCell(array, CELL_LEFT, CELL_TEXT, u"Gone", CELL_FORMAT, u"%d", CELL_SUFFIX, u" px", CELL_TAGS_END),
         u" px"},
    };
    for (const auto &r : table) {
        char16_t *text = I_CellFormat(r.cell);
        EXPECT_EQ(std::u16string(text), r.shown);
        // The text is allocated for the caller, who has to free it.
        locked_Free("test", 1, text);
    }
}

TEST_F(Array, AnEditedValueGoesToTheOwnerAndTheEditorShowsWhatTheOwnerKept) {
    i_list_t *list = I_CreateList(root, 0);
    Place(list->widget, 10, 10, 300, 100);
    i_row_t *row = I_ListAddRow(list, ROW_ID, 1, ROW_TAGS_END);
    i_array_t *array = NewArray(row, row->widget);
    array->notify = root;
    int32_t size = 12;
    // This cell covers the window from 10 to 90 and the next one from 90 to 170, which is where
    // the clicks at 30 and 110 land.
    I_ArrayAddCell(array, CELL_LEFT, CELL_ID, 4, CELL_EDIT_ARG, 9, CELL_TEXT, u"Button", CELL_WIDTH, 80,
                   CELL_CLICK_CMD, CELL_CLICK, CELL_DOWN_CMD, CELL_PRESS, CELL_UP_CMD, CELL_RELEASE, CELL_TAGS_END);
    i_cell_t *cell = I_ArrayAddCell(array, CELL_LEFT, CELL_ID, 5, CELL_INT_VAR, &size, CELL_FORMAT, u"%d", CELL_WIDTH,
                                    80, CELL_EDIT_CMD, EDIT_COMMAND, CELL_TAGS_END);
    Frame();
    Click(30, 20);
    Frame();
    // Press and release are reported before the click itself. The click's message carries the
    // cell's id, 4, and its argument, 9.
    EXPECT_EQ(Commands(root, 6000), (std::vector<int32_t>{CELL_PRESS, CELL_RELEASE, CELL_CLICK}));
    EXPECT_EQ(Sent(root, CELL_CLICK), std::vector<std::string>{"4,9"});
    EXPECT_EQ(cell->editor, nullptr);
    Click(110, 20);
    Frame();
    ASSERT_NE(cell->editor, nullptr) << "the release opens the editor";
    EXPECT_EQ(std::u16string(cell->editor->text), u"12");
    // The owner refuses the edit: the editor shows the old value again.
    std::u16string received;
    // The owner takes the typed text but leaves size at 12, which is how it refuses an edit. The
    // editor must then show 12 again.
    message_reaction = [&](widget_t *w, int32_t message, int32_t, int32_t, void *p) -> int32_t {
        if (w == root && message == EDIT_COMMAND) {
            received = (const char16_t *)p;
        }
        return -1;
    };
    i_field_t *editor = cell->editor;
    WG_SendChar(u'5');
    WG_Send(editor->widget, MSG_KEY, KEY_ENTER, 0, nullptr);
    EXPECT_FALSE(received.empty());
    EXPECT_EQ(std::u16string(editor->text), u"12");
    Frame();
    EXPECT_EQ(cell->editor, nullptr);
    // An editor closes as soon as the owner row is disabled.
    Click(110, 20);
    Frame();
    ASSERT_NE(cell->editor, nullptr);
    I_RowSetEnabled(row, 0);
    // No key or click is sent to the editor; the frame alone has to notice that the row is
    // disabled.
    Frame();
    EXPECT_EQ(cell->editor, nullptr);
    EXPECT_FALSE(I_CellIsActive(cell));
    // The commands of the first click are still in the log and would hide what this one does.
    message_log.clear();
    Click(30, 20);
    Frame();
    EXPECT_TRUE(Commands(root, 6000).empty()) << "an inactive cell sends nothing";
}

}  // namespace
