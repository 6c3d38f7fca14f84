// The palette file of the swatches page: "swatches.json" in the Color folder
// (an older "swatches.xsw" beside it is read and replaced).
//
// What must never happen: a file this page cannot fully read is overwritten
// or removed. Every way a file can be unreadable, cut short or not a palette
// leaves the page failed, and a failed page writes nothing. The writer builds
// the whole file in memory and puts it in place in one step, so a crash or a
// full disk mid-write leaves the previous palette as it was. The old file is
// removed only after its swatches stand in the new one: until then it is the
// only copy of the user's palette.
//
// Whatever sits under the palette's name is outside input. A link is read
// and written through, never replaced by a file of its own; anything but a
// regular file at its end (a FIFO, a device, a folder, a loop of links) is
// neither read nor replaced; and a file too large to show is refused with
// a word instead of being parsed for minutes and then lost.
#include <cjson/cJSON.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "corvella/panels/p_color_pages.h"
#include "corvella/panels/p_local.h"
#include "utilities/color.h"
#include "utilities/mem_heap.h"
#include "utilities/print.h"
#include "utilities/stringz.h"
#include "utilities/mt_file.h"
#include "utilities/mt_path.h"
#include "win/win_misc.h"

static int64_t TimeNow(void) { return (int64_t)time(nullptr); }

int64_t (*ui_swatch_time)(void) = TimeNow;

// The palette a first start offers: three rows of five hues from light to
// dark, then black, two greys and white.
static void AddDefaultPalette(swatch_page_t *record) {
    static const float lightness[3] = {0.7f, 0.5f, 0.3f};
    static const float hues[5] = {0, 60, 120, 216, 288};
    for (float l : lightness) {
        for (float h : hues) {
            float hsl[3] = {h, 0.5f, l};
            UI_AddSwatch(record, 0, hsl);
        }
    }
    static const float greys[4] = {0, 0.333f, 0.666f, 1};
    for (float l : greys) {
        float hsl[3] = {0, 0, l};
        UI_AddSwatch(record, 0, hsl);
    }
}

static void NameMember(swatch_page_t *record, const char *name, size_t length) {
    size_t n = 0;
    for (; n < length && n + 1 < sizeof(record->error_member) / sizeof(record->error_member[0]); n++) {
        record->error_member[n] = (char16_t)(uint8_t)name[n];
    }
    record->error_member[n] = 0;
}

// Where a text that is not JSON stops being JSON: the line, and the member
// whose value it stopped in (the name before the colon ahead of that point,
// when nothing on the way back closes or separates a value).
static void PlaceParseError(swatch_page_t *record, const char *text, const char *stop) {
    record->error_line = 1;
    for (const char *c = text; c < stop; c++) {
        record->error_line += *c == '\n';
    }
    const char *c = stop;
    while (c > text && c[-1] != ':') {
        if (strchr(",{}[]\n", c[-1])) {
            return;
        }
        c--;
    }
    if (c == text) {
        return;
    }
    c--;
    while (c > text && (c[-1] == ' ' || c[-1] == '\t' || c[-1] == '\r' || c[-1] == '\n')) {
        c--;
    }
    if (c == text || c[-1] != '"') {
        return;
    }
    const char *end = c - 1, *start = end;
    while (start > text && start[-1] != '"' && start[-1] != '\n') {
        start--;
    }
    if (start > text && start[-1] == '"') {
        NameMember(record, start, (size_t)(end - start));
    }
}

// Parses the palette text; 0 with the reason printed when it is not one.
static int32_t ParsePalette(swatch_page_t *record, const char *text, const char16_t *path) {
    const char *stop = nullptr;
    cJSON *root = cJSON_ParseWithOpts(text, &stop, 0);
    if (!root) {
        // Said with the line and the member, so the file can be mended by hand.
        PlaceParseError(record, text, stop && stop >= text ? stop : text);
        if (record->error_member[0]) {
            Print_Printfln("Error: Couldn't parse \"%ls\": line %i, the value of \"%ls\"", path, record->error_line,
                           record->error_member);
        } else {
            Print_Printfln("Error: Couldn't parse \"%ls\": line %i", path, record->error_line);
        }
        return 0;
    }
    int32_t ok = 0;
    // Keys are found without regard to case.
    cJSON *object = cJSON_GetObjectItem(root, "object");
    cJSON *data = cJSON_GetObjectItem(root, "data");
    cJSON *created = cJSON_GetObjectItem(root, "created");
    if (!object) {
        Print_Printfln("Error parsing %ls: Couldn't find \"object\" item", path);
        NameMember(record, "object", 6);
    } else if (!cJSON_IsString(object) || strcasecmp(object->valuestring, "swatches") != 0) {
        Print_Printfln("Error parsing %ls: Expected \"swatches\" got \"%hs\"", path,
                       cJSON_IsString(object) ? object->valuestring : "");
        NameMember(record, "object", 6);
    } else if (!cJSON_IsArray(data)) {
        // A "data" that is not a list holds no palette we could write back.
        Print_Printfln("Error parsing %ls: Couldn't find \"data\" item", path);
        NameMember(record, "data", 4);
    } else {
        if (cJSON_IsString(created)) {
            record->created = strtoll(created->valuestring, nullptr, 10);
        }
        ok = 1;
        int32_t i = 0;
        for (cJSON *item = data->child; item; item = item->next, i++) {
            // Asked to end: a palette read in part is never shown, nor
            // written back over the whole one.
            if (Win_IsEnding()) {
                ok = 0;
                break;
            }
            cJSON *hex = cJSON_GetObjectItem(item, "hex");
            if (!cJSON_IsString(hex)) {
                Print_Printfln("Error parsing %ls: Couldn't find \"hex\" in item %i", path, i);
                NameMember(record, "hex", 3);
                ok = 0;
                break;
            }
            float rgb[3], hsl[3];
            Color_ParseHex(rgb, hex->valuestring);
            UI_AddSwatch(record, 0, Color_RgbToHsl(hsl, rgb));
        }
    }
    cJSON_Delete(root);
    return ok;
}

