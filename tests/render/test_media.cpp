// Generated media and the media table: the pixel rules of each picture, the
// cache files, and the interface pictures loaded by name.
#include "tests/render/render_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "utilities/im_read.h"
#include "utilities/im_write.h"
#include "corvella/render/win_d3d_local.h"
#include "utilities/mt_path.h"
#include "utilities/mt_system.h"

class MediaTest : public RenderTest {
  protected:
    std::string CacheFile(const char *name) { return home + "/.cache/Corvella/" + name; }
    // Drops every generated image, as a new start of the program would.
    void Restart() { StartRenderer(kWidth, kHeight, 0); }
};

TEST_F(MediaTest, WhiteIsOneImageInTheInterfaceAtlas) {
    r_image_t *white = R_WhiteImage();
    ASSERT_NE(white, nullptr);
    EXPECT_EQ(R_WhiteImage(), white);
    EXPECT_STREQ(white->name, "WHITE");
    EXPECT_EQ(white->width, 32);
    rb_image_t *back = RB_FindImage(white->id);
    EXPECT_EQ(back->kind, ATLAS_WHITE);
    EXPECT_EQ(back->atlas, rb.ui_atlas);
    std::vector<uint8_t> pixels = Read(white);
    EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 255), (long)pixels.size());
}

TEST_F(MediaTest, MarchingAntsPattern) {
    r_image_t *ants = R_MarchingAntsImage();
    ASSERT_NE(ants, nullptr);
    images.push_back(ants);
    EXPECT_EQ(RB_FindImage(ants->id)->atlas->kind, ATLAS_UNIQUE);
    std::vector<uint8_t> p = Read(ants);
    const char *rows[8] = {"BWWWWBBB", "WWWWBBBB", "WWWBBBBW", "WWBBBBWW",
                           "WBBBBWWW", "BBBBWWWW", "BBBWWWWB", "BBWWWWBB"};
    for (int y = 0; y < 8; y++) {
        for (int x = 0; x < 8; x++) {
            EXPECT_EQ(p[4 * (y * 8 + x)], rows[y][x] == 'B' ? 0 : 255) << x << "," << y;
            EXPECT_EQ(p[4 * (y * 8 + x) + 3], 255);
        }
    }
}

TEST_F(MediaTest, ChessboardCellsAndItsCacheKey) {
    r_image_t *board = R_ChessboardImage(8, 225);
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(board->width, 16);
    EXPECT_EQ(RB_FindImage(board->id)->atlas->kind, ATLAS_UNIQUE);
    std::vector<uint8_t> p = Read(board);
    auto grey = [&](int x, int y) { return p[4 * (y * 16 + x)]; };
    EXPECT_EQ(grey(0, 0), 255);
    EXPECT_EQ(grey(15, 15), 255);
    EXPECT_EQ(grey(8, 0), 225);
    EXPECT_EQ(grey(7, 8), 225);
    EXPECT_EQ(grey(7, 7), 255);
    // One board per cell size: the first dark value stays.
    EXPECT_EQ(R_ChessboardImage(8, 100), board);
    EXPECT_NE(R_ChessboardImage(4, 100), board);
}

TEST_F(MediaTest, BevelSizesAndCorner) {
    r_image_t *large = R_BevelImage(200, 10);
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(large->width, 128);
    EXPECT_EQ(R_BevelImage(128, 10), large);
    r_image_t *bevel = R_BevelImage(16, 16);
    std::vector<uint8_t> p = Read(bevel);
    auto alpha = [&](int x, int y) { return p[4 * (y * 16 + x) + 3]; };
    EXPECT_EQ(alpha(0, 0), 0);      // outside the quarter circle
    EXPECT_EQ(alpha(15, 15), 255);  // inside it
    EXPECT_EQ(alpha(15, 0), alpha(0, 15));
    EXPECT_GT(alpha(5, 5), 0);
    EXPECT_EQ(p[0], 255);  // white
    // Radius 0: square but for the corner sample.
    std::vector<uint8_t> square = Read(R_BevelImage(16, 0));
    EXPECT_EQ(square[3], 255 * 15 / 16);
    EXPECT_EQ(square[4 * 1 + 3], 255);
}

