// The built-in presets painted through the stand-in engine: golden strokes
// at a fixed seed (the arithmetic is integer, so they compare exactly),
// smudging, mirrored strokes, the eraser, the cache on a steady stroke, the
// brush slots and the console commands.
//
// CORVELLA_BRUSH_GOLDEN=<folder> writes one PNG per preset there and prints
// the table again; look at the pictures before recording it.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "brush/br_extern.h"
#include "brush/br_init.h"
#include "brush/br_jobs.h"
#include "brush/br_scan.h"
#include "brush/br_smudge.h"
#include "brush/br_tile.h"
#include "corvella/frame/win_brush.h"
#include "corvella/render/r_public.h"
#include "tests/brush/brush_test_util.h"
#include "tests/brush/dab_harness.h"
#include "tests/common/test_env.h"
#include "utilities/blend.h"
#include "utilities/command.h"
#include "utilities/hash.h"
#include "utilities/mem_heap.h"
#include "utilities/print.h"
#include "utilities/spin.h"
#include "utilities/stringz.h"
#include "utilities/mt_variable.h"

namespace {

const int32_t W = 384, H = 256;
const im_q14_t WHITE = {Q14_ONE, Q14_ONE, Q14_ONE, Q14_ONE};

struct probe_t {
    int32_t x, y;
    uint8_t r, a;
};

struct golden_t {
    const char *path;
    uint32_t crc;
    probe_t probes[3];
};

const golden_t golden[] = {
#include "tests/brush/preset_golden.inc"
};

const int32_t probe_points[3][2] = {{96, 128}, {192, 128}, {300, 80}};

brush_t *FindBrush(const char *path) {
    for (brush_t *b = br.first; b; b = b->next) {
        if (!strcmp(b->path, path)) {
            return b;
        }
    }
    return nullptr;
}

// The captured console text; the capture's buffer is the caller's to free.
std::string EndCapture(void) {
    char *text = Print_EndCapture();
    std::string out = text ? text : "";
    Mem_Free(text);
    return out;
}

int32_t BlendFor(const brush_t *b) { return b == br.eraser ? BLEND_ERASE : b->params.blend; }

// The paper a preset's golden stroke is painted on: white, and for the
// eraser and the smudge brush something to erase or smear.
harness_canvas_t StartCanvas(const brush_t *b) {
    return b == br.eraser || b == br.smudge ? Harness_Bars(W, H) : Harness_Canvas(W, H, WHITE);
}

struct Presets : PresetTest {
    // Paints the gesture with a preset over a canvas and returns the canvas.
    harness_canvas_t Paint(brush_t *b, harness_canvas_t canvas, int mirrored = 0) {
        stroke_t *s = Harness_Begin(b, BlendFor(b));
        if (mirrored) {
            s->mirrored = 1;
            s->symmetry[0] = 1;
            s->symmetry[1] = 0;
            s->symmetry[2] = W / 2.0f;
            if (s->tile_channels == 4) {
                for (int i = 0; i < BR_PICKUP_LEVELS; i++) {
                    s->pickup[1][i] = BR_CreatePickup(BR_PickupSide(s->params.size, i));
                }
            }
        }
        Harness_Paint(s, &canvas, Harness_Gesture(mirrored ? W / 2 : W, H, 60));
        return canvas;
    }
};

TEST_F(Presets, GoldenStrokes) {
    Harness_InitBrushes();
    const char *record = getenv("CORVELLA_BRUSH_GOLDEN");
    int index = 0;
    for (brush_t *b = br.first; b; b = b->next, index++) {
        SCOPED_TRACE(b->path);
        harness_canvas_t start = StartCanvas(b);
        harness_canvas_t c = Paint(b, start);
        std::vector<uint8_t> rgba = Harness_Rgba8(c);
        uint32_t crc = CRC32_Hash(rgba.data(), rgba.size());
        // The stroke changed the picture somewhere and only near the gesture.
        int64_t changed = 0;
        for (size_t i = 0; i < c.pixels.size(); i++) {
            changed += memcmp(&c.pixels[i], &start.pixels[i], sizeof(im_q14_t)) != 0;
        }
        EXPECT_GT(changed, 500);
        EXPECT_LT(changed, (int64_t)W * H / 2);
        if (record) {
            BrushTest_WritePng(std::string(record) + "/preset_" + std::to_string(index + 1) + ".png", W, H,
                               rgba.data());
            printf("    {\"%s\", 0x%08XU, {", b->path, crc);
            for (int k = 0; k < 3; k++) {
                const uint8_t *p = &rgba[4 * ((size_t)probe_points[k][1] * W + probe_points[k][0])];
                printf("{%d, %d, %u, %u}%s", probe_points[k][0], probe_points[k][1], p[0], p[3], k < 2 ? ", " : "");
            }
            printf("}},\n");
            continue;
        }
        ASSERT_LT(index, (int)(sizeof(golden) / sizeof(golden[0])));
        EXPECT_STREQ(golden[index].path, b->path);
        for (const probe_t &p : golden[index].probes) {
            const uint8_t *q = &rgba[4 * ((size_t)p.y * W + p.x)];
            EXPECT_EQ(q[0], p.r) << p.x << "," << p.y;
            EXPECT_EQ(q[3], p.a) << p.x << "," << p.y;
        }
        EXPECT_EQ(crc, golden[index].crc);
    }
}

TEST_F(Presets, SmudgeCarriesColourAlongTheStroke) {
    Harness_InitBrushes();
    brush_t *b = br.smudge;
    // Vertical stripes, 16 pixels black then 16 white; a horizontal stroke
    // drags black into the white stripes in the direction of travel.
    harness_canvas_t start = Harness_Canvas(W, H, WHITE);
    for (int32_t y = 0; y < H; y++) {
        for (int32_t x = 0; x < W; x++) {
            if ((x / 16) % 2 == 0) {
                start.pixels[(size_t)y * W + x] = {0, 0, 0, Q14_ONE};
            }
        }
    }
    harness_canvas_t c = start;
    stroke_t *s = Harness_Begin(b, 0);
    std::vector<harness_sample_t> line;
    for (int i = 0; i <= 40; i++) {
        line.push_back({60.0f + 6 * i, 128, 1, 0, 0, 0, i * 0.01f});
    }
    Harness_Paint(s, &c, line);
    // Pixels far from the stroke are untouched.
    for (int32_t x = 0; x < W; x++) {
        EXPECT_EQ(memcmp(&c.pixels[(size_t)20 * W + x], &start.pixels[(size_t)20 * W + x], sizeof(im_q14_t)), 0);
    }
    // On the path, the first white pixels after each black stripe darken
    // more than the last white pixels before the next black stripe.
    int darker = 0, stripes = 0;
    for (int32_t x0 = 112; x0 < 280; x0 += 32) {
        int32_t lead = c.pixels[(size_t)128 * W + x0 + 1].r;   // just after black
        int32_t trail = c.pixels[(size_t)128 * W + x0 + 14].r; // before the next black
        stripes++;
        darker += lead < trail;
        EXPECT_LT(lead, Q14_ONE);
    }
    EXPECT_EQ(darker, stripes);
    // Premultiplied pixels stay valid: no channel above alpha, alpha in range.
    for (const im_q14_t &p : c.pixels) {
        ASSERT_LE(p.r, p.a);
        ASSERT_GE(p.a, 0);
        ASSERT_LE(p.a, Q14_ONE);
    }
}

TEST_F(Presets, MirroredStrokeEqualsItsMirror) {
    Harness_InitBrushes();
    // Angles go to the nearest step on both sides of the line, so the halves
    // carry the same ink; positions are kept to 1/16 pixel, a step that is
    // not symmetric about the line, so pixels agree only up to it.
    struct {
        const char *path;
        double mean;  // per changed pixel, summed over four channels
        int32_t worst;
        double ink;  // relative difference of the halves' ink
    } cases[] = {{"/brush/calligraphy", Q14_ONE / 4.0, 4 * Q14_ONE, 0.01},
                 {"/brush/round-brush", Q14_ONE / 32.0, Q14_ONE / 2, 0.01},
                 {"/brush-smudge/", Q14_ONE / 32.0, Q14_ONE / 2, 0.01}};
    for (auto &cs : cases) {
        const char *path = cs.path;
        SCOPED_TRACE(path);
        brush_t *b = FindBrush(path);
        harness_canvas_t start = Harness_Canvas(W, H, WHITE);
        if (b == br.smudge) {
            for (int32_t y = 0; y < H; y++) {
                for (int32_t x = 0; x < W; x++) {
                    int32_t d = abs(2 * x + 1 - W);  // a pattern symmetric about the line
                    if ((d / 20) % 2) {
                        start.pixels[(size_t)y * W + x] = {0, 0, Q14_ONE, Q14_ONE};
                    }
                }
            }
        }
        ReportCatcher catcher;
        harness_canvas_t c = Paint(b, start, 1);
        EXPECT_TRUE(catcher.Take().empty());
        if (getenv("CORVELLA_BRUSH_GOLDEN")) {
            std::vector<uint8_t> rgba = Harness_Rgba8(c);
            BrushTest_WritePng(std::string(getenv("CORVELLA_BRUSH_GOLDEN")) + "/mirror_" + (path + 7) + ".png", W, H,
                               rgba.data());
        }
        int64_t total = 0, differing = 0, changed = 0, ink_left = 0, ink_right = 0;
        int32_t worst = 0;
        for (int32_t y = 0; y < H; y++) {
            for (int32_t x = 0; x < W / 2; x++) {
                const im_q14_t &p = c.pixels[(size_t)y * W + x];
                const im_q14_t &q = c.pixels[(size_t)y * W + W - 1 - x];
                int32_t d = abs(p.r - q.r) + abs(p.g - q.g) + abs(p.b - q.b) + abs(p.a - q.a);
                total += d;
                worst = d > worst ? d : worst;
                differing += d > 0;
                changed += memcmp(&p, &start.pixels[(size_t)y * W + x], sizeof(p)) != 0;
                ink_left += 3 * Q14_ONE - p.r - p.g - p.b;
                ink_right += 3 * Q14_ONE - q.r - q.g - q.b;
            }
        }
        EXPECT_NEAR((double)ink_left / ink_right, 1.0, cs.ink);
        EXPECT_GT(changed, 300);
        EXPECT_LE(worst, cs.worst);
        EXPECT_LT((double)total / changed, cs.mean);
    }
}

TEST_F(Presets, EraserStrokesNeverGrowContent) {
    Harness_InitBrushes();
    // Translucent, coloured content with holes; the eraser at several
    // opacities and with pressure must only ever take away.
    harness_canvas_t start = Harness_Canvas(W, H, {0, 0, 0, 0});
    for (int32_t y = 0; y < H; y++) {
        for (int32_t x = 0; x < W; x++) {
            int32_t a = ((x * 37 + y * 11) % 97) * Q14_ONE / 96;
            if ((x / 10 + y / 10) % 5 == 0) {
                a = 0;
            }
            start.pixels[(size_t)y * W + x] = {(int16_t)(a / 2), (int16_t)(a / 3), (int16_t)a, (int16_t)a};
        }
    }
    float opacities[] = {1.0f, 0.4f};
    for (float opacity : opacities) {
        br.eraser->params.opacity = opacity;
        harness_canvas_t c = Paint(br.eraser, start);
        int64_t lowered = 0;
        for (size_t i = 0; i < c.pixels.size(); i++) {
            const im_q14_t &p = c.pixels[i], &q = start.pixels[i];
            ASSERT_LE(p.a, q.a) << i;
            ASSERT_LE(p.r, q.r) << i;
            ASSERT_LE(p.g, q.g) << i;
            ASSERT_LE(p.b, q.b) << i;
            lowered += p.a < q.a;
        }
        EXPECT_GT(lowered, 500);
    }
}

TEST_F(Presets, CacheHitsOnAConstantSizeStroke) {
    Harness_InitBrushes();
    brush_t *b = FindBrush("/brush/round-brush");
    b->params.flags &= ~(uint32_t)(BRF_PRESSURE_SIZE | BRF_SUPERSAMPLE_60);
    BR_PurgeDabCache();
    br_dab_cache.hits = br_dab_cache.misses = 0;
    harness_canvas_t c = Harness_Canvas(W, H, WHITE);
    stroke_t *s = Harness_Begin(b, 0);
    std::vector<harness_sample_t> path;
    for (int i = 0; i < 200; i++) {
        float t = i / 199.0f;
        path.push_back({40 + 300 * t, 128 + 80 * sinf(t * 9.0f), 0.7f, 0, 0, 0, t});
    }
    Harness_Paint(s, &c, path);
    double lookups = (double)(br_dab_cache.hits + br_dab_cache.misses);
    ASSERT_GT(lookups, 1000);
    // Size 20 keeps positions to 1/8 pixel: 64 masks serve every dab.
    EXPECT_LE(br_dab_cache.count, 64);
    EXPECT_GT(br_dab_cache.hits / lookups, 0.9) << br_dab_cache.hits << " of " << lookups;
}

TEST_F(Presets, SlotsWithoutStoredSettings) {
    Harness_StartJobs();
    BR_Init();
    int count = 0;
    for (brush_t *b = br.first; b; b = b->next) {
        count++;
    }
    EXPECT_EQ(count, BR_PRESET_COUNT);
    EXPECT_STREQ(br.paint->path, "/brush/ink");
    EXPECT_EQ(br.active, br.paint);
    EXPECT_STREQ(br.eraser->path, "/brush-eraser/");
    EXPECT_STREQ(br.smudge->path, "/brush-smudge/");
    EXPECT_EQ(br.smudge->params.kind, BR_KIND_SMUDGE);
    EXPECT_EQ(br.smudge->params.size_curve, br_size_curve_smudge);
    EXPECT_EQ(FindBrush("/brush/marker")->params.blend, 13);
    EXPECT_NE(FindBrush("/brush/jagged-brush")->deckle_image, nullptr);
    EXPECT_STREQ(FindBrush("/brush/flat-brush")->tip_a_name, "cvl_tip_flat_brush.png");
    EXPECT_EQ(br.paint->name[0], u'I');
}

// The renderer's images are pictures of the brush, nothing it paints with: a
// program that hands the brush no images (the engine driver, benchmarks)
// gets brushes without pictures that paint the same pixels.
TEST_F(Presets, WithoutImagesBrushesPaintTheSameAndMakeNoPictures) {
    std::vector<uint8_t> painted[2];
    const br_extern_t connected = br_extern;
    for (int with_images = 1; with_images >= 0; with_images--) {
        SCOPED_TRACE(with_images);
        br_extern = with_images ? connected : br_extern_t{};
        Harness_StartJobs();
        BR_Init();
        brush_t *jagged = FindBrush("/brush/jagged-brush");
        EXPECT_EQ(jagged->deckle_image != nullptr, with_images);
        EXPECT_EQ(br.paint->spiral_small != nullptr, with_images);
        Harness_WaitJobs();  // finished textures are copied into the images there are
        BR_UpdatePreviews(br.paint);
        harness_canvas_t c = Paint(jagged, Harness_Canvas(W, H, WHITE));
        painted[with_images] = Harness_Rgba8(c);
        BR_Shutdown();
    }
    br_extern = connected;
    EXPECT_EQ(painted[0], painted[1]);
    EXPECT_NE(painted[0], Harness_Rgba8(Harness_Canvas(W, H, WHITE)));
}

// Images handed back through br_extern once the renderer has stopped: it
// freed them itself, so each is freed twice.
int images_freed_after_renderer;
int renderer_stopped;
void FreeImageWhileRendererRuns(r_image_t *image) {
    if (renderer_stopped) {
        images_freed_after_renderer++;
    } else {
        R_FreeImage(image);
    }
}

// The program's end stops the renderer before the engine, which paints with
// the brushes until it stops; the brushes, freed last, hand none of their
// pictures back to the renderer that took them all with it.
TEST_F(Presets, BrushesFreedAfterTheRendererStoppedHandNoPictureBack) {
    const br_extern_t connected = br_extern;
    br_extern.free_image = FreeImageWhileRendererRuns;
    images_freed_after_renderer = 0;
    renderer_stopped = 0;
    Harness_StartJobs();
    BR_Init();
    ASSERT_NE(br.paint->spiral_small, nullptr);
    Harness_WaitJobs();

    Win_DisconnectBrushEngine();
    R_Shutdown();
    renderer_stopped = 1;
    BR_Shutdown();
    EXPECT_EQ(br.first, nullptr);
    EXPECT_EQ(images_freed_after_renderer, 0);

    ASSERT_TRUE(R_Init(256, 256, nullptr));
    br_extern = connected;
}

// The golden table's checksum of a preset's stroke on its paper.
uint32_t GoldenCrc(const char *path) {
    for (const golden_t &g : golden) {
        if (!strcmp(g.path, path)) {
            return g.crc;
        }
    }
    ADD_FAILURE() << "no golden stroke for " << path;
    return 0;
}


// Whether the brush has every piece it paints with made (none a stand-in).
int Made(const brush_t *b) {
    int made = !b->tip_a->placeholder;
    if (BR_ExposesRow(b, "deckle_scale")) {
        made &= !b->deckle->placeholder;
    }
    if (BR_ExposesRow(b, "grain_scale")) {
        made &= !b->grain->placeholder;
    }
    return made;
}

// Start-up makes the tips and textures of the three slot brushes only (most
// presets are never picked in a session); every other preset is made when
// it is first needed and then paints its golden stroke bit for bit.
TEST_F(Presets, APresetIsMadeOnlyWhenFirstNeededAndPaintsAsBefore) {
    Harness_StartJobs();
    BR_Init();
    Harness_WaitJobs();
    // Only the brush in use has its pieces; not even the eraser's or the
    // smudge brush's are made before they are chosen.
    int made = 0;
    for (brush_t *b = br.first; b; b = b->next) {
        SCOPED_TRACE(b->path);
        EXPECT_EQ(Made(b), b == br.active);
        EXPECT_EQ(BR_IsBrushReady(b), b == br.active);
        EXPECT_TRUE(!b->tip_a_job && !b->tip_b_job && !b->deckle_job && !b->grain_job);
        made += Made(b);
    }
    EXPECT_EQ(made, 1);
    EXPECT_EQ(br.active, br.paint);
    // The start's tips are made once: their work buffers went back.
    EXPECT_EQ(BR_TipScratchBytes(), 0);

    // The roads by which a preset is first needed.
    struct {
        const char *path;
        const char *road;
    } cases[] = {{"/brush/pencil", "picked"},           {"/brush/flat-brush", "picked"},
                 {"/brush/marker", "put in a slot"},    {"/brush/jagged-brush", "painted with"},
                 {"/brush/round-brush", "painted with"}, {"/brush/air-brush", "picked"},
                 {"/brush/calligraphy", "put in a slot"}, {"/brush-eraser/", "chosen as the tool"},
                 {"/brush-smudge/", "painted with"}};
    for (auto &c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.road);
        brush_t *b = FindBrush(c.path);
        ASSERT_NE(b, nullptr);
        ASSERT_FALSE(Made(b));
        ASSERT_FALSE(BR_IsBrushReady(b));
        brush_t *paint = br.paint;
        if (!strcmp(c.road, "picked")) {
            BR_SelectBrush(b);
            EXPECT_TRUE(b->tip_a_job != nullptr || Made(b));
            Harness_WaitJobs();
        } else if (!strcmp(c.road, "put in a slot")) {
            br.paint = b;
            BR_UpdateJobs();
            br.paint = paint;
            Harness_WaitJobs();
        } else if (!strcmp(c.road, "chosen as the tool")) {
            br.active = b;
            br.params = &b->params;
            BR_UpdateJobs();
            EXPECT_TRUE(b->tip_a_job != nullptr || Made(b));
            Harness_WaitJobs();
        }
        harness_canvas_t canvas = Paint(b, StartCanvas(b));
        EXPECT_TRUE(Made(b));
        EXPECT_TRUE(BR_IsBrushReady(b));
        std::vector<uint8_t> rgba = Harness_Rgba8(canvas);
        EXPECT_EQ(CRC32_Hash(rgba.data(), rgba.size()), GoldenCrc(c.path));
        br.active = br.paint = paint;
        br.params = br.paint_params = &paint->params;
    }
    for (brush_t *b = br.first; b; b = b->next) {
        EXPECT_TRUE(Made(b)) << b->path;
    }
    EXPECT_EQ(BR_TipScratchBytes(), 0);

