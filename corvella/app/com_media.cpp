// Media path and media compile: the two developer commands that turn a
// folder of "cvl_*.png" pictures into the sources of the internal picture
// table (internal_media.h, internal_media.c and one file per picture).
//
// What must never happen: a half-done compile. Every picture is packed into
// memory first; only when all of them packed are the generated files written,
// each one whole, so a failed run leaves the previous table exactly as it
// was, and a second run leaves each array once. Nothing else in the output
// folder is touched. Every picture name becomes a valid C identifier, and two
// names that would give the same identifier stop the run instead of making a
// table that does not compile.
#include "corvella/app/com_media.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "utilities/im_info.h"
#include "utilities/mem_heap.h"
#include "utilities/mem_temp.h"
#include "utilities/msg.h"
#include "utilities/print.h"
#include "utilities/spin.h"
#include "utilities/stringz.h"
#include "win/win_misc.h"
#include "win/win_mt_file.h"
#include "win/win_mt_sprintf.h"
#include "win/win_mt_variable.h"

#define MEDIA_SETTING "media_path"
#define MEDIA_PATH_UNITS 255
// Symbols and base names come from file names of at most 260 units.
#define MEDIA_NAME_SIZE (MT_MAX_PATH + 1)

// The developer folders that "H" and "H2" stand for: the pictures this build
// tree renders, and a "media" folder beside the running program's documents.
#ifndef CORVELLA_MEDIA_PNG_DIR
#define CORVELLA_MEDIA_PNG_DIR "media/png"
#endif
static const char *const media_folder_h = CORVELLA_MEDIA_PNG_DIR;
static const char *const media_folder_h2 = "media";

/*
==============================================================================
Packing
==============================================================================
*/

// A zero packet may start at `at` when at least 9 bytes remain and the next
// 8 are all 0.
static int ZeroRunStarts(const uint8_t *delta, int64_t at, int64_t total) {
    if (total - at < 9) {
        return 0;
    }
    for (int k = 0; k < 8; k++) {
        if (delta[at + k] != 0) {
            return 0;
        }
    }
    return 1;
}

int32_t Com_MediaPack(const uint8_t *rgba, int32_t pixels, uint8_t *out) {
    int64_t total = 4 * (int64_t)pixels;
    uint8_t *delta = (uint8_t *)Temp_Alloc(__FILE__, __LINE__, total > 0 ? total : 1);
    // Channel blocks R, G, B, A in pixel order, each byte replaced by its
    // difference from the byte before it (one run across all four blocks).
    uint8_t previous = 0;
    for (int64_t k = 0; k < total; k++) {
        uint8_t b = rgba[4 * (k % pixels) + k / pixels];
        delta[k] = (uint8_t)(b - previous);
        previous = b;
    }
    int64_t at = 0, size = 0;
    while (at < total) {
        if (ZeroRunStarts(delta, at, total)) {
            int count = 8;
            at += 8;
            while (at < total && delta[at] == 0 && count < 127) {
                count++;
                at++;
            }
            out[size++] = (uint8_t)(128 + count);
            continue;
        }
        int64_t header = size++;
        int count = 0;
        do {
            out[size++] = delta[at++];
            count++;
        } while (count < 127 && at < total && !ZeroRunStarts(delta, at, total));
        out[header] = (uint8_t)count;
    }
    ASSERT(at == total);
    locked_Free(__FILE__, __LINE__, delta);
    return (int32_t)size;
}

/*
==============================================================================
Generated text
==============================================================================
*/

static void Append(msg_t *msg, const char *text) {
    int32_t n = (int32_t)strlen(text);
    if (!Msg_Reserve(msg, n)) {
        msg->overflow = 1;
        return;
    }
    Msg_WriteData(msg, n, text);
}

static void AppendInt(msg_t *msg, int64_t value) {
    char digits[24];
    int n = 0;
    uint64_t v = value < 0 ? (uint64_t)(-value) : (uint64_t)value;
    do {
        digits[n++] = (char)('0' + v % 10);
        v /= 10;
    } while (v);
    char text[26];
    int m = 0;
    if (value < 0) {
        text[m++] = '-';
    }
    while (n) {
        text[m++] = digits[--n];
    }
    text[m] = 0;
    Append(msg, text);
}

// "unsigned char <symbol>[<size>] = {" and the bytes, twenty to a line.
static void AppendArray(msg_t *msg, const char *symbol, const uint8_t *bytes, int32_t size) {
    Append(msg, "\nunsigned char ");
    Append(msg, symbol);
    Append(msg, "[");
    AppendInt(msg, size);
    Append(msg, "] = {\n");
    for (int32_t i = 0; i < size; i++) {
        if (i % 20 == 0) {
            Append(msg, "\t");
        }
        AppendInt(msg, bytes[i]);
        if (i + 1 < size) {
            Append(msg, ",");
        }
        if (i % 20 == 19 || i + 1 == size) {
            Append(msg, "\n");
        }
    }
    Append(msg, "};\n");
}

