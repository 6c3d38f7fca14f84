// Characters a font lacks: a Chinese layer name in the English interface is
// drawn from an installed face that has its characters, the face fontconfig
// gives sans-serif text, and never from the script or blackletter faces
// that serve the interface's decorative names (tools/setup installs Dancing
// Script and Blankenburg for them), even where no plain face has the
// character.
#include <string.h>

#include "tests/render/text_fixture.h"

namespace {

// The family of the face a path and index name, as FreeType reads it.
std::string FamilyOf(const char *path, int32_t index) {
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library)) {
        return "";
    }
    FT_Face face = nullptr;
    std::string family;
    if (!FT_New_Face(library, path, index, &face)) {
        family = face->family_name ? face->family_name : "";
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
    return family;
}

}  // namespace

class FontFallbackTest : public TextTest {};

TEST_F(FontFallbackTest, TheInterfacesDecorativeFacesAreKnownAsSuch) {
    const struct {
        const char *family;
        int32_t decorative;
    } cases[] = {
        {"Dancing Script", 1},   {"Blankenburg_UNZ1A", 1}, {"Open Sans", 0},
        {"Noto Sans CJK SC", 0}, {"DejaVu Sans", 0},       {"Liberation Mono", 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(R_IsDecorativeFamily(c.family), c.decorative) << c.family;
    }
}

TEST_F(FontFallbackTest, ACharacterIsServedByAPlainFaceThatHasIt) {
    const struct {
        uint32_t character;
        const char *what;
        int32_t served;  // some plain installed face has it
    } cases[] = {
        {0x56FE, "a Chinese character", 1},
        {0x30EC, "a Japanese katakana", 1},
        {0x1E9E, "the capital sharp s, which the blackletter face has too", 1},
        {0xE5D2, "a private character only the blackletter face has", 0},
    };
    for (const auto &c : cases) {
        char path[1024] = {};
        int32_t index = -1;
        int32_t found = R_ResolveFallbackFace(c.character, path, sizeof(path), &index);
        EXPECT_EQ(found, c.served) << c.what << ": " << path;
        if (!found) {
            continue;
        }
        std::string family = FamilyOf(path, index);
        EXPECT_FALSE(family.empty()) << path;
        EXPECT_FALSE(R_IsDecorativeFamily(family.c_str())) << c.what << " served by " << family;
        EXPECT_EQ(family.find("Dancing"), std::string::npos) << c.what;
        EXPECT_EQ(family.find("Blankenburg"), std::string::npos) << c.what;
    }
    // No face is looked for for a control character.
    char path[64];
    int32_t index = 0;
    EXPECT_FALSE(R_ResolveFallbackFace(0x0A, path, sizeof(path), &index));
}

TEST_F(FontFallbackTest, TheLatinFontDrawsAChineseNameWithTheFallbackFacesGlyphs) {
    r_font_t *latin = R_LoadFont(u"segoeui.ttf", 20, 0);
    ASSERT_NE(latin, nullptr);
    ASSERT_EQ(FT_Get_Char_Index(Face(latin), 0x56FE), 0u) << "the Latin face has no Chinese";
    r_font_t *fallback = R_FallbackFont(latin, 0x56FE);
    ASSERT_NE(fallback, nullptr);
    EXPECT_NE(FT_Get_Char_Index(Face(fallback), 0x56FE), 0u);
    EXPECT_EQ(fallback->size, latin->size);
    // The next character of the same script finds the face already loaded.
    EXPECT_EQ(R_FallbackFont(latin, 0x5C42), fallback);

    r_glyph_t *glyph = R_GetGlyph(latin, 0, 0x56FE);
    ASSERT_NE(glyph, nullptr);
    EXPECT_EQ(glyph->font, latin);  // cached with the font the text asked for
    ASSERT_EQ(FT_Load_Char(Face(fallback), 0x56FE, FT_LOAD_RENDER), 0);
    FT_GlyphSlot slot = Face(fallback)->glyph;
    EXPECT_EQ(glyph->width, (int32_t)slot->bitmap.width);
    EXPECT_EQ(glyph->height, (int32_t)slot->bitmap.rows);
    EXPECT_EQ(glyph->advance, (int32_t)(slot->advance.x >> 6));
    EXPECT_NE(glyph->image, nullptr);
    // The Latin face's missing-glyph box is something else.
    ASSERT_EQ(FT_Load_Glyph(Face(latin), 0, FT_LOAD_RENDER), 0);
    EXPECT_NE(glyph->advance, (int32_t)(Face(latin)->glyph->advance.x >> 6));

    // A Latin character stays the Latin face's own.
    r_glyph_t *a = R_GetGlyph(latin, 0, 'a');
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(FT_Load_Char(Face(latin), 'a', FT_LOAD_RENDER), 0);
    EXPECT_EQ(a->advance, (int32_t)(Face(latin)->glyph->advance.x >> 6));
}
