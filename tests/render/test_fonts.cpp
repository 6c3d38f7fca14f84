// Fonts: which installed face serves each font file name, which font each
// combination of text flags, language and interface scale gets, what
// happens when faces are missing, and the metrics measured on load.
#include <string.h>

#include "tests/render/text_fixture.h"
#include "utilities/mt_system.h"

namespace {

struct pinned_face_t {
    const char16_t *name;
    const char *path;
    int32_t index;
    const char *family;
};

// The faces tools/setup installs; the golden text picture is drawn with them.
const pinned_face_t kPinned[] = {
    {u"segoeui.ttf", "/usr/share/fonts/truetype/open-sans/OpenSans-Regular.ttf", 0, "Open Sans"},
    {u"seguisb.ttf", "/usr/share/fonts/truetype/open-sans/OpenSans-Semibold.ttf", 0, "Open Sans"},
    {u"msyh.ttc", "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", 2, "Noto Sans CJK SC"},
    {u"msyh.ttf", "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", 2, "Noto Sans CJK SC"},
    {u"meiryo.ttc", "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", 0, "Noto Sans CJK JP"},
    {u"YuGothM.ttc", "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", 0, "Noto Sans CJK JP"},
    {u"malgunbd.ttf", "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc", 1, "Noto Sans CJK KR"},
    {u"courbd.ttf", "/usr/share/fonts/truetype/liberation2/LiberationMono-Bold.ttf", 0, "Liberation Mono"},
    {u"frscript.ttf", "/usr/share/fonts/opentype/dancingscript/DancingScript-Regular.otf", 0, "Dancing Script"},
    {u"oldengl.ttf", "/usr/share/fonts/truetype/blankenburg/Blankenburg_UNZ1A.ttf", 0, "Blankenburg_UNZ1A"},
};

}  // namespace

class FontTest : public TextTest {};

// Each name is checked twice: first the path and index the resolver reports, then the face that
// was really opened, so a right path holding the wrong font still fails.
TEST_F(FontTest, EachFontFileNameOpensItsPinnedFaceAndCollectionIndex) {
    for (const pinned_face_t &pin : kPinned) {
        std::string name = U8(pin.name);
        char path[1024] = {};
        int32_t index = -1;
        // An ASSERT, because without a resolved path the comparisons below mean nothing; the first
        // face not installed ends the whole test.
        ASSERT_TRUE(R_ResolveFontFile(pin.name, path, sizeof(path), &index))
            << name << ": its face is not installed (tools/setup installs it)";
        EXPECT_STREQ(path, pin.path) << name;
        EXPECT_EQ(index, pin.index) << name;
        r_font_t *font = R_LoadFont(pin.name, 20, 0);
        ASSERT_NE(font, nullptr) << name;
        EXPECT_EQ(Face(font)->face_index, pin.index) << name;
        EXPECT_STREQ(Face(font)->family_name, pin.family) << name;
    }
    // File names are the system's: their case does not matter.
    EXPECT_EQ(R_OpenFontFile(u"MALGUNBD.TTF"), R_OpenFontFile(u"malgunbd.ttf"));
}

TEST_F(FontTest, UnknownFileNameIsNotServedByAnUnrelatedFace) {
    char path[1024] = {};
    int32_t index = 0;
    EXPECT_FALSE(R_ResolveFontFile(u"wingdings.ttf", path, sizeof(path), &index));
    // A name that resolves to no face and a null name both end in a null font, so a caller has to
    // test the result.
    EXPECT_EQ(R_LoadFont(u"wingdings.ttf", 12, 0), nullptr);
    EXPECT_EQ(R_LoadFont(nullptr, 12, 0), nullptr);
}

// A font is found again by file and size alone. The shift is not part of that key: the second call
// asks for -5 and still gets the first font, whose shift stays 3.
TEST_F(FontTest, LoadingTheSameFileAndSizeReturnsTheFirstFontWithItsShift) {
    r_font_t *font = R_LoadFont(u"segoeui.ttf", 17, 3);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(R_LoadFont(u"segoeui.ttf", 17, -5), font);
    EXPECT_EQ(font->baseline_shift, 3);
    r_font_t *other = R_LoadFont(u"segoeui.ttf", 18, 0);
    EXPECT_NE(other, font);
    EXPECT_EQ(R_OpenFontFile(u"segoeui.ttf"), font->file);
    EXPECT_EQ(other->file, font->file);  // one mapping of the file
    // Size 0 is refused when the pixel size is set: the result is null and the log says why.
    EXPECT_EQ(R_LoadFont(u"segoeui.ttf", 0, 0), nullptr);
    EXPECT_NE(Log().find("Error setting pixel size"), std::string::npos);
}

