// Perspective points, unpremultiplying picked colours and the Julia kernel.
#include <math.h>

#include <set>
#include <vector>

#include "corvella/widgets/metric.h"
#include "server/sv_composite_point.h"
#include "server/sv_perspective.h"
#include "utilities/mem_heap.h"
#include "tests/common/test_env.h"
#include "tests/server/engine_fixture.h"
#include "utilities/print.h"
#include "utilities/mt_system.h"

namespace {

// Compares what the engine answers with values worked out by hand or by a second calculation in
// the test, at three levels: plain functions, picks from a painted layer, and edits of the
// perspective guide. Channels are 16 bits with 0x4000 as one, packed red lowest; the casts through
// uint16_t keep a negative channel from spilling its sign into the ones above it. The fixtures
// prepare a document first, and a change may replace sv_current_snapshot, so pointers taken before
// a change are read again or kept on purpose as the older step.
uint64_t Pack(int32_t r, int32_t g, int32_t b, int32_t a) {
    return (uint64_t)(uint16_t)r | (uint64_t)(uint16_t)g << 16 | (uint64_t)(uint16_t)b << 32 |
           (uint64_t)(uint16_t)a << 48;
}

TEST(ToolsPick, Unpremultiply) {
    // Each colour channel is multiplied by 0x4000 and divided by alpha: 0x1000 at alpha 0x3000
    // gives 0x1555. Full alpha leaves the colour as it is, and zero or negative alpha gives 0 for
    // the whole pixel instead of a division.
    struct Row {
        uint64_t in, out;
    } rows[] = {
        {Pack(0x2000, 0, 0, 0x2000), Pack(0x4000, 0, 0, 0x2000)},
        {Pack(0x1000, 0x800, 0x400, 0x4000), Pack(0x1000, 0x800, 0x400, 0x4000)},
        {Pack(100, 200, 300, 0), 0},
        {Pack(1, 2, 3, -5), 0},
        {Pack(1, 1, 0, 3), Pack(5461, 5461, 0, 3)},  // integer division truncates
        {Pack(0x1000, 0x1000, 0x1000, 0x3000), Pack(0x1555, 0x1555, 0x1555, 0x3000)},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(SV_Unpremultiply(r.in), r.out) << std::hex << r.in;
    }
}

TEST(ToolsPick, JuliaKernelRow) {
    int16_t row[4 * 8];
    for (int16_t &v : row) {
        // A value the kernel would not leave behind, so the zeros checked below prove that it
        // wrote those channels.
        v = 1234;
    }
    sv_julia_t p = {0, 0, 8, 8};
    sv_row_job_t job = {};
    job.row = row;
    job.width = 8;
    job.sample_size = 1;
    job.y = 4;  // through the middle of the set
    SV_KernelJulia(&job, &p);
    for (int i = 0; i < 8; i++) {
        // Pixel centres of the 8 x 8 square are mapped to -2..2 on both axes: column 0 lies at
        // -1.75, row 4 at 0.25.
        double zr = ((i + 0.5) - 0) * 4 / 8 - 2, zi = ((4 + 0.5) - 0) * 4 / 8 - 2;
        int n = 0;
        while (n < 160) {
            // The new real part waits in r because the imaginary part still needs the old zr.
            double r = zr * zr - zi * zi - 0.8;
            zi = 2 * zr * zi + 0.156;
            zr = r;
            if (zr * zr + zi * zi >= 4) {
                break;
            }
            n++;
        }
        // The steps survived, out of 160, become coverage: 16 steps give 1638 after truncation,
        // and all 160 give 16384, fully opaque.
        int alpha = std::min((int)(n / 160.0 * 16384), 16384);
        EXPECT_EQ(row[4 * i + 3], alpha) << i;
        EXPECT_EQ(row[4 * i], 0);
        EXPECT_EQ(row[4 * i + 2], 0);
    }
    // The edges of the square escape at once; its centre stays in the set.
    EXPECT_LT(row[3], 2000);
    // In a square of 7, the centre of pixel 3 is 3.5 * 4 / 7 - 2 = 0, exactly the origin. With x
    // at 3 the result is still expected in the first pixel of the row, so the buffer starts at
    // job.x, not at column 0.
    job.x = 3;
    job.width = 1;
    job.y = 3;
    p = {0, 0, 7, 7};
    SV_KernelJulia(&job, &p);
    EXPECT_EQ(row[3], 16384);
}

// Picks through the engine's compositor over a layer of known pixels.
struct PickTest : EngineTest {
    layer_t *top = nullptr;
    void SetUp() override {
        EngineTest::SetUp();
        top = AddLayer(sv_current_snapshot, LAYER_VISIBLE | LAYER_SELECTED);
        PaintPixels(top->id, -320, -320, 320, 320, PatternPixel);
        // Looked up again by id, so that top belongs to the snapshot that is current after the
        // painting.
        top = sv_current_snapshot->layersById[top->id];
    }
    static uint64_t Packed(const std::vector<int16_t> &p) { return Pack(p[0], p[1], p[2], p[3]); }
    // The layer's node that holds a canvas point at a depth.
    int32_t NodeAt(int32_t px, int32_t py, int32_t depth) {
        int32_t key = SV_KeyFromPoint(px, py), id = top->root;
        for (int32_t d = 0; d < depth && id != 0; d++) {
            // Two bits of the key choose the child at each level, lowest bits first: depth 2 uses
            // bits 0-1, then bits 2-3. A missing child ends the walk with 0.
            id = sv.toc[id].children[(key >> (2 * d)) & 3];
        }
        return id;
    }
};

TEST_F(PickTest, PicksTheFinestReadyDepth) {
    struct Row {
        float x, y;
        int32_t busy_to;  // depths 15 down to this one still have work; 16 for none
    } rows[] = {
        {10.2f, 20.9f, 16}, {-0.5f, -300.25f, 16}, {200.0f, 77.0f, 15},
        {-100.0f, 77.0f, 13}, {250.5f, -250.5f, 10}, {3.0f, 3.0f, 9},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.x << "," << r.y);
        // Rounded down before the cast, which alone would turn -0.5 into 0 instead of pixel -1.
        int32_t px = (int32_t)floorf(r.x), py = (int32_t)floorf(r.y);
        std::vector<int32_t> busy;
        for (int32_t depth = SV_MAX_DEPTH; depth >= r.busy_to; depth--) {
            busy.push_back(NodeAt(px, py, depth));
            ASSERT_NE(busy.back(), 0);
            // Pending work marks the node as not ready; the same count is taken back after the
            // pick so that the next row starts without it.
            sv.toc[busy.back()].work[1]++;
        }
        // The finest depth without work answers, with its own sample.
        int32_t depth = r.busy_to - 1 > SV_MAX_DEPTH ? SV_MAX_DEPTH : r.busy_to - 1;
        // Each depth above the finest halves the resolution. With busy_to 13 the answer comes from
        // depth 12, level 3, where x -100 becomes -13: the shift rounds down as floorf does.
        int32_t level = SV_MAX_DEPTH - depth;
        // Depth 9 is the coarsest that may answer; the last row leaves only depth 8 and expects 0.
        uint64_t want = depth >= 9 ? Packed(LayerPixel(top, px >> level, py >> level, depth)) : 0;
        if (depth == SV_MAX_DEPTH) {
            // At full resolution the expected value is also held against the painted pattern, so a
            // wrong LayerPixel cannot agree with a wrong pick.
            int16_t p[4];
            PatternPixel(px, py, p);
            EXPECT_EQ(want, Pack(p[0], p[1], p[2], p[3]));
        }
        // 10000 plus a layer's id picks from that layer alone; 0, as in the next test, picks from
        // the composite.
        EXPECT_EQ(SV_SamplePoint(10000 + top->id, r.x, r.y), want);
        for (int32_t id : busy) {
            sv.toc[id].work[1]--;
        }
    }
}

