// Decoding pictures from outside apart from the program: in the decoder
// helper ("corvella-decoder", installed beside the program), a process of
// its own with limits on its memory and time, which hands the rows back
// through shared memory. Whatever a picture does to the helper (a crash, a
// hang, a blow-up, lies about its rows) comes back as an error code.
#pragma once

#include <stdint.h>

#include "utilities/im_decode.h"

enum {
    IM_APART_RGBA8, // an im_rgba8_t block
    IM_APART_Q14,   // an im_q14_t block
    IM_APART_CHECK, // every row decoded and thrown away: only whether it decodes
};

// Reads the header in the program, then decodes in the helper. `bytes`
// are the picture's bytes as the program holds them; `path` (or null) is
// the file they were mapped from, which the helper opens again, else the
// bytes are handed over in a memory file. The format comes from the bytes,
// else from `name`. On success *out_pixels (null for IM_APART_CHECK) is a
// heap block of the default heap and *out_header the picture's facts.
// 0, an error of Im_ReadHeader, ERR_IMAGE_TOO_BIG when the picture weighs
// more than the machine allows it (before anything is allocated),
// ERR_ALLOCATING_MEMORY_FOR_IMAGE_FAILED when its block cannot be had, or
// ERR_COULD_NOT_READ_FROM_FILE.
int Im_DecodeApart(const uint8_t *bytes, int64_t size, const char16_t *path, const char16_t *name, int32_t mode,
                   void **out_pixels, im_header_t *out_header);

// The calling thread's decodes from now on report the share of their rows
// handed back (in ten-thousandths) and end with an error once *cancel is
// set; they go on when the program is asked to end, whose end stops them
// through *cancel. Nulls end the watch.
void Im_WatchDecodes(volatile int32_t *done, volatile int32_t *cancel);

// The memory a picture read in `mode` takes while it is used, from its
// header alone.
int64_t Im_PictureWeight(const im_header_t *header, int32_t mode);
// What the machine allows one picture: half of its memory, and no more than
// is available.
int64_t Im_PictureMemoryLimit(uint64_t total_phys, uint64_t available);

// The same decoding into an im_rgba8_t block inside the program, for the
// pictures compiled into it (never for outside data).
int Im_DecodeHere(const uint8_t *bytes, int64_t size, const char16_t *name, void **out_pixels,
                  im_header_t *out_header);

// What Im_DecodeApart runs instead of the helper, for a program whose
// every picture is its own output and never anything from outside: the
// build's media compiler, packing what the build has just rendered, which
// would otherwise start a helper for each of hundreds of pictures. Null
// restores the helper.
typedef int (*im_apart_decoder_t)(const uint8_t *bytes, int64_t size, const char16_t *path, const char16_t *name,
                                  int32_t mode, void **out_pixels, im_header_t *out_header);
void Im_SetApartDecoder(im_apart_decoder_t decoder);

// Test hooks. Bytes the machine allows a picture (default: the
// Im_PictureMemoryLimit of this machine's memory and its available memory
// and swap); the helper's limits of processor time, time on the clock and
// address space, 0 for the defaults that grow with the picture. Passing
// null or 0 restores a default.
typedef int64_t (*im_memory_query_t)(void);
void Im_SetMemoryQuery(im_memory_query_t query);
void Im_SetDecoderLimits(int32_t cpu_seconds, int32_t wall_milliseconds, int64_t memory_bytes);

// ---------------------------------------------------------------------------
// Between the program and the helper

// The helper's descriptors.
#define IM_DECODER_INPUT 3  // the picture's bytes
#define IM_DECODER_RING 4   // shared memory: slots of whole rows
#define IM_DECODER_SOCKET 5 // messages both ways

// One message, a packet of its own on the socket.
struct im_decoder_message_t {
    int32_t kind;
    int32_t slot;
    int32_t first_row;
    int32_t rows;
};

enum {
    IM_DECODER_BAND = 1, // helper: rows [first_row, first_row + rows) are in `slot`
    IM_DECODER_FREE,     // program: `slot` may be filled again
    IM_DECODER_DONE,     // helper: every row was sent
    IM_DECODER_FAIL,     // helper: `rows` holds the error code
};
