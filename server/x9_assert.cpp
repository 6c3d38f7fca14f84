// Consistency checks of a stored document: decoded reads of blobs and the
// head's list of ids against the blobs present.
#include "server/x9_assert.h"

#include <stdlib.h>
#include <string.h>

#include "server/x9_compress.h"
#include "server/x9_daemon.h"
#include "utilities/mem_heap.h"
#include "utilities/print.h"

int64_t X9_ReadDecoded(const se_engine_t *engine, void *handle, int32_t id, uint8_t **out_bytes, int line) {
    *out_bytes = nullptr;
    int32_t size = 0;
    void *stored = nullptr;
    int err = engine->read(handle, id, &size, &stored);
    if (err != 0) {
        return err;
    }
    int32_t raw = -1;
    if (size >= 5) {
        memcpy(&raw, (const uint8_t *)stored + 1, 4);
    }
    if (raw < 0 || raw > X9_MAX_RAW_SIZE) {
        engine->free(handle, stored);
        return ERR_FILE_IS_CORRUPT;
    }
    uint8_t *bytes = (uint8_t *)Heap_LockedMalloc(nullptr, "x9_assert", line, raw);
    int64_t n = X9_Decompress(bytes, stored, size);
    engine->free(handle, stored);
    if (n != raw) {
        Heap_LockedFree(bytes);
        return ERR_FILE_IS_CORRUPT;
    }
    *out_bytes = bytes;
    return raw;
}

enum { MAX_HEAD_ID = 1 << 24 };
// A tile's side and the head of its piece, as the engine writes them; the
// bytes of a piece read to learn its shape (a tile's head, a text's first
// word).
enum { X9_TILE_SIZE = 128, X9_NODE_HEADER_SIZE = 57, X9_SHAPE_BYTES = X9_NODE_HEADER_SIZE };

// A head naming an id beyond any real document is damaged: 0.
static int MarkUsed(uint8_t **used, int64_t *map_size, int64_t id) {
    if (id < 0 || id >= MAX_HEAD_ID) {
        return 0;
    }
    if (id >= *map_size) {
        int64_t grown = *map_size;
        while (grown <= id) {
            grown <<= 1;
        }
        *used = (uint8_t *)Heap_LockedRealloc(nullptr, __FILE__, __LINE__, *used, grown);
        memset(*used + *map_size, 0, (size_t)(grown - *map_size));
        *map_size = grown;
    }
    (*used)[id] = 1;
    return 1;
}

// The blob lines of a head ("T <id> ..." with words of plain characters) are
// read here without the tokenizer, which copied every word of every line: at
// each commit the head holds a line per blob. A line this cannot read the
// same way the tokenizer does is left to the tokenizer. Returns the id and
// moves the position to the line's end, or returns -1 and moves nothing.
static int64_t FastBlobLine(msg_t *head) {
    const uint8_t *text = head->data;
    int32_t p = head->readpos;
    while (text[p] == ' ' || text[p] == '\t' || text[p] == '\r' || text[p] == '\n') {
        p++;
    }
    if (text[p] != 'T' || (text[p + 1] != ' ' && text[p + 1] != '\t')) {
        return -1;
    }
    p += 2;
    while (text[p] == ' ' || text[p] == '\t' || text[p] == '\r') {
        p++;
    }
    int64_t id = 0;
    int digits = 0;
    while (text[p] >= '0' && text[p] <= '9') {
        id = id * 10 + (text[p] - '0');
        p++;
        if (++digits > 9) {
            return -1;
        }
    }
    if (digits == 0) {
        return -1;
    }
    // The rest of the line: only words and blanks, nothing that quotes,
    // comments or opens a block, and no other control character.
    for (;; p++) {
        uint8_t c = text[p];
        if (c == '\n' || c == 0) {
            break;
        }
        if (c == '"' || c == '/' || c == '{' || c == '}' || (c < 32 && c != '\t' && c != '\r')) {
            return -1;
        }
    }
    head->readpos = p;
    return id;
}

