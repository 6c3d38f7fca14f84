// The glyph cache: one FreeType render per font, blur pad and character,
// kept as a small image of the interface atlas. What must never happen: a
// glyph freed while the frame being recorded still draws it (its atlas
// block would be handed to another image before the replay), or a bitmap
// read past its rows. Eviction takes only glyphs last used before the
// current frame, and bitmaps are copied row by row through FreeType's own
// pitch, whatever its sign or padding.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <string.h>

#include "corvella/render/r_font_local.h"
#include "utilities/im_blur.h"
#include "utilities/mem_heap.h"
#include "utilities/mem_temp.h"
#include "utilities/print.h"
#include "utilities/stringz.h"

int32_t r_glyph_count;

int32_t R_GlyphCount(void) { return r_glyph_count; }

void R_FreeGlyph(r_glyph_t *glyph) {
    if (!glyph) {
        return;
    }
    r_font_t *font = glyph->font;
    (glyph->prev ? glyph->prev->next : font->first_glyph) = glyph->next;
    (glyph->next ? glyph->next->prev : font->last_glyph) = glyph->prev;
    (glyph->bucket_prev ? glyph->bucket_prev->bucket_next : font->buckets[glyph->character & 255]) =
        glyph->bucket_next;
    if (glyph->bucket_next) {
        glyph->bucket_next->bucket_prev = glyph->bucket_prev;
    }
    R_FreeImage(glyph->image);
    Mem_Free(glyph);
    r_glyph_count--;
}

void R_FreeFontGlyphs(r_font_t *font) {
    while (font->first_glyph) {
        R_FreeGlyph(font->first_glyph);
    }
}

// Frees the glyph used longest ago, over all fonts in list order, when it
// was not used in the current frame.
static void EvictOne(void) {
    r_glyph_t *oldest = nullptr;
    for (r_font_t *font = r_fonts; font; font = font->next) {
        for (r_glyph_t *glyph = font->first_glyph; glyph; glyph = glyph->next) {
            if (!oldest || glyph->last_used < oldest->last_used) {
                oldest = glyph;
            }
        }
    }
    if (oldest && oldest->last_used < r_frame_number) {
        R_FreeGlyph(oldest);
    }
}

// The bitmap's coverage into an 8-bit buffer of `stride` bytes a row, at
// (inset, inset). FreeType rows may be padded (pitch above the width) or
// stored bottom-up (negative pitch); one-bit bitmaps come from embedded
// strikes.
static void CopyBitmap(uint8_t *out, int32_t stride, int32_t inset, const FT_Bitmap *bitmap) {
    const uint8_t *top_row = bitmap->buffer;
    if (bitmap->pitch < 0) {
        top_row -= (int64_t)bitmap->pitch * (int64_t)(bitmap->rows - 1);
    }
    for (uint32_t y = 0; y < bitmap->rows; y++) {
        const uint8_t *row = top_row + (int64_t)y * bitmap->pitch;
        uint8_t *target = out + (int64_t)(y + inset) * stride + inset;
        switch (bitmap->pixel_mode) {
        case FT_PIXEL_MODE_GRAY:
            if (bitmap->num_grays == 256) {
                memcpy(target, row, bitmap->width);
            } else {
                for (uint32_t x = 0; x < bitmap->width; x++) {
                    target[x] = (uint8_t)(row[x] * 255 / (bitmap->num_grays - 1));
                }
            }
            break;
        case FT_PIXEL_MODE_MONO:
            for (uint32_t x = 0; x < bitmap->width; x++) {
                target[x] = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
            }
            break;
        case FT_PIXEL_MODE_BGRA:
            for (uint32_t x = 0; x < bitmap->width; x++) {
                target[x] = row[4 * x + 3];
            }
            break;
        }
    }
}

// The degree sign of the Japanese faces is drawn far too wide for the
// interface's units.
static int32_t IsWideDegreeFont(const r_font_t *font) {
    return Str_WideCompareNoCase(font->file->name, u"meiryo.ttc") == 0 ||
           Str_WideCompareNoCase(font->file->name, u"YuGothM.ttc") == 0;
}

static void LinkGlyph(r_font_t *font, r_glyph_t *glyph) {
    glyph->prev = font->last_glyph;
    (font->last_glyph ? font->last_glyph->next : font->first_glyph) = glyph;
    font->last_glyph = glyph;
    r_glyph_t **end = &font->buckets[glyph->character & 255];
    while (*end) {
        glyph->bucket_prev = *end;
        end = &(*end)->bucket_next;
    }
    *end = glyph;
    r_glyph_count++;
}

