// Every built-in preset paints with the pictures the program carries: the
// flat brush's tip comes from its picture in the internal picture table (no
// stand-in tip here), and each preset's stroke leaves paint along the
// gesture and nowhere else.
#include <gtest/gtest.h>
#include <ftw.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "brush/br_init.h"
#include "brush/br_stamp.h"
#include "tests/brush/dab_harness.h"
#include "tests/common/test_env.h"
#include "utilities/blend.h"

namespace {

const int32_t W = 384, H = 256;
const im_q14_t WHITE = {Q14_ONE, Q14_ONE, Q14_ONE, Q14_ONE};

int RemoveEntry(const char *path, const struct stat *, int, struct FTW *) { return remove(path); }

TEST(PresetPaints, EveryPresetPaintsWithTheProgramsOwnTip) {
    std::string home = TestEnv_Home();
    char buffer[4096];
    std::string cwd = getcwd(buffer, sizeof(buffer)) ? buffer : ".";
    ASSERT_EQ(chdir(home.c_str()), 0);
    Harness_InitBrushes();

    int presets = 0;
    for (brush_t *b = br.first; b; b = b->next, presets++) {
        SCOPED_TRACE(b->path);
        ASSERT_NE(b->tip_a, nullptr);
        if (!strcmp(b->tip_a_name, "cvl_tip_flat_brush.png")) {
            // The picture's own size: a 512 x 256 mask, covered in the middle.
            const br_tip_level_t &top = b->tip_a->levels[0];
            EXPECT_EQ(top.width, 512);
            EXPECT_EQ(top.height, 256);
            EXPECT_GT(top.mask[(top.height / 2) * top.stride + top.width / 2], 0);
            EXPECT_GT(top.contour_count, 0);
        }
        harness_canvas_t start = Harness_Canvas(W, H, WHITE);
        int erasing = b == br.eraser || b == br.smudge;
        if (erasing) {
            // Something to erase or smear: black bars on white.
            for (int32_t y = 0; y < H; y++) {
                for (int32_t x = 0; x < W; x++) {
                    if ((x / 24) % 2) {
                        start.pixels[(size_t)y * W + x] = {0, 0, 0, Q14_ONE};
                    }
                }
            }
        }
        harness_canvas_t canvas = start;
        stroke_t *s = Harness_Begin(b, b == br.eraser ? BLEND_ERASE : b->params.blend);
        Harness_Paint(s, &canvas, Harness_Gesture(W, H, 60));
        // Paint along the gesture, nothing in the corners it never nears.
        int64_t changed = 0;
        for (size_t i = 0; i < canvas.pixels.size(); i++) {
            changed += memcmp(&canvas.pixels[i], &start.pixels[i], sizeof(im_q14_t)) != 0;
        }
        EXPECT_GT(changed, 500);
        EXPECT_LT(changed, (int64_t)W * H / 2);
        for (int32_t corner : {0, W - 1, (H - 1) * W, H * W - 1}) {
            EXPECT_EQ(memcmp(&canvas.pixels[corner], &start.pixels[corner], sizeof(im_q14_t)), 0);
        }
    }
    EXPECT_GE(presets, 10);
    EXPECT_EQ(chdir(cwd.c_str()), 0);
    nftw(home.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace
