// Font files, fonts and the choice of a font by text flags and language.
// What must never happen: text that cannot be drawn because one face is
// missing, a blocking box about it, or metrics measured on a glyph the face
// does not have. A missing face is logged (once for all the interface's
// script faces) and the default font serves; a metric glyph the face lacks
// is measured on its stand-in and the substitution is logged.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <string.h>

#include "corvella/render/r_font_local.h"
#include "utilities/assertion.h"
#include "utilities/mem_heap.h"
#include "utilities/print.h"
#include "utilities/stringz.h"
#include "utilities/mt_file.h"
#include "utilities/mt_system.h"

FT_LibraryRec_ *r_freetype;
r_font_t *r_fonts;
static r_fontfile_t *font_files;
static int32_t language = LANGUAGE_ENGLISH;
// One log line about missing interface faces per run, for all of them.
static int32_t missing_face_told;

// R_GetFont's answers by the flag bits that choose a font. The interface
// asks for fonts on every text call; the choice (and a failed file) is
// worked out once.
#define FONT_CHOICES 512
static r_font_t *chosen_fonts[FONT_CHOICES];
static uint8_t chosen[FONT_CHOICES];
static int32_t chosen_scale_level = -1;

static void ForgetChoices(void) {
    memset(chosen, 0, sizeof(chosen));
    memset(chosen_fonts, 0, sizeof(chosen_fonts));
}

int32_t R_Metric(int32_t value) { return Metric_Scale(value, win_scale_level); }

void R_SetLanguage(int32_t new_language) {
    if (new_language != language) {
        language = new_language;
        ForgetChoices();
    }
}

int32_t R_GetLanguage(void) { return language; }

// ---------------------------------------------------------------------------
// Font files

// Maps the face's file and keeps it under the name.
static r_fontfile_t *MapFontFile(const char16_t *name, const char *path, int32_t face_index) {
    char16_t wide_path[R_FONT_PATH_SIZE];
    if (Str_Utf8ToWide(wide_path, path, R_FONT_PATH_SIZE) < 0) {
        Print_Printf("Font %ls: the path %s is too long\n", name, path);
        return nullptr;
    }
    int32_t size = 0;
    const uint8_t *data = (const uint8_t *)MT_MapFile(wide_path, &size);
    if (!data || size <= 0) {
        if (data) {
            MT_UnmapFile((void *)data);
        }
        return nullptr;
    }
    r_fontfile_t *file = (r_fontfile_t *)Mem_Alloc(sizeof(r_fontfile_t));
    memset(file, 0, sizeof(*file));
    Str_WideCopy(file->name, name, R_FONT_NAME_SIZE);
    Str_WideCopy(file->path, wide_path, R_FONT_PATH_SIZE);
    file->face_index = face_index;
    file->data = data;
    file->size = size;
    file->next = font_files;
    font_files = file;
    return file;
}

r_fontfile_t *R_OpenFontFile(const char16_t *name) {
    if (!name || Str_WideLength(name) >= R_FONT_NAME_SIZE) {
        return nullptr;
    }
    for (r_fontfile_t *file = font_files; file; file = file->next) {
        if (Str_WideCompareNoCase(file->name, name) == 0) {
            return file;
        }
    }
    char path[4 * R_FONT_PATH_SIZE];
    int32_t face_index = 0;
    if (!r_font_resolver || !r_font_resolver(name, path, (int32_t)sizeof(path), &face_index)) {
        return nullptr;
    }
    return MapFontFile(name, path, face_index);
}

// ---------------------------------------------------------------------------
// Fonts

// The top and depth of the glyph measured for a metric, rendered without
// pad: the wanted character, else the first stand-in the face has, else the
// face's own ascender and descender. Measuring makes no glyph image: the
// atlas holds only glyphs that text draws.
static void MeasureGlyph(r_font_t *font, const uint32_t *characters, int32_t *out_top, int32_t *out_depth) {
    FT_Face face = (FT_Face)font->face;
    *out_top = (int32_t)(face->size->metrics.ascender >> 6);
    *out_depth = (int32_t)(-face->size->metrics.descender >> 6);
    for (int i = 0; characters[i]; i++) {
        if (FT_Get_Char_Index(face, characters[i])) {
            if (i > 0) {
                Print_Printf("Font %ls lacks U+%04X; measured on U+%04X\n", font->file->name, characters[0],
                             characters[i]);
            }
            if (!FT_Load_Char(face, characters[i], FT_LOAD_RENDER)) {
                *out_top = face->glyph->bitmap_top;
                *out_depth = (int32_t)face->glyph->bitmap.rows - *out_top;
            }
            return;
        }
    }
    Print_Printf("Font %ls lacks U+%04X and its stand-ins; measured on the face's own metrics\n", font->file->name,
                 characters[0]);
}

