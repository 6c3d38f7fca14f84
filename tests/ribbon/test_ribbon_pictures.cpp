// The pictures segments build for themselves (the brush sliders and the
// marquee) at every interface scale, the marquee's rebuilds, and what a
// label puts on screen, read back from the headless device.
#include <gtest/gtest.h>

#include <vector>

#include "corvella/render/r_public.h"
#include "corvella/shell/ui_local.h"
#include "server/sv_public.h"
#include "tests/ribbon/ribbon_fixture.h"
#include "utilities/im_read.h"
#include "utilities/mem_heap.h"
#include "utilities/mt_system.h"

namespace {

using pixel_t = screen_pixel_t;

// Expected handle positions at one scale level: x0 is the column where a handle sits at value 0,
// x1 the column at value 1, and y holds the rows of the three sliders from top to bottom.
struct sliders_level_t {
    int32_t x0, x1, y[3];
};

// Alpha summed over the 3 x 3 block around a point.
int32_t AlphaAround(const std::vector<pixel_t> &p, int32_t w, int32_t h, int32_t x, int32_t y) {
    // Neighbours outside the picture are skipped, so a point on the border sums fewer than nine
    // pixels. Sums are therefore compared only between pictures at the same point; the largest
    // possible sum is 9 * 255 = 2295.
    int32_t sum = 0;
    for (int32_t dy = -1; dy <= 1; dy++) {
        for (int32_t dx = -1; dx <= 1; dx++) {
            if (x + dx >= 0 && y + dy >= 0 && x + dx < w && y + dy < h) {
                sum += p[(size_t)(y + dy) * w + x + dx].a;
            }
        }
    }
    return sum;
}

// The caller owns the returned rgba buffer and releases it with Mem_Free. A failed load shows as a
// null rgba, which has to be checked before the sizes are used.
r_pixels_t Load(const char16_t *name) {
    r_pixels_t out = {};
    int32_t dpi = 0;
    out.rgba = (uint8_t *)Im_LoadFile(name, &out.width, &out.height, &dpi, IM_SCALE_ANY);
    return out;
}

TEST_F(RibbonTest, BrushSlidersPictureAtEveryScale) {
    const sliders_level_t levels[5] = {
        {7, 25, {8, 16, 24}}, {8, 31, {10, 20, 30}}, {10, 38, {12, 24, 36}}, {14, 50, {16, 32, 48}},
        {17, 63, {21, 41, 61}},
    };
    int32_t saved_level = win_scale_level;
    for (int32_t level = 0; level < 5; level++) {
        SCOPED_TRACE(level);
        // Set before the pictures are loaded and built, so that the files, the level argument and
        // the expected row all speak of the same scale.
        win_scale_level = level;
        r_pixels_t tracks = Load(u"cvl_ribbon_sliders.png");
        r_pixels_t handle = Load(u"cvl_ribbon_sliders_handle.png");
        ASSERT_TRUE(tracks.rgba && handle.rgba);
        int32_t w = tracks.width, h = tracks.height;
        EXPECT_GT(w, levels[level].x1) << "the handle's far end lies inside the picture";
        // The built picture has the size of the tracks picture, so each buffer holds w * h pixels
        // and the builder receives it as plain bytes.
        std::vector<pixel_t> left((size_t)w * h), right((size_t)w * h), mixed((size_t)w * h);
        const float zeros[3] = {0, 0, 0}, ones[3] = {1, 1, 1}, mix[3] = {0.0f, 0.5f, 1.0f};
        ASSERT_TRUE(UI_BuildBrushSlidersPicture(level, zeros, &tracks, &handle, (uint8_t *)left.data()));
        ASSERT_TRUE(UI_BuildBrushSlidersPicture(level, ones, &tracks, &handle, (uint8_t *)right.data()));
        ASSERT_TRUE(UI_BuildBrushSlidersPicture(level, mix, &tracks, &handle, (uint8_t *)mixed.data()));
        const sliders_level_t &row = levels[level];
        for (int k = 0; k < 3; k++) {
            int32_t y = row.y[k];
            // A handle adds alpha where it stands. The near end must therefore be denser in the
            // all-zeros picture and the far end denser in the all-ones picture, whatever the track
            // itself contributes at both points.
            EXPECT_GT(AlphaAround(left, w, h, row.x0, y), AlphaAround(right, w, h, row.x0, y)) << "slider " << k;
            EXPECT_GT(AlphaAround(right, w, h, row.x1, y), AlphaAround(left, w, h, row.x1, y)) << "slider " << k;
        }
        // Each handle follows its own value: size at 0, opacity halfway, flow at 1.
        EXPECT_EQ(AlphaAround(mixed, w, h, row.x0, row.y[0]), AlphaAround(left, w, h, row.x0, row.y[0]));
        EXPECT_EQ(AlphaAround(mixed, w, h, row.x1, row.y[2]), AlphaAround(right, w, h, row.x1, row.y[2]));
        // The middle handle is at 0.5, so it stands halfway between the ends with the fraction
        // dropped: 7 + 9 = 16 at level 0, and 8 + 11 = 19 at level 1, where half of 23 is 11.5.
        int32_t mid = row.x0 + (int32_t)((row.x1 - row.x0) * 0.5f);
        EXPECT_GT(AlphaAround(mixed, w, h, mid, row.y[1]), AlphaAround(left, w, h, mid, row.y[1]));
        // Opaque pixels carry the gradient from white downward; the shadow
        // under them is black.
        int opaque = 0;
        for (int32_t y = 0; y < h; y++) {
            for (int32_t x = 0; x < w; x++) {
                const pixel_t &p = left[(size_t)y * w + x];
                if (p.a == 255) {
                    opaque++;
                    // The product is taken before the integer division, so row 8 gives 496 / 28 =
                    // 17 and a grey of 238. The divisor stays 28 at every scale, unlike the
                    // marquee's gradient, which divides by the rectangle's height.
                    EXPECT_EQ(p.r, 255 - y * 62 / 28) << x << "," << y;
                    EXPECT_EQ(p.r, p.g);
                    EXPECT_EQ(p.g, p.b);
                }
            }
        }
        // Without an opaque pixel the loop above would check nothing and still pass.
        EXPECT_GT(opaque, 0);
        Mem_Free(tracks.rgba);
        Mem_Free(handle.rgba);
    }
    win_scale_level = saved_level;
}

// Expected marquee geometry at one scale level. w and h measure the dashed rectangle alone, margin
// is the total added to each dimension, and t is the thickness of the outline. The _h lengths are
// the dashes and gaps of the top and bottom edges, the _v lengths those of the left and right
// edges.
struct marquee_level_t {
    int32_t w, h, margin, t, on_h, off_h, on_v, off_v;
};

TEST_F(RibbonTest, MarqueePictureAtEveryScaleAndPhase) {
    const marquee_level_t levels[5] = {
        {22, 20, 6, 2, 4, 2, 3, 2}, {26, 24, 8, 2, 5, 2, 4, 2}, {33, 31, 10, 3, 6, 3, 5, 3},
        {44, 40, 12, 4, 8, 4, 6, 4}, {52, 48, 16, 4, 10, 4, 8, 4},
    };
    for (int32_t level = 0; level < 5; level++) {
        SCOPED_TRACE(level);
        const marquee_level_t &row = levels[level];
        int32_t W = 0, H = 0;
        ASSERT_TRUE(UI_MarqueePictureSize(level, &W, &H));
        // At level 0 this is 22 + 6 = 28 wide and 20 + 6 = 26 high.
        EXPECT_EQ(W, row.w + row.margin);
        EXPECT_EQ(H, row.h + row.margin);
        std::vector<pixel_t> p0((size_t)W * H), p1((size_t)W * H), back((size_t)W * H);
        ASSERT_TRUE(UI_BuildMarqueePicture(level, 0, (uint8_t *)p0.data()));
        ASSERT_TRUE(UI_BuildMarqueePicture(level, 1, (uint8_t *)p1.data()));
        ASSERT_TRUE(UI_BuildMarqueePicture(level, -1, (uint8_t *)back.data()));
        // Half the margin lies on each side, so the rectangle starts at (o, o). The lambda below
        // takes coordinates relative to that corner; at level 0 its (0, 0) is picture pixel (3,
        // 3).
        int32_t o = row.margin / 2;
        auto at = [&](const std::vector<pixel_t> &p, int32_t x, int32_t y) { return p[(size_t)(o + y) * W + o + x]; };
        int32_t period_h = row.on_h + row.off_h, period_v = row.on_v + row.off_v;
        // Along the top edge, between the corner blocks: dashes of the
        // top/bottom lengths; every ring the same.
        for (int32_t j = row.t; j < row.w - row.t; j++) {
            // At level 0 the period is 4 + 2 = 6: columns 2 and 3 are on, 4 and 5 off, 6 to 9 on
            // again. Counting starts at the rectangle's corner, not at the first column after the
            // corner block.
            bool on = j % period_h < row.on_h;
            for (int32_t i = 0; i < row.t; i++) {
                EXPECT_EQ(at(p0, j, i).a == 255, on) << "top, column " << j << " ring " << i;
                EXPECT_EQ(at(p0, j, row.h - 1 - i).a == 255, on) << "bottom, column " << j;
            }
            // A phase of one moves the dashes one pixel toward the start.
            if (j + 1 < row.w - row.t) {
                // The last column is left out because its right neighbour belongs to the solid
                // corner block, which does not follow the dash pattern. The check for the negative
                // phase leaves out the first column for the same reason.
                EXPECT_EQ(at(p1, j, 0).a == 255, at(p0, j + 1, 0).a == 255) << j;
            }
            if (j > row.t) {
                EXPECT_EQ(at(back, j, 0).a == 255, at(p0, j - 1, 0).a == 255) << "negative phases too, " << j;
            }
        }
        for (int32_t j = row.t; j < row.h - row.t; j++) {
            // The side dashes count from row 1 instead of row 0. At level 0, with a period of 5,
            // rows 2 and 3 are on, 4 and 5 off, and row 6 starts the next dash.
            bool on = (j - 1 + period_v) % period_v < row.on_v;
            EXPECT_EQ(at(p0, 0, j).a == 255, on) << "left, row " << j;
            EXPECT_EQ(at(p0, row.w - 1, j).a == 255, on) << "right, row " << j;
            if (on) {
                // Only dashes are checked, since the gaps do not carry the gradient. At level 0,
                // row 6 gives 6 * 62 / 20 = 18, so a value of 237.
                EXPECT_EQ(at(p0, 0, j).r, 255 - j * 62 / row.h) << "the gradient runs down the rectangle";
            }
        }
        // Corner blocks are solid.
        for (int32_t y = 0; y < row.t; y++) {
            for (int32_t x = 0; x < row.t; x++) {
                EXPECT_EQ(at(p0, x, y).a, 255);
                EXPECT_EQ(at(p0, row.w - 1 - x, row.h - 1 - y).a, 255);
            }
        }
        // Inside the rectangle only the soft shadow shows.
        EXPECT_LT(at(p0, row.w / 2, row.h / 2).a, 113);
        EXPECT_EQ(at(p0, row.w / 2, row.h / 2).r, 0);
    }
}

TEST_F(RibbonTest, MarqueeRebuildsOnlyWhenTheWholePixelPhaseMoves) {
    label_segment_t *s = UI_AddMarqueeSegment(label);
    auto *m = (marquee_t *)WG_GetData(s->content);
    ASSERT_NE(m->image, nullptr);
    EXPECT_EQ(m->phase, 0) << "built once at creation, without a selection";
    // Even a full second must leave elapsed at 0 while nothing is selected, so a later selection
    // starts its dashes from phase 0.
    WG_Send(s->content, MSG_THINK, 1000, 0, nullptr);
    EXPECT_EQ(m->elapsed, 0);
    EXPECT_EQ(m->phase, 0);

    snapshot_t fake = {};
    fake.selection = (shape_t *)&fake;  // only looked at, never followed
    fake.selectionFlags = 1;
    snapshot_t *saved = sv_current_snapshot;
    // The fake lives on this test's stack, so the global pointer has to be put back before the
    // test ends.
    sv_current_snapshot = &fake;
    WG_Send(s->content, MSG_THINK, 100, 0, nullptr);
    EXPECT_EQ(m->phase, 0) << "0.6 pixels: no new picture";
    // The time adds up over the messages: 200 ms at 6 pixels a second is 1.2 pixels, cut to a
    // phase of 1.
    WG_Send(s->content, MSG_THINK, 100, 0, nullptr);
    EXPECT_EQ(m->phase, 1) << "6 pixels a second at this scale";
    fake.selectionFlags = 0;
    // The direction applies to the whole time gathered so far, not just to this step: 100 + 100 +
    // 300 ms make 3 pixels, and the cleared flag turns them into -3.
    WG_Send(s->content, MSG_THINK, 300, 0, nullptr);
    EXPECT_EQ(m->phase, -3) << "the ants run the other way";
    sv_current_snapshot = saved;
    WG_Send(s->content, MSG_THINK, 16, 0, nullptr);
    EXPECT_EQ(m->phase, 0);
}

TEST_F(RibbonTest, GaugeJumpsWhilePressedAndGlidesOtherwise) {
    // The gauge gets the address of the br.params pointer and a byte offset into what it points
    // to, not the address of the value. The writes to brush.params.opacity below reach it that
    // way.
    label_segment_t *s = UI_AddGaugeSegment(label, 64, (void **)&br.params, (int32_t)offsetof(brush_params_t, opacity),
                                            0.0f, 1.0f, nullptr, 0);
    auto *g = (gauge_t *)WG_GetData(s->content);
    EXPECT_EQ(g->shown, brush.params.opacity) << "the first frame shows the value at once";
    brush.params.opacity = 1.0f;
    WG_Send(s->content, MSG_THINK, 16, 0, nullptr);
    EXPECT_EQ(g->target, 1.0f);
    EXPECT_LT(g->shown, 1.0f) << "afterwards it glides";
    float before = g->shown;
    WG_Send(s->content, MSG_THINK, 16, 0, nullptr);
    EXPECT_GT(g->shown, before);
    // The flag is global, so it is raised for a single message and cleared at once; the glide down
    // to 0 below depends on it being off.
    i_slider_dragging = 1;
    WG_Send(s->content, MSG_THINK, 16, 0, nullptr);
    i_slider_dragging = 0;
    EXPECT_EQ(g->shown, 1.0f) << "a slider dragged elsewhere is followed without lag";
    brush.params.opacity = 0.0f;
    // The limit of 200 steps, 3.2 seconds of glide, keeps the loop finite. The glide must land on
    // exactly 0, not merely come near it.
    for (int i = 0; i < 200 && g->shown != 0.0f; i++) {
        WG_Send(s->content, MSG_THINK, 16, 0, nullptr);
        EXPECT_GE(g->shown, 0.0f) << "no overshoot";
    }
    EXPECT_EQ(g->shown, 0.0f);
}

TEST_F(RibbonTest, SwatchHoldsTheOldColourWhileAPickHoldsIt) {
    label_segment_t *s = UI_AddColorSegment(label, 64);
    com_color_change.fade = 1.0f;
    com_color_change.hold = 1;
    WG_Send(s->content, MSG_THINK, 500, 0, nullptr);
    EXPECT_EQ(com_color_change.fade, 1.0f);
    com_color_change.hold = 0;
    WG_Send(s->content, MSG_THINK, 100, 0, nullptr);
    // 100 ms take 0.525 off the fade and leave 0.475. The next message lasts far longer than the
    // rest needs, so it shows that the fade stops at exactly 0.
    EXPECT_NEAR(com_color_change.fade, 1.0f - 0.525f, 1e-5);
    WG_Send(s->content, MSG_THINK, 1000, 0, nullptr);
    EXPECT_EQ(com_color_change.fade, 0.0f);
}

// ---- on screen ---------------------------------------------------------------------------------

class RibbonPixels : public RibbonTest {
  protected:
    // Rows of the screen picture are 1200 pixels apart, so (10, 2) is element 2410. The
    // coordinates are not checked; callers stay inside the screen.
    static const pixel_t &At(const std::vector<pixel_t> &p, int32_t x, int32_t y) { return p[(size_t)y * 1200 + x]; }
};

TEST_F(RibbonPixels, CaptionAndGaugeShowOnScreen) {
    label_segment_t *s = UI_AddGaugeSegment(label, 64, (void **)&br.params, (int32_t)offsetof(brush_params_t, opacity),
                                            0.0f, 1.0f, nullptr, 0);
    UI_SetLabelCaption(s, u"Opacity");
    brush.params.opacity = 0.0f;
    WG_Send(s->content, MSG_THINK, 0, 0, nullptr);
    std::vector<pixel_t> empty = Screen();
    brush.params.opacity = 1.0f;
    i_slider_dragging = 1;  // no glide: the picture shows the value at once
    std::vector<pixel_t> full = Screen();
    i_slider_dragging = 0;
    // The content rectangle is read from the layout, so the layout is brought up to date first.
    WG_UpdateLayout(window);
    const wg_rect_t *r = WG_GetContentRect(s->content);
    int32_t changed = 0;
    for (int32_t y = r->y0; y < r->y1; y++) {
        for (int32_t x = r->x0; x < r->x1; x++) {
            changed += At(empty, x, y).r != At(full, x, y).r;
        }
    }
    EXPECT_GT(changed, 50) << "a full gauge looks different from an empty one";
    // The caption: light pixels in the caption line, centred in the segment.
    int32_t top = WG_GetY(s->widget) + s->caption_top;
    int32_t light_left = 0, light_right = 0, cx = WG_GetCenterX(s->widget);
    for (int32_t y = top; y < top + 14; y++) {
        for (int32_t x = WG_GetX(s->widget); x < WG_GetX(s->widget) + 64; x++) {
            if (At(full, x, y).r > 180) {
                (x < cx ? light_left : light_right)++;
            }
        }
    }
    EXPECT_GT(light_left, 5);
    EXPECT_GT(light_right, 5);
    // One half may hold less than about three times the light pixels of the other: 30 against 20
    // passes (10 < 25), 40 against 10 fails (30 is not below 25). Letter shapes differ, so exact
    // balance cannot be asked for.
    EXPECT_LT(abs(light_left - light_right), (light_left + light_right) / 2) << "roughly centred";
}

}  // namespace
