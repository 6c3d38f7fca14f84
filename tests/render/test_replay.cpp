// Replay on the device, checked by the pixels Mesa draws: coverage, scissor
// edges, blend modes, texture addressing and filtering, render targets, and
// how primitives are batched into draws.
#include "tests/render/render_fixture.h"

#include "corvella/render/win_d3d_local.h"

namespace {

const r_color_t kRed = {1, 0, 0};
const r_color_t kBlue = {0, 0, 1};

// The back buffer keeps the last frame's pixels: tests that read them paint
// everything first.
void Background(void) {
    const r_color_t black = {0, 0, 0};
    R_DrawRect(0, 0, RenderTest::kWidth, RenderTest::kHeight, &black, 1);
}

struct DrawLog {
    std::vector<gx_draw_trace_t> draws;
    std::vector<std::vector<gx_vertex_t>> vertices;  // of each draw's range
    static void Record(const gx_draw_trace_t *draw, void *user) {
        DrawLog *log = (DrawLog *)user;
        log->draws.push_back(*draw);
        log->vertices.emplace_back(draw->vertices + draw->min_index,
                                   draw->vertices + draw->min_index + draw->vertex_count);
    }
    DrawLog() { Gx_SetDrawTrace(RB_Device(), Record, this); }
    ~DrawLog() { Gx_SetDrawTrace(RB_Device(), nullptr, nullptr); }
};

}  // namespace

class ReplayTest : public RenderTest {};

TEST_F(ReplayTest, QuadCoversExactlyItsPixels) {
    Background();
    R_DrawRect(10, 10, 10, 10, &kRed, 1);
    r_point_t offset = {5, 20};
    R_SetOffset(&offset);
    R_DrawRect(30, 5, 3, 2, &kBlue, 1);
    ASSERT_TRUE(Draw());
    std::vector<rgba_t> pixels = ReadBack();
    for (int32_t y = 0; y < kHeight; y++) {
        for (int32_t x = 0; x < kWidth; x++) {
            rgba_t p = pixels[y * kWidth + x];
            bool red = x >= 10 && x < 20 && y >= 10 && y < 20;
            bool blue = x >= 35 && x < 38 && y >= 25 && y < 27;
            ASSERT_EQ(p.r, red ? 255 : 0) << x << "," << y;
            ASSERT_EQ(p.b, blue ? 255 : 0) << x << "," << y;
        }
    }
}

TEST_F(ReplayTest, PositionsReachTheDeviceMovedByHalfAPixelUnlessAsked) {
    DrawLog log;
    r_point_t offset = {5, 5};
    R_SetOffset(&offset);
    R_DrawQuad(10, 10, 20, 20, 0, 0, 1, 1, nullptr, nullptr, 1, 0);
    R_DrawQuad(10, 10, 20, 20, 0, 0, 1, 1, nullptr, nullptr, 1, RF_NO_HALF_PIXEL);
    ASSERT_TRUE(Draw());
    ASSERT_EQ(log.draws.size(), 1u);  // one state: one draw
    const std::vector<gx_vertex_t> &v = log.vertices[0];
    ASSERT_EQ(v.size(), 8u);
    EXPECT_FLOAT_EQ(v[0].x, 14.5f);
    EXPECT_FLOAT_EQ(v[0].y, 14.5f);
    EXPECT_FLOAT_EQ(v[2].x, 24.5f);
    EXPECT_FLOAT_EQ(v[2].y, 24.5f);
    EXPECT_FLOAT_EQ(v[4].x, 15.0f);
    EXPECT_FLOAT_EQ(v[6].y, 25.0f);
}

TEST_F(ReplayTest, ScissorRightAndBottomEdgesAreExclusive) {
    r_rect_t clip = {8, 6, 12, 9};
    Background();
    ASSERT_EQ(R_SetClip(&clip), 1);
    R_DrawRect(0, 0, kWidth, kHeight, &kRed, 1);
    R_SetClip(nullptr);
    ASSERT_TRUE(Draw());
    std::vector<rgba_t> pixels = ReadBack();
    int32_t inside = 0;
    for (int32_t y = 0; y < kHeight; y++) {
        for (int32_t x = 0; x < kWidth; x++) {
            bool want = x >= 8 && x < 12 && y >= 6 && y < 9;
            ASSERT_EQ(pixels[y * kWidth + x].r, want ? 255 : 0) << x << "," << y;
            inside += want;
        }
    }
    EXPECT_EQ(inside, 12);
}