// One row of the choice table: language, scale level and flags go in; file name, pixel size and
// baseline shift are expected out.
struct font_choice_t {
    int32_t language;
    int32_t scale_level;
    uint32_t flags;
    const char *file;
    int32_t size;
    int32_t shift;
};

// Fractions are dropped at each step. At level 1, 9, 11 and 12 become 11, 13 and 15, and the
// Chinese and Japanese faces take 19/20 of that, so 13 gives 12. The rows also fix which flag
// wins: small over large, monospace over small and over Japanese, Japanese over Chinese, and Latin
// over the language's own face. The script and decorative faces appear at level 3 only; at level 2
// their flags give the plain face at 16.
TEST_F(FontTest, FlagsLanguageAndScaleChooseTheFont) {
    // Sizes are metrics: 9, 11 or 12 at 96 dpi, x 120/96 at level 1, x 2 at
    // level 3.
    const font_choice_t cases[] = {
        {LANGUAGE_ENGLISH, 0, 0, "seguisb.ttf", 11, 0},
        {LANGUAGE_ENGLISH, 1, 0, "segoeui.ttf", 13, 0},
        {LANGUAGE_ENGLISH, 1, TF_SMALL, "segoeui.ttf", 11, 0},
        {LANGUAGE_ENGLISH, 1, TF_LARGE, "segoeui.ttf", 15, 0},
        {LANGUAGE_ENGLISH, 1, TF_SMALL | TF_LARGE, "segoeui.ttf", 11, 0},
        {LANGUAGE_ENGLISH, 1, TF_MONO | TF_SMALL, "courbd.ttf", 15, 0},
        {LANGUAGE_ENGLISH, 1, TF_MONO | TF_JAPANESE, "courbd.ttf", 15, 0},
        {LANGUAGE_ENGLISH, 1, TF_CHINESE, "msyh.ttc", 13 * 19 / 20, 0},
        {LANGUAGE_ENGLISH, 1, TF_JAPANESE | TF_CHINESE, "meiryo.ttc", 13 * 19 / 20, 0},
        {LANGUAGE_ENGLISH, 1, TF_KOREAN | TF_LARGE, "malgunbd.ttf", 15, 0},
        {LANGUAGE_ENGLISH, 2, TF_SCRIPT, "segoeui.ttf", 16, 0},
        {LANGUAGE_ENGLISH, 3, TF_SCRIPT, "frscript.ttf", 22 * 16 / 10, -2},
        {LANGUAGE_ENGLISH, 3, TF_DECORATIVE, "oldengl.ttf", 22 * 11 / 10, -1},
        {LANGUAGE_ENGLISH, 2, TF_DECORATIVE, "segoeui.ttf", 16, 0},
        {LANGUAGE_CHINESE, 1, 0, "msyh.ttc", 13 * 19 / 20, 0},
        {LANGUAGE_CHINESE, 1, TF_LATIN, "segoeui.ttf", 13, 0},
        {LANGUAGE_JAPANESE, 1, TF_SMALL, "meiryo.ttc", 11 * 19 / 20, 0},
        {LANGUAGE_KOREAN, 0, 0, "malgunbd.ttf", 11, 0},
        {LANGUAGE_FRENCH, 3, 0, "segoeui.ttf", 22, 0},  // the script face only with TF_SCRIPT
        {LANGUAGE_GERMAN, 3, TF_DECORATIVE, "oldengl.ttf", 22 * 11 / 10, -1},
        {LANGUAGE_GERMAN, 1, 0, "segoeui.ttf", 13, 0},
    };
    for (const font_choice_t &c : cases) {
        // R_GetFont takes only the flags, so the language and the scale level have to be in place
        // before it is asked.
        R_SetLanguage(c.language);
        win_scale_level = c.scale_level;
        r_font_t *font = R_GetFont(c.flags);
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(FileName(font), c.file) << "language " << c.language << " level " << c.scale_level << " flags 0x"
                                          << std::hex << c.flags;
        EXPECT_EQ(font->size, c.size) << c.file;
        EXPECT_EQ(font->baseline_shift, c.shift) << c.file;
    }
    // No row may have reached its font by way of a reported miss.
    EXPECT_EQ(Log().find("Couldn't open"), std::string::npos);
}

