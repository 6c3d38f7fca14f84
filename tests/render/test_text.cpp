// Measuring, wrapping and drawing text: widths against FreeType's own
// advances, wrap tables in a monospace font, alignment, shadows, fades,
// mirroring, vertical text, the animated ellipsis, the cancel hint, and
// texts that are empty, malformed or very long.
#include <limits.h>
#include <string.h>

#include <random>

#include "tests/render/text_fixture.h"
#include "utilities/mt_system.h"

namespace {

// The width FreeType itself gives: hinted advances plus kerning toward the
// next character when it is below 256.
int32_t FreeTypeWidth(r_font_t *font, const std::u16string &text, bool kerning) {
    FT_Face face = Face(font);
    int32_t width = 0;
    for (size_t i = 0; i < text.size(); i++) {
        EXPECT_EQ(FT_Load_Char(face, text[i], FT_LOAD_DEFAULT), 0);
        width += (int32_t)(face->glyph->advance.x >> 6);
        char16_t next = i + 1 < text.size() ? text[i + 1] : 0;
        if (kerning && font->has_kerning && next < 256) {
            FT_Vector k = {};
            FT_Get_Kerning(face, FT_Get_Char_Index(face, text[i]), FT_Get_Char_Index(face, next), FT_KERNING_DEFAULT,
                           &k);
            width += (int32_t)(k.x >> 6);
        }
    }
    return width;
}

const r_vertex_t *VerticesOf(const rc_primitive_t *record) { return (const r_vertex_t *)(record + 1); }

uint32_t now_ms;
uint32_t Now(void) { return now_ms; }

// Wraps the whole text; checks that every call moves on and that the lines
// are the text itself, less the line feeds that ended them.
std::vector<std::u16string> WrapAll(const char16_t *text, int32_t width, int32_t limit, uint32_t flags) {
    std::vector<std::u16string> lines;
    std::vector<char16_t> line((size_t)limit + 1);
    const char16_t *at = text;
    while (*at) {
        const char16_t *rest = R_WrapText(at, width, limit, line.data(), flags);
        EXPECT_GT(rest, at);
        std::u16string taken(at, (size_t)(rest - at));
        std::u16string got(line.data());
        EXPECT_TRUE(taken == got || taken == got + u"\n") << U8(got.c_str());
        EXPECT_LE(got.size(), (size_t)limit);
        lines.push_back(got);
        if (rest <= at) {
            break;
        }
        at = rest;
    }
    return lines;
}

}  // namespace

class TextDrawTest : public TextTest {};

TEST_F(TextDrawTest, WidthIsTheSumOfFreeTypesAdvancesAndKerning) {
    win_scale_level = 4;  // large enough for the sans to kern
    r_font_t *font = R_GetFont(0);
    const std::u16string texts[] = {u"AVATAR Yo, To.", u"Wörld %?", u"x"};
    for (const std::u16string &text : texts) {
        EXPECT_EQ(R_TextWidth(text.c_str(), 0, INT_MAX), FreeTypeWidth(font, text, true)) << U8(text.c_str());
        EXPECT_EQ(R_TextWidth(text.c_str(), TF_NO_KERNING, (int32_t)text.size()), FreeTypeWidth(font, text, false));
    }
    EXPECT_NE(FreeTypeWidth(font, u"AVATAR", true), FreeTypeWidth(font, u"AVATAR", false));
    // A count takes that many units, and the last one's kerning toward the
    // character after it.
    EXPECT_EQ(R_TextWidth(u"AVATAR", 0, 1), R_TextWidth(u"AV", 0, 2) - R_TextWidth(u"V", 0, 1));
    EXPECT_EQ(R_TextWidth(u"abc", 0, 0), 0);
    EXPECT_EQ(R_TextWidth(u"abc", 0, -3), 0);
    EXPECT_EQ(R_TextWidth(u"", 0, 10), 0);
    EXPECT_EQ(R_TextWidth(nullptr, 0, 10), 0);
}

