// Checks of stored blobs that the daemon runs before a commit and on request.
#pragma once

#include <stdint.h>

#include "server/storage/se_engine.h"
#include "server/storage/x9_compress.h"
#include "utilities/msg.h"

// Reads blob `id` through the engine and decodes it into a new block of the
// default heap. Returns the raw size, or a negative error code (the blob is
// missing, unreadable or does not decode to its stated size).
int64_t X9_ReadDecoded(const se_engine_t *engine, void *handle, int32_t id, uint8_t **out_bytes, int line);
// The blob ids a head text names, read as the engine reads them: a map of
// `size` bytes, 1 for each id named (the size a power of two from 256 on);
// ok 0 when the engine's reader does not take the text.
struct x9_head_ids_t {
    uint8_t *used;
    int64_t size;
    int32_t ok;
};
int X9_ReadHeadIds(msg_t *head, x9_head_ids_t *out);
// 1 when the ids are ok and no id below their map's size is stored without
// being named.
int X9_CheckHeadIds(const se_engine_t *engine, void *handle, const x9_head_ids_t *ids);
void X9_FreeHeadIds(x9_head_ids_t *ids);
// 1 when the head text names every blob the store holds.
int X9_AssertFile(const se_engine_t *engine, void *handle, msg_t *head);

// The place a head text gives each blob it lists: its kind and, for a tile,
// the content box its piece must have.
enum { X9_PLACE_NONE, X9_PLACE_HEAD, X9_PLACE_SNAP, X9_PLACE_NODE, X9_PLACE_PIC };
struct x9_places_t {
    uint8_t *kind;      // X9_PLACE_* by id
    uint8_t (*box)[4];  // min x, min y, max x, max y by id
    int64_t count;
};
// Reads the places from the head text of n bytes; every id the text does
// not list has no place (X9_PLACE_NONE), as has every id of a text the
// engine's reader does not take.
void X9_ReadHeadPlaces(const uint8_t *text, int64_t n, x9_places_t *out);
void X9_FreeHeadPlaces(x9_places_t *places);
// What a stored piece says of itself, read from the head of its bytes:
// X9_PLACE_* in the low byte and a tile's box in the four above it; 0 for a
// piece whose head does not read, or which is no blob the engine writes.
uint64_t X9_PieceShape(const void *stored, int32_t size);
// The same of a piece's decoded bytes, `have` of its `raw_size`.
uint64_t X9_RawShape(const uint8_t *raw, int32_t have, int32_t raw_size);
// 1 when a piece of that shape may stand where `id` stands.
int X9_PieceFits(const x9_places_t *places, int32_t id, uint64_t shape);
