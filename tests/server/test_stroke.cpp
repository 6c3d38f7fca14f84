// Strokes in the engine: the stroke begun on the selected layer, the dab
// links the sinks queue, the composite and release links at the end, the
// mirror line and the one-pixel pencil.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <vector>

#include "brush/br_alloc.h"
#include "brush/br_scan.h"
#include "brush/br_smudge.h"
#include "brush/br_stage.h"
#include "server/sv_stroke.h"
#include "server/sv_select_all.h"
#include "tests/server/engine_fixture.h"
#include "utilities/blend.h"
#include "utilities/color.h"

namespace {

// The fixture gives each test one active brush, a fixed red colour and a selected layer above an
// unselected background. Tests then begin a stroke, feed it points and end it, and read the links
// this queues on the current snapshot before Work() runs them. The brush state, current colour,
// tool state and stroke layer are globals, so SetUp gives each a known value and TearDown ends any
// stroke still running. A change copies the layers, so after one a test looks its layer up again
// through Current().
struct StrokeEngine : EngineTest {
    brush_t *brush = nullptr;
    layer_t *paint = nullptr;
    void SetUp() override {
        EngineTest::SetUp();
        BR_InitTables();
        // This has to come before br.active and br.params are set below, since clearing br later
        // would wipe both pointers.
        memset(&br, 0, sizeof(br));
        brush = BR_CreateBrush(~0u);
        brush->params.size = 20;
        brush->params.spacing = 0.25f;
        br.active = brush;
        // br.params points into the brush itself, so a test that edits brush->params before a
        // begin also changes what br.params reads.
        br.params = &brush->params;
        paint = AddLayer(sv_current_snapshot, LAYER_VISIBLE);
        // With the background deselected, paint is the one selected layer, which is why
        // sv_stroke_layer is expected to become its id.
        background->flags &= ~LAYER_SELECTED;
        paint->flags |= LAYER_SELECTED;
        color_current[0] = 0;    // hue
        color_current[1] = 1;    // saturation
        color_current[2] = 0.5f; // lightness: pure red
        sv_tool_state = sv_tool_state_t();
        // -1 stands for no stroke layer; the tests expect the same value back once a stroke has
        // ended.
        sv_stroke_layer = -1;
    }
    void TearDown() override {
        // Some tests finish with a stroke still running. Marking it as dropped makes its end queue
        // a release link without a composite, and Work() then runs what is queued before the base
        // fixture is torn down.
        if (sv_tool_state.stroke) {
            sv_tool_state.stroke_flags |= STROKE_DROP;
            SV_EndStroke();
        }
        Work();
        EngineTest::TearDown();
    }
    // A layer of the current snapshot (each change copies the layers).
    layer_t *Current(const layer_t *layer) { return SV_GetLayerById(sv_current_snapshot, layer->id); }
    // The current snapshot's links, oldest first.
    std::vector<sv_link_t *> Links() {
        std::vector<sv_link_t *> out;
        // The list's last entry is the oldest and prev leads to newer ones, so back() of the
        // result is the link queued most recently.
        for (sv_link_t *l = sv_current_snapshot->workLinks.last; l; l = l->prev) {
            out.push_back(l);
        }
        return out;
    }
};

TEST_F(StrokeEngine, BeginSetsColourBlendKindAndName) {
    // Each row gives the stroke flags and the brush's own kind, then the blend and kind the stroke
    // must end up with. Copy wins over erase for the blend, while erase still turns a smudge brush
    // into a buildup one, as the last row shows.
    struct {
        int32_t flags;
        int32_t brush_kind;
        int32_t blend;
        int32_t kind;
    } cases[] = {
        {0, BR_KIND_MAX, BLEND_MULTIPLY, BR_KIND_MAX},
        {STROKE_COPY, BR_KIND_MAX, BLEND_COPY, BR_KIND_SMUDGE},
        {STROKE_ERASE, BR_KIND_MAX, BLEND_ERASE, BR_KIND_MAX},
        {STROKE_ERASE, BR_KIND_SMUDGE, BLEND_ERASE, BR_KIND_BUILDUP},
        {STROKE_ERASE | STROKE_COPY, BR_KIND_SMUDGE, BLEND_COPY, BR_KIND_BUILDUP},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.flags);
        brush->params.kind = c.brush_kind;
        SV_BeginStroke(0, c.flags, u"Brush", BLEND_MULTIPLY, 77);
        stroke_t *s = sv_tool_state.stroke;
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->blend, c.blend);
        EXPECT_EQ(s->params.kind, c.kind);
        // The stroke's resulting kind decides this, not the brush's: in the second row a
        // BR_KIND_MAX brush becomes a smudge and needs four channels.
        EXPECT_EQ(s->tile_channels, c.kind == BR_KIND_SMUDGE ? 4 : 1);
        EXPECT_EQ(s->colour[0], 16384);
        EXPECT_EQ(s->colour[1], 0);
        EXPECT_EQ(s->seed, 77);
        EXPECT_STREQ(s->name, "engine");
        EXPECT_EQ(s->interpolate, BR_InterpolateCubic);
        EXPECT_EQ(sv_stroke_layer, paint->id);
        EXPECT_EQ(sv_tool_state.stroke_flags, c.flags);
        StrokeFirstPoint({40, 40, 1, 0, 0, 0, 0});
        // A second begin ends the running stroke instead.
        SV_BeginStroke(0, 0, u"Brush", BLEND_MULTIPLY, 77);
        EXPECT_EQ(sv_tool_state.stroke, nullptr);
        EXPECT_EQ(sv_stroke_layer, -1);
        Work();
    }
}

