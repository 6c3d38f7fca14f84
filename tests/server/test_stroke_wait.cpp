// A stroke painted through the engine while its brush's first tip is still
// being built, as right after the program starts: the undo step is there at
// once, the dabs wait in their queue without holding up the frame, and once
// the tip is in they paint the layer.
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include "brush/br_brush.h"
#include "brush/br_init.h"
#include "brush/br_jobs.h"
#include "brush/br_scan.h"
#include "server/sv_select_all.h"
#include "server/sv_stroke.h"
#include "tests/brush/held_worker.h"
#include "tests/server/engine_fixture.h"
#include "utilities/blend.h"
#include "utilities/color.h"
#include "utilities/im_pixel.h"

namespace {

bool QueuesEmpty(void) {
    for (int row = 0; row < SV_QUEUE_ROWS; row++) {
        if (sv.queues[row].popped != sv.queues[row].pushed) {
            return false;
        }
    }
    return true;
}

struct StrokeWaitEngine : EngineTest {
    held_worker_t held;
    brush_t *brush = nullptr;
    int32_t paint_id = 0;
    float colour[3];
    sv_tool_input_t input;

    void SetUp() override {
        EngineTest::SetUp();
        memcpy(colour, color_current, sizeof(colour));
        input = sv_tool_input;
        BR_InitTables();
        if (!job_initialised) {
            OS_InitJobs();
        }
        ASSERT_TRUE(HeldWorker_Hold(&held)) << "the worker never took the hold";
        memset(&br, 0, sizeof(br));
        brush = BR_CreateBrush(~0u);
        brush->params.kind = BR_KIND_BUILDUP;
        brush->params.size = 20;
        brush->params.hardness = 1;
        BR_InitTip(brush);
        br.active = brush;
        br.params = &brush->params;
        layer_t *paint = AddLayer(sv_current_snapshot, LAYER_VISIBLE);
        background->flags &= ~LAYER_SELECTED;
        paint->flags |= LAYER_SELECTED;
        paint_id = paint->id;
        color_current[0] = 0;
        color_current[1] = 0;
        color_current[2] = 0;  // black
        sv_tool_state = sv_tool_state_t();
        sv_stroke_layer = -1;
    }
    void TearDown() override {
        HeldWorker_Release(&held);
        if (sv_tool_state.stroke) {
            sv_tool_state.stroke_flags |= STROKE_DROP;
            SV_EndStroke();
        }
        CalculateAll();
        BR_FreeBrush(brush);
        memset(&br, 0, sizeof(br));
        BR_PurgeDabCache();
        memcpy(color_current, colour, sizeof(colour));
        sv_tool_input = input;
        EngineTest::TearDown();
    }
    // Engine frames until the queues are empty, as the frame loop runs them.
    bool CalculateAll() {
        for (int i = 0; i < 20000 && !QueuesEmpty(); i++) {
            SV_CalcLoop(0);
            if (!QueuesEmpty()) {
                usleep(1000);
            }
        }
        return QueuesEmpty();
    }
    int16_t Alpha(int32_t x, int32_t y) {
        return LayerPixel(SV_GetLayerById(sv_current_snapshot, paint_id), x, y)[3];
    }
};

TEST_F(StrokeWaitEngine, FirstStrokeWaitsForTheTipAndThenPaints) {
    ASSERT_NE(brush->tip_a_job, nullptr);
    SV_BeginStroke(0, 0, u"Brush", BLEND_NORMAL, 5);
    ASSERT_NE(sv_tool_state.stroke, nullptr);
    // The step is in the history at once, whatever the tip: Undo is offered.
    EXPECT_NE(SV_GetPrevSnapshot(sv_current_snapshot), nullptr);
    StrokeFirstPoint({60, 100, 1, 0, 0, 0, 0});
    for (int i = 1; i <= 10; i++) {
        StrokeAddPoint({60 + 14.0f * i, 100, 1, 0, 0, 0, 0.01f * i});
    }
    SV_EndStroke();

    // A frame while the tip is being built returns at once with the dabs
    // queued, none of them worked.
    int64_t worked = sv.work_done;
    SV_CalcLoop(0);
    EXPECT_FALSE(QueuesEmpty());
    EXPECT_EQ(sv.work_done, worked);
    EXPECT_NE(br_strokes.first, nullptr);

    HeldWorker_Release(&held);
    ASSERT_TRUE(CalculateAll());
    for (int32_t x : {70, 130, 190}) {
        EXPECT_GT(Alpha(x, 100), Q14_ONE * 9 / 10) << x;
    }
    EXPECT_EQ(Alpha(130, 140), 0);
    // Done with, the stroke is freed.
    EXPECT_EQ(br_strokes.first, nullptr);
}

}  // namespace
