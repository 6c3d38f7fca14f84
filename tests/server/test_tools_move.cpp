// The gradient's temporary layer and the move tool: which steps they make
// and which work they queue.
#include <math.h>
#include <string.h>

#include "brush/sh_main.h"
#include "server/sv_local.h"
#include "tests/common/test_env.h"
#include "tests/server/engine_fixture.h"
#include "utilities/blend.h"
#include "utilities/mem_heap.h"
#include "utilities/print.h"
#include "utilities/mt_variable.h"

namespace {

// Each test starts with one selected layer above the background. It begins a gradient or a move,
// inspects the links queued on the current snapshot, and then runs them with Work() or
// SV_CalcLoop. A move goes through SV_MoveBegin, SV_MoveSetMode, any number of SV_MoveDelta calls,
// SV_MoveEnd and SV_MoveCommit; until the commit, further drags belong to the same history step.
struct MoveTest : EngineTest {
    snapshot_t *S() { return sv_current_snapshot; }
    // The layer's record in the first snapshot. Later steps have records of their own, so tests
    // look the layer up again with SV_GetLayerById(S(), top->id).
    layer_t *top = nullptr;

    // The base class must run first, since AddLayer needs a current snapshot.
    void SetUp() override {
        EngineTest::SetUp();
        top = AddLayer(S(), LAYER_VISIBLE | LAYER_SELECTED);
        // A bounded canvas keeps the gradients' work small.
        S()->frameSet = 1;
        S()->frameMins[0] = S()->frameMins[1] = -256;
        S()->frameMaxs[0] = S()->frameMaxs[1] = 256;
    }
    // Some tests stop in the middle of a drag, so an open move is closed before the engine goes
    // down. Others have committed already, so SV_MoveCommit must also accept having nothing open.
    void TearDown() override {
        SV_MoveCommit();
        EngineTest::TearDown();
    }

    // Paints a rectangle inside one tile and records it as the layer's
    // content, as the kernels would.
    void Content(int32_t layer_id, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
        Paint(layer_id, x0, y0, x1, y1);
        int32_t id = S()->layersById[layer_id]->root;
        int32_t key = SV_KeyFromPoint(x0, y0);
        // Walks down from the layer's root. Two bits of the key choose one of four children, the
        // lowest pair at depth 0, the next pair at depth 1 and so on. An id of 0 means that there
        // is no node.
        for (int32_t depth = 0; depth < SV_MAX_DEPTH && id != 0; depth++) {
            id = sv.toc[id].children[(key >> (2 * depth)) & 3];
        }
        // A fatal check in a helper leaves only the helper; the calling test goes on.
        ASSERT_NE(id, 0);
        int32_t mins[2], maxs[2];
        SV_NodeRect(mins, maxs, sv.toc[id].key, sv.toc[id].depth);
        // The box is relative to the tile's corner and stored in bytes, so the rectangle must lie
        // within one tile. In a tile with its corner at (0, 0), the rectangle 10, 20 to 40, 50 is
        // stored unchanged.
        uint8_t box[4] = {(uint8_t)(x0 - mins[0]), (uint8_t)(y0 - mins[1]), (uint8_t)(x1 - mins[0]),
                          (uint8_t)(y1 - mins[1])};
        memcpy(sv.toc[id].box, box, 4);
    }

    // Collects the links in list order, newest first. The next delta of a drag replaces the queued
    // work, so the pointers are good only until then and tests collect them again.
    std::vector<sv_link_t *> Links(snapshot_t *snapshot) {
        std::vector<sv_link_t *> links;
        for (sv_link_t *l = snapshot->workLinks.first; l != nullptr; l = l->next) {
            links.push_back(l);
        }
        return links;
    }

    // The length of the history chain; tests compare it before and after a drag to see how many
    // steps it made.
    int32_t Steps() { return (int32_t)Chain().size(); }

