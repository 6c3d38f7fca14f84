// Consistency checks of a stored document: decoded reads of blobs and the
// head's list of ids against the blobs present.
#include "server/storage/x9_assert.h"

#include <stdlib.h>
#include <string.h>

#include "server/format/sv_format.h"
#include "server/storage/x9_compress.h"
#include "server/storage/x9_daemon.h"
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

// The bytes of a piece read to learn its shape: a tile's head, a text's
// first word.
enum { X9_SHAPE_BYTES = SV_NODE_HEADER };

static void MarkUsed(uint8_t **used, int64_t *map_size, int64_t id) {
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
}

// The ids are read by the engine's own reader of the head: a blob whose
// line the engine takes is one this keeps, and a head the engine could not
// read names nothing here.
int X9_ReadHeadIds(msg_t *head, x9_head_ids_t *out) {
    memset(out, 0, sizeof(*out));
    sv_head_reader_t reader;
    if (!SV_HeadBegin(&reader, head)) {
        return 0;
    }
    int64_t map_size = 256;
    uint8_t *used = (uint8_t *)Heap_LockedMalloc(nullptr, __FILE__, __LINE__, map_size);
    memset(used, 0, (size_t)map_size);
    int kind;
    while ((kind = SV_HeadNext(&reader)) != SV_HEAD_END && kind != SV_HEAD_FAILED) {
        if (kind == SV_HEAD_LINE) {
            MarkUsed(&used, &map_size, reader.line.id);
        }
    }
    if (kind == SV_HEAD_FAILED) {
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

static int WordIs(const uint8_t *word, int32_t length, const char *what) {
    return length == (int32_t)strlen(what) && memcmp(word, what, (size_t)length) == 0;
}

static void Place(x9_places_t *places, int64_t id, int kind, const uint8_t box[4]) {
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
        places->box[id][i] = box != nullptr ? box[i] : 0;
    }
}

void X9_ReadHeadPlaces(const uint8_t *text, int64_t n, x9_places_t *out) {
    memset(out, 0, sizeof(*out));
    if (n < 1 || n > INT32_MAX) {
        return;
    }
    msg_t head;
    memset(&head, 0, sizeof(head));
    head.data = const_cast<uint8_t *>(text);
    head.length = (int32_t)n;
    head.capacity = (int32_t)n;
    sv_head_reader_t reader;
    if (!SV_HeadBegin(&reader, &head)) {
        return;
    }
    int kind;
    while ((kind = SV_HeadNext(&reader)) != SV_HEAD_END && kind != SV_HEAD_FAILED) {
        const sv_table_line_t *line = &reader.line;
        if (kind != SV_HEAD_LINE) {
            continue;
        }
        int place = line->type == BLOB_HEAD   ? X9_PLACE_HEAD
                    : line->type == BLOB_SNAP ? X9_PLACE_SNAP
                    : line->type == BLOB_NODE ? X9_PLACE_NODE
                                              : X9_PLACE_PIC;
        Place(out, line->id, place, line->type == BLOB_NODE ? line->box : nullptr);
    }
    // A head the engine cannot read opens no document: no piece has a place.
    if (kind == SV_HEAD_FAILED) {
        X9_FreeHeadPlaces(out);
    }
}

void X9_FreeHeadPlaces(x9_places_t *places) {
    Heap_LockedFree(places->kind);
    Heap_LockedFree(places->box);
    memset(places, 0, sizeof(*places));
}

// A tile's piece: the head the engine's reader takes, and as many bytes as
// its box says.
static uint64_t NodeShape(const uint8_t *raw, int32_t have, int32_t raw_size) {
    sv_tile_head_t h;
    if (!SV_ReadTileHead(raw, have, &h, nullptr, 0) || !SV_TileCodingKnown(&h) || raw_size != SV_TileBytes(&h)) {
        return 0;
    }
    return X9_PLACE_NODE | (uint64_t)h.x0 << 8 | (uint64_t)h.y0 << 16 | (uint64_t)(h.x0 + h.width) << 24 |
           (uint64_t)(h.y0 + h.height) << 32;
}

uint64_t X9_RawShape(const uint8_t *raw, int32_t have, int32_t raw_size) {
    if (have >= SV_NODE_HEADER && raw[0] == 'N') {
        return NodeShape(raw, have, raw_size);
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
    // The content box the head gives it.
    return SV_TileFitsItsBox(places->box[id], (uint8_t)(shape >> 8), (uint8_t)(shape >> 16), (uint8_t)(shape >> 24),
                             (uint8_t)(shape >> 32));
}
