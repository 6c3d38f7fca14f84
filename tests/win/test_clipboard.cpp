// The clipboard against another program (xclip) on a private X server, the
// bitmap readers and writers on crafted blocks, and the save dialog through a
// stand-in program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sys/sys.h"
#include "tests/common/test_env.h"
#include "tests/common/test_x11.h"
#include "utilities/mem_heap.h"
#include "utilities/print.h"
#include "utilities/stringz.h"
#include "win/win_clipboard.h"

extern char **environ;


namespace {

// Filled by the Clipboard suite's setup, so the xclip and ImageMagick helpers below belong in
// tests of that fixture; the tests without a display ask TestEnv_Home themselves.
std::string home;

int RunProgram(const std::vector<std::string> &args, const std::string &in = "", const std::string &out = "") {
    return TestX11_Run(args, in, out);
}
std::string XclipOut(const char *target) { return TestX11_XclipOut(home, target); }
bool XclipIn(const char *target, const std::string &bytes) { return TestX11_XclipIn(home, target, bytes); }
std::string MagickRgba(const std::string &path) { return TestX11_MagickRgba(home, path); }

// Runs convert with the output path as its last argument, so the extension of `out_name` picks the
// format. A failed run gives an empty string, which callers must check before using the bytes.
std::string Magick(const std::vector<std::string> &args, const std::string &out_name) {
    std::vector<std::string> argv = {"/usr/bin/convert"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out = home + "/" + out_name;
    argv.push_back(out);
    return RunProgram(argv) == 0 ? TestEnv_ReadFile(out) : std::string();
}

// One X server serves the whole suite, so the clipboard's content carries over from one test to
// the next. A test that depends on what is there must put it there first.
class Clipboard : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        home = TestEnv_Home();
        // xclip is only looked for once the server runs; if either is missing, SetUp skips the
        // tests instead of failing them.
        have_display = TestX11_StartXvfb() && access("/usr/bin/xclip", X_OK) == 0;
    }
    static void TearDownTestSuite() {
        // The clipboard is a client of the X server, so it shuts down while the server is still
        // there.
        Win_ClipboardShutdown();
        TestX11_StopXvfb();
    }
    void SetUp() override {
        if (!have_display) {
            GTEST_SKIP() << "no Xvfb or xclip";
        }
    }
    static bool have_display;
};
bool Clipboard::have_display;

// Colours are fixed point with 16384 as full intensity, in the order red, green, blue.
const int16_t WHITE[3] = {16384, 16384, 16384};

// 2 x 2: opaque blue, half-transparent red, transparent, opaque grey.
std::vector<im_q14_t> SmallImage() {
    // The colours are premultiplied: full red at half opacity has a red equal to its alpha,
    // 0x2000, which is 8192 or half of 16384.
    return {{0, 0, 16384, 16384}, {0x2000, 0, 0, 0x2000}, {0, 0, 0, 0}, {8192, 8192, 8192, 16384}};
}

// Releases pixels returned by the readers. The raw blocks of Win_ClipboardGetData go back through
// Win_ClipboardFreeData instead, and those of the bitmap writers through free.
void FreePixels(void *p) { Heap_LockedFree(p); }

// Copies an image with all its layer properties and reads it back twice, through the program's own
// reader and through xclip, to show that both get the same block.
TEST_F(Clipboard, PrivateFormatKeepsEverythingWithinTheProcess) {
    std::vector<im_q14_t> pixels = SmallImage();
    int flags = CLIP_USE_NAME | CLIP_USE_BLEND | CLIP_USE_POSITION | CLIP_USE_OPACITY | CLIP_USE_LAYER_FLAGS |
                CLIP_VISIBLE | CLIP_ALPHA_LOCK;
    // The negative x and the accented name are deliberate: they would expose a position read as
    // unsigned or a name narrowed to bytes.
    ASSERT_EQ(1, Win_ClipboardCopyImage(2, 2, pixels.data(), u"Sky \u00e9t\u00e9", -300, 70, 3, 0.25f, flags, WHITE));

    int64_t size = 0;
    void *block = Win_ClipboardGetData(WIN_CLIPBOARD_PRIVATE, Win_ClipboardMaxImageBytes(), &size);
    ASSERT_NE(nullptr, block);
    // The block is the header followed by the bare pixels, four of them at 8 bytes each.
    EXPECT_EQ(WIN_CLIPBOARD_HEADER + 4 * 8, size);
    win_clip_private_t header;
    im_q14_t *read = Win_ClipboardReadPrivate(block, size, &header);
    ASSERT_NE(nullptr, read);
    EXPECT_EQ(2, header.width);
    EXPECT_EQ(-300, header.x);
    EXPECT_EQ(70, header.y);
    EXPECT_EQ(flags, header.flags);
    EXPECT_EQ(3, header.blend);
    EXPECT_FLOAT_EQ(0.25f, header.opacity);
    EXPECT_EQ(std::u16string(u"Sky \u00e9t\u00e9"), std::u16string(header.name));
    EXPECT_EQ((uint32_t)Sys_ProcessId(), header.process_id);
    // Compared bit for bit: the private format stores the 16-bit channels without converting them,
    // unlike the 8-bit PNG and BMP.
    EXPECT_EQ(0, memcmp(read, pixels.data(), 32));
    FreePixels(read);
    Win_ClipboardFreeData(block);

    // Another program sees the same block and all three types.
    std::string targets = XclipOut("TARGETS");
    EXPECT_NE(std::string::npos, targets.find(WIN_CLIPBOARD_PRIVATE));
    EXPECT_NE(std::string::npos, targets.find("image/png"));
    EXPECT_NE(std::string::npos, targets.find("image/bmp"));
    std::string outside = XclipOut(WIN_CLIPBOARD_PRIVATE);
    ASSERT_EQ((size_t)WIN_CLIPBOARD_HEADER + 32, outside.size());
    EXPECT_EQ(0, memcmp(outside.data() + WIN_CLIPBOARD_HEADER, pixels.data(), 32));
}

