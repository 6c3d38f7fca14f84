// Compositing against an independent full-tile reference built from
// Blend_Row, and the rules of which layers take part.
#include <gtest/gtest.h>

#include <random>
#include <string.h>

#include "tests/common/test_env.h"
#include "tests/server/display_fixture.h"
#include "utilities/blend.h"

namespace {

// Interleaved premultiplied samples: pixel (x, y) starts at (y * 128 + x) * 4, alpha is the fourth
// channel and 16384 stands for 1.0. One row is therefore 512 values.
typedef std::vector<int16_t> image_t;  // 128 x 128 x 4

// One layer as plain data, read both by Build, which puts it into the engine, and by Reference,
// which computes what the engine should show. Both images are indexed by tile position even when
// the box is smaller, so a plan with a node needs full-size pixels and one with a stroke needs
// full-size stroke_pixels.
struct LayerPlan {
    int32_t flags = LAYER_VISIBLE;
    int32_t blend = BLEND_NORMAL;
    float opacity = 1.0f;
    bool node = true;
    // Half-open: x0, y0, x1, y1, with the last column and row at x1 - 1 and y1 - 1.
    int32_t box[4] = {0, 0, 128, 128};
    bool stroke = false;
    image_t pixels;  // what the node holds inside its box
    image_t stroke_pixels;
};

// The range includes max, hence the + 1; max may be 0 but not negative, since -1 would make the
// divisor zero.
int16_t RandomQ14(std::mt19937 &rng, int32_t max) { return (int16_t)(rng() % (uint32_t)(max + 1)); }

image_t RandomImage(std::mt19937 &rng) {
    image_t image(128 * 128 * 4);
    for (size_t i = 0; i < image.size(); i += 4) {
        // A quarter of the pixels are opaque and a fifth of the rest fully transparent, so the two
        // extremes, which a uniform draw would hardly ever hit, come up in every image.
        int32_t a = rng() % 4 == 0 ? 16384 : (rng() % 5 == 0 ? 0 : RandomQ14(rng, 16384));
        // Colour is drawn no higher than alpha, which keeps the pixel validly premultiplied; alpha
        // 0 forces black.
        image[i + 0] = RandomQ14(rng, a);
        image[i + 1] = RandomQ14(rng, a);
        image[i + 2] = RandomQ14(rng, a);
        image[i + 3] = (int16_t)a;
    }
    return image;
}

image_t Fill(const int16_t color[4]) {
    image_t image(128 * 128 * 4);
    for (size_t i = 0; i < image.size(); i += 4) {
        memcpy(&image[i], color, 8);
    }
    return image;
}

// Covers the whole tile, also where src is transparent. BlendClipped is the variant that stays
// inside the layer's box.
void BlendImage(image_t &dst, const image_t &src, int32_t mode, float opacity, int32_t flags) {
    for (int32_t y = 0; y < 128; y++) {
        Blend_Row((im_q14_t *)&dst[y * 512], (const im_q14_t *)&src[y * 512], mode, opacity, 128, flags);
    }
}

// A clipped layer's blend keeps the destination's alpha by re-multiplying
// every pixel it touches, so it touches only what the layer holds.
void BlendClipped(image_t &dst, const image_t &src, const LayerPlan &plan, int32_t flags) {
    // LayerImage gives a full transparent tile for a layer without a node. Blending that would
    // still touch every pixel, so such a layer has to be left out altogether.
    if (!plan.node) {
        return;
    }
    const int32_t *b = plan.box;
    for (int32_t y = b[1]; y < b[3]; y++) {
        // With box {10, 20, 50, 60} the first row starts at pixel 20 * 128 + 10 = 2570, value
        // 10280, and runs for 40 pixels.
        Blend_Row((im_q14_t *)&dst[(y * 128 + b[0]) * 4], (const im_q14_t *)&src[(y * 128 + b[0]) * 4], plan.blend,
                  plan.opacity, b[2] - b[0], flags);
    }
}

// Spread and blur go unchanged to both the snapshot and SH_GetSpan, so engine and reference soften
// the same shape. Keep inverted false while on is false: Build copies it to the snapshot either
// way, but LayerImage ignores it then.
struct Selection {
    bool on = false;
    bool inverted = false;
    int32_t spread = 0;
    int32_t blur = 0;
};

// Each case describes its stack as LayerPlans, calls Build to create it in the engine, and
// compares what Compose returns with Reference or LayerImage run on the same plans. StartStack
// must come before Build, because it sets the tile position and clear colour that both sides use.
class CompositeTest : public DisplayTest {
  public:
    int32_t key = 0;
    int32_t origin[2] = {0, 0};  // global samples of the tile's first pixel at depth 15
    // Serves as the snapshot's clear colour and as the reference's background wherever no node
    // pixels lie. It is opaque, as the BLEND_DST_OPAQUE flag used over a visible background
    // requires.
    int16_t clear[4] = {12000, 8000, 4000, 16384};
    std::vector<layer_t *> layers;  // index 0 = top, last = background
    int32_t span_kinds[3] = {0, 0, 0};  // rows outside, inside and cut that the reference met

