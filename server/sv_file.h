// Import of pictures into layers: image files and the clipboard.
#pragma once

#include <stdint.h>

#include "utilities/im_pixel.h"

struct layer_t;

// The picture of an image file as premultiplied Q14 pixels (a default-heap
// block), or null: Photoshop files are refused with a message, unreadable
// files with an error notice.
im_q14_t *SV_LoadImportImage(const char16_t *path, int32_t *out_width, int32_t *out_height);
// One undoable change that adds a layer named after the file on top and
// writes the pixels (which it takes over) at (x, y).
void SV_ImportImageAsLayer(const char16_t *path, int32_t width, int32_t height, im_q14_t *pixels, int32_t x,
                           int32_t y);
// Adds the clipboard's picture as a new layer of the current snapshot: 1
// when a layer was added, else 0. The caller has begun the change.
int SV_PasteFromClipboard(void);
// Queues the writing of a block of pixels (taken over) into a layer.
void SV_PastePixels(layer_t *layer, int32_t x, int32_t y, int32_t width, int32_t height, im_q14_t *pixels);
