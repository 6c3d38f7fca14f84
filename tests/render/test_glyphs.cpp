// The glyph cache: glyph images against FreeType's own bitmaps (also for a
// bitmap face whose rows are padded), blur pads, image names, kerning, CJK
// coverage, and eviction across frames.
#include <string.h>

#include "tests/render/text_fixture.h"
#include "utilities/mt_system.h"

namespace {

// The alpha channel of a glyph's image as the device holds it.
std::vector<uint8_t> ImageAlpha(const r_glyph_t *glyph) {
    // RB_ReadImage writes four bytes a pixel, so the buffer is sized from the glyph's own width
    // and height. The image pointer is passed on unchecked.
    std::vector<uint8_t> rgba((size_t)glyph->width * glyph->height * 4);
    EXPECT_TRUE(RB_ReadImage(glyph->image, rgba.data()));
    std::vector<uint8_t> alpha(rgba.size() / 4);
    for (size_t i = 0; i < alpha.size(); i++) {
        // Byte 3 of each group of four is alpha: pixel 2 comes from byte 11.
        alpha[i] = rgba[4 * i + 3];
    }
    return alpha;
}

// FreeType's bitmap of a character as full coverage bytes, rows top-down,
// read the way FreeType defines them.
std::vector<uint8_t> FreeTypeCoverage(FT_Face face, uint32_t character, int32_t *out_width, int32_t *out_height) {
    // The load renders into the face's one glyph slot and leaves the character there. Callers read
    // bitmap_top, advance and pixel_mode from that slot afterwards, so nothing else may load a
    // glyph on this face in between.
    EXPECT_EQ(FT_Load_Char(face, character, FT_LOAD_RENDER), 0);
    const FT_Bitmap &b = face->glyph->bitmap;
    *out_width = (int32_t)b.width;
    *out_height = (int32_t)b.rows;
    std::vector<uint8_t> out((size_t)b.width * b.rows);
    for (uint32_t y = 0; y < b.rows; y++) {
        // A pitch is the step between rows in bytes, padding included, and may be negative. Then
        // the top row lies last in memory: of 5 rows, y = 0 starts at 4 times the pitch's size and
        // y = 4 at the buffer's start.
        const uint8_t *row = b.pitch >= 0 ? b.buffer + (size_t)y * b.pitch
                                          : b.buffer + (size_t)(b.rows - 1 - y) * (size_t)(-b.pitch);
        for (uint32_t x = 0; x < b.width; x++) {
            // A one-bit bitmap packs eight pixels into a byte, the leftmost in the highest bit: x
            // = 10 is bit 5 of byte 1, and becomes 0 or 255. Other modes are read as one coverage
            // byte a pixel.
            out[(size_t)y * b.width + x] = b.pixel_mode == FT_PIXEL_MODE_MONO
                                               ? ((row[x / 8] >> (7 - x % 8)) & 1) * 255
                                               : row[x];
        }
    }
    return out;
}

// Put into r_font_resolver, this sends one made-up name to a bitmap font of the system. Every
// other name goes on to R_ResolveFontFile, so the remaining fonts still resolve as usual.
int32_t ResolveFixed(const char16_t *name, char *path, int32_t size, int32_t *index) {
    if (Str_WideCompareNoCase(name, u"test-fixed.pcf") == 0) {
        snprintf(path, (size_t)size, "%s", "/usr/share/fonts/X11/misc/6x13-ISO8859-1.pcf.gz");
        *index = 0;
        return 1;
    }
    return R_ResolveFontFile(name, path, size, index);
}

// Walks the font's own list instead of calling R_GetGlyph, which would create a missing glyph and
// so change the very state under test. The pad counts as well as the character, since each pad has
// its own entry.
bool InFontList(const r_font_t *font, uint32_t character, int32_t pad) {
    for (const r_glyph_t *g = font->first_glyph; g; g = g->next) {
        if (g->character == character && g->pad == pad) {
            return true;
        }
    }
    return false;
}

}  // namespace

class GlyphTest : public TextTest {};