    void SetUp() override {
        DisplayTest::SetUp();
        StartStack();
    }

    // A new stack on a new engine, for a case that tries many.
    void RestartStack() {
        // The restart comes first because StartStack writes the clear colour into
        // sv_current_snapshot, which has to be the new engine's.
        RestartEngine();
        StartStack();
    }

    void StartStack() {
        memset(span_kinds, 0, sizeof(span_kinds));
        // key and origin name the same tile and must change together. The point is tile (2, -3) in
        // steps of 128, so a negative coordinate is covered too.
        key = SV_KeyFromPoint(256, -384);
        origin[0] = 256, origin[1] = -384;
        memcpy(sv_current_snapshot->clearColor, clear, sizeof(clear));
    }

    // Builds the stack in the engine: plans[0] is the top, the last is the
    // background.
    void Build(std::vector<LayerPlan> &plans, const Selection &selection) {
        snapshot_t *snapshot = sv_current_snapshot;
        layers.assign(plans.size(), nullptr);
        layers.back() = background;
        // Layers are added from the bottom up, so the last one added is layers[0], the top. The
        // background already exists and is only entered in the list.
        for (int32_t i = (int32_t)plans.size() - 2; i >= 0; i--) {
            layers[i] = AddLayer(snapshot, 0);
        }
        for (size_t i = 0; i < plans.size(); i++) {
            LayerPlan &plan = plans[i];
            layer_t *layer = layers[i];
            layer->flags = plan.flags;
            layer->blend = plan.blend;
            layer->opacity = plan.opacity;
            // The layer keeps its flags, blend and opacity but gets no path for this tile. A
            // stroke in such a plan is ignored here, and LayerImage returns early in the same way.
            if (!plan.node) {
                continue;
            }
            int32_t leaf = AddPath(layer->root, origin[0], origin[1]);
            const image_t &pixels = plan.pixels;
            // The callback gets tile positions, the same ones that index plan.pixels. A background
            // also passes the clear colour, which is what LayerImage expects outside the box.
            LoadNode(
                leaf, plan.box, [&](int32_t x, int32_t y, int16_t *p) { memcpy(p, &pixels[(y * 128 + x) * 4], 8); },
                (plan.flags & LAYER_BACKGROUND) ? clear : nullptr);
            if (plan.stroke) {
                sv.toc[leaf].stroke_tile = LiveStrokeTile(origin[0], origin[1], plan.stroke_pixels.data());
            }
        }
        // The snapshot may still hold the shape of an earlier Build. It is released before the
        // pointer is dropped, and the null stays when the new plan has no selection.
        if (snapshot->selection != nullptr) {
            SH_ReleaseShape(snapshot->selection);
            snapshot->selection = nullptr;
        }
        if (selection.on) {
            // Crosses the tile: rows wholly outside, wholly inside and cut
            // by slanted edges.
            float xs[4] = {200, 450, 420, 230};
            float ys[4] = {-390, -350, -260, -300};
            // The tile spans x 256 to 383 and y -384 to -257. Without spread or blur, row -384 is
            // selected from about x 202 to 237, left of the tile; row -370 ends near 325 and cuts
            // it; row -340 runs from about 217 to 447 and covers it.
            snapshot->selection = SH_LassoShape(4, xs, ys);
        }
        snapshot->selectionFlags = selection.inverted ? 1 : 0;
        snapshot->selectSpread = selection.spread;
        snapshot->selectBlur = selection.blur;
    }