    // Level-0 bounds of the current selection in canvas pixels.
    std::vector<int32_t> SelectionBounds() {
        // Level-0 bounds count in quarter pixels, hence the division by 4. It truncates toward
        // zero, so the result is exact only for shapes on whole pixels, as used here.
        int32_t b[4];
        SH_GetLevelBounds(S()->selection, 0, b);
        return {b[0] / 4, b[1] / 4, b[2] / 4, b[3] / 4};
    }

    // Every step holds a reference on its selection.
    void ReleaseSelections() {
        for (auto &step : Chain()) {
            snapshot_t *snapshot = SV_GetSnapshot(step.first);
            if (snapshot != nullptr && snapshot->selection != nullptr) {
                SH_ReleaseShape(snapshot->selection);
                // Cleared so that the same reference cannot be released a second time through this
                // snapshot.
                snapshot->selection = nullptr;
            }
        }
    }
};

// ---- gradient ----------------------------------------------------------------

TEST_F(MoveTest, GradientDrawsOnAHiddenTemporaryLayerAboveTheTarget) {
    // Scales the gradient's colour and alpha, as the check of color_a below shows.
    MT_SetVariableFloat("fill_opacity", 0.5f);
    snapshot_t *before = S();
    int32_t layers = before->layerCount;
    const float color[3] = {1.0f, 0.5f, 0.0f};
    // Returns the id of the layer the gradient is meant for, not that of the temporary layer.
    int32_t target = SV_BeginGradient(BLEND_MULTIPLY, color);
    EXPECT_EQ(target, top->id);
    snapshot_t *s = S();
    ASSERT_NE(s, before);
    EXPECT_EQ(sv.toc[s->header.id].snap_flags & (SNAP_HIDDEN | SNAP_TEMP), SNAP_HIDDEN | SNAP_TEMP);
    ASSERT_EQ(s->layerCount, layers + 1);
    // Index 0 of layerOrder is the topmost layer, so the target has moved down to index 1.
    layer_t *temp = SV_GetLayerById(s, s->layerOrder[0]);
    layer_t *t = SV_GetLayerById(s, target);
    EXPECT_EQ(SV_LayerOrderIndex(t), 1);  // the temporary layer sits right above
    EXPECT_EQ(temp->flags & LAYER_TEMP_GRADIENT, LAYER_TEMP_GRADIENT);
    EXPECT_EQ(temp->flags & LAYER_SELECTED, 0);
    EXPECT_EQ(temp->group, t->group);
    EXPECT_EQ(temp->blend, BLEND_MULTIPLY);
    EXPECT_EQ(t->flags & LAYER_SELECTED, LAYER_SELECTED);
    EXPECT_EQ(before->layerCount, layers);  // the document itself is untouched

    EXPECT_EQ(SV_UpdateGradient(0, 0, 0, 100, 0), 0);
    EXPECT_EQ(SV_UpdateGradient(1, 10, 20, 13, 24), 0);  // replaces the first drawing
    std::vector<sv_link_t *> links = Links(s);
    ASSERT_EQ(links.size(), 1u);
    sv_link_t *link = links[0];
    EXPECT_EQ(link->layer_id, temp->id);
    EXPECT_EQ(link->row_kernel, SV_KernelRadialGradient);
    EXPECT_EQ(link->flags & SV_LINK_RADIAL, SV_LINK_RADIAL);
    // The second layer stays unused for this blend on an unlocked layer, in contrast to the
    // background and alpha-lock tests below.
    EXPECT_EQ(link->flags & SV_LINK_SECOND_LAYER, 0);
    EXPECT_FLOAT_EQ(link->radial[2], 6);  // |(3, 4)| + 1
    const sv_gradient_t *g = (const sv_gradient_t *)link->parameters;
    EXPECT_FLOAT_EQ(g->a[0], 10);
    EXPECT_FLOAT_EQ(g->b[1], 24);
    // The colour is premultiplied by the opacity of 0.5 in units of 16384: red 1.0 gives 8192,
    // green 0.5 gives 4096, and alpha is 8192. The far end is fully transparent, all zeros.
    int16_t a[4] = {8192, 4096, 0, 8192};
    EXPECT_EQ(memcmp(g->color_a, a, 8), 0);
    int16_t zero[4] = {0, 0, 0, 0};
    EXPECT_EQ(memcmp(g->color_b, zero, 8), 0);
    Work();
    EXPECT_TRUE(CheckAll().empty());

    // Rolling back leaves the document as it was.
    SV_Undo();
    EXPECT_EQ(S(), before);
    EXPECT_EQ(S()->layerCount, layers);
    EXPECT_TRUE(CheckAll().empty());
}

// The background is not erased to transparency. The eraser becomes a normal blend that paints
// clearColor, and the blue passed in is ignored.
TEST_F(MoveTest, GradientEraserOnBackgroundPaintsTheBackgroundColour) {
    MT_SetVariableFloat("fill_opacity", 1.0f);
    S()->clearColor[0] = 16384;
    S()->clearColor[1] = 8192;
    S()->clearColor[2] = 0;
    S()->clearColor[3] = 16384;
    Content(background->id, 0, 0, 32, 32);
    // The selection decides the target, so it moves from the top layer to the background before
    // the gradient begins.
    SV_GetLayerById(S(), top->id)->flags &= ~LAYER_SELECTED;
    SV_GetLayerById(S(), background->id)->flags |= LAYER_SELECTED;
    const float color[3] = {0, 0, 1};
    EXPECT_EQ(SV_BeginGradient(BLEND_ERASE, color), background->id);
    // One index less in layerOrder is the layer right above the target. Both lookups use S() again
    // because SV_BeginGradient made a new step current.
    layer_t *temp = SV_GetLayerById(S(), S()->layerOrder[SV_LayerOrderIndex(SV_GetLayerById(S(), background->id)) - 1]);
    EXPECT_EQ(temp->blend, BLEND_NORMAL);
    SV_UpdateGradient(0, 0, 0, 50, 50);
    std::vector<sv_link_t *> links = Links(S());
    ASSERT_EQ(links.size(), 1u);
    const sv_gradient_t *g = (const sv_gradient_t *)links[0]->parameters;
    int16_t a[4] = {16384, 8192, 0, 16384};
    EXPECT_EQ(memcmp(g->color_a, a, 8), 0);
    EXPECT_EQ(links[0]->flags & SV_LINK_SECOND_LAYER, SV_LINK_SECOND_LAYER);
    EXPECT_EQ(links[0]->second_layer, background->id);
    EXPECT_EQ(links[0]->row_kernel, SV_KernelLinearGradient);
}

// On an ordinary layer the eraser keeps its blend mode. The alpha lock shows up as a clipped
// temporary layer, and the link names the target as its second layer.
TEST_F(MoveTest, GradientOnALayerErasesAndRespectsAlphaLock) {
    Content(top->id, 0, 0, 32, 32);
    SV_GetLayerById(S(), top->id)->flags |= LAYER_ALPHA_LOCK;
    const float color[3] = {0, 1, 0};
    EXPECT_EQ(SV_BeginGradient(BLEND_ERASE, color), top->id);
    layer_t *temp = SV_GetLayerById(S(), S()->layerOrder[0]);
    EXPECT_EQ(temp->blend, BLEND_ERASE);
    EXPECT_EQ(temp->flags & LAYER_CLIPPED, LAYER_CLIPPED);
    SV_UpdateGradient(0, 0, 0, 50, 0);
    ASSERT_EQ(Links(S()).size(), 1u);
    EXPECT_EQ(Links(S())[0]->second_layer, top->id);
}

TEST_F(MoveTest, GradientRefusesBadInput) {
    const float nan_color[3] = {NAN, 0, 0};
    const float big[3] = {0, 2, 0};
    const float fine[3] = {0, 0, 0};
    snapshot_t *before = S();
    Print_BeginCapture();
    // On refusal the call returns 0 in place of a layer id and opens no step, so S() is still the
    // old snapshot.
    EXPECT_EQ(SV_BeginGradient(0, nan_color), 0);
    EXPECT_EQ(SV_BeginGradient(0, big), 0);
    EXPECT_EQ(SV_BeginGradient(16, fine), 0);
    EXPECT_EQ(SV_BeginGradient(-1, fine), 0);
    EXPECT_EQ(S(), before);
    // The coordinates are checked before the temporary layer is looked for: NaN is an error even
    // without one, while finite coordinates then return 0.
    EXPECT_EQ(SV_UpdateGradient(0, 0, 0, NAN, 0), ERR_UNEXPECTED_TOKEN);
    Heap_LockedFree(Print_EndCapture());
    // Without a temporary layer an update does nothing.
    EXPECT_EQ(SV_UpdateGradient(0, 0, 0, 1, 1), 0);
    EXPECT_TRUE(Links(S()).empty());
}

// ---- layer moves --------------------------------------------------------------

TEST_F(MoveTest, LayerMoveRebuildsFromTheStepBeforeWithTheWholeOffset) {
    sv.work_detail[0] = sv.work_detail[1] = 3;
    Content(top->id, 10, 20, 40, 50);
    int32_t steps = Steps();
    SV_MoveBegin();
    SV_MoveSetMode(100, 100, 0);
    // Deltas are pointer positions, not increments. Measured from the anchor (100, 100), the point
    // (103, 95) is an offset of (3, -5).
    EXPECT_EQ(SV_MoveDelta(103, 95, 0), 0);
    snapshot_t *s = S();
    EXPECT_EQ(Steps(), steps + 1);
    EXPECT_EQ(s->moveCount, 1);
    layer_t *moved = SV_GetLayerById(s, top->id);
    EXPECT_EQ(moved->move_source, top->id);
    // move_bounds keeps the content's box from before the move, 10, 20, 40, 50.
    EXPECT_EQ(moved->move_bounds[0], 10);
    EXPECT_EQ(moved->move_bounds[3], 50);
    std::vector<sv_link_t *> links = Links(s);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0]->offset[0], 3);
    EXPECT_EQ(links[0]->offset[1], -5);
    EXPECT_EQ(links[0]->source_layer, top->id);
    // The pixels are read from the step before, which still holds the unmoved layer. Each delta
    // can therefore be applied with the full offset, and repeated deltas do not copy already moved
    // pixels.
    EXPECT_EQ(links[0]->source_snapshot_id, sv.toc[s->header.id].prev);
    EXPECT_EQ(links[0]->row_kernel, SV_KernelCopyRow);
    EXPECT_EQ(links[0]->flags & (SV_LINK_SOURCE_OFFSET | SV_LINK_NO_FRAME), SV_LINK_SOURCE_OFFSET | SV_LINK_NO_FRAME);
    // The content box shifted by (3, -5): 10 + 3, 20 - 5, 40 + 3, 50 - 5.
    int32_t bounds[4] = {13, 15, 43, 45};
    EXPECT_EQ(memcmp(links[0]->bounds, bounds, sizeof(bounds)), 0);

    // One level finer than work_detail[0], but not below 0.
    EXPECT_EQ(sv.work_detail[1], sv.work_detail[0] > 0 ? sv.work_detail[0] - 1 : 0);
    EXPECT_EQ(sv.work_detail[2], 5);  // moved content is computed finely first

    // Further deltas of the drag stay in the step and replace the work.
    EXPECT_EQ(SV_MoveDelta(90, 80, SV_MOVE_AXIS), 0);  // (-10, -20): y is larger
    EXPECT_EQ(S(), s);
    links = Links(s);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0]->offset[0], 0);
    EXPECT_EQ(links[0]->offset[1], -20);
    SV_MoveEnd();
    // Ending the drag adds its offset to the step's total, where the next drag picks it up.
    EXPECT_EQ(s->moveOffset[1], -20);

    // A second drag in the same step adds to the offset so far.
    SV_MoveSetMode(0, 0, 0);
    SV_MoveDelta(-7, 2, 0);
    links = Links(s);
    // (0, -20) from the first drag plus (-7, 2) gives (-7, -18). There is still one link, as the
    // work is queued anew with the total.
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0]->offset[0], -7);
    EXPECT_EQ(links[0]->offset[1], -18);
    EXPECT_EQ(Steps(), steps + 1);
    Work();
    SV_MoveEnd();
    // Only the commit closes the step; without it the drag below would add to this one, and the
    // count would not reach steps + 2.
    SV_MoveCommit();
    EXPECT_TRUE(CheckAll().empty());

    // The next drag is a step of its own.
    SV_MoveBegin();
    SV_MoveSetMode(0, 0, 0);
    SV_MoveDelta(1, 1, 0);
    EXPECT_EQ(Steps(), steps + 2);
    Work();
    EXPECT_TRUE(CheckAll().empty());
}