    // A tip remade while its value is dragged keeps the buffers for the next.
    br.paint->params.hardness = br.paint->params.hardness > 0.5f ? 0.25f : 0.75f;
    BR_UpdateJobs();
    Harness_WaitJobs();
    BR_UpdateJobs();
    EXPECT_GT(BR_TipScratchBytes(), 0);
}

// The first stroke after start comes before the paint brush's tip is in:
// it waits for it as the engine's frames poll, then paints the golden stroke.
TEST_F(Presets, TheFirstStrokeAfterStartWaitsForItsTipAndPaintsTheGoldenStroke) {
    Harness_StartJobs();
    BR_Init();
    stroke_t *s = Harness_Begin(br.paint, 0);
    for (int i = 0; i < 20000 && !BR_IsStrokeReady(s); i++) {
        usleep(1000);
    }
    ASSERT_TRUE(BR_IsStrokeReady(s));
    EXPECT_FALSE(s->tip_a->placeholder);
    harness_canvas_t c = Harness_Canvas(W, H, WHITE);
    Harness_Paint(s, &c, Harness_Gesture(W, H, 60));
    std::vector<uint8_t> rgba = Harness_Rgba8(c);
    EXPECT_EQ(CRC32_Hash(rgba.data(), rgba.size()), GoldenCrc(br.paint->path));
    Harness_WaitJobs();
}