// What lies under a palette name: nothing, a regular file (at the end of
// any links), or something that cannot be read as one.
enum { PALETTE_MISSING, PALETTE_FILE, PALETTE_UNREADABLE, PALETTE_TOO_LARGE };

static int32_t LookAt(const char *system_path, struct stat *st) {
    struct stat link;
    if (lstat(system_path, &link) != 0) {
        return errno == ENOENT ? PALETTE_MISSING : PALETTE_UNREADABLE;
    }
    // A link that leads nowhere or round in a circle is not a missing
    // palette: something of the user's stands there.
    if (stat(system_path, st) != 0 || !S_ISREG(st->st_mode)) {
        return PALETTE_UNREADABLE;
    }
    return st->st_size > SWATCHES_FILE_LIMIT ? PALETTE_TOO_LARGE : PALETTE_FILE;
}

// Reads a palette file whole; PALETTE_* with the text (to free) for
// PALETTE_FILE.
static int32_t ReadPaletteFile(const char16_t *path, char **out_text) {
    *out_text = nullptr;
    char system_path[4096];
    struct stat st;
    if (!MT_PathToSystem(system_path, sizeof(system_path), path)) {
        return PALETTE_UNREADABLE;
    }
    int32_t kind = LookAt(system_path, &st);
    if (kind != PALETTE_FILE) {
        return kind;
    }
    // Checked again on what was opened: the name may have changed hands.
    int fd = open(system_path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return PALETTE_UNREADABLE;
    }
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return PALETTE_UNREADABLE;
    }
    if (st.st_size > SWATCHES_FILE_LIMIT) {
        close(fd);
        return PALETTE_TOO_LARGE;
    }
    size_t size = (size_t)st.st_size;
    char *text = (char *)Mem_TryAlloc((int64_t)size + 1);
    size_t got = text ? MT_ReadFull(fd, text, size) : 0;
    close(fd);
    if (!text || got != size) {
        Mem_Free(text);
        return PALETTE_UNREADABLE;
    }
    text[got] = 0;
    *out_text = text;
    return PALETTE_FILE;
}

int32_t UI_ReadSwatches(swatch_page_t *record) {
    record->created = ui_swatch_time();
    record->failure = SWATCHES_PARSE_FAILED;
    char16_t path[MT_PATH_SIZE];
    if (!MT_GetPathEx(PATH_COLOR, u"swatches.json", path)) {
        Print_Printfln("Error: Couldn't find the Color folder");
        return 0;
    }
    char *text = nullptr;
    int32_t kind = ReadPaletteFile(path, &text);
    if (kind == PALETTE_MISSING) {
        char16_t old_path[MT_PATH_SIZE];
        if (MT_GetPathEx(PATH_COLOR, u"swatches.xsw", old_path)) {
            kind = ReadPaletteFile(old_path, &text);
            if (kind != PALETTE_MISSING) {
                // The old name is given up once the palette is written back
                // under the new one, when the page closes.
                record->changed = 1;
                record->from_old_file = 1;
                Str_WideCopy(path, old_path, MT_PATH_SIZE);
            }
        }
    }
    if (kind == PALETTE_MISSING) {
        AddDefaultPalette(record);
        return 1;
    }
    if (kind == PALETTE_UNREADABLE) {
        Print_Printfln("Error: Couldn't read \"%ls\"", path);
        record->failure = SWATCHES_READ_FAILED;
        return 0;
    }
    if (kind == PALETTE_TOO_LARGE) {
        Print_Printfln("Error: \"%ls\" is larger than %i bytes", path, SWATCHES_FILE_LIMIT);
        record->failure = SWATCHES_TOO_LARGE;
        return 0;
    }
    int32_t ok = ParsePalette(record, text, path);
    Mem_Free(text);
    return ok;
}