// With SV_MOVE_COPY the duplicate goes on top, takes over the selection and is the layer that
// moves. Its move_source and its link both name the original, whose pixels it reads.
TEST_F(MoveTest, LayerMoveWithCopyMovesADuplicate) {
    Content(top->id, 0, 0, 8, 8);
    int32_t layers = S()->layerCount;
    SV_MoveBegin();
    SV_MoveSetMode(0, 0, SV_MOVE_COPY);
    SV_MoveDelta(-5, 7, 0);
    snapshot_t *s = S();
    ASSERT_EQ(s->layerCount, layers + 1);
    layer_t *copy = SV_GetLayerById(s, s->layerOrder[0]);
    layer_t *source = SV_GetLayerById(s, top->id);
    EXPECT_NE(copy->id, top->id);
    EXPECT_EQ(copy->flags & LAYER_SELECTED, LAYER_SELECTED);
    EXPECT_EQ(source->flags & LAYER_SELECTED, 0);
    EXPECT_EQ(copy->move_source, top->id);
    std::vector<sv_link_t *> links = Links(s);
    ASSERT_EQ(links.size(), 1u);  // the source layer stays where it is
    EXPECT_EQ(links[0]->layer_id, copy->id);
    EXPECT_EQ(links[0]->source_layer, top->id);
    EXPECT_EQ(links[0]->offset[0], -5);
    Work();
    EXPECT_TRUE(CheckAll().empty());
}