TEST_F(GlyphTest, GlyphImageHoldsFreeTypesBitmapAndItsPlacement) {
    r_font_t *font = R_LoadFont(u"segoeui.ttf", 24, 2);
    ASSERT_NE(font, nullptr);
    for (uint32_t c : {(uint32_t)'R', (uint32_t)'g', (uint32_t)0xC5}) {
        r_glyph_t *glyph = R_GetGlyph(font, 0, c);
        ASSERT_NE(glyph, nullptr);
        ASSERT_NE(glyph->image, nullptr);
        int32_t w = 0, h = 0;
        // This comes after R_GetGlyph and before the checks below, because those read the
        // placement of c from the slot that this call fills.
        std::vector<uint8_t> expected = FreeTypeCoverage(Face(font), c, &w, &h);
        EXPECT_EQ(glyph->width, w);
        EXPECT_EQ(glyph->height, h);
        EXPECT_EQ(glyph->top, Face(font)->glyph->bitmap_top);
        EXPECT_EQ(glyph->x_offset, Face(font)->glyph->bitmap_left);
        // The 2 is the last argument of R_LoadFont above: a glyph whose top is 17 rows over the
        // baseline gets a y_offset of -15.
        EXPECT_EQ(glyph->y_offset, 2 - glyph->top);
        // The rows below the baseline: a height of 18 with a top of 13 leaves 5.
        EXPECT_EQ(glyph->depth, h - glyph->top);
        // FreeType counts advances in 64ths of a pixel, so 832 becomes 13.
        EXPECT_EQ(glyph->advance, Face(font)->glyph->advance.x >> 6);
        EXPECT_EQ(ImageAlpha(glyph), expected) << "U+" << std::hex << c;
    }
}

TEST_F(GlyphTest, BitmapFaceWithPaddedRowsIsCopiedByItsPitch) {
    // One-bit rows of a bitmap face are padded to whole bytes and more: a
    // copy by width would shear every glyph.
    r_font_resolver = ResolveFixed;
    r_font_t *font = R_LoadFont(u"test-fixed.pcf", 13, 0);
    ASSERT_NE(font, nullptr) << "xfonts-base is not installed";
    r_glyph_t *glyph = R_GetGlyph(font, 0, 'W');
    ASSERT_NE(glyph, nullptr);
    ASSERT_NE(glyph->image, nullptr);
    int32_t w = 0, h = 0;
    std::vector<uint8_t> expected = FreeTypeCoverage(Face(font), 'W', &w, &h);
    // These two lines hold the premise of the test. If the glyph were not one-bit, or its pitch
    // equalled its width, a copy by width could pass unnoticed.
    ASSERT_EQ(Face(font)->glyph->bitmap.pixel_mode, FT_PIXEL_MODE_MONO);
    ASSERT_NE(Face(font)->glyph->bitmap.pitch, w);
    EXPECT_EQ(ImageAlpha(glyph), expected);
}

TEST_F(GlyphTest, PaddedGlyphIsABlurredCopyWithItsOwnCacheEntry) {
    r_font_t *font = R_GetFont(0);
    r_glyph_t *plain = R_GetGlyph(font, 0, 'A');
    r_glyph_t *padded = R_GetGlyph(font, 3, 'A');
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(padded, nullptr);
    EXPECT_NE(plain, padded);
    EXPECT_EQ(R_GetGlyph(font, 3, 'A'), padded);
    // A pad of 3 is added on both sides, hence 6. The offsets move back by 3 so that the ink stays
    // where the plain glyph has it, while top and advance stay equal and the layout of a line does
    // not change.
    EXPECT_EQ(padded->width, plain->width + 6);
    EXPECT_EQ(padded->height, plain->height + 6);
    EXPECT_EQ(padded->inset, 3);
    EXPECT_EQ(padded->x_offset, plain->x_offset - 3);
    EXPECT_EQ(padded->y_offset, plain->y_offset - 3);
    EXPECT_EQ(padded->top, plain->top);
    EXPECT_EQ(padded->advance, plain->advance);
    // The blur spreads ink into the pad on every side, and softens it.
    std::vector<uint8_t> alpha = ImageAlpha(padded);
    int32_t w = padded->width, h = padded->height;
    // Each sum covers the outer three columns or rows, and a corner pixel counts in two of them. A
    // plain copy centred in the pad would leave all four at 0.
    int32_t left = 0, right = 0, top = 0, bottom = 0, darkest = 0;
    for (int32_t y = 0; y < h; y++) {
        for (int32_t x = 0; x < w; x++) {
            int32_t a = alpha[(size_t)y * w + x];
            left += x < 3 ? a : 0;
            right += x >= w - 3 ? a : 0;
            top += y < 3 ? a : 0;
            bottom += y >= h - 3 ? a : 0;
            darkest = std::max(darkest, a);
        }
    }
    EXPECT_GT(left, 0);
    EXPECT_GT(right, 0);
    EXPECT_GT(top, 0);
    EXPECT_GT(bottom, 0);
    EXPECT_LT(darkest, 255);
}