// With the second stage on, a stroke's coverage is the first stage's times
// the second stage's, which the second tip draws. That tip starts as the
// empty stand-in like the first; left so, the whole stroke paints nothing.
// It must be built whether frames run between switching the stage on and
// the stroke or not, whatever the second tip's value, and for a preset not
// made yet. The stroke then paints where the brush alone paints, and most
// of it.
TEST_F(Presets, SecondStagePaintsWithItsBuiltTip) {
    struct {
        const char *path;
        float stage2_tip;
        int frames_first;
    } cases[] = {
        {"/brush/ink", 1, 1},  // the value the stand-in was made for
        {"/brush/ink", 1, 0},
        {"/brush/ink", 0.5f, 0},
        {"/brush/ink", 0.5f, 1},
        {"/brush/round-brush", 1, 0},  // not made before this stroke
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.path) + " stage2_tip " + std::to_string(c.stage2_tip) +
                     (c.frames_first ? " after frames" : " at once"));
        Harness_StartJobs();
        BR_Init();
        Harness_WaitJobs();
        brush_t *b = FindBrush(c.path);
        ASSERT_NE(b, nullptr);
        b->params.flags |= BRF_SECOND_STAGE;
        b->params.stage2_tip = c.stage2_tip;
        if (c.frames_first) {
            Harness_WaitJobs();
            EXPECT_FALSE(b->tip_b->placeholder);
        }
        stroke_t *s = Harness_Begin(b, 0);
        for (int i = 0; i < 20000 && !BR_IsStrokeReady(s); i++) {
            usleep(1000);
        }
        ASSERT_TRUE(BR_IsStrokeReady(s));
        EXPECT_FALSE(s->tip_a->placeholder);
        EXPECT_FALSE(s->tip_b->placeholder);
        EXPECT_EQ(s->tip_b->value, 1.0f - c.stage2_tip);
        const harness_canvas_t paper = Harness_Canvas(W, H, WHITE);
        harness_canvas_t both = paper;
        Harness_Paint(s, &both, Harness_Gesture(W, H, 60));

        b->params.flags &= ~(uint32_t)BRF_SECOND_STAGE;
        harness_canvas_t first = Paint(b, paper);
        int64_t painted_first = 0, painted_both = 0, outside = 0;
        for (size_t i = 0; i < paper.pixels.size(); i++) {
            int in_first = memcmp(&first.pixels[i], &paper.pixels[i], sizeof(im_q14_t)) != 0;
            int in_both = memcmp(&both.pixels[i], &paper.pixels[i], sizeof(im_q14_t)) != 0;
            painted_first += in_first;
            painted_both += in_both;
            outside += in_both && !in_first;
        }
        EXPECT_GT(painted_first, 500);
        EXPECT_GT(painted_both, painted_first / 2) << painted_both << " of " << painted_first;
        EXPECT_EQ(outside, 0);
        Harness_WaitJobs();
        BR_Shutdown();
    }
}

