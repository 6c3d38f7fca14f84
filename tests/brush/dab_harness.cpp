/*
 * Paints strokes with the brush library alone and gives back the finished picture.
 * Harness_InitBrushes has to come first, so that the presets' tips and textures are ready;
 * Harness_Begin then opens a stroke, and Harness_Paint feeds it samples, renders the dabs into the
 * stroke's tiles, blends those onto the canvas and frees the stroke. PresetTest puts the flat
 * brush's picture in place before the test body runs and shuts the brushes down after it.
 */
#include "tests/brush/dab_harness.h"

#include <math.h>
#include <unistd.h>

#include "brush/br_init.h"
#include "brush/br_jobs.h"
#include "brush/br_tile.h"
#include "tests/brush/brush_test_util.h"
#include "tests/common/test_env.h"
#include "utilities/im_read.h"
#include "utilities/os_job.h"

harness_canvas_t Harness_Canvas(int32_t width, int32_t height, im_q14_t fill) {
    harness_canvas_t c;
    c.width = width;
    c.height = height;
    c.pixels.assign((size_t)width * height, fill);
    return c;
}

harness_canvas_t Harness_Bars(int32_t width, int32_t height) {
    harness_canvas_t c = Harness_Canvas(width, height, {Q14_ONE, Q14_ONE, Q14_ONE, Q14_ONE});
    for (int32_t y = 0; y < height; y++) {
        for (int32_t x = 0; x < width; x++) {
            // The pattern repeats every 72 pixels: columns 0 to 23 stay white, 24 to 47 are black
            // and 48 to 71 red.
            int bar = (x / 24) % 3;
            if (bar == 1) {
                c.pixels[(size_t)y * width + x] = {0, 0, 0, Q14_ONE};
            } else if (bar == 2) {
                c.pixels[(size_t)y * width + x] = {Q14_ONE, 0, 0, Q14_ONE};
            }
        }
    }
    return c;
}

void PresetTest::SetUp() {
    home = TestEnv_Home();
    char buffer[4096];
    // The old directory is noted before the chdir below, so that TearDown can return to it.
    cwd = getcwd(buffer, sizeof(buffer)) ? buffer : ".";
    Harness_WriteFlatTip(home);
    ASSERT_EQ(chdir(home.c_str()), 0);
}

void PresetTest::TearDown() {
    BR_Shutdown();
    if (chdir(cwd.c_str()) != 0) {
        ADD_FAILURE() << "chdir back";
    }
}

stroke_t *Harness_Begin(brush_t *brush, int32_t blend) {
    const brush_params_t *p = &brush->params;
    stroke_t *s = BR_BeginStroke(brush, p, p->kind, p->size, p->opacity, 0, "harness");
    // A fixed seed replaces the stroke's own, so that random variation repeats from run to run.
    s->seed = 1;
    s->blend = blend;
    s->colour[0] = s->colour[1] = s->colour[2] = 0;
    return s;
}

static void RenderPending(stroke_t *s, harness_canvas_t *c, const std::function<void(const dab_t *)> &watch) {
    while (s->pending.next != &s->pending) {
        dab_t *dab = (dab_t *)s->pending.next;
        if (watch) {
            // The watcher runs before the render and must not keep the pointer, since the dab is
            // freed right after it.
            watch(dab);
        }
        BR_RenderDab(s, dab, c->width, c->height);
        BR_FreeDab(dab);
    }
}

void Harness_Paint(stroke_t *s, harness_canvas_t *c, const std::vector<harness_sample_t> &samples,
                   const std::function<void(const dab_t *)> &watch) {
    // Four-channel tiles carry colour of their own, so they need the canvas under them before the
    // first dab. Whole 128 by 128 blocks are copied, so both sides must be multiples of 128 here;
    // a 256 by 128 canvas makes two tiles.
    if (s->tile_channels == 4) {
        std::vector<im_q14_t> block(128 * 128);
        for (int32_t ty = 0; ty < c->height; ty += 128) {
            for (int32_t tx = 0; tx < c->width; tx += 128) {
                for (int y = 0; y < 128; y++) {
                    for (int x = 0; x < 128; x++) {
                        block[y * 128 + x] = c->pixels[(size_t)(ty + y) * c->width + tx + x];
                    }
                }
                BR_CreateStrokeTile(s, 0, tx, ty, block.data());
            }
        }
    }
    for (const harness_sample_t &p : samples) {
        BR_AddStrokePoint(s, &p);
        RenderPending(s, c, watch);
    }
    BR_EndStroke(s);
    // Ending the stroke can leave more dabs pending, and they must be in the tiles before these
    // are blended.
    RenderPending(s, c, watch);
    for (br_link_t *l = s->tiles.next; l != &s->tiles; l = l->next) {
        stroke_tile_t *t = (stroke_tile_t *)l;
        // Rows below the canvas are cut off, but columns are not, which is why the width must be a
        // multiple of 128.
        for (int32_t y = 0; y < 128 && t->y0 + y < c->height; y++) {
            im_q14_t *row = &c->pixels[(size_t)(t->y0 + y) * c->width + t->x0];
            BR_BlendTileRow(t, 0, y, 128, 0, row);
        }
    }
    // The stroke is gone from here on, so the caller must not use its pointer again.
    BR_FreeStroke(s);
}