TEST_F(GlyphTest, ImageNamesCarryTheCharactersByteOrAQuestionMark) {
    r_font_t *font = R_GetFont(0);
    EXPECT_STREQ(R_GetGlyph(font, 0, 'A')->name, "GLYPH-A");
    EXPECT_STREQ(R_GetGlyph(font, 0, '%')->name, "GLYPH-?");
    EXPECT_STREQ(R_GetGlyph(font, 0, '?')->name, "GLYPH-?");
    EXPECT_STREQ(R_GetGlyph(font, 0, 0x20AC)->name, "GLYPH-?");
    // Names are not unique: two different characters share one here, so a glyph's image cannot be
    // told apart by its name.
    EXPECT_STREQ(R_GetGlyph(font, 0, '%')->image->name, R_GetGlyph(font, 0, '?')->image->name);
}

TEST_F(GlyphTest, KerningOfAPairTheFaceKernsChangesTheAdvance) {
    // At 30 pixels the pinned sans kerns "AV" (at 11 it rounds to 0).
    win_scale_level = 4;
    // The font is fetched after the scale level is set, since the level decides the size that
    // comes back.
    r_font_t *font = R_GetFont(TF_LARGE);
    ASSERT_EQ(FileName(font), "segoeui.ttf");
    ASSERT_EQ(font->size, 30);
    ASSERT_TRUE(font->has_kerning);
    FT_Vector pair = {};
    ASSERT_EQ(FT_Get_Kerning(Face(font), FT_Get_Char_Index(Face(font), 'A'), FT_Get_Char_Index(Face(font), 'V'),
                             FT_KERNING_DEFAULT, &pair),
              0);
    // Kerning is in 64ths of a pixel too: -64 becomes -1. It must be below 0, or the sums with and
    // without kerning would be equal and prove nothing.
    int32_t kerning = (int32_t)(pair.x >> 6);
    ASSERT_LT(kerning, 0);
    r_glyph_t *a = R_GetGlyph(font, 0, 'A');
    r_glyph_t *v = R_GetGlyph(font, 0, 'V');
    EXPECT_EQ(a->kerning['V'], kerning);
    // Each glyph is kerned against the character after it, and the last one against the
    // terminating 0, hence v->kerning[0]. TF_NO_KERNING drops both terms.
    EXPECT_EQ(R_TextWidth(u"AV", TF_LARGE, 2), a->advance + kerning + v->advance + v->kerning[0]);
    EXPECT_EQ(R_TextWidth(u"AV", TF_LARGE | TF_NO_KERNING, 2), a->advance + v->advance);
    // R_DrawGlyph returns the step to the next glyph, so it must agree with the widths measured
    // above. A next character of 0x100 adds no kerning even without the flag.
    EXPECT_EQ(R_DrawGlyph(0, 0, nullptr, 1, a, 'V', 0), a->advance + kerning);
    EXPECT_EQ(R_DrawGlyph(0, 0, nullptr, 1, a, 'V', TF_NO_KERNING), a->advance);
    EXPECT_EQ(R_DrawGlyph(0, 0, nullptr, 1, a, 0x100, 0), a->advance);

    // Drawn, the V moves left by the kerning.
    BeginFrame();
    R_DrawText(10, 0, 400, 60, nullptr, 1, u"AV", TF_LARGE);
    std::vector<const rc_primitive_t *> records = Records();
    ASSERT_EQ(records.size(), 2u);
    // The vertices lie directly behind their record's header, so one past the header is the first
    // vertex. Record 0 is the A, record 1 the V.
    const r_vertex_t *second = (const r_vertex_t *)(records[1] + 1);
    EXPECT_EQ(second[0].x, (float)(10 + a->advance + kerning + v->x_offset));
}

TEST_F(GlyphTest, CjkTextGetsRealGlyphsInItsFonts) {
    struct {
        uint32_t flags;
        const char *text;
    } cases[] = {{TF_CHINESE, "画笔图层撤销"}, {TF_JAPANESE, "ブラシとレイヤー"}, {TF_KOREAN, "브러시 레이어"}};
    for (const auto &c : cases) {
        r_font_t *font = R_GetFont(c.flags);
        std::u16string text = U16(c.text);
        for (char16_t ch : text) {
            // The Korean text has a space, which has no ink to check.
            if (ch == ' ') {
                continue;
            }
            // Index 0 is the face's missing-glyph shape. It may have ink of its own and would then
            // pass the checks on ink below.
            EXPECT_NE(FT_Get_Char_Index(Face(font), ch), 0u) << FileName(font) << " lacks U+" << std::hex << (int)ch;
            r_glyph_t *glyph = R_GetGlyph(font, 0, ch);
            ASSERT_NE(glyph, nullptr);
            ASSERT_NE(glyph->image, nullptr);
            // These characters are wide: in a font of size 20 the advance must be more than 10.
            EXPECT_GT(glyph->advance, font->size / 2);
            std::vector<uint8_t> alpha = ImageAlpha(glyph);
            // ink counts the pixels touched at all and darkest keeps the strongest, so neither an
            // empty image nor a merely faint one passes.
            int32_t ink = 0, darkest = 0;
            for (uint8_t a : alpha) {
                ink += a > 0;
                darkest = std::max(darkest, (int32_t)a);
            }
            EXPECT_GT(ink, 10) << "U+" << std::hex << (int)ch;
            EXPECT_GT(darkest, 200) << "U+" << std::hex << (int)ch;
        }
    }
}