TEST_F(TextDrawTest, SurrogatePairIsOneCharacter) {
    r_font_t *font = R_GetFont(0);
    const char16_t text[] = {u'a', 0xD834, 0xDD1E, u'b', 0};  // a, U+1D11E, b
    int32_t width = R_TextWidth(text, 0, 4);
    r_glyph_t *clef = R_GetGlyph(font, 0, 0x1D11E);
    ASSERT_NE(clef, nullptr);
    EXPECT_EQ(width, R_TextWidth(u"a", 0, 1) + clef->advance + R_TextWidth(u"b", 0, 1));
    // A count that ends inside the pair takes the whole character.
    EXPECT_EQ(R_TextWidth(text, 0, 2), R_TextWidth(text, 0, 3));
    for (const r_glyph_t *g = font->first_glyph; g; g = g->next) {
        EXPECT_TRUE(g->character != 0xD834 && g->character != 0xDD1E);
    }
    // Glyphs last used before a frame may be evicted by its new ones: the
    // clef is looked up again after drawing.
    BeginFrame();
    R_DrawText(0, 0, 200, 30, nullptr, 1, text, 0);
    clef = R_GetGlyph(font, 0, 0x1D11E);
    EXPECT_EQ(Records().size(), clef->image ? 3u : 2u);
}

struct wrap_case_t {
    const char16_t *text;
    int32_t chars;  // the width holds this many characters; INT_MIN: use `width`
    int32_t width;
    int32_t limit;
    const char16_t *line;
    const char16_t *rest;
};

// Wraps each case's first line in a face whose characters all advance by
// `advance`.
template <size_t N> void ExpectWraps(const wrap_case_t (&cases)[N], int32_t advance, uint32_t flags) {
    for (const wrap_case_t &c : cases) {
        int32_t width = c.chars == INT_MIN ? c.width : c.chars * advance + 1;
        std::vector<char16_t> line((size_t)c.limit + 1, 0x7777);
        const char16_t *rest = R_WrapText(c.text, width, c.limit, line.data(), flags);
        EXPECT_EQ(std::u16string(line.data()), std::u16string(c.line)) << U8(c.text) << " in " << width;
        EXPECT_EQ(std::u16string(rest), std::u16string(c.rest)) << U8(c.text) << " in " << width;
        EXPECT_GE(rest, c.text);
        EXPECT_LE(rest, c.text + std::u16string(c.text).size());
    }
}

TEST_F(TextDrawTest, WrapBreaksAtSpacesSplitsLongWordsAndEndsAtLineFeeds) {
    r_font_t *mono = R_GetFont(TF_MONO);
    int32_t a = R_GetGlyph(mono, 0, 'a')->advance;
    ASSERT_EQ(R_GetGlyph(mono, 0, ' ')->advance, a);
    ASSERT_EQ(R_TextWidth(u"abcdefgh ij", TF_MONO, 11), 11 * a);
    const char16_t clef[] = {u'a', 0xD834, 0xDD1E, u'b', 0};
    const wrap_case_t cases[] = {
        {u"abcd efgh", 6, 0, 256, u"abcd ", u"efgh"},
        {u"abcd efgh", 8, 0, 256, u"abcd ", u"efgh"},
        {u"abcd efgh", 9, 0, 256, u"abcd efgh", u""},
        {u"abcdefghij", 4, 0, 256, u"abcd", u"efghij"},
        {u"a b c d", 3, 0, 256, u"a ", u"b c d"},
        // A menu path goes whole to the next line; an arrow is no path.
        {u"go to a > b > c now", 14, 0, 256, u"go to ", u"a > b > c now"},
        {u"go to a > b > c now", 16, 0, 256, u"go to a > b > c ", u"now"},
        {u"x -> y z", 5, 0, 256, u"x -> ", u"y z"},
        {u" ab", 9, 0, 256, u" ab", u""},
        {u"ab cd ef", 99, 0, 5, u"ab ", u"cd ef"},
        {u"abcdef", 99, 0, 3, u"abc", u"def"},
        {u"ab\ncd", 99, 0, 256, u"ab", u"cd"},
        {u"ab \ncd", 99, 0, 256, u"ab ", u"cd"},
        {u"abcdef\nx", 3, 0, 256, u"abc", u"def\nx"},
        {u"\n\nx", 99, 0, 256, u"", u"\nx"},
        {u"\n", 99, 0, 256, u"", u""},
        {u"", 99, 0, 256, u"", u""},
        {u"abc", INT_MIN, 0, 256, u"a", u"bc"},
        {u"abc", INT_MIN, -40, 256, u"a", u"bc"},
        {clef, 99, 0, 2, u"a", clef + 1},
        {clef + 1, 99, 0, 1, u"", u"b"},  // no room for the pair: it is passed over, not split
    };
    ExpectWraps(cases, a, TF_MONO);
}