// The same pixels leave in two formats: PNG keeps the transparency, while BMP comes out opaque,
// laid over the background passed to the copy.
TEST_F(Clipboard, PngAndBmpReachAnotherProgram) {
    std::vector<im_q14_t> pixels = SmallImage();
    const int16_t background[3] = {0, 16384, 0};  // green
    ASSERT_EQ(1, Win_ClipboardCopyImage(2, 2, pixels.data(), u"x", 0, 0, 0, 1.0f, CLIP_USE_NAME, background));

    std::string png = XclipOut("image/png");
    ASSERT_GT(png.size(), 8u);
    TestEnv_WriteFile(home + "/out.png", png);
    std::string rgba = MagickRgba(home + "/out.png");
    ASSERT_EQ(16u, rgba.size());
    // PNG holds straight colour, so half-transparent red goes from 8192 at alpha 8192 back to 255
    // at alpha 128. The grey of 8192 is half of 16384 and becomes 128.
    const unsigned char expected_png[16] = {0, 0, 255, 255, 255, 0, 0, 128, 0, 0, 0, 0, 128, 128, 128, 255};
    EXPECT_EQ(0, memcmp(rgba.data(), expected_png, 16));

    std::string bmp = XclipOut("image/bmp");
    // 54 bytes are the two headers of a plain BMP file, 14 and 40, so anything longer has pixel
    // data.
    ASSERT_GT(bmp.size(), 54u);
    TestEnv_WriteFile(home + "/out.bmp", bmp);
    rgba = MagickRgba(home + "/out.bmp");
    ASSERT_EQ(16u, rgba.size());
    // Laid over green: half red over green, transparent shows green.
    const unsigned char expected_bmp[16] = {0, 0, 255, 255, 128, 128, 0, 255, 0, 255, 0, 255, 128, 128, 128, 255};
    EXPECT_EQ(0, memcmp(rgba.data(), expected_bmp, 16));
}

TEST_F(Clipboard, LargeContentTravelsInPieces) {
    // 300 x 300 x 8 bytes is far beyond one X request: both directions must
    // use the incremental protocol.
    std::vector<im_q14_t> pixels(300 * 300);
    // The values run through the whole range from 0 to 16384 and start over, so a missing or
    // misplaced piece changes the comparison. With alpha at 16384 no colour exceeds it, which
    // keeps the pixels validly premultiplied.
    for (size_t i = 0; i < pixels.size(); i++) {
        int16_t v = (int16_t)(i % 16385);
        pixels[i] = {v, v, v, 16384};
    }
    ASSERT_EQ(1, Win_ClipboardCopyImage(300, 300, pixels.data(), u"big", 0, 0, 0, 1.0f, 0, WHITE));
    std::string outside = XclipOut(WIN_CLIPBOARD_PRIVATE);
    ASSERT_EQ((size_t)WIN_CLIPBOARD_HEADER + pixels.size() * 8, outside.size());
    EXPECT_EQ(0, memcmp(outside.data() + WIN_CLIPBOARD_HEADER, pixels.data(), pixels.size() * 8));

    // Now the other direction. Noise hardly repeats itself, so a piece lost, doubled or out of
    // order shows up in the byte comparison.
    std::string noise = Magick({"-size", "400x400", "xc:", "+noise", "Random", "-depth", "8"}, "noise.bmp");
    // Also catches a failed convert, whose result is empty; 400 x 400 pixels of 3 bytes are 480000
    // bytes before the headers.
    ASSERT_GT(noise.size(), 400u * 400 * 3);
    ASSERT_TRUE(XclipIn("image/bmp", noise));
    int64_t size = 0;
    void *block = Win_ClipboardGetData(WIN_CLIPBOARD_BMP, Win_ClipboardMaxImageBytes(), &size);
    ASSERT_NE(nullptr, block);
    EXPECT_EQ((int64_t)noise.size(), size);
    EXPECT_EQ(0, memcmp(block, noise.data(), noise.size()));
    Win_ClipboardFreeData(block);
}