static void MeasureFont(r_font_t *font) {
    static const uint32_t o_umlaut[] = {0xD6, 'O', 'M', 0};
    static const uint32_t g[] = {'g', 'p', 'y', 0};
    static const uint32_t underscore[] = {'_', 'g', 'p', 0};
    static const uint32_t m[] = {'M', 'H', 0xD6, 0};
    int32_t top = 0, depth = 0;
    MeasureGlyph(font, o_umlaut, &top, &depth);
    font->ascent = top;
    MeasureGlyph(font, g, &top, &depth);
    font->descent = depth;
    MeasureGlyph(font, underscore, &top, &depth);
    font->line_height = depth + font->ascent;
    MeasureGlyph(font, m, &top, &depth);
    int32_t above = font->ascent - top;
    font->box_height = top + 2 * (above < font->descent ? above : font->descent);
}

r_font_t *R_LoadFont(const char16_t *name, int32_t size, int32_t baseline_shift) {
    if (!name) {
        return nullptr;
    }
    for (r_font_t *font = r_fonts; font; font = font->next) {
        if (font->size == size && Str_WideCompareNoCase(font->file->name, name) == 0) {
            return font;
        }
    }
    r_fontfile_t *file = R_OpenFontFile(name);
    if (!file) {
        if (Str_WideCompareNoCase(name, u"segoeui.ttf") == 0 || Str_WideCompareNoCase(name, u"seguisb.ttf") == 0) {
            Print_Printf("Couldn't open font file %ls\n", name);
        }
        return nullptr;
    }
    if (!r_freetype) {
        return nullptr;
    }
    FT_Face face = nullptr;
    FT_Error error = FT_New_Memory_Face(r_freetype, file->data, file->size, file->face_index, &face);
    if (error) {
        Print_Printf("Error creating new face \"%ls\" (%i)\n", file->path, error);
        return nullptr;
    }
    // A size of 0 would make FreeType take the other dimension, or fail
    // later in every glyph.
    error = size < 1 ? FT_Err_Invalid_Pixel_Size : FT_Set_Pixel_Sizes(face, (FT_UInt)size, (FT_UInt)size);
    if (error) {
        Print_Printf("Error setting pixel size (%i)\n", error);
        FT_Done_Face(face);
        return nullptr;
    }
    r_font_t *font = (r_font_t *)Mem_Alloc(sizeof(r_font_t));
    memset(font, 0, sizeof(*font));
    font->file = file;
    font->size = size;
    font->has_kerning = FT_HAS_KERNING(face) ? 1 : 0;
    font->baseline_shift = baseline_shift;
    font->face = face;
    for (uint32_t c = 0; c < 256; c++) {
        font->latin_index[c] = FT_Get_Char_Index(face, c);
    }
    r_font_t **end = &r_fonts;
    while (*end) {
        end = &(*end)->next;
    }
    *end = font;
    MeasureFont(font);
    return font;
}

// ---------------------------------------------------------------------------
// Fallback faces

r_font_t *R_FallbackFont(const r_font_t *font, uint32_t character) {
    if (!font || character < 0x20) {
        return nullptr;
    }
    for (r_font_t *other = r_fonts; other; other = other->next) {
        if (other->file->fallback && other->size == font->size &&
            FT_Get_Char_Index((FT_Face)other->face, character)) {
            return other;
        }
    }
    char path[4 * R_FONT_PATH_SIZE];
    int32_t face_index = 0;
    if (!R_ResolveFallbackFace(character, path, (int32_t)sizeof(path), &face_index)) {
        return nullptr;
    }
    // Kept under a name of its path and face that no interface font has.
    uint32_t hash = 2166136261u;
    for (const char *c = path; *c; c++) {
        hash = (hash ^ (uint8_t)*c) * 16777619u;
    }
    hash = (hash ^ (uint32_t)face_index) * 16777619u;
    char narrow[R_FONT_NAME_SIZE];
    Str_Printf(narrow, sizeof(narrow), "fallback-%08x", hash);
    char16_t name[R_FONT_NAME_SIZE];
    Str_Utf8ToWide(name, narrow, R_FONT_NAME_SIZE);
    r_fontfile_t *file = font_files;
    while (file && Str_WideCompareNoCase(file->name, name) != 0) {
        file = file->next;
    }
    if (!file) {
        file = MapFontFile(name, path, face_index);
        if (!file) {
            return nullptr;
        }
        file->fallback = 1;
        Print_Printf("Font %ls lacks U+%04X: %s serves it\n", font->file->name, character, path);
    }
    return R_LoadFont(name, font->size, 0);
}

// The interface's script faces: a missing one is told once per run, then
// the default font serves.
static void TellMissing(const char *files) {
    if (!missing_face_told) {
        missing_face_told = 1;
        Print_Printf("Corvella Error: Couldn't open font file %s. Some text might not be displayed properly.\n",
                     files);
    }
}

// A face the interface needs for its script, else its second choice; a
// miss of both is told.
static r_font_t *LoadInterfaceFace(const char16_t *name, int32_t size, const char16_t *second, int32_t second_size,
                                   const char *told) {
    r_font_t *font = R_LoadFont(name, size, 0);
    if (!font && second) {
        font = R_LoadFont(second, second_size, 0);
    }
    if (!font) {
        TellMissing(told);
    }
    return font;
}

