// Interface text: fonts chosen by text flags and the interface language,
// glyph images made once with FreeType and kept in a cache, and the calls
// that measure, wrap and draw UTF-16 text. Included by r_public.h.
#pragma once

#include <stdint.h>

struct r_color_t;
struct r_image_t;
struct FT_FaceRec_;

// ---- text flags ---------------------------------------------------------------------

#define TF_ROTATED 0x1u      // glyph quads turned a quarter turn clockwise
#define TF_MIRROR_U 0x2u     // glyph texture mirrored left to right
#define TF_MIRROR_V 0x4u     // glyph texture mirrored top to bottom
#define TF_FADE_LEFT 0x8u    // glyphs fade out near the clip's left edge
#define TF_FADE_RIGHT 0x10u  // glyphs fade out near the clip's right edge
#define TF_MONO 0x20u
#define TF_SMALL 0x40u  // size metric 9
#define TF_LARGE 0x80u  // size metric 12 (else 11)
#define TF_RIGHT 0x100u
#define TF_BOTTOM 0x200u
#define TF_CENTER_X 0x400u
#define TF_CENTER_Y 0x800u
#define TF_NO_KERNING 0x1000u
// Nudges by metric 1, 2, 4, 8; they add up.
#define TF_UP1 0x2000u
#define TF_UP2 0x4000u
#define TF_UP4 0x8000u
#define TF_UP8 0x10000u
#define TF_DOWN1 0x20000u
#define TF_DOWN2 0x40000u
#define TF_DOWN4 0x80000u
#define TF_DOWN8 0x100000u
// A soft black shadow at alpha 0.3, 0.5 or 0.7 (the first set bit counts).
#define TF_SHADOW_30 0x200000u
#define TF_SHADOW_50 0x400000u
#define TF_SHADOW_70 0x800000u
#define TF_SHADOW_WIDE 0x1000000u  // shadow blur metric 5 instead of 3
#define TF_LATIN 0x2000000u        // the English font whatever the language
#define TF_SCRIPT 0x4000000u
#define TF_DECORATIVE 0x8000000u
#define TF_KOREAN 0x10000000u
#define TF_CHINESE 0x20000000u
#define TF_JAPANESE 0x40000000u
#define TF_LINE_HEIGHT 0x80000000u  // vertical alignment by line height, not box height

// The faces a text of East Asian script asks for: TF_JAPANESE for kana,
// TF_KOREAN for Hangul and TF_CHINESE for ideographs, each script its own
// flag, 0 for none; with kana the ideographs are Japanese ones and ask for
// no face of their own. The font choice takes the first face among them.
uint32_t R_ScriptFlagsOf(const char16_t *text);

// ---- fonts and glyphs -----------------------------------------------------------------

#define R_FONT_NAME_SIZE 32
#define R_FONT_PATH_SIZE 261
#define R_GLYPH_BUCKETS 256
// The cache keeps about this many glyphs over all fonts.
#define R_GLYPH_CACHE_SIZE 800

// A font file mapped read-only, known by the file name the program asks for
// ("segoeui.ttf"); the resolver says which file and face serve that name.
struct r_fontfile_t {
    r_fontfile_t *next;
    char16_t name[R_FONT_NAME_SIZE];
    char16_t path[R_FONT_PATH_SIZE];
    int32_t face_index;  // the face inside a collection
    const uint8_t *data;
    int32_t size;
    int32_t fallback;  // a face found for characters the interface's fonts lack
};

struct r_glyph_t;

struct r_font_t {
    r_font_t *next;
    r_fontfile_t *file;
    int32_t size;  // pixels
    int32_t has_kerning;
    int32_t box_height;
    int32_t line_height;
    int32_t ascent;
    int32_t descent;
    int32_t baseline_shift;  // added to every glyph's vertical offset
    FT_FaceRec_ *face;
    r_glyph_t *first_glyph;  // in creation order
    r_glyph_t *last_glyph;
    r_glyph_t *buckets[R_GLYPH_BUCKETS];  // by the character's low 8 bits
    uint32_t latin_index[256];            // glyph indices of U+0000..U+00FF, for kerning
};

struct r_glyph_t {
    r_glyph_t *next;  // in the font's list
    r_glyph_t *prev;
    r_glyph_t *bucket_next;
    r_glyph_t *bucket_prev;
    r_font_t *font;
    char name[8];  // "GLYPH-" and the character's byte, or '?'
    // A code point: a surrogate pair of the text is one character.
    uint32_t character;
    int32_t pad;  // the blur radius it was made with
    int32_t width;   // the image: the bitmap plus the pad on each side
    int32_t height;
    int32_t inset;
    int32_t top;  // bearing above the baseline
    int32_t x_offset;
    int32_t y_offset;
    int32_t depth;
    r_image_t *image;  // null for an empty bitmap
    int32_t last_used;  // frame number
    int32_t advance;
    int16_t kerning[256];  // toward each following character 0..255
};

