// Fakes of the compositor, the point sampler, the blend-row kernel and the
// scan loader for the selection engine tests: the document's pixels are one
// test canvas of 128 x 128 tiles; a tile that is not stored is transparent.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "server/sv_local.h"

struct FakeCanvas {
    std::map<std::pair<int32_t, int32_t>, std::vector<int16_t>> tiles;  // tile origin -> 128 * 512 shorts
    std::map<int32_t, sv_node_t> scan_nodes;                            // node id -> loaded node
    std::map<int32_t, std::vector<int16_t>> scan_pixels;
    int32_t composites = 0;
    int32_t blend_rows = 0;
    int32_t waiting = 0;  // the compositor answers null this many times first
    std::vector<std::string> shown, dismissed;

    void Clear();
    void Set(int32_t x, int32_t y, const int16_t colour[4]);
    const int16_t *Pixel(int32_t x, int32_t y) const;
};
extern FakeCanvas canvas;

// Records the engine's notices into canvas.shown / canvas.dismissed.
void FakeCanvas_HookMessages(void);