enum { SCRIPT_ENGLISH, SCRIPT_HANDWRITING, SCRIPT_DECORATIVE, SCRIPT_CHINESE, SCRIPT_KOREAN, SCRIPT_JAPANESE };

// The script flags in the order they win.
static const struct {
    uint32_t flag;
    int32_t script;
} flag_scripts[] = {
    {TF_JAPANESE, SCRIPT_JAPANESE},     {TF_CHINESE, SCRIPT_CHINESE}, {TF_KOREAN, SCRIPT_KOREAN},
    {TF_DECORATIVE, SCRIPT_DECORATIVE}, {TF_SCRIPT, SCRIPT_HANDWRITING}, {TF_LATIN, SCRIPT_ENGLISH},
};

static int32_t ScriptOf(uint32_t flags) {
    for (const auto &entry : flag_scripts) {
        if (flags & entry.flag) {
            return entry.script;
        }
    }
    switch (language) {
    case LANGUAGE_FRENCH:
        return SCRIPT_HANDWRITING;
    case LANGUAGE_GERMAN:
        return SCRIPT_DECORATIVE;
    case LANGUAGE_CHINESE:
        return SCRIPT_CHINESE;
    case LANGUAGE_KOREAN:
        return SCRIPT_KOREAN;
    case LANGUAGE_JAPANESE:
        return SCRIPT_JAPANESE;
    }
    return SCRIPT_ENGLISH;
}

static r_font_t *ChooseFont(uint32_t flags) {
    int32_t size = R_Metric((flags & TF_SMALL) ? 9 : (flags & TF_LARGE) ? 12 : 11);
    r_font_t *font = nullptr;
    if (flags & TF_MONO) {
        font = LoadInterfaceFace(u"courbd.ttf", R_Metric(12), nullptr, 0, "courbd.ttf");
    } else {
        switch (ScriptOf(flags)) {
        case SCRIPT_HANDWRITING:
            if (win_scale_level >= 3 && (flags & TF_SCRIPT)) {
                font = R_LoadFont(u"frscript.ttf", size * 16 / 10, -R_Metric(1));
            }
            break;
        case SCRIPT_DECORATIVE:
            if (win_scale_level >= 3 && (flags & TF_DECORATIVE)) {
                font = R_LoadFont(u"oldengl.ttf", size * 11 / 10, -1);
            }
            break;
        case SCRIPT_CHINESE:
            font = LoadInterfaceFace(u"msyh.ttc", size * 19 / 20, u"msyh.ttf", size, "msyh.ttc or msyh.ttf");
            break;
        case SCRIPT_KOREAN:
            font = LoadInterfaceFace(u"malgunbd.ttf", size, nullptr, 0, "malgunbd.ttf");
            break;
        case SCRIPT_JAPANESE:
            font = LoadInterfaceFace(u"meiryo.ttc", size * 19 / 20, u"YuGothM.ttc", size, "meiryo.ttc or YuGothM.ttc");
            break;
        }
    }
    if (!font) {
        font = R_LoadFont(win_scale_level == 0 ? u"seguisb.ttf" : u"segoeui.ttf", size, 0);
    }
    if (!font) {
        Win_ReportAssert("Assert fail in %s @ %i", __FILE_NAME__, __LINE__);
    }
    return font;
}

r_font_t *R_GetFont(uint32_t flags) {
    if (chosen_scale_level != win_scale_level) {
        chosen_scale_level = win_scale_level;
        ForgetChoices();
    }
    uint32_t key = ((flags >> 5) & 7) | (((flags >> 25) & 0x3F) << 3);
    if (!chosen[key]) {
        chosen_fonts[key] = ChooseFont(flags);
        chosen[key] = 1;
    }
    return chosen_fonts[key];
}

// ---------------------------------------------------------------------------
// Start-up and shut-down

void R_InitFonts(void) {
    FT_Library library = nullptr;
    FT_Error error = FT_Init_FreeType(&library);
    if (error) {
        Print_Printf("Error loading FreeType (%i)\n", error);
        return;
    }
    r_freetype = library;
    R_GetFont(TF_MONO);
    R_GetFont(TF_SMALL);
    R_GetFont(0);
    R_GetFont(TF_LARGE);
}

void R_ShutdownFonts(void) {
    while (r_fonts) {
        r_font_t *font = r_fonts;
        r_fonts = font->next;
        R_FreeFontGlyphs(font);
        FT_Done_Face((FT_Face)font->face);
        Mem_Free(font);
    }
    while (font_files) {
        r_fontfile_t *file = font_files;
        font_files = file->next;
        MT_UnmapFile((void *)file->data);
        Mem_Free(file);
    }
    if (r_freetype) {
        FT_Done_FreeType(r_freetype);
        r_freetype = nullptr;
    }
    R_ShutdownFontResolver();
    ForgetChoices();
    chosen_scale_level = -1;
    missing_face_told = 0;
}
