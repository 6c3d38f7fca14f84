// The developer commands that keep the interface pictures compiled into the
// program: "mediaPath" names a folder of "cvl_*.png" pictures, "mediaCompile"
// packs them into the generated sources of the internal picture table.
#pragma once

#include <stdint.h>

#include "utilities/command.h"

// Pictures of at most this many pixels are packed; larger ones are stored
// as their PNG file.
#define MEDIA_PACK_MAX_PIXELS 65536

// Packs `pixels` RGBA pixels into the internal picture stream (channel
// blocks, running deltas, literal and zero packets). `out` holds at least
// 8 x pixels + 1000 bytes. Returns the packed size.
int32_t Com_MediaPack(const uint8_t *rgba, int32_t pixels, uint8_t *out);

// Packs every "cvl_*.png" of `folder` into "internal_media.h",
// "internal_media.c" and one source per picture in `output`. Nothing is
// written unless every picture was packed. 1 on success.
int Com_MediaCompile(const char16_t *folder, const char16_t *output);

void MediaPath_f(int argc, char **argv);
void MediaCompile_f(int argc, char **argv);

// The developer console tool registers these two rows alone; the program
// has them in the interface's command table.
extern const cmd_def_t com_media_commands[];
