// A stroke begun while its brush's first tips are still being built (right
// after the program starts every brush is in that state): it waits for the
// built pieces instead of painting with the empty stand-ins, and a stroke
// begun on a brush whose built tip is being replaced keeps the old one.
#include <gtest/gtest.h>
#include <unistd.h>

#include "brush/br_alloc.h"
#include "brush/br_brush.h"
#include "brush/br_init.h"
#include "brush/br_jobs.h"
#include "brush/br_scan.h"
#include "brush/br_stamp.h"
#include "brush/br_stroke.h"
#include "brush/br_texture.h"
#include "tests/brush/brush_test_util.h"
#include "tests/brush/dab_harness.h"
#include "tests/brush/held_worker.h"
#include "utilities/blend.h"
#include "utilities/mem_heap.h"
#include "utilities/spin.h"

namespace {

const int32_t SIDE = 256;
const im_q14_t PAPER = {Q14_ONE, Q14_ONE, Q14_ONE, Q14_ONE};

// Pixels of the canvas the stroke darkened.
int32_t Painted(const harness_canvas_t &canvas) {
    int32_t n = 0;
    for (const im_q14_t &p : canvas.pixels) {
        n += p.r < Q14_ONE / 2;
    }
    return n;
}

// Live heap blocks made by one source file.
int64_t BlocksOf(const char *file) {
    int64_t bytes = 0, blocks = 0;
    Spin_Lock(&heap_lock);
    Free(Heap_Report(file, &bytes, &blocks));
    Spin_Unlock(&heap_lock);
    return blocks;
}

// Polls as a frame would, until the stroke has what it draws with.
bool WaitReady(stroke_t *stroke) {
    for (int i = 0; i < 20000; i++) {
        if (BR_IsStrokeReady(stroke)) {
            return true;
        }
        usleep(1000);
    }
    return false;
}

struct StrokeWait : ::testing::Test {
    held_worker_t held;
    brush_t *brush = nullptr;

    void SetUp() override {
        BR_InitTables();
        ASSERT_TRUE(HeldWorker_Hold(&held)) << "the worker never took the hold";
    }
    void TearDown() override {
        HeldWorker_Release(&held);
        if (brush) {
            BR_FreeBrush(brush);
        }
        BR_PurgeDabCache();
    }
    // A hard round brush of size 20 as brush creation leaves it: empty tips
    // and textures whose first jobs are queued behind the hold.
    brush_t *NewBrush(int32_t flags, float texture) {
        brush = BR_CreateBrush(~0u);
        brush->params.kind = BR_KIND_BUILDUP;
        brush->params.size = 20;
        brush->params.hardness = 1;
        brush->params.stage2_tip = 0.5f;
        brush->params.texture = texture;
        brush->params.flags |= flags;
        BR_InitTip(brush);
        if (flags & BRF_SECOND_STAGE) {
            brush->tip_b_job = BR_CreateTipJob(1.0f - brush->params.stage2_tip, 0, nullptr);
        }
        if (flags & BRF_JAGGED) {
            brush->deckle_job = BR_CreateTextureJob(&brush->params.deckle);
        }
        if ((flags & BRF_JAGGED) || texture > 0) {
            brush->grain_job = BR_CreateTextureJob(&brush->params.grain);
        }
        return brush;
    }
};

TEST_F(StrokeWait, StrokeBegunBeforeTheFirstTipsPaintsWithTheBuiltTips) {
    struct {
        int32_t flags;
        float texture;
        int32_t least_painted;
    } cases[] = {
        {0, 0, 176 * 16},  // a hard line 20 wide and 176 long
        {BRF_SECOND_STAGE, 0, 176 * 16},
        {0, 1, 176 * 4},  // grain takes paint away
        {BRF_JAGGED, 0, 176},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.flags);
        SCOPED_TRACE(c.texture);
        NewBrush(c.flags, c.texture);
        ASSERT_NE(brush->tip_a_job, nullptr);
        stroke_t *stroke = Harness_Begin(brush, BLEND_NORMAL);
        // The pieces are still the empty stand-ins: nothing may be drawn yet.
        EXPECT_FALSE(BR_IsStrokeReady(stroke));
        EXPECT_TRUE(stroke->tip_a->placeholder);

        HeldWorker_Release(&held);
        ASSERT_TRUE(WaitReady(stroke));
        EXPECT_EQ(stroke->tip_a, brush->tip_a);
        EXPECT_FALSE(stroke->tip_a->placeholder);
        if (c.flags & BRF_SECOND_STAGE) {
            EXPECT_EQ(stroke->tip_b, brush->tip_b);
            EXPECT_FALSE(stroke->tip_b->placeholder);
        }
        if (c.flags & BRF_JAGGED) {
            EXPECT_EQ(stroke->deckle, brush->deckle);
            EXPECT_FALSE(stroke->deckle->placeholder);
        }
        if ((c.flags & BRF_JAGGED) || c.texture > 0) {
            EXPECT_EQ(stroke->grain, brush->grain);
            EXPECT_FALSE(stroke->grain->placeholder);
        }

        harness_canvas_t canvas = Harness_Canvas(SIDE, SIDE, PAPER);
        std::vector<harness_sample_t> line;
        for (int i = 0; i <= 10; i++) {
            line.push_back({40.0f + 17.6f * i, 128, 1, 0, 0, 0, i / 10.0f});
        }
        Harness_Paint(stroke, &canvas, line);
        EXPECT_GT(Painted(canvas), c.least_painted);

        BR_FreeBrush(brush);
        brush = nullptr;
        ASSERT_TRUE(HeldWorker_Hold(&held));
    }
}

