// Every kind of file ImageMagick writes in the six formats loads, and loads
// as ImageMagick itself reads it back: depths, grey, palettes, alpha,
// interlaced and progressive files, every BMP header version and its run
// lengths, TIFF strips, tiles, planes and float samples, icons with PNG
// inside. ImageMagick is the independent reader here, never our own code.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/common/test_env.h"
#include "tests/utilities/magick.h"
#include "utilities/im_info.h"
#include "utilities/im_read.h"
#include "utilities/mem_heap.h"
#include "utilities/stringz.h"

namespace {

struct Variant {
    const char *name;   // also the file name; the extension picks the format
    const char *format; // what Im_GetInfo names it
    std::vector<std::string> options;
    int tolerance; // per channel, against ImageMagick's own reading
    // ImageMagick reads bit fields of 4 bits and less by shifting them up
    // (15 becomes 240, a 1-bit alpha 128); for those channels the field's
    // value is taken from its reading and scaled to the full range.
    int field_bits[4];
};

void PrintTo(const Variant &v, std::ostream *os) { *os << v.name; }

// A picture where every pixel differs in every channel, alpha included.
// Palettes are made without error diffusion, and one-bit pictures with an
// ordered dither: ImageMagick's diffused reduction (its -monochrome too)
// takes seconds of processor time even for a picture this small, and the
// file it gives is read the same way. The ordered dither keeps the short
// runs that exercise the fax codes.
const std::vector<std::string> kSource = {
    "-size", "37x23", "xc:black", "-alpha", "set",
    "-channel", "R", "-fx", "i/w",
    "-channel", "G", "-fx", "j/h",
    "-channel", "B", "-fx", "((i*3+j*5)%17)/16",
    "-channel", "A", "-fx", "0.15+0.85*((i*7+j*3)%13)/12",
    "+channel",
};

const Variant kVariants[] = {
    {"png_rgba8.png", "PNG", {"-depth", "8"}, 0},
    {"png_rgb8.png", "PNG", {"-alpha", "off", "-depth", "8"}, 0},
    {"png_rgba16.png", "PNG", {"-depth", "16"}, 1},
    {"png_rgb16.png", "PNG", {"-alpha", "off", "-depth", "16"}, 1},
    {"png_grey8.png", "PNG", {"-alpha", "off", "-colorspace", "Gray", "-depth", "8"}, 0},
    {"png_grey16.png", "PNG", {"-alpha", "off", "-colorspace", "Gray", "-depth", "16"}, 1},
    {"png_greyalpha8.png", "PNG", {"-colorspace", "Gray", "-depth", "8", "-define", "png:color-type=4"}, 0},
    {"png_greyalpha16.png", "PNG", {"-colorspace", "Gray", "-depth", "16", "-define", "png:color-type=4"}, 1},
    {"png_grey1.png", "PNG", {"-alpha", "off", "-colorspace", "Gray", "-threshold", "50%", "-depth", "1"}, 0},
    {"png_palette8.png", "PNG", {"+dither", "-colors", "64", "-define", "png:color-type=3"}, 0},
    {"png_palette4.png", "PNG", {"-alpha", "off", "+dither", "-colors", "12", "-define", "png:bit-depth=4", "-define", "png:color-type=3"}, 0},
    {"png_interlaced8.png", "PNG", {"-interlace", "PNG", "-depth", "8"}, 0},
    {"png_interlaced16.png", "PNG", {"-interlace", "PNG", "-depth", "16"}, 1},
    {"jpeg_baseline.jpg", "JPEG", {"-alpha", "off", "-quality", "92"}, 3},
    {"jpeg_444.jpg", "JPEG", {"-alpha", "off", "-sampling-factor", "4:4:4"}, 3},
    {"jpeg_progressive.jpg", "JPEG", {"-alpha", "off", "-interlace", "JPEG"}, 3},
    {"jpeg_grey.jpg", "JPEG", {"-alpha", "off", "-colorspace", "Gray"}, 3},
    {"jpeg_cmyk.jpg", "JPEG", {"-alpha", "off", "-colorspace", "CMYK"}, 3},
    {"jpeg_arithmetic.jpg", "JPEG", {"-alpha", "off", "-define", "jpeg:arithmetic-coding=true"}, 3},
    {"bmp_v5_alpha.bmp", "BMP", {}, 0},
    {"bmp_v4_alpha.bmp", "BMP", {"-define", "bmp:format=bmp4"}, 0},
    {"bmp_v5_rgb.bmp", "BMP", {"-alpha", "off"}, 0},
    {"bmp_v3_rgb.bmp", "BMP", {"-alpha", "off", "-define", "bmp:format=bmp3"}, 0},
    {"bmp_v3_alpha.bmp", "BMP", {"-define", "bmp:format=bmp3"}, 0},
    {"bmp_v2_rgb.bmp", "BMP", {"-alpha", "off", "-define", "bmp:format=bmp2"}, 0},
    {"bmp_v2_palette.bmp", "BMP", {"-alpha", "off", "+dither", "-colors", "16", "-type", "Palette", "-define", "bmp:format=bmp2"}, 0},
    {"bmp_palette8.bmp", "BMP", {"-alpha", "off", "+dither", "-colors", "200", "-type", "Palette", "-define", "bmp:format=bmp3"}, 0},
    {"bmp_palette4.bmp", "BMP", {"-alpha", "off", "+dither", "-colors", "16", "-type", "Palette", "-define", "bmp:format=bmp3"}, 0},
    {"bmp_palette1.bmp", "BMP", {"-alpha", "off", "-colorspace", "Gray", "-ordered-dither", "o2x2", "+dither", "-colors", "2", "-define", "bmp:format=bmp3"}, 0},
    {"bmp_rle8.bmp", "BMP", {"-alpha", "off", "+dither", "-colors", "200", "-type", "Palette", "-compress", "RLE", "-define", "bmp:format=bmp3"}, 0},
    {"bmp_rle4.bmp", "BMP", {"-alpha", "off", "+dither", "-colors", "16", "-type", "Palette", "-compress", "RLE", "-define", "bmp:format=bmp3"}, 0},
    {"bmp_rgb565.bmp", "BMP", {"-alpha", "off", "-define", "bmp:subtype=RGB565"}, 1},
    {"bmp_rgb555.bmp", "BMP", {"-alpha", "off", "-define", "bmp:subtype=RGB555"}, 1},
    {"bmp_argb4444.bmp", "BMP", {"-define", "bmp:subtype=ARGB4444"}, 0, {4, 4, 4, 4}},
    {"bmp_argb1555.bmp", "BMP", {"-define", "bmp:subtype=ARGB1555"}, 1, {0, 0, 0, 1}},
    {"tga_rgba.tga", "TARGA", {}, 0},
    {"tga_rgb.tga", "TARGA", {"-alpha", "off"}, 0},
    {"tga_rle.tga", "TARGA", {"-compress", "RLE"}, 0},
    {"tga_rgb_rle.tga", "TARGA", {"-alpha", "off", "-compress", "RLE"}, 0},
    {"tga_palette.tga", "TARGA", {"-alpha", "off", "+dither", "-colors", "16", "-type", "Palette"}, 0},
    {"tga_palette_rle.tga", "TARGA", {"-alpha", "off", "+dither", "-colors", "16", "-type", "Palette", "-compress", "RLE"}, 0},
    {"tga_grey.tga", "TARGA", {"-alpha", "off", "-colorspace", "Gray"}, 0},
    {"tga_grey_rle.tga", "TARGA", {"-alpha", "off", "-colorspace", "Gray", "-compress", "RLE"}, 0},
    {"tif_rgba8.tif", "TIFF", {"-depth", "8"}, 0},
    {"tif_rgb8.tif", "TIFF", {"-alpha", "off", "-depth", "8"}, 0},
    {"tif_rgba16.tif", "TIFF", {"-depth", "16"}, 1},
    {"tif_grey8.tif", "TIFF", {"-alpha", "off", "-colorspace", "Gray", "-depth", "8"}, 0},
    {"tif_grey16.tif", "TIFF", {"-alpha", "off", "-colorspace", "Gray", "-depth", "16"}, 1},
    {"tif_greyalpha.tif", "TIFF", {"-colorspace", "Gray", "-depth", "8"}, 0},
    {"tif_minwhite.tif", "TIFF", {"-alpha", "off", "-colorspace", "Gray", "-depth", "8", "-define", "tiff:photometric=min-is-white"}, 0},
    // ImageMagick cuts 16-bit palette entries to 8 bits; ours are rounded.
    {"tif_palette.tif", "TIFF", {"-alpha", "off", "+dither", "-colors", "16", "-type", "Palette"}, 1},
    {"tif_fax4.tif", "TIFF", {"-alpha", "off", "-colorspace", "Gray", "-ordered-dither", "o2x2", "-compress", "Group4"}, 0},
    {"tif_fax3.tif", "TIFF", {"-alpha", "off", "-colorspace", "Gray", "-ordered-dither", "o2x2", "-compress", "Fax"}, 0},
    {"tif_lzw.tif", "TIFF", {"-depth", "8", "-compress", "LZW"}, 0},
    {"tif_deflate.tif", "TIFF", {"-depth", "8", "-compress", "Zip"}, 0},
    {"tif_packbits.tif", "TIFF", {"-depth", "8", "-compress", "RLE"}, 0},
    {"tif_jpeg.tif", "TIFF", {"-alpha", "off", "-depth", "8", "-compress", "JPEG"}, 3},
    {"tif_planes.tif", "TIFF", {"-depth", "8", "-interlace", "Plane"}, 0},
    {"tif_tiles.tif", "TIFF", {"-depth", "8", "-define", "tiff:tile-geometry=16x16"}, 0},
    {"tif_tiles_planes.tif", "TIFF", {"-depth", "16", "-interlace", "Plane", "-define", "tiff:tile-geometry=16x16", "-compress", "Zip"}, 1},
    // ImageMagick writes float samples only compressed.
    {"tif_float32.tif", "TIFF", {"-define", "quantum:format=floating-point", "-depth", "32", "-compress", "Zip"}, 1},
    {"tif_float16.tif", "TIFF", {"-define", "quantum:format=floating-point", "-depth", "16", "-compress", "Zip"}, 1},
    {"tif_float64.tif", "TIFF", {"-alpha", "off", "-define", "quantum:format=floating-point", "-depth", "64", "-compress", "LZW"}, 1},
    {"tif_float_grey.tif", "TIFF", {"-alpha", "off", "-colorspace", "Gray", "-define", "quantum:format=floating-point", "-depth", "32", "-compress", "Zip"}, 1},
    {"tif_cmyk8.tif", "TIFF", {"-alpha", "off", "-colorspace", "CMYK", "-depth", "8"}, 1},
    {"tif_cmyk16.tif", "TIFF", {"-alpha", "off", "-colorspace", "CMYK", "-depth", "16"}, 1},
    {"tif_ycbcr.tif", "TIFF", {"-alpha", "off", "-depth", "8", "-define", "tiff:photometric=ycbcr", "-compress", "Zip"}, 4},
    {"ico_32.ico", "Unknown", {"-resize", "32x32!"}, 0},
    {"ico_png.ico", "Unknown", {"-resize", "256x256!"}, 1},
    {"ico_palette.ico", "Unknown", {"-alpha", "off", "+dither", "-colors", "16", "-resize", "16x16!"}, 0},
};

std::u16string Wide(const std::string &s) {
    char16_t buffer[2048];
    Str_Utf8ToWide(buffer, s.c_str(), 2048);
    return buffer;
}

struct PictureFiles : ::testing::TestWithParam<Variant> {
    void SetUp() override {
        if (!Magick_Available()) {
            GTEST_SKIP() << "ImageMagick is not installed";
        }
        home = TestEnv_Home();
    }
    void TearDown() override { TestEnv_RemoveTree(home); }
    std::string home;
};

TEST_P(PictureFiles, LoadsAsImageMagickReadsIt) {
    const Variant &v = GetParam();
    std::string path = home + "/" + v.name;
    std::vector<std::string> args = {MAGICK_CONVERT};
    args.insert(args.end(), kSource.begin(), kSource.end());
    args.insert(args.end(), v.options.begin(), v.options.end());
    args.push_back(path);
    bool ok = false;
    Magick_Run(args, &ok);
    ASSERT_TRUE(ok) << "ImageMagick could not write " << v.name;
    std::string expected = Magick_Rgba(path, &ok);
    ASSERT_TRUE(ok);

    int32_t width = 0, height = 0;
    im_rgba8_t *pixels = (im_rgba8_t *)Im_LoadFile(Wide(path).c_str(), &width, &height, nullptr, 0);
    ASSERT_NE(pixels, nullptr);
    ASSERT_EQ((size_t)width * height * 4, expected.size());
    int worst = 0, worst_at = -1;
    for (int64_t i = 0; i < (int64_t)width * height; i++) {
        uint8_t want[4];
        for (int c = 0; c < 4; c++) {
            int bits = v.field_bits[c], value = (uint8_t)expected[4 * i + c];
            want[c] = bits ? (uint8_t)((value >> (8 - bits)) * 255 / ((1 << bits) - 1)) : (uint8_t)value;
        }
        const uint8_t *got = &pixels[i].r;
        // Where a pixel is fully transparent its colour is not part of the picture.
        for (int c = want[3] == 0 ? 3 : 0; c < 4; c++) {
            int d = abs(want[c] - got[c]);
            if (d > worst) {
                worst = d;
                worst_at = (int)(4 * i + c);
            }
        }
    }
    EXPECT_LE(worst, v.tolerance) << "at byte " << worst_at;
    Mem_Free(pixels);

    im_info_t info;
    ASSERT_EQ(Im_GetInfo(Wide(path).c_str(), &info), 0);
    EXPECT_STREQ(info.format, v.format);
    EXPECT_EQ(info.width, width);
    EXPECT_EQ(info.height, height);
    EXPECT_GT(info.bits_per_pixel, 0);
}

std::string VariantName(const ::testing::TestParamInfo<Variant> &info) {
    std::string name = info.param.name;
    return name.substr(0, name.find('.'));
}

INSTANTIATE_TEST_SUITE_P(ImageMagick, PictureFiles, ::testing::ValuesIn(kVariants), VariantName);

} // namespace

