/*
 * Tests picture loading, file info, extension checks and the decoder for pictures built into the
 * program. One half writes real files with FreeImage, or damaged ones byte by byte, then reads
 * them back through Im_LoadFile and Im_GetInfo and compares pixels, sizes and error codes. The
 * other half packs generated pictures itself, puts them in a table that temporarily replaces the
 * global im_internal_table, and loads them by name. Expected pixels come from the same generated
 * vectors that were written or packed, so writer and reader must agree on row and channel order.
 */
#include <FreeImage.h>
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/common/test_env.h"
#include "utilities/im_info.h"
#include "utilities/im_read.h"
#include "utilities/mem_heap.h"
#include "utilities/print.h"
#include "utilities/stringz.h"
#include "utilities/mt_system.h"


namespace {

// The buffer holds 2048 UTF-16 units, and the returned string is built up to the first zero unit,
// so the path has to fit with its terminator.
std::u16string W(const std::string &s) {
    char16_t buffer[2048];
    Str_Utf8ToWide(buffer, s.c_str(), 2048);
    return buffer;
}

// Four bytes in the order r, g, b, a with no padding. Load casts decoded pixels to this type and
// tests compare whole pictures with memcmp, so fields must not be added or reordered.
struct Rgba {
    uint8_t r, g, b, a;
};

// A small picture with a different colour in every pixel, so that any
// flip, channel swap or shift shows.
std::vector<Rgba> Pattern(int w, int h, bool alpha) {
    std::vector<Rgba> p;
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            // The casts keep the value modulo 256. Pixel (1, 2) with alpha becomes 50, 125, 130,
            // 171, while x = 7 gives red 290, stored as 34. Red still differs between any two
            // columns up to width 32, and green between rows up to height 64.
            p.push_back(Rgba{(uint8_t)(40 * x + 10), (uint8_t)(60 * y + 5), (uint8_t)(200 - 30 * x - 20 * y),
                             (uint8_t)(alpha ? 255 - 50 * x - 17 * y : 255)});
        }
    }
    return p;
}

// Writes a picture through FreeImage itself (rows are given top-down).
bool WriteImage(const std::string &path, FREE_IMAGE_FORMAT fif, int w, int h, const std::vector<Rgba> &pixels,
                int bpp, int flags = 0, unsigned dpm = 0) {
    // The lock is held from before the first FreeImage call until the last bitmap is unloaded.
    // There is no early return in between, so a failed save still releases it.
    Spin_Lock(&freeimage_lock);
    Im_FreeImageUse();
    FIBITMAP *bitmap = FreeImage_Allocate(w, h, 32);
    for (int y = 0; y < h; y++) {
        BYTE *line = FreeImage_GetScanLine(bitmap, h - 1 - y);
        for (int x = 0; x < w; x++) {
            const Rgba &p = pixels[y * w + x];
            // Channel offsets come from the FI_RGBA constants because FreeImage's byte order
            // within a pixel depends on the platform.
            line[4 * x + FI_RGBA_RED] = p.r;
            line[4 * x + FI_RGBA_GREEN] = p.g;
            line[4 * x + FI_RGBA_BLUE] = p.b;
            line[4 * x + FI_RGBA_ALPHA] = p.a;
        }
    }
    // Zero leaves the resolution alone. The vertical value is 100 higher so that a test can tell
    // the two axes apart.
    if (dpm) {
        FreeImage_SetDotsPerMeterX(bitmap, dpm);
        FreeImage_SetDotsPerMeterY(bitmap, dpm + 100);
    }
    // Conversion to 24 bits drops alpha and creates a second bitmap; any other bpp saves the
    // 32-bit one directly. The comparison after saving keeps the same bitmap from being unloaded
    // twice.
    FIBITMAP *out = bpp == 24 ? FreeImage_ConvertTo24Bits(bitmap) : bitmap;
    bool ok = FreeImage_Save(fif, out, path.c_str(), flags);
    if (out != bitmap) {
        FreeImage_Unload(out);
    }
    FreeImage_Unload(bitmap);
    Spin_Unlock(&freeimage_lock);
    return ok;
}