// Walking r_fonts from its head must give the monospace font, then the Latin face at 11, 13 and
// 15, the small, default and large sizes of level 1. Whole lists are compared, so an additional
// font fails the test as a wrong order does.
TEST_F(FontTest, StartUpLoadsMonoSmallDefaultAndLargeInThatOrder) {
    RestartFonts();
    std::vector<std::pair<std::string, int32_t>> loaded;
    for (r_font_t *font = r_fonts; font; font = font->next) {
        loaded.push_back({FileName(font), font->size});
    }
    std::vector<std::pair<std::string, int32_t>> expected = {
        {"courbd.ttf", 15}, {"segoeui.ttf", 11}, {"segoeui.ttf", 13}, {"segoeui.ttf", 15}};
    EXPECT_EQ(loaded, expected);
}

// The single file is used at the full 13 pixels, not at the 12 that 19/20 gives for the
// collection. Finding it counts as success, so nothing is logged.
TEST_F(FontTest, MissingChineseCollectionFallsBackToTheSingleFileAtFullSize) {
    MakeMissing({u"msyh.ttc"});
    R_SetLanguage(LANGUAGE_CHINESE);
    r_font_t *font = R_GetFont(0);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(FileName(font), "msyh.ttf");
    EXPECT_EQ(font->size, 13);
    EXPECT_EQ(Log().find("Couldn't open"), std::string::npos);
}

TEST_F(FontTest, MissingInterfaceFacesAreToldOnceAndTheDefaultFontServes) {
    // Start-up asks for the monospace font first: that miss is told.
    MakeMissing({u"msyh.ttc", u"msyh.ttf", u"malgunbd.ttf", u"courbd.ttf"});
    // Log hands over what was written since its last call, which is why the later calls can expect
    // an empty string.
    std::string log = Log();
    const char *told = "Couldn't open font file courbd.ttf. Some text might not be displayed properly.";
    EXPECT_NE(log.find(told), std::string::npos) << log;
    // The search starts one character past the first hit, so it finds only a second message.
    EXPECT_EQ(log.find("Couldn't open font file", log.find(told) + 1), std::string::npos) << log;
    R_SetLanguage(LANGUAGE_CHINESE);
    r_font_t *chinese = R_GetFont(0);
    r_font_t *korean = R_GetFont(TF_KOREAN);
    r_font_t *mono = R_GetFont(TF_MONO | TF_CHINESE);
    ASSERT_NE(chinese, nullptr);
    EXPECT_EQ(FileName(chinese), "segoeui.ttf");
    EXPECT_EQ(FileName(korean), "segoeui.ttf");
    EXPECT_EQ(FileName(mono), "segoeui.ttf");
    EXPECT_EQ(mono->size, 13);  // the default font at the flags' size, not the monospace size
    // The other misses are not told again, and asking again does not try
    // the files again.
    EXPECT_EQ(Log(), "");
    // The same pointer comes back, so the substitute found for a missing face is kept for later
    // requests.
    EXPECT_EQ(R_GetFont(TF_KOREAN), korean);
    EXPECT_EQ(Log(), "");
}

// The monospace face is present here, so start-up passes without a miss and the Chinese request is
// the first to fail. Its message names both files that were tried; the Korean miss after it stays
// untold.
TEST_F(FontTest, TheFirstMissingInterfaceFaceIsTheOneTold) {
    MakeMissing({u"msyh.ttc", u"msyh.ttf", u"malgunbd.ttf"});
    // Drops the start-up output, so that the log read below holds only what the two requests
    // wrote.
    Log();
    R_SetLanguage(LANGUAGE_CHINESE);
    EXPECT_EQ(FileName(R_GetFont(0)), "segoeui.ttf");
    EXPECT_EQ(FileName(R_GetFont(TF_KOREAN)), "segoeui.ttf");
    std::string log = Log();
    const char *told = "Couldn't open font file msyh.ttc or msyh.ttf. Some text might not be displayed properly.";
    EXPECT_NE(log.find(told), std::string::npos) << log;
    EXPECT_EQ(log.find("malgunbd"), std::string::npos) << log;
}

TEST_F(FontTest, MissingScriptAndDecorativeFacesFallBackSilently) {
    MakeMissing({u"frscript.ttf", u"oldengl.ttf"});
    Log();
    // Level 3 is needed for this test to show anything: below it these flags give the plain face
    // even when the script and decorative faces are installed.
    win_scale_level = 3;
    EXPECT_EQ(FileName(R_GetFont(TF_SCRIPT)), "segoeui.ttf");
    EXPECT_EQ(FileName(R_GetFont(TF_DECORATIVE)), "segoeui.ttf");
    EXPECT_EQ(Log().find("Couldn't open font file"), std::string::npos);
}