int X9_ReadHeadIds(msg_t *head, x9_head_ids_t *out) {
    memset(out, 0, sizeof(*out));
    // The token readers need the text to end with its terminator.
    if (!Msg_IsTerminated(head)) {
        return 0;
    }
    if (Msg_ExpectToken(head, "head") || Msg_ExpectToken(head, "version")) {
        return 0;
    }
    const char *number = Msg_ReadToken(head, 1);
    char *end;
    long version = strtol(number, &end, 10);
    if (end == number || *end || version < 10 || version > 20 || Msg_ExpectToken(head, "{")) {
        return 0;
    }
    int64_t map_size = 256;
    uint8_t *used = (uint8_t *)Heap_LockedMalloc(nullptr, __FILE__, __LINE__, map_size);
    memset(used, 0, (size_t)map_size);
    int ok = 1;
    for (;;) {
        int64_t fast = FastBlobLine(head);
        if (fast >= 0) {
            if (!MarkUsed(&used, &map_size, fast)) {
                ok = 0;
                break;
            }
            continue;
        }
        const char *token = Msg_ExpectToken(head, "}");
        if (token == nullptr || !token[0]) {
            break;
        }
        if (strcmp(token, "T") == 0) {
            const char *digits = Msg_ReadToken(head, 0);
            if (digits[0] < '0' || digits[0] > '9') {
                ok = 0;
                break;
            }
            if (!MarkUsed(&used, &map_size, strtol(digits, nullptr, 10))) {
                ok = 0;
                break;
            }
            Msg_SkipLine(head);
        } else if (strcmp(token, "{") == 0) {
            Msg_SkipBlock(head);
        } else {
            Msg_SkipLine(head);
        }
    }
    if (!ok) {
        Heap_LockedFree(used);
        return 0;
    }
    out->used = used;
    out->size = map_size;
    out->ok = 1;
    return 1;
}

int X9_CheckHeadIds(const se_engine_t *engine, void *handle, const x9_head_ids_t *ids) {
    if (!ids->ok) {
        return 0;
    }
    for (int64_t id = 0; id < ids->size; id++) {
        if (!ids->used[id] && engine->in_use(handle, (int32_t)id)) {
            return 0;
        }
    }
    return 1;
}

void X9_FreeHeadIds(x9_head_ids_t *ids) {
    if (ids->used) {
        Heap_LockedFree(ids->used);
    }
    memset(ids, 0, sizeof(*ids));
}

int X9_AssertFile(const se_engine_t *engine, void *handle, msg_t *head) {
    x9_head_ids_t ids;
    X9_ReadHeadIds(head, &ids);
    int ok = X9_CheckHeadIds(engine, handle, &ids);
    X9_FreeHeadIds(&ids);
    return ok;
}

/*
==============================================================================
Pieces against their places
==============================================================================
*/

static int IsBlank(uint8_t c) { return c == ' ' || c == '\t' || c == '\r'; }

// The next word of the line at *p (which stays on the line), or an empty one.
static int32_t NextWord(const uint8_t *text, int64_t n, int64_t *p, const uint8_t **out_word) {
    while (*p < n && IsBlank(text[*p])) {
        (*p)++;
    }
    *out_word = text + *p;
    int32_t length = 0;
    while (*p < n && text[*p] != '\n' && text[*p] != 0 && !IsBlank(text[*p])) {
        (*p)++;
        length++;
    }
    return length;
}

// A plain decimal number of at most nine digits, optionally negative; 0
// when the word is none.
static int WordNumber(const uint8_t *word, int32_t length, int64_t *out) {
    int negative = length > 0 && word[0] == '-';
    int64_t value = 0;
    if (length - negative < 1 || length - negative > 9) {
        return 0;
    }
    for (int32_t i = negative; i < length; i++) {
        if (word[i] < '0' || word[i] > '9') {
            return 0;
        }
        value = value * 10 + (word[i] - '0');
    }
    *out = negative ? -value : value;
    return 1;
}

