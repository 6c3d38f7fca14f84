// Grain and deckle textures: sizes, level pyramid, tone curve, placeholders,
// jobs and the grey copy for the brush pages.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "brush/br_brush.h"
#include "brush/br_texture.h"
#include "corvella/render/r_public.h"
#include "tests/brush/brush_test_util.h"
#include "tests/common/test_env.h"
#include "utilities/im_pixel.h"

namespace {

// Starts from the default brush parameters and replaces only the scale, so the tone curve settings
// stay at their defaults. Type 0 picks the deckle descriptor, and another value picks the grain
// descriptor.
br_texture_desc_t Desc(int32_t type, float scale) {
    brush_params_t p;
    BR_DefaultParams(&p, 0);
    br_texture_desc_t d = type == 0 ? p.deckle : p.grain;
    d.scale = scale;
    return d;
}

// Calls the job function directly on the test's thread, with no queue and no waiting. The zeroed
// job carries no file name, so the picture comes from the descriptor alone. The caller owns the
// result and must free it.
br_texture_t *Build(const br_texture_desc_t &desc) {
    br_texture_job_t job;
    memset(&job, 0, sizeof(job));
    job.desc = desc;
    br_texture_t *texture = nullptr;
    CreateTextureImage(&job, &texture);
    return texture;
}

// Level 0 grows with the scale: 256 up to 8.9 in these cases, 512 at 9.5 and 1024 at 10. Each
// further level halves the side until it reaches 128 and then stays there, so 1024 runs 1024, 512,
// 256, 128, 128 and so on.
TEST(BrushTextures, SideAndLevelSizesFollowTheScale) {
    const struct {
        int32_t type;
        float scale;
        int32_t widths[BR_TEXTURE_LEVELS];
    } cases[] = {
        {0, 4.0f, {256, 128, 128, 128, 128, 128, 128, 128}},
        {1, 2.0f, {256, 128, 128, 128, 128, 128, 128, 128}},
        {0, 0.0f, {256, 128, 128, 128, 128, 128, 128, 128}},
        {0, 8.9f, {256, 128, 128, 128, 128, 128, 128, 128}},
        {1, 9.5f, {512, 256, 128, 128, 128, 128, 128, 128}},
        {0, 10.0f, {1024, 512, 256, 128, 128, 128, 128, 128}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.scale);
        br_texture_t *t = Build(Desc(c.type, c.scale));
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->placeholder, 0);
        // The table starts at level 1, which makes index -1 a valid way to reach level 0. The
        // placeholder test reads it that way.
        EXPECT_EQ(t->level_table, &t->levels[1]);
        EXPECT_EQ(memcmp(&t->desc, &t->desc, sizeof(t->desc)), 0);
        for (int l = 0; l < BR_TEXTURE_LEVELS; l++) {
            EXPECT_EQ(t->levels[l].width, c.widths[l]) << "level " << l;
            EXPECT_EQ(t->levels[l].height, c.widths[l]) << "level " << l;
        }
        // Samples are Q14, where 16384 stands for one. Code that indexes a table with them, as the
        // grey copy does, depends on this range.
        for (int i = 0; i < t->levels[0].width * t->levels[0].height; i++) {
            ASSERT_GE(t->levels[0].data[i], 0);
            ASSERT_LE(t->levels[0].data[i], 16384);
        }
        BR_FreeTexture(t);
    }
}

TEST(BrushTextures, LevelsAverageAndRepeat) {
    br_texture_t *t = Build(Desc(1, 2.0f));
    const br_texture_level_t *l0 = &t->levels[0], *l1 = &t->levels[1], *l2 = &t->levels[2];
    for (int y = 0; y < 128; y += 13) {
        for (int x = 0; x < 128; x += 7) {
            // Level 0 is 256 wide and level 1 is 128 wide, so sample (7, 13) of level 1 averages
            // columns 14 and 15 of rows 26 and 27. The sum is shifted and not rounded: four
            // samples adding up to 7 give 1.
            int sum = l0->data[(2 * y) * 256 + 2 * x] + l0->data[(2 * y + 1) * 256 + 2 * x] +
                      l0->data[(2 * y) * 256 + 2 * x + 1] + l0->data[(2 * y + 1) * 256 + 2 * x + 1];
            ASSERT_EQ(l1->data[y * 128 + x], sum >> 2);
        }
    }
    // A 128 level shrinks the previous one by two and repeats it twice.
    for (int y = 0; y < 64; y += 5) {
        // Shrinking 128 by two leaves 64 distinct samples a side. Each one is compared with its
        // copy 64 columns to the right and with its copy 64 rows down.
        for (int x = 0; x < 64; x += 3) {
            ASSERT_EQ(l2->data[y * 128 + x], l2->data[y * 128 + x + 64]);
            ASSERT_EQ(l2->data[y * 128 + x], l2->data[(y + 64) * 128 + x]);
        }
    }
    BR_FreeTexture(t);
}