static void MakeImage(r_glyph_t *glyph, const FT_Bitmap *bitmap) {
    int64_t bytes = (int64_t)glyph->width * glyph->height;
    uint8_t *pixels = (uint8_t *)Temp_Alloc(__FILE__, __LINE__, bytes);
    if (!pixels) {
        return;
    }
    memset(pixels, 0, (size_t)bytes);
    CopyBitmap(pixels, glyph->width, glyph->inset, bitmap);
    Im_Blur(pixels, glyph->width, glyph->height, glyph->width, 1, glyph->pad);
    glyph->image = R_CreateImage(glyph->name, glyph->width, glyph->height, pixels, ATLAS_UI, IMG_ALPHA8);
    locked_Free(__FILE__, __LINE__, pixels);
}

r_glyph_t *R_GetGlyph(r_font_t *font, int32_t pad, uint32_t character) {
    if (!font) {
        return nullptr;
    }
    // A pad outside the blur's reach would ask for an unbounded image.
    pad = pad < 0 ? 0 : pad > IM_BLUR_MAX_REACH ? IM_BLUR_MAX_REACH : pad;
    for (r_glyph_t *glyph = font->buckets[character & 255]; glyph; glyph = glyph->bucket_next) {
        if (glyph->character == character && glyph->pad == pad) {
            glyph->last_used = r_frame_number;
            return glyph;
        }
    }
    if (r_glyph_count >= R_GLYPH_CACHE_SIZE) {
        EvictOne();
    }
    // The animated ellipsis keeps its own characters, drawn as full stops.
    FT_ULong rendered = (character >= 0xE000 && character <= 0xE002) ? '.' : character;
    FT_Face face = (FT_Face)font->face;
    // A character the face lacks comes from a plain face that has it (the
    // glyph stays in this font's cache, on this font's baseline); without
    // one, the face's own missing-glyph box is drawn.
    int32_t own_face = 1;
    if (rendered >= 0x20 && FT_Get_Char_Index(face, rendered) == 0) {
        r_font_t *fallback = R_FallbackFont(font, (uint32_t)rendered);
        if (fallback) {
            face = (FT_Face)fallback->face;
            own_face = 0;
        }
    }
    FT_Error error = FT_Load_Char(face, rendered, FT_LOAD_RENDER);
    if (error) {
        Print_Printf("Error rendering glyph (%i)\n", error);
        return nullptr;
    }
    FT_GlyphSlot slot = face->glyph;
    const FT_Bitmap *bitmap = &slot->bitmap;

    r_glyph_t *glyph = (r_glyph_t *)Mem_Alloc(sizeof(r_glyph_t));
    memset(glyph, 0, sizeof(*glyph));
    glyph->font = font;
    memcpy(glyph->name, "GLYPH-", 6);
    glyph->name[6] = (character > 255 || character == '%') ? '?' : (char)character;
    glyph->character = character;
    glyph->pad = pad;
    glyph->width = (int32_t)bitmap->width + 2 * pad;
    glyph->height = (int32_t)bitmap->rows + 2 * pad;
    glyph->inset = pad;
    glyph->top = slot->bitmap_top;
    glyph->x_offset = slot->bitmap_left - pad;
    glyph->y_offset = font->baseline_shift - glyph->top - pad;
    glyph->depth = glyph->height - glyph->top;
    glyph->last_used = r_frame_number;
    glyph->advance = (int32_t)(slot->advance.x >> 6);
    if (character == 0xB0 && IsWideDegreeFont(font) && glyph->advance > R_Metric(3)) {
        glyph->advance = R_Metric(3);
    }
    if (bitmap->width > 0 && bitmap->rows > 0) {
        MakeImage(glyph, bitmap);
    }
    if (font->has_kerning && own_face) {
        FT_UInt index = slot->glyph_index;
        for (int i = 0; i < 256; i++) {
            FT_Vector kerning = {0, 0};
            if (!FT_Get_Kerning(face, index, font->latin_index[i], FT_KERNING_DEFAULT, &kerning)) {
                int64_t pixels = kerning.x >> 6;
                glyph->kerning[i] = (int16_t)(pixels < -32768 ? -32768 : pixels > 32767 ? 32767 : pixels);
            }
        }
    }
    LinkGlyph(font, glyph);
    return glyph;
}