TEST_F(GlyphTest, DegreeSignOfTheJapaneseFontIsKeptNarrow) {
    // The language comes first: R_GetFont picks the Japanese file by it, without a Japanese flag.
    // TF_LATIN below asks for a Latin font despite the language.
    R_SetLanguage(LANGUAGE_JAPANESE);
    r_font_t *font = R_GetFont(TF_LARGE);
    ASSERT_EQ(FileName(font), "meiryo.ttc");
    EXPECT_LE(R_GetGlyph(font, 0, 0xB0)->advance, R_Metric(3));
    EXPECT_GT(R_GetGlyph(R_GetFont(TF_LARGE | TF_LATIN), 0, 0xB0)->advance, 0);
}

TEST_F(GlyphTest, ManyGlyphsInOneFrameAreAllKeptAndTheNextFrameEvictsOnePerNewGlyph) {
    RestartFonts();
    r_font_t *font = R_GetFont(TF_CHINESE);
    BeginFrame();
    for (uint32_t i = 0; i < 2000; i++) {
        ASSERT_NE(R_GetGlyph(font, 0, 0x4E00 + i), nullptr);
    }
    // Older glyphs made room first; none of this frame's went.
    EXPECT_EQ(R_GlyphCount(), 2000);
    // Checked in a loop of its own, because a later glyph of the first loop could have pushed out
    // one already made.
    for (uint32_t i = 0; i < 2000; i++) {
        ASSERT_TRUE(InFontList(font, 0x4E00 + i, 0));
    }
    BeginFrame();
    R_GetGlyph(font, 0, 0x4E00 + 5);  // used again: kept
    // These characters lie beyond the 2000 made above, which end at 0x55CF, so each call creates a
    // glyph and must evict one to keep the count.
    for (uint32_t i = 0; i < 10; i++) {
        R_GetGlyph(font, 0, 0x6000 + i);
        EXPECT_EQ(R_GlyphCount(), 2000);
    }
    // The oldest went, in creation order, skipping the one used again.
    for (uint32_t i = 0; i < 11; i++) {
        // Ten new glyphs take ten old ones: 0 to 4, then 6 to 10. Number 5 was used in this frame,
        // and 11 is the first one not reached.
        EXPECT_EQ(InFontList(font, 0x4E00 + i, 0), i == 5) << i;
    }
    EXPECT_TRUE(InFontList(font, 0x4E00 + 11, 0));
}

TEST_F(GlyphTest, TextDrawsTheSameAfterItsGlyphsWereEvicted) {
    RestartFonts();
    const r_color_t white = {1, 1, 1};
    const r_color_t black = {0, 0, 0};
    // The black rectangle covers the whole picture first, so nothing drawn earlier can show in the
    // pixels read back.
    auto paint = [&](void) {
        R_DrawRect(0, 0, kTextWidth, kTextHeight, &black, 1);
        R_DrawText(10, 10, 300, 40, &white, 1, u"Hello, Wörld %?", 0);
        EXPECT_TRUE(Draw());
        return ReadBack();
    };
    std::vector<rgba_t> before = paint();
    r_font_t *latin = R_GetFont(0);
    // Frames of other text push every glyph of the line out of the cache;
    // their images take the atlas blocks that the evicted glyphs free.
    r_font_t *chinese = R_GetFont(TF_CHINESE);
    // Each frame brings 400 characters of its own, the last frame 800 to 1199. Glyphs in use in
    // the current frame are not evicted, so the line's glyphs can go only in frames that do not
    // draw them.
    for (uint32_t frame = 0; frame < 3; frame++) {
        BeginFrame();
        std::u16string text;
        for (uint32_t i = 0; i < 400; i++) {
            text += (char16_t)(0x6000 + frame * 400 + i);
        }
        R_DrawText(0, 0, kTextWidth, 40, &white, 1, text.c_str(), TF_CHINESE);
        ASSERT_TRUE(Draw());
    }
    // Without this the second paint might reuse the old glyphs, and equal pictures would say
    // nothing about eviction.
    ASSERT_FALSE(InFontList(latin, 'H', 0));
    ASSERT_TRUE(InFontList(chinese, 0x6000 + 1199, 0));
    BeginFrame();
    std::vector<rgba_t> after = paint();
    EXPECT_TRUE(before == after);
}