std::vector<harness_sample_t> Harness_Gesture(int32_t width, int32_t height, int32_t count) {
    std::vector<harness_sample_t> out;
    for (int i = 0; i < count; i++) {
        // Needs a count of at least 2, because count - 1 divides. At t = 0.25 the sine peaks: x is
        // 0.31 of the width, y 0.78 of the height and the pressure 0.325.
        float t = i / (float)(count - 1);
        float x = width * (0.12f + 0.76f * t);
        float y = height * (0.5f + 0.28f * sinf(t * 6.2831853f));
        out.push_back({x, y, 0.1f + 0.9f * t, 0, 0, 0, t});
    }
    return out;
}

std::vector<uint8_t> Harness_Rgba8(const harness_canvas_t &c) {
    std::vector<uint8_t> out(c.pixels.size() * 4);
    for (size_t i = 0; i < c.pixels.size(); i++) {
        im_rgba8_t p = Im_UnpremultiplyPixel(c.pixels[i]);
        out[4 * i] = p.r;
        out[4 * i + 1] = p.g;
        out[4 * i + 2] = p.b;
        out[4 * i + 3] = p.a;
    }
    return out;
}

void Harness_StartJobs(void) {
    // brush_test_util starts the worker for the whole test program.
    if (!job_initialised) {
        OS_InitJobs();
    }
}

void Harness_InitBrushes(void) {
    Harness_StartJobs();
    BR_Init();
    // Start-up makes only the slot brushes; a session that has picked every
    // preset has them all.
    for (brush_t *b = br.first; b; b = b->next) {
        BR_PrepareBrush(b);
    }
    Harness_WaitJobs();
}

void Harness_WaitJobs(void) {
    // Polls about 1 ms apart for up to 20 seconds, then returns even if a job is still pending.
    for (int frame = 0; frame < 20000; frame++) {
        BR_UpdateJobs();
        int pending = 0;
        for (brush_t *b = br.first; b; b = b->next) {
            // A job pointer that isn't null marks work still under way; BR_UpdateJobs collects
            // what has finished.
            pending |= b->tip_a_job || b->tip_b_job || b->deckle_job || b->grain_job;
        }
        if (!pending) {
            return;
        }
        usleep(1000);
    }
}

void Harness_WriteFlatTip(const std::string &folder) {
    // A flat brush seen from above: a wide rounded rectangle of bristles
    // whose density varies across its width.
    const int w = 256, h = 96;
    std::vector<uint8_t> rgba((size_t)w * h * 4);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            float u = (x + 0.5f) / w * 2 - 1, v = (y + 0.5f) / h * 2 - 1;
            // u and v run from -1 to 1 across the picture. The sixth power keeps the tip nearly
            // solid along its width until close to the ends: on the middle row, u = 0.5 gives
            // about 0.02 and u = 0.9 about 0.53. From 1 on, the pixel is empty.
            float edge = powf(fabsf(u), 6) + powf(fabsf(v), 2);
            // The product of the sines lies within -1 to 1, so the density stays between 0.5 and
            // 1.
            float bristle = 0.75f + 0.25f * sinf(x * 0.9f) * sinf(x * 0.23f);
            float a = edge >= 1 ? 0 : (1 - edge) * bristle;
            a = a > 1 ? 1 : a;
            uint8_t *o = &rgba[4 * ((size_t)y * w + x)];
            o[0] = o[1] = o[2] = 0;
            o[3] = (uint8_t)(a * 255);
        }
    }
    // Interface pictures come only from the internal picture table, which
    // the media build fills; here the table holds just this picture.
    std::string path = folder + "/flat_tip.png";
    BrushTest_WritePng(path, w, h, rgba.data());
    // Static because the picture table keeps a pointer into these bytes after the function
    // returns. The string has to be filled before data() is taken.
    static std::string bytes;
    static im_internal_t table[2];
    bytes = TestEnv_ReadFile(path);
    table[0] = {"cvl_tip_flat_brush_png", (const uint8_t *)bytes.data(), (int32_t)bytes.size(), 0, 0};
    // An entry with a null name ends the table.
    table[1] = {nullptr, nullptr, 0, 0, 0};
    im_internal_table = table;
}