TEST_F(Presets, StoredPaintBrushIsFoundWithoutRegardToCase) {
    struct {
        const char *stored;
        const char *expected;
    } cases[] = {{"/BRUSH/Pencil", "/brush/pencil"}, {"/brush-eraser/", "/brush-eraser/"}, {"/brush/none", "/brush/ink"}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.stored);
        char16_t wide[64];
        Str_Utf8ToWide(wide, c.stored, 64);
        Spin_Lock(&settings_lock);
        MT_SetVariable("current_paint_brush", wide);
        Spin_Unlock(&settings_lock);
        BR_Shutdown();  // each start-up builds its own list
        Harness_StartJobs();
        BR_Init();
        EXPECT_STREQ(br.paint->path, c.expected);
        EXPECT_EQ(br.active, br.paint);
        // Saving stores the path back as it is spelt here.
        BR_SaveSettings();
        char16_t back[64];
        ASSERT_NE(MT_GetVariable("current_paint_brush", back, 64), nullptr);
        char narrow[64];
        Str_WideToNarrow(narrow, back, 64);
        EXPECT_STREQ(narrow, c.expected);
        Harness_WaitJobs();  // let the jobs finish before the next start-up
    }
}

// The periodic save writes a brush only once its parameters changed since
// it last wrote them: a value stored meanwhile under an unchanged brush's
// name stays as it is, and a changed brush writes its new value over it.
TEST_F(Presets, TheSaveWritesOnlyBrushesThatChanged) {
    Harness_StartJobs();
    BR_Init();
    brush_t *brush = br.paint;
    ASSERT_NE(brush, nullptr);
    int32_t row = 0;
    while (row < BR_PARAM_COUNT && !(brush->params.exposed & (1u << row))) {
        row++;
    }
    ASSERT_LT(row, BR_PARAM_COUNT);
    char name[BR_PATH_SIZE];
    BR_SettingName(name, brush, br_param_defs[row].name);
    BR_SaveSettings();
    auto store = [](const char *setting, const char16_t *value) {
        Spin_Lock(&settings_lock);
        MT_SetVariable(setting, value);
        Spin_Unlock(&settings_lock);
    };
    store(name, u"-1");
    store("current_paint_brush", u"/brush/elsewhere");
    BR_SaveSettings();
    EXPECT_EQ(MT_GetVariableFloat(name), -1.0f);
    char16_t current[256];
    ASSERT_NE(MT_GetVariable("current_paint_brush", current, 256), nullptr);
    EXPECT_EQ(std::u16string(current), u"/brush/elsewhere");
    float *field = BR_ParamField(&brush->params, row);
    *field = *field + 0.25f;
    BR_SaveSettings();
    EXPECT_EQ(MT_GetVariableFloat(name), *field);
    Harness_WaitJobs();
}