// The interface language the fonts follow (LANGUAGE_*). The platform's
// start-up sets it before R_Init; it stays fixed for the run.
void R_SetLanguage(int32_t language);
int32_t R_GetLanguage(void);

r_fontfile_t *R_OpenFontFile(const char16_t *name);
// The font of that file at that pixel size; null when the file cannot be
// opened or FreeType refuses it.
r_font_t *R_LoadFont(const char16_t *name, int32_t size, int32_t baseline_shift);
// The font for these text flags and the interface language; never null
// once the renderer runs with at least one usable face.
r_font_t *R_GetFont(uint32_t flags);
// The cached glyph of that character and blur pad, else rendered now; null
// when FreeType cannot render it. A character the font's face lacks is
// rendered from a fallback face (R_FallbackFont) when one has it.
r_glyph_t *R_GetGlyph(r_font_t *font, int32_t pad, uint32_t character);
// A font of the font's size on a plain installed face that has the
// character, for a character the font lacks; null when none has it.
r_font_t *R_FallbackFont(const r_font_t *font, uint32_t character);
void R_FreeGlyph(r_glyph_t *glyph);
// Glyphs of all fonts in the cache.
int32_t R_GlyphCount(void);

// Records the glyph's quad and returns the advance to the next glyph.
int32_t R_DrawGlyph(int32_t x, int32_t y, const r_color_t *color, float alpha, r_glyph_t *glyph, uint32_t next,
                    uint32_t flags);
// One line of UTF-16 text in a box; returns the font used.
r_font_t *R_DrawText(int32_t x, int32_t y, int32_t width, int32_t height, const r_color_t *color, float alpha,
                     const char16_t *text, uint32_t flags);
// The same turned a quarter turn clockwise, running down; x is not used:
// the box starts at x 0 of the drawing offset.
void R_DrawTextVertical(int32_t x, int32_t y, int32_t width, int32_t height, const r_color_t *color, float alpha,
                        const char16_t *text, uint32_t flags);
// The width in pixels of the first `count` UTF-16 units (0 for a count
// below 1).
int32_t R_TextWidth(const char16_t *text, uint32_t flags, int32_t count);
// Copies into `out` (room for `capacity` units with the terminator) the text
// as it fits `width`: whole, or its start followed by an ellipsis. Never cut
// between the halves of a surrogate pair. Returns `out`.
const char16_t *R_FitText(const char16_t *text, uint32_t flags, int32_t width, char16_t *out, int32_t capacity);
// Copies into `out_line` (room for `limit` units and the terminator) the
// next line that fits `width` and returns where the rest begins: the
// terminator once the text is used up. Lines break at spaces, except those
// around the lone ">" of a menu path ("File > Export"); a line feed ends a
// line.
const char16_t *R_WrapText(const char16_t *text, int32_t width, int32_t limit, char16_t *out_line, uint32_t flags);
// The translated hint that a click anywhere cancels, wrapped and centred in
// the width, from y down.
void R_DrawCancelHint(int32_t y, int32_t width, int32_t height, float alpha);

// The interface text of the cancel hint; the dictionary replaces it.
extern const char16_t *textClickAnywhereCancel;

// ---- the font resolver ------------------------------------------------------------------

// Finds the face that serves a font file name: its path (UTF-8) and its
// face index. 1 when found.
typedef int32_t (*r_font_resolver_fn)(const char16_t *name, char *out_path, int32_t path_size,
                                      int32_t *out_face_index);
// The fontconfig resolver of the program; tests put their own in front of it.
extern r_font_resolver_fn r_font_resolver;
int32_t R_ResolveFontFile(const char16_t *name, char *out_path, int32_t path_size, int32_t *out_face_index);
// The face that draws a character the interface's fonts lack: fontconfig's
// choice for sans-serif text with it, never a script or blackletter face
// (R_IsDecorativeFamily). 1 with its path and face index; 0 when no plain
// installed face has the character.
int32_t R_ResolveFallbackFace(uint32_t character, char *out_path, int32_t path_size, int32_t *out_face_index);
// 1 for a family made for decorative text: the interface's own script and
// blackletter faces, and those the system's configuration files as cursive
// or fantasy.
int32_t R_IsDecorativeFamily(const char *family);