// Each blend mode over a known destination, per the device's formulas
// (within one step for the fixed-point arithmetic).
TEST_F(ReplayTest, BlendModes) {
    const r_color_t grey = {0.4f, 0.4f, 0.4f};
    const r_color_t colour = {0.8f, 0.2f, 0.6f};
    struct Case {
        uint32_t flags;
        rgba_t want;  // over (102, 102, 102, 255) with colour bytes (204, 51, 153) at alpha 128
    } cases[] = {
        // source x alpha + dest x (1 - alpha); alpha: source + dest, saturated
        {0, {153, 76, 128, 255}},
        // premultiplied: source + dest x (1 - alpha)
        {RF_PREMULTIPLIED, {255, 102, 204, 255}},
        // inverting: source x (1 - dest) + dest x (1 - alpha), alpha as well
        {RF_INVERT, {173, 81, 143, 127}},
    };
    for (const Case &c : cases) {
        BeginFrame();
        R_DrawRect(0, 0, kWidth, kHeight, &grey, 1);
        R_DrawQuad(0, 0, 8, 8, 0, 0, 1, 1, nullptr, &colour, 0.502f, c.flags);
        ASSERT_TRUE(Draw());
        rgba_t p = Pixel(4, 4);
        EXPECT_NEAR(p.r, c.want.r, 1) << "flags " << c.flags;
        EXPECT_NEAR(p.g, c.want.g, 1) << "flags " << c.flags;
        EXPECT_NEAR(p.b, c.want.b, 1) << "flags " << c.flags;
        EXPECT_NEAR(p.a, c.want.a, 1) << "flags " << c.flags;
    }
}

// A copy writes the primitive's colour and alpha as they are. It reaches the
// device with blending off, not as a blend of ONE and ZERO: a software
// rasteriser reads nothing back for it and drops what earlier draws left
// under a block it covers whole.
TEST_F(ReplayTest, ACopyReplacesThePixelsWithBlendingOff) {
    DrawLog log;
    const r_color_t grey = {0.4f, 0.4f, 0.4f};
    const r_color_t colour = {0.8f, 0.2f, 0.6f};
    BeginFrame();
    R_DrawRect(0, 0, kWidth, kHeight, &grey, 1);
    R_DrawQuad(0, 0, 8, 8, 0, 0, 1, 1, nullptr, &colour, 0.502f, RF_COPY);
    R_DrawQuad(8, 0, 16, 8, 0, 0, 1, 1, nullptr, &colour, 0.502f, RF_PREMULTIPLIED);
    ASSERT_TRUE(Draw());
    EXPECT_EQ(Pixel(4, 4), (rgba_t{204, 51, 153, 128}));
    ASSERT_EQ(log.draws.size(), 3u);
    EXPECT_EQ(log.draws[0].alpha_blend, 1) << "the normal blend";
    EXPECT_EQ(log.draws[1].alpha_blend, 0) << "the copy";
    EXPECT_EQ(log.draws[2].alpha_blend, 1) << "the premultiplied blend after the copy";
    EXPECT_EQ(log.draws[2].src_blend, GX_BLEND_ONE);
    EXPECT_EQ(log.draws[2].dest_blend, GX_BLEND_INVSRCALPHA);
}