TEST_F(MoveTest, NudgeAndRefusals) {
    Content(top->id, 0, 0, 8, 8);
    // Starts at the finest level, where taking one off would give -1.
    sv.work_detail[0] = sv.work_detail[1] = 0;
    SV_MoveBegin();
    EXPECT_EQ(SV_MoveNudge(-1, 0, SV_MOVE_LARGE_STEP), 0);
    // SV_MOVE_LARGE_STEP multiplies the nudge by 10.
    EXPECT_EQ(S()->moveOffset[0], -10);
    EXPECT_EQ(sv.work_detail[1], 0);  // never below the finest detail
    ASSERT_EQ(Links(S()).size(), 1u);
    EXPECT_EQ(Links(S())[0]->offset[0], -10);
    // Nudges add up within the step. This one moves only y, yet its link must still carry the -10
    // in x, because the work is rebuilt from the unmoved pixels.
    EXPECT_EQ(SV_MoveNudge(0, 1, 0), 0);
    EXPECT_EQ(S()->moveOffset[1], 1);
    EXPECT_EQ(Links(S())[0]->offset[0], -10);
    EXPECT_EQ(Links(S())[0]->offset[1], 1);
    Print_BeginCapture();
    EXPECT_EQ(SV_MoveDelta(INT32_MAX, 0, 0), ERR_UNEXPECTED_TOKEN);
    EXPECT_EQ(SV_MoveNudge(INT32_MIN, 0, 0), ERR_UNEXPECTED_TOKEN);
    // The step is multiplied before use, so 1000000 asks for 10000000 pixels and is refused.
    EXPECT_EQ(SV_MoveNudge(1000000, 0, SV_MOVE_LARGE_STEP), ERR_UNEXPECTED_TOKEN);
    Heap_LockedFree(Print_EndCapture());
    Work();
    EXPECT_TRUE(CheckAll().empty());
}

