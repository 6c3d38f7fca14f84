// Interface text as a person sees it: lines in every interface language,
// monospace, a shadow and a turned ruler label, drawn by Mesa and compared
// with a recorded picture (tests/render/golden/text_languages.png, made with
// the faces tools/setup installs). Beside the picture, checks that hold
// whatever the picture: every line has ink, and the CJK lines are drawn
// with glyphs their fonts really have, not the missing-glyph box.
// CORVELLA_UPDATE_GOLDEN=1 writes the picture again.
#include <stdlib.h>

#include "tests/render/text_fixture.h"
#include "utilities/im_read.h"
#include "utilities/im_write.h"
#include "utilities/mem_heap.h"
#include "utilities/mt_system.h"

namespace {

struct golden_line_t {
    int32_t language;
    uint32_t flags;
    const char *text;
    bool cjk;
};

const golden_line_t kLines[] = {
    {LANGUAGE_ENGLISH, 0, "Layers, brushes & colours: AVATAR Wo 0123", false},
    {LANGUAGE_FRENCH, 0, "Calque, pinceau et gomme — à bientôt !", false},
    {LANGUAGE_GERMAN, 0, "Größe übernehmen, Ebene löschen", false},
    {LANGUAGE_CHINESE, 0, "画笔、图层、撤销和重做", true},
    {LANGUAGE_JAPANESE, 0, "ブラシ、レイヤー、元に戻す", true},
    {LANGUAGE_ENGLISH, TF_KOREAN, "브러시와 레이어", true},
    {LANGUAGE_ENGLISH, TF_MONO, "] brushList --all 42", false},
    {LANGUAGE_ENGLISH, TF_LARGE | TF_SHADOW_70 | TF_SHADOW_WIDE, "Shadowed large text", false},
};

const int32_t kLinePitch = 26;
const char *kGolden = CORVELLA_SOURCE_DIR "/tests/render/golden/text_languages.png";

bool Ink(const rgba_t &p) { return p.r > 0xC0; }

}  // namespace

class TextGoldenTest : public TextTest {};

TEST_F(TextGoldenTest, LinesInEveryLanguageMatchThePictureAndAllHaveInk) {
    const r_color_t background = {0x30 / 255.0f, 0x30 / 255.0f, 0x30 / 255.0f};
    const r_color_t white = {1, 1, 1};
    R_DrawRect(0, 0, kTextWidth, kTextHeight, &background, 1);
    // The shadow shows on a light band.
    const r_color_t light = {0x9A / 255.0f, 0x9A / 255.0f, 0xA4 / 255.0f};
    R_DrawRect(0, 4 + 7 * kLinePitch, 440, kLinePitch, &light, 1);
    int32_t y = 4;
    for (const golden_line_t &line : kLines) {
        R_SetLanguage(line.language);
        R_DrawText(6, y, 420, kLinePitch, &white, 1, U16(line.text).c_str(), line.flags | TF_CENTER_Y);
        y += kLinePitch;
    }
    R_SetLanguage(LANGUAGE_ENGLISH);
    r_point_t ruler = {kTextWidth - 26, 0};
    R_SetOffset(&ruler);
    R_DrawTextVertical(0, 8, 24, kTextHeight - 16, &white, 1, u"Ruler 1200 px", TF_CENTER_X | TF_SMALL);
    R_SetOffset(nullptr);
    ASSERT_TRUE(Draw());
    std::vector<rgba_t> pixels = ReadBack();

    // Every line band and the ruler column have ink.
    y = 4;
    for (const golden_line_t &line : kLines) {
        int32_t ink = 0;
        for (int32_t row = y; row < y + kLinePitch; row++) {
            for (int32_t x = 0; x < kTextWidth - 30; x++) {
                ink += Ink(pixels[(size_t)row * kTextWidth + x]);
            }
        }
        EXPECT_GT(ink, 40) << line.text;
        y += kLinePitch;
    }
    int32_t ruler_ink = 0;
    for (int32_t row = 0; row < kTextHeight; row++) {
        for (int32_t x = kTextWidth - 26; x < kTextWidth; x++) {
            ruler_ink += Ink(pixels[(size_t)row * kTextWidth + x]);
        }
    }
    EXPECT_GT(ruler_ink, 40);

    // The CJK lines use glyphs of their own fonts.
    for (const golden_line_t &line : kLines) {
        if (!line.cjk) {
            continue;
        }
        R_SetLanguage(line.language);
        r_font_t *font = R_GetFont(line.flags);
        EXPECT_TRUE(Face(font)->family_name && strstr(Face(font)->family_name, "CJK")) << FileName(font);
        for (char16_t c : U16(line.text)) {
            EXPECT_NE(FT_Get_Char_Index(Face(font), c), 0u) << FileName(font) << " U+" << std::hex << (int)c;
        }
    }
    R_SetLanguage(LANGUAGE_ENGLISH);

    char16_t path[MT_MAX_PATH + 1];
    if (getenv("CORVELLA_UPDATE_GOLDEN")) {
        Str_Utf8ToWide(path, kGolden, MT_MAX_PATH + 1);
        ASSERT_TRUE(Im_WriteFile(path, kTextWidth, kTextHeight, 0, 96, (const im_rgba8_t *)pixels.data()));
        GTEST_SKIP() << "wrote " << kGolden;
    }
    Str_Utf8ToWide(path, kGolden, MT_MAX_PATH + 1);
    int32_t width = 0, height = 0, dpi = 0;
    rgba_t *golden = (rgba_t *)Im_LoadFile(path, &width, &height, &dpi, 0);
    ASSERT_NE(golden, nullptr) << kGolden;
    ASSERT_EQ(width, kTextWidth);
    ASSERT_EQ(height, kTextHeight);
    int32_t differing = 0;
    for (size_t i = 0; i < pixels.size(); i++) {
        const rgba_t &a = pixels[i], &b = golden[i];
        differing += abs(a.r - b.r) > 8 || abs(a.g - b.g) > 8 || abs(a.b - b.b) > 8;
    }
    Mem_Free(golden);
    if (differing > 20) {
        Str_Utf8ToWide(path, "text_languages_actual.png", MT_MAX_PATH + 1);
        Im_WriteFile(path, kTextWidth, kTextHeight, 0, 96, (const im_rgba8_t *)pixels.data());
    }
    EXPECT_LE(differing, 20) << "the text differs from " << kGolden
                             << "; what was drawn is in text_languages_actual.png of the test's folder";
}
