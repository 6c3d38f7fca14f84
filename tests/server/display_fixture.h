// The display tests: a bare engine (the model fixture), live stroke tiles
// from the brush engine, helpers that give layers loaded tiles, and the
// renderer's tile atlases (on a headless device) behind lock and unlock
// callbacks that record what the engine asks.
#pragma once

#include <functional>
#include <vector>

#include "brush/br_stroke.h"
#include "brush/br_tile.h"
#include "corvella/render/r_public.h"
#include "server/sv_display.h"
#include "tests/server/engine_fixture.h"

struct CpuAtlas {
    std::vector<uint8_t> pixels;  // each 128 x 128 BGRA tile as the device holds it after its last upload
    int32_t tiles = 0;
    int32_t locks = 0;
    int32_t unlocks = 0;
    int32_t refuse = 0;  // the lock is refused before it reaches the renderer while set
    std::vector<std::vector<int32_t>> lock_calls;  // image, x, y, width, height
    int locked = 0;
};
extern CpuAtlas cpu_atlas;

class DisplayTest : public EngineTest {
  public:
    void SetUp() override;
    void TearDown() override;
    // A fresh engine under the device that is already up: a case that walks
    // many scenarios starts each from a new engine without paying for a new
    // device each time.
    void RestartEngine();

    // Loads the node and every node of depth 9 and deeper above it, with
    // the given box for the node itself (ancestors get full boxes) and its
    // pixels filled by `fill` (x, y inside the tile -> pixel).
    void LoadNode(int32_t id, const int32_t box[4], const std::function<void(int32_t, int32_t, int16_t *)> &fill,
                  const int16_t clear[4] = nullptr);
    void LoadPathAbove(layer_t *layer, int32_t leaf);
    int16_t *Pixel(int32_t id, int32_t x, int32_t y);
    sv_api_t Api(std::vector<sv_view_t> &views);
    // A smudge stroke's level-0 tile at (x0, y0) holding `pixels` (128 x 128
    // premultiplied Q14): a colour-buffer tile puts its pixels over the layer
    // row with REPLACE at the stroke's opacity, so what a composite shows of
    // it is known exactly.
    stroke_tile_t *LiveStrokeTile(int32_t x0, int32_t y0, const int16_t *pixels);
    std::vector<stroke_t *> strokes;

  private:
    void StartDisplay();
    void EndDisplay();
};

// Ids whose request bit of that kind is set.
std::vector<int32_t> Requested(int32_t kind);

sv_view_t MakeView(int32_t id, float x, float y, int32_t width, int32_t height, float zoom, int32_t mode = 0);
