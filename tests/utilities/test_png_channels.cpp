// A PNG export keeps the channels the picture has and no more: a page whose
// every pixel is opaque is written as RGB (colour type 2), one with any
// transparency as RGBA (colour type 6), each with the same pixels. Read
// back by Debian's ImageMagick, which reports the file's own colour type.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/common/test_env.h"
#include "tests/utilities/magick.h"
#include "utilities/im_write.h"
#include "utilities/stringz.h"

namespace {

std::u16string Wide(const std::string &path) {
    char16_t buffer[2048];
    return Str_Utf8ToWide(buffer, path.c_str(), 2048) < 0 ? std::u16string() : std::u16string(buffer);
}

// A picture of varied colours, every pixel opaque.
std::vector<im_rgba8_t> Opaque(int w, int h) {
    std::vector<im_rgba8_t> p((size_t)w * h);
    for (int i = 0; i < w * h; i++) {
        p[i] = {(uint8_t)(i * 7), (uint8_t)(i / w * 13), (uint8_t)(i % w * 5), 255};
    }
    return p;
}

TEST(PngChannels, AnOpaquePageIsWrittenAsRgbAndOneWithTransparencyAsRgba) {
    if (!Magick_Available()) {
        GTEST_SKIP() << "ImageMagick (package imagemagick) is not installed";
    }
    const int W = 41, H = 23;
    struct page_t {
        const char *what;
        void (*make)(std::vector<im_rgba8_t> &p);
        const char *color_type;
    } pages[] = {
        {"every pixel opaque", [](std::vector<im_rgba8_t> &) {}, "2"},
        {"one pixel of alpha 254 in the last row", [](std::vector<im_rgba8_t> &p) { p[p.size() - 3].a = 254; }, "6"},
        {"the first pixel clear", [](std::vector<im_rgba8_t> &p) { p[0] = {0, 0, 0, 0}; }, "6"},
        {"half transparent throughout",
         [](std::vector<im_rgba8_t> &p) {
             for (im_rgba8_t &px : p) {
                 px.a = 128;
             }
         },
         "6"},
    };
    int n = 0;
    for (const page_t &page : pages) {
        SCOPED_TRACE(page.what);
        std::vector<im_rgba8_t> pixels = Opaque(W, H);
        page.make(pixels);
        const std::vector<im_rgba8_t> expected = pixels;
        std::string path = TestEnv_Home() + "/page-" + std::to_string(n++) + ".png";
        // The export's own writer, which takes the pixels over.
        ASSERT_EQ(Im_WriteFileInPlace(Wide(path).c_str(), W, H, 90, 72, pixels.data()), 1);
        bool ok = false;
        std::string type = Magick_Run({MAGICK_IDENTIFY, "-format", "%[png:IHDR.color-type-orig]", path}, &ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(type, page.color_type);
        std::string got = Magick_Rgba(path, &ok);
        ASSERT_TRUE(ok);
        ASSERT_EQ(got.size(), expected.size() * 4);
        for (size_t k = 0; k < expected.size(); k++) {
            const uint8_t *g = (const uint8_t *)got.data() + 4 * k;
            ASSERT_EQ(g[0], expected[k].r) << "pixel " << k;
            ASSERT_EQ(g[1], expected[k].g) << "pixel " << k;
            ASSERT_EQ(g[2], expected[k].b) << "pixel " << k;
            ASSERT_EQ(g[3], expected[k].a) << "pixel " << k;
        }
    }
}

}  // namespace
