// Dabs, the dab cache, stroke tiles and the smudge pick-up, painted through
// a small stand-in for the image engine.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "brush/br_alloc.h"
#include "brush/br_init.h"
#include "brush/br_jobs.h"
#include "brush/br_scan.h"
#include "brush/br_smudge.h"
#include "brush/br_tile.h"
#include "tests/brush/brush_test_util.h"
#include "tests/brush/dab_harness.h"
#include "tests/common/test_env.h"
#include "utilities/blend.h"
#include "utilities/hash.h"

namespace {

// A brush with a finished round tip of the given hardness.
brush_t *RoundBrush(float hardness, int32_t kind) {
    brush_t *b = BR_CreateBrush(0xFFFFFFFF);
    b->params.hardness = hardness;
    b->params.kind = kind;
    br_tip_t *tip = (br_tip_t *)BrushTest_WaitJob(BR_CreateTipJob(1.0f - hardness, 0, ""));
    BR_FreeTip(b->tip_a);  // the placeholder; nothing holds it yet
    b->tip_a = tip;
    return b;
}

struct Dabs : ::testing::Test {
    void SetUp() override {
        TestEnv_Home();
        BR_InitTables();
    }
    // The brushes made here, the cache and the pools go, as at shut-down.
    void TearDown() override { BR_Shutdown(); }
};

TEST_F(Dabs, SizeLadderAndKeys) {
    EXPECT_EQ(BR_SizeIndex(0.1f), 0);
    EXPECT_EQ(BR_SizeIndex(0.25f), 0);
    EXPECT_EQ(BR_SizeIndex(8.0f), 31);
    EXPECT_EQ(br_tables.ladder[95], 40.0f);
    EXPECT_EQ(br_tables.ladder[191], 136.0f);
    EXPECT_EQ(br_tables.ladder[383], 520.0f);
    EXPECT_EQ(br_tables.ladder[511], 1032.0f);
    EXPECT_EQ(BR_SizeIndex(5000.0f), 511);
    // Level 6: a dab of 100 is 1.5625 pixels, index 5 (1.5) on both axes.
    int32_t tx, ty;
    dab_key_t k = BR_DabKey(10, 10, 100, 100, 0, 0, 0, 0, 1.0f / 64, &tx, &ty);
    EXPECT_EQ((k >> 18) & 511, 5u);
    EXPECT_EQ((k >> 27) & 511, 5u);
    // Big dabs a quarter pixel apart share the key; small ones do not.
    dab_key_t a = BR_DabKey(100.0f, 50, 300, 300, 0, 0, 0, 0, 1, &tx, &ty);
    dab_key_t b = BR_DabKey(100.25f, 50, 300, 300, 0, 0, 0, 0, 1, &tx, &ty);
    EXPECT_EQ(a, b);
    a = BR_DabKey(100.0f, 50, 10, 10, 0, 0, 0, 0, 1, &tx, &ty);
    b = BR_DabKey(100.25f, 50, 10, 10, 0, 0, 0, 0, 1, &tx, &ty);
    EXPECT_NE(a, b);
    // Negative positions floor: tile offsets and sub-pixels stay consistent.
    BR_DabKey(-0.5f, -3.25f, 4, 4, 0, 0, 0, 0, 1, &tx, &ty);
    EXPECT_EQ(tx, -1);
    EXPECT_EQ(ty, -4);
    // Mirror flag and ramp bytes land in their bits.
    k = BR_DabKey(0, 0, 4, 4, 0, 0.5f, 1.0f, DAB_MIRROR, 1, &tx, &ty);
    EXPECT_EQ((k >> 36) & 1, 1u);
    EXPECT_EQ((k >> 37) & 255, 127u);
    EXPECT_EQ((k >> 45) & 255, 255u);
    EXPECT_EQ(k >> 53, 0u);
}

// The size index is the largest ladder entry at or below the size: checked
// against a walk up the ladder at every entry, just either side of it, and
// between entries across the whole ladder and beyond.
TEST_F(Dabs, SizeIndexIsTheLargestEntryAtOrBelow) {
    auto Walk = [](float size) {
        int32_t found = 0;
        for (int32_t i = 0; i < BR_LADDER_SIZE; i++) {
            if (br_tables.ladder[i] <= size) {
                found = i;
            }
        }
        return found;
    };
    std::vector<float> sizes = {0.0f, -3.0f, 1e-30f, 1032.5f, 4096.0f, 3e38f, INFINITY, -INFINITY, NAN};
    for (int32_t i = 0; i < BR_LADDER_SIZE; i++) {
        float v = br_tables.ladder[i];
        sizes.insert(sizes.end(), {v, nextafterf(v, 0), nextafterf(v, INFINITY)});
    }
    for (float v = 0; v < 1100; v += 0.0371f) {
        sizes.push_back(v);
    }
    for (float v : sizes) {
        EXPECT_EQ(BR_SizeIndex(v), Walk(v)) << v;
    }
}

// Tile offsets and sub-pixel bits come from floor(16 x s) at every level,
// for positions either side of zero, on and off sixteenths, and far out
// (inside the clamp that keeps them in 32 bits).
TEST_F(Dabs, KeyPositionsFloorAtEveryLevel) {
    std::vector<float> xs = {0.0f, -0.0f, 1e-30f, -1e-30f, 1.0e6f, -1.0e6f, 4.99e6f, -4.99e6f};
    for (float x = -300.0f; x < 300.0f; x += 0.2471f) {
        xs.insert(xs.end(), {x, nextafterf(x, -INFINITY), nextafterf(x, INFINITY)});
    }
    for (int k = -64; k <= 64; k++) {
        float x = k / 16.0f;
        xs.insert(xs.end(), {x, nextafterf(x, -INFINITY), nextafterf(x, INFINITY)});
    }
    for (float x : xs) {
        for (int level = -1; level < BR_LEVELS - 1; level++) {
            float scale = ldexpf(1.0f, -level);
            int32_t tx, ty;
            dab_key_t k = BR_DabKey(x, -x, 4, 4, 0, 0, 0, 0, scale, &tx, &ty);
            int32_t sx = (int32_t)floorf(16 * x * scale), sy = (int32_t)floorf(16 * -x * scale);
            EXPECT_EQ(tx, sx >> 4) << x << " level " << level;
            EXPECT_EQ(ty, sy >> 4) << x << " level " << level;
            EXPECT_EQ(k & 15, (dab_key_t)(sx & 15)) << x << " level " << level;
            EXPECT_EQ((k >> 4) & 15, (dab_key_t)(sy & 15)) << x << " level " << level;
        }
    }
}

// The bucket is the standard CRC-32 of the tip's words and the key, byte by
// byte in little-endian order.
TEST_F(Dabs, CacheHashIsTheCrcOfTheWords) {
    const uint64_t words[][3] = {{0, 0, 0},
                                 {~0ull, ~0ull, ~0ull},
                                 {0x0123456789ABCDEFull, 0xFEDCBA9876543210ull, 0x001F2E3D4C5B6A79ull},
                                 {1, 1ull << 63, 0x8000},
                                 {0xDEADBEEF00000000ull, 0x00000000CAFEF00Dull, 0x1FFFFFFFFFFFFFull}};
    for (const auto &w : words) {
        uint8_t bytes[24];
        for (int k = 0; k < 24; k++) {
            bytes[k] = (uint8_t)(w[k / 8] >> (8 * (k % 8)));
        }
        EXPECT_EQ(BR_DabCacheHash(w[0], w[1], w[2]), CRC32_Hash(bytes, sizeof(bytes)) & 0x7FFF);
    }
}

// A dab mirrored about a vertical or horizontal line turns by the mirror
// angle (180 - a or -a) and flips; its key's angle is the mirror of the
// original's at every step size, so the two render as mirror images.
TEST_F(Dabs, MirroredAnglesQuantiseToMirrorImages) {
    int32_t tx, ty;
    for (float minor : {4.0f, 12.0f, 24.0f, 100.0f}) {
        int32_t step = minor < 8 ? 8 : (minor < 16 ? 4 : (minor < 32 ? 2 : 1));
        for (float a = 0.0f; a < 360.0f; a += 0.37f) {
            float steps = a * 1024.0f / 360.0f / (float)step;
            if (fabsf(steps - floorf(steps) - 0.5f) < 0.01f) {
                continue;  // a tie may go either way
            }
            auto Index = [&](float angle, int32_t flags) {
                return (int32_t)((BR_DabKey(0, 0, 100, minor, angle, 0, 0, flags, 1, &tx, &ty) >> 8) & 1023);
            };
            int32_t original = Index(a, 0);
            EXPECT_EQ(original % step, 0);
            EXPECT_EQ(Index(180.0f - a, DAB_MIRROR), (512 - original) & 1023) << minor << " " << a;
            EXPECT_EQ(Index(-a, DAB_MIRROR), (1024 - original) & 1023) << minor << " " << a;
        }
    }
}

TEST_F(Dabs, CacheSharesMasksAndRowsStayInsideTheDab) {
    brush_t *b = RoundBrush(0.8f, BR_KIND_MAX);
    stroke_t *s = BR_BeginStroke(b, &b->params, BR_KIND_MAX, 300, 1, 0, "t");
    int16_t black[3] = {0, 0, 0};
    dab_t *d1 = BR_AllocDab(s, 0, 400.0f, 400, 300, 300, 0, 1, 1, 1, 0, 1, 0, 0, black, 0, 0);
    dab_t *d2 = BR_AllocDab(s, 0, 400.25f, 400, 300, 300, 0, 1, 1, 1, 0, 1, 0, 0, black, 0, 0);
    EXPECT_EQ(s->dab_count, 2);
    EXPECT_EQ(d1->x0, 250);
    EXPECT_EQ(d1->x1, 551);
    dab_cache_entry_t *e1 = BR_CachedDab(d1, 0);
    dab_cache_entry_t *e2 = BR_CachedDab(d2, 0);
    EXPECT_EQ(e1, e2);
    EXPECT_EQ(br_dab_cache.hits, 1);
    EXPECT_EQ(br_dab_cache.misses, 1);
    // The mask spans the dab's diameter and no more.
    EXPECT_GE(e1->x1 - e1->x0 + 1, 296);
    EXPECT_LE(e1->x1 - e1->x0 + 1, 302);
    // A row's span outside the caller's columns gives nothing.
    EXPECT_EQ(BR_GetDabRow(e1, d1, 0, 400, 0, 100), nullptr);
    const int16_t *centre = BR_GetDabRow(e1, d1, 0, 400, 400, 400);
    ASSERT_NE(centre, nullptr);
    EXPECT_GT(*centre, 16000);
    // Entry size follows the accounting rule.
    int64_t pixels = 0;
    for (int r = 0; r <= e1->y1 - e1->y0; r++) {
        pixels += e1->row_last[r] - e1->row_first[r] + 1;
    }
    EXPECT_EQ(e1->size, 152 + 16 * (e1->y1 - e1->y0 + 1) + 2 * pixels);
    EXPECT_EQ(br_dab_cache.bytes, e1->size);
    BR_FreeStroke(s);
}

TEST_F(Dabs, ReplacedTipIsNotKeptByTheCache) {
    brush_t *b = RoundBrush(1.0f, BR_KIND_MAX);
    br_tip_t *old = b->tip_a;
    stroke_t *s = BR_BeginStroke(b, &b->params, BR_KIND_MAX, 40, 1, 0, "t");
    int16_t black[3] = {0, 0, 0};
    for (int i = 0; i < 20; i++) {
        dab_t *d = BR_AllocDab(s, 0, 100 + i * 3.3f, 100, 40 + i, 40 + i, 0, 1, 1, 1, 0, 1, 0, 0, black, 0, 0);
        BR_CachedDab(d, 0);
    }
    EXPECT_EQ(br_dab_cache.count, 20);
    EXPECT_EQ(old->use_count, 21);  // the stroke and twenty entries
    // The brush replaces its tip while the stroke is alive: the cache lets go
    // at once, the stroke keeps the tip until it ends.
    b->params.hardness = 0.5f;
    BR_UpdateJobs();
    ASSERT_NE(b->tip_a_job, nullptr);
    for (int i = 0; i < 20000 && !BR_PollTipA(b); i++) {
        usleep(1000);
    }
    ASSERT_NE(b->tip_a, old);
    EXPECT_EQ(old->released, 1);
    EXPECT_EQ(old->use_count, 1);
    for (dab_cache_entry_t *e = br_dab_cache.recent_first; e; e = e->recent_next) {
        EXPECT_NE(e->tip, old);
    }
    // Dabs the old stroke still makes are cached, and dropped with it.
    int64_t blocks = BrushTest_LiveBlocks();
    dab_t *d = BR_AllocDab(s, 0, 300, 100, 44, 44, 0, 1, 1, 1, 0, 1, 0, 0, black, 0, 0);
    BR_CachedDab(d, 0);
    EXPECT_EQ(old->use_count, 2);
    int64_t entries = br_dab_cache.count;
    BR_FreeStroke(s);
    EXPECT_EQ(br_dab_cache.count, entries - 1);  // the previews' entries stay
    EXPECT_LT(BrushTest_LiveBlocks(), blocks);   // the old tip is gone
}

// A new brush's tips are stand-ins made for the values it starts with, so
// comparing values alone never builds them. The frames build the first tip
// always and the second where the second stage paints with it; a brush
// without the second stage keeps the stand-in rather than build a tip
// nothing reads.
TEST_F(Dabs, FramesBuildTheTipsANewBrushPaintsWith) {
    for (uint32_t flags : {0u, (uint32_t)BRF_SECOND_STAGE}) {
        SCOPED_TRACE(flags);
        brush_t *b = BR_CreateBrush(0xFFFFFFFF);
        b->params.flags |= flags;
        ASSERT_TRUE(b->tip_a->placeholder);
        Harness_WaitJobs();
        EXPECT_FALSE(b->tip_a->placeholder);
        EXPECT_EQ(b->tip_a->value, 1.0f - b->params.hardness);
        EXPECT_EQ(b->tip_b->placeholder, !(flags & BRF_SECOND_STAGE));
        EXPECT_EQ(b->tip_b->value, 1.0f - b->params.stage2_tip);
        BR_FreeBrush(b);
    }
}

TEST_F(Dabs, BuildUpConvergesOnOpacityAndMaximumNeverLowers) {
    brush_t *b = RoundBrush(1.0f, BR_KIND_BUILDUP);
    b->params.opacity = 0.5f;
    stroke_t *s = BR_BeginStroke(b, &b->params, BR_KIND_BUILDUP, 30, 0.5f, 0, "t");
    int16_t black[3] = {0, 0, 0};
    int16_t last = 0;
    for (int i = 0; i < 40; i++) {
        dab_t *d = BR_AllocDab(s, 0, 64, 64, 30, 30, 0, 0.5f, 1, 1, 0, 1, 0, 0, black, 0, 0);
        BR_RenderDab(s, d, 256, 256);
        BR_FreeDab(d);
        stroke_tile_t *t = BR_FindStrokeTile(s, 0, 0);
        int16_t v = BR_GetTileRow(t, 64, 64, 1)[0];
        EXPECT_GE(v, last);
        EXPECT_LE(v, 0x2000);
        last = v;
    }
    EXPECT_GE(last, 0x2000 - 2);
    BR_FreeStroke(s);

    // Ink: a weaker dab over a strong one leaves the strong value.
    stroke_t *m = BR_BeginStroke(b, &b->params, BR_KIND_MAX, 30, 1, 0, "t");
    dab_t *d = BR_AllocDab(m, 0, 64, 64, 30, 30, 0, 1, 1, 1, 0, 1, 0, 0, black, 0, 0);
    BR_RenderDab(m, d, 256, 256);
    BR_FreeDab(d);
    stroke_tile_t *t = BR_FindStrokeTile(m, 0, 0);
    std::vector<int16_t> before(BR_GetTileRow(t, 0, 64, 128), BR_GetTileRow(t, 0, 64, 128) + 128);
    d = BR_AllocDab(m, 0, 70, 64, 30, 30, 0, 0.3f, 1, 1, 0, 1, 0, 0, black, 0, 0);
    BR_RenderDab(m, d, 256, 256);
    BR_FreeDab(d);
    const int16_t *after = BR_GetTileRow(t, 0, 64, 128);
    for (int x = 0; x < 128; x++) {
        EXPECT_GE(after[x], before[x]) << x;
    }
    BR_FreeStroke(m);
}

TEST_F(Dabs, SupersamplingByFlagAndSize) {
    brush_t *b = RoundBrush(1.0f, BR_KIND_MAX);
    b->params.flags = BRF_SUPERSAMPLE_40;
    b->params.roundness = 1;
    struct {
        float size;
        int children;
    } cases[] = {{10, 1}, {39, 1}, {50, 0}};
    for (auto &c : cases) {
        stroke_t *s = BR_BeginStroke(b, &b->params, BR_KIND_MAX, c.size, 1, 0, "t");
        stroke_tile_t *t = BR_CreateStrokeTile(s, 0, 128, 0, nullptr);
        EXPECT_EQ(t->children[0] != nullptr, c.children != 0) << c.size;
        if (t->children[0]) {
            EXPECT_EQ(t->children[3]->level, -1);
            EXPECT_EQ(t->children[3]->x0, 384);
            EXPECT_EQ(t->children[3]->y0, 128);
            EXPECT_EQ(t->children[3]->children[0], nullptr);
        }
        stroke_tile_t *t1 = BR_CreateStrokeTile(s, 1, 0, 0, nullptr);
        EXPECT_EQ(t1->children[0], nullptr);
        BR_FreeStroke(s);
    }
    // A supersampled dab reads back as the average of its children.
    stroke_t *s = BR_BeginStroke(b, &b->params, BR_KIND_MAX, 6, 1, 0, "t");
    int16_t black[3] = {0, 0, 0};
    dab_t *d = BR_AllocDab(s, 0, 64.3f, 64.6f, 6, 6, 0, 1, 1, 1, 0, 1, 0, 0, black, 0, 0);
    BR_RenderDab(s, d, 256, 256);
    BR_FreeDab(d);
    stroke_tile_t *t = BR_FindStrokeTile(s, 0, 0);
    const int16_t *row = BR_GetTileRow(t, 60, 64, 8);
    const int16_t *child = t->children[3]->buffer[0] + 0 * 128;  // rows 128.., columns 128..
    EXPECT_EQ(row[4], (child[0] + child[1] + child[128] + child[129]) >> 2);
    EXPECT_GT(row[4], 12000);
    EXPECT_EQ(row[0], 0);
    BR_FreeStroke(s);
}

TEST_F(Dabs, TileBuffersCycleThroughThePools) {
    BR_FreeTileBuffer(nullptr);
    int16_t *a = BR_AllocTileBuffer();
    a[5] = 77;
    BR_FreeTileBuffer(a);
    EXPECT_NE(br_pools.returned_coverage, nullptr);
    int16_t *b = BR_AllocTileBuffer();  // the returned one, zeroed at once
    EXPECT_EQ(b, a);
    EXPECT_EQ(b[5], 0);
    b[7] = 9;
    BR_FreeTileBuffer(b);
    int16_t *c = BR_AllocColourBuffer(0);
    c[3] = 5;
    BR_FreeTileBuffer(c);
    BR_ClearBrushTiles(Std_Milliseconds() + 1000);
    EXPECT_EQ(br_pools.returned_coverage, nullptr);
    EXPECT_EQ(br_pools.returned_colour, nullptr);
    int16_t *d = BR_AllocTileBuffer();
    EXPECT_EQ(d, a);
    EXPECT_EQ(d[7], 0);
    int16_t *e = BR_AllocColourBuffer(0);
    EXPECT_EQ(e, c);
    EXPECT_EQ(e[3], 0);
    BR_FreeTileBuffer(d);
    BR_FreeTileBuffer(e);
    // A block of another kind is a bug, reported, not pooled.
    ReportCatcher catcher;
    int16_t *f = BR_AllocTileBuffer();
    ((br_buffer_t *)f - 1)->kind = 2;
    BR_FreeTileBuffer(f);
    std::vector<std::string> reports = catcher.Take();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("Found a bug at br_alloc"), std::string::npos);
    ((br_buffer_t *)f - 1)->kind = 1;
    BR_FreeTileBuffer(f);
}

}  // namespace
