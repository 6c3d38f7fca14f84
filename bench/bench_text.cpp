// Interface text beside FreeType in the same run: glyphs made cold (our
// render, kerning row and atlas upload, beside FreeType's bare render of the
// same characters), R_DrawText of cached interface lines (beside lookups in
// FreeType's own small-bitmap cache), and the width of a 2,000-character
// paragraph (beside the same sum through FreeType's cache and kerning).
#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_CACHE_H

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "corvella/render/r_font_local.h"
#include "utilities/print.h"
#include "utilities/mt_system.h"

namespace {

FT_Face Face(const r_font_t *font) { return (FT_Face)font->face; }

const char16_t *kInterfaceLine = u"Brush size 42 px \u2014 Opacity 100 % \u00B7 Layer 3";

// FreeType's own cache: the same characters looked up as cached small
// bitmaps, advances summed (no drawing at all).
struct freetype_cache_t {
    FTC_Manager manager = nullptr;
    FTC_SBitCache sbits = nullptr;
    FTC_CMapCache cmaps = nullptr;
    FTC_ImageTypeRec type = {};
};

// The cache opens and owns a face of its own on the same mapped file.
FT_Error RequestFace(FTC_FaceID id, FT_Library library, FT_Pointer, FT_Face *out_face) {
    const r_fontfile_t *file = ((r_font_t *)id)->file;
    return FT_New_Memory_Face(library, file->data, file->size, file->face_index, out_face);
}

freetype_cache_t *FreeTypeCache(r_font_t *font) {
    static freetype_cache_t cache;
    if (!cache.manager) {
        FTC_Manager_New(r_freetype, 4, 4, 0, RequestFace, nullptr, &cache.manager);
        FTC_SBitCache_New(cache.manager, &cache.sbits);
        FTC_CMapCache_New(cache.manager, &cache.cmaps);
    }
    cache.type.face_id = (FTC_FaceID)font;
    cache.type.width = (FT_UInt)font->size;
    cache.type.height = (FT_UInt)font->size;
    cache.type.flags = FT_LOAD_RENDER;
    return &cache;
}

int32_t FreeTypeCachedWidth(r_font_t *font, freetype_cache_t *cache, const char16_t *text, bool kerning) {
    int32_t width = 0;
    FT_UInt previous = 0;
    for (int32_t i = 0; text[i]; i++) {
        FT_UInt index = FTC_CMapCache_Lookup(cache->cmaps, (FTC_FaceID)font, -1, text[i]);
        FTC_SBit sbit = nullptr;
        FTC_SBitCache_Lookup(cache->sbits, &cache->type, index, &sbit, nullptr);
        width += sbit ? sbit->xadvance : 0;
        if (kerning && previous) {
            FT_Size size = nullptr;
            FTC_ScalerRec scaler = {cache->type.face_id, cache->type.width, cache->type.height, 1, 0, 0};
            FTC_Manager_LookupSize(cache->manager, &scaler, &size);
            FT_Vector k = {};
            FT_Get_Kerning(size->face, previous, index, FT_KERNING_DEFAULT, &k);
            width += (int32_t)(k.x >> 6);
        }
        previous = index;
    }
    return width;
}

// The renderer on a headless device at interface scale level 1, as the
// interface runs at 120 dpi.
bool StartRenderer(void) {
    static int started = -1;
    if (started < 0) {
        win_scale_level = 1;
        win_largest_monitor_width = 1920;
        win_largest_monitor_height = 1080;
        Print_SetFlags(PRINT_MEMORY | PRINT_NO_STDOUT);
        started = R_Init(1280, 720, nullptr);
        if (started) {
            // The peer's cache is made before any run: made late, after the
            // cold-glyph runs, its lookups measured many times slower.
            FreeTypeCachedWidth(R_GetFont(0), FreeTypeCache(R_GetFont(0)), kInterfaceLine, false);
        }
    }
    return started == 1;
}

std::u16string Paragraph(void) {
    const char16_t *words[] = {u"paint", u"brush", u"layer", u"Wave", u"AVATAR", u"colour", u"a", u"to",
                               u"selection", u"fill", u"undo", u"opacity", u"T\u00F6ne", u"Yes,"};
    std::u16string text;
    for (int i = 0; text.size() < 2000; i++) {
        text += words[(i * 7 + i / 3) % 14];
        text += u' ';
    }
    text.resize(2000);
    return text;
}

// Characters for cold glyphs: Latin-1 letters (the sans kerns them against
// all 256) or ideographs.
std::vector<uint32_t> ColdCharacters(bool cjk) {
    std::vector<uint32_t> characters;
    if (cjk) {
        for (uint32_t c = 0x4E00; c < 0x4E00 + 4000; c++) {
            characters.push_back(c);
        }
    } else {
        for (uint32_t c = 0x21; c < 0x100; c++) {
            if (c < 0x7F || c > 0xA0) {
                characters.push_back(c);
            }
        }
    }
    return characters;
}

// The font and characters of a cold-glyph run; null without a device.
r_font_t *ColdSetUp(benchmark::State &state, bool cjk, std::vector<uint32_t> *out_characters) {
    if (!StartRenderer()) {
        state.SkipWithError("no headless OpenGL device");
        return nullptr;
    }
    *out_characters = ColdCharacters(cjk);
    return R_GetFont(cjk ? TF_CHINESE : 0);
}

// Glyphs made cold: ours (rendered, kerned, uploaded and freed again at
// once, so every request renders anew), or FreeType's bare render.
void ColdGlyphs(benchmark::State &state, bool cjk, bool freetype_only) {
    std::vector<uint32_t> characters;
    r_font_t *font = ColdSetUp(state, cjk, &characters);
    if (!font) {
        return;
    }
    size_t next = 0;
    for (auto _ : state) {
        if (freetype_only) {
            FT_Error error = FT_Load_Char(Face(font), characters[next], FT_LOAD_RENDER);
            benchmark::DoNotOptimize(error);
            benchmark::DoNotOptimize(Face(font)->glyph->bitmap.buffer);
        } else {
            r_glyph_t *glyph = R_GetGlyph(font, 0, characters[next]);
            benchmark::DoNotOptimize(glyph);
            R_FreeGlyph(glyph);
        }
        next = (next + 1) % characters.size();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(std::string(Face(font)->family_name) + (font->has_kerning ? ", kerning in the face" : ""));
}

void BM_GlyphColdLatin(benchmark::State &state) { ColdGlyphs(state, false, false); }
void BM_FreeTypeRenderLatin(benchmark::State &state) { ColdGlyphs(state, false, true); }
void BM_GlyphColdCjk(benchmark::State &state) { ColdGlyphs(state, true, false); }
void BM_FreeTypeRenderCjk(benchmark::State &state) { ColdGlyphs(state, true, true); }

// Lines drawn into the command buffer, a frame begun every 200 lines so the
// buffer stays the size of a busy interface's.
void BM_DrawTextCached(benchmark::State &state) {
    if (!StartRenderer()) {
        state.SkipWithError("no headless OpenGL device");
        return;
    }
    const r_color_t white = {1, 1, 1};
    uint32_t flags = (uint32_t)state.range(0);
    int32_t length = 0;
    while (kInterfaceLine[length]) {
        length++;
    }
    R_BeginFrame();
    R_DrawText(0, 0, 400, 30, &white, 1, kInterfaceLine, flags);
    int32_t lines = 0;
    for (auto _ : state) {
        R_DrawText(10, 10, 400, 30, &white, 1, kInterfaceLine, flags);
        if (++lines == 200) {
            state.PauseTiming();
            R_BeginFrame();
            lines = 0;
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations() * length);
    state.SetLabel("items = characters");
}

void BM_FreeTypeCacheLookups(benchmark::State &state) {
    if (!StartRenderer()) {
        state.SkipWithError("no headless OpenGL device");
        return;
    }
    r_font_t *font = R_GetFont(0);
    freetype_cache_t *cache = FreeTypeCache(font);
    int32_t length = 0;
    while (kInterfaceLine[length]) {
        length++;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(FreeTypeCachedWidth(font, cache, kInterfaceLine, false));
    }
    state.SetItemsProcessed(state.iterations() * length);
    state.SetLabel("items = characters");
}

void BM_MeasureParagraph(benchmark::State &state) {
    if (!StartRenderer()) {
        state.SkipWithError("no headless OpenGL device");
        return;
    }
    std::u16string text = Paragraph();
    R_TextWidth(text.c_str(), 0, (int32_t)text.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(R_TextWidth(text.c_str(), 0, (int32_t)text.size()));
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)text.size());
    state.SetLabel("2000 characters, kerned");
}

void BM_FreeTypeMeasureParagraph(benchmark::State &state) {
    if (!StartRenderer()) {
        state.SkipWithError("no headless OpenGL device");
        return;
    }
    r_font_t *font = R_GetFont(0);
    freetype_cache_t *cache = FreeTypeCache(font);
    std::u16string text = Paragraph();
    for (auto _ : state) {
        benchmark::DoNotOptimize(FreeTypeCachedWidth(font, cache, text.c_str(), true));
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)text.size());
    state.SetLabel("2000 characters, kerned, FreeType cache");
}

}  // namespace

BENCHMARK(BM_GlyphColdLatin);
BENCHMARK(BM_FreeTypeRenderLatin);
BENCHMARK(BM_GlyphColdCjk);
BENCHMARK(BM_FreeTypeRenderCjk);
BENCHMARK(BM_DrawTextCached)->Arg(0)->Arg(TF_SHADOW_70)->ArgName("flags");
BENCHMARK(BM_FreeTypeCacheLookups);
BENCHMARK(BM_MeasureParagraph);
BENCHMARK(BM_FreeTypeMeasureParagraph);
BENCHMARK_MAIN();