// The texel over the vertex colour, written as a copy, gives the pixels of
// the colour drawn first and the premultiplied texel blended over it, for
// opaque and transparent colours alike; whatever the target held before
// does not show.
TEST_F(ReplayTest, TheTexelOverTheColourInOnePassIsTheColourThenTheTexel) {
    DrawLog log;
    const rgba_t texels[4] = {{200, 30, 90, 255}, {60, 100, 20, 128}, {0, 0, 0, 0}, {10, 120, 70, 130}};
    r_image_t *image = R_CreateImage("over-colour", 4, 1, texels, ATLAS_UNIQUE, IMG_RGBA8);
    ASSERT_NE(image, nullptr);
    images.push_back(image);
    const uint32_t point = RF_POINT_MIN | RF_POINT_MAG;
    const r_color_t magenta = {1, 0, 1};
    const struct {
        r_color_t colour;
        float alpha;
    } unders[] = {{{0.9f, 0.8f, 0.3f}, 1.0f}, {{0.2f, 0.6f, 1.0f}, 1.0f}, {{0, 0, 0}, 0.0f}};
    for (const auto &under : unders) {
        BeginFrame();
        R_DrawRect(0, 0, kWidth, kHeight, &magenta, 1);
        // Two passes at row 0, one at row 2.
        R_DrawQuad(0, 0, 4, 1, 0, 0, 1, 1, nullptr, &under.colour, under.alpha, RF_COPY | point);
        R_DrawQuad(0, 0, 4, 1, 0, 0, 1, 1, image, nullptr, 1, RF_PREMULTIPLIED | point);
        R_DrawQuad(0, 2, 4, 3, 0, 0, 1, 1, image, &under.colour, under.alpha, RF_COPY | RF_UNDER_COLOR | point);
        ASSERT_TRUE(Draw());
        for (int32_t x = 0; x < 4; x++) {
            rgba_t two = Pixel(x, 0), one = Pixel(x, 2);
            EXPECT_NEAR(one.r, two.r, 1) << x;
            EXPECT_NEAR(one.g, two.g, 1) << x;
            EXPECT_NEAR(one.b, two.b, 1) << x;
            EXPECT_NEAR(one.a, two.a, 1) << x;
        }
    }
    bool one_pass = false;
    for (const gx_draw_trace_t &d : log.draws) {
        one_pass = one_pass || (d.color_op == GX_TOP_BLENDTEXTUREALPHAPM && d.alpha_blend == 0);
    }
    EXPECT_TRUE(one_pass);
}

TEST_F(ReplayTest, NormalBlendAddsTheAlphas) {
    // Over transparent black an alpha byte of 127 leaves 127; more layers add
    // their alphas up to full.
    r_image_t *target = R_CreateRenderTarget("blend-target", 4, 4);
    ASSERT_NE(target, nullptr);
    images.push_back(target);
    R_SetRenderTarget(target, 1);
    R_SetClip(nullptr);
    R_DrawRect(0, 0, 4, 4, &kRed, 0.5f);
    R_DrawRect(0, 0, 2, 4, &kRed, 0.5f);
    R_DrawRect(0, 0, 1, 4, &kRed, 0.5f);
    R_SetRenderTarget(nullptr, 0);
    R_SetClip(nullptr);
    ASSERT_TRUE(Draw());
    std::vector<uint8_t> pixels = Read(target);
    EXPECT_EQ(pixels[4 * 3 + 3], 127);  // one layer
    EXPECT_EQ(pixels[4 * 1 + 3], 254);  // two
    EXPECT_EQ(pixels[3], 255);          // three, saturated
}

TEST_F(ReplayTest, WrapRepeatsAndClampStretchesTheEdge) {
    // Left half red, right half blue; drawn with u from 0 to 2 over 16 pixels.
    std::vector<rgba_t> texels(8 * 1);
    for (int i = 0; i < 8; i++) {
        texels[i] = i < 4 ? rgba_t{255, 0, 0, 255} : rgba_t{0, 0, 255, 255};
    }
    r_image_t *image = R_CreateImage("wrap-test", 8, 1, texels.data(), ATLAS_UNIQUE, IMG_RGBA8);
    images.push_back(image);
    uint32_t point = RF_POINT_MIN | RF_POINT_MAG;
    Background();
    R_DrawQuad(0, 0, 16, 2, 0, 0, 2, 1, image, nullptr, 1, RF_WRAP | point);
    R_DrawQuad(0, 4, 16, 6, 0, 0, 2, 1, image, nullptr, 1, point);
    ASSERT_TRUE(Draw());
    // Wrap: red, blue, red, blue in runs of 4.
    for (int x = 0; x < 16; x++) {
        EXPECT_EQ(Pixel(x, 0).r, ((x / 4) % 2 == 0) ? 255 : 0) << x;
    }
    // Clamp: the image once over the first 8 pixels, then its last texel.
    for (int x = 0; x < 16; x++) {
        EXPECT_EQ(Pixel(x, 4).b, x >= 4 ? 255 : 0) << x;
    }
}

TEST_F(ReplayTest, PointFilterKeepsTexelsAndLinearMixesThem) {
    rgba_t texels[2] = {{0, 0, 0, 255}, {255, 255, 255, 255}};
    r_image_t *image = R_CreateImage("filter-test", 2, 1, texels, ATLAS_UNIQUE, IMG_RGBA8);
    images.push_back(image);
    Background();
    R_DrawQuad(0, 0, 8, 1, 0, 0, 1, 1, image, nullptr, 1, RF_POINT_MIN | RF_POINT_MAG);
    R_DrawQuad(0, 2, 8, 3, 0, 0, 1, 1, image, nullptr, 1, 0);
    ASSERT_TRUE(Draw());
    EXPECT_EQ(Pixel(3, 0).r, 0);
    EXPECT_EQ(Pixel(4, 0).r, 255);
    int mixed = Pixel(3, 2).r;
    EXPECT_GT(mixed, 0);
    EXPECT_LT(mixed, 255);
    EXPECT_LT(Pixel(2, 2).r, mixed);
}