// Fetches the folder path before each test; the tests build their file names under it.
struct ImageTest : ::testing::Test {
    void SetUp() override { home = TestEnv_Home(); }
    std::string home;
};

// Round trip for each format: write a pattern, load it, compare every pixel by index. Index 0 is
// the top left pixel, so a flipped result fails at once.
TEST_F(ImageTest, EachFormatDecodesTopDownInRgbaOrder) {
    const struct {
        const char *file;
        FREE_IMAGE_FORMAT fif;
        int bpp;
        bool alpha;
        // Largest allowed difference in a colour channel. Only JPEG gets one because it is lossy;
        // alpha must match exactly everywhere, and is 255 for the 24-bit files.
        int tolerance;
    } formats[] = {
        {"a.png", FIF_PNG, 32, true, 0},   {"a.bmp", FIF_BMP, 24, false, 0}, {"a.tga", FIF_TARGA, 32, true, 0},
        {"a.tif", FIF_TIFF, 32, true, 0},  {"a.ico", FIF_ICO, 32, true, 0},  {"a.jpg", FIF_JPEG, 24, false, 12},
    };
    for (auto &f : formats) {
        SCOPED_TRACE(f.file);
        const int w = f.fif == FIF_ICO ? 16 : 4, h = w; // icons come in their own sizes
        std::vector<Rgba> pattern = Pattern(w, h, f.alpha);
        std::string path = home + "/" + f.file;
        // Neighbouring pixels differ strongly in colour, so JPEG is saved at top quality without
        // chroma subsampling; otherwise colours would blend across pixels and exceed the
        // tolerance.
        ASSERT_TRUE(WriteImage(path, f.fif, w, h, pattern, f.bpp, f.fif == FIF_JPEG ? JPEG_QUALITYSUPERB | JPEG_SUBSAMPLING_444 : 0));
        int32_t width = 0, height = 0, dpi = -1;
        im_rgba8_t *pixels = (im_rgba8_t *)Im_LoadFile(W(path).c_str(), &width, &height, &dpi, 0);
        ASSERT_NE(pixels, nullptr);
        EXPECT_EQ(width, w);
        EXPECT_EQ(height, h);
        for (int i = 0; i < w * h; i++) {
            EXPECT_NEAR(pixels[i].r, pattern[i].r, f.tolerance) << i;
            EXPECT_NEAR(pixels[i].g, pattern[i].g, f.tolerance) << i;
            EXPECT_NEAR(pixels[i].b, pattern[i].b, f.tolerance) << i;
            EXPECT_EQ(pixels[i].a, pattern[i].a) << i;
        }
        // The caller owns the returned pixels and releases them with Mem_Free.
        Mem_Free(pixels);
    }
}

TEST_F(ImageTest, Q14ResultIsPremultipliedAndDpiIsTheSmallerAxis) {
    // In Q14 the value 16384 stands for 1.0. Alpha 128 becomes 128 * 16384 / 255 = 8224, and full
    // red multiplied by that alpha is also 8224. The opaque white pixel checks that 255 maps to
    // exactly 16384.
    std::vector<Rgba> p = {{255, 0, 0, 128}, {255, 255, 255, 255}};
    std::string path = home + "/q.png";
    // 3937 and 4037 dots per metre: 100 and 102.5 dpi; the smaller wins.
    ASSERT_TRUE(WriteImage(path, FIF_PNG, 2, 1, p, 32, 0, 3937));
    int32_t w = 0, h = 0, dpi = 0;
    im_q14_t *q = (im_q14_t *)Im_LoadFile(W(path).c_str(), &w, &h, &dpi, IM_Q14);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(dpi, 100);
    EXPECT_EQ(q[0].r, 8224);
    EXPECT_EQ(q[0].g, 0);
    EXPECT_EQ(q[0].a, 8224);
    EXPECT_EQ(q[1].r, 16384);
    EXPECT_EQ(q[1].a, 16384);
    Mem_Free(q);
}