// The blend and seed a stroke is begun with are the stroke's own.
TEST_F(StrokeEngine, BeginTakesTheBlendAndSeedItIsGiven) {
    const struct {
        int32_t blend, seed;
    } cases[] = {{BLEND_NORMAL, 1}, {BLEND_MULTIPLY, 123456}, {BLEND_SCREEN, 7}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.seed);
        // The flags are 0 because copy and erase would replace the blend passed in.
        SV_BeginStroke(0, 0, u"Brush", c.blend, c.seed);
        ASSERT_NE(sv_tool_state.stroke, nullptr);
        EXPECT_EQ(sv_tool_state.stroke->blend, c.blend);
        EXPECT_EQ(sv_tool_state.stroke->seed, c.seed);
        SV_EndStroke();
        Work();
    }
}

TEST_F(StrokeEngine, BackgroundAndRefusals) {
    paint->flags &= ~LAYER_SELECTED;
    background->flags |= LAYER_SELECTED;
    // Every channel has a different value, so a check on one index cannot pass by reading another
    // channel.
    int16_t clear[4] = {1000, 2000, 3000, 16384};
    memcpy(sv_current_snapshot->clearColor, clear, sizeof(clear));
    SV_BeginStroke(1, STROKE_ERASE, u"Erase", BLEND_MULTIPLY, 77);
    stroke_t *s = sv_tool_state.stroke;
    ASSERT_NE(s, nullptr);
    // Erasing the background paints its colour.
    EXPECT_EQ(s->blend, BLEND_NORMAL);
    EXPECT_EQ(s->colour[2], 3000);
    EXPECT_EQ(s->fallback_colour[1], 2000);
    EXPECT_STREQ(s->name, "engine in background");
    EXPECT_EQ(s->interpolate, BR_InterpolateLinear);
    StrokeFirstPoint({40, 40, 1, 0, 0, 0, 0});
    SV_EndStroke();
    Work();

    // No stroke on an alpha-locked layer for the eraser, nor without a selected layer.
    Current(background)->flags &= ~LAYER_SELECTED;
    Current(paint)->flags |= LAYER_SELECTED | LAYER_ALPHA_LOCK;
    SV_BeginStroke(0, STROKE_ERASE, u"Erase", BLEND_MULTIPLY, 77);
    EXPECT_EQ(sv_tool_state.stroke, nullptr);
    // The background was deselected above, so now no layer is selected at all.
    Current(paint)->flags &= ~LAYER_SELECTED;
    SV_BeginStroke(0, 0, u"Brush", BLEND_MULTIPLY, 77);
    EXPECT_EQ(sv_tool_state.stroke, nullptr);
    // A stroke ended before its first sample ends quietly.
    Current(paint)->flags |= LAYER_SELECTED;
    Current(paint)->flags &= ~LAYER_ALPHA_LOCK;
    SV_BeginStroke(0, 0, u"Brush", BLEND_MULTIPLY, 77);
    ASSERT_NE(sv_tool_state.stroke, nullptr);
    SV_EndStroke();
    EXPECT_EQ(sv_tool_state.stroke, nullptr);
    Work();
    Current(paint)->flags &= ~LAYER_SELECTED;
    StrokeFirstPoint({10, 10, 1, 0, 0, 0, 0});  // the sinks then do nothing
    SV_EndStroke();
}