// A quoted name goes whole to the next line rather than be cut at its
// space, and the words after it break as any words do, whichever marks the
// language quotes with: German closes a name with the mark Chinese and
// English open one with.
TEST_F(TextDrawTest, WrapKeepsQuotedNamesWholeAndBreaksAfterThemInEveryLanguagesMarks) {
    r_font_t *mono = R_GetFont(TF_MONO);
    int32_t a = R_GetGlyph(mono, 0, 'a')->advance;
    for (char16_t mark : {u'„', u'“', u'”', u'«', u'»'}) {
        r_glyph_t *glyph = R_GetGlyph(mono, 0, mark);
        ASSERT_TRUE(glyph != nullptr && glyph->advance == a) << (int)mark;
    }
    const wrap_case_t cases[] = {
        // The German save refusal: its first line runs on past the names.
        {u"nicht als „ab“ in „cd“ speichern: es geht nicht", 30, 0, 256, u"nicht als „ab“ in „cd“ ",
         u"speichern: es geht nicht"},
        {u"ab „c d“ ef", 7, 0, 256, u"ab ", u"„c d“ ef"},
        {u"ab „c d“ ef gh", 10, 0, 256, u"ab „c d“ ", u"ef gh"},
        {u"ab “c d” ef", 7, 0, 256, u"ab ", u"“c d” ef"},
        {u"ab “c d” ef gh", 10, 0, 256, u"ab “c d” ", u"ef gh"},
        {u"ab « c d » ef gh", 12, 0, 256, u"ab « c d » ", u"ef gh"},
        {u"ab \"c d\" ef gh", 10, 0, 256, u"ab \"c d\" ", u"ef gh"},
    };
    ExpectWraps(cases, a, TF_MONO);
}

// A name may hold the very marks the languages quote with (a file named
// q"uo'te.cvl saved into a read-only folder): in each language's marks it
// stays whole, and the words after it break at their spaces, so the way on
// that follows the name is not cut into letters.
TEST_F(TextDrawTest, WrapKeepsANameWholeWhateverMarksItHolds) {
    const uint32_t flags = TF_MONO;
    const struct {
        const char16_t *open, *close;
    } styles[] = {{u"\"", u"\""}, {u"“", u"”"}, {u"„", u"“"}, {u"« ", u" »"}, {u"「", u"」"}, {u"『", u"』"}};
    const char16_t *names[] = {u"q\"uo'te Zeichnung.cvl", u"e\" f.cvl", u"a„b“ c.cvl", u"m“n” o.cvl",
                               u"x«y» z.cvl",           u"1「2」 3.cvl", u"『g』 h.cvl", u"\"k\" l.cvl"};
    for (const auto &style : styles) {
        for (const char16_t *name : names) {
            const std::u16string quoted = style.open + std::u16string(name) + style.close;
            const std::u16string first = u"ab " + quoted + u" cd ";
            const std::u16string text = first + u"ef gh ij kl";
            SCOPED_TRACE(U8(text.c_str()));
            // The line holds the name and one word after it, no more.
            int32_t width = R_TextWidth(first.c_str(), flags, (int32_t)first.size()) + 1;
            std::vector<char16_t> line(257);
            const char16_t *rest = R_WrapText(text.c_str(), width, 256, line.data(), flags);
            EXPECT_EQ(U8(line.data()), U8(first.c_str()));
            EXPECT_EQ(U8(rest), "ef gh ij kl");
            // Too narrow for the name after a word: it goes whole to the
            // next line.
            const std::u16string alone = quoted + u" ";
            width = R_TextWidth(alone.c_str(), flags, (int32_t)alone.size()) + 1;
            rest = R_WrapText(text.c_str(), width, 256, line.data(), flags);
            EXPECT_EQ(U8(line.data()), "ab ");
            rest = R_WrapText(rest, width, 256, line.data(), flags);
            EXPECT_EQ(U8(line.data()), U8(alone.c_str()));
        }
    }
    // A mark no name closes is no name: the words after it break as any do.
    const wrap_case_t strays[] = {
        {u"ab „cd ef gh", 7, 0, 256, u"ab „cd ", u"ef gh"},
        {u"ab \"cd ef gh", 7, 0, 256, u"ab \"cd ", u"ef gh"},
        {u"ab « cd ef gh", 9, 0, 256, u"ab « cd ", u"ef gh"},
    };
    r_font_t *mono = R_GetFont(TF_MONO);
    ExpectWraps(strays, R_GetGlyph(mono, 0, 'a')->advance, TF_MONO);
}