// Checks both sides of the limit: 30000 loads and 30001 is refused. A height of 1 keeps the
// pictures small, so the side length alone decides.
TEST_F(ImageTest, SideLimitIsThirtyThousand) {
    for (int width : {30000, 30001}) {
        std::string path = home + "/wide" + std::to_string(width) + ".png";
        ASSERT_TRUE(WriteImage(path, FIF_PNG, width, 1, std::vector<Rgba>(width, Rgba{1, 2, 3, 4}), 32));
        int32_t w = 0, h = 0;
        void *pixels = Im_LoadFile(W(path).c_str(), &w, &h, nullptr, 0);
        if (width == 30000) {
            ASSERT_NE(pixels, nullptr);
            EXPECT_EQ(w, 30000);
            Mem_Free(pixels);
        } else {
            EXPECT_EQ(pixels, nullptr);
        }
    }
}

// The CRC-32 that PNG chunks use: start with all ones, take the low bit first, invert at the end.
uint32_t Crc(const uint8_t *p, size_t n) {
    uint32_t c = 0xFFFFFFFF;
    for (size_t i = 0; i < n; i++) {
        c ^= p[i];
        for (int k = 0; k < 8; k++) {
            // 0 - (c & 1) is all ones when the low bit is set and zero otherwise, so the
            // polynomial is applied only for a set bit, without a branch.
            c = (c >> 1) ^ (0xEDB88320 & (0 - (c & 1)));
        }
    }
    return ~c;
}

// Appends the highest byte first, as PNG requires: 13 becomes 00 00 00 0D.
void Put32(std::string &s, uint32_t v) {
    for (int i = 3; i >= 0; i--) {
        s += (char)((v >> (8 * i)) & 0xFF);
    }
}

