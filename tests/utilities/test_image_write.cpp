/*
 * Writes PSD files and common picture formats and checks them with readers that share no code with
 * the writers: ImageMagick, a small PackBits decoder and a walk over the raw bytes. Test pictures
 * are made as 8-bit pixels, converted to premultiplied Q14 as input for the PSD writer and the
 * exports, and compared with the result of converting back. Failing disks are imitated by a child
 * process with a file size limit and by links to /dev/full. The last tests send the same work
 * through the background job system and poll for its result.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <math.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "server/sv_public.h"
#include "tests/common/test_env.h"
#include "tests/utilities/magick.h"
#include "utilities/blend.h"
#include "utilities/im_info.h"
#include "utilities/im_photoshop_read.h"
#include "utilities/im_photoshop_write.h"
#include "utilities/im_read.h"
#include "utilities/im_write.h"
#include "utilities/mem_heap.h"
#include "utilities/print.h"
#include "utilities/spin.h"
#include "utilities/stringz.h"
#include "utilities/os_job.h"

namespace {

std::u16string W(const std::string &s) {
    // Paths longer than the 2048 units of this buffer are not meant to pass through here.
    char16_t buffer[2048];
    Str_Utf8ToWide(buffer, s.c_str(), 2048);
    return buffer;
}

// An 8-bit picture with a different colour in every pixel and alpha that
// runs through 0, partial and full.
std::vector<im_rgba8_t> Pattern(int w, int h, int seed, bool alpha) {
    std::vector<im_rgba8_t> p((size_t)w * h);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            uint8_t a = 255;
            if (alpha) {
                // Over seven pixels the alpha goes 0, 255, 100, 130, 160, 190, 220, so each kind
                // turns up in any row of seven or more.
                int k = (x + 2 * y + seed) % 7;
                a = k == 0 ? 0 : (k == 1 ? 255 : (uint8_t)(40 + 30 * k));
            }
            // The casts wrap at 256. For x = 1, y = 2 and seed 1 the colour is 7 + 31 = 38, 22 + 1
            // = 23 and 2 + 3 = 5.
            p[(size_t)y * w + x] = {(uint8_t)(x * 7 + seed * 31), (uint8_t)(y * 11 + seed), (uint8_t)(x * y + 3 * seed), a};
        }
    }
    return p;
}

// A Q14 heap block, as the engine hands pixels to the writers.
im_q14_t *ToQ14(const std::vector<im_rgba8_t> &p) {
    // A Q14 pixel takes 8 bytes. Whoever receives the block must release it with Mem_Free, unless
    // it is passed on to an export job.
    im_q14_t *q = (im_q14_t *)Mem_Alloc((int64_t)p.size() * 8);
    Im_Premultiply(q, p.data(), (int64_t)p.size());
    return q;
}

// What a file must hold for Q14 pixels: unpremultiplied, alpha 0 as zeros.
std::vector<im_rgba8_t> Expected(const im_q14_t *q, size_t count) {
    // Converting back from Q14 and not reusing the source pixels takes in the rounding and the
    // colour lost at low alpha, so files can be compared exactly.
    std::vector<im_rgba8_t> e(count);
    Im_Unpremultiply(e.data(), q, (int64_t)count);
    return e;
}

// Takes the pixels as raw memory, four bytes each in the order red, green, blue, alpha, which is
// also the layout of the ImageMagick output used below.
std::string Bytes(const std::vector<im_rgba8_t> &p) { return std::string((const char *)p.data(), p.size() * 4); }

// An independent PackBits decoder; empty on a malformed row.
std::string Unpack(const uint8_t *in, int n) {
    std::string out;
    for (int i = 0; i < n;) {
        // Read as a signed number, 0 to 127 announces that many plus one literal bytes, and -1 to
        // -127 repeats the next byte 1 - k times. For example -2 followed by 'b' gives three of
        // them. -128 stands for nothing and is skipped.
        int k = (int8_t)in[i++];
        if (k >= 0) {
            // A literal that claims more bytes than remain would read past the row, so the whole
            // row counts as malformed.
            if (i + k + 1 > n) {
                return "";
            }
            out.append((const char *)in + i, (size_t)k + 1);
            i += k + 1;
        } else if (k != -128) {
            if (i >= n) {
                return "";
            }
            out.append((size_t)(1 - k), (char)in[i++]);
        }
    }
    return out;
}

// Each char goes through uint8_t first; where char is signed, a byte of 0x80 or more would
// otherwise spread ones over the higher bits.
uint32_t BE32(const std::string &s, size_t at) {
    return ((uint32_t)(uint8_t)s[at] << 24) | ((uint32_t)(uint8_t)s[at + 1] << 16) |
           ((uint32_t)(uint8_t)s[at + 2] << 8) | (uint8_t)s[at + 3];
}
uint16_t BE16(const std::string &s, size_t at) { return (uint16_t)(((uint8_t)s[at] << 8) | (uint8_t)s[at + 1]); }

// Describes a layer for the test writer. Left and top may be negative, and pixels holds width *
// height entries row by row.
struct Layer {
    int left, top, width, height, mode, flags;
    float opacity;
    std::string name;
    std::vector<im_rgba8_t> pixels;
};

// Writes a document through the writer's functions, as the export job does.
int WritePsd(const std::string &path, int w, int h, const std::vector<Layer> &layers, int dpi,
             const std::vector<im_rgba8_t> &merged) {
    // The number of layers is fixed here; later calls refer to a layer by its index below that
    // number.
    psd_writer_t *writer = Psd_Create(W(path).c_str(), w, h, (int32_t)layers.size(), dpi);
    if (!writer) {
        return 0;
    }
    std::vector<im_q14_t *> q;
    // All records go out before the first channel data, the order in which a PSD file stores them.
    for (size_t i = 0; i < layers.size(); i++) {
        const Layer &l = layers[i];
        Psd_WriteLayerRecord(writer, l.width, l.height, l.mode, l.opacity, l.flags, l.left, l.top, (int32_t)i,
                             l.name.c_str(), nullptr);
    }
    for (size_t i = 0; i < layers.size(); i++) {
        q.push_back(ToQ14(layers[i].pixels));
        Psd_WriteLayerChannels(writer, layers[i].width, layers[i].height, q.back(), (int32_t)i);
    }
    im_q14_t *m = ToQ14(merged);
    Psd_WriteMerged(writer, w, h, m);
    // The writer does not take over the pixel blocks, so they are released here.
    for (im_q14_t *p : q) {
        Mem_Free(p);
    }
    Mem_Free(m);
    // The results of the single calls are not looked at. An error in any of them has to show up in
    // what closing returns.
    return Psd_Close(writer);
}

class ImageFiles : public ::testing::Test {
  protected:
    std::string home = TestEnv_Home();
    // Every test built on this fixture is skipped without ImageMagick, including those that never
    // call it.
    void SetUp() override {
        if (!Magick_Available()) {
            GTEST_SKIP() << "ImageMagick (package imagemagick) is not installed";
        }
    }
};

// ---------------------------------------------------------------------------
// PackBits

TEST(PsdPackBits, KnownRows) {
    // Runs are cut at 127 bytes: 300 is 127 + 127 + 46, with headers 1 - 127 = -126 and 1 - 46 =
    // -45. A pair stays inside a literal, since a run of its own would save nothing; three equal
    // bytes do start a run.
    struct Case {
        std::string row;
        std::vector<uint8_t> packed;
    } cases[] = {
        {std::string(300, 'z'), {(uint8_t)-126, 'z', (uint8_t)-126, 'z', (uint8_t)-45, 'z'}},
        {"\x01\x02\x02\x01", {3, 1, 2, 2, 1}},
        {"aab", {2, 'a', 'a', 'b'}},
        {"abbbc", {0, 'a', (uint8_t)-2, 'b', 0, 'c'}},
        {"a", {0, 'a'}},
        {"", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.row.size());
        // The spare byte keeps the buffer from being empty even for the row of length 0.
        std::vector<uint8_t> out((size_t)Psd_PackBound((int32_t)c.row.size()) + 1, 0xEE);
        int32_t n = Psd_PackBits(out.data(), (const uint8_t *)c.row.data(), (int32_t)c.row.size());
        // Cut to the length returned, so the comparison checks the number of bytes as well as
        // their values.
        out.resize((size_t)n);
        EXPECT_EQ(out, c.packed);
    }
}

// Literal-only rows are the worst case; at the widest row they need more
// than 20000 bytes, and every row must come back from an independent decoder.
TEST(PsdPackBits, WorstCaseFitsTheBoundAndRoundTrips) {
    std::mt19937 random(7);
    for (int width : {1, 127, 128, 129, 255, 256, 257, 4096, 20000}) {
        for (int kind = 0; kind < 3; kind++) {
            std::vector<uint8_t> row((size_t)width);
            for (int i = 0; i < width; i++) {
                // 0: no two neighbours equal; 1: pairs; 2: random runs.
                row[i] = kind == 0 ? (uint8_t)(i % 2 ? i % 251 : 255 - i % 3)
                                   : kind == 1 ? (uint8_t)(i / 2 * 37) : (uint8_t)(random() % 3);
            }
            int32_t bound = Psd_PackBound(width);
            std::vector<uint8_t> out((size_t)bound);
            int32_t n = Psd_PackBits(out.data(), row.data(), width);
            ASSERT_LE(n, bound) << width;
            if (kind == 0) {
                // One header byte for every started group of 128 literals: 129 bytes need 131, and
                // 20000 need 20157.
                EXPECT_EQ(n, width + (width + 127) / 128);
            }
            EXPECT_EQ(Unpack(out.data(), n), std::string(row.begin(), row.end())) << width << " kind " << kind;
        }
    }
}

// ---------------------------------------------------------------------------
// The PSD writer's bytes

TEST_F(ImageFiles, PsdHeaderAndLayerRecords) {
    std::string path = home + "/records.psd";
    std::string long_name(130, 'N');
    // Marks the last of the 126 characters that are kept, so a name cut one character early or
    // late is noticed.
    long_name[125] = 'E';
    // The three layers cover a background without alpha, a hidden, clipped layer at a negative
    // offset with a name that is too long, and a layer with an opacity above 1, a blend mode that
    // has no key of its own and an empty name.
    std::vector<Layer> layers = {
        {0, 0, 4, 3, BLEND_NORMAL, LAYER_BACKGROUND | LAYER_VISIBLE, 1.0f, "Paper", Pattern(4, 3, 1, false)},
        {1, -1, 2, 2, BLEND_MULTIPLY, LAYER_CLIPPED | LAYER_ALPHA_LOCK, 0.5f, long_name, Pattern(2, 2, 2, true)},
        {0, 0, 1, 1, BLEND_REPLACE, LAYER_VISIBLE, 2.0f, "", Pattern(1, 1, 3, true)},
    };
    ASSERT_EQ(WritePsd(path, 4, 3, layers, 300, Pattern(4, 3, 4, true)), 1);
    std::string s = TestEnv_ReadFile(path);
    // The first layer record starts at byte 72, so anything shorter cannot be walked.
    ASSERT_GT(s.size(), 72u);
    EXPECT_EQ(s.substr(0, 4), "8BPS");
    EXPECT_EQ(BE16(s, 4), 1);
    EXPECT_EQ(s.substr(6, 6), std::string(6, '\0'));
    EXPECT_EQ(BE16(s, 12), 4);
    // The header stores the height before the width; the picture is 4 by 3, so a swap would be
    // caught.
    EXPECT_EQ(BE32(s, 14), 3u);
    EXPECT_EQ(BE32(s, 18), 4u);
    EXPECT_EQ(BE16(s, 22), 8);
    EXPECT_EQ(BE16(s, 24), 3);
    // The colour mode section is empty, as an RGB file needs no palette, so the resources follow
    // directly.
    EXPECT_EQ(BE32(s, 26), 0u);
    // One resource: 4 bytes of signature, 2 of id, 2 of empty name, 4 of length and 16 of data
    // make 28.
    EXPECT_EQ(BE32(s, 30), 28u);
    EXPECT_EQ(s.substr(34, 4), "8BIM");
    EXPECT_EQ(BE16(s, 38), 1005);
    EXPECT_EQ(BE16(s, 40), 0);
    EXPECT_EQ(BE32(s, 42), 16u);
    // The resolution is a 16.16 fixed-point number, so 300 dots per inch is 300 shifted up by 16
    // bits.
    EXPECT_EQ(BE32(s, 46), 300u << 16);
    EXPECT_EQ(BE32(s, 54), 300u << 16);
    // The four unit fields are tested together: each holds 1, so they add up to 4.
    EXPECT_EQ(BE16(s, 50) + BE16(s, 52) + BE16(s, 58) + BE16(s, 60), 4);
    EXPECT_EQ(BE16(s, 70), 3);
    // The length at 66 does not count its own four bytes, so the layer information ends at 66 + 4
    // + length.
    size_t after_layers = 66 + 4 + BE32(s, 66);
    EXPECT_EQ(BE32(s, after_layers), 0u); // global layer mask information
    // The enclosing section also takes in the empty 4-byte mask length, and so ends four bytes
    // further on.
    EXPECT_EQ(62 + 4 + BE32(s, 62), after_layers + 4);
    EXPECT_EQ(BE16(s, after_layers + 4), 1); // merged image in PackBits

    // Walk the records.
    struct Want {
        int channels;
        const char *key;
        // An opacity of 0.5 gives 127.5, cut to 127, and 2.0 is limited to 255. In the flags, 1 is
        // the alpha lock and 2 means hidden, so a visible layer without the lock has 0.
        uint8_t opacity, clipping, flags;
        std::string name;
    } want[] = {{3, "norm", 255, 0, 0, "Paper"},
                {4, "mul ", 127, 1, 1 | 2, long_name.substr(0, 126)},
                {4, "norm", 255, 0, 0, ""}};
    // Past the two section lengths at 62 and 66 and the layer count at 70.
    size_t at = 72;
    // Keeps the id and length of each channel from the records for the second walk, which needs
    // them to find the channel data.
    std::vector<std::vector<std::pair<int16_t, uint32_t>>> tables;
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        const Layer &l = layers[i];
        // The rectangle is stored as top, left, bottom, right, and is read as signed because a
        // layer may begin outside the canvas.
        EXPECT_EQ((int32_t)BE32(s, at), l.top);
        EXPECT_EQ((int32_t)BE32(s, at + 4), l.left);
        EXPECT_EQ((int32_t)BE32(s, at + 8), l.top + l.height);
        EXPECT_EQ((int32_t)BE32(s, at + 12), l.left + l.width);
        int channels = BE16(s, at + 16);
        EXPECT_EQ(channels, want[i].channels);
        at += 18;
        tables.emplace_back();
        for (int c = 0; c < channels; c++) {
            tables.back().push_back({(int16_t)BE16(s, at), BE32(s, at + 2)});
            at += 6;
        }
        EXPECT_EQ(s.substr(at, 4), "8BIM");
        EXPECT_EQ(s.substr(at + 4, 4), want[i].key);
        EXPECT_EQ((uint8_t)s[at + 8], want[i].opacity);
        EXPECT_EQ((uint8_t)s[at + 9], want[i].clipping);
        EXPECT_EQ((uint8_t)s[at + 10], want[i].flags);
        EXPECT_EQ((uint8_t)s[at + 11], 0);
        uint32_t extra = BE32(s, at + 12);
        size_t extra_start = at + 16;
        // Layer mask and blending ranges are both absent, which leaves two zero lengths before the
        // name.
        EXPECT_EQ(BE32(s, extra_start), 0u);
        EXPECT_EQ(BE32(s, extra_start + 4), 0u);
        uint8_t n = (uint8_t)s[extra_start + 8];
        EXPECT_EQ(s.substr(extra_start + 9, n), want[i].name);
        // The same name in UTF-16 after it, where readers look first.
        size_t unicode = extra_start + 8 + ((1u + n + 3) & ~3u);
        EXPECT_EQ(s.substr(unicode, 8), "8BIMluni");
        uint32_t length = BE32(s, unicode + 8), count = BE32(s, unicode + 12);
        EXPECT_EQ(count, n);
        // Four bytes for the count and two per character, rounded up to a multiple of 4: 5
        // characters give 14, stored as 16.
        EXPECT_EQ(length, (4 + 2 * count + 3) & ~3u);
        // The second bound keeps the index inside the expected name even if the count in the file
        // is wrong.
        for (uint32_t k = 0; k < count && k < n; k++) {
            EXPECT_EQ(BE16(s, unicode + 16 + 2 * k), (uint8_t)want[i].name[k]) << k;
        }
        // The Unicode name is the last part of the record, so the extra length must end exactly
        // with it. The 12 are its signature, key and length.
        EXPECT_EQ(extra, unicode + 12 + length - extra_start);
        at = extra_start + extra;
    }
    // The channel data follows the records; each table entry covers its
    // channel exactly, and the ids are red, green, blue (and alpha).
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        const Layer &l = layers[i];
        for (size_t c = 0; c < tables[i].size(); c++) {
            // Alpha has the id -1 and comes last; the background has no such entry.
            EXPECT_EQ(tables[i][c].first, c < 3 ? (int16_t)c : -1);
            EXPECT_EQ(BE16(s, at), 1);
            uint32_t total = 0;
            for (int y = 0; y < l.height; y++) {
                // Before the packed rows stands a table with two bytes per row, giving each row's
                // packed size.
                total += BE16(s, at + 2 + 2 * y);
            }
            // Two bytes for the compression kind, two per row for the table, and the rows
            // themselves.
            EXPECT_EQ(tables[i][c].second, 2 + 2u * l.height + total);
            at += tables[i][c].second;
        }
    }
    // No byte is left between the last channel and the end that the section length promises.
    EXPECT_EQ(at, after_layers);
}

TEST_F(ImageFiles, PsdCreateRefusesWhatItCannotWrite) {
    std::u16string path = W(home + "/refused.psd");
    struct Case {
        // One step outside each limit: sides from 1 to 20000 and at most 1024 layers. The negative
        // count must not slip through as a small number.
        int w, h, layers;
    } cases[] = {{20001, 1, 1}, {1, 20001, 1}, {0, 5, 1}, {5, 0, 1}, {5, 5, 1025}, {5, 5, -1}};
    for (const Case &c : cases) {
        EXPECT_EQ(Psd_Create(path.c_str(), c.w, c.h, c.layers, 72), nullptr) << c.w << " " << c.h << " " << c.layers;
    }
    EXPECT_EQ(Psd_Create(W(home + "/no/such/folder/x.psd").c_str(), 5, 5, 1, 72), nullptr);
    // The largest values that are still allowed, to show that the limits themselves are inside the
    // range.
    psd_writer_t *writer = Psd_Create(path.c_str(), 20000, 1, 1024, 72);
    ASSERT_NE(writer, nullptr);
    // A layer that was not announced is refused and fails the file.
    EXPECT_EQ(Psd_WriteLayerRecord(writer, 1, 1, 0, 1.0f, 0, 0, 0, 1024, "x", nullptr), 0);
    EXPECT_EQ(Psd_Close(writer), 0);
}

// ---------------------------------------------------------------------------
// Independent reading of what the writers make

TEST_F(ImageFiles, LayeredPsdReadsBackInImageMagick) {
    std::string path = home + "/layers.psd";
    const int w = 300, h = 40; // rows longer than one literal
    // Besides plain layers there is one that reaches over the left and bottom edges (top 30 plus
    // height 20 on a canvas of 40) and a hidden one. Layers are stored whole, not cut to the
    // canvas.
    std::vector<Layer> layers = {
        {0, 0, w, h, BLEND_NORMAL, LAYER_BACKGROUND | LAYER_VISIBLE, 1.0f, "Background", Pattern(w, h, 1, false)},
        {20, 5, 130, 17, BLEND_SCREEN, LAYER_VISIBLE, 1.0f, "Sky and clouds", Pattern(130, 17, 2, true)},
        {-3, 30, 9, 20, BLEND_NORMAL, LAYER_VISIBLE, 0.6f, "Edge", Pattern(9, 20, 3, true)},
        {7, 7, 256, 1, BLEND_MULTIPLY, 0, 1.0f, "Hidden line", Pattern(256, 1, 4, true)},
    };
    std::vector<im_rgba8_t> merged = Pattern(w, h, 5, true);
    ASSERT_EQ(WritePsd(path, w, h, layers, 72, merged), 1);

    bool ok = false;
    std::string listing = Magick_Run({MAGICK_IDENTIFY, "-format", "%p|%w|%h|%X|%Y|%l\n", path}, &ok);
    ASSERT_TRUE(ok) << listing;
    std::vector<std::string> lines;
    std::istringstream in(listing);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    // ImageMagick lists the merged image first and then the layers from the bottom up, hence one
    // line more than there are layers.
    ASSERT_EQ(lines.size(), layers.size() + 1);
    EXPECT_EQ(lines[0], "0|300|40|+0|+0|");
    for (size_t i = 0; i < layers.size(); i++) {
        const Layer &l = layers[i];
        std::ostringstream want;
        // A negative offset brings its own sign, so the plus is added only for the others.
        want << i + 1 << "|" << l.width << "|" << l.height << "|" << (l.left < 0 ? "" : "+") << l.left << "|+"
             << l.top << "|" << l.name;
        EXPECT_EQ(lines[i + 1], want.str());
    }

    // Pixels per layer. ImageMagick folds the layer opacity into alpha.
    for (size_t i = 0; i < layers.size(); i++) {
        SCOPED_TRACE(layers[i].name);
        const Layer &l = layers[i];
        im_q14_t *q = ToQ14(l.pixels);
        std::vector<im_rgba8_t> want = Expected(q, l.pixels.size());
        Mem_Free(q);
        // Index 0 is the merged image, so layer i is found at i + 1.
        std::string got = Magick_Rgba(path + "[" + std::to_string(i + 1) + "]", &ok);
        ASSERT_TRUE(ok);
        ASSERT_EQ(got.size(), want.size() * 4);
        int opacity = (int)(l.opacity * 255.0f);
        for (size_t k = 0; k < want.size(); k++) {
            const uint8_t *g = (const uint8_t *)got.data() + 4 * k;
            // Adding 127 rounds the division to the nearest number. ImageMagick may round its own
            // product differently, so the alpha may differ by 1.
            int alpha = (want[k].a * opacity + 127) / 255;
            ASSERT_NEAR(g[3], alpha, 1) << "pixel " << k;
            // Where nothing is visible the reader is free to return any colour, so only alpha is
            // compared there.
            if (g[3] > 0) {
                ASSERT_TRUE(g[0] == want[k].r && g[1] == want[k].g && g[2] == want[k].b) << "pixel " << k;
            }
        }
    }
    // The merged image. ImageMagick shows the merged image of a layered
    // file as opaque, so its alpha is checked by our own reader below.
    im_q14_t *q = ToQ14(merged);
    std::vector<im_rgba8_t> want = Expected(q, merged.size());
    Mem_Free(q);
    std::string got = Magick_Rgba(path + "[0]", &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(got.size(), want.size() * 4);
    for (size_t k = 0; k < want.size(); k++) {
        ASSERT_EQ(memcmp(got.data() + 4 * k, &want[k], 3), 0) << "pixel " << k;
    }

    // And our own reader takes the merged image back with its resolution.
    int32_t rw = 0, rh = 0, dpi = 0;
    im_rgba8_t *back = (im_rgba8_t *)Im_ReadPsd(W(path).c_str(), &rw, &rh, &dpi, 0);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(rw, w);
    EXPECT_EQ(rh, h);
    EXPECT_EQ(dpi, 72);
    // Compares all four channels, which covers the alpha that could not be judged above.
    EXPECT_EQ(std::string((const char *)back, (size_t)w * h * 4), Bytes(want));
    Mem_Free(back);
}

TEST_F(ImageFiles, EveryFormatReadsBackInImageMagick) {
    struct Case {
        const char *name;
        int w, h;
        bool alpha;  // the format keeps alpha
        // Lossless formats must match exactly; for JPEG each colour channel may be off by this
        // much.
        int tolerance;
    } cases[] = {{"out.png", 37, 21, true, 0},  {"out.tif", 37, 21, true, 0}, {"out.tga", 37, 21, true, 0},
                 {"out.bmp", 37, 21, true, 0},  {"out.ico", 32, 32, true, 0}, {"out.jpg", 64, 48, false, 12},
                 {"OUT.JPEG", 16, 16, false, 12}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = home + "/" + c.name;
        // JPEG is judged on a smooth picture, where its tolerance means something.
        std::vector<im_rgba8_t> p = Pattern(c.w, c.h, 9, c.alpha);
        if (!c.alpha) {
            for (int i = 0; i < c.w * c.h; i++) {
                // Two gentle ramps that end at 63 * 3 = 189 and 47 * 4 = 188, so neither wraps
                // round and makes a hard edge.
                p[i] = {(uint8_t)(i % c.w * 3), (uint8_t)(i / c.w * 4), 128, 255};
            }
        }
        ASSERT_EQ(Im_WriteFile(W(path).c_str(), c.w, c.h, 95, 150, p.data()), 1);
        bool ok = false;
        std::string got = Magick_Rgba(path, &ok);
        ASSERT_TRUE(ok);
        ASSERT_EQ(got.size(), p.size() * 4);
        for (size_t k = 0; k < p.size(); k++) {
            const uint8_t *g = (const uint8_t *)got.data() + 4 * k;
            ASSERT_NEAR(g[0], p[k].r, c.tolerance) << "pixel " << k;
            ASSERT_NEAR(g[1], p[k].g, c.tolerance) << "pixel " << k;
            ASSERT_NEAR(g[2], p[k].b, c.tolerance) << "pixel " << k;
            // Alpha must be exact even for JPEG, which has none and reads back as opaque.
            ASSERT_EQ(g[3], p[k].a) << "pixel " << k;
        }
    }
    // The resolution goes into the file.
    bool ok = false;
    std::string density = Magick_Run({MAGICK_IDENTIFY, "-units", "PixelsPerInch", "-format", "%x", home + "/out.png"}, &ok);
    EXPECT_TRUE(ok);
    // PNG stores whole pixels per metre, so 150 per inch, about 5905.5, comes back slightly off.
    EXPECT_NEAR(atof(density.c_str()), 150.0, 0.1) << density;
}

// The export's writer hands the library the picture's own block, rows and
// channels turned in place, and writes the file from the encoder's memory;
// every format comes out byte for byte as from a copy of the pixels, for odd
// and even heights (the middle row of an odd one stays where it is), and a
// refused file is refused the same way.
TEST_F(ImageFiles, WritingInPlaceGivesTheBytesOfACopy) {
    struct Case {
        const char *extension;
        int w, h;
        FREE_IMAGE_FORMAT format;
    } cases[] = {{"png", 37, 21, FIF_PNG}, {"png", 40, 30, FIF_PNG}, {"tif", 37, 21, FIF_TIFF},
                 {"tga", 37, 22, FIF_TARGA}, {"bmp", 37, 21, FIF_BMP}, {"ico", 16, 16, FIF_ICO},
                 {"jpg", 64, 47, FIF_JPEG}, {"png", 1, 1, FIF_PNG}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.extension) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
        std::vector<im_rgba8_t> p = Pattern(c.w, c.h, 5, true);
        std::string copied = home + "/copied." + c.extension, in_place = home + "/in_place." + c.extension;
        ASSERT_EQ(Im_WriteFile(W(copied).c_str(), c.w, c.h, 90, 144, p.data()), 1);
        // The in-place writer works inside the block it is given, so it gets its own copy; the
        // original is needed again for the memory encoder.
        std::vector<im_rgba8_t> given = p;
        ASSERT_EQ(Im_WriteFileInPlace(W(in_place).c_str(), c.w, c.h, 90, 144, given.data()), 1);
        std::string bytes = TestEnv_ReadFile(in_place);
        EXPECT_FALSE(bytes.empty());
        EXPECT_TRUE(bytes == TestEnv_ReadFile(copied)) << "the files differ";
        // The direct encoder call leaves the locking to its caller: freeimage_lock is held and the
        // library made ready before it.
        Spin_Lock(&freeimage_lock);
        Im_FreeImageUse();
        void *block = nullptr;
        int64_t size = 0;
        int encoded = Im_EncodeMemory(&block, &size, c.format, c.w, c.h, p.data(), 90, 144);
        Spin_Unlock(&freeimage_lock);
        // The encoder returns 0 for success, while the file writers return 1.
        ASSERT_EQ(encoded, 0);
        EXPECT_TRUE(std::string((const char *)block, (size_t)size) == bytes) << "the memory block differs";
        Mem_Free(block);
    }
    // An icon side of 256 is too large for the writer, although the pixels themselves are valid.
    std::vector<im_rgba8_t> big = Pattern(256, 256, 1, true);
    EXPECT_EQ(Im_WriteFileInPlace(W(home + "/big.ico").c_str(), 256, 256, 90, 72, big.data()), 0);
    EXPECT_EQ(Im_WriteFileInPlace(W(home + "/x.unknownext").c_str(), 4, 4, 90, 72, big.data()), 0);
    EXPECT_EQ(Im_WriteFileInPlace(W(home + "/no/folder/x.png").c_str(), 4, 4, 90, 72, big.data()), 0);
}

TEST_F(ImageFiles, WriteFileRefusals) {
    std::vector<im_rgba8_t> p = Pattern(256, 256, 1, true);
    EXPECT_EQ(Im_WriteFile(W(home + "/x.unknownext").c_str(), 4, 4, 90, 72, p.data()), 0);
    EXPECT_EQ(Im_WriteFile(W(home + "/no/folder/x.png").c_str(), 4, 4, 90, 72, p.data()), 0);
    EXPECT_EQ(Im_WriteFile(W(home + "/big.ico").c_str(), 256, 256, 90, 72, p.data()), 0);
    struct stat st;
    // The refusal must come before a file is created, so none may be found under that name.
    EXPECT_NE(stat((home + "/big.ico").c_str(), &st), 0);

    Spin_Lock(&freeimage_lock);
    Im_FreeImageUse();
    void *block = nullptr;
    // Begins below zero, so the check for a positive size proves that the encoder filled it in.
    int64_t size = -1;
    int icon = Im_EncodeMemory(&block, &size, FIF_ICO, 256, 256, p.data(), 90, 72);
    // The same block and size are used again after the refusal, and the smaller icon must then
    // succeed.
    int small = Im_EncodeMemory(&block, &size, FIF_ICO, 128, 128, p.data(), 90, 72);
    Spin_Unlock(&freeimage_lock);
    EXPECT_EQ(icon, ERR_IMAGE_TOO_BIG);
    EXPECT_EQ(small, 0);
    EXPECT_GT(size, 0);
    if (block) {
        Mem_Free(block);
    }
}

// ---------------------------------------------------------------------------
// Write failures: a full disk, and a disk that fills in the middle

// Runs `body` in a child whose files may not grow past `limit` bytes (a disk
// that fills up part way); returns the child's result.
int WithFileSizeLimit(int64_t limit, int (*body)(const std::string &), const std::string &path) {
    // The limit is set in a child because a lowered hard limit cannot be raised again, and would
    // cut every later test's files too.
    pid_t pid = fork();
    if (pid == 0) {
        // By default the signal for passing the limit kills the process. Ignored, the write
        // returns an error instead, which is the path under test.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl = {(rlim_t)limit, (rlim_t)limit};
        setrlimit(RLIMIT_FSIZE, &rl);
        // Leaves at once, without running the exit handlers and buffered output that the child
        // inherited from the test program.
        _exit(body(path) == 1 ? 1 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal gives -1, so a crash is not mistaken for a reported failure, which
    // is 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A plain function, so that it can be passed as a pointer and run in the child or directly. The
// picture is varied enough to give a file of more than 4096 bytes.
int WriteBigPng(const std::string &path) {
    std::vector<im_rgba8_t> p = Pattern(400, 300, 3, true);
    return Im_WriteFile(W(path).c_str(), 400, 300, 90, 72, p.data());
}

int WriteBigPsd(const std::string &path) {
    std::vector<Layer> layers = {{0, 0, 400, 300, 0, LAYER_VISIBLE, 1.0f, "A", Pattern(400, 300, 1, true)},
                                 {0, 0, 400, 300, 0, LAYER_VISIBLE, 1.0f, "B", Pattern(400, 300, 2, true)}};
    return WritePsd(path, 400, 300, layers, 72, Pattern(400, 300, 3, true));
}

TEST_F(ImageFiles, WriteErrorsAreReported) {
    struct Case {
        const char *name;
        int (*body)(const std::string &);
    } cases[] = {{"full.png", WriteBigPng}, {"full.psd", WriteBigPsd}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = home + "/" + c.name;
        // Unlimited, the write succeeds; cut anywhere, it must fail.
        ASSERT_EQ(WithFileSizeLimit(RLIM_INFINITY, c.body, path), 1);
        int64_t full = (int64_t)TestEnv_ReadFile(path).size();
        ASSERT_GT(full, 4096);
        // Nothing fits, only the start fits, half fits, and all but the last byte fits. The last
        // one catches a writer that misses an error in its final write.
        for (int64_t limit : {(int64_t)0, (int64_t)100, full / 2, full - 1}) {
            // Each attempt starts without a file from the one before.
            unlink(path.c_str());
            EXPECT_EQ(WithFileSizeLimit(limit, c.body, path), 0) << "limit " << limit;
        }
        // A device that is always full.
        std::string link = home + "/dev-" + c.name;
        // The link gives the device a name with the right extension, which the picture writer
        // needs to choose a format.
        ASSERT_EQ(symlink("/dev/full", link.c_str()), 0);
        // Runs in the test process itself, since the device reports a full disk without any limit
        // being set.
        EXPECT_EQ(c.body(link), 0);
    }
}

// A write that fails part way (the disk fills, the export runs out of room)
// leaves the earlier export of that name as it was and no piece of the new
// one beside it; written through a link, the file at its end is replaced and
// the link stays.
TEST_F(ImageFiles, AFailedWriteLeavesTheEarlierFileAndNoPieces) {
    struct Case {
        const char *name;
        int (*body)(const std::string &);
    } cases[] = {{"kept.png", WriteBigPng}, {"kept.psd", WriteBigPsd}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A folder for each case, so that the listing below can only show the export and what was
        // left beside it.
        std::string folder = home + "/whole-" + c.name;
        ASSERT_EQ(system(("mkdir -p '" + folder + "'").c_str()), 0);
        std::string path = folder + "/" + c.name;
        const std::string earlier = "an earlier export of this name";
        TestEnv_WriteFile(path, earlier);
        // The full size is measured under another name outside the folder, to leave the earlier
        // file untouched.
        const std::string whole = home + "/whole-size-" + c.name;
        ASSERT_EQ(WithFileSizeLimit(RLIM_INFINITY, c.body, whole), 1);
        int64_t full = (int64_t)TestEnv_ReadFile(whole).size();
        for (int64_t limit : {(int64_t)100, full / 2, full - 1}) {
            EXPECT_EQ(WithFileSizeLimit(limit, c.body, path), 0) << "limit " << limit;
            // Exact contents are compared: a shortened or partly overwritten file would be as
            // wrong as a missing one.
            EXPECT_EQ(TestEnv_ReadFile(path), earlier) << "limit " << limit;
            std::vector<std::string> names;
            DIR *dir = opendir(folder.c_str());
            ASSERT_NE(dir, nullptr);
            for (struct dirent *e = readdir(dir); e; e = readdir(dir)) {
                if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
                    names.push_back(e->d_name);
                }
            }
            closedir(dir);
            // One name only: a temporary file that stayed behind after the failure would show up
            // here.
            EXPECT_EQ(names, std::vector<std::string>{c.name}) << "limit " << limit;
        }
        // Through a link: the file it leads to takes the new bytes whole.
        std::string link = folder + "/link-" + c.name;
        ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
        ASSERT_EQ(c.body(link), 1);
        struct stat st;
        // Asks about the link itself; plain stat would follow it and could not tell whether it had
        // been replaced.
        ASSERT_EQ(lstat(link.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";
        // The size is read through the real path, which proves that the new bytes arrived in the
        // file behind the link.
        EXPECT_EQ((int64_t)TestEnv_ReadFile(path).size(), full);
    }
}

// ---------------------------------------------------------------------------
// The export jobs on the worker

void WaitForJob(job_t *job, int32_t *result) {
    // The worker always finishes these jobs; the loop only spaces the polls.
    while (!OS_FinishJob(job, result)) {
        usleep(1000);
    }
}

// The poll gives 0 while the job runs, then 1 for success or 2 for failure. There is no time
// limit, so a job that never ends would hang the test.
int PollExportUntilDone(void) {
    int state;
    while ((state = Im_PollExport()) == 0) {
        usleep(1000);
    }
    return state;
}

class ExportJobs : public ImageFiles {
  protected:
    void SetUp() override {
        ImageFiles::SetUp();
        // The skip above returns only from the base method, so the job system is started even for
        // a skipped test, and the teardown stops it again.
        OS_InitJobs();
    }
    void TearDown() override {
        if (job_initialised) {
            OS_ShutdownJobs();
        }
    }
    // Starts an image export as the engine does.
    void StartImageExport(const std::string &path, int w, int h, int tw, int th, float mx, float my,
                          const std::vector<im_rgba8_t> &p) {
        // The parameters are written straight into the memory of the new job, whose result is a
        // single 32-bit number.
        im_export_t *e = (im_export_t *)OS_CreateJob(Im_ExportJob, (int32_t)sizeof(im_export_t), (int32_t)sizeof(int32_t));
        Str_WideCopy(e->path, W(path).c_str(), MT_MAX_PATH + 1);
        e->width = w;
        e->height = h;
        e->target_width = tw;
        e->target_height = th;
        e->quality = 90;
        e->dpi = 72;
        e->mirror_x = mx;
        e->mirror_y = my;
        // From here the job owns the pixels; the tests do not release them.
        e->pixels = ToQ14(p);
        // The poll function looks at this global. It goes back to null once the result has been
        // collected, which makes room for the next export.
        im_export_job = OS_StartJob(e);
    }
};

TEST_F(ExportJobs, ImageExportMirrorsAndConverts) {
    const int w = 100, h = 50;
    std::vector<im_rgba8_t> p = Pattern(w, h, 6, true);
    p[0] = {200, 100, 50, 0}; // fully transparent: black in JPEG, all zeros in PNG
    im_q14_t *q = ToQ14(p);
    // The reference is taken from the Q14 form, where the colour of a transparent pixel is already
    // gone.
    std::vector<im_rgba8_t> want = Expected(q, p.size());
    Mem_Free(q);

    struct Case {
        // Only the sign counts: -2 and -0.5 mirror just as -1 does and do not scale.
        float mx, my;
    } cases[] = {{1, 1}, {-1, 1}, {1, -1}, {-2, -0.5f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.mx << " " << c.my);
        std::string path = home + "/mirror.png";
        StartImageExport(path, w, h, w, h, c.mx, c.my, p);
        ASSERT_EQ(PollExportUntilDone(), 1);
        EXPECT_EQ(im_export_job, nullptr);
        bool ok = false;
        std::string got = Magick_Rgba(path, &ok);
        ASSERT_TRUE(ok);
        ASSERT_EQ(got.size(), want.size() * 4);
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++) {
                // Mirrored, the output pixel at x = 0 comes from column 99, and row 0 from row 49.
                int sx = c.mx < 0 ? w - 1 - x : x, sy = c.my < 0 ? h - 1 - y : y;
                ASSERT_EQ(memcmp(got.data() + 4 * (y * w + x), &want[(size_t)sy * w + sx], 4), 0) << x << "," << y;
            }
        }
    }
    // Transparent pixels that still carry colour become black in a JPEG.
    std::string path = home + "/transparent.jpg";
    std::vector<im_rgba8_t> clear(p.size(), im_rgba8_t{200, 100, 50, 0});
    StartImageExport(path, w, h, w, h, 1, 1, clear);
    ASSERT_EQ(PollExportUntilDone(), 1);
    bool ok = false;
    std::string got = Magick_Rgba(path, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(got.size(), clear.size() * 4);
    for (size_t k = 0; k < clear.size(); k++) {
        // The last channel needs the cast, because 255 in a signed char would compare as -1.
        ASSERT_TRUE(got[4 * k] == 0 && got[4 * k + 1] == 0 && got[4 * k + 2] == 0 && (uint8_t)got[4 * k + 3] == 255);
    }

    // A failed write is reported as such.
    StartImageExport(home + "/missing/folder/x.png", w, h, w, h, 1, 1, p);
    EXPECT_EQ(PollExportUntilDone(), 2);
}

TEST_F(ExportJobs, ImageExportResizesToTheTarget) {
    // A single colour must come through any resampling unchanged apart from rounding, so the check
    // does not depend on the filter.
    std::vector<im_rgba8_t> p(64 * 32, im_rgba8_t{90, 150, 210, 255});
    std::string path = home + "/small.png";
    StartImageExport(path, 64, 32, 16, 8, 1, 1, p);
    ASSERT_EQ(PollExportUntilDone(), 1);
    bool ok = false;
    EXPECT_EQ(Magick_Run({MAGICK_IDENTIFY, "-format", "%w %h", path}, &ok), "16 8");
    std::string got = Magick_Rgba(path, &ok);
    ASSERT_EQ(got.size(), 16u * 8 * 4);
    for (size_t k = 0; k < 16 * 8; k++) {
        ASSERT_NEAR((uint8_t)got[4 * k], 90, 1);
        ASSERT_NEAR((uint8_t)got[4 * k + 2], 210, 1);
    }
    // A target without pixels fails instead of hanging the worker.
    StartImageExport(home + "/zero.png", 64, 32, 0, 8, 1, 1, p);
    EXPECT_EQ(PollExportUntilDone(), 2);
}

// Fills an export description as the job expects it. The structure itself is the caller's to free,
// while the pixel blocks in it pass to the job when it is started.
psd_export_t *NewPsdExport(const std::string &path, int w, int h, int tw, int th, int layers) {
    // Zeroed, so that the fields and layer entries not set below hold 0.
    psd_export_t *e = (psd_export_t *)calloc(1, sizeof(psd_export_t));
    e->dpi = 96;
    e->width = w;
    e->height = h;
    e->target_width = tw;
    e->target_height = th;
    e->layer_count = layers;
    Str_WideCopy(e->path, W(path).c_str(), MT_MAX_PATH + 1);
    for (int i = 0; i < layers; i++) {
        psd_layer_t &l = e->layers[i];
        l.width = w;
        l.height = h;
        // The first layer is the background, and for the same reason its pattern is made without
        // alpha.
        l.flags = LAYER_VISIBLE | (i == 0 ? LAYER_BACKGROUND : 0);
        l.opacity = 1.0f;
        l.blend_mode = BLEND_NORMAL;
        snprintf(l.name, sizeof(l.name), "Layer %d", i + 1);
        l.pixels = ToQ14(Pattern(w, h, i, i != 0));
    }
    e->merged = ToQ14(Pattern(w, h, 9, false));
    return e;
}

TEST_F(ExportJobs, PsdExportOnTheWorker) {
    std::string path = home + "/export.psd";
    psd_export_t *e = NewPsdExport(path, 48, 30, 48, 30, 3);
    std::vector<std::vector<im_rgba8_t>> want;
    for (int i = 0; i < 3; i++) {
        // Worked out before the start, since the job releases the pixel blocks.
        want.push_back(Expected(e->layers[i].pixels, 48 * 30));
    }
    job_t *job = Im_StartPsdExport(e);
    free(e); // the job holds its own copy
    int32_t result = -1;
    WaitForJob(job, &result);
    EXPECT_EQ(result, 1);
    bool ok = false;
    std::string listing = Magick_Run({MAGICK_IDENTIFY, "-format", "%w %h %l;", path}, &ok);
    EXPECT_TRUE(ok);
    // The merged image comes first and has no label, so its entry ends right after the size.
    EXPECT_EQ(listing, "48 30 ;48 30 Layer 1;48 30 Layer 2;48 30 Layer 3;");
    for (int i = 1; i < 3; i++) {
        std::string got = Magick_Rgba(path + "[" + std::to_string(i + 1) + "]", &ok);
        ASSERT_EQ(got.size(), want[i].size() * 4);
        for (size_t k = 0; k < want[i].size(); k++) {
            // Fully transparent pixels are passed over, as the reader may give them any colour.
            if (want[i][k].a) {
                ASSERT_EQ(memcmp(got.data() + 4 * k, &want[i][k], 4), 0) << "layer " << i << " pixel " << k;
            }
        }
    }

    // Resized on the way: every layer and the merged image take the target size.
    e = NewPsdExport(path, 64, 40, 32, 20, 2);
    job = Im_StartPsdExport(e);
    free(e);
    WaitForJob(job, &result);
    EXPECT_EQ(result, 1);
    // Three entries: the merged image and two layers, all halved from 64 by 40.
    EXPECT_EQ(Magick_Run({MAGICK_IDENTIFY, "-format", "%w %h|", path}, &ok), "32 20|32 20|32 20|");

    // Too wide, or a target without pixels: result 0, the pixels still freed
    // (the sanitizer build checks that).
    e = NewPsdExport(home + "/wide.psd", 20001, 1, 20001, 1, 1);
    job = Im_StartPsdExport(e);
    free(e);
    WaitForJob(job, &result);
    EXPECT_EQ(result, 0);
    e = NewPsdExport(home + "/zero.psd", 8, 8, 0, 0, 1);
    job = Im_StartPsdExport(e);
    free(e);
    WaitForJob(job, &result);
    EXPECT_EQ(result, 0);

    // A full disk.
    std::string link = home + "/full.psd";
    // The file opens normally and only the writing fails, which tests a later point than the two
    // refusals above.
    ASSERT_EQ(symlink("/dev/full", link.c_str()), 0);
    e = NewPsdExport(link, 64, 40, 64, 40, 2);
    job = Im_StartPsdExport(e);
    free(e);
    WaitForJob(job, &result);
    EXPECT_EQ(result, 0);
}

// ---------------------------------------------------------------------------
// The thumbnail load job

TEST_F(ExportJobs, LoadAnyReadsPsdAndPictures) {
    std::vector<im_rgba8_t> p = Pattern(40, 20, 2, false);
    // The capital extension must still be known as PSD.
    std::string png = home + "/thumb.png", psd = home + "/thumb.PSD", other = home + "/thumb.xyz";
    ASSERT_EQ(Im_WriteFile(W(png).c_str(), 40, 20, 90, 72, p.data()), 1);
    std::vector<Layer> layers = {{0, 0, 40, 20, 0, LAYER_VISIBLE, 1.0f, "A", p}};
    ASSERT_EQ(WritePsd(psd, 40, 20, layers, 72, p), 1);
    // Valid PNG bytes under an unknown extension: the load is expected to fail, so the name
    // decides and not the content.
    TestEnv_WriteFile(other, TestEnv_ReadFile(png));

    struct Case {
        std::string path;
        int flags, tw, th;
        // The expected outcome. A target of 10 by 10 turns 40 by 20 into exactly that without
        // keeping the proportions, and a target with a zero side leaves the size as it is.
        int done, width, height;
    } cases[] = {{png, 0, 0, 0, 1, 40, 20},   {psd, 0, 0, 0, 1, 40, 20}, {psd, 1, 10, 10, 1, 10, 10},
                 {png, 0, 8, 4, 1, 8, 4},     {png, 1, 0, 16, 1, 40, 20}, {other, 0, 0, 0, 0, 0, 0},
                 {home + "/none.psd", 1, 8, 8, 0, 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path + " " + std::to_string(c.tw));
        im_load_t *load = (im_load_t *)OS_CreateJob(Im_LoadAny, (int32_t)sizeof(im_load_t), (int32_t)sizeof(im_load_result_t));
        Str_WideCopy(load->path, W(c.path).c_str(), 261);
        load->flags = c.flags;
        load->target_width = c.tw;
        load->target_height = c.th;
        job_t *job = OS_StartJob(load);
        im_load_result_t r;
        // The wait helper takes a number pointer, but the job copies back as many bytes as were
        // announced for the result when it was created.
        WaitForJob(job, (int32_t *)&r);
        EXPECT_EQ(r.done, c.done);
        // A failed load hands out no pixels, so there is nothing to compare or release.
        if (!c.done) {
            EXPECT_EQ(r.pixels, nullptr);
            continue;
        }
        // The original size is reported even when the picture was resized on loading.
        EXPECT_EQ(r.original_width, 40);
        EXPECT_EQ(r.original_height, 20);
        EXPECT_EQ(r.width, c.width);
        EXPECT_EQ(r.height, c.height);
        ASSERT_NE(r.pixels, nullptr);
        // Exact bytes can be expected only when no resizing took place.
        if (c.width == 40) {
            EXPECT_EQ(std::string((const char *)r.pixels, 40 * 20 * 4), Bytes(p));
        }
        // A successful load passes the pixels to the caller, who has to release them.
        Mem_Free(r.pixels);
    }
}

} // namespace