TEST_F(ReplayTest, WhiteImageShowsOnlyTheVertexColours) {
    // Texture coordinates far outside the image still sample its centre.
    r_image_t *white = R_WhiteImage();
    ASSERT_NE(white, nullptr);
    const r_color_t green = {0, 1, 0};
    R_DrawQuad(0, 0, 8, 8, -5, -5, 9, 9, white, &green, 1, RF_WRAP);
    ASSERT_TRUE(Draw());
    EXPECT_EQ(Pixel(0, 0), (rgba_t{0, 255, 0, 255}));
    EXPECT_EQ(Pixel(7, 7), (rgba_t{0, 255, 0, 255}));
}

TEST_F(ReplayTest, RenderTargetSceneWithClearStartsTransparent) {
    r_image_t *target = R_CreateRenderTarget("target-test", 8, 8);
    ASSERT_NE(target, nullptr);
    images.push_back(target);
    for (int clear = 0; clear < 2; clear++) {
        // First frame: red over the whole target. Second: blue over its left
        // half, with or without clearing first.
        BeginFrame();
        R_SetRenderTarget(target, 1);
        R_SetClip(nullptr);
        R_DrawRect(0, 0, 8, 8, &kRed, 1);
        R_SetRenderTarget(nullptr, 0);
        ASSERT_TRUE(Draw());
        BeginFrame();
        R_SetRenderTarget(target, clear);
        R_SetClip(nullptr);
        R_DrawRect(0, 0, 4, 8, &kBlue, 1);
        R_SetRenderTarget(nullptr, 0);
        R_SetClip(nullptr);
        Background();
        // The target's scene comes first, so the back buffer shows its result.
        R_DrawImage(20, 20, target, nullptr, 1, RF_PREMULTIPLIED | RF_POINT_MIN | RF_POINT_MAG);
        ASSERT_TRUE(Draw());
        EXPECT_EQ(Pixel(21, 21), (rgba_t{0, 0, 255, 255}));
        EXPECT_EQ(Pixel(26, 21), clear ? (rgba_t{0, 0, 0, 255}) : (rgba_t{255, 0, 0, 255}));
    }
}

// ---------------------------------------------------------------------------
// Batching

TEST_F(ReplayTest, EqualStateMergesAndAChangeStartsANewDraw) {
    r_image_t *a = Image("batch-a", 4, 4, {255, 255, 255, 255});
    r_image_t *own = Image("batch-own", 4, 4, {255, 255, 255, 255}, ATLAS_UNIQUE);
    R_DrawImage(0, 0, a, nullptr, 1, 0);
    R_DrawImage(8, 0, a, nullptr, 1, 0);  // merges: 4 triangles, one draw
    R_DrawRect(16, 0, 4, 4, nullptr, 1);  // the white image shares the interface atlas: merges
    r_rect_t clip = {0, 0, 30, 30};
    R_SetClip(&clip);
    R_DrawImage(0, 8, a, nullptr, 1, 0);  // another clip
    R_DrawImage(8, 8, own, nullptr, 1, 0);  // another atlas
    r_vertex_t strip[3] = {{0, 20, 0, 0, 255, 255, 255, 255}, {5, 20, 0, 0, 255, 255, 255, 255},
                           {5, 25, 0, 0, 255, 255, 255, 255}};
    R_DrawLines(3, strip, nullptr, RF_STRIP);
    R_DrawLines(3, strip, nullptr, RF_STRIP);  // strips never merge
    ASSERT_TRUE(Draw());
    EXPECT_EQ(stats.scenes, 1);
    EXPECT_EQ(stats.draw_calls, 5);
    EXPECT_EQ(stats.primitives, 6 + 2 + 2 + 2 + 2);
}