// A PNG whose header is valid (checksums right) and claims the given size,
// followed by a tiny image chunk.
std::string CraftedPng(uint32_t w, uint32_t h) {
    std::string s = "\x89PNG\r\n\x1a\n";
    // Type and data are kept in one string because the checksum covers both, but not the length
    // field before them.
    std::string ihdr = "IHDR";
    Put32(ihdr, w);
    Put32(ihdr, h);
    // The length is given explicitly because the bytes include zeros, where a plain C string would
    // stop. The same holds for the image chunk below.
    ihdr += std::string("\x08\x06\x00\x00\x00", 5);
    // The length counts data only, not the four letters of the type: 4 + 4 + 5 = 13 here, and 9
    // for the image chunk.
    Put32(s, 13);
    s += ihdr;
    Put32(s, Crc((const uint8_t *)ihdr.data(), ihdr.size()));
    std::string idat = "IDAT";
    idat += std::string("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9);
    Put32(s, 9);
    s += idat;
    Put32(s, Crc((const uint8_t *)idat.data(), idat.size()));
    Put32(s, 0);
    s += "IEND";
    Put32(s, Crc((const uint8_t *)"IEND", 4));
    return s;
}

// Each bad file has to fail in both pixel formats and in Im_GetInfo, with a null pointer or a
// negative code.
TEST_F(ImageTest, DamagedAndOversizedFilesFailCleanly) {
    std::string good = home + "/good.png";
    ASSERT_TRUE(WriteImage(good, FIF_PNG, 64, 64, std::vector<Rgba>(64 * 64, Rgba{9, 9, 9, 9}), 32));
    std::string bytes = TestEnv_ReadFile(good);
    // A BMP header that claims a huge picture with nothing behind it.
    std::string bmp = "BM";
    bmp += std::string(12, '\0');
    // Sizes are little-endian here, so 40 9c 00 00 is 0x9C40 = 40000. The header comes to 2 + 12 +
    // 4 * 4 + 24 = 54 bytes and the file ends there.
    bmp += std::string("\x28\0\0\0", 4);
    bmp += std::string("\x40\x9c\0\0", 4); // width 40000
    bmp += std::string("\x40\x9c\0\0", 4); // height 40000
    bmp += std::string("\x01\0\x20\0", 4);
    bmp += std::string(24, '\0');
    // header_only.png keeps the signature and the whole header chunk, 8 + 25 = 33 bytes, and ends
    // inside the next chunk. 40000 by 40000 pixels at 4 bytes is 6.4 billion bytes, more than 32
    // bits can hold. 0x80000001 turns negative when read as a signed 32-bit side.
    const struct {
        const char *name;
        std::string data;
    } cases[] = {
        {"truncated.png", bytes.substr(0, bytes.size() / 2)},
        {"header_only.png", bytes.substr(0, 40)},
        {"noise.png", std::string(500, '\x5a')},
        {"huge.png", CraftedPng(40000, 40000)},
        {"wide.png", CraftedPng(30001, 1)},
        {"negative.png", CraftedPng(0x80000001u, 0x80000001u)},
        {"huge.bmp", bmp},
        {"empty.png", ""},
    };
    for (auto &c : cases) {
        std::string path = home + "/" + c.name;
        TestEnv_WriteFile(path, c.data);
        int32_t w = -1, h = -1;
        EXPECT_EQ(Im_LoadFile(W(path).c_str(), &w, &h, nullptr, 0), nullptr) << c.name;
        EXPECT_EQ(Im_LoadFile(W(path).c_str(), &w, &h, nullptr, IM_Q14), nullptr) << c.name;
        im_info_t info;
        int code = Im_GetInfo(W(path).c_str(), &info);
        EXPECT_LT(code, 0) << c.name;
        // std::string makes this compare text rather than pointers. These two must report the size
        // as the reason; for the others any negative code will do.
        if (c.name == std::string("huge.bmp") || c.name == std::string("huge.png")) {
            EXPECT_EQ(code, ERR_IMAGE_TOO_BIG) << c.name;
        }
    }
    EXPECT_EQ(Im_LoadFile(W(home + "/missing.png").c_str(), nullptr, nullptr, nullptr, 0), nullptr);
    // Longer than 260 units: refused, never cut to another name.
    std::string longer = home + "/" + std::string(300, 'x') + ".png";
    EXPECT_EQ(Im_LoadFile(W(longer).c_str(), nullptr, nullptr, nullptr, 0), nullptr);
}

// Covers a normal PNG, an icon, and the three ways of failing: a missing file, content of no known
// format, and a real picture in a format the program does not accept.
TEST_F(ImageTest, InfoReportsFactsAndErrors) {
    std::string png = home + "/i.png", ico = home + "/i.ico", ppm = home + "/i.ppm";
    ASSERT_TRUE(WriteImage(png, FIF_PNG, 5, 7, Pattern(5, 7, true), 32, 0, 2835));
    ASSERT_TRUE(WriteImage(ico, FIF_ICO, 16, 16, Pattern(16, 16, true), 32));
    ASSERT_TRUE(WriteImage(ppm, FIF_PPM, 3, 3, Pattern(3, 3, false), 24));
    TestEnv_WriteFile(home + "/noise.xyz", std::string(300, '\x11'));
    im_info_t info;
    ASSERT_EQ(Im_GetInfo(W(png).c_str(), &info), 0);
    EXPECT_STREQ(info.format, "PNG");
    EXPECT_EQ(info.width, 5);
    EXPECT_EQ(info.height, 7);
    EXPECT_EQ(info.bits_per_pixel, 32);
    EXPECT_EQ(info.file_size, (int32_t)TestEnv_ReadFile(png).size());
    EXPECT_EQ(info.dots_per_meter_x, 2835);
    EXPECT_EQ(info.dots_per_meter_y, 2935);
    ASSERT_EQ(Im_GetInfo(W(ico).c_str(), &info), 0);
    // An icon is read successfully, with return value 0 and correct dimensions, yet its format
    // name is still "Unknown".
    EXPECT_STREQ(info.format, "Unknown");
    EXPECT_EQ(info.width, 16);
    EXPECT_EQ(info.bits_per_pixel, 32);
    const struct {
        std::string path;
        int code;
    } errors[] = {
        {home + "/missing.png", ERR_COULD_NOT_OPEN_FILE},
        {home + "/noise.xyz", ERR_UNKNOWN_FILE_FORMAT},
        {ppm, ERR_FILE_FORMAT_IS_NOT_SUPPORTED},
    };
    for (auto &e : errors) {
        // A stale value is planted before each call so that the check below can show the record
        // was cleared even though the call failed.
        info.width = 99;
        EXPECT_EQ(Im_GetInfo(W(e.path).c_str(), &info), e.code) << e.path;
        EXPECT_EQ(info.width, 0) << "the record is cleared first";
    }
    EXPECT_STREQ(Std_ErrorText(ERR_UNKNOWN_FILE_FORMAT), "Unknown file format");
    // A file of another format is not decoded either.
    EXPECT_EQ(Im_LoadFile(W(ppm).c_str(), nullptr, nullptr, nullptr, 0), nullptr);
}

// Only the end of the name counts, in either case, and no dot is needed: "xtga" passes while
// "a.png.txt" does not. Names shorter than an extension, empty names and null give 0.
TEST(ImageNames, SupportedExtensions) {
    const struct {
        const char16_t *path;
        int ok;
    } table[] = {
        {u"a.png", 1},   {u"PHOTO.JPEG", 1}, {u"xtga", 1},    {u"b.Tif", 1}, {u"c.tiff", 1}, {u"d.jfif", 1},
        {u"e.jfi", 1},   {u"f.jif", 1},      {u"g.jpe", 1},   {u"h.dib", 1}, {u"i.ico", 1},  {u"j.bmp", 1},
        {u"k.jpg", 1},   {u"a.psd", 0},      {u"a.png.txt", 0}, {u"gif", 0}, {u"", 0},       {u"pn", 0},
    };
    for (size_t i = 0; i < sizeof(table) / sizeof(table[0]); i++) {
        EXPECT_EQ(Im_IsSupportedExtension(table[i].path), table[i].ok) << "row " << i;
    }
    EXPECT_EQ(Im_IsSupportedExtension(nullptr), 0);
}

// ---------------------------------------------------------------------------
// Internal pictures

// The program's packing, done independently: planar channels, running-sum
// deltas, then literal runs and zero runs.
std::vector<uint8_t> Pack(const std::vector<Rgba> &pixels) {
    size_t n = pixels.size();
    // One plane after another: all reds, then greens, blues and alphas, each n bytes long.
    std::vector<uint8_t> planar(4 * n);
    for (size_t i = 0; i < n; i++) {
        planar[i] = pixels[i].r;
        planar[n + i] = pixels[i].g;
        planar[2 * n + i] = pixels[i].b;
        planar[3 * n + i] = pixels[i].a;
    }
    std::vector<uint8_t> delta(4 * n);
    // Not reset between planes, so the first green delta is taken from the last red value.
    // Differences wrap modulo 256: going from 250 to 5 gives 11.
    uint8_t previous = 0;
    for (size_t i = 0; i < planar.size(); i++) {
        delta[i] = (uint8_t)(planar[i] - previous);
        previous = planar[i];
    }
    std::vector<uint8_t> out;
    size_t i = 0;
    while (i < delta.size()) {
        size_t zeros = 0;
        // A run stops at 127 because the control byte is 0x80 plus the count, and 127 already
        // gives 0xFF.
        while (i + zeros < delta.size() && delta[i + zeros] == 0 && zeros < 127) {
            zeros++;
        }
        // A single zero is left to the literal run, which can carry it without a control byte of
        // its own.
        if (zeros >= 2) {
            out.push_back((uint8_t)(0x80 + zeros));
            i += zeros;
            continue;
        }
        size_t start = i, run = 0;
        // The literal run ends before two zeros in a row, at 127 bytes or at the end. Deltas 5 0 7
        // 0 0 become 03 05 00 07 82. At least one byte is always taken here, since two leading
        // zeros were handled above, so the outer loop moves on.
        while (i < delta.size() && run < 127 && !(delta[i] == 0 && i + 1 < delta.size() && delta[i + 1] == 0)) {
            i++;
            run++;
        }
        out.push_back((uint8_t)run);
        out.insert(out.end(), delta.begin() + start, delta.begin() + start + run);
    }
    return out;
}

// Puts a private table in place of the global one for each test. The rows hold raw pointers into
// the packed vectors and the png string, so these must not change until TearDown has put the saved
// table back.
struct InternalTest : ::testing::Test {
    void SetUp() override {
        home = TestEnv_Home();
        plain = Pattern(16, 16, true);
        double_size = Pattern(32, 32, false);
        one_half = Pattern(24, 24, true);
        for (auto &p : one_half) {
            p.a = 0; // long zero runs in the alpha plane
        }
        packed_plain = Pack(plain);
        packed_double = Pack(double_size);
        packed_half = Pack(one_half);
        std::string png_path = home + "/tip.png";
        EXPECT_TRUE(WriteImage(png_path, FIF_PNG, 3, 2, Pattern(3, 2, true), 32));
        png = TestEnv_ReadFile(png_path);
        unlink(png_path.c_str());
        rows = {
            {"cvl_arrow_down_png", packed_plain.data(), (int32_t)packed_plain.size(), 16, 16},
            {"cvl_arrow_down_1_5x_png", packed_half.data(), (int32_t)packed_half.size(), 24, 24},
            {"cvl_arrow_down_2x_png", packed_double.data(), (int32_t)packed_double.size(), 32, 32},
            {"cvl_tip_flat_brush_png", (const uint8_t *)png.data(), (int32_t)png.size(), 0, 0},
            {"cvl_empty_png", nullptr, 0, 0, 0},
            {nullptr, nullptr, 0, 0, 0},
        };
        saved_table = im_internal_table;
        im_internal_table = rows.data();
    }
    void TearDown() override { im_internal_table = saved_table; }

    // Loads a picture and returns its width (0 when nothing loads) and what
    // was printed.
    int Load(const char16_t *name, int flags, std::string *printed, std::vector<Rgba> *out = nullptr) {
        // Capturing ends before the result is examined, so a failed load does not leave it
        // switched on.
        Print_BeginCapture();
        int32_t w = 0, h = 0;
        im_rgba8_t *p = (im_rgba8_t *)Im_LoadFile(name, &w, &h, nullptr, flags);
        char *text = Print_EndCapture();
        *printed = text ? text : "";
        Mem_Free(text);
        if (!p) {
            return 0;
        }
        if (out) {
            // Copies w * h pixels of 4 bytes before the buffer is freed. Under IM_Q14 a pixel
            // takes 8 bytes, so the copy is then not usable as colours.
            out->assign((Rgba *)p, (Rgba *)p + w * h);
        }
        Mem_Free(p);
        return w;
    }

    std::string home;
    std::vector<Rgba> plain, double_size, one_half;
    std::vector<uint8_t> packed_plain, packed_double, packed_half;
    std::string png;
    std::vector<im_internal_t> rows;
    const im_internal_t *saved_table = nullptr;
};

TEST_F(InternalTest, HandWrittenStreamsFollowTheFormat) {
    // One pixel (10, 20, 30, 40): planes 10 20 30 40, deltas 10 10 10 10.
    const uint8_t one[] = {0x04, 10, 10, 10, 10};
    // The control byte 0x04 announces four literal deltas, exactly the 4 * w * h bytes a 1 by 1
    // picture needs.
    im_rgba8_t *p = Im_DecodeInternal(one, sizeof(one), 1, 1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0].r, 10);
    EXPECT_EQ(p[0].g, 20);
    EXPECT_EQ(p[0].b, 30);
    EXPECT_EQ(p[0].a, 40);
    Mem_Free(p);
    // Two pixels: a literal 5 then seven zeros; the sum carries through and
    // wraps at 256; empty controls (0x00, 0x80) do nothing.
    const uint8_t two[] = {0x00, 0x01, 0xFF, 0x80, 0x83, 0x02, 0x06, 0x00, 0x82};
    // The deltas are FF, three zeros, 06, 00 and two more zeros, eight bytes for two pixels. The
    // sum stays at 255 through red and green, then 255 + 6 = 261 wraps to 5 for blue and alpha.
    p = Im_DecodeInternal(two, sizeof(two), 2, 1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0].r, 255);
    EXPECT_EQ(p[1].r, 255);
    EXPECT_EQ(p[0].g, 255);
    EXPECT_EQ(p[1].g, 255);
    EXPECT_EQ(p[0].b, 5);
    EXPECT_EQ(p[1].b, 5);
    EXPECT_EQ(p[0].a, 5);
    EXPECT_EQ(p[1].a, 5);
    Mem_Free(p);
}

