/*
 * Holds one global canvas that tests fill and the engine's calls read back: composited tiles,
 * point samples and scan nodes come from its maps, while counters and notice lists record what was
 * asked for. Notices reach those lists once FakeCanvas_HookMessages has installed the two
 * callbacks. Clear empties all of it, so surfaces and nodes handed out earlier must not be used
 * afterwards.
 */
#include "tests/server/fake_canvas.h"

#include <math.h>
#include <string.h>

#include "server/sv_select_all.h"

FakeCanvas canvas;

static int16_t empty_pixels[128 * 512];
static sv_surface_t empty_surface = {empty_pixels, 512, 4, 0, 0, 128, 128, nullptr};
sv_surface_t *sv_empty_view = &empty_surface;
sv_surface_t *sv_background_view = nullptr;

void FakeCanvas::Clear() {
    tiles.clear();
    scan_nodes.clear();
    scan_pixels.clear();
    composites = blend_rows = waiting = 0;
    shown.clear();
    dismissed.clear();
}

void FakeCanvas::Set(int32_t x, int32_t y, const int16_t colour[4]) {
    // Masking with ~127 rounds down for negative coordinates too: (130, -1) belongs to tile (128,
    // -128), at short 127 * 512 + 2 * 4 = 65032.
    std::vector<int16_t> &tile = tiles[{x & ~127, y & ~127}];
    if (tile.empty()) {
        tile.assign(128 * 512, 0);
    }
    memcpy(&tile[(y & 127) * 512 + (x & 127) * 4], colour, 8);
}

const int16_t *FakeCanvas::Pixel(int32_t x, int32_t y) const {
    auto it = tiles.find({x & ~127, y & ~127});
    return it == tiles.end() ? empty_pixels : &it->second[(y & 127) * 512 + (x & 127) * 4];
}

static std::string Narrow(const char16_t *text) {
    std::string out;
    for (; text != nullptr && *text; text++) {
        out += (char)*text;
    }
    return out;
}

static void Shown(const char16_t *text) { canvas.shown.push_back(Narrow(text)); }
static void Dismissed(const char16_t *text) { canvas.dismissed.push_back(Narrow(text)); }

void FakeCanvas_HookMessages(void) {
    sv_show_message = Shown;
    sv_dismiss_message = Dismissed;
}

sv_surface_t *SV_CompositeTile(sv_surface_t *out, snapshot_t *, int32_t, int32_t key, int32_t depth, const int32_t *,
                               const int32_t *, int32_t) {
    canvas.composites++;
    // A null answer still counts as a composite and uses up one of `waiting`.
    if (canvas.waiting > 0) {
        canvas.waiting--;
        return nullptr;
    }
    int32_t mins[2], maxs[2];
    SV_NodeRect(mins, maxs, key, depth);
    auto it = canvas.tiles.find({mins[0], mins[1]});
    if (it == canvas.tiles.end()) {
        return sv_empty_view;
    }
    *out = {it->second.data(), 512, 4, 0, 0, 128, 128, nullptr};
    return out;
}

uint64_t SV_SamplePoint(int32_t, float x, float y) {
    // Floor, not a plain cast, puts -0.5 in pixel -1 instead of 0.
    const int16_t *p = canvas.Pixel((int32_t)floorf(x), (int32_t)floorf(y));
    uint64_t packed = 0;
    for (int c = 0; c < 4; c++) {
        // The step through uint16_t keeps a negative channel from sign-extending over the channels
        // above it.
        packed |= (uint64_t)(uint16_t)p[c] << (16 * c);
    }
    return packed;
}

void SV_KernelBlendRow(sv_row_job_t *, void *) { canvas.blend_rows++; }

sv_node_t *SV_GetNodeForScan(int32_t id) {
    auto it = canvas.scan_nodes.find(id);
    return it == canvas.scan_nodes.end() ? nullptr : &it->second;
}
