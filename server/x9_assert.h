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
// 1 when the head text names every blob the store holds.
int X9_AssertFile(const se_engine_t *engine, void *handle, msg_t *head);