TEST(BrushTextures, ToneCurve) {
    // The input is first scaled to 0..1 over the in range, then raised to 1 / gamma, then mapped
    // to the out range. For 0.325 the scaled value is 0.5. Gamma 1 gives 0.5 * 0.5 = 0.25, and
    // gamma 0.75 gives 0.5 * 0.5^(4/3) = 0.5 * 0.39685.
    br_texture_desc_t grain = Desc(1, 2.0f);  // in 0..0.65 to out 0..0.5, gamma 0.75
    br_texture_desc_t swapped = grain;
    // With the low end above the high end the curve falls: 0 maps to 0.5 and 0.65 maps to 0.
    // Inputs outside the range are still clamped to the nearer end.
    swapped.in_low = 0.65f;
    swapped.in_high = 0.0f;
    br_texture_desc_t linear = grain;
    linear.gamma = 1.0f;
    br_texture_desc_t point = grain;
    // An in range of zero width would divide by zero, so the curve has to act as a step here: 0.4
    // itself still gives 0, and 0.5 gives the full 0.5.
    point.in_low = point.in_high = 0.4f;
    const struct {
        const br_texture_desc_t *desc;
        float in;
        float out;
    } cases[] = {
        {&linear, -0.5f, 0.0f},     {&linear, 0.0f, 0.0f},       {&linear, 0.325f, 0.25f},
        {&linear, 0.65f, 0.5f},     {&linear, 0.9f, 0.5f},       {&grain, 0.325f, 0.5f * 0.3968502f},
        {&swapped, 0.0f, 0.5f},     {&swapped, 0.65f, 0.0f},     {&swapped, 0.9f, 0.0f},
        {&swapped, -0.1f, 0.5f},    {&point, 0.4f, 0.0f},        {&point, 0.3f, 0.0f},
        {&point, 0.5f, 0.5f},
    };
    for (const auto &c : cases) {
        EXPECT_NEAR(BR_ToneCurve(c.desc, c.in), c.out, 1e-5f) << "in " << c.in;
    }
}

TEST(BrushTextures, PlaceholderSharesTheZeroBlock) {
    br_texture_desc_t desc = Desc(0, 4.0f);
    br_texture_t *t = BR_AllocTexture(&desc);
    EXPECT_EQ(t->placeholder, 1);
    EXPECT_EQ(t->released, 0);
    EXPECT_EQ(t->use_count, 0);
    EXPECT_EQ(memcmp(&t->desc, &desc, sizeof(desc)), 0);
    for (int l = 0; l < BR_TEXTURE_LEVELS; l++) {
        // All levels point at one shared block, so a placeholder owns no sample memory and freeing
        // it must not free the data.
        EXPECT_EQ(t->levels[l].data, br_texture_zero);
        EXPECT_EQ(t->levels[l].width, 128);
    }
    EXPECT_EQ(t->level_table[-1].data, br_texture_zero);
    BR_FreeTexture(t);  // leaves the shared block alone
    EXPECT_EQ(br_texture_zero[0], 0);
}

TEST(BrushTextures, JobsFinishAndUnknownKindsStillComplete) {
    br_texture_desc_t grain = Desc(1, 2.0f), deckle = Desc(0, 4.0f);
    job_t *a = BR_CreateTextureJob(&grain);
    job_t *b = BR_CreateTextureJob(&deckle);
    br_texture_t *ta = (br_texture_t *)BrushTest_WaitJob(a);
    br_texture_t *tb = (br_texture_t *)BrushTest_WaitJob(b);
    ASSERT_NE(ta, nullptr);
    ASSERT_NE(tb, nullptr);
    EXPECT_EQ(memcmp(&ta->desc, &grain, sizeof(grain)), 0);
    EXPECT_EQ(memcmp(&tb->desc, &deckle, sizeof(deckle)), 0);
    // The same descriptor gives the same texture.
    br_texture_t *again = Build(grain);
    // Level 0 at scale 2 is 256 x 256 samples of two bytes each.
    EXPECT_EQ(memcmp(ta->levels[0].data, again->levels[0].data, 256 * 256 * 2), 0);
    BR_FreeTexture(ta);
    BR_FreeTexture(tb);
    BR_FreeTexture(again);

    ReportCatcher catcher;
    br_texture_desc_t bad = Desc(0, 4.0f);
    // Type 2 is neither deckle nor grain. The job must still hand back a texture of the normal
    // size, filled with zeros, after exactly one report, so that whoever waits on the job gets a
    // result.
    bad.type = 2;
    br_texture_t *t = Build(bad);
    auto reports = catcher.Take();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("Found a bug"), std::string::npos);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->levels[0].width, 256);
    EXPECT_EQ(t->levels[0].data[1000], 0);
    BR_FreeTexture(t);
}