TEST_F(StrokeEngine, FlagTwoNarrowsTheMaskAndKeepsSupersampling) {
    brush->params.flags = BRF_SUPERSAMPLE_60 | BRF_SUPERSAMPLE_40;
    SV_BeginStroke(0, STROKE_SUPERSAMPLE | STROKE_UNLIMITED | STROKE_DEFER_FIRST, u"Brush", BLEND_MULTIPLY, 77);
    stroke_t *s = sv_tool_state.stroke;
    ASSERT_NE(s, nullptr);
    // exposed holds one bit per row. These five must be cleared while bit 0 stays set, so the mask
    // is narrowed and not emptied.
    for (int row : {5, 6, 7, 8, 10}) {
        EXPECT_EQ((s->params.exposed >> row) & 1, 0u) << row;
    }
    EXPECT_EQ((s->params.exposed >> 0) & 1, 1u);
    EXPECT_EQ(s->params.flags, (uint32_t)(BRF_SUPERSAMPLE_60 | BRF_SUPERSAMPLE_40));
    EXPECT_EQ(s->unlimited, 1);
    EXPECT_EQ(s->defer_first_dab, 1);
}

TEST_F(StrokeEngine, SinksQueueOneLinkPerDabAndTheEndQueuesCompositeAndRelease) {
    SV_BeginStroke(0, 0, u"Brush", BLEND_MULTIPLY, 77);
    stroke_t *s = sv_tool_state.stroke;
    ASSERT_NE(s, nullptr);
    s->finished = 0;
    SV_StrokeSetVectorA(1, 2, 3);
    EXPECT_EQ(s->clip_a[1], 2.0f);
    // The vector goes back to zero before the first point, so the dabs below are not laid with the
    // test values.
    SV_StrokeSetVectorA(0, 0, 0);
    StrokeFirstPoint({100, 100, 1, 0, 0, 0, 0});
    for (int i = 1; i <= 10; i++) {
        StrokeAddPoint({100 + 8.0f * i, 100, 1, 0, 0, 0, 0.01f * i});
    }
    // The list is circular with its head inside the stroke, so it is empty when the head points to
    // itself. The walk over done below stops at its head for the same reason.
    EXPECT_EQ(s->pending.next, &s->pending);  // every dab has its link
    std::vector<sv_link_t *> links = Links();
    ASSERT_GT(links.size(), 5u);
    int32_t dabs = 0;
    for (br_link_t *l = s->done.next; l != &s->done; l = l->next) {
        dabs++;
    }
    EXPECT_EQ((int32_t)links.size(), dabs);
    for (sv_link_t *l : links) {
        ASSERT_NE(l->dab, nullptr);
        // The second-counter bit is masked out, so a link passes with or without it; all other
        // bits must match exactly.
        EXPECT_EQ(l->flags & ~SV_LINK_SECOND_COUNTER, 0x20080);
        EXPECT_EQ(l->bounds[0], l->dab->x0);
        EXPECT_EQ(l->bounds[3], l->dab->y1);
        EXPECT_EQ(l->layer_id, paint->id);
    }
    SV_EndStroke();
    links = Links();
    ASSERT_GE(links.size(), 2u);
    // Links() runs oldest first, so the end's two links are the last two, with the composite
    // queued ahead of the release.
    sv_link_t *composite = links[links.size() - 2], *release = links.back();
    EXPECT_EQ(composite->flags, 0x20c01);
    EXPECT_EQ(composite->row_kernel, SV_KernelStrokeTile);
    int32_t row_flags = -1;
    memcpy(&row_flags, composite->parameters, sizeof(row_flags));
    EXPECT_EQ(row_flags, 0);
    EXPECT_EQ(release->flags, 0x20f01);
    EXPECT_EQ(release->dab, nullptr);
    EXPECT_EQ(sv_tool_state.stroke, nullptr);
    // The stroke lives until its dab links are done, then is freed.
    EXPECT_EQ(br_strokes.first, s);
    Work();
    EXPECT_EQ(br_strokes.first, nullptr);
}

TEST_F(StrokeEngine, DropFlagAndAlphaLock) {
    // The paint goes down before the lock is set, so the dab at 50,50 falls on existing content.
    Paint(paint->id, 0, 0, 200, 200);
    Current(paint)->flags |= LAYER_ALPHA_LOCK;
    SV_BeginStroke(0, STROKE_DROP | STROKE_MARK_DIRTY, u"Brush", BLEND_MULTIPLY, 77);
    StrokeFirstPoint({50, 50, 1, 0, 0, 0, 0});
    std::vector<sv_link_t *> links = Links();
    ASSERT_FALSE(links.empty());
    EXPECT_EQ(links[0]->flags & 0x800, 0x800);  // alpha lock: existing content only
    size_t before = links.size();
    SV_EndStroke();
    links = Links();
    ASSERT_EQ(links.size(), before + 1);  // only the release link
    // The lowest bit, set in the release link of a stroke that is kept (0x20f01), is clear for a
    // dropped one.
    EXPECT_EQ(links.back()->flags, 0x20f00);
}

