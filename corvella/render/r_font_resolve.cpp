// Which installed face serves each font file name the program asks for. The
// names are those of the interface's fonts ("segoeui.ttf", "msyh.ttc"...);
// fontconfig finds the Debian face that stands in for each. What must never
// happen: a name served silently by an unrelated face (fontconfig always
// answers with something), which would draw Chinese text in a Latin face or
// measure the interface with the wrong metrics. A match counts only when it
// is the family asked for, or covers the language asked for; otherwise the
// name is missing and the caller's fallback runs. Only the default faces
// fall back here, to the system's sans, so the interface always has text.
//
// A character the chosen face lacks (a Chinese layer name in the English
// interface) is drawn from another installed face, the one fontconfig gives
// sans-serif text with that character. What must never happen there: plain
// text turning into the script or blackletter faces that serve the
// interface's decorative names (they are installed for that, and fontconfig
// would hand them out for what no plain face has). Those faces, and the
// ones the system files as cursive or fantasy, are never a fallback.
#include <fontconfig/fontconfig.h>
#include <string.h>

#include "corvella/render/r_font_local.h"
#include "utilities/print.h"
#include "utilities/stringz.h"

struct r_face_wish_t {
    const char16_t *name;
    const char *family;  // null: any face that covers `lang`
    const char *style;
    const char *lang;
    // The default faces: when the family is missing, the system's sans in
    // this weight serves rather than no text at all.
    int32_t sans_weight;
    // A face for decorative text: never a fallback for plain text.
    int32_t decorative;
};

static const r_face_wish_t face_wishes[] = {
    {u"segoeui.ttf", "Open Sans", "Regular", nullptr, FC_WEIGHT_REGULAR, 0},
    {u"seguisb.ttf", "Open Sans", "Semibold", nullptr, FC_WEIGHT_SEMIBOLD, 0},
    {u"msyh.ttc", "Noto Sans CJK SC", "Regular", nullptr, -1, 0},
    {u"msyh.ttf", nullptr, nullptr, "zh-cn", -1, 0},
    {u"meiryo.ttc", "Noto Sans CJK JP", "Regular", nullptr, -1, 0},
    {u"YuGothM.ttc", nullptr, nullptr, "ja", -1, 0},
    {u"malgunbd.ttf", "Noto Sans CJK KR", "Bold", nullptr, -1, 0},
    {u"courbd.ttf", "Liberation Mono", "Bold", nullptr, -1, 0},
    {u"frscript.ttf", "Dancing Script", "Regular", nullptr, -1, 1},
    {u"oldengl.ttf", "Blankenburg_UNZ1A", "Regular", nullptr, -1, 1},
};

r_font_resolver_fn r_font_resolver = R_ResolveFontFile;
static int32_t fontconfig_started;

static int32_t HasFamily(FcPattern *match, const char *family) {
    FcChar8 *value = nullptr;
    for (int n = 0; FcPatternGetString(match, FC_FAMILY, n, &value) == FcResultMatch; n++) {
        if (FcStrCmpIgnoreCase(value, (const FcChar8 *)family) == 0) {
            return 1;
        }
    }
    return 0;
}

static int32_t CoversLanguage(FcPattern *match, const char *lang) {
    FcLangSet *languages = nullptr;
    return FcPatternGetLangSet(match, FC_LANG, 0, &languages) == FcResultMatch &&
           FcLangSetHasLang(languages, (const FcChar8 *)lang) != FcLangDifferentLang;
}

// The best installed match of the pattern, accepted only when it is what
// was asked for. 1 with the path and face index.
static int32_t Match(FcPattern *pattern, const char *family, const char *lang, char *out_path, int32_t path_size,
                     int32_t *out_face_index) {
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern *match = FcFontMatch(nullptr, pattern, &result);
    int32_t found = 0;
    FcChar8 *file = nullptr;
    int index = 0;
    if (match && result == FcResultMatch && (!family || HasFamily(match, family)) &&
        (!lang || CoversLanguage(match, lang)) && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch &&
        (int32_t)strlen((const char *)file) < path_size) {
        if (FcPatternGetInteger(match, FC_INDEX, 0, &index) != FcResultMatch) {
            index = 0;
        }
        strcpy(out_path, (const char *)file);
        *out_face_index = index;
        found = 1;
    }
    if (match) {
        FcPatternDestroy(match);
    }
    return found;
}