static int WordIs(const uint8_t *word, int32_t length, const char *what) {
    return length == (int32_t)strlen(what) && memcmp(word, what, (size_t)length) == 0;
}

static void Place(x9_places_t *places, int64_t id, int kind, const int64_t box[4]) {
    if (id >= places->count) {
        int64_t grown = places->count > 0 ? places->count : 256;
        while (grown <= id) {
            grown <<= 1;
        }
        places->kind = (uint8_t *)Heap_LockedRealloc(nullptr, __FILE__, __LINE__, places->kind, grown);
        places->box = (uint8_t(*)[4])Heap_LockedRealloc(nullptr, __FILE__, __LINE__, places->box, 4 * grown);
        memset(places->kind + places->count, X9_PLACE_NONE, (size_t)(grown - places->count));
        places->count = grown;
    }
    places->kind[id] = (uint8_t)kind;
    for (int i = 0; i < 4; i++) {
        places->box[id][i] = box != nullptr ? (uint8_t)box[i] : 0;
    }
}

// One "T" line: id, reference count, the type letter and, for a tile, its
// layer, its children ("N" only) and its content box.
static void ReadPlaceLine(const uint8_t *text, int64_t n, int64_t *p, x9_places_t *places) {
    const uint8_t *word;
    int32_t length = NextWord(text, n, p, &word);
    int64_t id, count;
    if (!WordNumber(word, length, &id) || id < 0 || id >= MAX_HEAD_ID) {
        return;
    }
    length = NextWord(text, n, p, &word);
    if (!WordNumber(word, length, &count)) {
        return;
    }
    const uint8_t *letter;
    int32_t letters = NextWord(text, n, p, &letter);
    if (WordIs(letter, letters, "H")) {
        Place(places, id, X9_PLACE_HEAD, nullptr);
    } else if (WordIs(letter, letters, "S")) {
        Place(places, id, X9_PLACE_SNAP, nullptr);
    } else if (WordIs(letter, letters, "P")) {
        Place(places, id, X9_PLACE_PIC, nullptr);
    } else if (WordIs(letter, letters, "N") || WordIs(letter, letters, "L") || WordIs(letter, letters, "NL")) {
        int values = WordIs(letter, letters, "N") ? 9 : 5;  // the layer, the children, the box
        int64_t v[9];
        for (int i = 0; i < values; i++) {
            length = NextWord(text, n, p, &word);
            if (!WordNumber(word, length, &v[i])) {
                return;
            }
        }
        const int64_t *box = v + values - 4;
        for (int i = 0; i < 4; i++) {
            if (box[i] < 0 || box[i] > X9_TILE_SIZE) {
                return;
            }
        }
        Place(places, id, X9_PLACE_NODE, box);
    }
}

void X9_ReadHeadPlaces(const uint8_t *text, int64_t n, x9_places_t *out) {
    memset(out, 0, sizeof(*out));
    for (int64_t p = 0; p < n && text[p] != 0;) {
        const uint8_t *word;
        int32_t length = NextWord(text, n, &p, &word);
        if (length == 1 && (word[0] == 'T' || word[0] == 't')) {
            ReadPlaceLine(text, n, &p, out);
        }
        while (p < n && text[p] != '\n' && text[p] != 0) {
            p++;
        }
        if (p < n && text[p] == '\n') {
            p++;
        }
    }
}

void X9_FreeHeadPlaces(x9_places_t *places) {
    Heap_LockedFree(places->kind);
    Heap_LockedFree(places->box);
    memset(places, 0, sizeof(*places));
}

static int32_t ReadLittle32(const uint8_t *p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return (int32_t)v;
}

