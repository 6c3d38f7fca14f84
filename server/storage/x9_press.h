// Compression ahead of the writes. While the storage thread writes one blob
// into the file, helper threads compress the blobs of the WRITE requests
// queued behind it, so that saving a big document keeps the disk busy
// instead of waiting for one compressor. The storage thread still writes
// every blob itself, in the order the requests came, and compresses any
// blob nobody compressed ahead.
#pragma once

#include <stdint.h>

#define X9_PRESS_SLOTS 32
// Uncompressed bytes queued at most; a blob larger than this on its own is
// compressed by the storage thread.
#define X9_PRESS_MAX_BYTES (16 << 20)
// A slot keeps its output buffer for the next job up to this size, which
// holds any tile's blob; a larger one goes back once its job is done.
#define X9_PRESS_KEPT_CAPACITY (256 << 10)

struct x9_press_t;

// Starts `workers` helper threads (at least 1).
x9_press_t *X9_PressStart(int workers);
// Waits for queued work, ends the helpers and frees everything.
void X9_PressStop(x9_press_t *press);
// Queues the compression of `length` bytes with a blob compression type.
// The bytes must stay until the job is taken or drained. 0 when the queue is
// full.
int X9_PressQueue(x9_press_t *press, const uint8_t *data, int32_t length, int32_t type);
// When the oldest queued job is for these bytes: waits until it is done and
// returns its stored form (or null with *out_size -1 when it failed), valid
// until X9_PressRelease. Otherwise returns null with *out_size 0 and leaves
// the queue as it is.
const uint8_t *X9_PressTake(x9_press_t *press, const uint8_t *data, int32_t *out_size);
// The bytes of the oldest job, null when none is queued.
const uint8_t *X9_PressOldest(x9_press_t *press);
// Gives back the job X9_PressTake returned.
void X9_PressRelease(x9_press_t *press);
// Waits for every queued job and forgets them all, before the bytes they
// read go away.
void X9_PressDrain(x9_press_t *press);
// The bytes of output buffers the slots hold between jobs.
int64_t X9_PressKeptBytes(x9_press_t *press);
// How many helpers suit this machine.
int X9_PressWorkers(void);