    // The layer by itself, before its own blend mode and opacity, which the caller applies. Only
    // the background and alpha lock flags matter here; visibility and clipping are decided in
    // Reference.
    image_t LayerImage(const LayerPlan &plan, const Selection &selection) {
        bool is_background = plan.flags & LAYER_BACKGROUND;
        int16_t zero[4] = {0, 0, 0, 0};
        image_t image = Fill(is_background ? clear : zero);
        if (!plan.node) {
            return image;
        }
        for (int32_t y = 0; y < 128; y++) {
            const int16_t *span = nullptr;
            // The selection limits only the live stroke, never the stored pixels, so the span is
            // fetched, and its kind counted, just for layers that have a stroke.
            if (selection.on && plan.stroke) {
                span = SH_GetSpan(sv_current_snapshot->selection, 0, origin[0], origin[1] + y, selection.spread,
                                  selection.blur, 0);
                // The empty and full spans are recognised by address, not by content; any other
                // pointer counts as a cut row.
                span_kinds[span == sh_span_empty ? 0 : (span == sh_span_full ? 1 : 2)]++;
            }
            for (int32_t x = 0; x < 128; x++) {
                int16_t *p = &image[(y * 128 + x) * 4];
                bool inside = x >= plan.box[0] && x < plan.box[2] && y >= plan.box[1] && y < plan.box[3];
                if (inside) {
                    memcpy(p, &plan.pixels[(y * 128 + x) * 4], 8);
                }
                // A live stroke shows within the layer's content; the
                // background's content is the whole tile.
                if (!plan.stroke || !(inside || is_background)) {
                    continue;
                }
                // The stroke goes onto a copy because the untouched pixel is still needed below,
                // to mix the two by the selection.
                int16_t stroked[4];
                memcpy(stroked, p, 8);
                // The row flags tell the blend about the opaque background
                // and the alpha lock.
                int32_t row_flags = (is_background ? BLEND_DST_OPAQUE : 0) |
                                    ((plan.flags & LAYER_ALPHA_LOCK) ? BLEND_KEEP_ALPHA : 0);
                Blend_Row((im_q14_t *)stroked, (const im_q14_t *)&plan.stroke_pixels[(y * 128 + x) * 4],
                          BLEND_REPLACE, 1.0f, 1, row_flags);
                int32_t m = 16384;
                if (selection.on) {
                    // span[x] is read only for cut rows; the two shared spans stand for 0 and
                    // 16384 across the whole row.
                    m = span == sh_span_empty ? 0 : (span == sh_span_full ? 16384 : span[x]);
                    if (selection.inverted) {
                        m = 16384 - m;
                    }
                }
                for (int c = 0; c < 4; c++) {
                    // A mix in 14-bit fixed point: from 4000 towards 12000 with m = 4096 it adds
                    // 8000 * 4096 >> 14 = 2000 and gives 6000. m = 0 keeps the pixel and 16384
                    // gives the stroked one exactly. The shift rounds falling values down as well,
                    // and since Diff allows no tolerance, the engine's rounding has to agree.
                    p[c] = (int16_t)(p[c] + (((stroked[c] - p[c]) * m) >> 14));
                }
            }
        }
        return image;
    }

