// The image registry: pixel formats, names, uploads, loading from files, the
// console commands, and what bad sizes and names do.
#include "tests/render/render_fixture.h"

#include <sys/stat.h>

#include "utilities/im_pixel.h"
#include "utilities/im_read.h"
#include "utilities/im_write.h"
#include "corvella/render/win_d3d_local.h"

class ImageTest : public RenderTest {};

TEST_F(ImageTest, EveryFormatBecomesTheRightColours) {
    const uint8_t rgba8[] = {10, 20, 30, 40};
    // In the 14-bit formats 16384 is full intensity: 8192 scales to 127.5 and reads back as 128,
    // 4096 to 63.75 and reads back as 64.
    const int16_t rgba14[] = {0, 8192, 16384, 4096};
    const uint8_t one8[] = {77};
    const int16_t one14[] = {8192};
    // One-channel formats differ in where the value goes. The alpha formats give white with the
    // value as alpha, the grey ones put it into all four channels, and IMG_GREY14_OPAQUE keeps
    // alpha at 255.
    struct Case {
        int32_t format;
        const void *pixels;
        uint8_t want[4];  // R, G, B, A read back
    } cases[] = {
        {IMG_RGBA8, rgba8, {10, 20, 30, 40}},
        {IMG_RGBA14, rgba14, {0, 128, 255, 64}},
        {IMG_ALPHA8, one8, {255, 255, 255, 77}},
        {IMG_GREY8, one8, {77, 77, 77, 77}},
        {IMG_ALPHA14, one14, {255, 255, 255, 128}},
        {IMG_GREY14, one14, {128, 128, 128, 128}},
        {IMG_GREY14_OPAQUE, one14, {128, 128, 128, 255}},
    };
    for (const Case &c : cases) {
        r_image_t *image = R_CreateImage("format", 1, 1, c.pixels, ATLAS_UI, c.format);
        ASSERT_NE(image, nullptr);
        images.push_back(image);
        std::vector<uint8_t> got = Read(image);
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(got[i], c.want[i]) << "format " << c.format << " channel " << i;
        }
    }
    ReportCatcher catcher;
    // An unknown format gives no image and exactly one report.
    EXPECT_EQ(R_CreateImage("format", 1, 1, rgba8, ATLAS_UI, 7), nullptr);
    EXPECT_EQ(catcher.Take().size(), 1u);
}

TEST_F(ImageTest, TheNewestOfANameIsFoundFirst) {
    r_image_t *first = Image("same-name", 2, 2, {1, 1, 1, 1});
    // An equal name does not replace the older image: both stay registered under their own ids,
    // and freeing the newer one uncovers the older again.
    r_image_t *second = R_CreateImage("same-name", 3, 3, nullptr, ATLAS_UI, IMG_RGBA8);
    EXPECT_EQ(R_FindImage("same-name"), second);
    EXPECT_NE(first->id, second->id);
    R_FreeImage(second);
    EXPECT_EQ(R_FindImage("same-name"), first);
    EXPECT_EQ(R_FindImage("no-such-image"), nullptr);
}

TEST_F(ImageTest, UploadsStayInsideTheirImage) {
    // Two neighbours in the interface atlas; an upload larger than the first
    // must leave the second alone.
    r_image_t *a = Image("upload-a", 32, 32, {1, 2, 3, 4});
    r_image_t *b = Image("upload-b", 32, 32, {5, 6, 7, 8});
    std::vector<uint8_t> big(64 * 64 * 4, 200);
    // Only the 32x32 pixels that fit are taken from this 64x64 source. The last byte of a must
    // still be written, and both ends of b must keep their values.
    R_UploadImage(a, 64, 64, 64, big.data(), IMG_RGBA8);
    std::vector<uint8_t> pa = Read(a), pb = Read(b);
    EXPECT_EQ(pa[0], 200);
    EXPECT_EQ(pa.back(), 200);
    EXPECT_EQ(pb[0], 5);
    EXPECT_EQ(pb.back(), 8);

    // Null pixels change nothing and lock nothing.
    int32_t locks = rb_lock_count;
    R_UploadImage(a, 32, 32, 32, nullptr, IMG_RGBA8);
    EXPECT_EQ(rb_lock_count, locks);
    EXPECT_EQ(Read(a)[0], 200);

    // A part of the image, from its top-left corner, rows a source row apart.
    uint8_t part[2 * 3 * 4] = {};
    // Red numbers the source pixels 10 to 15, so each pixel read back tells which one it came
    // from.
    for (int i = 0; i < 2 * 3; i++) {
        part[4 * i] = (uint8_t)(10 + i);
        part[4 * i + 3] = 255;
    }
    // Two columns and two rows are taken from source rows of three pixels: 10 and 11, then 13 and
    // 14. Pixels 12 and 15 are passed over.
    R_UploadImage(a, 2, 2, 3, part, IMG_RGBA8);
    pa = Read(a);
    EXPECT_EQ(pa[0], 10);
    EXPECT_EQ(pa[4], 11);
    EXPECT_EQ(pa[32 * 4], 13);  // the second row starts at the source's fourth pixel
    EXPECT_EQ(pa[8], 200);      // outside the uploaded part

    ReportCatcher catcher;
    R_UploadImage(a, 4, 4, 2, part, IMG_RGBA8);  // rows shorter than the width
    EXPECT_EQ(catcher.Take().size(), 1u);
}