TEST_F(TextDrawTest, WrapWithoutRoomGivesUpTheRestInsteadOfLoopingForEver) {
    char16_t line[4] = {0x7777, 0x7777, 0x7777, 0x7777};
    const char16_t *text = u"abc def";
    EXPECT_EQ(*R_WrapText(text, 100, 0, line, 0), 0);
    EXPECT_EQ(line[0], 0);
    EXPECT_EQ(*R_WrapText(text, 100, -5, line + 1, 0), 0);
    EXPECT_EQ(line[1], 0x7777);  // a negative limit leaves no room even for the terminator
    EXPECT_EQ(*R_WrapText(text, 100, 3, nullptr, 0), 0);
    EXPECT_EQ(*R_WrapText(nullptr, 100, 3, line, 0), 0);
}

TEST_F(TextDrawTest, WrapOfLongTextsKeepsEveryLineInsideWidthAndLimit) {
    r_font_t *mono = R_GetFont(TF_MONO);
    int32_t a = R_GetGlyph(mono, 0, 'a')->advance;
    std::mt19937 random(7);
    std::u16string text;
    while (text.size() < 20000) {
        int32_t length = 1 + (int32_t)(random() % 15);
        for (int32_t i = 0; i < length; i++) {
            text += (char16_t)('a' + random() % 26);
        }
        text += random() % 9 == 0 ? u'\n' : u' ';
    }
    std::vector<std::u16string> lines = WrapAll(text.c_str(), 20 * a + 1, 64, TF_MONO);
    EXPECT_GT(lines.size(), 1000u);
    for (const std::u16string &line : lines) {
        EXPECT_LT(R_TextWidth(line.c_str(), TF_MONO, (int32_t)line.size()), 20 * a + 1) << U8(line.c_str());
    }
    // One word of 100,000 letters: lines of exactly ten.
    std::u16string word(100000, u'x');
    lines = WrapAll(word.c_str(), 10 * a + 1, 256, TF_MONO);
    ASSERT_EQ(lines.size(), 10000u);
    EXPECT_EQ(lines.back(), u"xxxxxxxxxx");
    // A width below one character: one character a line.
    EXPECT_EQ(WrapAll(u"ab cd", 0, 8, TF_MONO).size(), 5u);
    EXPECT_EQ(WrapAll(u"\n\n\n", 100, 8, 0), std::vector<std::u16string>(3, u""));
}

// Chinese and Japanese lines end between any two characters, but never
// before a stop, a comma or a closing bracket nor after an opening one, and
// never inside the words of a menu path. The Japanese face gives every
// ideograph, kana and full-width mark one advance.
TEST_F(TextDrawTest, WrapOfChineseAndJapaneseKeepsMarksAndMenuPathsWhereTheyBelong) {
    const uint32_t flags = TF_JAPANESE;
    int32_t em = R_TextWidth(u"\u3042", flags, 1);
    ASSERT_GT(em, 0);
    for (const char16_t *same : {u"\u3002", u"\uFF0C", u"\uFF09", u"\uFF08", u"\u5B57", u"\u3044"}) {
        ASSERT_EQ(R_TextWidth(same, flags, 1), em) << U8(same);
    }
    const wrap_case_t cases[] = {
        {u"あいうえお", 3, 0, 256, u"あいう", u"えお"},
        // The mark goes to the next line with the character before it.
        {u"あいう。えお", 3, 0, 256, u"あい", u"う。えお"},
        {u"あいう，えお", 3, 0, 256, u"あい", u"う，えお"},
        {u"あいう）えお", 3, 0, 256, u"あい", u"う）えお"},
        {u"字字字，字字", 3, 0, 256, u"字字", u"字，字字"},
        // An opening bracket goes with the character after it.
        {u"あ（いう", 2, 0, 256, u"あ", u"（いう"},
        {u"あい（うえ", 3, 0, 256, u"あい", u"（うえ"},
    };
    ExpectWraps(cases, em, flags);
    // Every width from two characters on: no line begins with a mark, and a
    // menu path ("ファイル > 書き出し", "文件 > 导出") stays whole on one line
    // once the line can hold it.
    struct path_case_t {
        const char16_t *text;
        const char16_t *path;
    } paths[] = {
        {u"PNG、JPG、PSD を出力するには ファイル > 書き出し を使ってください。", u"ファイル > 書き出し"},
        {u"要输出 PNG、JPG 或 PSD，请使用 文件 > 导出。", u"文件 > 导出。"},
        {u"保存は形式のみです。ファイル > 書き出し > 画像 を使ってください。", u"ファイル > 書き出し > 画像"},
    };
    for (const path_case_t &p : paths) {
        std::u16string path = p.path;
        // With the space after it, which its last piece takes along.
        int32_t path_width = R_TextWidth((path + u" ").c_str(), flags, (int32_t)path.size() + 1);
        for (int32_t chars = 2; chars <= 24; chars++) {
            int32_t width = chars * em + 1;
            std::vector<std::u16string> lines = WrapAll(p.text, width, 256, flags);
            std::u16string joined;
            bool whole = false;
            for (size_t i = 0; i < lines.size(); i++) {
                joined += lines[i];
                whole = whole || lines[i].find(path) != std::u16string::npos;
                if (i > 0 && !lines[i].empty()) {
                    EXPECT_EQ(std::u16string(u"、。，．）」』").find(lines[i][0]), std::u16string::npos)
                        << "line " << i << " of " << U8(p.text) << " in " << chars << ": " << U8(lines[i].c_str());
                }
            }
            EXPECT_EQ(joined, std::u16string(p.text));
            if (path_width < width) {
                EXPECT_TRUE(whole) << U8(p.path) << " cut in " << chars << " characters";
            }
        }
    }
}