namespace {

// ImageMagick never writes rows top-down; such a file, made here, still
// reads as ImageMagick reads it.
TEST(PictureFilesMade, TopDownVersion5BitmapReadsRowsInOrder) {
    if (!Magick_Available()) {
        GTEST_SKIP() << "ImageMagick is not installed";
    }
    std::string home = TestEnv_Home();
    const int w = 5, h = 3;
    std::string dib;
    auto le32 = [&dib](uint32_t v) {
        for (int i = 0; i < 4; i++) {
            dib += (char)((v >> (8 * i)) & 0xFF);
        }
    };
    le32(124);
    le32(w);
    le32((uint32_t)-h);
    le32(1 | 32 << 16); // planes, bits
    le32(3);            // bit fields
    le32(w * h * 4);
    le32(2835);
    le32(2835);
    le32(0);
    le32(0);
    le32(0x00FF0000);
    le32(0x0000FF00);
    le32(0x000000FF);
    le32(0xFF000000);
    dib += "BGRs";
    dib += std::string(124 - dib.size(), '\0');
    std::string rows;
    for (int i = 0; i < w * h; i++) {
        rows += (char)(10 * i);       // blue
        rows += (char)(200 - 5 * i);  // green
        rows += (char)(i * 17);       // red
        rows += (char)(255 - 12 * i); // alpha
    }
    std::string file = "BM";
    uint32_t size = 14 + (uint32_t)dib.size() + (uint32_t)rows.size(), offset = 14 + (uint32_t)dib.size();
    for (uint32_t v : {size, 0u, offset}) {
        for (int i = 0; i < 4; i++) {
            file += (char)((v >> (8 * i)) & 0xFF);
        }
    }
    file += dib + rows;
    std::string path = home + "/topdown.bmp";
    TestEnv_WriteFile(path, file);
    bool ok = false;
    std::string expected = Magick_Rgba(path, &ok);
    ASSERT_TRUE(ok);
    int32_t width = 0, height = 0;
    uint8_t *pixels = (uint8_t *)Im_LoadFile(Wide(path).c_str(), &width, &height, nullptr, 0);
    ASSERT_NE(pixels, nullptr);
    ASSERT_EQ(expected.size(), (size_t)w * h * 4);
    EXPECT_EQ(memcmp(pixels, expected.data(), expected.size()), 0);
    EXPECT_EQ(pixels[0], 0);  // the first stored row is the top row
    EXPECT_EQ(pixels[3], 255);
    Mem_Free(pixels);
    TestEnv_RemoveTree(home);
}

} // namespace