// A stream must yield exactly 4 * w * h bytes and use no input beyond its end. 0x84 0x81 asks for
// 4 + 1 zeros where a single pixel has room for four.
TEST_F(InternalTest, DamagedStreamsGiveNothing) {
    const struct {
        std::vector<uint8_t> bytes;
        int w, h;
    } cases[] = {
        {{0x03, 1, 2, 3}, 1, 1},               // one byte short
        {{0x05, 1, 2, 3, 4, 5}, 1, 1},         // one byte too many
        {{0x84, 0x81}, 1, 1},                  // zeros past the end
        {{0x04, 1, 2}, 1, 1},                  // literal runs past the input
        {{}, 1, 1},                            // nothing at all
        {{0x04, 1, 2, 3, 4}, 30001, 1},        // wider than any picture
        {{0x04, 1, 2, 3, 4}, -1, 1},
    };
    for (auto &c : cases) {
        EXPECT_EQ(Im_DecodeInternal(c.bytes.data(), (int64_t)c.bytes.size(), c.w, c.h), nullptr);
    }
    // The stream itself is intact here, so the zero side must be what causes the refusal.
    EXPECT_EQ(Im_DecodeInternal(packed_plain.data(), (int64_t)packed_plain.size(), 0, 16), nullptr);
    EXPECT_EQ(Im_DecodeInternal(packed_plain.data(), (int64_t)packed_plain.size(), 16, 0), nullptr);
}

