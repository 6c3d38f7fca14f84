// Flood fill driven tile by tile as the image engine does, against a plain
// reference fill of the same pixels.
#include <gtest/gtest.h>

#include <random>

#include "tests/brush/shape_helpers.h"
#include "tests/common/test_env.h"

namespace {

const int16_t WHITE[4] = {0x4000, 0x4000, 0x4000, 0x4000};
const int16_t BLACK[4] = {0, 0, 0, 0x4000};
const int16_t CLEAR[4] = {0, 0, 0, 0};

struct FloodTest : ::testing::Test {
    void SetUp() override {
        TestEnv_Home();
        SH_InitSpanCache();
        levels_before = sh_level_count;
    }
    void TearDown() override {
        EXPECT_EQ(sh_current_flood, nullptr);
        EXPECT_EQ(sh_level_count, levels_before);
    }
    int32_t levels_before = 0;
};

// The 4-connected set of pixels from the seed whose colour passes the
// test, inside [0, w) x [0, h).
std::vector<uint8_t> ReferenceFill(const TestImage &image, int32_t sx, int32_t sy, int32_t mode, int32_t tolerance) {
    std::vector<uint8_t> mask((size_t)image.width * image.height, 0);
    std::vector<uint8_t> seen(mask.size(), 0);
    const int16_t *seed = image.Pixel(sx, sy);
    auto match = [&](const int16_t *p) {
        int channels[4] = {0, 1, 2, 3};
        int first = mode == 2 ? 3 : 0, last = mode == 1 ? 2 : 3;
        for (int c = first; c <= last; c++) {
            if (std::abs(p[channels[c]] - seed[channels[c]]) > tolerance) {
                return false;
            }
        }
        return true;
    };
    std::vector<std::pair<int32_t, int32_t>> stack = {{sx, sy}};
    seen[(size_t)sy * image.width + sx] = 1;
    while (!stack.empty()) {
        auto [x, y] = stack.back();
        stack.pop_back();
        if (!match(image.Pixel(x, y))) {
            continue;
        }
        mask[(size_t)y * image.width + x] = 1;
        const int32_t nx[4] = {x - 1, x + 1, x, x}, ny[4] = {y, y, y - 1, y + 1};
        for (int n = 0; n < 4; n++) {
            if (nx[n] >= 0 && ny[n] >= 0 && nx[n] < image.width && ny[n] < image.height &&
                !seen[(size_t)ny[n] * image.width + nx[n]]) {
                seen[(size_t)ny[n] * image.width + nx[n]] = 1;
                stack.push_back({nx[n], ny[n]});
            }
        }
    }
    return mask;
}

// Compares a shape's level-0 coverage with a mask pixel for pixel.
void ExpectShapeIsMask(const shape_t *shape, const TestImage &image, const std::vector<uint8_t> &mask) {
    ASSERT_NE(shape, nullptr);
    std::vector<int16_t> cov = Coverage(shape, 0, 0, 0, image.width, image.height);
    int32_t wrong = 0;
    for (size_t i = 0; i < mask.size(); i++) {
        wrong += cov[i] != (mask[i] ? 0x4000 : 0);
    }
    EXPECT_EQ(wrong, 0);
}

// A perfect maze of one-pixel corridors and walls from a randomised depth-
// first walk; cells at odd coordinates.
void MakeMaze(TestImage *image, int32_t size, uint32_t seed) {
    image->Create(size, size, BLACK);
    std::mt19937 random(seed);
    int32_t cells = (size - 1) / 2;
    std::vector<uint8_t> visited((size_t)cells * cells, 0);
    std::vector<std::pair<int32_t, int32_t>> stack = {{0, 0}};
    visited[0] = 1;
    image->Set(1, 1, WHITE);
    while (!stack.empty()) {
        auto [cx, cy] = stack.back();
        int32_t options[4], n = 0;
        const int32_t dx[4] = {-1, 1, 0, 0}, dy[4] = {0, 0, -1, 1};
        for (int d = 0; d < 4; d++) {
            int32_t x = cx + dx[d], y = cy + dy[d];
            if (x >= 0 && y >= 0 && x < cells && y < cells && !visited[(size_t)y * cells + x]) {
                options[n++] = d;
            }
        }
        if (n == 0) {
            stack.pop_back();
            continue;
        }
        int d = options[random() % n];
        int32_t x = cx + dx[d], y = cy + dy[d];
        visited[(size_t)y * cells + x] = 1;
        image->Set(2 * cx + 1 + dx[d], 2 * cy + 1 + dy[d], WHITE);
        image->Set(2 * x + 1, 2 * y + 1, WHITE);
        stack.push_back({x, y});
    }
    image->FindConstantTiles();
}

TEST_F(FloodTest, SeedOutsideTheBounds) {
    sh_current_flood = SH_CreateFlood(0, 0, 100, 100, WHITE, 0, 0, 0);
    EXPECT_EQ(SH_FloodTest(sh_current_flood, -1, 5), 0);
    EXPECT_EQ(SH_FloodTest(sh_current_flood, 5, 100), 0);
    SH_FreeFlood();
    sh_current_flood = SH_CreateFlood(0, 0, 100, 100, WHITE, 0, 0, 1);
    EXPECT_EQ(SH_FloodTest(sh_current_flood, -1, 5), 1);
    EXPECT_EQ(sh_current_flood->pending_count, 0);
    int32_t tx, ty;
    EXPECT_EQ(SH_FloodNextTile(sh_current_flood, &tx, &ty), 0);
    // The same pixel twice is queued once.
    EXPECT_EQ(SH_FloodTest(sh_current_flood, 130, 5), 1);  // outside the bounds too
    EXPECT_EQ(SH_FloodTest(sh_current_flood, 50, 60), 1);
    EXPECT_EQ(SH_FloodTest(sh_current_flood, 50, 60), 1);
    EXPECT_EQ(sh_current_flood->pending_count, 1);
    ASSERT_EQ(SH_FloodNextTile(sh_current_flood, &tx, &ty), 1);
    EXPECT_EQ(tx, 0);
    EXPECT_EQ(ty, 0);
    // Nothing filled gives no shape.
    EXPECT_EQ(SH_ShapeFromFlood(), nullptr);
    SH_FreeFlood();
}

TEST_F(FloodTest, ColourModesAndTolerance) {
    TestImage image;
    image.Create(256, 256, WHITE);
    const int16_t near_white[4] = {0x4000, 0x3FFF, 0x4000, 0x4000};
    const int16_t faint[4] = {0x4000, 0x4000, 0x4000, 0x3FF0};
    const int16_t red[4] = {0x4000, 0, 0, 0x4000};
    for (int32_t i = 0; i < 256; i++) {
        image.Set(i, 100, near_white);  // a line one step off in green
        image.Set(100, i, i % 2 ? faint : red);  // faint alpha and red alternate
    }
    image.FindConstantTiles();
    struct Case {
        const char *name;
        int32_t mode, tolerance;
    } cases[] = {
        {"exact", 0, 0}, {"one step", 0, 1}, {"colour only", 1, 0}, {"alpha only", 2, 0}, {"everything", 7, 0},
        {"wide", 0, 0x4000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int result;
        shape_t *shape = RunFlood(image, 0, 0, 256, 256, 10, 10, c.mode, c.tolerance, 1, &result);
        EXPECT_EQ(result, 1);
        std::vector<uint8_t> mask =
            c.mode > 2 ? std::vector<uint8_t>(256 * 256, 1) : ReferenceFill(image, 10, 10, c.mode, c.tolerance);
        ExpectShapeIsMask(shape, image, mask);
        SH_ReleaseShape(shape);
    }
    // Tolerance 0 stops at the line; alpha only crosses the red pixels.
    int result;
    shape_t *exact = RunFlood(image, 0, 0, 256, 256, 10, 10, 0, 0, 1, &result);
    EXPECT_EQ(CoverageSum(Coverage(exact, 0, 0, 0, 256, 256)), 100LL * 100 * 0x4000);
    SH_ReleaseShape(exact);
    shape_t *alpha = RunFlood(image, 0, 0, 256, 256, 10, 10, 2, 0, 1, &result);
    EXPECT_EQ(SH_TestSpan(alpha, 0, 100, 11, 1), -1);  // faint alpha
    EXPECT_EQ(SH_TestSpan(alpha, 0, 100, 10, 1), 1);   // red, alpha alike
    EXPECT_EQ(SH_TestSpan(alpha, 0, 101, 10, 1), 1);   // and through it
    SH_ReleaseShape(alpha);
}

TEST_F(FloodTest, ConstantTilesFillAndSpreadAcrossWholeEdges) {
    // All white but one black pixel in an ordinary tile: the fill starts
    // there and must reach every constant tile around it, exactly to the
    // bounds, which are not tile aligned.
    TestImage image;
    image.Create(512, 512, WHITE);
    image.Set(200, 200, BLACK);
    image.FindConstantTiles();
    int result;
    int32_t steps = 0;
    shape_t *shape = RunFlood(image, 3, 5, 500, 450, 190, 190, 0, 0, 1, &result, &steps);
    ASSERT_EQ(result, 1);
    ASSERT_NE(shape, nullptr);
    EXPECT_EQ(CoverageSum(Coverage(shape, 0, 0, 0, 512, 512)), (497LL * 445 - 1) * 0x4000);
    EXPECT_EQ(SH_TestSpan(shape, 0, 200, 200, 1), -1);
    EXPECT_EQ(SH_TestSpan(shape, 0, 3, 5, 497), 1);
    EXPECT_EQ(SH_TestSpan(shape, 0, 2, 5, 1), -1);
    EXPECT_LT(steps, 16 * 4);  // each tile a few times at most
    SH_ReleaseShape(shape);

    // An empty bounded document: exactly the bounds, a plain rectangle.
    image.Create(1024, 1024, CLEAR);
    shape = RunFlood(image, 0, 0, 1000, 700, 500, 300, 0, 0, 1, &result);
    ASSERT_NE(shape, nullptr);
    EXPECT_EQ(shape->plain_rect, 1);
    EXPECT_EQ(shape->levels[2]->x0, 0);
    EXPECT_EQ(shape->levels[2]->x1, 1000);
    EXPECT_EQ(shape->levels[2]->end, 700);
    SH_ReleaseShape(shape);
}

TEST_F(FloodTest, WholeTilesSpreadInEveryDirection) {
    // A strip of four constant tiles one tile wide or high: the fill can
    // only travel along the strip, through each tile's border visits.
    TestImage image;
    image.Create(512, 512, WHITE);
    struct Case {
        const char *name;
        int32_t x0, y0, x1, y1, sx, sy;
    } cases[] = {
        {"upward", 128, 0, 256, 512, 130, 500},
        {"downward", 128, 0, 256, 512, 130, 5},
        {"leftward", 0, 256, 512, 384, 500, 300},
        {"rightward", 0, 256, 512, 384, 5, 300},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int result;
        shape_t *shape = RunFlood(image, c.x0, c.y0, c.x1, c.y1, c.sx, c.sy, 0, 0, 1, &result);
        ASSERT_NE(shape, nullptr);
        EXPECT_EQ(CoverageSum(Coverage(shape, 0, 0, 0, 512, 512)), 4LL * 128 * 128 * 0x4000);
        SH_ReleaseShape(shape);
    }
}

TEST_F(FloodTest, LeaksOnAnUnboundedCanvas) {
    // A closed black ring on a transparent layer; the bounds are the
    // content grown by one pixel, outside rule 0.
    TestImage image;
    image.Create(256, 256, CLEAR);
    for (int32_t i = 50; i < 150; i++) {
        image.Set(i, 50, BLACK), image.Set(i, 149, BLACK), image.Set(50, i, BLACK), image.Set(149, i, BLACK);
    }
    image.FindConstantTiles();
    int result;
    shape_t *shape = RunFlood(image, 49, 49, 151, 151, 20, 20, 0, 0, 0, &result);
    EXPECT_EQ(result, 0);  // the seed is outside the bounds
    EXPECT_EQ(shape, nullptr);
    shape = RunFlood(image, 49, 49, 151, 151, 49, 49, 0, 0, 0, &result);
    EXPECT_EQ(result, 0);  // the margin reaches the bounds' edge
    EXPECT_EQ(shape, nullptr);
    shape = RunFlood(image, 49, 49, 151, 151, 100, 100, 0, 0, 0, &result);
    EXPECT_EQ(result, 1);  // inside the ring nothing leaks
    EXPECT_EQ(CoverageSum(Coverage(shape, 0, 0, 0, 256, 256)), 98LL * 98 * 0x4000);
    SH_ReleaseShape(shape);
}

TEST_F(FloodTest, MagicWandOnAMaze) {
    TestImage image;
    MakeMaze(&image, 640, 7);
    int result;
    int32_t steps = 0;
    shape_t *shape = RunFlood(image, 0, 0, 640, 640, 1, 1, 0, 0, 1, &result, &steps);
    ASSERT_EQ(result, 1);
    std::vector<uint8_t> mask = ReferenceFill(image, 1, 1, 0, 0);
    ExpectShapeIsMask(shape, image, mask);
    SH_ReleaseShape(shape);
    // A wall pixel as seed selects the walls.
    shape = RunFlood(image, 0, 0, 640, 640, 0, 0, 0, 0, 1, &result);
    ExpectShapeIsMask(shape, image, ReferenceFill(image, 0, 0, 0, 0));
    SH_ReleaseShape(shape);
}

TEST_F(FloodTest, NoisyImageWithTolerance) {
    TestImage image;
    image.Create(384, 384, WHITE);
    std::mt19937 random(3);
    for (int32_t y = 0; y < 384; y++) {
        for (int32_t x = 0; x < 384; x++) {
            int16_t v = (int16_t)(random() % 0x4001);
            const int16_t p[4] = {v, v, v, 0x4000};
            image.Set(x, y, p);
        }
    }
    image.FindConstantTiles();
    int result;
    shape_t *shape = RunFlood(image, 0, 0, 384, 384, 190, 190, 1, 0x2400, 1, &result);
    ASSERT_EQ(result, 1);
    ExpectShapeIsMask(shape, image, ReferenceFill(image, 190, 190, 1, 0x2400));
    SH_ReleaseShape(shape);
}

// Marking a pixel sets its visited bit once, in the bit tile of its own
// 128-pixel square, made on first use; a marked pixel is no longer news to
// the flood test, which then queues nothing for it.
TEST_F(FloodTest, MarkingAPixelSetsItsBitOnceInItsOwnTile) {
    flood_t *flood = SH_CreateFlood(-256, -256, 256, 256, WHITE, 0, 0, 0);
    EXPECT_EQ(SH_FloodMark(flood, 5, 5), 1);
    EXPECT_EQ(SH_FloodMark(flood, 5, 5), 0);
    EXPECT_EQ(SH_FloodMark(flood, 6, 5), 1);
    EXPECT_EQ(SH_FloodMark(flood, -1, -129), 1);
    EXPECT_EQ(flood->pending_count, 0);
    int32_t tiles = 0;
    for (flood_bits_t *t = flood->all_tiles; t != nullptr; t = t->all_next) {
        tiles++;
        int32_t set = 0;
        for (uint8_t byte : t->bits) {
            set += __builtin_popcount(byte);
        }
        if (t->tx == 0 && t->ty == 0) {
            EXPECT_EQ(set, 2);
            EXPECT_EQ(t->bits[5 * 16], (1 << 5) | (1 << 6));
        } else {
            EXPECT_EQ(t->tx, -1);
            EXPECT_EQ(t->ty, -2);
            EXPECT_EQ(set, 1);
            EXPECT_EQ(t->bits[127 * 16 + 15], 1 << 7);  // pixel (127, 127) of its tile
        }
    }
    EXPECT_EQ(tiles, 2);
    EXPECT_EQ(SH_FloodTest(flood, 5, 5), 1);
    EXPECT_EQ(flood->pending_count, 0);
    EXPECT_EQ(SH_FloodTest(flood, 7, 5), 1);
    EXPECT_EQ(flood->pending_count, 1);
    EXPECT_EQ(SH_FloodMark(flood, 7, 5), 0);
    sh_current_flood = flood;
    SH_FreeFlood();
}

// A block of mask bytes becomes one pair of crossings per run and row:
// any nonzero byte is inside, and a run that reaches the block's right edge
// closes there.
TEST_F(FloodTest, MaskRowsBecomeOneCrossingPairPerRun) {
    std::vector<uint8_t> mask(128 * 128, 0);
    for (int i = 2; i <= 4; i++) {
        mask[0 * 128 + i] = 1;
    }
    for (int i = 120; i < 128; i++) {
        mask[1 * 128 + i] = 7;
    }
    mask[3 * 128 + 0] = 1;
    mask[3 * 128 + 2] = 255;
    mask[3 * 128 + 3] = 1;
    for (int i = 0; i < 128; i++) {
        mask[127 * 128 + i] = 1;
    }
    shape_level_t *level = SH_CreateLevel(-10, 300, 200, 300 + 128);
    SH_AddMaskRows(level, -5, 300, mask.data());
    std::string dump = DumpLevel(level);
    auto line = [&](int32_t row) {
        std::string head = std::to_string(row) + ":";
        size_t at = dump.find("\n" + head);
        return at == std::string::npos ? std::string("missing") : dump.substr(at + 1, dump.find('\n', at + 1) - at - 1);
    };
    EXPECT_EQ(dump.substr(0, dump.find('\n')), "300: -3/+1 0/-1");
    EXPECT_EQ(line(301), "301: 115/+1 123/-1");
    EXPECT_EQ(line(302), "302:");
    EXPECT_EQ(line(303), "303: -5/+1 -4/-1 -3/+1 -1/-1");
    EXPECT_EQ(line(427), "427: -5/+1 123/-1");
    int32_t crossings = 0;
    for (int32_t row = level->first; row < level->end; row++) {
        for (const shape_edge_t *e = SH_Row(level, row); e != nullptr; e = e->next) {
            crossings++;
        }
    }
    EXPECT_EQ(crossings, 2 + 2 + 4 + 2);
    SH_FreeLevel(level);
}

}  // namespace
