// Perspective points, unpremultiplying picked colours and the Julia kernel.
#include <math.h>

#include <set>
#include <vector>

#include "brush/br_extern.h"
#include "server/sv_composite_point.h"
#include "server/sv_perspective.h"
#include "utilities/mem_heap.h"
#include "tests/common/test_env.h"
#include "tests/server/engine_fixture.h"
#include "utilities/print.h"
#include "win/win_mt_system.h"

// ---- a known composite ------------------------------------------------------
// Every sample of every depth has its own colour; depths can be made to wait.

static struct {
    std::set<int32_t> waiting_depths;
    std::vector<int16_t> tile;
    int32_t calls = 0;
    int32_t last_mode = -1;
    int32_t last_r[4] = {0, 0, 0, 0};
} composite;

static void KnownColour(int16_t out[4], int32_t gx, int32_t gy, int32_t depth) {
    out[3] = (int16_t)(0x2000 + depth);
    out[0] = (int16_t)((gx & 0xFF) * 8);
    out[1] = (int16_t)((gy & 0xFF) * 8);
    out[2] = (int16_t)(depth * 16);
}

sv_surface_t *SV_CompositeTile(sv_surface_t *out, snapshot_t *, int32_t mode, int32_t key, int32_t depth,
                               const int32_t *mins, const int32_t *maxs, int32_t) {
    composite.calls++;
    composite.last_mode = mode;
    composite.last_r[0] = mins[0];
    composite.last_r[1] = mins[1];
    composite.last_r[2] = maxs[0];
    composite.last_r[3] = maxs[1];
    if (composite.waiting_depths.count(depth)) {
        return nullptr;
    }
    int32_t node_mins[2], node_maxs[2];
    SV_NodeRect(node_mins, node_maxs, key, depth);
    int32_t level = SV_MAX_DEPTH - depth;
    composite.tile.assign(128 * SV_TILE_PITCH, 0);
    for (int32_t y = 0; y < 128; y++) {
        for (int32_t x = 0; x < 128; x++) {
            KnownColour(&composite.tile[y * SV_TILE_PITCH + 4 * x], (node_mins[0] >> level) + x,
                        (node_mins[1] >> level) + y, depth);
        }
    }
    *out = {composite.tile.data(), SV_TILE_PITCH, 4, 0, 0, 128, 128, nullptr};
    return out;
}

namespace {

uint64_t Pack(int32_t r, int32_t g, int32_t b, int32_t a) {
    return (uint64_t)(uint16_t)r | (uint64_t)(uint16_t)g << 16 | (uint64_t)(uint16_t)b << 32 |
           (uint64_t)(uint16_t)a << 48;
}

TEST(ToolsPick, Unpremultiply) {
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
        double zr = ((i + 0.5) - 0) * 4 / 8 - 2, zi = ((4 + 0.5) - 0) * 4 / 8 - 2;
        int n = 0;
        while (n < 160) {
            double r = zr * zr - zi * zi - 0.8;
            zi = 2 * zr * zi + 0.156;
            zr = r;
            if (zr * zr + zi * zi >= 4) {
                break;
            }
            n++;
        }
        int alpha = std::min((int)(n / 160.0 * 16384), 16384);
        EXPECT_EQ(row[4 * i + 3], alpha) << i;
        EXPECT_EQ(row[4 * i], 0);
        EXPECT_EQ(row[4 * i + 2], 0);
    }
    // The edges of the square escape at once; its centre stays in the set.
    EXPECT_LT(row[3], 2000);
    job.x = 3;
    job.width = 1;
    job.y = 3;
    p = {0, 0, 7, 7};
    SV_KernelJulia(&job, &p);
    EXPECT_EQ(row[3], 16384);
}

struct PickTest : EngineTest {
    int32_t top_id = 7;
    void SetUp() override {
        EngineTest::SetUp();
        composite.waiting_depths.clear();
        composite.calls = 0;
    }
    uint64_t Expected(int32_t px, int32_t py, int32_t depth) {
        int16_t c[4];
        int32_t level = SV_MAX_DEPTH - depth;
        KnownColour(c, px >> level, py >> level, depth);
        return Pack(c[0], c[1], c[2], c[3]);
    }
};