TEST_F(MediaTest, ShadowSizesSymmetryAndCacheFile) {
    r_image_t *big = R_ShadowImage(100, 100);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->width, 256);  // the quarter is capped at 128
    EXPECT_EQ(R_ShadowImage(1, 1)->width, 8);  // below 3: a quarter of 4

    // Made afresh: no earlier test's image or file.
    std::string file = CacheFile("cvl.shadow.v1.4.8.dat");
    unlink(file.c_str());
    Restart();
    int32_t computed = r_media_computed;
    r_image_t *shadow = R_ShadowImage(4, 8);
    ASSERT_NE(shadow, nullptr);
    EXPECT_EQ(shadow->width, 32);
    EXPECT_EQ(R_ShadowImage(4, 8), shadow);
    EXPECT_EQ(r_media_computed, computed + 1);
    std::vector<uint8_t> p = Read(shadow);
    auto alpha = [&](int x, int y) { return (int)p[4 * (y * 32 + x) + 3]; };
    // A blurred square centred in the image, the same from every side, with
    // no dip where the mirrored quarters meet.
    for (int y = 0; y < 32; y++) {
        for (int x = 0; x < 32; x++) {
            ASSERT_EQ(alpha(x, y), alpha(31 - x, y)) << x << "," << y;
            ASSERT_EQ(alpha(x, y), alpha(x, 31 - y)) << x << "," << y;
        }
    }
    EXPECT_EQ(alpha(0, 0), 0);
    EXPECT_GE(alpha(15, 15), alpha(12, 15));
    EXPECT_GE(alpha(15, 16), 200);

    // The file holds the pixels, 32 x 32 x 4 bytes, in a folder only the
    // user can enter.
    std::string bytes = TestEnv_ReadFile(file);
    ASSERT_EQ(bytes.size(), 32u * 32 * 4);
    EXPECT_EQ((uint8_t)bytes[4 * (16 * 32 + 15) + 3], alpha(15, 16));
    struct stat st;
    ASSERT_EQ(stat((home + "/.cache/Corvella").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // After a restart the shadow is read back from the file.
    Restart();
    int32_t read = r_media_files_read;
    computed = r_media_computed;
    shadow = R_ShadowImage(4, 8);
    EXPECT_EQ(r_media_files_read, read + 1);
    EXPECT_EQ(r_media_computed, computed);
    EXPECT_EQ(Read(shadow), p);

    // A file of the wrong size is computed again and written whole.
    TestEnv_WriteFile(file, "short");
    Restart();
    computed = r_media_computed;
    shadow = R_ShadowImage(4, 8);
    EXPECT_EQ(r_media_computed, computed + 1);
    EXPECT_EQ(Read(shadow), p);
    EXPECT_EQ(TestEnv_ReadFile(file).size(), 32u * 32 * 4);
}

TEST_F(MediaTest, MasksAreCachedByTheirName) {
    const char16_t *path = R_MaskCachePath(40, 30, "ringouter");
    ASSERT_NE(path, nullptr);
    std::u16string wide(path);
    EXPECT_NE(wide.find(u"/.cache/Corvella/cvl.mask.v1.40.30.ringouter.dat"), std::u16string::npos);
    // A name that could lead out of the folder gets no file at all.
    EXPECT_EQ(R_MaskCachePath(40, 30, "../escape"), nullptr);

    r_image_t *mask = R_MaskImage(40, 40, R_MaskRingOuter, "ringouter", 0);
    ASSERT_NE(mask, nullptr);
    EXPECT_STREQ(mask->name, "MASK");
    EXPECT_EQ(RB_FindImage(mask->id)->atlas->kind, ATLAS_UNIQUE);
    EXPECT_EQ(R_MaskImage(40, 40, R_MaskRingOuter, "ringouter", 0), mask);
    std::vector<uint8_t> p = Read(mask);
    auto alpha = [&](int x, int y) { return p[4 * (y * 40 + x) + 3]; };
    EXPECT_EQ(alpha(20, 20), 0);  // the centre is not on the ring
    EXPECT_EQ(alpha(20, 1), 255);  // r² = 0.9 near the top
    EXPECT_EQ(p[4 * (1 * 40 + 20)], 255);
    std::string bytes = TestEnv_ReadFile(home + "/.cache/Corvella/cvl.mask.v1.40.40.ringouter.dat");
    ASSERT_EQ(bytes.size(), 1600u);
    EXPECT_EQ((uint8_t)bytes[1 * 40 + 20], 255);

    // The two inner half rings split the band between them.
    r_image_t *upper = R_MaskImage(40, 40, R_MaskRingInner1, "ringinner1", 1);
    r_image_t *lower = R_MaskImage(40, 40, R_MaskRingInner2, "ringinner2", 1);
    EXPECT_EQ(RB_FindImage(upper->id)->atlas, rb.ui_atlas);
    std::vector<uint8_t> a = Read(upper), b = Read(lower);
    int both = 0, either = 0;
    for (int i = 0; i < 1600; i++) {
        both += a[4 * i + 3] == 255 && b[4 * i + 3] == 255;
        either += a[4 * i + 3] > 0 || b[4 * i + 3] > 0;
    }
    EXPECT_EQ(both, 0);
    EXPECT_GT(either, 200);
}

// A small picture table in place of the program's: the pictures load by
// name when first asked for (start-up decodes none of them), a missing one
// leaves its entry empty, and the generated media of the table exist.
TEST_F(MediaTest, LoadMediaFillsTheTable) {
    std::vector<uint8_t> png;
    {
        std::string path = home + "/quest.png";
        std::u16string wide(path.begin(), path.end());
        im_rgba8_t pixels[4 * 3];
        for (int i = 0; i < 12; i++) {
            pixels[i] = {(uint8_t)(20 * i), 7, 9, 255};
        }
        ASSERT_TRUE(Im_WriteFile(wide.c_str(), 4, 3, 100, 72, pixels));
        std::string bytes = TestEnv_ReadFile(path);
        png.assign(bytes.begin(), bytes.end());
    }
    const im_internal_t table[] = {
        {"cvl_quest_png", png.data(), (int32_t)png.size(), 0, 0},
        {"cvl_ribbon_sliders_png", png.data(), (int32_t)png.size(), 0, 0},
        {nullptr, nullptr, 0, 0, 0},
    };
    const im_internal_t *saved = im_internal_table;
    im_internal_table = table;
    TakeConsoleQueue();
    R_LoadMedia(0);
    std::string console = TakeConsoleQueue();
    EXPECT_NE(console.find("Loading media...\n"), std::string::npos);
    EXPECT_NE(console.find("Loaded media in "), std::string::npos);
    EXPECT_EQ(console.find("cvl_quest"), std::string::npos) << "decoded before anything asked for it";

    r_image_t *quest = R_GetMedia("cvl_quest.png");
    EXPECT_NE(TakeConsoleQueue().find("cvl_quest"), std::string::npos);
    EXPECT_EQ(R_GetMedia("cvl_tool_paint.png"), nullptr);
    im_internal_table = saved;
    ASSERT_NE(quest, nullptr);
    EXPECT_EQ(quest->width, 4);
    EXPECT_EQ(Read(quest)[4 * 5], 100);
    EXPECT_EQ(RB_FindImage(quest->id)->atlas, rb.ui_atlas);
    // Asked again, the same image: a picture is decoded once.
    EXPECT_EQ(R_GetMedia("cvl_quest.png"), quest);
    EXPECT_EQ(TakeConsoleQueue().find("cvl_quest"), std::string::npos);
    // A picture that was missing stays missing, even once the program's own
    // table (which has it) is back.
    EXPECT_EQ(R_GetMedia("cvl_tool_paint.png"), nullptr);
    EXPECT_EQ(R_GetMedia("no-such-picture"), nullptr);
    r_image_t *nothing = R_GetMedia("NOTHING");
    ASSERT_NE(nothing, nullptr);
    EXPECT_EQ(Read(nothing), std::vector<uint8_t>(4, 0));
    EXPECT_NE(R_GetMedia("MARCHING-ANTS"), nullptr);
    EXPECT_EQ(R_GetMedia("CHESSBOARD"), R_ChessboardImage(8, 0));
    r_image_t *ring = R_GetMedia("ringouter");
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(ring->width, 200);
    EXPECT_EQ(R_GetMedia("SHADOW"), R_ShadowImage(3, 24));
    // Pixels for the shell to compose from, not an image.
    EXPECT_EQ(r_ribbon_sliders.width, 4);
    ASSERT_NE(r_ribbon_sliders.rgba, nullptr);
    EXPECT_EQ(r_ribbon_sliders.rgba[4 * 5], 100);
    EXPECT_EQ(r_ribbon_sliders_handle.rgba, nullptr);
}
