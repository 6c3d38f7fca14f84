// Checks of stored blobs that the daemon runs before a commit and on request.
#pragma once

#include <stdint.h>

#include "server/se_engine.h"
#include "server/x9_compress.h"
#include "utilities/msg.h"

// Reads blob `id` through the engine and decodes it into a new block of the
// default heap. Returns the raw size, or a negative error code (the blob is
// missing, unreadable or does not decode to its stated size).
int64_t X9_ReadDecoded(const se_engine_t *engine, void *handle, int32_t id, uint8_t **out_bytes, int line);
// The blob ids a head text names: a map of `size` bytes, 1 for each id named
// (the size a power of two from 256 on); ok 0 when the text is no head or
// names an impossible id.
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