TEST_F(PickTest, PicksTheFinestReadyDepth) {
    struct Row {
        float x, y;
        std::set<int32_t> waiting;
        int32_t depth;  // the depth that answers, 0 for none
    } rows[] = {
        {10.2f, 20.9f, {}, 15},
        {-0.5f, -300.25f, {}, 15},
        {1000.0f, 77.0f, {15}, 14},
        {-1000.0f, 77.0f, {15, 14, 13}, 12},
        {5000.5f, -5000.5f, {15, 14, 13, 12, 11, 10}, 9},
        {3.0f, 3.0f, {15, 14, 13, 12, 11, 10, 9}, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.x << "," << r.y);
        composite.waiting_depths = r.waiting;
        composite.calls = 0;
        int32_t px = (int32_t)floorf(r.x), py = (int32_t)floorf(r.y);
        uint64_t want = r.depth ? Expected(px, py, r.depth) : 0;
        EXPECT_EQ(SV_SamplePoint(10000 + top_id, r.x, r.y), want);
        EXPECT_EQ(composite.last_mode, 10000 + top_id);
        // One request per depth tried, each for exactly one sample.
        EXPECT_EQ(composite.calls, r.depth ? 16 - r.depth : 7);
        EXPECT_EQ(composite.last_r[2] - composite.last_r[0], 1);
        EXPECT_EQ(composite.last_r[3] - composite.last_r[1], 1);
    }
}

TEST_F(PickTest, OutsideTheFrameOrCanvasIsClear) {
    sv_current_snapshot->frameSet = 1;
    sv_current_snapshot->frameMins[0] = sv_current_snapshot->frameMins[1] = 0;
    sv_current_snapshot->frameMaxs[0] = sv_current_snapshot->frameMaxs[1] = 100;
    EXPECT_EQ(SV_SamplePoint(0, 99.9f, 0), Expected(99, 0, 15));
    for (float x : {-0.1f, 100.0f, NAN, INFINITY, -1e12f}) {
        composite.calls = 0;
        EXPECT_EQ(SV_SamplePoint(0, x, 50), 0u) << x;
        EXPECT_EQ(composite.calls, 0);
    }
    sv_current_snapshot->frameSet = 0;
    EXPECT_EQ(SV_SamplePoint(0, 3e7f, 0), 0u);
    EXPECT_EQ(SV_SamplePoint(0, -2097152.0f, 0), Expected(-2097152, 0, 15));
}

struct PerspectiveTest : EngineTest {
    snapshot_t *S() { return sv_current_snapshot; }
    void SetUp() override {
        EngineTest::SetUp();
        win_scale_level = 0;
        sv.view_position[0] = 1000;
        sv.view_position[1] = 500;
        sv.view_zoom = -1;
    }
};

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
    win_scale_level = 3;  // 192 dpi doubles the spacing
    SV_CreatePerspective(1);
    EXPECT_NE(S(), s);
    EXPECT_FLOAT_EQ(S()->perspectivePoint1[0], 500);
    EXPECT_FLOAT_EQ(s->perspectivePoint1[0], 1);  // the older step is kept
    EXPECT_TRUE(CheckAll().empty());
}

TEST_F(PerspectiveTest, ThirdPointStaysBetweenTheFirstTwo) {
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
    SV_MovePerspectivePoint(1, 300, 90);
    EXPECT_EQ(S(), step);
    EXPECT_FLOAT_EQ(step->perspectivePoint1[1], 90);  // the horizon stays level
    EXPECT_FLOAT_EQ(step->perspectivePoint2[1], 90);

    step->perspectiveLock = 1;
    SV_MovePerspectivePoint(0, -5, -5);
    EXPECT_FLOAT_EQ(step->perspectivePoint1[0], 10);
    step->perspectiveLock = 0;

    Print_BeginCapture();
    EXPECT_EQ(SV_MovePerspectivePoint(3, 0, 0), ERR_UNEXPECTED_TOKEN);
    EXPECT_EQ(SV_MovePerspectivePoint(-1, 0, 0), ERR_UNEXPECTED_TOKEN);
    EXPECT_EQ(SV_MovePerspectivePoint(0, NAN, 0), ERR_UNEXPECTED_TOKEN);
    EXPECT_EQ(SV_MovePerspectivePoint(2, 0, INFINITY), ERR_UNEXPECTED_TOKEN);
    char *text = Print_EndCapture();
    EXPECT_STREQ(text, "Invalid perspective point\nInvalid perspective point\nInvalid perspective point\n"
                       "Invalid perspective point\n");
    Heap_LockedFree(text);
    EXPECT_FLOAT_EQ(step->perspectivePoint1[0], 10);
    EXPECT_TRUE(CheckAll().empty());
}

}  // namespace