static const char *const header_text =
    "\n"
    "#ifndef _INTERNAL_MEDIA_H_\n"
    "#define _INTERNAL_MEDIA_H_\n"
    "\n"
    "// ! ! ! this file is machine generated by MediaCompile_f ! ! !\n"
    "\n"
    "typedef struct {\n"
    "    const char            *filename;\n"
    "    const unsigned char   *data;\n"
    "    const int\t\t\t  size;\n"
    "    const int\t\t\t  width;\n"
    "    const int\t\t\t  height;\n"
    "} internal_media_t;\n"
    "\n"
    "extern internal_media_t internal_media[];\n"
    "\n"
    "#endif\n";

static const char *const table_head_text =
    "\n"
    "#include \"base.h\"\n"
    "#include \"internal_media.h\"\n"
    "\n"
    "// ! ! ! this file is generated ! ! !\n"
    "\n"
    "#define INTERNAL_MEDIA( s ) STR( s ), s, countof( s )\n"
    "\n";

/*
==============================================================================
Names
==============================================================================
*/

// A picture's names, all from its file name (extension included):
// - key: what the image loader looks up: '.' and '@' made '_', lowered;
// - symbol: the C identifier: the key with every other character that an
//   identifier cannot hold made '_' as well;
// - base: the file name cut at its first '@', else its first '.'; all scale
//   variants of a picture share the source file of their base.
struct media_names_t {
    char key[MEDIA_NAME_SIZE];
    char symbol[MEDIA_NAME_SIZE];
    char base[MEDIA_NAME_SIZE];
};

// 0 when the name cannot be written into a C source at all (outside
// printable ASCII, or a quote or backslash inside the string literal).
static int MakeNames(const char16_t *file_name, media_names_t *names) {
    int n = 0;
    int cut = -1;
    for (; file_name[n]; n++) {
        char16_t c = file_name[n];
        if (n + 1 >= MEDIA_NAME_SIZE || c < 0x20 || c > 0x7E || c == u'"' || c == u'\\') {
            return 0;
        }
        char k = (char)c;
        if (k >= 'A' && k <= 'Z') {
            k = (char)(k - 'A' + 'a');
        }
        if (k == '.' || k == '@') {
            k = '_';
        }
        int identifier = (k >= 'a' && k <= 'z') || (k >= '0' && k <= '9') || k == '_';
        names->key[n] = k;
        names->symbol[n] = identifier ? k : '_';
        names->base[n] = (char)c;
        if (cut < 0 && c == u'@') {
            cut = n;
        }
    }
    names->key[n] = 0;
    names->symbol[n] = 0;
    if (cut < 0) {
        for (cut = 0; cut < n && file_name[cut] != u'.'; cut++) {
        }
    }
    names->base[cut] = 0;
    return n > 0;
}

/*
==============================================================================
Compile
==============================================================================
*/

// One generated source file: the arrays of a picture and its variants.
struct media_source_t {
    char base[MEDIA_NAME_SIZE];
    msg_t text;
};

// Everything a run builds before it writes anything.
struct media_run_t {
    media_source_t *sources;
    int32_t source_count;
    char (*symbols)[MEDIA_NAME_SIZE];
    int32_t symbol_count;
    msg_t declarations;
    msg_t entries;
    int64_t png_bytes;
    int64_t raw_bytes;
};

static int CompareNames(const void *a, const void *b) {
    const char16_t *x = *(const char16_t *const *)a;
    const char16_t *y = *(const char16_t *const *)b;
    while (*x && *x == *y) {
        x++;
        y++;
    }
    return (int)*x - (int)*y;
}

static msg_t *SourceOf(media_run_t *run, const char *base) {
    for (int32_t i = 0; i < run->source_count; i++) {
        if (strcmp(run->sources[i].base, base) == 0) {
            return &run->sources[i].text;
        }
    }
    media_source_t *source = &run->sources[run->source_count++];
    strcpy(source->base, base);
    Msg_Init(&source->text, Heap_Default());
    return &source->text;
}

