// The document's format as both sides of the storage protocol read it: the
// kinds of blob, the limits a stored id and layer keep to, the head's text
// with its one reader, and a tile's head. The engine builds the document
// from what these read; the storage thread keeps every blob a head lists
// and checks each piece against the place the head gives it. Nothing here
// touches the engine's state or the storage's: both stand on this.
#pragma once

#include <stdint.h>

#include "utilities/msg.h"

// The kinds of blob a head lists.
#define BLOB_NULL 0
#define BLOB_HEAD 1
#define BLOB_SNAP 2
#define BLOB_NODE 3
#define BLOB_PIC 4

// The largest blob id a document holds: an id beyond it is damage, so that
// neither the engine's table, which grows by half, nor the storage's makes
// a damaged id allocate gigabytes.
#define SV_MAX_BLOB_ID ((1 << 24) - 1)

// The one layer limit of the engine: layer ids and groups run from 1 to 255.
#define SV_MAX_LAYERS 255

// Atlas tiles are square, of this many pixels a side.
#define SV_TILE_SIZE 128

// The newest head version this program writes and reads.
#define SV_HEAD_VERSION 20
// The bytes of a tile's head before its samples.
#define SV_NODE_HEADER 57

// The snapshot flags a head stores (the others never leave memory).
#define SNAP_FIRST 1
#define SNAP_ZOMBIE 2
#define SNAP_HIDDEN 4
#define SNAP_TEMP 8

// The keyword tables of the document's text blobs: each maps names to
// values, names compared without regard to case, first row wins.
struct sv_keyword_t {
    int32_t value;
    const char *name;
};

extern const sv_keyword_t sv_snap_flags[];
extern const int32_t sv_snap_flag_count;

// The name of the first row with the value, or null.
const char *SV_KeywordName(const sv_keyword_t *table, int32_t count, int32_t value);
// 1 and the value of the first row with the name, or 0.
int SV_KeywordValue(const sv_keyword_t *table, int32_t count, const char *name, int32_t *out_value);

// One table line of a head ("T" or "t"): a blob and its place.
struct sv_table_line_t {
    int32_t id;
    int32_t type;  // BLOB_HEAD, BLOB_SNAP, BLOB_NODE or BLOB_PIC
    int32_t refcount;
    int32_t prev;        // a step's
    int32_t snap_flags;  // a step's
    int32_t layer;        // a tile's
    int32_t children[4];  // a tile's; all 0 for a tile without children
    uint8_t box[4];       // a tile's content box: min x, min y, max x, max y
};

// What the reader found next in a head.
enum {
    SV_HEAD_FAILED,   // the text is no head: `why` says what, `damaged` whether as damage
    SV_HEAD_END,      // the closing "}"
    SV_HEAD_LINE,     // a table line, in `line`
    SV_HEAD_CAP,      // "snapshotCap", its value in `value`
    SV_HEAD_CURRENT,  // "current", in `value`
    SV_HEAD_ROOT,     // "root", in `value`
    SV_HEAD_IGNORED   // a line that says nothing any more
};

struct sv_head_reader_t {
    msg_t *msg;  // the text; the reader keeps its place in readpos
    int32_t version;
    int32_t value;
    sv_table_line_t line;
    // 1 when the failure is damage; 0 for a version this program does not
    // read, which `refusal` names by its code (the start words it from that).
    int damaged;
    int32_t refusal;
    char why[256];
    int32_t heads_listed;
    char word[MSG_TOKEN_SIZE];
};

// Reads "head version <n> {" of a text that ends with its zero byte: 1, or
// 0 with `why` filled.
int SV_HeadBegin(sv_head_reader_t *reader, msg_t *msg);
// The next thing the head says (SV_HEAD_*).
int SV_HeadNext(sv_head_reader_t *reader);

// A tile's head: how its samples are coded, its content rectangle and the
// colour of the rest (Q14, premultiplied).
struct sv_tile_head_t {
    int coding;
    int channels;
    int32_t x0, y0, width, height;
    int16_t clear[4];
};
// Reads the head of a tile's first `n` bytes: 1, or 0 with `why` filled
// (`why` may be null).
int SV_ReadTileHead(const uint8_t *data, int64_t n, sv_tile_head_t *head, char *why, int size);
// 1 when the samples are coded in a way the reader decodes.
int SV_TileCodingKnown(const sv_tile_head_t *head);
// How many bytes the whole tile has: its head and its samples.
int64_t SV_TileBytes(const sv_tile_head_t *head);
// 1 when a tile of that content rectangle (maxima exclusive) stands where
// the head gives the content box `box`: the same rectangle, or for an
// empty box the one sample an empty tile is written as.
int SV_TileFitsItsBox(const uint8_t box[4], int32_t x0, int32_t y0, int32_t x1, int32_t y1);