// ---- selection moves ------------------------------------------------------------

TEST_F(MoveTest, SelectionMovesReplaceThePreviewInOneTransaction) {
    Content(top->id, 0, 0, 64, 64);
    // The snapshot holds this reference. Later steps hold their own, which is why the test ends
    // with ReleaseSelections.
    S()->selection = SH_RectShape(8, 8, 24, 24);
    int32_t steps = Steps();
    SV_MoveBegin();
    SV_MoveSetMode(0, 0, 0);
    SV_MoveDelta(10, -4, 0);
    snapshot_t *first = S();
    EXPECT_EQ(sv.toc[first->header.id].snap_flags & (SNAP_PREVIEW | SNAP_TRANSACTION), SNAP_PREVIEW | SNAP_TRANSACTION);
    // The rectangle 8..24 on both axes moved by (10, -4).
    EXPECT_EQ(SelectionBounds(), (std::vector<int32_t>{18, 4, 34, 20}));
    std::vector<sv_link_t *> links = Links(first);
    ASSERT_EQ(links.size(), 2u);  // newest first: the blend, then the clear
    // The clear is queued before the blend. The old place and the new one overlap here (x 8..24
    // and 18..34), so clearing last would wipe pixels that were just moved.
    EXPECT_EQ(links[1]->row_kernel, SV_KernelFillClear);
    EXPECT_EQ(links[1]->flags & (SV_LINK_SOURCE_SELECTION | SV_LINK_NO_GROW),
              SV_LINK_SOURCE_SELECTION | SV_LINK_NO_GROW);
    EXPECT_EQ(links[0]->row_kernel, SV_KernelBlendSource);
    EXPECT_EQ(links[0]->offset[0], 10);
    EXPECT_EQ(links[0]->offset[1], -4);
    EXPECT_EQ(links[0]->source_layer, top->id);
    const sv_blend_source_t *p = (const sv_blend_source_t *)links[0]->parameters;
    EXPECT_FLOAT_EQ(p->opacity, 1.0f);
    EXPECT_EQ(p->mode, BLEND_NORMAL);
    // The moved selection 18..34 x 4..20, within the moved content.
    int32_t bounds[4] = {18, 4, 34, 20};
    EXPECT_EQ(memcmp(links[0]->bounds, bounds, sizeof(bounds)), 0);

    // A second delta of the same drag replaces the preview.
    SV_MoveDelta(-3, -30, 0);
    // Read again, since the first preview has been replaced and its pointer must not be used any
    // more.
    snapshot_t *second = S();
    // Counted from the original rectangle, not from the first preview: 8 - 3 = 5 and 8 - 30 = -22.
    EXPECT_EQ(SelectionBounds(), (std::vector<int32_t>{5, -22, 21, -6}));
    EXPECT_EQ(Steps(), steps + 1);
    SV_MoveEnd();
    EXPECT_EQ(second->moveOffset[0], -3);
    // The next drag continues from there: total offset, still one step.
    SV_MoveSetMode(0, 0, 0);
    SV_MoveDelta(1, 40, 0);
    // The ended drag left (-3, -30); adding (1, 40) gives (-2, 10), so 8..24 becomes 6..22 in x
    // and 18..34 in y.
    EXPECT_EQ(SelectionBounds(), (std::vector<int32_t>{6, 18, 22, 34}));
    EXPECT_EQ(Steps(), steps + 1);
    Work();
    SV_MoveEnd();
    SV_MoveCommit();
    EXPECT_EQ(sv.toc[S()->header.id].snap_flags & SNAP_TRANSACTION, 0);
    EXPECT_TRUE(CheckAll().empty());
    ReleaseSelections();
}