struct align_case_t {
    uint32_t flags;
    int32_t x;
    int32_t baseline;
};

TEST_F(TextDrawTest, TextIsPlacedInItsBoxByTheAlignmentAndNudgeFlags) {
    r_font_t *font = R_GetFont(0);
    r_glyph_t *h = R_GetGlyph(font, 0, 'H');
    int32_t w = R_TextWidth(u"Hi", 0, 2);
    int32_t box = font->box_height, line = font->line_height, ascent = font->ascent;
    const int32_t X = 10, Y = 20, W = 201, H = 41;
    const align_case_t cases[] = {
        {0, X, Y + ascent},
        {TF_RIGHT, X + W - w, Y + ascent},
        {TF_CENTER_X, X + W / 2 - w / 2, Y + ascent},
        {TF_BOTTOM, X, Y + H - box + ascent},
        {TF_BOTTOM | TF_LINE_HEIGHT, X, Y + H - line + ascent},
        {TF_CENTER_Y, X, Y + H / 2 - box / 2 + ascent},
        {TF_CENTER_X | TF_CENTER_Y, X + W / 2 - w / 2, Y + H / 2 - box / 2 + ascent},
        {TF_UP2 | TF_UP8, X, Y - R_Metric(2) - R_Metric(8) + ascent},
        {TF_DOWN1 | TF_DOWN4 | TF_UP1, X, Y + R_Metric(4) + ascent},
    };
    for (const align_case_t &c : cases) {
        BeginFrame();
        EXPECT_EQ(R_DrawText(X, Y, W, H, nullptr, 1, u"Hi", c.flags), font);
        std::vector<const rc_primitive_t *> records = Records();
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0]->image, h->image->id);
        EXPECT_EQ(VerticesOf(records[0])[0].x, (float)(c.x + h->x_offset)) << std::hex << c.flags;
        EXPECT_EQ(VerticesOf(records[0])[0].y, (float)(c.baseline + h->y_offset)) << std::hex << c.flags;
    }
}

TEST_F(TextDrawTest, GlyphQuadCarriesColourMirroringAndNothingForSpaces) {
    r_font_t *font = R_GetFont(0);
    r_glyph_t *glyph = R_GetGlyph(font, 0, 'F');
    r_glyph_t *space = R_GetGlyph(font, 0, ' ');
    const r_color_t colour = {1, 0.5f, 0};
    BeginFrame();
    EXPECT_EQ(R_DrawGlyph(3, 4, &colour, 0.25f, glyph, 0, 0), glyph->advance + glyph->kerning[0]);
    R_DrawGlyph(3, 4, &colour, 1, glyph, 0, TF_MIRROR_U | TF_MIRROR_V);
    EXPECT_EQ(R_DrawGlyph(3, 4, nullptr, 1, space, 0, 0), space->advance);
    EXPECT_EQ(R_DrawGlyph(3, 4, nullptr, 1, nullptr, 'x', 0), 0);
    std::vector<const rc_primitive_t *> records = Records();
    ASSERT_EQ(records.size(), 2u);
    const rc_primitive_t *plain = records[0];
    EXPECT_EQ(plain->kind, RC_TRIANGLES);
    EXPECT_EQ(plain->flags, 0u);
    EXPECT_EQ(plain->vertex_count, 4);
    const uint32_t *indices = (const uint32_t *)(VerticesOf(plain) + 4);
    EXPECT_EQ(std::vector<uint32_t>(indices, indices + 6), (std::vector<uint32_t>{0, 1, 3, 1, 2, 3}));
    const r_vertex_t *v = VerticesOf(plain);
    EXPECT_EQ(v[2].x - v[0].x, (float)glyph->width);
    EXPECT_EQ(v[2].y - v[0].y, (float)glyph->height);
    EXPECT_EQ((int)v[0].r, 255);
    EXPECT_EQ((int)v[0].g, 127);
    EXPECT_EQ((int)v[0].b, 0);
    EXPECT_EQ((int)v[0].a, 64);
    const float u[4] = {0, 1, 1, 0}, vv[4] = {0, 0, 1, 1};
    const r_vertex_t *m = VerticesOf(records[1]);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(v[i].u, u[i]);
        EXPECT_EQ(v[i].v, vv[i]);
        EXPECT_EQ(m[i].u, 1 - u[i]);
        EXPECT_EQ(m[i].v, 1 - vv[i]);
    }
}

