// The display tests: a bare engine (the model fixture) plus a fake of the
// stroke tiles of the brush engine, helpers
// that give layers loaded tiles, and a CPU atlas behind the lock and unlock
// callbacks.
#pragma once

#include <functional>
#include <vector>

#include "server/sv_display.h"
#include "tests/server/engine_fixture.h"

// The fake stroke tile: a whole tile of premultiplied pixels blended NORMAL
// onto the layer row.
struct stroke_tile_t {
    int16_t pixels[SV_TILE_SIZE * SV_TILE_PITCH];
    std::vector<int32_t> flags_seen;
};

struct CpuAtlas {
    std::vector<uint8_t> pixels;  // one 128 x 128 BGRA tile per atlas tile
    int32_t tiles = 0;
    int32_t locks = 0;
    int32_t unlocks = 0;
    int32_t refuse = 0;  // lock delivers no pointer while set
    std::vector<std::vector<int32_t>> lock_calls;  // image, x, y, width, height
    int locked = 0;
};
extern CpuAtlas cpu_atlas;

class DisplayTest : public EngineTest {
  public:
    void SetUp() override;
    void TearDown() override;

    // Loads the node and every node of depth 9 and deeper above it, with
    // the given box for the node itself (ancestors get full boxes) and its
    // pixels filled by `fill` (x, y inside the tile -> pixel).
    void LoadNode(int32_t id, const int32_t box[4], const std::function<void(int32_t, int32_t, int16_t *)> &fill,
                  const int16_t clear[4] = nullptr);
    void LoadPathAbove(layer_t *layer, int32_t leaf);
    int16_t *Pixel(int32_t id, int32_t x, int32_t y);
    sv_api_t Api(std::vector<sv_view_t> &views);
    std::vector<stroke_tile_t *> stroke_tiles;
};

// Ids whose request bit of that kind is set.
std::vector<int32_t> Requested(int32_t kind);

sv_view_t MakeView(int32_t id, float x, float y, int32_t width, int32_t height, float zoom, int32_t mode = 0);
