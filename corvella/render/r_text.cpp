// Measuring, wrapping and drawing UTF-16 text with the glyph cache. What
// must never happen: a read past the text's terminator, a line written past
// its buffer, or a wrap that makes no progress (its caller would loop for
// ever). Text is read through R_NextCharacter, which stops at the
// terminator and takes a surrogate pair as one character; a wrapped line
// takes whole characters only while they fit its buffer, and always at
// least one character or line feed of the text.
#include <string.h>

#include "corvella/render/r_font_local.h"
#include "sys/sys_quoted_name.h"
#include "sys/sys_script.h"
#include "utilities/standard.h"
#include "utilities/stringz.h"

const char16_t *textClickAnywhereCancel = u"click anywhere cancel";

#define R_WHOLE_TEXT 999999999

static int32_t IsEllipsisDot(uint32_t character) { return character >= 0xE000 && character <= 0xE002; }

// The alpha that a fade toward the clip's left or right edge leaves at a
// screen x.
static float FadeAlpha(float screen_x, float alpha, uint32_t flags) {
    float start = (float)R_Metric(26);
    float span = (float)(R_Metric(50) - R_Metric(26));
    float result = alpha;
    if (span <= 0) {
        return alpha;
    }
    if (flags & TF_FADE_LEFT) {
        float t = (screen_x - ((float)r_clip_top->x0 + start)) / span;
        t = t < 0 ? 0 : t > 1 ? 1 : t;
        result = alpha * t;
    }
    if (flags & TF_FADE_RIGHT) {
        float t = (((float)r_clip_top->x1 - start) - screen_x) / span;
        t = t < 0 ? 0 : t > 1 ? 1 : t;
        result = result < alpha * t ? result : alpha * t;
    }
    return result;
}

int32_t R_DrawGlyph(int32_t x, int32_t y, const r_color_t *color, float alpha, r_glyph_t *glyph, uint32_t next,
                    uint32_t flags) {
    if (!glyph) {
        return 0;
    }
    int32_t advance = R_GlyphAdvance(glyph, next, flags);
    if (glyph->character == ' ' || !glyph->image) {
        return advance;
    }
    rc_primitive_t *record = R_BeginPrimitive(RC_TRIANGLES, 0, glyph->image, 4, 6);
    if (!record) {
        return advance;
    }
    r_vertex_t *v = R_PrimitiveVertices(record);
    float w = (float)glyph->width, h = (float)glyph->height;
    if (flags & TF_ROTATED) {
        float left = (float)(x - glyph->y_offset), top = (float)(y + glyph->x_offset);
        v[0].x = left, v[0].y = top;
        v[1].x = left, v[1].y = top + w;
        v[2].x = left - h, v[2].y = top + w;
        v[3].x = left - h, v[3].y = top;
    } else {
        float left = (float)(x + glyph->x_offset), top = (float)(y + glyph->y_offset);
        v[0].x = left, v[0].y = top;
        v[1].x = left + w, v[1].y = top;
        v[2].x = left + w, v[2].y = top + h;
        v[3].x = left, v[3].y = top + h;
    }
    static const float corner_u[4] = {0, 1, 1, 0};
    static const float corner_v[4] = {0, 0, 1, 1};
    // The animated ellipsis: the n-th dot shows from the n-th quarter of a
    // 1100 ms cycle on.
    int32_t hidden = IsEllipsisDot(glyph->character) &&
                     (int32_t)((Std_Milliseconds() / 275) % 4) < (int32_t)(glyph->character - 0xE000 + 1);
    for (int i = 0; i < 4; i++) {
        v[i].u = (flags & TF_MIRROR_U) ? 1 - corner_u[i] : corner_u[i];
        v[i].v = (flags & TF_MIRROR_V) ? 1 - corner_v[i] : corner_v[i];
        float corner_alpha = alpha;
        if (flags & (TF_FADE_LEFT | TF_FADE_RIGHT)) {
            corner_alpha = FadeAlpha(v[i].x + (float)r_clip_top->offset_x, alpha, flags);
        }
        R_SetVertexColor(&v[i], color, corner_alpha);
        if (hidden) {
            v[i].a = 0;
        }
    }
    static const uint32_t quad[6] = {0, 1, 3, 1, 2, 3};
    memcpy(R_PrimitiveIndices(record), quad, sizeof(quad));
    return advance;
}