    // Mode 0: visible layers over the background (hidden: transparent);
    // clipped layers inside their base, temporary gradients inside the
    // layer under them.
    image_t Reference(const std::vector<LayerPlan> &plans, const Selection &selection) {
        int32_t n = (int32_t)plans.size();
        const LayerPlan &bg = plans[n - 1];
        bool bg_visible = bg.flags & LAYER_VISIBLE;
        int16_t zero[4] = {0, 0, 0, 0};
        image_t result = bg_visible ? LayerImage(bg, selection) : Fill(zero);
        // A hidden background leaves a transparent start, where the destination may not be
        // declared opaque.
        int32_t opaque = bg_visible ? BLEND_DST_OPAQUE : 0;
        int32_t i = n - 2;
        // Goes from the bottom layer to the top, one group a turn. With plans {clipped, clipped,
        // base, background}, i starts at 2, the group takes in 1 and 0, and j ends at -1, which
        // ends the loop.
        while (i >= 0) {
            const LayerPlan &base = plans[i];
            // The loop further down takes in the clipped layers above a base, so one that turns up
            // here has only the background, or other clipped layers, beneath it.
            if (base.flags & LAYER_CLIPPED) {
                // Clipped straight onto the background.
                if (bg_visible && (base.flags & LAYER_VISIBLE)) {
                    BlendClipped(result, LayerImage(base, selection), base, opaque | BLEND_KEEP_ALPHA);
                }
                i--;
                continue;
            }
            // Built even for a hidden base, because j must still move past the group's members;
            // otherwise they would be taken for layers of their own.
            image_t group = LayerImage(base, selection);
            int32_t j = i - 1;
            // At most one gradient is taken, directly above the base and before the clipped
            // layers. It is blended without row flags, while the clipped layers after it keep the
            // group's alpha.
            if (j >= 0 && (plans[j].flags & LAYER_TEMP_GRADIENT)) {
                if (plans[j].flags & LAYER_VISIBLE) {
                    BlendImage(group, LayerImage(plans[j], selection), plans[j].blend, plans[j].opacity, 0);
                }
                j--;
            }
            while (j >= 0 && (plans[j].flags & LAYER_CLIPPED)) {
                if (plans[j].flags & LAYER_VISIBLE) {
                    BlendClipped(group, LayerImage(plans[j], selection), plans[j], BLEND_KEEP_ALPHA);
                }
                j--;
            }
            // The base's mode and opacity apply once, to the finished group. A hidden base thus
            // takes its gradient and clipped layers with it.
            if (base.flags & LAYER_VISIBLE) {
                BlendImage(result, group, base.blend, base.opacity, opaque);
            }
            i = j;
        }
        return result;
    }