TEST_F(Clipboard, PicturesFromAnotherProgramArePasted) {
    // Straight red at alpha 128 and opaque white, as ImageMagick writes them.
    ASSERT_EQ(0, RunProgram({"/usr/bin/convert", "-size", "2x1", "xc:rgba(255,0,0,0.50196)", "-fill", "white", "-draw",
                      "point 1,0", "PNG32:" + home + "/in.png"}));
    std::string png = TestEnv_ReadFile(home + "/in.png");
    ASSERT_FALSE(png.empty());
    ASSERT_TRUE(XclipIn("image/png", png));
    int64_t size = 0;
    // xclip offers only the target it was given, so the private format must be gone, even if an
    // earlier test had put one on the clipboard.
    EXPECT_EQ(nullptr, Win_ClipboardGetData(WIN_CLIPBOARD_PRIVATE, 1 << 30, &size));
    void *block = Win_ClipboardGetData(WIN_CLIPBOARD_PNG, 1 << 30, &size);
    ASSERT_NE(nullptr, block);
    int32_t w = 0, h = 0;
    im_q14_t *pixels = Win_ClipboardReadPng(block, size, &w, &h, nullptr);
    Win_ClipboardFreeData(block);
    ASSERT_NE(nullptr, pixels);
    ASSERT_EQ(2, w);
    ASSERT_EQ(1, h);
    // 0.50196 of 255 is 128, so the alpha is the table's entry for 128. The file's straight red of
    // 255 is multiplied by it on reading and ends up equal to the alpha.
    EXPECT_EQ(Q14_FROM_8[128], pixels[0].a);
    EXPECT_EQ(pixels[0].a, pixels[0].r);  // premultiplied full red
    EXPECT_EQ(0, pixels[0].g);
    EXPECT_EQ(16384, pixels[1].a);
    EXPECT_EQ(16384, pixels[1].b);
    FreePixels(pixels);

    ASSERT_EQ(0, RunProgram({"/usr/bin/convert", "-size", "3x2", "xc:rgb(10,20,30)", "-fill", "rgb(200,100,50)", "-draw",
                      "point 2,1", "BMP3:" + home + "/in.bmp"}));
    std::string bmp = TestEnv_ReadFile(home + "/in.bmp");
    ASSERT_TRUE(XclipIn("image/bmp", bmp));
    block = Win_ClipboardGetData(WIN_CLIPBOARD_BMP, 1 << 30, &size);
    ASSERT_NE(nullptr, block);
    pixels = Win_ClipboardReadBmpFile(block, size, &w, &h);
    Win_ClipboardFreeData(block);
    ASSERT_NE(nullptr, pixels);
    ASSERT_EQ(3, w);
    ASSERT_EQ(2, h);
    EXPECT_EQ(Q14_FROM_8[10], pixels[0].r);
    EXPECT_EQ(Q14_FROM_8[30], pixels[0].b);
    // Index 5 is row 1, column 2 of a picture 3 wide. BMP files usually store the bottom row
    // first, so finding the point here shows that the reader turned the rows round.
    EXPECT_EQ(Q14_FROM_8[200], pixels[5].r);  // bottom-right, rows top-down
    EXPECT_EQ(Q14_FROM_8[50], pixels[5].b);
    EXPECT_EQ(16384, pixels[5].a);
    FreePixels(pixels);
}

// The size a picture's header claims, as another program offers it; the
// numbers are passed on unchecked for the caller to bound.
TEST_F(Clipboard, ThePictureSizeComesFromTheHeader) {
    // The explicit length of 29 is needed because the bytes contain zeros: 8 of signature, 4 of
    // chunk length, 4 of chunk name and 13 of header. No checksum or image data follows, so the
    // size can only come from the header. PNG numbers are big-endian, and 7f ff ff ff is
    // INT32_MAX.
    std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\x7f\xff\xff\xff\0\0\0\x03\x08\x06\0\0\0", 29);
    ASSERT_TRUE(XclipIn("image/png", png));
    int32_t w = 0, h = 0;
    ASSERT_EQ(1, Win_ClipboardImageSize(&w, &h));
    EXPECT_EQ(INT32_MAX, w);
    EXPECT_EQ(3, h);
    // A bottom-up bitmap of negative height reads as its size.
    std::string bmp(54, '\0');
    bmp[0] = 'B', bmp[1] = 'M';
    const int32_t header[2] = {640, -480};
    // Width and height sit at offsets 18 and 22 of the file. The rest is zero, so the size is
    // reported without a valid bit depth or any pixels.
    memcpy(&bmp[18], header, sizeof(header));
    ASSERT_TRUE(XclipIn("image/bmp", bmp));
    ASSERT_EQ(1, Win_ClipboardImageSize(&w, &h));
    EXPECT_EQ(640, w);
    EXPECT_EQ(480, h);
    // Text on the clipboard is no picture, so the call reports failure instead of repeating the
    // last size.
    ASSERT_TRUE(XclipIn("text/plain", "words"));
    EXPECT_EQ(0, Win_ClipboardImageSize(&w, &h));
}