uint32_t R_ScriptFlagsOf(const char16_t *text) {
    int kana = 0, hangul = 0, han = 0;
    for (const char16_t *t = text; t && *t; t++) {
        uint32_t c = *t;
        // An ideograph beyond the first plane comes as a surrogate pair.
        if (c >= 0xD800 && c <= 0xDBFF && t[1] >= 0xDC00 && t[1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (uint32_t)(t[1] - 0xDC00);
            t++;
        }
        switch (Sys_EastAsianScript(c)) {
        case SYS_SCRIPT_KANA:
            kana = 1;
            break;
        case SYS_SCRIPT_HANGUL:
            hangul = 1;
            break;
        case SYS_SCRIPT_HAN:
            han = 1;
            break;
        }
    }
    // Each script names its face; the face chosen first among them draws
    // the rest. Kana make the ideographs Japanese ones.
    return (kana ? TF_JAPANESE : 0) | (hangul ? TF_KOREAN : 0) | (han && !kana ? TF_CHINESE : 0);
}

int32_t R_TextWidth(const char16_t *text, uint32_t flags, int32_t count) {
    if (!text || count < 1) {
        return 0;
    }
    r_font_t *font = R_GetFont(flags);
    int32_t width = 0;
    for (int32_t i = 0; i < count && text[i];) {
        uint32_t character = R_NextCharacter(text, &i);
        width += R_GlyphAdvance(R_GetGlyph(font, 0, character), R_PeekCharacter(text, i), flags);
    }
    return width;
}

const char16_t *R_FitText(const char16_t *text, uint32_t flags, int32_t width, char16_t *out, int32_t capacity) {
    static const char16_t dots[] = u"\u2026";
    if (capacity < 1) {
        return out;
    }
    text = text ? text : u"";
    int32_t n = 0;
    while (text[n] && n < capacity - 1) {
        n++;
    }
    if (R_TextWidth(text, flags, n) <= width || n == 0) {
        memcpy(out, text, (size_t)n * sizeof(char16_t));
        out[n] = 0;
        return out;
    }
    // Room for the ellipsis in the buffer, then in the width.
    n = n < capacity - 1 ? n : capacity - 2;
    int32_t room = width - R_TextWidth(dots, flags, 1);
    while (n > 0 && R_TextWidth(text, flags, n) > room) {
        n--;
    }
    if (n > 0 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) {
        n--;
    }
    memcpy(out, text, (size_t)n * sizeof(char16_t));
    out[n++] = dots[0];
    out[n] = 0;
    return out;
}

// ---------------------------------------------------------------------------
// Lines of text

struct text_layout_t {
    r_font_t *font;
    int32_t height;  // of the box the text is aligned in
    int32_t width;
    int32_t nudge;  // the up and down flags, in pixels down
    float shadow_alpha;
    int32_t shadow_pad;
};

static text_layout_t Layout(const char16_t *text, uint32_t flags) {
    text_layout_t layout = {};
    layout.font = R_GetFont(flags);
    if (!layout.font) {
        return layout;
    }
    layout.height = (flags & TF_LINE_HEIGHT) ? layout.font->line_height : layout.font->box_height;
    layout.width = R_TextWidth(text, flags, R_WHOLE_TEXT);
    static const int32_t steps[4] = {1, 2, 4, 8};
    for (int i = 0; i < 4; i++) {
        if (flags & (TF_UP1 << i)) {
            layout.nudge -= R_Metric(steps[i]);
        }
        if (flags & (TF_DOWN1 << i)) {
            layout.nudge += R_Metric(steps[i]);
        }
    }
    layout.shadow_alpha = (flags & TF_SHADOW_30)   ? 0.3f
                          : (flags & TF_SHADOW_50) ? 0.5f
                          : (flags & TF_SHADOW_70) ? 0.7f
                                                   : 0;
    layout.shadow_pad = R_Metric((flags & TF_SHADOW_WIDE) ? 5 : 3);
    return layout;
}

// Draws the glyphs from (x, y) on, each step moving along x, or along y for
// rotated text.
static void DrawRun(const text_layout_t *layout, int32_t x, int32_t y, const r_color_t *color, float alpha,
                    int32_t pad, const char16_t *text, uint32_t flags) {
    for (int32_t i = 0; text[i];) {
        uint32_t character = R_NextCharacter(text, &i);
        r_glyph_t *glyph = R_GetGlyph(layout->font, pad, character);
        int32_t advance = R_DrawGlyph(x, y, color, alpha, glyph, R_PeekCharacter(text, i), flags);
        if (flags & TF_ROTATED) {
            y += advance;
        } else {
            x += advance;
        }
    }
}

// The shadow, then the text over it. The shadow fades with the text: a
// shadow left at its own alpha under a fading text would stay behind as a
// dark smudge.
static void DrawWithShadow(const text_layout_t *layout, int32_t x, int32_t y, int32_t shadow_dx, int32_t shadow_dy,
                           const r_color_t *color, float alpha, const char16_t *text, uint32_t flags) {
    if (layout->shadow_alpha > 0) {
        static const r_color_t black = {0, 0, 0};
        DrawRun(layout, x + shadow_dx, y + shadow_dy, &black, layout->shadow_alpha * alpha, layout->shadow_pad, text,
                flags);
    }
    DrawRun(layout, x, y, color, alpha, 0, text, flags);
}

r_font_t *R_DrawText(int32_t x, int32_t y, int32_t width, int32_t height, const r_color_t *color, float alpha,
                     const char16_t *text, uint32_t flags) {
    text_layout_t layout = Layout(text ? text : u"", flags);
    if (!layout.font || !text) {
        return layout.font;
    }
    if (flags & TF_RIGHT) {
        x += width - layout.width;
    }
    if (flags & TF_BOTTOM) {
        y += height - layout.height;
    }
    if (flags & TF_CENTER_X) {
        x += width / 2 - layout.width / 2;
    }
    if (flags & TF_CENTER_Y) {
        y += height / 2 - layout.height / 2;
    }
    int32_t baseline = y + layout.nudge + layout.font->ascent;
    DrawWithShadow(&layout, x, baseline, 0, R_Metric(1), color, alpha, text, flags & ~TF_ROTATED);
    return layout.font;
}

void R_DrawTextVertical(int32_t x, int32_t y, int32_t width, int32_t height, const r_color_t *color, float alpha,
                        const char16_t *text, uint32_t flags) {
    text_layout_t layout = Layout(text ? text : u"", flags);
    if (!layout.font || !text) {
        return;
    }
    if (flags & TF_BOTTOM) {
        y += height - layout.width;
    } else if (flags & TF_CENTER_Y) {
        y += height / 2 - layout.width / 2;
    }
    int32_t column = 0;
    if (flags & TF_RIGHT) {
        column = width - layout.height;
    } else if (flags & TF_CENTER_X) {
        column = width / 2 - layout.height / 2;
    }
    column += layout.nudge + layout.font->descent;
    DrawWithShadow(&layout, column, y, 0, R_Metric(1), color, alpha, text, flags | TF_ROTATED);
}

// ---------------------------------------------------------------------------
// Wrapping

// A ">" with a space at each side joins the steps of a menu path such as
// "File > Export"; "->" and "a>b" are no path.
static int LoneArrowAt(const char16_t *text, int32_t at) {
    return text[at] == '>' && text[at + 1] == ' ' && (at == 0 || text[at - 1] == ' ');
}

// Whether the space just before `after` lies inside a menu path: on either
// side of its lone ">". A path cut there reads as two sentences (the
// translations put the path among words of their own).
static int InMenuPath(const char16_t *text, int32_t after) {
    return LoneArrowAt(text, after) || (after >= 2 && LoneArrowAt(text, after - 2));
}

// What ends a word of a menu path: a space, a line end, or a stop or comma
// of a language that writes no spaces ("…です。ファイル > 書き出し").
static int EndsPathWord(char16_t c) {
    return c == 0 || c == ' ' || c == '\n' || c == u'、' || c == u'。' || c == u'，' || c == u'．';
}

// Whether the point before `at` lies inside a word of a menu path, one that
// stands beside a lone ">": "書き出し" cut after "書き" names no menu.
static int InMenuPathWord(const char16_t *text, int32_t at) {
    int32_t start = at, end = at;
    while (start > 0 && !EndsPathWord(text[start - 1])) {
        start--;
    }
    while (!EndsPathWord(text[end])) {
        end++;
    }
    if (start == at) {
        return 0;  // the point begins the word
    }
    return (start >= 2 && LoneArrowAt(text, start - 2)) || (text[end] == ' ' && LoneArrowAt(text, end + 1));
}

// Ideographs, kana and their punctuation: Chinese and Japanese write no
// spaces, and a line may end between any two of them.
static int IsCjk(uint32_t c) { return Sys_IsCjk(c); }

static int OneOf(const char16_t *marks, uint32_t c) {
    for (const char16_t *m = marks; *m; m++) {
        if (c == *m) {
            return 1;
        }
    }
    return 0;
}

// Marks that never begin a line (closing brackets, stops, small kana, the
// long vowel mark) and marks that never end one (opening brackets).
static const char16_t never_begins[] = u"、。，．・：；？！）」』】〕〉》”’ーぁぃぅぇぉっゃゅょゎァィゥェォッャュョヮヵヶ々〻,.:;?!)]}%";
static const char16_t never_ends[] = u"（「『【〔〈《“‘([{";

// Whether the point before `at` lies inside a quoted name that began on
// this line (the names' rule is the message box's too): a name is not cut
// in two while the line has room for it, be it at its space or between its
// characters.
static int InName(const char16_t *text, int32_t at) {
    for (int32_t i = 0; i < at && text[i];) {
        int32_t end = Sys_QuotedNameEnd(text, i);
        if (end < 0) {
            i++;
        } else if (at <= end) {
            return 1;
        } else {
            i = end + 1;
        }
    }
    return 0;
}

// Whether a line may end between `before` (ending at `at`) and the
// character at `at`, where no space stands.
static int CjkBreak(const char16_t *text, int32_t at, uint32_t before) {
    int32_t next_at = at;
    uint32_t after = text[at] ? R_PeekCharacter(text, next_at) : 0;
    if (after == 0 || after == ' ' || after == '\n' || before == ' ') {
        return 0;
    }
    if (!IsCjk(before) && !IsCjk(after)) {
        return 0;
    }
    // A number stays with the ideographs it counts or dates: "2026年12月16日".
    if ((before >= '0' && before <= '9') || (after >= '0' && after <= '9')) {
        return 0;
    }
    return !OneOf(never_begins, after) && !OneOf(never_ends, before) && !InName(text, at) &&
           !InMenuPathWord(text, at);
}

const char16_t *R_WrapText(const char16_t *text, int32_t width, int32_t limit, char16_t *out_line, uint32_t flags) {
    if (out_line && limit >= 0) {
        out_line[0] = 0;
    }
    if (!text) {
        return u"";
    }
    if (!out_line || limit < 1) {
        // No room for a character: the rest is given up rather than handed
        // back unchanged, which would never end.
        return text + Str_WideLength(text);
    }
    if (text[0] == '\n') {
        return text + 1;
    }
    if (text[0] == 0) {
        return text;
    }
    r_font_t *font = R_GetFont(flags);
    int32_t at = 0;    // units of the text taken
    int32_t used = 0;  // units of the line written

    // The first character always, then more of the first word while it fits:
    // a word wider than the line is split.
    int32_t units = at;
    uint32_t last = R_NextCharacter(text, &units);
    if (units > limit) {
        return text + units;  // a surrogate pair cannot be split into a one-unit line
    }
    memcpy(out_line, text, (size_t)units * sizeof(char16_t));
    used = at = units;
    r_glyph_t *last_glyph = R_GetGlyph(font, 0, last);
    int32_t line_width = last_glyph ? last_glyph->advance : 0;
    int32_t last_at = 0;  // where the last character copied begins
    for (;;) {
        if (text[at] == 0) {
            out_line[used] = 0;
            return text + at;
        }
        if (text[at] == ' ' || text[at] == '\n' || CjkBreak(text, at, last)) {
            break;
        }
        int32_t next_at = at;
        uint32_t character = R_NextCharacter(text, &next_at);
        r_glyph_t *glyph = R_GetGlyph(font, 0, character);
        int32_t grown = line_width + R_GlyphKerning(last_glyph, character, flags) + (glyph ? glyph->advance : 0);
        if (used + (next_at - at) > limit || grown >= width) {
            // A word split where a stop or a comma would begin the next
            // line gives that line the character before it as well.
            if (last_at > 0 && OneOf(never_begins, character)) {
                out_line[last_at] = 0;
                return text + last_at;
            }
            break;
        }
        memcpy(out_line + used, text + at, (size_t)(next_at - at) * sizeof(char16_t));
        used += next_at - at;
        last_at = at;
        at = next_at;
        line_width = grown;
        last_glyph = glyph;
        last = character;
    }

    // Whole pieces, each up to and including its space, while they fit.
    while (text[at] && text[at] != '\n') {
        int32_t end = at;
        int32_t piece_width = 0;
        r_glyph_t *previous = nullptr;
        while (text[end] && text[end] != '\n') {
            uint32_t character = R_NextCharacter(text, &end);
            r_glyph_t *glyph = R_GetGlyph(font, 0, character);
            piece_width += R_GlyphKerning(previous, character, flags) + (glyph ? glyph->advance : 0);
            previous = glyph;
            if ((character == ' ' && !InMenuPath(text, end) && !InName(text, end)) || CjkBreak(text, end, character) ||
                line_width + piece_width >= width || used + (end - at) > limit) {
                break;
            }
        }
        if (line_width + piece_width >= width || used + (end - at) > limit) {
            break;
        }
        memcpy(out_line + used, text + at, (size_t)(end - at) * sizeof(char16_t));
        used += end - at;
        at = end;
        line_width += piece_width;
    }
    out_line[used] = 0;
    return text[at] == '\n' ? text + at + 1 : text + at;
}

void R_DrawCancelHint(int32_t y, int32_t width, int32_t height, float alpha) {
    static const r_color_t grey = {0xBB / 255.0f, 0xBB / 255.0f, 0xBB / 255.0f};
    char16_t line[256 + 1];
    const char16_t *rest = textClickAnywhereCancel;
    while (rest && *rest) {
        rest = R_WrapText(rest, width - R_Metric(16), 256, line, 0);
        R_DrawText(R_Metric(8), y, width - R_Metric(16), height, &grey, alpha, line,
                   TF_CENTER_X | TF_SHADOW_70 | TF_SHADOW_WIDE);
        y += R_Metric(18);
    }
}