TEST_F(ReplayTest, APrimitiveBeyondTheBuffersIsDroppedWithALine) {
    std::vector<r_vertex_t> vertices(RB_VERTICES + 1, r_vertex_t{1, 1, 0, 0, 255, 255, 255, 255});
    std::vector<uint32_t> indices(3 * (RB_VERTICES - 1));
    for (size_t i = 0; i < indices.size(); i++) {
        indices[i] = (uint32_t)(i % 3 + i / 3);
    }
    R_DrawRect(0, 0, 2, 2, &kRed, 1);
    R_DrawIndexedTriangles((int32_t)vertices.size(), (int32_t)indices.size(), vertices.data(), indices.data(), nullptr, 0);
    R_DrawRect(4, 0, 2, 2, &kRed, 1);
    TakeConsoleQueue();
    ASSERT_TRUE(Draw());
    EXPECT_NE(TakeConsoleQueue().find("does not fit, dropped"), std::string::npos);
    EXPECT_EQ(stats.dropped, 1);
    EXPECT_EQ(stats.draw_calls, 1);  // the two rectangles around it still merge
    EXPECT_EQ(stats.primitives, 4);
}

TEST_F(ReplayTest, OverflowFlushesAndTheNextBatchStartsAtVertexZero) {
    DrawLog log;
    // Two primitives of 10000 vertices each: the second does not fit beside
    // the first.
    std::vector<r_vertex_t> vertices(10000, r_vertex_t{1, 1, 0, 0, 255, 255, 255, 255});
    std::vector<uint32_t> indices = {0, 1, 2};
    R_DrawIndexedTriangles(10000, 3, vertices.data(), indices.data(), nullptr, 0);
    R_DrawIndexedTriangles(10000, 3, vertices.data(), indices.data(), nullptr, 0);
    ASSERT_TRUE(Draw());
    ASSERT_EQ(log.draws.size(), 2u);
    EXPECT_EQ(log.draws[0].min_index, 0);
    EXPECT_EQ(log.draws[1].min_index, 0);
    EXPECT_EQ(log.draws[1].indices[0], 0u);
}

TEST_F(ReplayTest, AnUnknownImageIsSkippedWithALine) {
    Background();
    R_DrawRect(0, 0, 4, 4, &kRed, 1);
    rc_primitive_t *record = R_BeginPrimitive(RC_TRIANGLES, 0, nullptr, 3, 3);
    ASSERT_NE(record, nullptr);
    record->image = 999999;
    memset(R_PrimitiveVertices(record), 0, 3 * sizeof(r_vertex_t));
    uint32_t *indices = R_PrimitiveIndices(record);
    indices[0] = 0;
    indices[1] = 1;
    indices[2] = 2;
    TakeConsoleQueue();
    ASSERT_TRUE(Draw());
    EXPECT_NE(TakeConsoleQueue().find("RB_DrawPrimitive: Unknown image 999999"), std::string::npos);
    EXPECT_EQ(Pixel(1, 1), (rgba_t{255, 0, 0, 255}));
}

// Thick lines on the screen: a bar of twice the half width along each
// segment, reaching the half width past the free ends, and a corner filled
// out to its mitre.
TEST_F(ReplayTest, ThickLinesCoverTheirBarsAndTheCornersMitre) {
    Background();
    auto red = [](float x, float y) { return r_vertex_t{x, y, 0, 0, 255, 0, 0, 255}; };
    const r_vertex_t corner[3] = {red(10, 10), red(40, 10), red(40, 40)};
    R_DrawThickLines(3, corner, nullptr, RF_NO_HALF_PIXEL, 3);
    ASSERT_TRUE(Draw());
    const struct {
        int32_t x, y;
        bool covered;
        const char *where;
    } cases[] = {
        {8, 8, true, "the start, reaching past its point"},     {5, 10, false, "beyond the start's reach"},
        {25, 7, true, "the top edge of the first bar"},         {25, 12, true, "the bottom edge of the first bar"},
        {25, 5, false, "above the first bar"},                  {25, 14, false, "below the first bar"},
        {42, 8, true, "the outer corner, filled to the mitre"}, {38, 25, true, "the left edge of the second bar"},
        {35, 25, false, "left of the second bar"},              {44, 25, false, "right of the second bar"},
        {41, 42, true, "the end, reaching past its point"},     {41, 44, false, "beyond the end's reach"},
        {30, 30, false, "inside the corner's bend"},
    };
    for (const auto &c : cases) {
        rgba_t p = Pixel(c.x, c.y);
        EXPECT_EQ(p.r, c.covered ? 255 : 0) << c.where << " (" << c.x << ", " << c.y << ")";
    }
}