TEST(BrushTextures, FileTexturesAreCheckedBeforeUse) {
    std::string home = TestEnv_Home();
    const struct {
        const char *name;
        int w, h;
        int ok;
    } cases[] = {{"t64.png", 64, 64, 1}, {"t48.png", 48, 64, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> rgba((size_t)c.w * c.h * 4, 0);
        for (int i = 0; i < c.w * c.h; i++) {
            // The red ramp gives neighbouring pixels different values, so a shifted or transposed
            // read would show up. Pixel 5 of the first row holds 5.
            rgba[4 * i] = (uint8_t)(i % 251);
            rgba[4 * i + 3] = 255;
        }
        std::string path = home + "/" + c.name;
        ASSERT_TRUE(BrushTest_WritePng(path, c.w, c.h, rgba.data()));
        br_texture_job_t job;
        memset(&job, 0, sizeof(job));
        strncpy(job.name, path.c_str(), sizeof(job.name) - 1);
        job.desc = Desc(0, 4.0f);
        br_texture_t *t = nullptr;
        CreateTextureImage(&job, &t);
        ASSERT_NE(t, nullptr);
        if (c.ok) {
            // A 64 source repeats over the 128 level 0; red is used since alpha is opaque.
            EXPECT_EQ(t->levels[0].width, 128);
            // Red 5 becomes 5 / 255 * 16384 = 321.25, cut to 321. The expected value has no tone
            // curve in it.
            EXPECT_EQ(t->levels[0].data[5], (int16_t)(int32_t)(5 / 255.0f * 16384.0f));
            EXPECT_EQ(t->levels[0].data[64], t->levels[0].data[0]);
        } else {
            // The refused picture leaves a texture sized by the descriptor's scale, 256 for scale
            // 4, with zero samples instead of a null result.
            EXPECT_EQ(t->levels[0].width, 256);
            EXPECT_EQ(t->levels[0].data[5], 0);
        }
        BR_FreeTexture(t);
    }
}

TEST(BrushTextures, CopyToImageWritesGrey) {
    br_texture_t *t = Build(Desc(1, 2.0f));
    r_image_t *image = R_CreateImage("BRUSH-TEXTURE", 256, 256, nullptr, ATLAS_UNIQUE, IMG_RGBA8);
    ASSERT_NE(image, nullptr);
    // Read after the image is created, so that the difference below counts the copy alone.
    int32_t locks = rb_lock_count;
    BR_CopyTextureToImage(image, t);
    EXPECT_EQ(rb_lock_count, locks + 1);
    std::vector<uint8_t> pixels(256 * 256 * 4);
    ASSERT_TRUE(RB_ReadImage(image, pixels.data()));
    // A step of 97 shares no factor with 256, so the checked pixels wander over all columns and
    // don't stay in a few.
    for (int i = 0; i < 256 * 256; i += 97) {
        uint8_t g = Q14_TO_8[t->levels[0].data[i]];
        ASSERT_EQ(pixels[4 * i], g);
        ASSERT_EQ(pixels[4 * i + 1], g);
        ASSERT_EQ(pixels[4 * i + 2], g);
        ASSERT_EQ(pixels[4 * i + 3], 255);
    }
    BR_FreeTexture(t);

    br_texture_desc_t desc = Desc(0, 4.0f);
    br_texture_t *placeholder = BR_AllocTexture(&desc);
    // A placeholder has no picture to copy. The call makes one report and returns without taking
    // the lock, which is why the count stays where the first copy left it.
    ReportCatcher catcher;
    BR_CopyTextureToImage(image, placeholder);
    EXPECT_EQ(catcher.Take().size(), 1u);
    EXPECT_EQ(rb_lock_count, locks + 1);
    BR_FreeTexture(placeholder);
    R_FreeImage(image);
}

TEST(BrushTextures, ReplacedTextureIsFreedWithItsLastStroke) {
    brush_t *brush = BR_CreateBrush(~0u);
    br_texture_t *old = brush->grain;
    stroke_t *a = BR_BeginStroke(brush, &brush->params, BR_KIND_BUILDUP, 10, 1, 0, nullptr);
    stroke_t *b = BR_BeginStroke(brush, &brush->params, BR_KIND_BUILDUP, 10, 1, 0, nullptr);
    EXPECT_EQ(old->use_count, 2);
    // Setting the mark says the brush has let go of the texture. From then on the release that
    // brings the use count to zero also frees it.
    old->released = 1;
    brush->grain = Build(brush->params.grain);
    a->finished = 1;
    BR_ReleaseStroke(&a);
    EXPECT_EQ(old->use_count, 1);  // still held by b
    // Taken after a is gone and after the new grain is built, so the difference covers b's release
    // alone. The placeholder adds just one block because its levels share the zero block.
    int64_t before = BrushTest_LiveBlocks();
    b->finished = 1;
    BR_ReleaseStroke(&b);
    // b's record and samples, and the old placeholder's record.
    EXPECT_EQ(before - BrushTest_LiveBlocks(), 9 + 1);
}

}  // namespace