TEST_F(TextDrawTest, ShadowIsABlurredBlackCopyBelowTheTextThatFadesWithIt) {
    r_font_t *font = R_GetFont(0);
    const r_color_t white = {1, 1, 1};
    BeginFrame();
    R_DrawText(10, 10, 200, 30, &white, 0.5f, u"Ab", TF_SHADOW_30 | TF_SHADOW_70 | TF_SHADOW_WIDE);
    std::vector<const rc_primitive_t *> records = Records();
    ASSERT_EQ(records.size(), 4u);
    r_glyph_t *shadow = R_GetGlyph(font, R_Metric(5), 'A');
    r_glyph_t *text = R_GetGlyph(font, 0, 'A');
    EXPECT_EQ(records[0]->image, shadow->image->id);
    EXPECT_EQ(records[2]->image, text->image->id);
    const r_vertex_t *s = VerticesOf(records[0]);
    const r_vertex_t *t = VerticesOf(records[2]);
    EXPECT_EQ((int)s[0].r + s[0].g + s[0].b, 0);
    EXPECT_EQ(s[0].a, R_ColorByte(0.3f * 0.5f));  // the first shadow flag counts
    EXPECT_EQ(t[0].a, R_ColorByte(0.5f));
    EXPECT_EQ(s[0].x, t[0].x - R_Metric(5));
    EXPECT_EQ(s[0].y, t[0].y - R_Metric(5) + R_Metric(1));
}

TEST_F(TextDrawTest, FadeFlagsRampAlphaNearTheClipEdges) {
    r_font_t *font = R_GetFont(0);
    r_glyph_t *glyph = R_GetGlyph(font, 0, 'M');
    r_rect_t clip = {20, 0, 200, 100};
    r_point_t offset = {5, 0};
    const float near = (float)R_Metric(26), far = (float)R_Metric(50);
    auto ramp = [&](float x, float from, float to) {
        float t = (x - from) / (to - from);
        return R_ColorByte(0.8f * (t < 0 ? 0 : t > 1 ? 1 : t));
    };
    for (int32_t x = 20; x < 200; x += 7) {
        BeginFrame();
        R_SetClip(&clip);
        R_SetOffset(&offset);
        R_DrawGlyph(x, 50, nullptr, 0.8f, glyph, 0, TF_FADE_LEFT);
        R_DrawGlyph(x, 50, nullptr, 0.8f, glyph, 0, TF_FADE_RIGHT);
        R_DrawGlyph(x, 50, nullptr, 0.8f, glyph, 0, TF_FADE_LEFT | TF_FADE_RIGHT);
        std::vector<const rc_primitive_t *> records = Records();
        ASSERT_EQ(records.size(), 3u);
        for (int i = 0; i < 4; i++) {
            float screen_x = VerticesOf(records[0])[i].x + 5;
            uint8_t left = ramp(screen_x, 20 + near, 20 + far);
            uint8_t right = ramp(screen_x, 200 - near, 200 - far);
            EXPECT_EQ(VerticesOf(records[0])[i].a, left) << x;
            EXPECT_EQ(VerticesOf(records[1])[i].a, right) << x;
            EXPECT_EQ(VerticesOf(records[2])[i].a, std::min(left, right)) << x;
        }
    }
}