TEST_F(PickTest, PicksTheCompositeAndNothingOutsideTheFrame) {
    // Opaque pixels on top, the background colour where the layer is empty.
    snapshot_t *s = sv_current_snapshot;
    const int16_t paper[4] = {0x1000, 0x2000, 0x3000, 0x4000};
    memcpy(s->clearColor, paper, sizeof(paper));
    PaintPixels(top->id, 0, 0, 100, 100, [](int32_t x, int32_t y, int16_t *out) {
        PatternPixel(x, y, out);
        // Full alpha keeps the background from mixing into the pixel compared below.
        out[3] = 0x4000;
    });
    s = sv_current_snapshot;
    s->frameSet = 1;
    // The frame includes its minimum and excludes its maximum: 399.5 answers, 400 does not.
    s->frameMins[0] = s->frameMins[1] = 0;
    s->frameMaxs[0] = s->frameMaxs[1] = 400;
    int16_t p[4];
    PatternPixel(99, 0, p);
    EXPECT_EQ(SV_SamplePoint(0, 99.9f, 0), Pack(p[0], p[1], p[2], 0x4000));
    EXPECT_EQ(SV_SamplePoint(0, 399.5f, 399.5f), Pack(paper[0], paper[1], paper[2], paper[3]));
    // -0.1 would pass as pixel 0 if it were truncated towards zero. NaN, infinity and huge values
    // must give 0 as well.
    for (float x : {-0.1f, 400.0f, NAN, INFINITY, -1e12f}) {
        EXPECT_EQ(SV_SamplePoint(0, x, 50), 0u) << x;
    }
    s->frameSet = 0;
    // Without a frame the range still has limits: 3e7 gives 0, while -2097152, which is -2^21,
    // still answers with the background.
    EXPECT_EQ(SV_SamplePoint(0, 3e7f, 0), 0u);
    EXPECT_EQ(SV_SamplePoint(0, -2097152.0f, 0), Pack(paper[0], paper[1], paper[2], paper[3]));
}

