// The colour picker, paint bucket, gradient, background and move tools on a
// real document, read back from the pixels the engine computed.
#include <math.h>

#include "corvella/settings/host.h"
#include "server/sv_select_all.h"
#include "tests/app/tools_fixture.h"
#include "utilities/color.h"
#include "utilities/stringz.h"
#include "utilities/os_job.h"

namespace {

// Presses and drags of the colour, fill, gradient, background and move tools run against a real
// document, and the results are read back as pixels, history text, notices and the primary colour.
// The fixture first brings the shared options and host settings to known values, and a test that
// needs another value sets it afterwards. A typical test opens a document, paints known pixels,
// selects a tool, sends pen samples, and calls Settle before it reads the layer. The primary
// colour is held as hue, saturation and lightness, so it is converted to RGB before it is
// compared.
class ColorToolTest : public ToolsTest {
  protected:
    void SetUp() override {
        ToolsTest::SetUp();
        com.options = {};
        host_values.auto_switch_to_paint_tool_v2 = 0;
        host_values.sample_all_layers = 0;
        host_values.sample_opacity = 0;
        host_values.bucket_all_layers = 0;
        host_values.bucket_only_alpha = 0;
        host_values.bucket_threshold = 0.1f;
        // Zero spread and blur keep the edge of a fill exact, and full opacity below lets the
        // bucket test compare channels with exactly 1 and 0.
        host_values.bucket_spread = 0;
        host_values.bucket_blur = 0;
        host_values.fill_opacity = 1.0f;
    }
    // The primary colour as RGB.
    void Current(float rgb[3]) { Color_HslToRgb(rgb, color_current[0], color_current[1], color_current[2]); }
    // Gives eleven samples with both ends included, 20 apart in time from 1000 to 1200. From (5,5)
    // to (35,25) the sixth sample is (20,15).
    std::vector<sample_t> Segment(float x0, float y0, float x1, float y1) {
        std::vector<sample_t> out;
        for (int i = 0; i <= 10; i++) {
            float t = (float)i / 10.0f;
            out.push_back({x0 + (x1 - x0) * t, y0 + (y1 - y0) * t, 1.0f, 1000 + 20 * i});
        }
        return out;
    }
};

TEST_F(ColorToolTest, ThePickerTakesTheColourUnderThePen) {
    NewDocument();
    FillRect(TopId(), 0, 0, 20, 20, 0.2f, 0.6f, 1.0f);
    // Red differs from the painted colour in every channel, so a pick that did nothing would fail
    // the checks.
    SetColor(1, 0, 0);
    Select(TOOL_PICKER);
    ASSERT_EQ(Click(10, 10), 1);
    float rgb[3];
    Current(rgb);
    EXPECT_NEAR(rgb[0], 0.2f, 0.002f);
    EXPECT_NEAR(rgb[1], 0.6f, 0.002f);
    EXPECT_NEAR(rgb[2], 1.0f, 0.002f);
    // A transparent pixel leaves the colour as it was.
    ASSERT_EQ(Click(50, 50), 1);
    Current(rgb);
    // Red alone tells the cases apart: 0.2 is the colour picked before, while a transparent black
    // pixel would give 0.
    EXPECT_NEAR(rgb[0], 0.2f, 0.002f);
}

// The magnifier compares the colour before the press with the one under the
// pen: the sample is taken once, at the first press, and a drag changes only
// the primary colour.
TEST_F(ColorToolTest, ThePickersSampleKeepsTheColourFromBeforeThePress) {
    NewDocument();
    FillRect(TopId(), 0, 0, 20, 20, 1, 1, 1);
    FillRect(TopId(), 40, 0, 60, 20, 0, 0, 1);
    SetColor(1, 0, 0);
    Select(TOOL_PICKER);
    auto sample_rgb = [](float rgb[3]) {
        Color_HslToRgb(rgb, com.picker.sample[0], com.picker.sample[1], com.picker.sample[2]);
    };
    // The press lands on blue, the drag crosses an empty gap at x 30 and ends on white. With red
    // set beforehand, a sample taken from the pressed pixel would show up as blue.
    ASSERT_EQ(Send(TM_PEN_DOWN, 50, 10), 1);
    Send(TM_PEN_MOVE, 30, 10);
    Send(TM_PEN_MOVE, 10, 10);
    float rgb[3];
    Current(rgb);
    EXPECT_NEAR(rgb[0], 1.0f, 0.002f) << "the drag ends on white";
    EXPECT_NEAR(rgb[2], 1.0f, 0.002f);
    // Checked while the pen is still down, before the pen-up message is sent.
    ASSERT_EQ(com.picker.has_color, 1);
    sample_rgb(rgb);
    EXPECT_NEAR(rgb[0], 1.0f, 0.002f) << "the sample is the red from before the press";
    EXPECT_NEAR(rgb[1], 0.0f, 0.002f);
    EXPECT_NEAR(rgb[2], 0.0f, 0.002f);
    EXPECT_EQ(com.picker.sample[3], 1.0f);
    Send(TM_PEN_UP, 10, 10);
}

TEST_F(ColorToolTest, WithTheAutomaticSwitchThePickerReturnsToTheBucketOrThePaintTool) {
    host_values.auto_switch_to_paint_tool_v2 = 1;
    NewDocument();
    struct {
        // The tool selected before the picker, and the one expected after the click. The bucket
        // gets itself back, but the eraser gives way to the paint tool.
        int32_t from, back;
    } cases[] = {{TOOL_BUCKET, TOOL_BUCKET}, {TOOL_ERASER, TOOL_PAINT}};
    for (const auto &c : cases) {
        Select(c.from);
        Select(TOOL_PICKER);
        Click(0, 0);
        EXPECT_EQ(com.selected_tool, c.back) << c.from;
    }
}

// Off the canvas widget the picker reads the screen through a job, never
// the canvas that lies there out of sight.
TEST_F(ColorToolTest, OffTheCanvasThePickerReadsTheScreen) {
    NewDocument();
    // Red on the canvas and blue as the primary colour both fail the grey check below, so neither
    // a canvas read nor an unchanged colour can pass.
    FillRect(TopId(), 3000, 0, 3020, 20, 1, 0, 0);
    SetColor(0, 0, 1);
    Select(TOOL_PICKER);
    ASSERT_EQ(Click(3010, 10), 1);
    ASSERT_NE(com.screen_pick_job, nullptr);
    // The job's result is taken up in Com_ToolThink, which then clears the pointer. The loop
    // allows at least ten seconds before the test gives up.
    for (int i = 0; i < 10000 && com.screen_pick_job != nullptr; i++) {
        Com_ToolThink(0);
        usleep(1000);
    }
    ASSERT_EQ(com.screen_pick_job, nullptr);
    float rgb[3];
    Current(rgb);
    // Nothing is drawn on the test display: whatever it shows is grey.
    EXPECT_NEAR(rgb[0], rgb[1], 0.01f);
    EXPECT_NEAR(rgb[1], rgb[2], 0.01f);
}

TEST_F(ColorToolTest, TheBucketFillsTheEnclosedAreaItWasPressedIn) {
    NewDocument();
    int32_t layer = TopId();
    // A red ring four pixels wide round the square 4..96.
    FillPattern(layer, 0, 0, 100, 100, [](int32_t x, int32_t y) {
        // The ring covers 0..3 and 96..99 on both axes, which leaves 4..95 as the inside.
        bool ring = x < 4 || x >= 96 || y < 4 || y >= 96;
        return ring ? pixel_t{1, 0, 0, 1} : pixel_t{0, 0, 0, 0};
    });
    SetColor(0, 1, 0);
    Select(TOOL_BUCKET);
    int32_t before = sv.current_snapshot_id;
    ASSERT_EQ(Click(50, 50), 1);
    Settle();
    EXPECT_NE(sv.current_snapshot_id, before);
    EXPECT_EQ(Str_WideCompareNoCase(sv_current_snapshot->wtext, u"Paint bucket tool"), 0);
    // The middle and three corners of the inside: the fill has to reach the pixels that touch the
    // ring.
    for (auto [x, y] : {std::pair{50, 50}, {4, 4}, {95, 95}, {4, 95}}) {
        pixel_t p = Pixel(layer, x, y);
        EXPECT_EQ(p.g, 1.0f) << x << "," << y;
        EXPECT_EQ(p.r, 0.0f) << x << "," << y;
    }
    // The ring keeps its red and the pixels beyond it stay empty, so the fill neither overwrote
    // its border nor leaked through it.
    EXPECT_EQ(Pixel(layer, 2, 50).r, 1.0f);
    EXPECT_EQ(Pixel(layer, -5, 50).a, 0.0f);
    EXPECT_EQ(Pixel(layer, 110, 110).a, 0.0f);
    ASSERT_NE(Com_RunAction(ACTION_HISTORY_UNDO), 0);
    Settle();
    EXPECT_EQ(Pixel(layer, 50, 50).a, 0.0f);
}

TEST_F(ColorToolTest, TheBucketRefusesWhatItCannotFill) {
    struct {
        int32_t all_layers, only_alpha;
        bool content;
        const char16_t *notice;
    } cases[] = {
        {0, 0, false, u"You can't paint bucket an empty area"},
        {1, 1, true, u"You can't use paint bucket with only alpha when background layer is visible"},
    };
    for (const auto &c : cases) {
        // The row number comes from the address of c, so c has to stay a reference into the array.
        SCOPED_TRACE((int)(&c - cases));
        host_values.bucket_all_layers = c.all_layers;
        host_values.bucket_only_alpha = c.only_alpha;
        ExpectRefusedClick(TOOL_BUCKET, c.content, c.notice);
    }
}

TEST_F(ColorToolTest, ALinearGradientRunsFromTheColourToTransparent) {
    NewDocument(200, 100);
    int32_t min[2], max[2];
    ASSERT_EQ(Com_GetCanvasBounds(min, max), 1);
    int32_t layer = TopId();
    SetColor(1, 0, 0);
    Select(TOOL_GRADIENT);
    // The drag follows the middle row across the full width of the canvas, so the fade spans all
    // of it.
    float y = (float)(min[1] + max[1]) / 2;
    ASSERT_EQ(Drag(Segment((float)min[0], y, (float)max[0], y)), 1);
    Settle();
    EXPECT_EQ(Str_WideCompareNoCase(sv_current_snapshot->wtext, *Com_GetTool(TOOL_GRADIENT)->name), 0);
    // Starts above any possible alpha so that the first column passes. On a canvas 200 wide the
    // loop reads ten columns, from 5 to 185 past the left edge, each fainter than the one before.
    float last = 2.0f;
    for (int32_t x = min[0] + 5; x < max[0]; x += 20) {
        pixel_t p = Pixel(layer, x, (int32_t)y);
        EXPECT_LT(p.a, last) << x;
        // Colour is stored multiplied by alpha, so pure red at alpha 0.5 reads as r 0.5.
        EXPECT_NEAR(p.r, p.a, 0.005f) << x;  // dithered
        EXPECT_EQ(p.g, 0.0f);
        // The same along a column.
        EXPECT_NEAR(Pixel(layer, x, min[1] + 2).a, p.a, 0.01f);
        last = p.a;
    }
    EXPECT_GT(Pixel(layer, min[0] + 1, (int32_t)y).a, 0.95f);
    EXPECT_LT(Pixel(layer, max[0] - 2, (int32_t)y).a, 0.05f);
    // The temporary layer is merged: the stack is as it was.
    EXPECT_EQ(Stack().size(), 2u);
}

TEST_F(ColorToolTest, ALinearGradientNeedsAFrameOrASelection) {
    // Opened without a size, unlike the document of the linear gradient test, so there is no frame
    // to bound the gradient.
    NewDocument();
    Select(TOOL_GRADIENT);
    int32_t before = sv.current_snapshot_id;
    EXPECT_EQ(Drag(Segment(0, 0, 100, 0)), 0);
    EXPECT_EQ(sv.current_snapshot_id, before);
    ASSERT_EQ(fake.notices.size(), 1u);
    EXPECT_EQ(fake.notices[0].title, u"You must have a framed canvas or a selection to use gradient");
    // A radial gradient needs neither.
    com.options.gradient_shape = 1;
    EXPECT_EQ(Drag(Segment(0, 0, 100, 0)), 1);
    Settle();
    // This pixel is about 1.4 from the start of a drag 100 long, so it is still nearly opaque.
    EXPECT_GT(Pixel(TopId(), 1, 1).a, 0.9f);
}

TEST_F(ColorToolTest, TheBackgroundToolTakesTheColourUnderThePenAndStepsBack) {
    NewDocument();
    FillRect(TopId(), 0, 0, 20, 20, 0, 0, 1);
    // The eraser comes first so that stepping back can be told from falling back to the paint
    // tool.
    Select(TOOL_ERASER);
    Select(TOOL_BACKGROUND);
    ASSERT_EQ(Click(10, 10), 1);
    Settle();
    EXPECT_EQ(com.selected_tool, TOOL_ERASER);
    EXPECT_EQ(Str_WideCompareNoCase(sv_current_snapshot->wtext, u"Set background color"), 0);
    // Id 0 reads the background here. The point lies outside the blue square, so the blue can't
    // come from the painted layer.
    pixel_t p = Pixel(0, 100, 100);
    EXPECT_NEAR(p.b, 1.0f, 0.002f);
    EXPECT_NEAR(p.r, 0.0f, 0.002f);
}

TEST_F(ColorToolTest, TheMoveToolMovesTheLayerOrOnlyTheSelectedPixels) {
    for (bool selection : {false, true}) {
        SCOPED_TRACE(selection);
        NewDocument();
        int32_t layer = TopId();
        FillRect(layer, 0, 0, 20, 20, 1, 0, 0);
        if (selection) {
            Select(TOOL_RECTANGLE);
            // Selects the left half of the square, columns 0..9.
            ASSERT_EQ(Drag(Segment(0, 0, 10, 20)), 1);
            Settle();
        }
        Select(TOOL_MOVE);
        // Moves by (30,20): the whole square lands on x 30..49 and y 20..39, the selected half
        // only on x 30..39.
        ASSERT_EQ(Drag(Segment(5, 5, 35, 25)), 1);
        // Leaving the move tool for another one commits its pending work, so this comes before the
        // pixels are read.
        Select(TOOL_PAINT);
        Settle();
        EXPECT_EQ(Pixel(layer, 30, 20).r, 1.0f);
        // The last corner of the selected half, (9,19), after the move. It is filled in both
        // passes.
        EXPECT_EQ(Pixel(layer, 39, 39).r, 1.0f);
        EXPECT_EQ(Pixel(layer, 5, 5).a, 0.0f);
        // What lay outside the selection stays where it was.
        EXPECT_EQ(Pixel(layer, 15, 5).r, selection ? 1.0f : 0.0f);
        // The last corner of the whole square, (19,19), after the move. It is filled only when
        // everything moved.
        EXPECT_EQ(Pixel(layer, 49, 39).r, selection ? 0.0f : 1.0f);
        SV_Shutdown();
    }
}

// The background tool reads the pixel as hue, saturation and value; a grey
// has no hue (-1), and pure red comes out as 360, which the engine takes.
TEST_F(ColorToolTest, TheBackgroundToolTurnsThePixelIntoHueSaturationAndValue) {
    NewDocument();
    struct {
        float r, g, b;
        float hue, saturation, value;
    } cases[] = {
        {0.5f, 0.5f, 0.5f, -1, 0, 0.5f}, {1, 0, 0, 360, 1, 1},     {0, 1, 0, 120, 1, 1},
        {0, 0, 1, 240, 1, 1},            {1, 1, 0, 60, 1, 1},      {0, 1, 1, 180, 1, 1},
        {1, 0, 1, 300, 1, 1},            {1, 0.5f, 0, 30, 1, 1},   {0.25f, 0.5f, 0.25f, 120, 0.5f, 0.5f},
        {0, 0, 0, -1, 0, 0},             {1, 1, 1, -1, 0, 1},      {1, 0, 0.5f, 330, 1, 1},
        // Half a thousandth from grey still has a hue.
        {0.5f, 0.5f, 0.5f + 8 / 16384.0f, 240, 0.000975f, 0.500488f},
    };
    // The last row works out as a value of 0.5 + 8/16384 = 0.500488 and a saturation of 0.000488 /
    // 0.500488 = 0.000975.
    for (const auto &c : cases) {
        FillRect(TopId(), 0, 0, 20, 20, c.r, c.g, c.b);
        // Selected again for each row, because the tool steps back to the previous one after a
        // click.
        Select(TOOL_BACKGROUND);
        ASSERT_EQ(Click(10, 10), 1);
        Settle();
        // Fetched anew for each row, since setting the background makes another snapshot current.
        const float *hsv = sv_current_snapshot->backgroundHsv;
        // Hues are compared without wrapping round, so a red reported as 0 instead of 360 would
        // fail.
        EXPECT_NEAR(hsv[0], c.hue, 0.05f) << c.r << " " << c.g << " " << c.b;
        EXPECT_NEAR(hsv[1], c.saturation, 1e-4f) << c.r << " " << c.g << " " << c.b;
        EXPECT_NEAR(hsv[2], c.value, 1e-4f) << c.r << " " << c.g << " " << c.b;
    }
}

}  // namespace
