// The paint pass, the default painters and the off-screen transitions, drawn
// by the renderer on a headless Mesa device and read back.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "corvella/widgets/metric.h"
#include "corvella/widgets/wg_extern.h"
#include "corvella/widgets/wg_local.h"
#include "tests/common/test_env.h"
#include "tests/widgets/render_fixture.h"
#include "utilities/im_pixel.h"
#include "utilities/im_read.h"
#include "utilities/im_write.h"
#include "utilities/mem_heap.h"
#include "utilities/print.h"
#include "utilities/stringz.h"
#include "utilities/mt_system.h"

namespace {

using Paint = RenderedWidgets;
constexpr int32_t kWidth = RenderedWidgets::kWidth;
constexpr int32_t kHeight = RenderedWidgets::kHeight;

// Lists the render targets in the order in which the recorded frame began scenes on them, 0 being
// the screen. Going back to a target adds another entry, so one widget drawn off screen gives
// screen, target, screen.
std::vector<uint32_t> SceneTargets() {
    std::vector<uint32_t> targets;
    for (const record_t &r : Records()) {
        if (r.kind == RC_BEGIN_SCENE) {
            targets.push_back(r.target);
        }
    }
    return targets;
}

// ---- the order of the steps ---------------------------------------------------------------

TEST_F(Paint, StepsComeInTheirOrderEachAtItsBox) {
    widget_t *root = MakeRoot(kWidth, kHeight);
    widget_t *w = Make(root, "w", 20, 10, 100, 80);
    // These flags switch on the optional steps. The outline and frame steps depend on the widths
    // set below instead.
    w->flags = WG_FLAG_GLOW | WG_FLAG_SHADOW | WG_FLAG_HEADER | WG_FLAG_BACKGROUND | WG_FLAG_OVERLAY |
               WG_FLAG_TOP_OVERLAY | WG_FLAG_CLIP_CHILDREN;
    w->margin[WG_SIDE_LEFT] = 2;
    w->outline_width[WG_SIDE_TOP] = 1;
    WG_SetFrameWidth(w, 3);
    WG_SetPadding(w, 4);
    widget_t *child = Make(w, "child", 0, 0, 10, 10);
    struct step_t {
        int32_t message;
        int32_t offset_x, offset_y;
    };
    std::vector<step_t> steps;
    // The range test relies on the numbers of the paint messages lying between MSG_PAINT_BEGIN and
    // MSG_PAINT_OVERLAY. The clip stack is read while the message is being handled, because its
    // top entry then holds the offset for that step.
    message_reaction = [&](widget_t *target, int32_t msg, int32_t, int32_t, void *) -> int32_t {
        if (target == w && msg >= MSG_PAINT_BEGIN && msg <= MSG_PAINT_OVERLAY) {
            steps.push_back({msg, r_clip_top->offset_x, r_clip_top->offset_y});
        }
        if (target == child && msg == MSG_PAINT) {
            // The child's entry is marked -1 and holds the far corner of the clip box, not an
            // offset. The widget spans 20 to 120 and 10 to 90; less frame 3 and padding 4 on the
            // right and bottom, that leaves 113 and 83.
            steps.push_back({-1, r_clip_top->x1, r_clip_top->y1});
        }
        return -1;
    };
    DrawFrame(root);
    // Content at (29, 18): left edge 20 + margin 2 + frame 3 + padding 4.
    std::vector<std::vector<int32_t>> expected = {
        {MSG_PAINT_BEGIN}, {MSG_PAINT_GLOW, 0, 0},          {MSG_PAINT_SHADOW, 22, 11},
        {MSG_PAINT_OUTLINE, 22, 10}, {MSG_PAINT_FRAME, 22, 11}, {MSG_PAINT_HEADER, 25, 14},
        {MSG_PAINT_BACKGROUND, 25, 14}, {MSG_PAINT, 29, 18}, {-1, 113, 83},
        {MSG_PAINT_OVERLAY, 29, 18}, {MSG_PAINT_TOP, 29, 18}, {MSG_PAINT_END},
    };
    // The loop indexes expected by the position in steps, so a difference in length has to end the
    // test here.
    ASSERT_EQ(steps.size(), expected.size());
    for (size_t i = 0; i < steps.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(steps[i].message, expected[i][0]);
        // Rows with a single number, those for begin and end, check just the message. For the
        // others the offsets add up inward: outline (22, 10) after the left margin, frame (22, 11)
        // after the top outline, background (25, 14) after the frame, content (29, 18) after the
        // padding.
        if (expected[i].size() == 3) {
            EXPECT_EQ(steps[i].offset_x, expected[i][1]);
            EXPECT_EQ(steps[i].offset_y, expected[i][2]);
        }
    }
}

TEST_F(Paint, HiddenGoingAndUnstartedWidgetsSendNothing) {
    widget_t *root = MakeRoot(kWidth, kHeight);
    widget_t *hidden = Make(root, "hidden", 0, 0, 50, 50);
    Make(hidden, "under_hidden");
    widget_t *going = Make(root, "going", 0, 0, 50, 50);
    widget_t *unstarted = Make(root, "unstarted", 0, 0, 50, 50);
    widget_t *outside = Make(root, "outside", 400, 0, 50, 50);
    hidden->visible = 0;
    going->destroy_requested = 1;
    unstarted->transition = WG_TRANSITION_FROM_LEFT;
    // A progress of 0.0009 still counts as not begun, so the widget is skipped entirely instead of
    // being drawn very faint.
    unstarted->transition_progress = 0.0009f;
    DrawFrame(root);
    EXPECT_TRUE(Log(hidden).empty());
    EXPECT_TRUE(Log(going).empty());
    EXPECT_TRUE(Log(unstarted).empty());
    // Clipped out: the first and last steps only.
    std::vector<int32_t> paint_messages;
    for (int32_t m = MSG_PAINT_BEGIN; m <= MSG_PAINT_OVERLAY; m++) {
        paint_messages.push_back(m);
    }
    EXPECT_EQ(Log(outside, paint_messages), (std::vector<std::string>{"outside:64", "outside:65"}));
    // One scene on the screen: the transition that has not begun took no off-screen target either.
    EXPECT_EQ(SceneTargets(), std::vector<uint32_t>{0});
}

// ---- looks read back from the device --------------------------------------------------

void Color(float out[3], uint32_t hex) {
    // Red sits in the top byte and blue in the lowest, each scaled to 0..1. 0xE0ECF8 gives
    // 224/255, 236/255 and 248/255, about 0.878, 0.925 and 0.973.
    out[0] = (float)((hex >> 16) & 255) / 255.0f;
    out[1] = (float)((hex >> 8) & 255) / 255.0f;
    out[2] = (float)(hex & 255) / 255.0f;
}

struct looks_t {
    widget_t *root, *card, *frame, *ring, *outlined, *sliding, *growing;
};

// A small interface: a card with a shadow, a header line and an inner
// shading; a frame of four colours with mitred corners; a rounded ring; an
// outline; a panel sliding in from the right half way; a panel growing in.
looks_t BuildLooks(void) {
    // The pixel positions in LooksOfTheDefaultPainters are worked out from the boxes and widths
    // set here, so moving or resizing a widget means changing those positions and the golden
    // picture too.
    looks_t l;
    l.root = WG_Create(nullptr, "root");
    Place(l.root, 0, 0, kWidth, kHeight);
    WG_SetBackgroundHex(l.root, "#808080");

    l.card = WG_Create(l.root, "card");
    Place(l.card, 20, 20, 120, 80);
    WG_SetRadius(l.card, 6);
    l.card->flags |= WG_FLAG_SHADOW | WG_FLAG_HEADER | WG_FLAG_OVERLAY;
    l.card->shadow_offset_y = 3;
    l.card->shadow_blur = 6;
    l.card->shadow_opacity = 0.35f;
    Color(l.card->header_color, 0xE0ECF8);
    l.card->header_height = 1;
    WG_SetBackgroundHex(l.card, "#4A90D9");
    // Writing the second colour after the call above gives a gradient from 0x4A90D9 down to
    // 0x2A5F9E. The target gets the same value, since a think pass blends the background toward
    // its target and would otherwise pull the gradient away.
    Color(l.card->background[1], 0x2A5F9E);
    Color(l.card->background_target[1], 0x2A5F9E);
    // The inner shading reaches 6 pixels in from the left and right edges, so the sample at x = 22
    // lies inside it and the one at x = 80 does not.
    l.card->overlay_width[WG_SIDE_LEFT] = l.card->overlay_width[WG_SIDE_RIGHT] = 6;

    l.frame = WG_Create(l.root, "frame");
    Place(l.frame, 170, 20, 60, 40);
    WG_SetFrameWidth(l.frame, 8);
    WG_SetBackgroundHex(l.frame, "#FFFFFF");
    Color(l.frame->frame_color[WG_SIDE_TOP], 0xFF0000);
    Color(l.frame->frame_color[WG_SIDE_LEFT], 0x00FF00);
    Color(l.frame->frame_color[WG_SIDE_RIGHT], 0x0000FF);
    Color(l.frame->frame_color[WG_SIDE_BOTTOM], 0xFFFF00);
    for (int side = 0; side < 4; side++) {
        // Current colour and target are kept equal here as well, so that blending has nothing to
        // move.
        memcpy(l.frame->frame_target[side], l.frame->frame_color[side], sizeof(float[3]));
    }

    l.ring = WG_Create(l.root, "ring");
    Place(l.ring, 250, 20, 50, 40);
    WG_SetRadius(l.ring, 8);
    WG_SetFrameWidth(l.ring, 3);
    WG_SetFrameColorHex(l.ring, "#FFFFFF");
    // Has to follow the call above, which colours the whole ring white; just the bottom side then
    // turns black.
    Color(l.ring->frame_color[WG_SIDE_BOTTOM], 0x000000);
    l.ring->frame_opacity = 0.3f;  // a ring is drawn opaque whatever this says

    l.outlined = WG_Create(l.root, "outlined");
    Place(l.outlined, 170, 90, 60, 40);
    // With the box at (170, 90), the margin takes 2 pixels and the outline the next 4: x from 172
    // to 175 on the left, y from 92 to 95 at the top.
    WG_SetMargins(l.outlined, 2);
    for (int side = 0; side < 4; side++) {
        l.outlined->outline_width[side] = 4;
    }
    Color(l.outlined->outline_color, 0xFF00FF);
    WG_SetBackgroundHex(l.outlined, "#FFFFFF");

    l.sliding = WG_Create(l.root, "sliding");
    Place(l.sliding, 20, 130, 80, 40);
    WG_SetBackgroundHex(l.sliding, "#FFFFFF");
    l.sliding->transition = WG_TRANSITION_FROM_RIGHT;
    l.sliding->transition_progress = 0.5f;

    l.growing = WG_Create(l.root, "growing");
    Place(l.growing, 130, 140, 60, 40);
    WG_SetBackgroundHex(l.growing, "#FF9900");
    l.growing->transition = WG_TRANSITION_GROW_FADE;
    l.growing->transition_progress = 0.6f;
    // A child inside the growing panel, so that the off-screen path has more than the panel's own
    // background to carry.
    widget_t *dot = WG_Create(l.growing, "dot");
    Place(dot, 10, 10, 10, 10);
    WG_SetBackgroundHex(dot, "#000000");
    return l;
}

TEST_F(Paint, LooksOfTheDefaultPainters) {
    looks_t l = BuildLooks();
    DrawFrame(l.root);
    std::vector<rgba_t> pixels = ReadBack();

    // The frame's four sides in their colours; each corner square split on
    // its diagonal between the two sides that meet there.
    ExpectColor(At(pixels, 200, 23), 0xFF0000, 2, "top band");
    ExpectColor(At(pixels, 173, 40), 0x00FF00, 2, "left band");
    ExpectColor(At(pixels, 226, 40), 0x0000FF, 2, "right band");
    ExpectColor(At(pixels, 200, 56), 0xFFFF00, 2, "bottom band");
    // A corner pixel takes the colour of the side it is nearer to. (176, 21) is 6 pixels in from
    // the left and 1 from the top, so it is the top's red; (171, 26) is the reverse and shows the
    // left's green.
    ExpectColor(At(pixels, 176, 21), 0xFF0000, 2, "top-left corner, upper half");
    ExpectColor(At(pixels, 171, 26), 0x00FF00, 2, "top-left corner, lower half");
    ExpectColor(At(pixels, 228, 26), 0x0000FF, 2, "top-right corner, lower half");
    ExpectColor(At(pixels, 223, 21), 0xFF0000, 2, "top-right corner, upper half");
    ExpectColor(At(pixels, 171, 53), 0x00FF00, 2, "bottom-left corner, upper half");
    ExpectColor(At(pixels, 176, 58), 0xFFFF00, 2, "bottom-left corner, lower half");
    ExpectColor(At(pixels, 200, 40), 0xFFFFFF, 2, "inside the frame");

    // The ring is opaque whatever the frame opacity, white at the top, black
    // at the bottom, and leaves its centre alone.
    ExpectColor(At(pixels, 275, 20), 0xFFFFFF, 4, "ring top");
    ExpectColor(At(pixels, 275, 59), 0x000000, 4, "ring bottom");
    // The ring was given no background, so the root's grey shows through its middle.
    ExpectColor(At(pixels, 275, 40), 0x808080, 2, "ring centre");
    ExpectColor(At(pixels, 250, 20), 0x808080, 2, "outside the ring's round corner");

    // The outline inside the margin, square corners.
    ExpectColor(At(pixels, 200, 93), 0xFF00FF, 2, "outline top");
    ExpectColor(At(pixels, 173, 93), 0xFF00FF, 2, "outline corner");
    ExpectColor(At(pixels, 171, 91), 0x808080, 2, "margin");
    ExpectColor(At(pixels, 200, 110), 0xFFFFFF, 2, "inside the outline");

    // The card: one lighter line on top, a gradient below, darker toward its
    // edges (the inner shading), and a shadow below its bottom edge.
    rgba_t top_line = At(pixels, 80, 20), below = At(pixels, 80, 27), middle = At(pixels, 80, 60), bottom = At(pixels, 80, 92);
    EXPECT_GT(top_line.b, below.b);
    EXPECT_GT(below.b, bottom.b);
    // Taken at the same height as middle, so the gradient is equal at both points and just the
    // shading can make this one darker.
    rgba_t near_edge = At(pixels, 22, 60);
    EXPECT_LT(near_edge.b, middle.b);
    // The card ends at y = 100. Row 101 lies just below it in the shadow, while row 115 is well
    // past the shadow's offset of 3 and blur of 6.
    rgba_t shadow = At(pixels, 80, 101), far = At(pixels, 80, 115);
    EXPECT_LT(shadow.r, far.r);
    ExpectColor(far, 0x808080, 2, "beyond the shadow");

    // Half way in from the right: 3 pixels right of its place, half faded
    // onto the grey (premultiplied: 0.5 x white + 0.5 x grey).
    ExpectColor(At(pixels, 60, 150), 0xBFBFBF, 3, "sliding panel, half faded");
    ExpectColor(At(pixels, 22, 150), 0x808080, 2, "left of the sliding panel");
    ExpectColor(At(pixels, 23, 150), 0xBFBFBF, 3, "the sliding panel's left edge, moved 3 pixels");
    ExpectColor(At(pixels, 102, 150), 0xBFBFBF, 3, "its right edge, moved as well");

    // The growing panel and its dot have no pixel checked by number above; this picture is what
    // covers them.
    ExpectGolden("looks.png", pixels);
}

TEST_F(Paint, GlowDarkensTheWindowAwayFromTheWidget) {
    widget_t *root = MakeRoot(kWidth, kHeight);
    WG_SetBackgroundHex(root, "#FFFFFF");
    widget_t *w = Make(root, "w", 140, 80, 40, 40);
    w->flags |= WG_FLAG_GLOW;
    // The widget has no background of its own, so the window with the glow drawn over it can be
    // read at the widget's centre, (160, 100).
    w->glow = 1;
    DrawFrame(root);
    std::vector<rgba_t> pixels = ReadBack();
    rgba_t near = At(pixels, 160, 100), far = At(pixels, 5, 5);
    EXPECT_GT(near.r, far.r);
    // White under 0.2 of black leaves 0.8 x 255 = 204, which is 0xCC.
    ExpectColor(near, 0xCCCCCC, 6, "at the widget: 0.2 of black");
    // The far corner is the place to look, since a glow darkens it more than the pixels at the
    // widget.
    w->glow = 0.0005f;
    DrawFrame(root);
    ExpectColor(At(ReadBack(), 5, 5), 0xFFFFFF, 1, "a glow below 0.001 draws nothing");
}

// ---- transitions and the pool ----------------------------------------------------------

TEST_F(Paint, TargetSizesFollowTheWidget) {
    // The rows fit one rule: add 60 to the outer size, then round up to a power of two, from 256
    // up to 4096. So 196 gives 256 and 197 gives 512. On a monitor of 4800 a size of 5000 is held
    // to 4800 + 60 = 4860, or to 4096 when pow2 asks for a power of two.
    struct {
        int32_t outer, monitor, pow2;
        int32_t side;
    } cases[] = {
        {100, 1920, 0, 256}, {40, 1920, 0, 256}, {196, 1920, 0, 256}, {197, 1920, 0, 512},
        {500, 1920, 0, 1024}, {3000, 1920, 0, 4096}, {4036, 1920, 0, 4096}, {4037, 1920, 0, 4096},
        {5000, 4800, 0, 4860}, {5000, 4800, 1, 4096},
    };
    for (auto &c : cases) {
        EXPECT_EQ(WG_OffscreenSide(c.outer, c.monitor, c.pow2), c.side) << c.outer << " on " << c.monitor;
    }
    widget_t *root = MakeRoot(kWidth, kHeight);
    widget_t *small = Make(root, "small", 0, 0, 100, 40);
    // A running transition is what sends the widget through an off-screen target; without it there
    // would be no image to find.
    small->transition = WG_TRANSITION_FROM_BELOW;
    small->transition_progress = 0.5f;
    DrawFrame(root);
    r_image_t *target = R_FindImage("render-target");
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->width, 256);
    EXPECT_EQ(target->height, 256);
    // Width and height are sized separately: 3000 + 60 rounds up to 4096, and 500 + 60 to 1024.
    WG_SetRight(small, WG_EDGE_WIDTH, 3000);
    WG_SetBottom(small, WG_EDGE_HEIGHT, 500);
    DrawFrame(root);
    // Looked up again rather than read through the earlier pointer, because this frame needed a
    // target of another size.
    target = R_FindImage("render-target");
    EXPECT_EQ(target->width, 4096);
    EXPECT_EQ(target->height, 1024);
}