// The row's flags decide which variants may be used and which level picks them. At scale level 2,
// flags 0x3E give the 1.5x picture but 0x12 the plain one; with 0x52 the screen level counts and
// the scale level is ignored.
TEST_F(InternalTest, VariantChoiceFollowsLevelAndFlags) {
    const struct {
        int level, screen, flags, width;
        const char *printed;
    } table[] = {
        {3, 0, 0x3E, 32, "...loaded internal cvl_arrow_down@2x.png\n"},
        {4, 0, 0x3E, 16, "...loaded internal cvl_arrow_down.png\n"}, // no "@2.5x" stored: the plain one
        {4, 0, 0x12, 32, "...loaded internal cvl_arrow_down@2x.png\n"},
        {2, 0, 0x12, 16, "...loaded internal cvl_arrow_down.png\n"},
        {2, 0, 0x3E, 24, "...loaded internal cvl_arrow_down@1.5x.png\n"},
        {1, 0, 0x3E, 16, "...loaded internal cvl_arrow_down.png\n"},
        {0, 3, 0x52, 32, "...loaded internal cvl_arrow_down@2x.png\n"}, // screen level decides
        {3, 0, 0x52, 16, "...loaded internal cvl_arrow_down.png\n"},
        {3, 0, 0, 16, ""},                                               // no variants, nothing printed
        {3, 0, 1, 16, ""},
    };
    for (auto &row : table) {
        win_scale_level = row.level;
        win_screen_dpi_level = row.screen;
        std::string printed;
        std::vector<Rgba> pixels;
        EXPECT_EQ(Load(u"cvl_arrow_down.png", row.flags, &printed, &pixels), row.width)
            << "level " << row.level << " flags " << row.flags;
        EXPECT_EQ(printed, row.printed) << "level " << row.level << " flags " << row.flags;
        if (!(row.flags & IM_Q14) && row.width) {
            // The width identifies the picture, because the three stored variants are 16, 24 and
            // 32 pixels wide.
            const std::vector<Rgba> &want = row.width == 32 ? double_size : (row.width == 24 ? one_half : plain);
            ASSERT_EQ(pixels.size(), want.size());
            EXPECT_EQ(memcmp(pixels.data(), want.data(), want.size() * 4), 0);
        }
    }
    // The last row has already left the screen level at 0, so only the scale level needs
    // resetting.
    win_scale_level = 0;
}