TEST_F(ImageTest, BadSizesAndNamesAreRefusedOrKeptSafe) {
    ReportCatcher catcher;
    // A zero or negative side is a caller's mistake and is reported, once for each call.
    EXPECT_EQ(R_CreateImage("empty", 0, 5, nullptr, ATLAS_UI, IMG_RGBA8), nullptr);
    EXPECT_EQ(R_CreateImage("empty", 5, -1, nullptr, ATLAS_UI, IMG_RGBA8), nullptr);
    EXPECT_EQ(catcher.Take().size(), 2u);

    TakeConsoleQueue();
    // A size over the device's limit also gives null, but with a console line and no report. The
    // queue was emptied just before, so the line found can only come from this call.
    EXPECT_EQ(R_CreateImage("huge", rb.caps.max_texture_width + 1, 1, nullptr, ATLAS_UI, IMG_RGBA8), nullptr);
    EXPECT_NE(TakeConsoleQueue().find("larger than the device allows"), std::string::npos);
    EXPECT_TRUE(catcher.Take().empty());

    // A target asked for with no size still has a pixel to draw into.
    r_image_t *target = R_CreateRenderTarget("empty-target", 0, 0);
    ASSERT_NE(target, nullptr);
    images.push_back(target);
    EXPECT_EQ(target->width, 1);
    EXPECT_EQ(RB_FindImage(target->id)->atlas->kind, ATLAS_TARGET);

    // Names of any length or bytes: kept as the first 260 bytes, found by
    // the same, and printed as text, never as a format.
    std::string name(1000, 'n');
    name[3] = '%';
    name[4] = 's';
    name[5] = '\xC3';
    // The name has a format directive and a lone lead byte of UTF-8 within its first 260 bytes, so
    // both reach the listing below.
    r_image_t *odd = Image(name.c_str(), 2, 2, {0, 0, 0, 0});
    EXPECT_EQ(strlen(odd->name), 260u);
    // The search is given all 1000 bytes and still matches the 260 that were kept.
    EXPECT_EQ(R_FindImage(name.c_str()), odd);
    std::string listing = RunLine("imageList");
    EXPECT_NE(listing.find(name.substr(0, 260)), std::string::npos);
}

TEST_F(ImageTest, AFileThatCannotBeDecodedIsTriedAgainLater) {
    std::string path = home + "/picture.png";
    TestEnv_WriteFile(path, "not a picture");
    // A failed load must register nothing under the path. An entry left behind would be found by
    // the next call, and the repaired file would never be read.
    EXPECT_EQ(R_LoadImage(path.c_str(), 0), nullptr);
    EXPECT_EQ(R_FindImage(path.c_str()), nullptr);
    im_rgba8_t pixels[6];
    for (int i = 0; i < 6; i++) {
        // Red is 40 times the pixel's number, so the sixth and last pixel holds 200. The check
        // below reads it at byte 4 * 5.
        pixels[i] = {(uint8_t)(40 * i), 0, 0, 255};
    }
    std::u16string wide(path.begin(), path.end());
    ASSERT_TRUE(Im_WriteFile(wide.c_str(), 3, 2, 100, 72, pixels));
    r_image_t *image = R_LoadImage(path.c_str(), 0);
    ASSERT_NE(image, nullptr);
    images.push_back(image);
    EXPECT_EQ(image->width, 3);
    EXPECT_EQ(R_LoadImage(path.c_str(), 0), image);  // registered: not loaded twice
    EXPECT_EQ(Read(image)[4 * 5], 200);
    r_image_t *unique = R_LoadImageUnique(path.c_str());
    EXPECT_EQ(unique, image);  // the name is registered already
}