TEST_F(Paint, OneTargetServesOneWidgetAFrame) {
    widget_t *root = MakeRoot(kWidth, kHeight);
    widget_t *a = Make(root, "a", 10, 10, 50, 50);
    widget_t *b = Make(root, "b", 80, 10, 50, 50);
    for (widget_t *w : {a, b}) {
        w->transition = WG_TRANSITION_SHRINK_FADE;
        w->transition_progress = 0.4f;
        WG_SetBackgroundHex(w, "#FFFFFF");
    }
    DrawFrame(root);
    std::vector<uint32_t> first = SceneTargets();
    // The screen, a's target, the screen, b's target, the screen.
    ASSERT_EQ(first.size(), 5u);
    EXPECT_EQ(first[0], 0u);
    EXPECT_NE(first[1], 0u);
    EXPECT_NE(first[3], 0u);
    EXPECT_NE(first[1], first[3]);
    // The next frame takes the same two again; a finished transition paints
    // in place.
    b->transition_progress = 1;
    DrawFrame(root);
    // With its transition finished, b is painted straight to the screen. What remains is a's round
    // trip, on the same target as in the first frame.
    EXPECT_EQ(SceneTargets(), (std::vector<uint32_t>{0, first[1], 0}));
    // Nested transitions take separate targets, the inner composited into
    // the outer one with its offset.
    widget_t *inner = Make(a, "inner", 5, 5, 20, 20);
    // The inner widget is painted while a's target is in use, so the scenes run: screen, a's
    // target, inner's target, a's target again, screen. A shared target would overwrite what a had
    // already drawn.
    inner->transition = WG_TRANSITION_FROM_LEFT;
    inner->transition_progress = 0.5f;
    DrawFrame(root);
    std::vector<uint32_t> nested = SceneTargets();
    ASSERT_EQ(nested.size(), 5u);
    EXPECT_EQ(nested[1], first[1]);
    EXPECT_EQ(nested[3], first[1]);  // back into a's target after the inner one
    EXPECT_NE(nested[2], first[1]);
}