// Bare names starting with cvl_, in either case, are answered from the table alone. The working
// folder is switched to the one with the planted files, so a fallback to disk would succeed and
// show as width 2 instead of 0.
TEST_F(InternalTest, InterfaceNamesNeverReachTheCurrentFolder) {
    // A planted file with the name of a picture missing from the table.
    ASSERT_EQ(chdir(home.c_str()), 0);
    ASSERT_TRUE(WriteImage(home + "/cvl_planted.png", FIF_PNG, 2, 2, Pattern(2, 2, true), 32));
    ASSERT_TRUE(WriteImage(home + "/cvl_arrow_down@2x.png", FIF_PNG, 2, 2, Pattern(2, 2, true), 32));
    ASSERT_TRUE(WriteImage(home + "/photo@2x.png", FIF_PNG, 2, 2, Pattern(2, 2, true), 32));
    ASSERT_TRUE(WriteImage(home + "/photo.png", FIF_PNG, 3, 3, Pattern(3, 3, true), 32));
    std::string printed;
    win_scale_level = 3;
    EXPECT_EQ(Load(u"cvl_planted.png", 0, &printed), 0);
    EXPECT_EQ(Load(u"CVL_Planted.png", 0x12, &printed), 0);
    EXPECT_EQ(Load(u"cvl_empty.png", 0, &printed), 0);
    // The variant of an outside picture is not looked for at all.
    EXPECT_EQ(Load(W(home + "/photo.png").c_str(), 0x12, &printed), 3);
    EXPECT_EQ(Load(u"photo.png", 0x12, &printed), 3);
    // A real file by its full path still loads.
    EXPECT_EQ(Load(W(home + "/cvl_planted.png").c_str(), 0, &printed), 2);
    win_scale_level = 0;
}