TEST_F(TextDrawTest, EllipsisDotsAppearOneAfterAnotherOverTheCycle) {
    r_font_t *font = R_GetFont(0);
    Std_SetClockHook(Now);
    std::vector<int> seen;
    for (now_ms = 1000; now_ms < 1000 + 1100; now_ms += 275) {
        int32_t phase = (int32_t)((Std_Milliseconds() / 275) % 4);
        BeginFrame();
        R_DrawText(0, 0, 100, 30, nullptr, 1, u"\uE000\uE001\uE002", 0);
        std::vector<const rc_primitive_t *> records = Records();
        ASSERT_EQ(records.size(), 3u);
        int shown = 0;
        for (int dot = 0; dot < 3; dot++) {
            uint8_t alpha = VerticesOf(records[dot])[0].a;
            EXPECT_EQ(alpha, phase >= dot + 1 ? 255 : 0) << "phase " << phase << " dot " << dot;
            shown += alpha != 0;
        }
        seen.push_back(shown);
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3}));
    // Each dot is a full stop kept under its own character.
    r_glyph_t *dot = R_GetGlyph(font, 0, 0xE001);
    r_glyph_t *stop = R_GetGlyph(font, 0, '.');
    EXPECT_NE(dot, stop);
    EXPECT_EQ(dot->character, 0xE001u);
    EXPECT_EQ(dot->advance, stop->advance);
    EXPECT_EQ(dot->width, stop->width);
    EXPECT_EQ(dot->y_offset, stop->y_offset);
}

TEST_F(TextDrawTest, VerticalTextRunsDownFromTheDrawingOffsetsLeftEdge) {
    r_font_t *font = R_GetFont(0);
    r_glyph_t *h = R_GetGlyph(font, 0, 'H');
    r_glyph_t *i = R_GetGlyph(font, 0, 'i');
    int32_t w = R_TextWidth(u"Hi", 0, 2);
    int32_t box = font->box_height;
    struct {
        uint32_t flags;
        int32_t column;
        int32_t y;
    } cases[] = {
        {0, font->descent, 7},
        {TF_CENTER_Y, font->descent, 7 + 300 / 2 - w / 2},
        {TF_BOTTOM, font->descent, 7 + 300 - w},
        {TF_RIGHT, 41 - box + font->descent, 7},
        {TF_CENTER_X | TF_DOWN2, 41 / 2 - box / 2 + R_Metric(2) + font->descent, 7},
    };
    for (const auto &c : cases) {
        BeginFrame();
        R_DrawTextVertical(100, 7, 41, 300, nullptr, 1, u"Hi", c.flags);
        std::vector<const rc_primitive_t *> records = Records();
        ASSERT_EQ(records.size(), 2u);
        const r_vertex_t *first = VerticesOf(records[0]);
        const r_vertex_t *second = VerticesOf(records[1]);
        EXPECT_EQ(first[0].x, (float)(c.column - h->y_offset)) << std::hex << c.flags;
        EXPECT_EQ(first[0].y, (float)(c.y + h->x_offset)) << std::hex << c.flags;
        // Turned clockwise: the glyph's width runs down, its height left.
        EXPECT_EQ(first[1].y - first[0].y, (float)h->width);
        EXPECT_EQ(first[0].x - first[3].x, (float)h->height);
        EXPECT_EQ(second[0].y, (float)(c.y + h->advance + h->kerning['i'] + i->x_offset));
    }

    // On screen the ink of the turned text is the upright ink's box, turned.
    const r_color_t white = {1, 1, 1}, black = {0, 0, 0};
    auto ink_box = [&](bool vertical) {
        BeginFrame();
        R_DrawRect(0, 0, kTextWidth, kTextHeight, &black, 1);
        if (vertical) {
            R_DrawTextVertical(0, 0, 40, 200, &white, 1, u"WWWW", 0);
        } else {
            R_DrawText(0, 0, 200, 40, &white, 1, u"WWWW", 0);
        }
        EXPECT_TRUE(Draw());
        std::vector<rgba_t> pixels = ReadBack();
        int32_t x0 = INT_MAX, y0 = INT_MAX, x1 = -1, y1 = -1;
        for (int32_t y = 0; y < kTextHeight; y++) {
            for (int32_t x = 0; x < kTextWidth; x++) {
                if (pixels[(size_t)y * kTextWidth + x].r > 128) {
                    x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
                }
            }
        }
        return std::vector<int32_t>{x1 - x0 + 1, y1 - y0 + 1};
    };
    std::vector<int32_t> upright = ink_box(false), turned = ink_box(true);
    EXPECT_GT(upright[0], 2 * upright[1]);
    EXPECT_NEAR(turned[0], upright[1], 1);
    EXPECT_NEAR(turned[1], upright[0], 1);
}