TEST_F(MoveTest, SelectionCopyKeepsTheOldPixelsAndOutlineMovesOnlyTheShape) {
    Content(top->id, 0, 0, 64, 64);
    S()->selection = SH_RectShape(0, 0, 16, 16);
    SV_MoveBegin();
    SV_MoveSetMode(0, 0, SV_MOVE_COPY);
    SV_MoveDelta(-8, 0, 0);
    std::vector<sv_link_t *> links = Links(S());
    ASSERT_EQ(links.size(), 1u);  // no clearing of the old place
    EXPECT_EQ(links[0]->row_kernel, SV_KernelBlendSource);
    // The copy is blended at the moved rectangle, whose left edge is 0 - 8.
    EXPECT_EQ(links[0]->bounds[0], -8);
    Work();
    SV_MoveEnd();
    SV_MoveSetMode(0, 0, SV_MOVE_COPY | SV_MOVE_OUTLINE);
    SV_MoveDelta(5, 5, 0);
    // With SV_MOVE_OUTLINE the shape moves without any pixel work, even though the copy flag is
    // set as well.
    EXPECT_TRUE(Links(S()).empty());
    EXPECT_EQ(SelectionBounds()[0], -3);  // from where the copy left it
    SV_MoveCommit();
    EXPECT_TRUE(CheckAll().empty());
    ReleaseSelections();
}

}  // namespace