struct PerspectiveTest : EngineTest {
    // Fetched on each call, since a change can make another snapshot current.
    snapshot_t *S() { return sv_current_snapshot; }
    void SetUp() override {
        EngineTest::SetUp();
        SV_SetInterfaceDpi(96);
        sv.view_position[0] = 1000;
        sv.view_position[1] = 500;
        sv.view_zoom = -1;
    }
};

TEST_F(PerspectiveTest, TheLineModesReadTheGuideAndPlaceItOnce) {
    const lm_document_t &doc = sv_line_mode_document;
    snapshot_t *s = S();
    s->perspectiveCount = 3;
    s->perspectivePoint3[0] = 7;
    sv.frame_clock = 777;
    float points[3][2];
    int32_t count = 0;
    ASSERT_EQ(doc.perspective(points, &count), 1);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(points[2][0], 7.0f);
    EXPECT_EQ(s->header.access_time, 777);  // used in this frame

    // Drawing puts the guide into the document once, the symmetry line only
    // while it shows.
    s->perspectiveSet = 0;
    // Marked clean before each call, so that the state afterwards shows whether that call changed
    // the document.
    SV_MarkClean(&s->header);
    doc.place_perspective();
    EXPECT_EQ(s->perspectiveSet, 1);
    EXPECT_EQ(s->header.state, BLOB_STATE_DIRTY);
    SV_MarkClean(&s->header);
    doc.place_perspective();
    EXPECT_EQ(s->header.state, BLOB_STATE_CLEAN);
    s->symmetryShown = 0;
    doc.place_symmetry();
    EXPECT_EQ(s->symmetrySet, 0);
    s->symmetryShown = 1;
    doc.place_symmetry();
    EXPECT_EQ(s->symmetrySet, 1);
    EXPECT_EQ(s->header.state, BLOB_STATE_DIRTY);

    // Without a document there is nothing to read or change.
    sv_current_snapshot = nullptr;
    EXPECT_EQ(doc.perspective(points, &count), 0);
    doc.place_perspective();
    doc.place_symmetry();
    // Put back so that the fixture's teardown finds its document again.
    sv_current_snapshot = s;
}

TEST_F(PerspectiveTest, CreatePlacesPointsAroundTheView) {
    SV_CreatePerspective(0);
    snapshot_t *s = S();
    EXPECT_EQ(s->perspectiveCount, 2);
    EXPECT_FLOAT_EQ(s->perspectivePoint1[0], 750);  // 5 x 100 x 2^-1
    EXPECT_FLOAT_EQ(s->perspectivePoint1[1], 500);
    EXPECT_FLOAT_EQ(s->perspectivePoint2[0], 1250);
    EXPECT_FLOAT_EQ(s->perspectivePoint3[0], 1000);
    EXPECT_FLOAT_EQ(s->perspectivePoint3[1], 1000);
    EXPECT_EQ(s->header.state, BLOB_STATE_DIRTY);

    // A placed guide stays unless a change is asked for.
    s->perspectiveSet = 1;
    s->perspectivePoint1[0] = 1;
    SV_CreatePerspective(0);
    EXPECT_EQ(S(), s);
    EXPECT_FLOAT_EQ(s->perspectivePoint1[0], 1);
    // Spacing becomes 5 x 200 x 2^-1 = 500, so the first point lands at 1000 - 500.
    SV_SetInterfaceDpi(192);  // doubles the spacing
    SV_CreatePerspective(1);
    EXPECT_NE(S(), s);
    EXPECT_FLOAT_EQ(S()->perspectivePoint1[0], 500);
    EXPECT_FLOAT_EQ(s->perspectivePoint1[0], 1);  // the older step is kept
    EXPECT_TRUE(CheckAll().empty());
}