    sv_surface_t *Compose(int32_t mode, const int32_t r[4], int32_t flags = 0) {
        // Static, so the result outlives the call, but the next Compose passes the same object:
        // finish comparing one view before composing another.
        static sv_surface_t out;
        return SV_CompositeTile(&out, sv_current_snapshot, mode, key, 15, r, r + 2, flags);
    }
};

// Returns the first differing pixel in row order, or an empty string if all of r matches exactly.
// Pixels outside r are not looked at, as the view may be larger than the request.
std::string Diff(const sv_surface_t *view, const image_t &expected, const int32_t r[4]) {
    for (int32_t y = r[1]; y < r[3]; y++) {
        for (int32_t x = r[0]; x < r[2]; x++) {
            // The view is addressed by tile position, not relative to r, and its pitch counts
            // int16_t values rather than bytes.
            const int16_t *p = view->pixels + y * view->pitch + 4 * x;
            const int16_t *e = &expected[(y * 128 + x) * 4];
            if (memcmp(p, e, 8) != 0) {
                char text[200];
                snprintf(text, sizeof(text), "at (%d, %d): got %d %d %d %d, expected %d %d %d %d", x, y, p[0], p[1],
                         p[2], p[3], e[0], e[1], e[2], e[3]);
                return text;
            }
        }
    }
    return "";
}

TEST_F(CompositeTest, RandomStacksMatchTheReference) {
    int32_t kinds[3] = {0, 0, 0};
    for (int32_t seed = 1; seed <= 120; seed++) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // Collects the counts of the previous stack before RestartStack clears them; on the first
        // turn they are zero.
        for (int k = 0; k < 3; k++) {
            kinds[k] += span_kinds[k];
        }
        RestartStack();
        std::mt19937 rng(seed);
        int32_t count = 1 + (int32_t)(rng() % 6);
        std::vector<LayerPlan> plans(count + 1);
        for (int32_t i = 0; i <= count; i++) {
            LayerPlan &plan = plans[i];
            bool is_background = i == count;
            plan.flags = is_background ? LAYER_BACKGROUND : 0;
            if (rng() % 5 != 0) {
                plan.flags |= LAYER_VISIBLE;
            }
            // The layer just above the background is never clipped, so every clipped layer in
            // these stacks has a base.
            if (!is_background && i < count - 1 && rng() % 3 == 0) {
                plan.flags |= LAYER_CLIPPED;
            }
            if (!is_background) {
                plan.blend = (int32_t)(rng() % 12);  // every mode a layer may carry
                plan.opacity = (float)(rng() % 101) / 100.0f;
            }
            plan.node = rng() % 5 != 0;
            int32_t x0 = (int32_t)(rng() % 100), y0 = (int32_t)(rng() % 100);
            if (rng() % 3 == 0) {
                x0 = y0 = 0;
            }
            plan.box[0] = x0, plan.box[1] = y0;
            // The box is never empty and never leaves the tile: x0 = 99 gives a width of 1 to 29,
            // so x1 is at most 128.
            plan.box[2] = x0 + 1 + (int32_t)(rng() % (128 - x0));
            plan.box[3] = y0 + 1 + (int32_t)(rng() % (128 - y0));
            plan.pixels = RandomImage(rng);
            if (is_background) {
                for (size_t k = 3; k < plan.pixels.size(); k += 4) {
                    plan.pixels[k] = 16384;  // a background is opaque
                }
            }
            plan.stroke = plan.node && rng() % 3 == 0;
            plan.stroke_pixels = RandomImage(rng);
        }
        // A temporary gradient on top, over a layer that is not clipped.
        if (count >= 2 && !(plans[1].flags & LAYER_CLIPPED) && rng() % 3 == 0) {
            // With count at least 2, plans[1] is a real layer and not the background. Dropping
            // LAYER_CLIPPED keeps the top layer from being both kinds of group member at once.
            plans[0].flags = (plans[0].flags & ~LAYER_CLIPPED) | LAYER_TEMP_GRADIENT;
            plans[1].flags |= LAYER_VISIBLE;  // the layer the gradient is drawn on
        }
        Selection selection;
        selection.on = rng() % 2 == 0;
        selection.inverted = selection.on && rng() % 2 == 0;
        selection.spread = selection.on ? (int32_t)(rng() % 3) : 0;
        selection.blur = selection.on ? (int32_t)(rng() % 5) : 0;
        Build(plans, selection);
        image_t expected = Reference(plans, selection);
        int32_t r[4] = {0, 0, 128, 128};
        if (rng() % 2 == 0) {
            // Half of the seeds ask for only part of the tile, 1 to 64 pixels a side and ending at
            // 127 at the latest.
            r[0] = (int32_t)(rng() % 64), r[1] = (int32_t)(rng() % 64);
            r[2] = r[0] + 1 + (int32_t)(rng() % 64), r[3] = r[1] + 1 + (int32_t)(rng() % 64);
        }
        sv_surface_t *view = Compose(SV_COMPOSITE, r);
        ASSERT_NE(view, nullptr);
        EXPECT_TRUE(view->x0 <= r[0] && view->y0 <= r[1] && view->x1 >= r[2] && view->y1 >= r[3]);
        std::string dump;
        for (auto &sp : plans) {
            dump += " [f" + std::to_string(sp.flags) + " m" + std::to_string(sp.blend) + " o" + std::to_string(sp.opacity) + " n" + std::to_string(sp.node) + " s" + std::to_string(sp.stroke) + " box " + std::to_string(sp.box[0]) + "," + std::to_string(sp.box[1]) + "," + std::to_string(sp.box[2]) + "," + std::to_string(sp.box[3]) + "]";
        }
        EXPECT_EQ(Diff(view, expected, r), "") << dump << " sel " << selection.on << selection.inverted;
        // Layer data are never changed by compositing.
        for (size_t i = 0; i < plans.size(); i++) {
            if (!plans[i].node) {
                continue;
            }
            int32_t leaf = AddPath(layers[i]->root, origin[0], origin[1]);
            const int32_t *b = plans[i].box;
            // Checks a sample of the box to keep 120 stacks quick; starting at the corner, it
            // tests at least one pixel of even the smallest box.
            for (int32_t y = b[1]; y < b[3]; y += 7) {
                for (int32_t x = b[0]; x < b[2]; x += 5) {
                    ASSERT_EQ(memcmp(Pixel(leaf, x, y), &plans[i].pixels[(y * 128 + x) * 4], 8), 0);
                }
            }
        }
    }
    // The stacks met selection rows of every kind.
    EXPECT_GT(kinds[0], 0);
    EXPECT_GT(kinds[1], 0);
    EXPECT_GT(kinds[2], 0);
}