// ---- pixels through the calculation loop ----------------------------------------

namespace {

// Gives 1 to 8192 and never 0, so a painted pixel cannot be mistaken for a cleared one. The value
// depends on x and y, so a wrong shift shows: at (3, 5) it is 111 + 455 + 1 = 567.
int16_t Pattern(int32_t x, int32_t y) { return (int16_t)(((x * 37 + y * 91) & 8191) + 1); }

// Writes four channels per pixel with the alpha last. The colours are a half, a third and a
// quarter of the alpha, so none exceeds it, as premultiplied colour requires: 567 gives 283, 189,
// 141 and 567.
void PatternKernel(sv_row_job_t *job, void *) {
    for (int32_t i = 0; i < job->width; i++) {
        // job->x is the canvas position of the row's first pixel, so the pattern does not depend
        // on how the area is split into jobs.
        int16_t a = Pattern(job->x + i, job->y);
        int16_t *p = job->row + 4 * i;
        p[0] = (int16_t)(a / 2);
        p[1] = (int16_t)(a / 3);
        p[2] = (int16_t)(a / 4);
        p[3] = a;
    }
}

}  // namespace

TEST_F(MoveTest, LayerMovesShiftPixelsExactly) {
    const int32_t x0 = 3, y0 = 5, x1 = 90, y1 = 70;
    SV_BeginChange(u"Fill", nullptr, 0);
    sv_link_t *fill = SV_CreateLink(SV_GetLayerById(S(), top->id), 0, SV_LINK_NO_FRAME);
    int32_t rect[4] = {x0, y0, x1, y1};
    memcpy(fill->bounds, rect, sizeof(rect));
    fill->row_kernel = PatternKernel;
    SV_QueueLink(fill);
    // The fill must be computed before the moves, which read their pixels from this step.
    SV_CalcLoop(0);
    snapshot_t *filled = S();

    struct Row {
        // The offsets go in several directions and keep the content inside the canvas of
        // -256..256: 3 - 200 = -197 at the left, 90 + 130 = 220 at the right. The last row checks
        // that a move by nothing changes nothing.
        int32_t dx, dy;
    } rows[] = {{-37, 21}, {130, -7}, {-200, -150}, {0, 0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.dx << "," << r.dy);
        SV_MoveBegin();
        SV_MoveSetMode(10, 10, 0);
        ASSERT_EQ(SV_MoveDelta(10 + r.dx, 10 + r.dy, 0), 0);
        SV_CalcLoop(0);
        const layer_t *moved = SV_GetLayerById(S(), top->id);
        // Samples the area in strides to save time and starts two pixels outside, so that pixels
        // spilling over the left and top edges are noticed.
        for (int32_t y = y0 - 2; y < y1 + 2; y += 3) {
            for (int32_t x = x0 - 2; x < x1 + 2; x += 2) {
                bool inside = x >= x0 && x < x1 && y >= y0 && y < y1;
                int16_t a = inside ? Pattern(x, y) : 0;
                std::vector<int16_t> want = {(int16_t)(a / 2), (int16_t)(a / 3), (int16_t)(a / 4), a};
                ASSERT_EQ(LayerPixel(moved, x + r.dx, y + r.dy), want) << x << "," << y;
            }
        }
        SV_MoveEnd();
        SV_MoveCommit();
        // Each row starts from the filled step again, so the offsets do not add up.
        SV_Undo();
        ASSERT_EQ(S(), filled);  // undo gives the pixels back where they were
    }
    EXPECT_EQ(LayerPixel(SV_GetLayerById(S(), top->id), x0, y0)[3], Pattern(x0, y0));
}