TEST_F(Clipboard, TextRoundTrips) {
    const char16_t text[] = u"Gr\u00fc\u00dfe \u4e16\u754c \U0001F600";
    // The length counts UTF-16 units without the terminator, 11 here, because the emoji takes a
    // surrogate pair.
    Win_ClipboardSetText(text, (int32_t)(sizeof(text) / 2 - 1));
    // The literal is split before the "e", which is a hexadecimal digit and would otherwise be
    // read as part of the escape \x9f.
    EXPECT_EQ("Gr\xc3\xbc\xc3\x9f" "e \xe4\xb8\x96\xe7\x95\x8c \xf0\x9f\x98\x80", XclipOut("UTF8_STRING"));
    EXPECT_EQ(std::u16string(text), std::u16string(Win_ClipboardGetText()));

    ASSERT_TRUE(XclipIn("UTF8_STRING", "caf\xc3\xa9"));
    EXPECT_EQ(std::u16string(u"caf\u00e9"), std::u16string(Win_ClipboardGetText()));

    std::string long_text(5000, 'a');
    ASSERT_TRUE(XclipIn("UTF8_STRING", long_text));
    // Text that is too long is cut, not refused: of 5000 letters the first 4095 arrive.
    EXPECT_EQ(4095u, std::u16string(Win_ClipboardGetText()).size());
}

// The copy's page closed while the job builds its formats: the cancel that
// lands then, however late, leaves the clipboard as another program left it.
void CancelOnceBuilt(volatile int32_t *cancel) { __atomic_store_n(cancel, 1, __ATOMIC_RELEASE); }

// Runs the same copy job three times, changing only when the cancel flag is raised. The
// uncancelled row proves that the job would otherwise have replaced the clipboard.
TEST_F(Clipboard, ACancelledCopyLeavesTheClipboardAsItWas) {
    std::vector<im_q14_t> pixels = SmallImage();
    enum { NEVER, BEFORE_IT_BEGINS, ONCE_BUILT };
    struct row_t {
        const char *what;
        int cancel;
    } rows[] = {{"left to finish", NEVER}, {"cancelled before it begins", BEFORE_IT_BEGINS},
                {"cancelled once its formats are built", ONCE_BUILT}};
    for (const row_t &row : rows) {
        SCOPED_TRACE(row.what);
        // Each row starts with xclip as the owner, since the first row leaves an image behind that
        // would make the later checks meaningless.
        ASSERT_TRUE(XclipIn("UTF8_STRING", "as it was"));
        ASSERT_EQ(0, Win_ClipboardHasImage());
        win_clipboard_copy_t copy = {};
        copy.width = 2;
        copy.height = 2;
        copy.pixels = pixels.data();
        // The size is in bytes and includes the terminator, 10 for four letters of two bytes.
        memcpy(copy.name, u"Copy", sizeof(u"Copy"));
        copy.opacity = 1.0f;
        copy.flags = CLIP_USE_NAME;
        memcpy(copy.background, WHITE, sizeof(copy.background));
        // The flag is a local that the job reads through a pointer, so it has to outlive the call.
        volatile int32_t cancel = row.cancel == BEFORE_IT_BEGINS;
        copy.cancel = &cancel;
        win_clipboard_built_hook = row.cancel == ONCE_BUILT ? CancelOnceBuilt : nullptr;
        // Starting from -1 tells a job that reports 0 from one that never writes its result.
        int32_t offered = -1;
        Win_ClipboardCopyImageJob(&copy, &offered);
        // Reset at once, because the hook is global and would cancel later copies through the same
        // path.
        win_clipboard_built_hook = nullptr;
        EXPECT_EQ(offered, row.cancel == NEVER ? 1 : 0);
        EXPECT_EQ(Win_ClipboardHasImage(), row.cancel == NEVER ? 1 : 0);
        // After the finished copy the clipboard holds the image, so the old text is looked for
        // only in the cancelled rows.
        if (row.cancel != NEVER) {
            EXPECT_EQ("as it was", XclipOut("UTF8_STRING")) << "the cancelled copy replaced the clipboard";
        }
    }
}

