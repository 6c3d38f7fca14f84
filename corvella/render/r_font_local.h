// Inside the renderer's text modules: the FreeType library, the font list,
// the glyph count and the reading of UTF-16 text by characters.
#pragma once

#include "corvella/render/r_local.h"

struct FT_LibraryRec_;

extern FT_LibraryRec_ *r_freetype;
// Every loaded font, in load order.
extern r_font_t *r_fonts;
extern int32_t r_glyph_count;

// An interface size at 96 dpi for the interface scale level in force.
int32_t R_Metric(int32_t value);
// Frees every glyph of the font.
void R_FreeFontGlyphs(r_font_t *font);
// Releases what fontconfig holds.
void R_ShutdownFontResolver(void);

static inline bool R_IsHighSurrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
static inline bool R_IsLowSurrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The character at text[*i], a surrogate pair taken as one; *i moves past
// it. Never reads beyond the terminator.
static inline uint32_t R_NextCharacter(const char16_t *text, int32_t *i) {
    uint32_t unit = text[*i];
    if (R_IsHighSurrogate(unit) && R_IsLowSurrogate(text[*i + 1])) {
        uint32_t low = text[*i + 1];
        *i += 2;
        return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    *i += 1;
    return unit;
}

// The character at text[i] without moving; 0 at the terminator.
static inline uint32_t R_PeekCharacter(const char16_t *text, int32_t i) {
    return text[i] ? R_NextCharacter(text, &i) : 0;
}

// A glyph's advance with its kerning toward the next character, as glyphs
// are placed: no kerning toward characters above 255 or under TF_NO_KERNING.
static inline int32_t R_GlyphKerning(const r_glyph_t *glyph, uint32_t next, uint32_t flags) {
    return (!glyph || next > 255 || (flags & TF_NO_KERNING)) ? 0 : glyph->kerning[next];
}

static inline int32_t R_GlyphAdvance(const r_glyph_t *glyph, uint32_t next, uint32_t flags) {
    return glyph ? glyph->advance + R_GlyphKerning(glyph, next, flags) : 0;
}
