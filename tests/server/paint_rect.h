// Paint of one colour over a rectangle of a layer, queued as the engine's
// own fill link: the painting of documents that tests and benchmarks make
// through the engine alone.
#pragma once

#include <stdint.h>

#include "server/sv_public.h"

// Queues the fill of the canvas rectangle (x0, y0) .. (x1, y1) on the layer
// with the premultiplied Q14 colour; frames work it.
void PaintRect(layer_t *layer, int32_t x0, int32_t y0, int32_t x1, int32_t y1, const int16_t color[4]);