TEST_F(StrokeEngine, MirroredSmudgeStrokeGetsBuffersThatHoldItsDabs) {
    snapshot_t *S = sv_current_snapshot;
    brush->params.kind = BR_KIND_SMUDGE;
    brush->params.size = 100;
    S->symmetryShown = 1;
    S->symmetryPoint1[0] = 300;
    S->symmetryPoint1[1] = 0;
    S->symmetryPoint2[0] = 300;
    S->symmetryPoint2[1] = 500;
    SV_BeginStroke(0, 0, u"Smudge", BLEND_MULTIPLY, 77);
    stroke_t *s = sv_tool_state.stroke;
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->mirrored, 1);
    // The mirror line is x = 300, so its unit normal lies along x and may point either way, hence
    // fabsf. symmetry[2] is the line's offset along that normal: 300 or -300, matching the sign of
    // symmetry[0].
    EXPECT_FLOAT_EQ(fabsf(s->symmetry[0]), 1.0f);
    EXPECT_FLOAT_EQ(s->symmetry[0] * 300, s->symmetry[2]);
    const int32_t sides[7] = {126, 71, 43, 29, 22, 19, 17};
    // pickup[1] is the set made for the mirrored dabs. Each level halves the scale: the radius of
    // 50 needs a reach of 51 at level 0, 26 at level 1, 14 at level 2 and 2 at level 6.
    for (int i = 0; i < BR_PICKUP_LEVELS; i++) {
        ASSERT_NE(s->pickup[1][i], nullptr);
        EXPECT_EQ(s->pickup[1][i]->side, sides[i]);
        // A round dab of the stroke's size fits every level's buffer.
        EXPECT_GE(BR_PickupReach(s->pickup[1][i]), (int32_t)ceilf(50.0f / (1 << i)) + 1) << i;
    }
    // A line of zero length leaves mirroring off.
    StrokeFirstPoint({40, 40, 1, 0, 0, 0, 0});
    SV_EndStroke();
    Work();
    // The finished stroke replaced the snapshot, so S is fetched again before the line is edited.
    S = sv_current_snapshot;
    // Both points are now 300,0, which gives the line no direction to mirror across.
    S->symmetryPoint2[0] = 300;
    S->symmetryPoint2[1] = 0;
    SV_BeginStroke(0, 0, u"Smudge", BLEND_MULTIPLY, 77);
    ASSERT_NE(sv_tool_state.stroke, nullptr);
    EXPECT_EQ(sv_tool_state.stroke->mirrored, 0);
    EXPECT_EQ(sv_tool_state.stroke->pickup[1][0], nullptr);
}

TEST_F(StrokeEngine, PencilWalksALineOfSinglePixels) {
    SV_BeginChange(u"Pencil", nullptr, 0);
    sv_tool_state.pencil_active = 1;
    sv_tool_state.pencil_x = 0;
    sv_tool_state.pencil_y = 0;
    // The line rises one pixel over three: y is 0.33 at x = 1 and rounds to 0, then 0.67 at x = 2
    // and rounds to 1. The starting pixel is drawn too, which makes four links.
    SV_PencilTo(3, 1);
    std::vector<sv_link_t *> links = Links();
    std::vector<std::pair<int32_t, int32_t>> pixels;
    for (sv_link_t *l : links) {
        // The upper bounds are exclusive, so a single pixel has a width and height of 1.
        EXPECT_EQ(l->bounds[2] - l->bounds[0], 1);
        EXPECT_EQ(l->bounds[3] - l->bounds[1], 1);
        EXPECT_EQ(l->row_kernel, SV_KernelFillColor);
        int16_t colour[4];
        memcpy(colour, l->parameters, sizeof(colour));
        EXPECT_EQ(colour[0], 16384);
        EXPECT_EQ(colour[3], 0x4000);
        pixels.push_back({l->bounds[0], l->bounds[1]});
    }
    std::vector<std::pair<int32_t, int32_t>> expected = {{0, 0}, {1, 0}, {2, 1}, {3, 1}};
    EXPECT_EQ(pixels, expected);
    // The end point is stored as the start of the next segment.
    EXPECT_EQ(sv_tool_state.pencil_x, 3);
    EXPECT_EQ(sv_tool_state.pencil_y, 1);
    // With the pencil inactive, a move must queue nothing, so the link count stays as it was.
    sv_tool_state.pencil_active = 0;
    size_t count = Links().size();
    SV_PencilTo(10, 10);
    EXPECT_EQ(Links().size(), count);
}

}  // namespace