TEST_F(Paint, PressedWidgetSinksInAlongItsDiagonals) {
    widget_t *root = MakeRoot(kWidth, kHeight);
    widget_t *button = Make(root, "button", 100, 60, 80, 40);
    button->flags |= WG_FLAG_PRESS_IN;
    WG_SetBackgroundHex(button, "#FFFFFF");
    button->pressed = 1;
    // The think pass turns pressed into a grow transition at 0.85, so it has to run before the
    // frame is drawn.
    WG_ThinkRecursive(root, 16);
    DrawFrame(root);
    const record_t *quad = nullptr;
    // quad will point into this vector, so the records are kept in a local that lives until the
    // last check.
    std::vector<record_t> records = Records();
    for (const record_t &r : records) {
        // The off-screen image is drawn to the screen as a premultiplied quad. The search runs on
        // to the end, so the last such quad is the one kept.
        if (r.primitive && r.primitive->flags & RF_PREMULTIPLIED) {
            quad = &r;
        }
    }
    ASSERT_NE(quad, nullptr);
    int32_t m = metric_offscreen_margin;
    // The quad covers the widget plus the off-screen margin on each side; d is the length of its
    // diagonal.
    float w = 80 + 2.0f * m, h = 40 + 2.0f * m, d = sqrtf(w * w + h * h);
    // The eased progress at 0.85 is 3 x 0.7225 - 2 x 0.614125 = 0.93925. The remaining 0.06075 of
    // 24 pixels is how far each corner still sits inward along the diagonal.
    float inward = 24 * (1 - (3 * 0.85f * 0.85f - 2 * 0.85f * 0.85f * 0.85f));  // about 1.46
    // Dividing w and h by d splits the inward distance into its x and y parts. The tolerance of
    // 0.51 leaves room for rounding to a whole pixel.
    EXPECT_NEAR(quad->vertices[0].x, 100 - m + inward * w / d, 0.51f);
    EXPECT_NEAR(quad->vertices[0].y, 60 - m + inward * h / d, 0.51f);
    // Vertex 2 is on the right side, at 100 + 80 plus the margin, so here the inward distance is
    // subtracted.
    EXPECT_NEAR(quad->vertices[2].x, 180 + m - inward * w / d, 0.51f);
    EXPECT_EQ(quad->vertices[0].a, 255);  // opaque
    EXPECT_EQ(quad->vertices[0].r, 255);
    button->pressed = 0;
    // This think pass ends the transition after the release, so the button is drawn straight to
    // the screen again.
    WG_ThinkRecursive(root, 16);
    DrawFrame(root);
    EXPECT_EQ(SceneTargets(), std::vector<uint32_t>{0});
}

}  // namespace