int32_t R_ResolveFontFile(const char16_t *name, char *out_path, int32_t path_size, int32_t *out_face_index) {
    const r_face_wish_t *wish = nullptr;
    for (const r_face_wish_t &w : face_wishes) {
        if (name && Str_WideCompareNoCase(name, w.name) == 0) {
            wish = &w;
        }
    }
    if (!wish || !out_path || path_size < 2 || !FcInit()) {
        return 0;
    }
    fontconfig_started = 1;
    FcPattern *pattern = FcPatternCreate();
    if (wish->family) {
        FcPatternAddString(pattern, FC_FAMILY, (const FcChar8 *)wish->family);
    }
    if (wish->style) {
        FcPatternAddString(pattern, FC_STYLE, (const FcChar8 *)wish->style);
    }
    if (wish->lang) {
        FcPatternAddString(pattern, FC_LANG, (const FcChar8 *)wish->lang);
    }
    int32_t found = Match(pattern, wish->family, wish->lang, out_path, path_size, out_face_index);
    FcPatternDestroy(pattern);
    if (found) {
        return 1;
    }
    Print_Printf("Font %ls: the face \"%s\" is not installed\n", wish->name,
                 wish->family ? wish->family : wish->lang);
    if (wish->sans_weight < 0) {
        return 0;
    }
    pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, (const FcChar8 *)"sans-serif");
    FcPatternAddInteger(pattern, FC_WEIGHT, wish->sans_weight);
    found = Match(pattern, nullptr, nullptr, out_path, path_size, out_face_index);
    FcPatternDestroy(pattern);
    if (found) {
        Print_Printf("Font %ls: %s serves instead\n", wish->name, out_path);
    }
    return found;
}

// ---------------------------------------------------------------------------
// Faces for characters a font lacks

// The families the configuration lists ahead of a generic family (its
// aliases proper; what follows the generic name is the configuration's
// default for everything).
static int32_t IsAliasOf(const char *generic, const FcChar8 *family) {
    FcPattern *pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, (const FcChar8 *)generic);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    int32_t found = 0;
    FcChar8 *value = nullptr;
    for (int n = 0; !found && FcPatternGetString(pattern, FC_FAMILY, n, &value) == FcResultMatch; n++) {
        if (FcStrCmpIgnoreCase(value, (const FcChar8 *)generic) == 0) {
            break;
        }
        found = FcStrCmpIgnoreCase(value, family) == 0;
    }
    FcPatternDestroy(pattern);
    return found;
}

int32_t R_IsDecorativeFamily(const char *family) {
    if (!family || !FcInit()) {
        return 0;
    }
    fontconfig_started = 1;
    for (const r_face_wish_t &w : face_wishes) {
        if (w.decorative && w.family && FcStrCmpIgnoreCase((const FcChar8 *)family, (const FcChar8 *)w.family) == 0) {
            return 1;
        }
    }
    return IsAliasOf("cursive", (const FcChar8 *)family) || IsAliasOf("fantasy", (const FcChar8 *)family);
}

static int32_t IsDecorative(FcPattern *font) {
    FcChar8 *family = nullptr;
    for (int n = 0; FcPatternGetString(font, FC_FAMILY, n, &family) == FcResultMatch; n++) {
        if (R_IsDecorativeFamily((const char *)family)) {
            return 1;
        }
    }
    return 0;
}

int32_t R_ResolveFallbackFace(uint32_t character, char *out_path, int32_t path_size, int32_t *out_face_index) {
    if (!out_path || path_size < 2 || character < 0x20 || !FcInit()) {
        return 0;
    }
    fontconfig_started = 1;
    FcPattern *pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, (const FcChar8 *)"sans-serif");
    FcCharSet *wanted = FcCharSetCreate();
    FcCharSetAddChar(wanted, character);
    FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
    FcCharSetDestroy(wanted);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcFontSet *fonts = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result);
    FcPatternDestroy(pattern);
    int32_t found = 0;
    for (int i = 0; fonts && i < fonts->nfont && !found; i++) {
        FcPattern *font = fonts->fonts[i];
        FcCharSet *covered = nullptr;
        FcChar8 *file = nullptr;
        if (FcPatternGetCharSet(font, FC_CHARSET, 0, &covered) != FcResultMatch ||
            !FcCharSetHasChar(covered, character) ||
            FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch ||
            (int32_t)strlen((const char *)file) >= path_size || IsDecorative(font)) {
            continue;
        }
        int index = 0;
        if (FcPatternGetInteger(font, FC_INDEX, 0, &index) != FcResultMatch) {
            index = 0;
        }
        strcpy(out_path, (const char *)file);
        *out_face_index = index;
        found = 1;
    }
    if (fonts) {
        FcFontSetDestroy(fonts);
    }
    return found;
}

void R_ShutdownFontResolver(void) {
    if (fontconfig_started) {
        fontconfig_started = 0;
        FcFini();
    }
}