// A tile's piece: the head the engine's reader checks first, and as many
// bytes as its box says; the same limits as that reader.
static uint64_t NodeShape(const uint8_t *raw, int32_t raw_size) {
    int coding = raw[2], channels = raw[4];
    if (raw[1] != 1 || raw[3] != 8 ||
        !((coding == 1 && channels == 4) || (coding == 0 && (channels == 4 || channels == 1)))) {
        return 0;
    }
    int64_t x0 = ReadLittle32(raw + 5), y0 = ReadLittle32(raw + 9);
    int64_t width = ReadLittle32(raw + 13), height = ReadLittle32(raw + 17);
    if (width < 1 || width > X9_TILE_SIZE || height < 1 || height > X9_TILE_SIZE || x0 < 0 || y0 < 0 ||
        x0 + width > X9_TILE_SIZE || y0 + height > X9_TILE_SIZE) {
        return 0;
    }
    const uint8_t *clear = raw + 21;
    if (clear[0] > clear[3] || clear[1] > clear[3] || clear[2] > clear[3]) {
        return 0;
    }
    if ((int64_t)raw_size != X9_NODE_HEADER_SIZE + channels * width * height) {
        return 0;
    }
    return X9_PLACE_NODE | (uint64_t)x0 << 8 | (uint64_t)y0 << 16 | (uint64_t)(x0 + width) << 24 |
           (uint64_t)(y0 + height) << 32;
}

uint64_t X9_RawShape(const uint8_t *raw, int32_t have, int32_t raw_size) {
    if (have >= X9_NODE_HEADER_SIZE && raw[0] == 'N') {
        return NodeShape(raw, raw_size);
    }
    // A text blob: its first word, after any blanks, says which.
    int32_t p = 0;
    while (p < have && (IsBlank(raw[p]) || raw[p] == '\n')) {
        p++;
    }
    int32_t end = p;
    while (end < have && raw[end] != 0 && raw[end] != '\n' && !IsBlank(raw[end])) {
        end++;
    }
    // The word must end inside what was read, or the blob holds only it.
    if (end == have && have < raw_size) {
        return 0;
    }
    if (WordIs(raw + p, end - p, "head")) {
        return X9_PLACE_HEAD;
    }
    if (WordIs(raw + p, end - p, "snap")) {
        return X9_PLACE_SNAP;
    }
    return 0;
}

uint64_t X9_PieceShape(const void *stored, int32_t size) {
    uint8_t head[X9_SHAPE_BYTES];
    int32_t raw_size = X9_RawSize(stored, size);
    int32_t have = raw_size < 0 ? -1 : X9_DecompressHead(head, (int32_t)sizeof(head), stored, size);
    return have < 0 ? 0 : X9_RawShape(head, have, raw_size);
}

int X9_PieceFits(const x9_places_t *places, int32_t id, uint64_t shape) {
    int kind = id >= 0 && id < places->count ? (int)places->kind[id] : (int)X9_PLACE_NONE;
    // What the head lists nowhere goes at the next commit, and no blob is
    // ever read for a picture's line.
    if (kind == X9_PLACE_NONE || kind == X9_PLACE_PIC) {
        return 1;
    }
    if ((int)(shape & 0xFF) != kind) {
        return 0;
    }
    if (kind != X9_PLACE_NODE) {
        return 1;
    }
    // The content box the head gives it; an empty one holds the 1 x 1 tile
    // an empty node is written as.
    const uint8_t *box = places->box[id];
    uint8_t x0 = (uint8_t)(shape >> 8), y0 = (uint8_t)(shape >> 16), x1 = (uint8_t)(shape >> 24),
            y1 = (uint8_t)(shape >> 32);
    if (box[0] >= box[2] || box[1] >= box[3]) {
        return box[0] == X9_TILE_SIZE && box[1] == X9_TILE_SIZE && box[2] == 0 && box[3] == 0 && x0 == 0 && y0 == 0 &&
               x1 == 1 && y1 == 1;
    }
    return x0 == box[0] && y0 == box[1] && x1 == box[2] && y1 == box[3];
}