TEST_F(CompositeTest, LiveStrokesCanBeLeftOutAndCarryTheLayerKind) {
    std::mt19937 rng(7);
    std::vector<LayerPlan> plans(2);
    plans[0].pixels = RandomImage(rng);
    plans[0].stroke = true;
    plans[0].flags = LAYER_VISIBLE | LAYER_ALPHA_LOCK;
    plans[0].stroke_pixels = RandomImage(rng);
    // An alpha lock on the background: only the background flag lets the
    // stroke's alpha through there, so both flags show in the pixels.
    plans[1].flags = LAYER_BACKGROUND | LAYER_VISIBLE | LAYER_ALPHA_LOCK;
    plans[1].pixels = Fill(clear);
    plans[1].stroke = true;
    plans[1].stroke_pixels = RandomImage(rng);
    Selection none;
    Build(plans, none);
    ASSERT_EQ(strokes.size(), 2u);
    int32_t r[4] = {0, 0, 128, 128};
    image_t stroked = Reference(plans, none);
    sv_surface_t *live = Compose(SV_COMPOSITE, r);
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(Diff(live, stroked, r), "");
    // This changes only the plans, so the reference loses its strokes while the engine still holds
    // both. A match then shows that the flag left them out.
    plans[0].stroke = plans[1].stroke = false;
    image_t expected = Reference(plans, none);
    sv_surface_t *view = Compose(SV_COMPOSITE, r, SV_COMPOSE_NO_STROKES);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(Diff(view, expected, r), "");
}