TEST_F(ImageTest, ConsoleCommands) {
    // A fresh renderer empties the registry and starts the atlas ids at 1, which the exact
    // listings below depend on.
    StartRenderer(kWidth, kHeight, 0);
    EXPECT_EQ(RunLine("imageList"), "--FLAGS  FORMAT       SIZE    NAME\n0 loaded images (0 KB)\n");
    Image("beta", 64, 32, {0, 0, 0, 0});
    Image("alpha", 3, 5, {0, 0, 0, 0});
    // The list is sorted by name, not by creation: beta was made first. The sizes add up to 64 *
    // 32 * 4 + 3 * 5 * 4 = 8252 bytes, shown as 8 KB.
    EXPECT_EQ(RunLine("imageList"),
              "--FLAGS  FORMAT       SIZE    NAME\n"
              "         RGBA8         3x5    alpha\n"
              "         RGBA8       64x32    beta\n"
              "2 loaded images (8 KB)\n");
    EXPECT_EQ(RunLine("imageList ?"), "NAME\n    imageList -- List all loaded images\nSYNOPSIS\n    imageList\n");

    std::string atlases = RunLine("atlasList");
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // listing begins with these lines.
    EXPECT_EQ(atlases.rfind("---------FORMAT       SIZE   TYPE     ID\n"
                            "         RGBA8   2048x2048   UI        1\n"
                            "         RGBA8   2048x2048   TILES     2\n",
                            0),
              0u)
        << atlases;
    // One 2048x2048 atlas at four bytes a pixel takes 16384 KB, and five of them 81920 KB.
    EXPECT_NE(atlases.find("5 loaded atlases (81920 KB)\n"), std::string::npos) << atlases;

    std::string usage = RunLine("atlasUsage");
    EXPECT_EQ(usage,
              "        32x32 : 0.1%\n        64x64 : 0.3%\n      128x128 : 0.0%\n      256x256 : 0.0%\n"
              "      512x512 : 0.0%\n    1024x1024 : 0.0%\n")
        << usage;

    // A missing path prints the usage line, while an id that no atlas has is an error of its own.
    EXPECT_EQ(RunLine("atlasDump 1"), "HELP: atlasDump <id> <path>\n");
    EXPECT_EQ(RunLine("atlasDump 99 nowhere.png"), "Error: Couldn't find atlas id 99\n");
}

TEST_F(ImageTest, AtlasDumpWritesTheAtlasAndTargetsToo) {
    r_image_t *image = Image("dumped", 2, 2, {250, 5, 6, 255});
    // The back end's record knows where in its atlas the image lies, which is needed to find its
    // pixels in the dump.
    rb_image_t *back = RB_FindImage(image->id);
    std::string path = home + "/ui.png";
    std::string line = "atlasDump 1 \"" + path + "\"";
    EXPECT_NE(RunLine(line.c_str()).find("Wrote 2048x2048 pixels to "), std::string::npos);
    std::u16string wide(path.begin(), path.end());
    int32_t width = 0, height = 0, dpi = 0;
    im_rgba8_t *pixels = (im_rgba8_t *)Im_LoadFile(wide.c_str(), &width, &height, &dpi, 0);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(width, 2048);
    // The dump is one run of rows, 2048 pixels each: an image at x = 32, y = 64 would start at
    // pixel 131104.
    im_rgba8_t p = pixels[back->y * 2048 + back->x];
    EXPECT_EQ(p.r, 250);
    EXPECT_EQ(p.g, 5);
    // The loaded pixels belong to the caller and go back through Mem_Free.
    Mem_Free(pixels);

    // A render target's atlas dumps as well, and the program goes on.
    r_image_t *target = R_CreateRenderTarget("dumped-target", 8, 8);
    images.push_back(target);
    // The id is looked up because a target has an atlas to itself, just as large as the target:
    // hence 8x8 in the message.
    int32_t id = RB_FindImage(target->id)->atlas->id;
    std::string target_line = "atlasDump " + std::to_string(id) + " \"" + home + "/target.png\"";
    EXPECT_NE(RunLine(target_line.c_str()).find("Wrote 8x8 pixels"), std::string::npos);
}

TEST_F(ImageTest, ALostDeviceDuringUploadsCrashesNothing) {
    r_image_t *image = Image("lost-upload", 4, 4, {0, 0, 0, 0});
    // From here the device is lost and may not be reset until Gx_SimulateAllowReset below.
    // Everything between must fail quietly or wait.
    Gx_SimulateLoss(RB_Device(), 0);
    std::vector<uint8_t> pixels(4 * 4 * 4, 99);
    R_UploadImage(image, 4, 4, 4, pixels.data(), IMG_RGBA8);  // the interface atlas survives a loss
    r_image_t *target = R_CreateRenderTarget("lost-target", 12, 6);
    // Creating a target succeeds even now: the image is registered with its size, and only the
    // texture is still to come.
    ASSERT_NE(target, nullptr);
    images.push_back(target);
    EXPECT_EQ(RB_FindImage(target->id)->atlas, nullptr);  // its texture comes with the reset
    int32_t pitch;
    void *locked;
    // With no atlas behind the image there is nothing to lock. The call returns 0, and pitch and
    // locked are not read afterwards.
    EXPECT_EQ(RB_LockImage(target->id, 0, 0, 4, 4, &pitch, &locked), 0);
    BeginFrame();
    R_EndFrame();
    // Even a forced submit draws nothing while the reset is refused.
    EXPECT_EQ(R_SubmitFrame(&memory, 1, &stats, &reason), 0);
    Gx_SimulateAllowReset(RB_Device());
    BeginFrame();
    // This draw is the first that may reset the device, and the reset gives the target its
    // texture. The atlas is therefore looked up only afterwards.
    ASSERT_TRUE(Draw());
    rb_atlas_t *atlas = RB_FindImage(target->id)->atlas;
    ASSERT_NE(atlas, nullptr);
    // The texture has the size asked for during the loss, and the upload made during it reads back
    // as 99.
    EXPECT_EQ(atlas->width, 12);
    EXPECT_EQ(Read(image)[0], 99);
}
