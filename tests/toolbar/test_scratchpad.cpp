// The scratchpad with the real brush engine and a plain round brush, its
// picture read back from the renderer's headless device: what re-renders
// and what does not, the sample cap, a tap's reset, the eraser's checker
// and the size cap.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <vector>

#include "brush/br_stroke.h"
#include "corvella/shell/ui_local.h"
#include "corvella/shell/ui_scratchpad.h"
#include "tests/app/tools_fixture.h"
#include "utilities/mt_system.h"

namespace {

// The renderer is opened at this size and the pad has the same, so Pixels can take width * height
// * 4 bytes, 80,000 here, for the whole picture.
constexpr int32_t kWidth = 200;
constexpr int32_t kHeight = 100;

class Scratchpad : public ToolsTest {
  protected:
    void SetUp() override {
        // Mesa's shader cache on disk is turned off before R_Init brings up OpenGL; set later, the
        // variable could come too late to be read.
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
        ToolsTest::SetUp();
        win_scale_level = 0;
        // A failed assertion here leaves SetUp at once and the test body is not run, but TearDown
        // still is, which is why that checks pad_widget for null.
        ASSERT_TRUE(R_Init(kWidth, kHeight, nullptr)) << "no headless OpenGL device";
        // Brush sizes reach the pad scaled by the zoom, which counts in powers of two: 0 leaves 10
        // pixels at 10, while 3 divides by 8.
        com.target.zoom = 0.0f;
        brush->params.size = 10.0f;
    }
    // The order matters: the capture is dropped before the widget it may point to is destroyed,
    // and the renderer, which holds the pad's picture, goes last.
    void TearDown() override {
        wg.pointer_capture = nullptr;
        if (pad_widget) {
            WG_Destroy(pad_widget);
        }
        ToolsTest::TearDown();
        R_Shutdown();
    }
    // Call it once in a test, since TearDown destroys just the widget last stored in pad_widget.
    // Brush settings meant for the first stroke must be made before the call.
    scratchpad_t *Make(int32_t slot) {
        pad_widget = UI_CreateScratchpad(window, brush, kWidth, kHeight, slot);
        return UI_GetScratchpad(pad_widget);
    }
    // Frames until the stroke is rendered and composed.
    void Finish(scratchpad_t *pad) {
        // The pending list is circular, so it is empty when its head points to itself. The limit
        // of 1000 ticks turns a stroke that never finishes into a failed expectation instead of a
        // hang.
        for (int i = 0; i < 1000 && !(pad->stroke->pending.next == &pad->stroke->pending); i++) {
            WG_Send(pad_widget, MSG_THINK, 16, 0, nullptr);
        }
        // One more tick goes out even when the list was empty from the start, and composing comes
        // last so that the picture read back holds the finished stroke.
        WG_Send(pad_widget, MSG_THINK, 16, 0, nullptr);
        UI_ScratchpadCompose(pad);
    }
    std::vector<uint8_t> Pixels(scratchpad_t *pad) {
        std::vector<uint8_t> rgba((size_t)kWidth * kHeight * 4);
        EXPECT_TRUE(RB_ReadImage(pad->image, rgba.data()));
        return rgba;
    }
    // Counts the pixels more than half opaque, reading the alpha byte of each RGBA group (indices
    // 3, 7, 11 and so on). Colour plays no part, so the count measures the stroke's area.
    int32_t Covered(scratchpad_t *pad) {
        std::vector<uint8_t> rgba = Pixels(pad);
        int32_t n = 0;
        for (size_t i = 3; i < rgba.size(); i += 4) {
            n += rgba[i] > 128;
        }
        return n;
    }
    // Stands in for the window system: the pad holds the capture during a press and a drag, and
    // has already lost it when the release arrives.
    void Send(int32_t message, float x, float y, int32_t time) {
        wg_pointer_t p = {};
        p.x = x;
        p.y = y;
        p.pressure = 1.0f;
        p.time = time;
        p.flags = WG_POINTER_CONTACT;
        wg.pointer_capture = message == MSG_POINTER_UP ? nullptr : pad_widget;
        WG_Send(pad_widget, message, (int32_t)x, (int32_t)y, &p);
    }
    // A horizontal line of `count` samples across the pad's middle.
    void Scribble(int32_t count) {
        // The press is itself the first sample, so the loop starts at 1 and a count of 40 gives
        // one press and 39 drags. The release at 0, 0 adds no sample.
        Send(MSG_POINTER_DOWN, 20, 50, 1000);
        for (int32_t i = 1; i < count; i++) {
            Send(MSG_POINTER_DRAG, 20.0f + 160.0f * (float)i / (float)count, 50, 1000 + i);
        }
        Send(MSG_POINTER_UP, 0, 0, 0);
    }
    widget_t *pad_widget = nullptr;
};

TEST_F(Scratchpad, ShowsTheDefaultStrokeAndATapBringsItBack) {
    scratchpad_t *pad = Make(1);
    ASSERT_NE(pad, nullptr);
    EXPECT_TRUE(pad->default_shown);
    Finish(pad);
    EXPECT_GT(Covered(pad), 200);
    Scribble(40);
    EXPECT_FALSE(pad->default_shown);
    EXPECT_EQ(pad->sample_count, 40);
    // The drag ends about 2.2 pixels from the press (2 across, 1 down), so the release counts as a
    // tap and the scribble of 40 samples gives way to the default stroke.
    Send(MSG_POINTER_DOWN, 100, 50, 5000);
    Send(MSG_POINTER_DRAG, 102, 51, 5010);  // within the tap radius
    Send(MSG_POINTER_UP, 0, 0, 0);
    EXPECT_TRUE(pad->default_shown);
}

TEST_F(Scratchpad, ASizeChangeReplaysTheScribbleAndAnOpacityChangeDoesNot) {
    scratchpad_t *pad = Make(1);
    Scribble(60);
    Finish(pad);
    // The area at size 10 is the base for both comparisons below, so it has to be taken after
    // Finish; a stroke still rendering would give too small a count.
    int32_t thin = Covered(pad);
    ASSERT_GT(thin, 0);
    int32_t dabs = pad->stroke->dab_count;
    ASSERT_GT(dabs, 0);

    // Opacity is applied when the pad is drawn: nothing is queued again.
    brush->params.opacity = 0.5f;
    WG_Send(pad_widget, MSG_THINK, 16, 0, nullptr);
    EXPECT_EQ(pad->stroke->pending.next, &pad->stroke->pending);
    EXPECT_EQ(Covered(pad), thin);

    brush->params.size = 30.0f;
    WG_Send(pad_widget, MSG_THINK, 16, 0, nullptr);
    // One tick is enough for the stroke to take the new size, while its samples stay as they were;
    // the rendering itself is left to Finish.
    EXPECT_FLOAT_EQ(pad->stroke->params.size, 30.0f);
    EXPECT_FALSE(pad->default_shown);
    EXPECT_EQ(pad->sample_count, 60);
    Finish(pad);
    // A line three times as wide should cover about three times the area; asking for twice leaves
    // room for the round ends and soft edges.
    EXPECT_GT(Covered(pad), thin * 2);
}

TEST_F(Scratchpad, KeepsTheFirstThreeHundredSamplesAndStillEndsTheStroke) {
    scratchpad_t *pad = Make(1);
    Scribble(400);
    EXPECT_EQ(pad->sample_count, UI_SCRATCHPAD_SAMPLES);
    // The last kept sample is the 300th as it was sent, at x = 139.6 of a line that runs on to
    // 179.6. That shows the later samples are dropped, not the whole line thinned out.
    EXPECT_FLOAT_EQ(pad->sample_x[299], 20.0f + 160.0f * 299.0f / 400.0f);
    Finish(pad);
    EXPECT_GT(Covered(pad), 0);
    // The replay uses exactly the kept samples.
    brush->params.size = 12.0f;
    WG_Send(pad_widget, MSG_THINK, 16, 0, nullptr);
    EXPECT_EQ(pad->sample_count, UI_SCRATCHPAD_SAMPLES);
}

TEST_F(Scratchpad, TheEraserShowsItsStrokeAsAChecker) {
    brush->params.size = 40.0f;
    scratchpad_t *pad = Make(3);
    Finish(pad);
    std::vector<uint8_t> rgba = Pixels(pad);
    // Two neighbouring 6-pixel cells inside the stroke's middle.
    int32_t best = -1;
    // Row 51 lies inside the cell row from 48 to 53, and each x is the first column of a cell, so
    // x and x + 6 fall in neighbouring cells. Either may be the full one, hence the two mirrored
    // checks; a cell with alpha 0 lies outside the stroke and is passed over.
    for (int32_t x = 0; x + 12 < kWidth && best < 0; x += 6) {
        uint8_t a = rgba[((size_t)51 * kWidth + x) * 4 + 3];
        uint8_t b = rgba[((size_t)51 * kWidth + x + 6) * 4 + 3];
        if (a == 255 && b > 0 && b < 255) {
            best = b;
        }
        if (b == 255 && a > 0 && a < 255) {
            best = a;
        }
    }
    ASSERT_GE(best, 0) << "no full cell beside a shaded one";
    // The expected alpha is 255 * 7099 / 16384, about 110.5, so values from 109 to 112 pass.
    EXPECT_NEAR(best, 255.0 * 7099.0 / 16384.0, 2.0);
}

TEST_F(Scratchpad, TheStrokeSizeIsCappedAtFortyPixels) {
    brush->params.size = 300.0f;
    scratchpad_t *pad = Make(1);
    // The cap already holds on creation, before any tick. At zoom 3 the scaled size of 37.5 is
    // below it and passes unchanged, which shows that the cap applies after the zoom.
    EXPECT_FLOAT_EQ(pad->stroke->params.size, 40.0f);
    com.target.zoom = 3.0f;  // 12.5 %: 300 / 8
    WG_Send(pad_widget, MSG_THINK, 16, 0, nullptr);
    Finish(pad);
    EXPECT_FLOAT_EQ(pad->stroke->params.size, 37.5f);
}

}  // namespace