TEST_F(CompositeTest, PositionsWithoutNodes) {
    struct Case {
        int32_t background_flags;
        int32_t mode;
        bool expect_clear;
    } cases[] = {
        {LAYER_BACKGROUND | LAYER_VISIBLE, SV_COMPOSITE, true},
        {LAYER_BACKGROUND, SV_COMPOSITE, false},
        {LAYER_BACKGROUND, SV_COMPOSITE_BACKGROUND, true},
        {LAYER_BACKGROUND, SV_COMPOSITE_LAYER + 1, true},  // the background alone shows its colour
        {LAYER_BACKGROUND, SV_COMPOSITE_GROUP + 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        // No node was ever added, so the result depends only on the background's flags and the
        // mode. The flags are set anew for each case because the cases share one stack.
        background->flags = c.background_flags;
        int32_t r[4] = {3, 5, 70, 90};
        sv_surface_t *view = Compose(c.mode, r);
        ASSERT_NE(view, nullptr);
        // Pixel (30, 40), which lies inside the requested rectangle.
        const int16_t *p = view->pixels + 40 * view->pitch + 4 * 30;
        int16_t zero[4] = {0, 0, 0, 0};
        EXPECT_EQ(memcmp(p, c.expect_clear ? clear : zero, 8), 0);
        EXPECT_TRUE(view->x0 <= 3 && view->y0 <= 5 && view->x1 >= 70 && view->y1 >= 90);
    }
}

TEST_F(CompositeTest, WaitingRequestingAndTheHiddenBackground) {
    int32_t leaf = AddPath(background->root, origin[0], origin[1]);
    sv.toc[leaf].n_state = N_STATE_STORED;  // on disk, not in memory
    int32_t r[4] = {0, 0, 128, 128};
    EXPECT_EQ(Compose(SV_COMPOSITE, r), nullptr);
    // Without SV_COMPOSE_REQUEST a missing node only makes the call fail; nothing is written to
    // the packet.
    EXPECT_EQ(SV_Packet()->length, 0);
    EXPECT_EQ(Compose(SV_COMPOSITE, r, SV_COMPOSE_REQUEST), nullptr);
    EXPECT_EQ(Requested(SV_REQ_CALC), std::vector<int32_t>{leaf});
    int32_t sent = SV_Packet()->length;
    EXPECT_GT(sent, 0);
    // Asked once: a second call does not ask again.
    EXPECT_EQ(Compose(SV_COMPOSITE, r, SV_COMPOSE_REQUEST), nullptr);
    EXPECT_EQ(SV_Packet()->length, sent);
    // A hidden background is never read, so its missing node does not wait.
    background->flags = LAYER_BACKGROUND;
    sv_surface_t *view = Compose(SV_COMPOSITE, r);
    ASSERT_NE(view, nullptr);
    // The alpha of pixel 10 in the first row: the hidden background leaves it transparent.
    EXPECT_EQ(view->pixels[4 * 10 + 3], 0);

    // Queued work waits unless the caller says not to.
    background->flags = LAYER_BACKGROUND | LAYER_VISIBLE;
    int32_t full[4] = {0, 0, 128, 128};
    SV_ClearRequested(leaf);  // the answer came
    LoadNode(leaf, full, [&](int32_t, int32_t, int16_t *p) { memcpy(p, clear, 8); }, clear);
    // The node is in memory now, so the queued work is the only thing left to wait for.
    sv.toc[leaf].work[1] = 1;
    EXPECT_EQ(Compose(SV_COMPOSITE, r), nullptr);
    EXPECT_NE(Compose(SV_COMPOSITE, r, SV_COMPOSE_NO_WAIT), nullptr);
    sv.toc[leaf].work[1] = 0;
    EXPECT_NE(Compose(SV_COMPOSITE, r), nullptr);
}

TEST_F(CompositeTest, SelectedLayersAndSingleLayers) {
    std::mt19937 rng(11);
    std::vector<LayerPlan> plans(3);
    for (LayerPlan &plan : plans) {
        plan.pixels = RandomImage(rng);
    }
    plans[0].flags = LAYER_SELECTED;  // hidden but selected
    plans[1].flags = LAYER_VISIBLE;
    plans[2].flags = LAYER_BACKGROUND | LAYER_VISIBLE;
    for (size_t k = 3; k < plans[2].pixels.size(); k += 4) {
        plans[2].pixels[k] = 16384;
    }
    Selection none;
    Build(plans, none);
    int32_t r[4] = {0, 0, 128, 128};
    int16_t zero[4] = {0, 0, 0, 0};

    // One selected layer: it alone, without the background.
    sv_surface_t *view = Compose(SV_COMPOSITE_SELECTED, r);
    ASSERT_NE(view, nullptr);
    // The plan has normal blend and full opacity, so over transparency the layer's own image is
    // the expected result.
    EXPECT_EQ(Diff(view, LayerImage(plans[0], none), r), "");

    // Two selected, background not among them: over transparency.
    layers[1]->flags |= LAYER_SELECTED;
    // Only the engine's layer was marked as selected. The plan needs no change, as LayerImage does
    // not look at that flag.
    image_t expected = LayerImage(plans[1], none);
    image_t base = Fill(zero);
    BlendImage(base, expected, plans[1].blend, plans[1].opacity, 0);
    BlendImage(base, LayerImage(plans[0], none), plans[0].blend, plans[0].opacity, 0);
    view = Compose(SV_COMPOSITE_SELECTED, r);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(Diff(view, base, r), "");

    // A single layer by id shows as if it were alone.
    view = Compose(SV_COMPOSITE_LAYER + layers[1]->id, r);
    ASSERT_NE(view, nullptr);
    // Both layers are still selected at this point, which must not matter when one is asked for by
    // id.
    EXPECT_EQ(Diff(view, LayerImage(plans[1], none), r), "");
}

TEST_F(CompositeTest, ClippedLayerOverAHiddenBaseIsLeftOut) {
    std::mt19937 rng(5);
    std::vector<LayerPlan> plans(3);
    for (LayerPlan &plan : plans) {
        plan.pixels = RandomImage(rng);
    }
    plans[0].flags = LAYER_VISIBLE | LAYER_CLIPPED;
    plans[1].flags = 0;  // hidden base
    plans[2].flags = LAYER_BACKGROUND | LAYER_VISIBLE;
    plans[2].pixels = Fill(clear);
    Selection none;
    Build(plans, none);
    int32_t r[4] = {0, 0, 128, 128};
    sv_surface_t *view = Compose(SV_COMPOSITE, r);
    ASSERT_NE(view, nullptr);
    // The background's pixels equal the clear colour, so anything let through from the two layers
    // above would show as a difference.
    EXPECT_EQ(Diff(view, Fill(clear), r), "");
}

TEST_F(CompositeTest, RectangleRequestsComposeAcrossNodes) {
    // Two layers painted over four tiles; the request straddles them.
    std::mt19937 rng(3);
    layer_t *top = AddLayer(sv_current_snapshot, LAYER_VISIBLE);
    top->opacity = 0.6f;
    image_t pixels = RandomImage(rng);
    int32_t full[4] = {0, 0, 128, 128};
    for (int32_t ty = 0; ty < 2; ty++) {
        for (int32_t tx = 0; tx < 2; tx++) {
            int32_t leaf = AddPath(top->root, tx * 128, ty * 128);
            // All four tiles hold the same image, so the expected pixel can be looked up by the
            // position within a tile alone.
            LoadNode(leaf, full, [&](int32_t x, int32_t y, int16_t *p) { memcpy(p, &pixels[(y * 128 + x) * 4], 8); });
        }
    }
    // Filled with -1, a value no blended sample takes, so a pixel that was not written is noticed.
    std::vector<int16_t> buffer(100 * 90 * 4, -1);
    sv_rect_request_t request;
    memset(&request, 0, sizeof(request));
    request.snapshot = sv_current_snapshot;
    request.mode = SV_COMPOSITE;
    request.depth = 15;
    request.level = 0;
    request.flags = SV_RECT_NO_FRAME;
    // 100 by 90 samples, split at 128: 48 columns and 58 rows fall in the first tiles, 52 and 32
    // in the next.
    int32_t rect[4] = {80, 70, 180, 160};
    memcpy(request.rect, rect, sizeof(rect));
    memcpy(request.canvas_rect, rect, sizeof(rect));
    request.buffer = buffer.data();
    request.pitch = 100 * 4;
    EXPECT_EQ(SV_SampleRect(&request, 0, 0), 0);
    for (int32_t y = 0; y < 90; y += 3) {
        for (int32_t x = 0; x < 100; x += 3) {
            int32_t cx = rect[0] + x, cy = rect[1] + y;
            int16_t expected[4];
            memcpy(expected, clear, 8);
            // The mask turns a canvas position into one within its tile: x = 60 is canvas column
            // 140, which is column 12 of the second tile. The background has no nodes, so the
            // layer lies over the clear colour.
            Blend_Row((im_q14_t *)expected, (const im_q14_t *)&pixels[((cy & 127) * 128 + (cx & 127)) * 4],
                      BLEND_NORMAL, 0.6f, 1, BLEND_DST_OPAQUE);
            ASSERT_EQ(memcmp(&buffer[(y * 100 + x) * 4], expected, 8), 0) << x << " " << y;
        }
    }
    // A node with queued work counts as missing.
    sv.toc[AddPath(top->root, 128, 128)].work[0] = 1;
    EXPECT_EQ(SV_SampleRect(&request, 0, 0), 1);
    // Without the no-frame flag, nodes outside the frame are skipped.
    snapshot_t *snapshot = sv_current_snapshot;
    snapshot->frameSet = 1;
    snapshot->frameMins[0] = snapshot->frameMins[1] = -1000;
    // The frame ends at 100, before the tile that starts at (128, 128). Its work is still queued,
    // yet it no longer counts, and the result is 0 again.
    snapshot->frameMaxs[0] = snapshot->frameMaxs[1] = 100;
    request.flags = 0;
    EXPECT_EQ(SV_SampleRect(&request, 0, 0), 0);
}

}  // namespace