// Packs one picture into the run. 0 stops the whole command.
static int CompilePicture(media_run_t *run, const char16_t *path) {
    const char16_t *file_name = Str_WideFileName(path);
    media_names_t names;
    if (!MakeNames(file_name, &names)) {
        Print_Printfln("Error: Picture name '%ls' cannot be compiled", file_name);
        return 0;
    }
    for (int32_t i = 0; i < run->symbol_count; i++) {
        if (strcmp(run->symbols[i], names.symbol) == 0) {
            Print_Printfln("Error: Picture '%ls' gives the symbol '%s' a second time", file_name, names.symbol);
            return 0;
        }
    }
    int32_t file_size = 0;
    void *file = MT_MapFile(path, &file_size);
    if (!file) {
        Print_Printfln("Error: Couldn't open file '%ls'", file_name);
        return 0;
    }
    int32_t width = 0, height = 0, dpi = 0;
    Spin_Lock(&freeimage_lock);
    im_rgba8_t *pixels = Im_DecodeMemory(file, file_size, file_name, &width, &height, &dpi);
    Spin_Unlock(&freeimage_lock);
    if (!pixels) {
        MT_UnmapFile(file);
        return 0;
    }
    int64_t count = (int64_t)width * height;
    uint8_t *packed = (uint8_t *)Temp_Alloc(__FILE__, __LINE__, 8 * count + 1000);
    const uint8_t *array = packed;
    int32_t size = Com_MediaPack((const uint8_t *)pixels, (int32_t)count, packed);
    if (count <= MEDIA_PACK_MAX_PIXELS) {
        run->raw_bytes += size;
    } else {
        // Large pictures keep their PNG compression instead.
        array = (const uint8_t *)file;
        size = file_size;
        width = height = 0;
        run->png_bytes += size;
    }
    strcpy(run->symbols[run->symbol_count++], names.symbol);
    Append(&run->declarations, "extern unsigned char ");
    Append(&run->declarations, names.symbol);
    Append(&run->declarations, "[");
    AppendInt(&run->declarations, size);
    Append(&run->declarations, "];\n");
    if (strcmp(names.key, names.symbol) == 0) {
        Append(&run->entries, "    { INTERNAL_MEDIA( ");
        Append(&run->entries, names.symbol);
        Append(&run->entries, " ), ");
    } else {
        // The loader looks the picture up by its key, which is not an
        // identifier here: the row names it apart from its array.
        Append(&run->entries, "    { \"");
        Append(&run->entries, names.key);
        Append(&run->entries, "\", ");
        Append(&run->entries, names.symbol);
        Append(&run->entries, ", countof( ");
        Append(&run->entries, names.symbol);
        Append(&run->entries, " ), ");
    }
    AppendInt(&run->entries, width);
    Append(&run->entries, ", ");
    AppendInt(&run->entries, height);
    Append(&run->entries, " },\n");
    AppendArray(SourceOf(run, names.base), names.symbol, array, size);
    MT_UnmapFile(file);
    Mem_Free(pixels);
    locked_Free(__FILE__, __LINE__, packed);
    Print_Printfln("...compiled %ls", file_name);
    return 1;
}

// Writes a generated text whole, with the CR LF line ends of a text file.
static int WriteSource(const char16_t *folder, const char *name, const msg_t *text) {
    char16_t path[MT_MAX_PATH + 1];
    if (MT_SnPrintfWide(path, MT_MAX_PATH + 1, u"%ls/%hs", folder, name) < 0) {
        Print_Printfln("Error: Path of '%s' is too long", name);
        return 0;
    }
    int64_t lines = 0;
    for (int32_t i = 0; i < text->length; i++) {
        lines += text->data[i] == '\n';
    }
    char *bytes = (char *)Mem_Alloc(text->length + lines + 1);
    int64_t n = 0;
    for (int32_t i = 0; i < text->length; i++) {
        if (text->data[i] == '\n') {
            bytes[n++] = '\r';
        }
        bytes[n++] = (char)text->data[i];
    }
    int64_t written = MT_WriteFile(path, n, bytes);
    Mem_Free(bytes);
    if (written != n) {
        Print_Printfln("Error: Couldn't write file '%ls'", path);
        return 0;
    }
    return 1;
}

static int WriteRun(media_run_t *run, const char16_t *output) {
    for (int32_t i = 0; i < run->source_count; i++) {
        char name[MEDIA_NAME_SIZE + 2];
        Str_Printf(name, sizeof(name), "%s.c", run->sources[i].base);
        if (!WriteSource(output, name, &run->sources[i].text)) {
            return 0;
        }
    }
    msg_t text;
    Msg_Init(&text, Heap_Default());
    Append(&text, header_text);
    int ok = WriteSource(output, "internal_media.h", &text);
    text.length = 0;
    Append(&text, table_head_text);
    Msg_Reserve(&text, run->declarations.length);
    Msg_WriteData(&text, run->declarations.length, run->declarations.data);
    Append(&text, "\ninternal_media_t internal_media[] = {\n");
    Msg_Reserve(&text, run->entries.length);
    Msg_WriteData(&text, run->entries.length, run->entries.data);
    Append(&text, "    { NULL, NULL, 0 }\n};\n");
    ok = ok && !text.overflow && WriteSource(output, "internal_media.c", &text);
    Mem_Free(text.data);
    return ok;
}