// ---------------------------------------------------------------------------
// Blocks without a display

void Put32(std::string &s, size_t at, int32_t v) { memcpy(&s[at], &v, 4); }

// Builds a 124-byte V5 bitmap header plus 12 bytes for the three colour masks that follow it.
// Fields not set here stay zero, including the green and alpha masks at offsets 44 and 52. Callers
// append the pixel data, so the parameters need not describe a valid bitmap.
std::string DibV5Header(int32_t w, int32_t h, int bits, int compression, uint32_t blue_mask, uint32_t red_mask) {
    std::string s(124 + 12, '\0');
    Put32(s, 0, 124);
    Put32(s, 4, w);
    Put32(s, 8, h);
    s[12] = 1;
    s[14] = (char)bits;
    Put32(s, 16, compression);
    Put32(s, 40, (int32_t)red_mask);
    Put32(s, 48, (int32_t)blue_mask);
    Put32(s, 56, 0x73524742);
    return s;
}

// Checks both bitmap writers byte by byte: the V5 form with 32 bits and alpha, and the plain form
// with 24 bits laid over a background.
TEST(ClipboardBlocks, WrittenBitmapsFollowTheFormat) {
    std::vector<im_q14_t> pixels = SmallImage();
    int64_t size = 0;
    uint8_t *v5 = (uint8_t *)Win_ClipboardWriteDibV5(2, 2, pixels.data(), &size);
    ASSERT_NE(nullptr, v5);
    ASSERT_EQ(124 + 12 + 16, size);
    int32_t header, height;
    memcpy(&header, v5, 4);
    memcpy(&height, v5 + 8, 4);
    EXPECT_EQ(124, header);
    EXPECT_EQ(2, height);
    // Bottom row first: the source's first row is the bitmap's last.
    const uint8_t *top = v5 + 136 + 8;
    // Bytes run blue, green, red, alpha and the colours are straight, so half-transparent red is
    // 255 with alpha 128. Rows are 8 bytes, so the image's first row starts 8 bytes after the
    // headers' 136.
    const uint8_t blue[4] = {255, 0, 0, 255}, half_red[4] = {0, 0, 255, 128}, clear[4] = {0, 0, 0, 0};
    EXPECT_EQ(0, memcmp(top, blue, 4));
    EXPECT_EQ(0, memcmp(top + 4, half_red, 4));
    EXPECT_EQ(0, memcmp(v5 + 136, clear, 4));
    free(v5);

    const int16_t background[3] = {16384, 0, 0};  // red
    uint8_t *dib = (uint8_t *)Win_ClipboardWriteDib(2, 2, pixels.data(), background, &size);
    ASSERT_NE(nullptr, dib);
    ASSERT_EQ(40 + 2 * 8, size);  // rows of 6 bytes padded to 8
    // Stored first is the image's bottom row, whose left pixel is fully transparent; the red
    // background appears as 0, 0, 255 in blue, green, red order.
    const uint8_t bottom_left[3] = {0, 0, 255};  // transparent shows the background
    EXPECT_EQ(0, memcmp(dib + 40, bottom_left, 3));
    // The two padding bytes must be written as zero and not left as whatever the allocation held.
    EXPECT_EQ(0, dib[40 + 6]);
    EXPECT_EQ(0, dib[40 + 7]);
    free(dib);
}

// The header does not say whether the colours are already multiplied by alpha, so the reader
// judges by the pixels: a colour greater than its alpha cannot be premultiplied.
TEST(ClipboardBlocks, ReaderTellsStraightFromPremultiplied) {
    // All alphas 255: premultiplied, read unchanged.
    std::string s = DibV5Header(1, 1, 32, 3, 0xFF, 0xFF0000) + std::string("\x10\x20\x30\xff", 4);
    int32_t w, h;
    im_q14_t *p = Win_ClipboardReadDibV5(s.data(), (int64_t)s.size(), &w, &h);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(Q14_FROM_8[0x30], p->r);
    EXPECT_EQ(Q14_FROM_8[0x10], p->b);
    EXPECT_EQ(16384, p->a);
    FreePixels(p);
    // An alpha below a colour: straight, so the colours are multiplied.
    s = DibV5Header(1, 1, 32, 3, 0xFF, 0xFF0000) + std::string("\x00\x00\xff\x80", 4);
    p = Win_ClipboardReadDibV5(s.data(), (int64_t)s.size(), &w, &h);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(Q14_FROM_8[128], p->a);
    // Red 255 is above alpha 128, so the block counts as straight. The product of two values
    // scaled by 16384 is shifted right by 14 to bring it back to that scale.
    EXPECT_EQ((Q14_FROM_8[255] * Q14_FROM_8[128]) >> 14, p->r);
    FreePixels(p);
    // Red in the first byte.
    s = DibV5Header(1, 1, 32, 3, 0xFF0000, 0xFF) + std::string("\xff\x00\x00\x80", 4);
    p = Win_ClipboardReadDibV5(s.data(), (int64_t)s.size(), &w, &h);
    ASSERT_NE(nullptr, p);
    // The mask 0xFF selects the lowest byte, which comes first in memory, so the reader must
    // follow the masks and not assume blue first.
    EXPECT_EQ((Q14_FROM_8[255] * Q14_FROM_8[128]) >> 14, p->r);
    EXPECT_EQ(0, p->b);
    FreePixels(p);
}