TEST_F(PerspectiveTest, ThirdPointStaysBetweenTheFirstTwo) {
    // With the horizon setting on, the first two points would share one height and the slanted
    // line below could not be made.
    S()->perspectiveHorz = 0;
    struct Row {
        float p3[2];
        float expected[2];
    } rows[] = {
        {{50, 30}, {50, 30}},      // between: unchanged
        {{150, 30}, {100, 30}},    // past the right end: stops there, same distance
        {{-40, -20}, {0, -20}},    // past the left end
        {{100, 0}, {100, 0}},      // on the end
    };
    for (const Row &r : rows) {
        // The ends are set first because the third point is limited against them: only its
        // position along the line is clamped, its distance from the line stays.
        ASSERT_EQ(SV_MovePerspectivePoint(0, 0, 0), 0);
        ASSERT_EQ(SV_MovePerspectivePoint(1, 100, 0), 0);
        ASSERT_EQ(SV_MovePerspectivePoint(2, r.p3[0], r.p3[1]), 0);
        EXPECT_NEAR(S()->perspectivePoint3[0], r.expected[0], 1e-4) << r.p3[0] << "," << r.p3[1];
        EXPECT_NEAR(S()->perspectivePoint3[1], r.expected[1], 1e-4) << r.p3[0] << "," << r.p3[1];
    }
    EXPECT_EQ(S()->perspectiveSet, 1);

    // A slanted line: (0,0)-(30,40); a point beyond the far end, 5 off the line.
    SV_MovePerspectivePoint(1, 30, 40);
    float nx = -0.8f, ny = 0.6f;  // unit normal
    // (6, 8) lies 10 further along the line, whose length is 50, so 60 is cut back to 50. The
    // offset of 5 along the normal remains, giving (26, 43).
    SV_MovePerspectivePoint(2, 30 + 6 + 5 * nx, 40 + 8 + 5 * ny);
    EXPECT_NEAR(S()->perspectivePoint3[0], 30 + 5 * nx, 1e-3);
    EXPECT_NEAR(S()->perspectivePoint3[1], 40 + 5 * ny, 1e-3);
}

TEST_F(PerspectiveTest, MovesShareOneStepAndRespectLockAndHorizon) {
    S()->perspectiveHorz = 1;
    snapshot_t *before = S();
    SV_MovePerspectivePoint(0, 10, 20);
    snapshot_t *step = S();
    EXPECT_NE(step, before);
    // The second move edits the step the first one opened, and its height of 90 replaces the 20 of
    // the first point, whose x stays 10.
    SV_MovePerspectivePoint(1, 300, 90);
    EXPECT_EQ(S(), step);
    EXPECT_FLOAT_EQ(step->perspectivePoint1[1], 90);  // the horizon stays level
    EXPECT_FLOAT_EQ(step->perspectivePoint2[1], 90);

    step->perspectiveLock = 1;
    SV_MovePerspectivePoint(0, -5, -5);
    EXPECT_FLOAT_EQ(step->perspectivePoint1[0], 10);
    // Unlocked again, so that the calls below fail for their arguments and not for the lock.
    step->perspectiveLock = 0;

    Print_BeginCapture();
    EXPECT_EQ(SV_MovePerspectivePoint(3, 0, 0), ERR_UNEXPECTED_TOKEN);
    EXPECT_EQ(SV_MovePerspectivePoint(-1, 0, 0), ERR_UNEXPECTED_TOKEN);
    EXPECT_EQ(SV_MovePerspectivePoint(0, NAN, 0), ERR_UNEXPECTED_TOKEN);
    EXPECT_EQ(SV_MovePerspectivePoint(2, 0, INFINITY), ERR_UNEXPECTED_TOKEN);
    char *text = Print_EndCapture();
    EXPECT_STREQ(text, "Invalid perspective point\nInvalid perspective point\nInvalid perspective point\n"
                       "Invalid perspective point\n");
    // The captured text belongs to the caller and is freed here.
    Heap_LockedFree(text);
    EXPECT_FLOAT_EQ(step->perspectivePoint1[0], 10);
    EXPECT_TRUE(CheckAll().empty());
}

}  // namespace