TEST_F(TextDrawTest, CancelHintIsTheWrappedTextCentredLineByLine) {
    const int32_t width = 100, y = 30, height = 20;
    BeginFrame();
    R_DrawCancelHint(y, width, height, 0.6f);
    std::vector<uint8_t> hint(R_GetCommandBuffer(), R_GetCommandBuffer() + R_GetCommandBufferSize());

    std::vector<std::u16string> lines = WrapAll(textClickAnywhereCancel, width - R_Metric(16), 256, 0);
    ASSERT_GE(lines.size(), 2u);
    std::u16string joined;
    for (const std::u16string &line : lines) {
        joined += line;
    }
    EXPECT_EQ(joined, std::u16string(textClickAnywhereCancel));
    BeginFrame();
    const r_color_t grey = {0xBB / 255.0f, 0xBB / 255.0f, 0xBB / 255.0f};
    for (size_t i = 0; i < lines.size(); i++) {
        R_DrawText(R_Metric(8), y + (int32_t)i * R_Metric(18), width - R_Metric(16), height, &grey, 0.6f,
                   lines[i].c_str(), TF_CENTER_X | TF_SHADOW_70 | TF_SHADOW_WIDE);
    }
    std::vector<uint8_t> expected(R_GetCommandBuffer(), R_GetCommandBuffer() + R_GetCommandBufferSize());
    EXPECT_TRUE(hint == expected);
    std::vector<const rc_primitive_t *> records = Records();
    EXPECT_EQ((int)VerticesOf(records.back())[0].r, 0xBB);
}

TEST_F(TextDrawTest, EmptyMalformedAndUnknownTextsGiveDefinedResults) {
    const char16_t lone_high[] = {u'a', 0xD800, 0};
    const char16_t lone_low[] = {0xDC00, u'b', 0};
    const char16_t reversed[] = {0xDC00, 0xD800, 0};
    const char16_t beyond[] = {0xDBFF, 0xDFFF, 0xFFFF, 0};  // U+10FFFF, U+FFFF
    const char16_t controls[] = {1, 7, 9, 13, 27, 127, 0};
    const char16_t *texts[] = {u"", u"\n\n\n", lone_high, lone_low, reversed, beyond, controls};
    r_font_t *font = R_GetFont(0);
    for (const char16_t *text : texts) {
        BeginFrame();
        EXPECT_EQ(R_DrawText(0, 0, 100, 20, nullptr, 1, text, 0), font);
        R_DrawTextVertical(0, 0, 100, 20, nullptr, 1, text, TF_SHADOW_50);
        EXPECT_LE(Records().size(), 4 * std::u16string(text).size());
        EXPECT_GE(R_TextWidth(text, 0, INT_MAX), 0);
        WrapAll(text, 50, 16, 0);
        WrapAll(text, -1, 2, 0);
        EXPECT_TRUE(Draw());
    }
    // A character no face holds still has a glyph: the face's box or blank.
    EXPECT_NE(R_GetGlyph(font, 0, 0x10FFFF), nullptr);
    EXPECT_NE(R_GetGlyph(font, 0, 0xFFFF), nullptr);
    BeginFrame();
    EXPECT_EQ(R_DrawText(0, 0, 100, 20, nullptr, 1, nullptr, 0), font);
    R_DrawTextVertical(0, 0, 100, 20, nullptr, 1, nullptr, 0);
    EXPECT_EQ(Records().size(), 0u);
    EXPECT_EQ(R_GetGlyph(nullptr, 0, 'a'), nullptr);
    R_FreeGlyph(nullptr);
}

namespace {

// The faces a text asks for by its scripts, for every mix of them: kana
// ask for the Japanese face, Hangul for the Korean one and ideographs for
// the Chinese one, those beyond the first plane too; with kana the
// ideographs are Japanese ones.
TEST(ScriptFlags, EachScriptOfAMixAsksForItsFace) {
    struct row_t {
        const char16_t *text;
        uint32_t flags;
    } rows[] = {
        {u"", 0},
        {u"Sky 42", 0},
        {u"空", TF_CHINESE},
        {u"空ひ", TF_JAPANESE},
        {u"ひ空", TF_JAPANESE},
        {u"カタカナ", TF_JAPANESE},
        {u"한", TF_KOREAN},
        {u"韓國한글", TF_KOREAN | TF_CHINESE},
        {u"한韓", TF_KOREAN | TF_CHINESE},
        {u"\u3131", TF_KOREAN},          // a compatibility jamo
        {u"\U00020000", TF_CHINESE},     // an ideograph of the second plane
        {u"\uF900", TF_CHINESE},         // a compatibility ideograph
        {u"Layer ひ 한", TF_JAPANESE | TF_KOREAN},
        {u"空ひ 한", TF_JAPANESE | TF_KOREAN},
    };
    for (const row_t &row : rows) {
        EXPECT_EQ(R_ScriptFlagsOf(row.text), row.flags) << "row " << (&row - rows);
    }
    EXPECT_EQ(R_ScriptFlagsOf(nullptr), 0u);
}

}  // namespace