// ---- writing ----------------------------------------------------------------------------------

struct text_buffer_t {
    char *data;
    int64_t length;
    int64_t capacity;
};

static void Append(text_buffer_t *buffer, const char *text) {
    int64_t n = (int64_t)strlen(text);
    if (buffer->length + n + 1 > buffer->capacity) {
        int64_t capacity = (buffer->length + n + 1) * 2;
        char *grown = (char *)Mem_Alloc(capacity);
        if (buffer->data) {
            memcpy(grown, buffer->data, (size_t)buffer->length);
            Mem_Free(buffer->data);
        }
        buffer->data = grown;
        buffer->capacity = capacity;
    }
    memcpy(buffer->data + buffer->length, text, (size_t)n + 1);
    buffer->length += n;
}

// One line of the file: its text and the CR LF that ends every line.
static void Line(text_buffer_t *buffer, const char *text) {
    Append(buffer, text);
    Append(buffer, "\r\n");
}

// The old palette file, once the new one holds its swatches.
static void RemoveOldFile(void) {
    char16_t old_path[MT_PATH_SIZE];
    char system_path[4096];
    if (MT_GetPathEx(PATH_COLOR, u"swatches.xsw", old_path) &&
        MT_PathToSystem(system_path, sizeof(system_path), old_path)) {
        remove(system_path);
    }
}

// Where the palette is written: the name itself, or the file at the end of
// its links, so that a link stays a link. 0 when what stands there now is
// not a regular file (nor nothing), or the file it leads to cannot be named.
static int WhereToWrite(const char16_t *path, char16_t out[MT_PATH_SIZE]) {
    char system_path[4096];
    struct stat st;
    if (!MT_PathToSystem(system_path, sizeof(system_path), path)) {
        return 0;
    }
    int32_t kind = LookAt(system_path, &st);
    if (kind == PALETTE_MISSING) {
        Str_WideCopy(out, path, MT_PATH_SIZE);
        return 1;
    }
    if (kind != PALETTE_FILE) {
        return 0;
    }
    struct stat link;
    if (lstat(system_path, &link) == 0 && !S_ISLNK(link.st_mode)) {
        Str_WideCopy(out, path, MT_PATH_SIZE);
        return 1;
    }
    char target[PATH_MAX];
    return realpath(system_path, target) != nullptr && Str_Utf8ToWide(out, target, MT_PATH_SIZE) >= 0;
}

int32_t UI_WriteSwatches(swatch_page_t *record) {
    char16_t name[MT_PATH_SIZE], path[MT_PATH_SIZE];
    if (!MT_GetPathEx(PATH_COLOR, u"swatches.json", name)) {
        Print_Printfln("Error: Couldn't find the Color folder");
        return 0;
    }
    MT_CreateFolders();
    if (!WhereToWrite(name, path)) {
        Print_Printfln("Error: Couldn't open file \"%ls\"", name);
        return 0;
    }
    text_buffer_t buffer = {};
    char line[128];
    Line(&buffer, "{");
    Line(&buffer, "\t\"object\" : \"swatches\",");
    snprintf(line, sizeof(line), "\t\"created\" : \"%lld\",", (long long)record->created);
    Line(&buffer, line);
    snprintf(line, sizeof(line), "\t\"modified\" : \"%lld\",", (long long)ui_swatch_time());
    Line(&buffer, line);
    Line(&buffer, "\t\"data\" : [");
    int32_t count = UI_SwatchesInOrder(record, nullptr, 0);
    swatch_t **order = (swatch_t **)Mem_Alloc((int64_t)(count > 0 ? count : 1) * (int64_t)sizeof(swatch_t *));
    UI_SwatchesInOrder(record, order, count);
    for (int32_t i = 0; i < count; i++) {
        float rgb[3];
        const float *hsl = order[i]->colour;
        // "#" and two upper-case digits per channel, halves rounded up.
        const char16_t *hex = Color_ToHexText("#", Color_HslToRgb(rgb, hsl[0], hsl[1], hsl[2]));
        char narrow[8] = {};
        for (int k = 0; k < 7 && hex[k]; k++) {
            narrow[k] = (char)hex[k];
        }
        snprintf(line, sizeof(line), "\t\t{ \"hex\" : \"%s\" }%s", narrow, i + 1 < count ? "," : "");
        Line(&buffer, line);
    }
    Mem_Free(order);
    Line(&buffer, "\t]");
    Line(&buffer, "}");
    int32_t written = MT_ReplaceFile(path, buffer.length, buffer.data);
    if (!written) {
        Print_Printfln("Error: Couldn't open file \"%ls\"", path);
    } else if (record->from_old_file) {
        RemoveOldFile();
        record->from_old_file = 0;
    }
    Mem_Free(buffer.data);
    return written;
}