TEST_F(InternalTest, StoredPngRowDecodesLikeAFile) {
    std::string printed;
    std::vector<Rgba> pixels;
    // The expected 3 can only come from the PNG data, since the table row gives its size as 0 by
    // 0.
    EXPECT_EQ(Load(u"cvl_tip_flat_brush.png", 0, &printed, &pixels), 3);
    std::vector<Rgba> want = Pattern(3, 2, true);
    ASSERT_EQ(pixels.size(), want.size());
    EXPECT_EQ(memcmp(pixels.data(), want.data(), want.size() * 4), 0);
    // With IM_Q14 the internal run-length pictures come out premultiplied too.
    int32_t w = 0, h = 0;
    im_q14_t *q = (im_q14_t *)Im_LoadFile(u"cvl_arrow_down.png", &w, &h, nullptr, IM_Q14);
    ASSERT_NE(q, nullptr);
    for (int i = 0; i < w * h; i++) {
        im_rgba8_t p = {plain[i].r, plain[i].g, plain[i].b, plain[i].a};
        // Expected values come from the program's own pixel routine, so this checks that decoding
        // and premultiplying are joined correctly; the arithmetic is pinned by fixed numbers in
        // the Q14 file test.
        im_q14_t e = Im_PremultiplyPixel(p);
        ASSERT_EQ(memcmp(&q[i], &e, 8), 0) << i;
    }
    Mem_Free(q);
}

} // namespace