int Com_MediaCompile(const char16_t *folder, const char16_t *output) {
    char16_t pattern[MT_MAX_PATH + 1];
    if (MT_SnPrintfWide(pattern, MT_MAX_PATH + 1, u"%ls/cvl_*.png", folder) < 0) {
        Print_Printfln("Error: Media path is too long");
        return 0;
    }
    int count = 0;
    char16_t **files = MT_ListFolder(pattern, &count, 0);
    if (!files) {
        Print_Printfln("Error: Couldn't list folder '%ls'", folder);
        return 0;
    }
    // The folder's own order is arbitrary; the generated sources must not be.
    qsort(files, (size_t)count, sizeof(char16_t *), CompareNames);
    media_run_t run = {};
    run.sources = (media_source_t *)Mem_Alloc((int64_t)(count + 1) * sizeof(media_source_t));
    run.symbols = (char(*)[MEDIA_NAME_SIZE])Mem_Alloc((int64_t)(count + 1) * MEDIA_NAME_SIZE);
    Msg_Init(&run.declarations, Heap_Default());
    Msg_Init(&run.entries, Heap_Default());
    int ok = 1;
    for (int i = 0; ok && i < count; i++) {
        ok = CompilePicture(&run, files[i]);
    }
    for (int32_t i = 0; i < run.source_count; i++) {
        ok = ok && !run.sources[i].text.overflow;
    }
    ok = ok && !run.declarations.overflow && !run.entries.overflow;
    if (ok) {
        Print_Printfln("Compiled %i files (%lli png bytes, %lli raw bytes)", count, (long long)run.png_bytes,
                       (long long)run.raw_bytes);
        ok = WriteRun(&run, output);
    }
    for (int32_t i = 0; i < run.source_count; i++) {
        Mem_Free(run.sources[i].text.data);
    }
    Mem_Free(run.declarations.data);
    Mem_Free(run.entries.data);
    Mem_Free(run.symbols);
    Mem_Free(run.sources);
    Mem_Free(files);
    return ok;
}

/*
==============================================================================
Commands
==============================================================================
*/

static void PrintManual(const char *name, const char *description, const char *synopsis) {
    Print_Printfln("NAME");
    Print_Printfln(description, name);
    Print_Printfln("SYNOPSIS");
    Print_Printfln(synopsis, name);
}

void MediaPath_f(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv)) {
        PrintManual(argv[0], "    %s -- Set the current media path (only for development)", "    %s <path>");
        Print_Printfln("EXAMPLE");
        Print_Printfln("    %s H    (H: the pictures this build renders; H2: the folder 'media' here)", argv[0]);
        return;
    }
    if (argc < 2 || !argv[1][0]) {
        const char *path = MT_GetVariableString(MEDIA_SETTING, nullptr);
        Print_Printfln("%s", path ? path : "(not set)");
        return;
    }
    const char *path = argv[1];
    if (strcasecmp(path, "H") == 0) {
        path = media_folder_h;
    } else if (strcasecmp(path, "H2") == 0) {
        path = media_folder_h2;
    }
    // The 8-bit path is kept byte for byte; a longer one than the setting
    // holds is refused rather than cut into another folder's name.
    char16_t value[MEDIA_PATH_UNITS + 1];
    int n = 0;
    for (; path[n]; n++) {
        if (n >= MEDIA_PATH_UNITS) {
            Print_Printfln("Error: Media path is too long");
            return;
        }
        value[n] = (unsigned char)path[n];
    }
    value[n] = 0;
    Spin_Lock(&settings_lock);
    MT_SetVariable(MEDIA_SETTING, value);
    Spin_Unlock(&settings_lock);
}

void MediaCompile_f(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv)) {
        PrintManual(argv[0], "    %s -- Compile internal versions of the media folder", "    %s");
        return;
    }
    const char *path = MT_GetVariableString(MEDIA_SETTING, nullptr);
    char16_t folder[MT_MAX_PATH + 1];
    if (!path || !path[0]) {
        Print_Printfln("Error: No media path set (use mediaPath command)");
        return;
    }
    // The setting holds the path's own bytes, which are UTF-8 on this system.
    if (Str_Utf8ToWide(folder, path, MT_MAX_PATH + 1) < 0) {
        Print_Printfln("Error: Media path is too long");
        return;
    }
    Com_MediaCompile(folder, u".");
}

const cmd_def_t com_media_commands[] = {
    {"mediaPath", MediaPath_f},
    {"mediaCompile", MediaCompile_f},
    {nullptr, nullptr},
};