TEST_F(MoveTest, SelectionMovesShiftPixelsExactly) {
    SV_BeginChange(u"Fill", nullptr, 0);
    sv_link_t *fill = SV_CreateLink(SV_GetLayerById(S(), top->id), 0, SV_LINK_NO_FRAME);
    int32_t rect[4] = {0, 0, 64, 64};
    memcpy(fill->bounds, rect, sizeof(rect));
    fill->row_kernel = PatternKernel;
    SV_QueueLink(fill);
    SV_CalcLoop(0);
    // Set after the fill is computed, so the pattern covers the whole 64 by 64 square and not just
    // the selection.
    S()->selection = SH_RectShape(8, 8, 24, 24);

    struct Row {
        // Each offset carries the sampled window clear of the painted square, for example 6 + 70 =
        // 76 in the copy row. The new place is therefore empty except for what the move puts
        // there.
        int32_t flags, dx, dy;
    } rows[] = {{0, 100, 0}, {0, -90, -70}, {SV_MOVE_COPY, 70, 5}};
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.flags << " " << r.dx << "," << r.dy);
        snapshot_t *before = S();
        SV_MoveBegin();
        SV_MoveSetMode(0, 0, r.flags);
        ASSERT_EQ(SV_MoveDelta(r.dx, r.dy, 0), 0);
        SV_CalcLoop(0);
        const layer_t *layer = SV_GetLayerById(S(), top->id);
        // The window reaches two pixels past the selection on each side, so unselected neighbours
        // are checked too: they stay at the old place and must not appear at the new one.
        for (int32_t y = 6; y < 26; y++) {
            for (int32_t x = 6; x < 26; x++) {
                bool selected = x >= 8 && x < 24 && y >= 8 && y < 24;
                int16_t a = Pattern(x, y);
                std::vector<int16_t> pattern = {(int16_t)(a / 2), (int16_t)(a / 3), (int16_t)(a / 4), a};
                std::vector<int16_t> clear = {0, 0, 0, 0};
                // The old place: cleared when moved, kept when copied.
                ASSERT_EQ(LayerPixel(layer, x, y), selected && r.flags == 0 ? clear : pattern) << x << "," << y;
                // The new place (outside the painted area) holds exactly the selected pixels.
                ASSERT_EQ(LayerPixel(layer, x + r.dx, y + r.dy), selected ? pattern : clear) << x << "," << y;
            }
        }
        SV_MoveEnd();
        SV_MoveCommit();
        SV_Undo();
        // Undo must return to the very snapshot the row began with, whose selection the next row
        // moves.
        ASSERT_EQ(S(), before);
    }
    EXPECT_TRUE(CheckAll().empty());
    ReleaseSelections();
}