// Starts from a block that reads correctly and damages one thing at a time, so each refusal can be
// put down to that one change.
TEST(ClipboardBlocks, DamagedBlocksAreRefused) {
    std::string good = DibV5Header(2, 2, 32, 3, 0xFF, 0xFF0000) + std::string(16, '\x7f');
    int32_t w, h;
    im_q14_t *p = Win_ClipboardReadDibV5(good.data(), (int64_t)good.size(), &w, &h);
    ASSERT_NE(nullptr, p);
    FreePixels(p);

    // Each row writes `value` at byte offset `at` and then drops `cut` bytes from the end. The
    // first row writes the 124 that is already there, so only the cut matters.
    struct Case {
        const char *what;
        size_t at;
        int32_t value;
        size_t cut;
    } cases[] = {
        {"data one byte short", 0, 124, 1},
        {"header larger than the block", 0, 100000, 0},
        {"header too small", 0, 12, 0},
        {"huge width", 4, 0x7FFFFFFF, 0},
        {"side beyond the bound", 4, 30001, 0},
        {"negative width", 4, -2, 0},
        {"zero height", 8, 0, 0},
        {"most negative height", 8, (int32_t)0x80000000, 0},
        {"huge height", 8, 0x40000000, 0},
        {"colour table", 32, 2, 0},
        {"unknown colour space", 56, 0x1234, 0},
        {"compressed", 16, 1, 0},
    };
    // Several sizes are picked for their arithmetic. Height 0x40000000 times 8 bytes a row is 2 to
    // the power 33, which is 0 in 32 bits and would pass a size check done there. The most
    // negative height has no positive counterpart in 32 bits.
    for (const Case &c : cases) {
        std::string bad = good;
        Put32(bad, c.at, c.value);
        bad.resize(bad.size() - c.cut);
        EXPECT_EQ(nullptr, Win_ClipboardReadDibV5(bad.data(), (int64_t)bad.size(), &w, &h)) << c.what;
        // The same bytes go to the plain reader too, except for the colour table count and the
        // colour space; the latter lies beyond a plain 40-byte header.
        if (c.at != 32 && c.at != 56) {
            EXPECT_EQ(nullptr, Win_ClipboardReadDib(bad.data(), (int64_t)bad.size(), &w, &h)) << c.what;
        }
    }
    // 20 bytes end inside the header, so the size has to be checked before the later fields are
    // read.
    EXPECT_EQ(nullptr, Win_ClipboardReadDibV5(good.data(), 20, &w, &h));
    EXPECT_EQ(nullptr, Win_ClipboardReadBmpFile("BM", 2, &w, &h));
    // A BMP file puts 14 bytes before the bitmap header, and the offset of the rows is stored at
    // byte 10.
    std::string file = "BM" + std::string(12, '\0') + good;
    Put32(file, 10, 0x7FFFFFF0);  // rows beyond the end
    // The 16 bytes of rows added to 0x7FFFFFF0 give 0x80000000, just past the range of a signed
    // 32-bit sum.
    EXPECT_EQ(nullptr, Win_ClipboardReadBmpFile(file.data(), (int64_t)file.size(), &w, &h));
    // Top-down rows (negative height) are read in their order.
    std::string top_down = good;
    Put32(top_down, 8, -2);
    p = Win_ClipboardReadDibV5(top_down.data(), (int64_t)top_down.size(), &w, &h);
    ASSERT_NE(nullptr, p);
    // The sign only tells the row order; the caller gets the height as a positive number.
    EXPECT_EQ(2, h);
    FreePixels(p);
}

// Separates two kinds of damage in a private block: a missing terminator and odd colours are
// mended, while sizes that do not fit the data refuse the whole block.
TEST(ClipboardBlocks, DamagedPrivateBlocksAreRefused) {
    std::string good(WIN_CLIPBOARD_HEADER + 2 * 8, '\0');
    Put32(good, 0, 2);
    Put32(good, 4, 1);
    Put32(good, 16, CLIP_USE_NAME);
    for (int i = 0; i < 256; i++) {
        good[28 + i * 2] = 'n';  // no terminator in the whole field
    }
    // A pixel that breaks the premultiplied rule.
    int16_t odd[4] = {20000, -5, 300, 200};
    // In the order red, green, blue, alpha: red 20000 and blue 300 are above the alpha of 200, and
    // green is negative. The reader must bring them into range, since later code may rely on
    // colours between 0 and alpha.
    memcpy(&good[WIN_CLIPBOARD_HEADER], odd, 8);
    win_clip_private_t header;
    im_q14_t *p = Win_ClipboardReadPrivate(good.data(), (int64_t)good.size(), &header);
    ASSERT_NE(nullptr, p);
    // The name is filled to its last of 256 units, so the reader has to give up one of them for
    // the terminator.
    EXPECT_EQ(255u, std::u16string(header.name).size());
    EXPECT_LE(p[0].r, p[0].a);
    EXPECT_EQ(0, p[0].g);
    EXPECT_LE(p[0].b, p[0].a);
    FreePixels(p);

    struct Case {
        const char *what;
        size_t at;
        int32_t value;
        size_t cut;
    } cases[] = {
        {"pixels one byte short", 0, 2, 1},
        {"width times height overflows 32 bits", 0, 30000, 0},
        {"negative width", 0, -1, 0},
        {"huge height", 4, 0x7FFFFFFF, 0},
        {"zero width", 0, 0, 0},
    };
    for (const Case &c : cases) {
        std::string bad = good;
        Put32(bad, c.at, c.value);
        // A row holds only one value, so the height is set here as well. 30000 x 30000 x 8 bytes
        // is 7.2 billion, beyond 32 bits, though each side is unremarkable by itself.
        if (c.at == 0 && c.value == 30000) {
            Put32(bad, 4, 30000);
        }
        bad.resize(bad.size() - c.cut);
        EXPECT_EQ(nullptr, Win_ClipboardReadPrivate(bad.data(), (int64_t)bad.size(), &header)) << c.what;
    }
    // One byte less than the header, so it must be refused before any field is used.
    EXPECT_EQ(nullptr, Win_ClipboardReadPrivate(good.data(), WIN_CLIPBOARD_HEADER - 1, &header));
}

// Puts a script named zenity first on the PATH, then checks both the arguments it receives and
// what is made of its answer.
TEST(SaveDialog, AnswerOfTheDialogProgram) {
    std::string dir = TestEnv_Home() + "/bin";
    mkdir(dir.c_str(), 0700);
    // The stand-in records its arguments, one a line, and answers a path.
    TestEnv_WriteFile(dir + "/zenity",
                      "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$HOME/args\"\n"
                      "printf '%s\\n' \"$HOME/picture\"\n");
    chmod((dir + "/zenity").c_str(), 0755);
    std::string old_path = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (dir + ":" + old_path).c_str(), 1);

    char16_t buffer[261];
    // The filter is a list of label and pattern pairs, each ended by a zero; the literal's own
    // terminator adds the extra zero that ends the list.
    const char16_t filter[] = u"PNG\0*.png\0JPEG\0*.jpg;*.jpeg\0";
    // The path and title contain spaces, backticks, a semicolon and $(...). The checks below
    // expect each to arrive unchanged within one argument, which shows that no shell expanded
    // them.
    ASSERT_EQ(1, Win_SaveFileDialog(buffer, u"/tmp/a b/$(touch x).png", u"Export `me`; now", filter, u"png"));
    char narrow[600];
    Str_WideToUtf8(narrow, buffer, sizeof(narrow));
    // The script answers "picture" without an extension, and the default extension is added.
    EXPECT_EQ(std::string(getenv("HOME")) + "/picture.png", narrow);
    std::string args = TestEnv_ReadFile(std::string(getenv("HOME")) + "/args");
    EXPECT_NE(std::string::npos, args.find("--title=Export `me`; now\n"));
    EXPECT_NE(std::string::npos, args.find("--filename=/tmp/a b/$(touch x).png\n"));
    // Several patterns are separated by semicolons in the filter but by spaces in zenity's
    // argument.
    EXPECT_NE(std::string::npos, args.find("--file-filter=JPEG | *.jpg *.jpeg\n"));

    // Cancelled: the program ends with a failure status.
    TestEnv_WriteFile(dir + "/zenity", "#!/bin/sh\nexit 1\n");
    EXPECT_EQ(0, Win_SaveFileDialog(buffer, nullptr, u"t", filter, u"png"));
    // The PATH belongs to the whole process, so it is put back for the tests that follow.
    setenv("PATH", old_path.c_str(), 1);
}