TEST_F(Presets, ConsoleCommands) {
    Harness_StartJobs();
    BR_Init();
    Print_BeginCapture();
    Cmd_Execute("brushCacheInfo");
    std::string out = EndCapture();
    EXPECT_EQ(out, "0 dabs is 0.0 MB\n");

    Print_BeginCapture();
    Cmd_Execute("brushCacheInfo -h");
    out = EndCapture();
    EXPECT_EQ(out, "NAME\n    brushCacheInfo -- Print brush cache statistics\nSYNOPSIS\n    brushCacheInfo\n");

    Harness_WaitJobs();
    harness_canvas_t c = Harness_Canvas(W, H, WHITE);
    Harness_Paint(Harness_Begin(br.paint, 0), &c, Harness_Gesture(W, H, 20));
    Print_BeginCapture();
    Cmd_Execute("brushCacheInfo");
    Cmd_Execute("brushList");
    out = EndCapture();
    EXPECT_NE(out.find(" hits ("), std::string::npos) << out;
    EXPECT_NE(out.find(" miss ("), std::string::npos) << out;
    EXPECT_NE(out.find("    /brush/ink ("), std::string::npos) << out;
    EXPECT_NE(out.find("10 brushes"), std::string::npos) << out;

    stroke_t *s = Harness_Begin(br.paint, 0);
    strcpy(s->name, "live");
    BrushTest_AddPoint(s, {10, 10, 1, 0, 0, 0, 0});
    Print_BeginCapture();
    Cmd_Execute("strokeList");
    Cmd_Execute("brushCachePurge");
    out = EndCapture();
    EXPECT_NE(out.find(", 0 tiles, live\n1 active strokes\n"), std::string::npos) << out;
    EXPECT_EQ(br_dab_cache.count, 0);
    BR_FreeStroke(s);
}

}  // namespace