// Once a brush has built tips, a rebuild (a changed hardness) leaves the
// strokes begun meanwhile with the tip they took: they never wait.
TEST_F(StrokeWait, StrokeBegunDuringARebuildKeepsTheOldTip) {
    HeldWorker_Release(&held);
    NewBrush(0, 0);
    for (int i = 0; i < 20000 && !BR_PollTipA(brush); i++) {
        usleep(1000);
    }
    br_tip_t *built = brush->tip_a;
    ASSERT_FALSE(built->placeholder);
    ASSERT_TRUE(HeldWorker_Hold(&held));
    brush->params.hardness = 0.5f;
    BR_InitTip(brush);
    stroke_t *stroke = Harness_Begin(brush, BLEND_NORMAL);
    EXPECT_TRUE(BR_IsStrokeReady(stroke));
    EXPECT_EQ(stroke->tip_a, built);
    HeldWorker_Release(&held);
    for (int i = 0; i < 20000 && !BR_PollTipA(brush); i++) {
        usleep(1000);
    }
    EXPECT_NE(brush->tip_a, built);
    EXPECT_EQ(stroke->tip_a, built);
    EXPECT_EQ(built->released, 1);
    BR_FreeStroke(stroke);
}

// The brush goes while a stroke still waits on it: the stroke takes what
// the brush had last, paints with it and frees it with itself.
TEST_F(StrokeWait, BrushFreedWhileAStrokeWaitsLeavesTheStrokeWhole) {
    // A tip built first gives the worker the scratch buffers it keeps.
    HeldWorker_Release(&held);
    BR_FreeTip((br_tip_t *)BrushTest_WaitJob(BR_CreateTipJob(0, 0, nullptr)));
    ASSERT_TRUE(HeldWorker_Hold(&held));
    const char *files[] = {"br_stamp.cpp", "br_texture.cpp", "br_stroke.cpp"};
    int64_t before[3];
    for (int i = 0; i < 3; i++) {
        before[i] = BlocksOf(files[i]);
    }
    NewBrush(0, 0);
    stroke_t *stroke = Harness_Begin(brush, BLEND_NORMAL);
    ASSERT_FALSE(BR_IsStrokeReady(stroke));
    HeldWorker_Release(&held);
    BR_FreeBrush(brush);
    brush = nullptr;
    EXPECT_TRUE(BR_IsStrokeReady(stroke));
    EXPECT_EQ(stroke->brush, nullptr);
    EXPECT_FALSE(stroke->tip_a->placeholder);
    EXPECT_EQ(stroke->tip_a->released, 1);

    harness_canvas_t canvas = Harness_Canvas(SIDE, SIDE, PAPER);
    Harness_Paint(stroke, &canvas, {{60, 60, 1, 0, 0, 0, 0}, {200, 200, 1, 0, 0, 0, 1}});
    EXPECT_GT(Painted(canvas), 100);
    BR_PurgeDabCache();
    // The stroke, the tips and textures it held and the brush's are all gone.
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(BlocksOf(files[i]), before[i]) << files[i];
    }
}

}  // namespace