// The open dialog answers only a file that exists, and is never asked to
// save.
TEST(OpenDialog, AnswerOfTheDialogProgram) {
    std::string dir = TestEnv_Home() + "/bin";
    mkdir(dir.c_str(), 0700);
    std::string chosen = TestEnv_Home() + "/a picture.cvl";
    TestEnv_WriteFile(chosen, "x");
    TestEnv_WriteFile(dir + "/zenity",
                      "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$HOME/args\"\n"
                      "printf '%s\\n' \"$HOME/$ANSWER\"\n");
    chmod((dir + "/zenity").c_str(), 0755);
    std::string old_path = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (dir + ":" + old_path).c_str(), 1);

    char16_t buffer[261];
    const char16_t filter[] = u"Documents\0*.cvl\0";
    // The script inherits this variable and prints the name under the home folder, so one script
    // serves both the existing and the missing file.
    setenv("ANSWER", "a picture.cvl", 1);
    ASSERT_EQ(1, Win_OpenFileDialog(buffer, u"Open", filter, u"cvl"));
    char narrow[600];
    Str_WideToUtf8(narrow, buffer, sizeof(narrow));
    // The space in the name must survive: the answer is the whole line, not its first word.
    EXPECT_EQ(chosen, narrow);
    std::string args = TestEnv_ReadFile(std::string(getenv("HOME")) + "/args");
    EXPECT_NE(std::string::npos, args.find("--file-selection\n"));
    EXPECT_NE(std::string::npos, args.find("--title=Open\n"));
    EXPECT_NE(std::string::npos, args.find("--file-filter=Documents | *.cvl\n"));
    EXPECT_EQ(std::string::npos, args.find("--save"));

    // The script still ends successfully here, so the refusal comes from the file not existing and
    // not from the exit status.
    setenv("ANSWER", "missing.cvl", 1);
    EXPECT_EQ(0, Win_OpenFileDialog(buffer, u"Open", filter, u"cvl"));
    unsetenv("ANSWER");
    setenv("PATH", old_path.c_str(), 1);
}

// Without any dialog program, Save, Save as and Open cannot ask for a path:
// the person is told why instead of seeing nothing happen.
TEST(SaveDialog, WithoutADialogProgramThePersonIsTold) {
    std::string empty = TestEnv_Home() + "/no-programs";
    mkdir(empty.c_str(), 0700);
    std::string old_path = getenv("PATH") ? getenv("PATH") : "";
    // With an empty folder as the entire PATH, no dialog program can be found, whatever the
    // machine has installed.
    setenv("PATH", empty.c_str(), 1);
    int32_t old_flags = print_flags;
    // Errors are switched on because the test reads the message back; the old flags are restored
    // below.
    Print_SetFlags(old_flags | PRINT_ERRORS);
    // Takes away any error left by an earlier test, which would otherwise be counted as the first
    // call's.
    Heap_LockedFree(Print_TakeLastError());

    char16_t buffer[261];
    const char16_t filter[] = u"Corvella (*.cvl)\0*.cvl\0";
    // The two dialogs take different parameters; lambdas without captures convert to plain
    // function pointers and give both one signature.
    struct call_t {
        const char *what;
        int (*show)(char16_t *, const char16_t *);
    } calls[] = {
        {"save", [](char16_t *b, const char16_t *f) { return Win_SaveFileDialog(b, u"/tmp/a.cvl", u"Save", f, u"cvl"); }},
        {"open", [](char16_t *b, const char16_t *f) { return Win_OpenFileDialog(b, u"Open", f, u"cvl"); }},
    };
    std::vector<std::string> told;
    for (const call_t &call : calls) {
        EXPECT_EQ(0, call.show(buffer, filter)) << call.what;
        // Taking the error after each call empties it, so the second dialog has to report the
        // problem itself.
        char *error = Print_TakeLastError();
        told.push_back(error ? error : "");
        Heap_LockedFree(error);
    }
    Print_SetFlags(old_flags);
    setenv("PATH", old_path.c_str(), 1);
    const std::string text = "Error: No file dialog could be shown: install zenity (or kdialog)\n";
    EXPECT_EQ(told, (std::vector<std::string>{text, text}));
}

// A save dialog without a start path names no file: given an empty name the
// dialog would offer "." in whatever folder the program was started from.
TEST(SaveDialog, WithoutAStartPathNoEmptyNameIsOffered) {
    std::string log = TestEnv_Home() + "/dialogs.log";
    setenv("CORVELLA_STAND_IN_LOG", log.c_str(), 1);
    char16_t buffer[261];
    const char16_t filter[] = u"PNG\0*.png\0";
    EXPECT_EQ(0, Win_SaveFileDialog(buffer, nullptr, u"Export", filter, u"png"));
    unsetenv("CORVELLA_STAND_IN_LOG");
    std::string calls = TestEnv_ReadFile(log);
    // Position 0 means the log begins with this call. An empty log gives npos and fails here, so
    // the missing --filename below cannot pass merely because no dialog was started.
    ASSERT_EQ(0u, calls.find("zenity\t--file-selection\t--save\t")) << calls;
    EXPECT_EQ(std::string::npos, calls.find("--filename")) << calls;
}

}  // namespace