TEST_F(FontTest, MissingDefaultFaceIsToldByNameAndNoTextIsDrawnWithoutAnyFace) {
    ReportCatcher reports;
    // Both files have to go, since the default text uses the semibold one at level 0 and the
    // regular one at level 1.
    MakeMissing({u"segoeui.ttf", u"seguisb.ttf"});
    EXPECT_NE(Log().find("Couldn't open font file segoeui.ttf"), std::string::npos);
    EXPECT_FALSE(reports.Take().empty());
    EXPECT_EQ(R_GetFont(TF_LARGE | TF_LATIN), nullptr);
    // Without a font every call still gives a defined answer.
    EXPECT_EQ(R_TextWidth(u"abc", TF_LARGE | TF_LATIN, 3), 0);
    EXPECT_EQ(R_DrawText(0, 0, 100, 20, nullptr, 1, u"abc", TF_LARGE | TF_LATIN), nullptr);
    // Room for the seven characters of the text and a terminator.
    char16_t line[8];
    // The result is dereferenced, so even without a font it must be a valid pointer, here to a
    // zero character.
    EXPECT_EQ(*R_WrapText(u"abc def", 10, 7, line, TF_LARGE | TF_LATIN), 0);
    reports.Take();
}

TEST_F(FontTest, MetricsComeFromTheFourMetricGlyphs) {
    r_font_t *font = R_LoadFont(u"segoeui.ttf", 40, 0);
    ASSERT_NE(font, nullptr);
    r_glyph_t *o_umlaut = R_GetGlyph(font, 0, 0xD6);
    r_glyph_t *g = R_GetGlyph(font, 0, 'g');
    r_glyph_t *underscore = R_GetGlyph(font, 0, '_');
    r_glyph_t *m = R_GetGlyph(font, 0, 'M');
    EXPECT_EQ(font->ascent, o_umlaut->top);
    EXPECT_EQ(font->descent, g->depth);
    EXPECT_EQ(font->line_height, underscore->depth + font->ascent);
    // The box puts the same margin above and below a capital M, the smaller of the room above it
    // and the descent. With an ascent of 40, an M of 30 and a descent of 9 the margin is 9 and the
    // box 48.
    EXPECT_EQ(font->box_height, m->top + 2 * std::min(font->ascent - m->top, font->descent));
    // The diaeresis stands above the capitals; g reaches below the baseline.
    EXPECT_GT(font->ascent, m->top);
    EXPECT_GT(font->descent, 0);
}

TEST_F(FontTest, MetricGlyphsAFaceLacksAreMeasuredOnStandInsAndSaidSo) {
    // The symbol face has the underscore but no letters: the face's own
    // ascender and descender stand in for the others.
    r_font_resolver = [](const char16_t *name, char *path, int32_t size, int32_t *index) -> int32_t {
        if (Str_WideCompareNoCase(name, u"test-symbols.ttf") == 0) {
            snprintf(path, (size_t)size, "%s", "/usr/share/fonts/type1/urw-base35/StandardSymbolsPS.t1");
            *index = 0;
            return 1;
        }
        return R_ResolveFontFile(name, path, size, index);
    };
    Log();
    r_font_t *font = R_LoadFont(u"test-symbols.ttf", 30, 0);
    ASSERT_NE(font, nullptr);
    // Checks the premise first: FreeType gives index 0 for a character the face lacks, so the O
    // with diaeresis must be missing and the underscore present.
    ASSERT_EQ(FT_Get_Char_Index(Face(font), 0xD6), 0u);
    ASSERT_NE(FT_Get_Char_Index(Face(font), '_'), 0u);
    FT_Size_Metrics *metrics = &Face(font)->size->metrics;
    EXPECT_EQ(font->ascent, metrics->ascender >> 6);
    // FreeType counts these in 1/64 pixel, with the descender negative below the baseline. The
    // minus applies before the shift, so the depth is rounded down: -530 gives 530 >> 6 = 8, where
    // shifting first would give 9.
    EXPECT_EQ(font->descent, -metrics->descender >> 6);
    EXPECT_EQ(font->line_height, R_GetGlyph(font, 0, '_')->depth + font->ascent);
    EXPECT_GT(font->box_height, 0);
    std::string log = Log();
    // The three missing metric characters, the O with diaeresis, g and M, are each named in the
    // log; the underscore, which the face has, must not be.
    EXPECT_NE(log.find("lacks U+00D6"), std::string::npos) << log;
    EXPECT_NE(log.find("lacks U+0067"), std::string::npos) << log;
    EXPECT_NE(log.find("lacks U+004D"), std::string::npos) << log;
    EXPECT_EQ(log.find("lacks U+005F"), std::string::npos) << log;
}
